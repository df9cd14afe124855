// The scroll model behind every transcript list: follows the tail, keeps the reader's row by key across
// rebuilds, remembers a position per scope, and carries the glides and auto-scroll that move the list
// frame by frame. Plain state plus the list; the owning view repaints and schedules frames. UI thread only.
#pragma once

#include "gui/core/clock.hpp"
#include "gui/element/list.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/scrollbar.hpp"
#include "platform/time.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui::transcript {

using platform::time::Instant;

/// The application clock's `now` as the instant motion is timed by: glides and auto-scroll then move
/// with the frames that advance them, also under a test's manual clock.
inline Instant frame_instant(gui::Instant now)
{
    return Instant(
        platform::time::Clock::time_point(std::chrono::duration_cast<platform::time::Duration>(now)));
}

/// Overdraw of a transcript list beyond its viewport, px.
inline constexpr float OVERDRAW_PX = 512;
/// Within this many px of the bottom the reader follows the tail again.
inline constexpr float FOLLOW_SLACK_PX = 48;

struct TranscriptRowIdentity {
    std::string key; // stable across rebuilds, unique within one list
    uint64_t revision = 0; // changes when the row may have changed size
    uint64_t content_revision = 0; // changes when the row gained unseen content
};

struct ScrollBookmark {
    std::optional<std::string> anchor_key;
    size_t index = 0; // the fallback when the key is gone
    float offset = 0; // px of the anchor row above the viewport
    bool following = false;
    bool operator==(const ScrollBookmark&) const = default;
};

struct TranscriptLayoutBookmark {
    std::optional<std::string> scope;
    ScrollBookmark bookmark;
    uint64_t user_scroll_serial = 0;
    uint64_t scrollbar_epoch = 0;
};

struct KeyGlide {
    std::string key;
    std::optional<float> row_height_estimate;
    Instant started_at;
    float progress = 0; // eased progress reached; never decreases
};

struct WheelGlide {
    Instant started_at;
    float distance = 0; // never 0
    float applied = 0;
};

enum class AutoScrollPhase : uint8_t { Scrolling, Blocked, Off };

struct AutoScrollState {
    AutoScrollPhase phase = AutoScrollPhase::Off;
    float blocked_direction = 1; // sign of the velocity that hit the edge
    Instant last_tick = Instant::now();
    gui::Point origin;
    gui::Point pointer;
    float velocity = 0; // px/s, positive towards the end

    /// Pixels to scroll for the time since the last tick; a stalled frame counts as 50 ms at most.
    float advance(Instant now);
};

/// The list, its row keys and focus handles as the view hands them over.
using Rows = std::span<const TranscriptRowIdentity>;
using RowFocus = std::vector<std::optional<gui::FocusHandle>>;

class TranscriptScrollState {
public:
    TranscriptScrollState();

    /// Shows `new_rows` under `scope`; true when the list or the position changed.
    bool reconcile(std::optional<std::string> scope, Rows old_rows, Rows new_rows, RowFocus focus = {});
    void handle_wheel(gui::ScrollDelta delta, Rows rows, bool reduce_motion, Instant now = Instant::now());
    /// True when the delta was clipped at an edge.
    bool apply_scroll_delta(float delta);
    void settle_follow_state(size_t row_count, float delta);
    bool jump_to_key(Rows rows, std::string_view key);
    std::optional<TranscriptLayoutBookmark> capture_layout_bookmark(Rows rows);
    bool restore_layout_bookmark(Rows rows, const TranscriptLayoutBookmark& bookmark);
    void restore_bookmark(Rows rows, const ScrollBookmark& bookmark);
    void remember_current_position(Rows rows);

    // Motion, advanced on animation frames requested with `animation_generation` as the token.
    bool glide_to_key(Rows rows, std::string_view key, bool immediate, Instant now = Instant::now());
    bool wants_animation_frame() const;
    bool advance_animation_frame(uint64_t token, Rows rows, Instant now = Instant::now());
    /// True when auto-scroll started, false when it stopped.
    bool toggle_auto_scroll(Rows rows, float x, float y, Instant now = Instant::now());
    bool update_auto_scroll_pointer(gui::Point pointer);

    /// Marks the requested frame as pending, so no second one is asked for.
    void note_frame_requested() { m_frame_requested = true; }

