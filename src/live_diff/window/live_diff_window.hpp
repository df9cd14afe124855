// The live diff window's view: it follows one Claude Code session through the session hub and replays
// each file edit as typed rows, live or as a replay at a chosen speed, coloured off the UI thread. A
// refresh task ticks it every frame while something moves and every 120 ms while nothing does; it
// redraws only when what it shows changed. UI thread only.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "agents/live_diff/sessions.hpp"
#include "gui/core/app.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "live_diff/animator.hpp"
#include "live_diff/colours.hpp"
#include "live_diff/select.hpp"
#include "live_diff/window/runtime.hpp"
#include "registry/panels.hpp"
#include "window_host/onboarding_view/layer.hpp"
#include "window_host/pace.hpp"
#include "window_host/place.hpp"
#include "window_host/titlebar.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace live_diff::window {

using window_host::control_button;
using window_host::scrolling_row;
using window_host::titlebar;

inline constexpr std::chrono::milliseconds IDLE_TICK = window_host::IDLE_PERIOD;
inline constexpr std::chrono::nanoseconds FRAME_TICK = window_host::FRAME;
inline constexpr std::chrono::seconds NOTICE_LIFETIME { 4 };
/// A popup closed by a press on its own button is not reopened by that press's release.
inline constexpr std::chrono::milliseconds REOPEN_GUARD { 400 };
inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_LIVE_DIFF";
inline constexpr std::string_view WINDOW_TITLE = "ORVILAN · IDE";
inline constexpr std::string_view LOOKING = "Looking for Claude Code sessions…";
inline constexpr std::string_view SELECT_HELP
    = "SELECT · click a line, file or panel to copy its context · Shift-click a second line for a range · "
      "Esc to stop";
inline constexpr float MIN_FONT = 10;
/// The rows list's padding above its rows; below them it leaves the footer's height and as much again.
inline constexpr float ROWS_PAD = 6;
inline constexpr float MAX_FONT = 26;

/// "0.1x", "0.25x", "1x", "20x".
std::string speed_label(size_t speed_index);
/// "just now", "5m ago", "3h ago", "2d ago" for `seconds` since a change (negative: just now).
std::string age_label(int64_t seconds);
/// The session's title cut to 28 characters with "…", or the first 8 characters of its id.
std::string session_label(const sessions::SessionSummary& session);
/// "03:04:09"; "--:--:--" without a first time, or while replaying without a last time.
std::string session_clock(const animator::Stats& stats, bool replay, int64_t now_ms);
/// The size a preset gives a window on a display whose usable area is `area` (rounded halves away).
gui::Size preset_size(gui::Size area, bool portrait);
/// Compact: narrower than 720 px or higher than wide.
bool is_compact(gui::Size viewport);
/// One clickable row of the control bar's popups, in the active colours when `active`.
gui::Div control_row(gui::ElementId id, gui::SharedString label, gui::SharedString detail, bool active);

/// A select-mode target.
struct Pick {
    /// A row shown by the current frame, by its position.
    struct Line {
        size_t position = 0;
        bool operator==(const Line&) const = default;
    };
    struct File {
        std::string path;
        bool operator==(const File&) const = default;
    };
    struct Panel {
        std::string id;
        std::string text;
        std::string_view source;
        bool operator==(const Panel&) const = default;
    };
    std::variant<Line, File, Panel> value;
    bool operator==(const Pick&) const = default;
};

/// What the last repaint showed, to tell whether the next tick needs one.
struct ShownFrame {
    std::optional<size_t> caret;
    std::vector<animator::VisibleRow> rows;
    size_t position = 0;
    size_t count = 0;
    bool caret_on = false;
    animator::EditPhase phase = animator::EditPhase::Done;
    const transcript::FileEdit* edit = nullptr;
    bool operator==(const ShownFrame&) const = default;
};

enum class ScrollMode : uint8_t { NoTarget, Target, Resync };

/// What the rows list shows, shared with its row builder: typing between built frames refreshes it and
/// the rows repaint from it alone.
struct ShownRows {
    std::shared_ptr<const std::vector<animator::Row>> rows;
    std::vector<animator::VisibleRow> visible;
    std::optional<size_t> caret;
    colours::Highlights colouring;
    float font_size = 14;
    float gutter = 0;
    bool caret_visible = false;
    bool select_mode = false;
    std::optional<Pick> hovered;
};

