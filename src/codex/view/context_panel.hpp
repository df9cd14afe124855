// The Codex context panel: the selected server's runtime, sign-in and controller setup, the active
// task's settings and counters, rejected traffic and the sanitised diagnostics. Rebuilt every frame;
// its only own state is the persisted diagnostics switch.
#pragma once

#include "codex/control/control.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace codex::view {

inline constexpr size_t SHOWN_DIAGNOSTICS = 20;

/// `brain_card` goes first when given; `changed` runs after the panel's own actions.
gui::AnyElement context_panel(std::shared_ptr<control::TaskControl> control,
    std::optional<gui::AnyElement> brain_card, std::function<void(gui::App&)> changed);

} // namespace codex::view
