// Pointer, wheel, key and input-method events (positions in window logical pixels), the listener phases
// and the hitbox behaviours.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/input/modifiers.hpp"

#include <cstdint>
#include <optional>
#include <variant>

namespace gui {

class Window;

enum class MouseButton { Left, Right, Middle, Back, Forward };

struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
    bool first_mouse = false;
};
struct MouseUpEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};
struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
};
/// The pointer left the window.
struct MouseExitEvent {
    Point position;
    Modifiers modifiers;
};

enum class TouchPhase { Started, Moved, Ended };

/// +y: the wheel turned away from the user (content moves down, as with a scroll offset decrease).
struct ScrollDelta {
    bool in_lines = false;
    Point value;
    Point pixel_delta(float line_height) const { return in_lines ? value * line_height : value; }
};
/// Pixels per wheel line in scroll containers.
inline constexpr float SCROLL_LINE_HEIGHT = 20;

inline ScrollDelta lines(float x, float y)
{
    return { true, { x, y } };
}
inline ScrollDelta pixels(float x, float y)
{
    return { false, { x, y } };
}

struct ScrollWheelEvent {
    Point position;
    ScrollDelta delta;
    Modifiers modifiers;
    TouchPhase touch_phase = TouchPhase::Moved;
};

/// A two-finger pinch: `magnification` is the change of scale since the previous event (0.5 grew it by
/// half); it is 0 when the pinch starts or ends.
struct PinchEvent {
    Point position;
    float magnification = 0.0f;
    TouchPhase phase = TouchPhase::Moved;
    Modifiers modifiers;
};

class ClickEvent {
public:
    ClickEvent() = default;
    ClickEvent(MouseDownEvent down, MouseUpEvent up)
        : m_down(down)
        , m_up(up)
    {
    }
    /// Enter or Space on the focused element.
    static ClickEvent keyboard(Modifiers modifiers)
    {
        ClickEvent event;
        event.m_keyboard = true;
        event.m_down.modifiers = event.m_up.modifiers = modifiers;
        return event;
    }
    bool is_keyboard() const { return m_keyboard; }
    int click_count() const { return m_up.click_count; }
    Point position() const { return m_up.position; }
    MouseButton button() const { return m_up.button; }
    Modifiers modifiers() const { return m_up.modifiers; }
    const MouseDownEvent& down() const { return m_down; }
    const MouseUpEvent& up() const { return m_up; }

private:
    MouseDownEvent m_down;
    MouseUpEvent m_up;
    bool m_keyboard = false;
};

/// What the platform layer hands the window.
using PlatformInput = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, MouseExitEvent,
    ScrollWheelEvent, PinchEvent, KeyDownEvent, KeyUpEvent, ModifiersChangedEvent, InputMethodEvent>;

enum class DispatchPhase { Capture, Bubble };
enum class HitboxBehavior { Normal, BlockMouse, BlockMouseExceptScroll };

enum class CursorStyle {
    Arrow,
    PointingHand,
    IBeam,
    OpenHand,
    ClosedHand,
    Crosshair,
    ResizeLeftRight,
    ResizeUpDown,
    ResizeUpLeftDownRight,
    ResizeUpRightDownLeft,
    OperationNotAllowed,
    None,
};

/// Where a frameless window's own chrome sits; the platform has no use for it on Linux.
enum class WindowControlArea { Drag, Close, Max, Min };

enum class ResizeEdge { Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left, TopLeft };

using HitboxId = uint32_t;

/// A hit area inserted in prepaint; valid for the frame that made it and the events after it.
struct Hitbox {
    HitboxId id = 0;
    Bounds bounds; // window coordinates, after transforms and masks
    bool operator==(const Hitbox&) const = default;
    /// Under the pointer and not occluded, by this frame's hit test (or the last one between frames).
    bool is_hovered(const Window& window) const;
};

} // namespace gui