/// The canvas key of the rows list's rows.
inline constexpr uint64_t ROWS_CANVAS = 0x6c64'726f'7773ull;
/// The canvas key that names the footer, so that its session clock repaints from the last build.
inline constexpr uint64_t FOOTER_CANVAS = 0x6c64'666f'6f74ull;

class LiveDiffWindow : public gui::Render<LiveDiffWindow> {
public:
    using Cx = gui::Context<LiveDiffWindow>;

    LiveDiffWindow(RuntimeHandle runtime, gui::Window& window, Cx& cx);

    /// Ticks for as long as the view lives, by the window host's rule: every frame while it is busy, every
    /// 100 ms otherwise, and at once after a frame drawn for input.
    void start_refresh(Cx& cx);
    /// One tick; whether to tick again on the next frame.
    bool tick(Cx& cx);
    /// The prompts, edits and titles of `events`, without the notes under the Claude home when hidden.
    std::vector<transcript::SessionEvent> visible(std::span<const transcript::SessionEvent> events) const;

    // Session following, through the hub; the new session arrives through the intake.
    void follow_latest(Cx& cx);
    void follow_session(const std::filesystem::path& path, Cx& cx);
    void toggle_picker(Cx& cx);

    // Playback and view commands.
    void toggle_pause();
    void step_back();
    void step_forward();
    void change_speed(int delta);
    void choose_speed(size_t index);
    void toggle_typing();
    void toggle_mode();
    void restart();
    void toggle_notes();
    void change_font(float delta);
    void toggle_select();
    void apply_preset(bool portrait, gui::Window& window, Cx& cx);
    void show_brain(gui::Window& window, Cx& cx);
    void show_git(gui::Window& window, Cx& cx);
    /// INSPECT (I): the element inspector picks in this window, or the inspection that picks here ends.
    void toggle_inspector(gui::Window& window, Cx& cx);
    /// Whether the element inspector picks in this window.
    bool inspecting(const gui::Window& window, gui::App& app) const;
    /// The SESSION and SPEED buttons, guarded against reopening by the press that closed them.
    void press_session(Cx& cx);
    void press_speed(Cx& cx);

    /// Copies the target's description and metadata to the clipboard; a target gone does nothing.
    void pick(const Pick& target, bool range, Cx& cx);
    std::vector<select::PickedLine> row_target(size_t first, size_t last) const;
    /// The context of a copy: title, session id, working folder, edits so far.
    select::SelectContext select_context() const;

