// Every component of the kit in its states, for the tests, the screenshot and the frame benchmark.
#pragma once

#include "gui/core/app.hpp"
#include "gui/element/element.hpp"
#include "gui/input/focus.hpp"

#include <optional>

namespace ui::gallery {

struct Gallery : gui::Render<Gallery> {
    bool reduce_motion = true;
    float time = 0;
    /// The handles that the caller of a source tab, the model trigger and the tools trigger keeps.
    std::optional<gui::FocusHandle> source_focus, codex_focus, trigger_focus, tools_focus;
    gui::AnyElement render(gui::Window& window, gui::Context<Gallery>& cx) override;
};

inline constexpr gui::Size SIZE { 1500, 940 };

} // namespace ui::gallery