    const std::optional<std::string>& scope() const { return m_scope; }
    const std::optional<KeyGlide>& key_glide() const { return m_key_glide; }
    const std::optional<WheelGlide>& wheel_glide() const { return m_wheel_glide; }
    const AutoScrollState& auto_scroll() const { return m_auto_scroll; }
    std::optional<float> pinned_width() const { return m_pinned_width; }
    uint64_t animation_generation() const { return m_animation_generation; }
    bool frame_requested() const { return m_frame_requested; }
    const gui::ListState& list() const { return m_list; }
    const std::map<std::string, ScrollBookmark, std::less<>>& bookmarks() const { return m_bookmarks; }
    uint64_t user_scroll_serial() const { return m_user_scroll_serial; }
    bool new_content_below() const { return m_new_content_below; }
    bool follow_enabled() const { return m_follow_enabled; }
    void set_follow_enabled(bool enabled) { m_follow_enabled = enabled; }
    void stop_all_motion();

    friend class TranscriptScrollbarHandle;

private:
    ScrollBookmark current_position(Rows rows) const;
    void stop_wheel_glide();
    void start_wheel_glide(float delta, Instant now);
    void step_key_glide(Rows rows, Instant now);
    void step_wheel_glide(Rows rows, Instant now);
    void step_auto_scroll(Rows rows, Instant now);

    std::optional<std::string> m_scope;
    std::optional<KeyGlide> m_key_glide;
    std::optional<float> m_pinned_width;
    AutoScrollState m_auto_scroll;
    std::optional<WheelGlide> m_wheel_glide;
    uint64_t m_animation_generation = 0;
    bool m_frame_requested = false;
    gui::ListState m_list;
    std::map<std::string, ScrollBookmark, std::less<>> m_bookmarks;
    std::shared_ptr<uint64_t> m_scrollbar_epoch;
    std::shared_ptr<uint64_t> m_scrollbar_animation_epoch;
    uint64_t m_user_scroll_serial = 0;
    uint64_t m_animation_epoch_at_start = 0;
    bool m_new_content_below = false;
    bool m_follow_enabled = true;
};

/// What the kit's scrollbar drives; built per render. Any use of it cancels running motion, since the
/// model sees its counters move.
class TranscriptScrollbarHandle final : public gui::kit::ScrollbarHandle {
public:
    explicit TranscriptScrollbarHandle(const TranscriptScrollState& state);
    gui::Point offset() const override;
    void set_offset(gui::Point offset) override;
    gui::Size content_size() const override;
    gui::Bounds viewport() const override;
    void drag_started() override;
    void drag_ended() override;

private:
    gui::ListState m_list;
    std::shared_ptr<uint64_t> m_scrollbar_epoch;
    std::shared_ptr<uint64_t> m_scrollbar_animation_epoch;
};

/// The checkpoint of one user message, for the rail beside a transcript.
struct TranscriptCheckpoint {
    std::string key; // the row holding the user message
    std::string user_preview; // at most 160 characters
    std::optional<std::string> response_preview; // at most 200 characters
    bool operator==(const TranscriptCheckpoint&) const = default;

    /// "User message" stands in for a blank user text; a blank response gives no preview.
    static TranscriptCheckpoint with_response(
        std::string key, std::string_view user_text, std::optional<std::string_view> response);
};

struct ResolvedTranscriptCheckpoint {
    TranscriptCheckpoint checkpoint;
    size_t row_index = 0;
    bool operator==(const ResolvedTranscriptCheckpoint&) const = default;
};

/// The checkpoints whose row is shown, with the row's index; a key shown twice resolves to its last row.
std::vector<ResolvedTranscriptCheckpoint> resolve_transcript_checkpoints(
    std::vector<TranscriptCheckpoint> checkpoints, Rows rows);

/// The resolved checkpoints a list view and its rail share. Never changed in place: a change builds a new
/// list, so the rail can tell "unchanged" by identity.
class TranscriptCheckpointRailState {
public:
    using List = std::vector<ResolvedTranscriptCheckpoint>;
    TranscriptCheckpointRailState();
    /// True when the shared list was replaced.
    bool reconcile(Rows rows, std::vector<TranscriptCheckpoint> checkpoints);
    const std::shared_ptr<const List>& shared() const { return m_list; }
    const List& list() const { return *m_list; }

private:
    std::shared_ptr<const List> m_list;
};

/// Whitespace collapsed to single spaces and trimmed, at most `max` characters; a longer text ends in
/// "…" without splitting a grapheme cluster.
std::string bounded_normalized_text(std::string_view text, size_t max);

} // namespace ui::transcript
