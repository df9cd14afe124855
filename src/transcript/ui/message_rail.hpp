// The rail of user-message ticks beside a transcript, as state: which checkpoints share a tick, which tick
// is current, hovered or focused, and what hover, clicks and keys do. The view draws it and owns the tick
// focus handles; every operation answers what the view must do (repaint, move focus, pass an event on).
// UI thread only.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/element/list.hpp"
#include "gui/input/events.hpp"
#include "transcript/ui/transcript.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::message_rail {

inline constexpr size_t MAX_TICKS = 12;
/// Narrower transcripts show no rail.
inline constexpr float MIN_WIDTH_PX = 768;

struct RailMark {
    std::string first_key; // the tick's identity for hover and clicks
    std::string key; // the checkpoint it jumps to
    std::string user_preview;
    std::optional<std::string> response_preview;
    size_t ordinal = 0; // 1-based number of `key` among all checkpoints
    size_t count = 0; // checkpoints in the tick's bucket
    bool is_current = false;
    bool is_history = false;
    bool operator==(const RailMark&) const = default;
};

/// A tick was activated: the transcript goes to `key`.
struct MessageRailEvent {
    std::string key;
    std::optional<std::string> scope;
    bool is_history = false;
    bool operator==(const MessageRailEvent&) const = default;
};

enum class RailInput : uint8_t { Scroll, Cancel, ToggleAutoScroll };

/// Input over the rail meant for the transcript; `scope` lets a view drop input for a transcript it left.
struct MessageRailInputEvent {
    std::optional<std::string> scope;
    RailInput input = RailInput::Cancel;
    gui::ScrollWheelEvent wheel; // Scroll
    gui::Point position; // ToggleAutoScroll, window coordinates
};

/// Ticks that fit a viewport this high: 10 px each and a 3 px gap, 48 px kept free; 1 to 12.
size_t tick_count(float viewport_height);
/// `b` contiguous, non-empty ranges splitting `n` checkpoints.
std::vector<gui::Range> tick_buckets(size_t n, size_t b);

/// What the view must do after a call.
struct RailOutcome {
    bool repaint = false;
    bool consumed = false; // a key was handled and must not propagate
    std::optional<size_t> focus_tick; // focus this tick's handle
    std::optional<MessageRailEvent> event;
    std::optional<MessageRailInputEvent> input;
};

class MessageRail {
public:
    using Checkpoints = std::shared_ptr<const transcript::TranscriptCheckpointRailState::List>;

    MessageRail();

    /// Drawn and accepting hover and activation: at least 768 px wide, with 2 or more checkpoints or with
    /// none and an older-history key.
    bool interactive() const;
    bool reconcile(std::optional<std::string> scope, Checkpoints checkpoints,
        std::optional<std::string> older_history_key);
    bool set_viewport(gui::Size size);
    /// `top` is the index of the list's top row (the row count while anchored at the end).
    bool sync_reading_row(size_t top);
    void prune_interaction();
    /// `with_focus`: the keyboard-focused checkpoint represents its tick.
    std::vector<RailMark> marks(bool with_focus) const;

    bool hover(std::string_view first_key, bool entered);
    RailOutcome activate(size_t index, std::string_view key, bool is_history);
    RailOutcome key_down(size_t index, const gui::Keystroke& keystroke);
    /// A tick drawn as `mark` at `index` was clicked, by mouse or by Enter or Space on it.
    RailOutcome click(size_t index, const RailMark& mark, bool keyboard);
    /// Focus observation of tick handle `index`.
    bool focus_gained(size_t index, bool keyboard_navigation);
    bool focus_lost(size_t index);

    /// Before drawing: where keyboard focus must go. `focus_list` when a vanished tick held it.
    struct FrameFocus {
        bool focus_list = false;
        std::optional<size_t> focus_tick;
    };
    FrameFocus prepare_frame(bool keyboard_navigation, bool a_tick_has_focus);
    /// The tick showing its preview card.
    std::optional<size_t> highlighted(bool keyboard_navigation, const std::vector<RailMark>& ticks) const;
    /// The one tick in the tab order.
    size_t active(const std::vector<RailMark>& ticks) const;

    MessageRailInputEvent wheel(const gui::ScrollWheelEvent& event) const;
    /// Left or right button: Cancel; middle button: ToggleAutoScroll at the pointer; others: none.
    std::optional<MessageRailInputEvent> mouse_down(const gui::MouseDownEvent& event) const;

    const std::optional<size_t>& current() const { return m_current; }
    const std::optional<size_t>& focused_mark() const { return m_focused_mark; }
    const std::optional<std::string>& scope() const { return m_scope; }
    const std::optional<std::string>& hovered_key() const { return m_hovered_key; }
    const std::optional<std::string>& focused_key() const { return m_focused_key; }
    const Checkpoints& checkpoints() const { return m_checkpoints; }
    bool highlight_suppressed() const { return m_highlight_suppressed; }

private:
    std::optional<size_t> checkpoint_index(std::string_view key) const;
    bool is_tick_first_key(std::string_view key) const;

    std::optional<size_t> m_current;
    std::optional<size_t> m_focused_mark;
    std::optional<std::string> m_scope;
    std::optional<std::string> m_older_history_key;
    std::optional<std::string> m_hovered_key;
    std::optional<std::string> m_focused_key;
    Checkpoints m_checkpoints;
    gui::Size m_viewport;
    bool m_highlight_suppressed = false;
    bool m_rescue_focus = false;
};

} // namespace ui::message_rail