    void key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx);
    void focus(gui::Window& window, Cx& cx);
    void set_notice(std::string text, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx) override;
    gui::AnyElement render_controls(gui::Window& window, Cx& cx, float picker_width);

    /// The running animation's frame at the clock, if any.
    std::optional<animator::Frame> current_frame() const;
    /// Whether the caret is lit: solid while typing, then 530 ms on and off from `opened_at`.
    bool caret_on(const animator::Frame& frame, gui::Instant now) const;
    /// Whether the view is the open live diff window: the guard of the user's actions.
    bool is_open_window(const gui::Window& window) const;

    animator::Player player;
    std::vector<transcript::SessionEvent> history;
    std::vector<sessions::SessionSummary> sessions;
    std::optional<sessions::SessionSummary> following;
    std::optional<std::string> claude_home;
    std::optional<std::string> status = std::string(LOOKING);
    std::optional<std::pair<std::string, gui::Instant>> notice;
    colours::ColourCache colours;
    std::optional<Pick> hovered_pick;
    std::optional<std::pair<const transcript::FileEdit*, size_t>> pick_anchor;
    std::optional<ShownFrame> shown_frame;
    const transcript::FileEdit* scroll_edit = nullptr;
    ScrollMode scroll_mode = ScrollMode::Resync;
    size_t scroll_row = 0;
    gui::Instant last_tick;
    window_host::Ticks<LiveDiffWindow> ticks { [](LiveDiffWindow& self, Cx& cx) {
        return self.tick(cx) ? window_host::Pace::Frame : window_host::Pace::Idle;
    } };
    gui::Instant opened_at;
    int64_t last_second = 0;
    std::optional<gui::Instant> picker_closed_at;
    std::optional<gui::Instant> speed_menu_closed_at;
    gui::FocusHandle focus_handle;
    RuntimeHandle runtime;
    std::shared_ptr<hub::SessionHub> hub;
    gui::UniformListScrollHandle rows_scroll;
    gui::ScrollHandle controls_scroll;
    gui::ScrollHandle files_scroll;
    std::shared_ptr<hub::SubscriberQueue> inbox;
    /// The avatar companion over the stage, from the companion feature; null when it is switched off or
    /// this build has none.
    std::unique_ptr<registry::Panel> companion;
    /// The ide tour, drawn over the window.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;
    float last_footer_height = 0;
    /// The session clock the footer showed in the last frame; none while it shows no clock.
    std::optional<std::string> shown_clock;
    /// The clock's text as the footer paints it, and as it was laid out by the last build.
    std::shared_ptr<gui::SharedString> clock_text = std::make_shared<gui::SharedString>();
    std::string laid_clock;
    /// Where the footer lay in the last frame, and the window it was drawn in.
    std::shared_ptr<std::optional<gui::Bounds>> footer_bounds
        = std::make_shared<std::optional<gui::Bounds>>();
    std::optional<gui::WindowId> drawn_in;
    /// What the rows of the last built frame show; null while it shows none.
    std::shared_ptr<ShownRows> shown_rows;
    float font_size = 14;
    bool picker_open = false;
    bool speed_menu_open = false;
    bool captions = true;
    bool files = true;
    bool hide_notes = true;
    bool controls_hidden = false;
    bool select_mode = false;
    bool brain_was_open = false;
    bool quit_when_last = false;

    /// The colours of `edit` came (colours::request): only the rows of the edit on screen show them.
    void coloured(const colours::EditRecord& edit, Cx& cx);

private:
    void take(hub::TailEvent message, bool& changed);
    void rebuild_player();
    bool busy() const;
    /// Whether it asked the list to scroll.
    bool auto_scroll(const animator::Frame& frame);
    /// Where the rows that changed between two frames of one edit lie in the window, when nothing else
    /// in the list moved; empty when nothing shown changed (a new phase with the same rows and caret).
    std::optional<gui::Bounds> typed_area(const ShownFrame& before, const ShownFrame& after) const;
    /// Whether the list's next layout, with `count` rows, moves them (a scroll asked for, or its end).
    bool list_moves(size_t count) const;
    /// Where the rows list shows rows, on whole pixels: its padding box, where rows cut by its edges
    /// show, and the glyphs' reach past it.
    std::optional<gui::Bounds> rows_area() const;
    /// Whether the rows can repaint alone from `shown_rows`: the same edit's rows, as many, built by the
    /// last frame; then it is brought up to `frame`.
    bool rows_repaint_alone(const animator::Frame& frame, gui::Instant now);
    /// Asks for the footer's new session clock `clock`: its text alone when it takes the width the last
    /// build laid out, else the footer's area built.
    void refresh_clock(gui::Window& window, const std::string& clock, bool joining, Cx& cx);
    int64_t wall_ms() const;
    gui::AnyElement render_header(gui::Window& window, Cx& cx);
    gui::AnyElement render_caption(Cx& cx);
    gui::AnyElement render_files(bool compact, float footer_height, Cx& cx);
    gui::AnyElement render_stage(gui::Window& window, float footer_height, Cx& cx);
    /// Places the avatar companion over the stage, when there is one.
    void with_companion(gui::Div& stage, gui::Window& window, Cx& cx);
    /// Passes the stage's state to the companion: whether an edit replays, the footer's height, the status.
    void update_companion(Cx& cx);
    gui::AnyElement render_footer(float footer_height, Cx& cx);
    gui::AnyElement render_picker(float width, Cx& cx);
    gui::AnyElement render_speed_menu(Cx& cx);
    /// Wraps `element` as a select-mode target.
    gui::Div pickable(gui::Div element, Pick target, Cx& cx);
    /// The gutter digits of the edit last shown, kept per edit since the rows do not change.
    size_t gutter_digits();
    const transcript::FileEdit* m_digits_edit = nullptr;
    size_t m_digits = 1;
};

} // namespace live_diff::window
