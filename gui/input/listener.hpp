// Element listeners as the frame keeps them: a typed handler in the frame arena and when it runs.
#pragma once

#include "gui/core/unique_fn.hpp"
#include "gui/input/events.hpp"

#include <cstdint>
#include <optional>

namespace gui {
class App;
class Window;
} // namespace gui

namespace gui::detail {

/// When an element listener runs: on the bubble or the capture pass over its element, or (pointer
/// events, capture pass) while the pointer is elsewhere.
enum class ListenerPhase : uint8_t { Bubble, Capture, Outside };

/// A listener for events of type E; the handler lives in the frame arena.
template <class E> struct Listener {
    ListenerPhase phase = ListenerPhase::Bubble;
    std::optional<MouseButton> button; // pointer buttons: any when unset
    UniqueFn<void(const E&, Window&, App&)>* handler = nullptr;
};

/// A window-level listener registered in paint; it runs in both phases.
template <class E> using WindowKeyListener = UniqueFn<void(const E&, DispatchPhase, Window&, App&)>;

} // namespace gui::detail
