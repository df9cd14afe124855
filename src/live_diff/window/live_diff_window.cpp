// The view's state: construction, the refresh task and its tick, the intake of the hub's messages,
// auto-scroll and session following.
#include "live_diff/window/live_diff_window.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "gui/core/executor.hpp"
#include "gui/platform/window.hpp"
#include "gui/text/text_system.hpp"
#include "shell/frame_trace.hpp"

#include <algorithm>
#include <cmath>

namespace live_diff::window {

using transcript::SessionEvent;
using Cx = LiveDiffWindow::Cx;

namespace {

// The UTF-8 text of a path, any invalid byte sequence replaced.
std::optional<std::string> home_text()
{
    std::optional<std::filesystem::path> home = sessions::claude_home();
    if (!home)
        return std::nullopt;
    return home->string();
}

} // namespace

// An index past the table is held at its last entry, so 7 and 12 both give "20x".
std::string speed_label(size_t speed_index)
{
    static constexpr std::string_view LABELS[] = { "0.1x", "0.25x", "0.5x", "1x", "2x", "5x", "10x", "20x" };
    return std::string(LABELS[std::min<size_t>(speed_index, 7)]);
}

// Rounds down to the largest whole unit: 3599 seconds give "59m ago", 7199 give "1h ago". A
// negative age, from a time ahead of the clock, falls under the first test and reads "just now".
std::string age_label(int64_t seconds)
{
    if (seconds < 60)
        return "just now";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + "m ago";
    if (seconds < 86400)
        return std::to_string(seconds / 3600) + "h ago";
    return std::to_string(seconds / 86400) + "d ago";
}

// Without a title the first eight characters of the id stand in, or all of a shorter one. A long
// title is cut where prefix_len says, and the ellipsis is added only if something was cut off.
std::string session_label(const sessions::SessionSummary& session)
{
    if (!session.title)
        return session.id.substr(0, std::min<size_t>(session.id.size(), 8));
    const std::string& title = *session.title;
    size_t cut = highlight::prefix_len(title, 28);
    return cut < title.size() ? title.substr(0, cut) + "…" : title;
}

// Formats the session's length. A replay measures up to the last event, so its clock stands still;
// live measures up to now_ms. A span of 3725000 ms gives "01:02:05". Hours are not wrapped at 24,
// and the dashes stand for a missing time.
std::string session_clock(const animator::Stats& stats, bool replay, int64_t now_ms)
{
    if (!stats.first_time || (replay && !stats.last_time))
        return "--:--:--";
    int64_t end = replay ? *stats.last_time : now_ms;
    // A clock that lags behind the first event would give a negative span; it is held at zero.
    int64_t seconds = std::max<int64_t>(end - *stats.first_time, 0) / 1000;
    auto two = [](int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

// Returns a 9:16 or 16:9 size derived from the available area. Portrait starts from the height:
// 976 gives 960, hence 540 by 960. Landscape starts from four fifths of the width: 1600 gives 1280
// by 720. The lower limit on the long side keeps the short side at about 480, even when the area
// is smaller than that.
gui::Size preset_size(gui::Size area, bool portrait)
{
    constexpr float SHORTEST = 853.3333f;
    if (portrait) {
        float h = std::clamp(area.height - 16, SHORTEST, 1400.0f);
        return { std::round(h * 9 / 16), std::round(h) };
    }
    float w = std::clamp(area.width * 0.8f, SHORTEST, 1600.0f);
    return { std::round(w), std::round(w * 9 / 16) };
}

// Compact means narrow or taller than wide: 700 by 500 and 800 by 900 both are, 720 by 720 is not.
bool is_compact(gui::Size viewport)
{
    return viewport.width < 720 || viewport.width < viewport.height;
}

// Members are initialised in the order the class declares them, not the order written here.
// focus_handle reads runtime_in and must come before runtime, which moves from it; hub, inbox and
// quit_when_last read members and must come after the ones they use.
LiveDiffWindow::LiveDiffWindow(RuntimeHandle runtime_in, gui::Window&, Cx& cx)
    : claude_home(home_text())
    , last_tick(cx.now())
    , opened_at(cx.now())
    , focus_handle(*runtime_in->focus)
    , runtime(std::move(runtime_in))
    , hub(runtime->hub ? runtime->hub : hub::shared())
    , inbox(hub->subscribe())
    , quit_when_last(runtime->standalone)
{
    companion = registry::make_panel(cx, "companion");
}

void LiveDiffWindow::start_refresh(Cx& cx)
{
    ticks.start(cx);
}

// Passes the companion what it needs to place itself: whether there is a frame, the status text
// and the footer's height. That height is from the last build, so a change of font size reaches it
// one tick after the build.
void LiveDiffWindow::update_companion(Cx& cx)
{
    if (!companion)
        return;
    registry::PanelStage stage;
    stage.replaying = current_frame().has_value();
    stage.caption = status;
    stage.inset = last_footer_height;
    companion->stage(stage, cx);
}

// Takes the time from the runtime's clock, so whoever supplies the runtime controls it. Times
// before the epoch become zero.
int64_t LiveDiffWindow::wall_ms() const
{
    auto since = runtime->wall_clock().time_since_epoch();
    return std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
}

// Decides which events the player gets. Edits inside claude_home are dropped while hide_notes is
// set, prompts and titles pass, and other kinds are left out. history keeps the unfiltered events,
// so rebuild_player can apply a different filter later.
std::vector<SessionEvent> LiveDiffWindow::visible(std::span<const SessionEvent> events) const
{
    std::vector<SessionEvent> kept;
    for (const SessionEvent& event : events) {
        if (const auto* edit = event.get<SessionEvent::Edit>()) {
            if (hide_notes && claude_home && transcript::is_inside(edit->edit->path, *claude_home))
                continue;
            kept.push_back(event);
        } else if (event.is<SessionEvent::Prompt>() || event.is<SessionEvent::Title>()) {
            kept.push_back(event);
        }
    }
    return kept;
}

// Applies one message to the view. changed is only ever set here, never cleared, so tick can pass
// the same flag through a whole run of messages and redraw once.
void LiveDiffWindow::take(hub::TailEvent message, bool& changed)
{
    if (auto* followed = message.get<hub::TailEvent::Following>()) {
        following = std::move(followed->summary);
        status.reset();
        changed = true;
    } else if (auto* arrived = message.get<hub::TailEvent::History>()) {
        history = *arrived->events;
        rebuild_player();
        changed = true;
    } else if (auto* batch = std::get_if<hub::TailEvent::Events>(&message.value)) {
        // Filtering comes first because the insert below moves the events out of the batch.
        // history receives all of them, the player just the visible ones.
        std::vector<SessionEvent> fresh = visible(batch->events);
        history.insert(history.end(), std::make_move_iterator(batch->events.begin()),
            std::make_move_iterator(batch->events.end()));
        // A batch with nothing visible leaves changed alone, so hidden edits do not cause a
        // redraw.
        if (!fresh.empty()) {
            player.push(std::move(fresh));
            changed = true;
        }
    } else if (auto* listed = std::get_if<hub::TailEvent::Sessions>(&message.value)) {
        sessions = std::move(listed->sessions);
        changed = true;
    } else if (auto* said = std::get_if<hub::TailEvent::Status>(&message.value)) {
        status = std::move(said->text);
        changed = true;
    }
}

void LiveDiffWindow::rebuild_player()
{
    // A replay starts at the first kept event; live shows the last edit finished and plays what comes.
    player.restart_with(visible(history));
    // Makes the next auto_scroll jump even if the new target has the same row as the old one.
    scroll_mode = ScrollMode::Resync;
}

// Tells whether time still has something to play: an unfinished edit, a queued one or, in a
// replay, events not yet reached. A pause overrides all three.
bool LiveDiffWindow::busy() const
{
    if (player.paused)
        return false;
    if (player.current && player.now < player.current->finish_at())
        return true;
    if (!player.queue.empty())
        return true;
    return player.replay && player.position < player.events.size();
}

std::optional<animator::Frame> LiveDiffWindow::current_frame() const
{
    if (!player.current)
        return std::nullopt;
    return player.current->frame(player.now);
}

// The caret stays lit for half a second after a key, then blinks in steps of 530 ms counted from
// when the view opened. At 1000 ms the step is 1 and it is dark; at 1100 ms the step is 2 and it
// is lit.
bool LiveDiffWindow::caret_on(const animator::Frame& frame, gui::Instant now) const
{
    if (frame.since_key < std::chrono::milliseconds(500))
        return true;
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - opened_at).count();
    return std::max<int64_t>(since, 0) / 530 % 2 == 0;
}

// Takes in messages, advances the player, then compares the result with what is on screen and
// picks the smallest repaint that covers the difference. Returns whether anything is still moving.
bool LiveDiffWindow::tick(Cx& cx)
{
    auto span = frame_trace::span("ide.tick");
    gui::Instant now = cx.now();
    // An edit that arrives after a rest plays from its start, not a whole idle wait into it.
    auto elapsed
        = ticks.step(std::max(std::chrono::nanoseconds(now - last_tick), std::chrono::nanoseconds(0)));
    last_tick = now;

    // Messages are taken before the player advances, so edits that have just arrived are already
    // in it when the elapsed time is applied.
    hub->pump();
    bool changed = false;
    while (!inbox->empty()) {
        hub::TailEvent message = std::move(inbox->front());
        inbox->pop_front();
        take(std::move(message), changed);
    }
    player.advance(elapsed);
    bool is_busy = busy();
    update_companion(cx);

    std::optional<animator::Frame> frame = current_frame();
    std::optional<ShownFrame> signature;
    if (frame) {
        // Collects what the rows on screen depend on, for comparison with the last frame drawn.
        // The edit's address tells two edits apart even if their rows look the same.
        signature = ShownFrame { frame->caret, frame->rows, player.position, player.events.size(),
            caret_on(*frame, now), frame->phase, player.current->edit.pointer().get() };
    }
    bool same_frame = signature ? shown_frame == signature : !shown_frame;

    int64_t second = wall_ms() / 1000;
    bool second_changed = second != last_second;
    last_second = second;

    // The current edit goes first and up to three upcoming ones after it, so their colours can be
    // ready by the time they play.
    std::vector<colours::EditRecord> wanted;
    if (player.current)
        wanted.push_back(player.current->edit);
    for (colours::EditRecord& upcoming : player.upcoming_edits(3))
        wanted.push_back(std::move(upcoming));
    colours::request(wanted, *this, cx, &LiveDiffWindow::colours);

    bool notice_expired = false;
    if (notice && now - notice->second >= NOTICE_LIFETIME) {
        notice.reset();
        notice_expired = true;
    }
    bool brain_open = runtime->brain && runtime->brain->is_open && runtime->brain->is_open();
    bool links_changed = brain_open != brain_was_open;
    brain_was_open = brain_open;

    // In live mode the wall clock moves the footer's session clock, and the picker's ages while it is
    // open; nothing else on screen.
    bool ages_shown = !player.replay && second_changed && picker_open;
    // Needs a shown clock, so nothing happens here while a notice or the select help fills the
    // footer. Comparing the text as well skips a new second that does not alter it.
    bool clock_moved = !player.replay && second_changed && shown_clock
        && session_clock(player.stats, player.replay, wall_ms()) != *shown_clock;
    if (!same_frame || changed || ages_shown || notice_expired || links_changed) {
        // Stays empty if something other than the frame changed. A partial repaint would miss that
        // change, so the whole view is then rebuilt.
        std::optional<gui::Bounds> typed;
        if (!changed && !ages_shown && !notice_expired && !links_changed && shown_frame && signature)
            typed = typed_area(*shown_frame, *signature);
        // Replaced only after typed_area has compared the old frame with the new one.
        shown_frame = signature;
        float offset = rows_scroll.offset();
        bool scrolled = frame && auto_scroll(*frame);
        // A requested scroll need not move anything, for instance when the list is already at its
        // limit. list_moves foresees that, so the smaller repaint can still be used. signature is
        // set whenever scrolled is true, since both depend on frame.
        bool moved = scrolled && (rows_scroll.offset() != offset || list_moves(signature->rows.size()));
        gui::Window* window = drawn_in ? cx.window(*drawn_in) : nullptr;
        if (typed && !moved && window && (!clock_moved || *footer_bounds)) {
            // Typing within the rows on screen: those rows, and the clock if it moved, with the
            // companion's next frame when that comes soon.
            if (rows_repaint_alone(*frame, now))
                window->refresh_canvas_joining(ROWS_CANVAS, *typed);
            else
                window->refresh_area_joining(*typed);
            if (clock_moved)
                refresh_clock(*window, session_clock(player.stats, player.replay, wall_ms()), true, cx);
        } else if (typed && moved && window && (!clock_moved || *footer_bounds) && rows_area()) {
            // The list scrolled to follow the caret: nothing else moved.
            window->refresh_area_joining(*rows_area());
            if (clock_moved)
                refresh_clock(*window, session_clock(player.stats, player.replay, wall_ms()), true, cx);
        } else {
            cx.notify();
        }
    } else if (clock_moved) {
        // Only the clock differs. Without a window or measured footer bounds it cannot be
        // repainted alone, and the view is rebuilt.
        gui::Window* window = drawn_in ? cx.window(*drawn_in) : nullptr;
        if (window && *footer_bounds)
            refresh_clock(*window, session_clock(player.stats, player.replay, wall_ms()), false, cx);
        else
            cx.notify();
    }
    // A pause makes busy false even halfway through an edit; the phase test still reports activity
    // while that edit is in its typing phase.
    return is_busy || (frame && frame->phase == animator::EditPhase::Typing);
}

void LiveDiffWindow::coloured(const colours::EditRecord& edit, Cx& cx)
{
    // The next edits' colours wait unseen for their turn.
    if (!player.current || player.current->edit.pointer().get() != edit.pointer().get())
        return;
    gui::Window* window = drawn_in ? cx.window(*drawn_in) : nullptr;
    std::optional<gui::Bounds> shown = rows_area();
    // A pending scroll means the rows are about to move, so an area worked out now would be the
    // wrong one.
    if (!window || rows_scroll.state().pending || !shown) {
        cx.notify();
        return;
    }
    const gui::Bounds area = *shown;
    std::optional<animator::Frame> frame = current_frame();
    // The call also does work: on success it has put the new colours into shown_rows, ready for
    // the repaint of the rows alone.
    if (frame && shown_frame && rows_repaint_alone(*frame, cx.now()))
        window->refresh_canvas_joining(ROWS_CANVAS, area);
    else
        window->refresh_area_joining(area);
}

// Swaps the footer's clock without a build if the new text fits the old box. footer_bounds must
// hold a value, which tick checks first. joining lets the repaint go along with the rows' repaint.
void LiveDiffWindow::refresh_clock(gui::Window& window, const std::string& clock, bool joining, Cx& cx)
{
    const gui::Bounds area = **footer_bounds;
    // Must match the family, size and wrapping that render_footer gives the bar, or the widths
    // compared below would not be those on screen.
    gui::TextStyle style;
    style.font.family = gui::SharedString("Menlo");
    style.font_size = std::max(font_size - 1, MIN_FONT);
    style.white_space = gui::WhiteSpace::Nowrap;
    auto width = [&](const std::string& text) {
        return cx.text_system()
            .measure(gui::SharedString(text), style, {}, gui::AvailableWidth::max_content())
            .width;
    };
    // Its box is the one laid out for the last build's clock.
    if (clock.size() != laid_clock.size() || width(clock) != width(laid_clock)) {
        if (joining)
            window.refresh_area_joining(area);
        else
            window.refresh_area(area);
        return;
    }
    *clock_text = gui::SharedString(clock);
    // Records the new text as shown, so the next tick does not find the same change again.
    shown_clock = clock;
    if (joining)
        window.refresh_canvas_joining(FOOTER_CANVAS, area);
    else
        window.refresh_canvas(FOOTER_CANVAS, area);
}

// Tries to bring the rows of the last build up to date for the given frame. On false nothing has
// been written and the caller must repaint more; on true the shared rows already hold the new
// frame. The edit, row count and font size must match, as the built list is fixed to them.
bool LiveDiffWindow::rows_repaint_alone(const animator::Frame& frame, gui::Instant now)
{
    // Select mode's rows listen for the pointer: those the last built frame registered must be the
    // ones shown.
    if (!shown_rows || !player.current || select_mode || shown_rows->rows != player.current->rows
        || shown_rows->visible.size() != frame.rows.size() || shown_rows->font_size != font_size)
        return false;
    ShownRows& rows = *shown_rows;
    rows.visible = frame.rows;
    rows.caret = frame.caret;
    rows.caret_visible = caret_on(frame, now);
    rows.colouring = colours.shared_colours(player.current->edit.pointer().get());
    return true;
}

// Finds the strip that covers the rows that differ between two frames. No value means that it
// cannot tell and more must be repainted; empty bounds mean that nothing visible changed. Callers
// have to keep these two apart.
std::optional<gui::Bounds> LiveDiffWindow::typed_area(const ShownFrame& before, const ShownFrame& after) const
{
    // The phase shows only through the rows and the caret.
    if (before.edit != after.edit || before.position != after.position || before.count != after.count)
        return std::nullopt;
    const gui::UniformListScrollHandle::State& list = rows_scroll.state();
    if (list.pending || list.item_height <= 0 || list.viewport.size.width <= 0
        || (after.rows.size() != before.rows.size() && list_moves(after.rows.size())))
        return std::nullopt;
    std::optional<size_t> first;
    size_t last = 0;
    auto mark = [&](std::optional<size_t> index) {
        if (!index)
            return;
        first = std::min(first.value_or(*index), *index);
        last = std::max(last, *index);
    };
    size_t shared = std::min(before.rows.size(), after.rows.size());
    for (size_t index = 0; index < shared; ++index)
        if (before.rows[index] != after.rows[index])
            mark(index);
    // A row come or gone moves those below it.
    if (after.rows.size() != before.rows.size()) {
        // Marks from the first row without a counterpart to the last row of the longer frame.
        // Going from 12 rows to 10 marks 10 and 11, so the places left behind are cleared too.
        mark(shared);
        mark(std::max(before.rows.size(), after.rows.size()) - 1);
    }
    if (before.caret != after.caret || before.caret_on != after.caret_on) {
        // Both places are needed: the old one to erase the caret, the new one to draw it.
        mark(before.caret);
        mark(after.caret);
    }
    if (!first)
        return gui::Bounds {}; // nothing on screen changed
    // Glyphs may reach a quarter of their size past their row; on whole pixels.
    float slack = std::ceil(font_size / 4) + 1;
    // With a viewport top of 100, rows 20 high, an offset of 40 and a font size of 13, the slack
    // is 5. Rows 3 to 4 then give a strip from 115 to 165.
    float top = std::floor(list.viewport.top() + float(*first) * list.item_height - list.offset - slack);
    float bottom = std::ceil(list.viewport.top() + float(last + 1) * list.item_height - list.offset + slack);
    float left = std::floor(list.viewport.left());
    return gui::Bounds { { left, top }, { std::ceil(list.viewport.right()) - left, bottom - top } };
}

// The whole list including its padding, down behind the footer. Empty until the list has been laid
// out with a real size.
std::optional<gui::Bounds> LiveDiffWindow::rows_area() const
{
    const gui::Bounds& view = rows_scroll.state().viewport;
    if (view.size.width <= 0 || view.size.height <= 0)
        return std::nullopt;
    const float slack = std::ceil(font_size / 4) + 1;
    const float left = std::floor(view.left()), top = std::floor(view.top() - ROWS_PAD - slack);
    const float bottom = std::ceil(view.bottom() + last_footer_height + ROWS_PAD + slack);
    return gui::Bounds { { left, top }, { std::ceil(view.right()) - left, bottom - top } };
}

bool LiveDiffWindow::list_moves(size_t count) const
{
    // The list's own rule at its next layout: the scroll asked for, then the offset kept within the
    // rows. Within a hundredth of a pixel it stays.
    const gui::UniformListScrollHandle::State& list = rows_scroll.state();
    const float height = list.item_height;
    const float view = list.viewport.size.height;
    // Before the first layout the row height is unknown, so the answer is the cautious one: assume
    // it moves.
    if (height <= 0)
        return true;
    float offset = list.offset;
    if (list.pending) {
        auto [index, strategy] = *list.pending;
        float top = float(std::min(index, count ? count - 1 : 0)) * height;
        switch (strategy) {
        case gui::ScrollStrategy::Top:
            offset = top;
            break;
        case gui::ScrollStrategy::Center:
            // With rows 20 high, a view of 200 and 100 rows, centring row 30 gives 600 - 90 = 510.
            // Row 2 gives -50, which the clamp below turns into 0, so a list already at the top
            // does not move.
            offset = top - (view - height) / 2;
            break;
        case gui::ScrollStrategy::Bottom:
            offset = top + height - view;
            break;
        case gui::ScrollStrategy::Nearest:
            return true;
        }
    }
    offset = std::clamp(offset, 0.0f, std::max(0.0f, float(count) * height - view));
    return std::fabs(offset - list.offset) > 0.01f;
}

// Keeps the caret's row in the middle, or the first added or removed row if there is no caret.
// Needs a current edit. Returns whether a scroll was asked for, not whether the list will move.
bool LiveDiffWindow::auto_scroll(const animator::Frame& frame)
{
    std::optional<size_t> target = frame.caret;
    if (!target) {
        const std::vector<animator::Row>& rows = *player.current->rows;
        for (size_t position = 0; position < frame.rows.size(); ++position) {
            size_t row = frame.rows[position].row;
            if (row < rows.size()
                && (rows[row].kind == animator::RowKind::Added
                    || rows[row].kind == animator::RowKind::Removed)) {
                target = position;
                break;
            }
        }
    }
    const transcript::FileEdit* edit = player.current->edit.pointer().get();
    auto scroll = [&] {
        if (target)
            rows_scroll.scroll_to_item(*target, gui::ScrollStrategy::Center);
        else
            rows_scroll.scroll_to_top();
    };
    ScrollMode previous = scroll_mode;
    // Jumps after a rebuild, for another edit, or when a target appears or changes row. While none
    // of these happens the list is left where it is, so a scroll by hand lasts until the caret
    // reaches another row.
    bool jump = previous == ScrollMode::Resync || edit != scroll_edit
        || (target && (previous == ScrollMode::NoTarget || scroll_row != *target));
    scroll_edit = edit;
    scroll_mode = target ? ScrollMode::Target : ScrollMode::NoTarget;
    // The zero is a filler when there is no target; scroll_mode keeps it from being compared as a
    // real row.
    scroll_row = target.value_or(0);
    if (jump)
        scroll();
    return jump;
}

// Sends the request and closes the picker, no more. following changes later, when the hub's answer
// arrives through take.
void LiveDiffWindow::follow_latest(Cx& cx)
{
    picker_open = false;
    hub->send(hub::TailCommand { hub::TailCommand::FollowLatest {} });
    cx.notify();
}

void LiveDiffWindow::follow_session(const std::filesystem::path& path, Cx& cx)
{
    picker_open = false;
    hub->send(hub::TailCommand { hub::TailCommand::Follow { path } });
    cx.notify();
}

// The picker and the speed menu are not open together. Opening asks the hub for a fresh list;
// until it arrives, sessions still holds the earlier one.
void LiveDiffWindow::toggle_picker(Cx& cx)
{
    picker_open = !picker_open;
    speed_menu_open = false;
    if (picker_open)
        hub->send(hub::TailCommand { hub::TailCommand::ListSessions {} });
    cx.notify();
}

bool LiveDiffWindow::is_open_window(const gui::Window& window) const
{
    return runtime->open && runtime->window == window.id();
}

// Replaces a notice still showing and starts its lifetime afresh; tick removes it after
// NOTICE_LIFETIME.
void LiveDiffWindow::set_notice(std::string text, Cx& cx)
{
    notice = std::pair(std::move(text), cx.now());
    cx.notify();
}

} // namespace live_diff::window
