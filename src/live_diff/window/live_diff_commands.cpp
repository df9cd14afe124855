// Everything the user does in the live diff window: playback and view commands, the keys, select
// mode's copies, the size presets and the links to the brain and git windows.
#include "live_diff/window/live_diff_window.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "live_diff/highlight.hpp"
#include "platform/json/writer.hpp"
#include "window_host/onboarding_view/window_tour.hpp"

#include <algorithm>

namespace live_diff::window {

using Cx = LiveDiffWindow::Cx;

void LiveDiffWindow::toggle_pause()
{
    player.paused = !player.paused;
}

void LiveDiffWindow::step_back()
{
    player.step_back();
}

void LiveDiffWindow::step_forward()
{
    player.step_forward();
}

// Steps through the eight speeds, stopping at both ends. The sum is made as an int so that -1 at
// index 0 gives -1 and clamps to 0, where a size_t would wrap round to a huge index.
void LiveDiffWindow::change_speed(int delta)
{
    int next = std::clamp(int(player.speed_index) + delta, 0, 7);
    player.speed_index = size_t(next);
}

void LiveDiffWindow::choose_speed(size_t index)
{
    player.speed_index = std::min<size_t>(index, 7);
    speed_menu_open = false;
}

void LiveDiffWindow::toggle_typing()
{
    player.human = !player.human;
}

// Switching between live and replay always starts the player over and resynchronises the scroll
// through `restart`.
void LiveDiffWindow::toggle_mode()
{
    player.replay = !player.replay;
    restart();
}

void LiveDiffWindow::restart()
{
    player.restart();
    scroll_mode = ScrollMode::Resync;
}

void LiveDiffWindow::toggle_notes()
{
    hide_notes = !hide_notes;
    rebuild_player();
}

void LiveDiffWindow::change_font(float delta)
{
    font_size = std::clamp(font_size + delta, MIN_FONT, MAX_FONT);
}

// The hover mark goes on both switches. The range anchor goes only on leaving, so a new round of
// selecting cannot extend from a row picked in an earlier one.
void LiveDiffWindow::toggle_select()
{
    select_mode = !select_mode;
    hovered_pick.reset();
    if (!select_mode)
        pick_anchor.reset();
}

// With the picker open, pressing its button counts as a press outside the popup, which closes it
// and stamps the time; the release then arrives here. Within REOPEN_GUARD of that stamp the picker
// stays closed instead of opening again at once. The stamp is taken out as it is read, so it can
// block one press at most.
void LiveDiffWindow::press_session(Cx& cx)
{
    std::optional<gui::Instant> closed = std::exchange(picker_closed_at, std::nullopt);
    if (closed && cx.now() - *closed < REOPEN_GUARD) {
        cx.notify();
        return;
    }
    toggle_picker(cx);
}

// Has the same guard against reopening as the session button, and closes the picker so that the
// two popups are not open together.
void LiveDiffWindow::press_speed(Cx& cx)
{
    std::optional<gui::Instant> closed = std::exchange(speed_menu_closed_at, std::nullopt);
    if (closed && cx.now() - *closed < REOPEN_GUARD)
        speed_menu_open = false;
    else
        speed_menu_open = !speed_menu_open;
    picker_open = false;
    cx.notify();
}

void LiveDiffWindow::apply_preset(bool portrait, gui::Window& window, Cx& cx)
{
    // The window's own size stands in when its display is unknown.
    gui::Size area = window.bounds().size;
    if (std::optional<gui::DisplayInfo> display = window.display(cx))
        area = display->visible_bounds.size;
    window.resize(preset_size(area, portrait));
}

// Without a brain link this does nothing, and the control bar leaves the button out; a missing git
// window is reported in a notice instead, because its button is always shown.
void LiveDiffWindow::show_brain(gui::Window& window, Cx& cx)
{
    if (!runtime->brain || !runtime->brain->show)
        return;
    Result<void> shown = runtime->brain->show(cx, window_host::display_of(window, cx));
    if (!shown)
        set_notice("BRAIN COULD NOT OPEN: " + shown.error().text(), cx);
    cx.notify();
}

void LiveDiffWindow::show_git(gui::Window& window, Cx& cx)
{
    if (!runtime->git || !runtime->git->show) {
        set_notice("GIT COULD NOT OPEN: the git window is not available", cx);
        return;
    }
    Result<void> shown = runtime->git->show(cx, window_host::display_of(window, cx));
    if (!shown)
        set_notice("GIT COULD NOT OPEN: " + shown.error().text(), cx);
    cx.notify();
}

// Collects the rows from `first` to `last`, both included, cut off at the end of the edit. Gap
// rows are skipped: rows 3 to 5 with a gap at 4 give two lines. A row with no new line number,
// such as a removed one, carries its old number.
std::vector<select::PickedLine> LiveDiffWindow::row_target(size_t first, size_t last) const
{
    std::vector<select::PickedLine> lines;
    if (!player.current)
        return lines;
    const std::vector<animator::Row>& rows = *player.current->rows;
    for (size_t index = first; index <= last && index < rows.size(); ++index) {
        const animator::Row& row = rows[index];
        select::Change change = select::Change::Context;
        if (row.kind == animator::RowKind::Gap)
            continue;
        if (row.kind == animator::RowKind::Removed)
            change = select::Change::Removed;
        else if (row.kind == animator::RowKind::Added)
            change = select::Change::Added;
        lines.push_back({ row.text, row.new_line ? row.new_line : row.old_line, change });
    }
    return lines;
}

// The player's title wins over the followed session's. With no edits counted yet, the edit number
// stays unset rather than being given as 0.
select::SelectContext LiveDiffWindow::select_context() const
{
    select::SelectContext context;
    if (player.title)
        context.session_title = player.title;
    else if (following && following->title)
        context.session_title = following->title;
    if (following)
        context.session_id = following->id;
    context.cwd = player.stats.cwd;
    if (player.stats.edits > 0)
        context.edit_number = player.stats.edits;
    return context;
}

// Turns a clicked line, file or panel into a copy target, then puts its text and metadata on the
// clipboard and shows a notice. A line position outside the current frame, or a file missing from
// the statistics, returns early and leaves the clipboard as it was.
void LiveDiffWindow::pick(const Pick& target, bool range, Cx& cx)
{
    std::optional<select::SelectTarget> chosen;
    if (const auto* line = std::get_if<Pick::Line>(&target.value)) {
        std::optional<animator::Frame> frame = current_frame();
        if (!frame || line->position >= frame->rows.size())
            return;
        const transcript::FileEdit& edit = *player.current->edit;
        // The click gives a position in the frame, which need not equal the row's index in the
        // edit; the frame holds that index, and the anchor and `row_target` both work with it.
        size_t row = frame->rows[line->position].row;
        size_t first = row;
        size_t last = row;
        // The anchor counts only for the edit it was set in. With an anchor at row 12, a range
        // pick at row 8 takes 8 to 12. Range picks leave the anchor alone, so the next one again
        // stretches from 12.
        if (range && pick_anchor && pick_anchor->first == &edit) {
            first = std::min(pick_anchor->second, row);
            last = std::max(pick_anchor->second, row);
        }
        if (!range)
            pick_anchor = std::pair(&edit, row);
        std::optional<std::string_view> language = highlight::language_for(edit.path);
        chosen = select::SelectTarget { select::SelectTarget::Rows { edit.path,
            transcript::display_path(edit.path, edit.stamp.cwd), row_target(first, last),
            language ? std::optional<std::string>(*language) : std::nullopt } };
    } else if (const auto* file = std::get_if<Pick::File>(&target.value)) {
        for (const animator::FileStat* stat : player.stats.files_by_recent()) {
            if (stat->path == file->path) {
                chosen = select::SelectTarget { select::SelectTarget::File { stat->path,
                    transcript::display_path(stat->path, stat->cwd), stat->added, stat->removed,
                    stat->edits } };
                break;
            }
        }
        if (!chosen)
            return;
    } else if (const auto* panel = std::get_if<Pick::Panel>(&target.value)) {
        chosen = select::SelectTarget { select::SelectTarget::Panel {
            panel->id, panel->text, std::string(panel->source) } };
    }
    select::SelectContext context = select_context();
    // The metadata is extra: if it cannot be written as JSON, the text is still copied without it.
    Result<std::string> metadata = platform::json::write(chosen->clipboard_metadata(context));
    cx.write_to_clipboard(gui::ClipboardItem::text(
        chosen->clipboard_text(context), metadata ? std::optional(std::move(*metadata)) : std::nullopt));
    set_notice("COPIED " + chosen->context_line(context), cx);
}

void LiveDiffWindow::focus(gui::Window& window, Cx&)
{
    if (!is_open_window(window))
        return;
    window.focus(focus_handle);
}

bool LiveDiffWindow::inspecting(const gui::Window& window, gui::App& app) const
{
    return window_host::inspecting(window, app);
}

void LiveDiffWindow::toggle_inspector(gui::Window& window, Cx& cx)
{
    if (auto failed = window_host::toggle_inspector(*runtime, window, cx))
        set_notice(std::move(*failed), cx);
    cx.notify();
}

// Offers a key to the tour first, then to the inspector, then to the window's own commands. Keys
// that nothing here uses return without stopping propagation, so other handlers can still get
// them.
void LiveDiffWindow::key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    if (!is_open_window(window))
        return;
    if (tour && onboarding::layer::offer_key(*tour, event, cx)) {
        cx.stop_propagation();
        return;
    }
    const gui::Keystroke& keystroke = event.keystroke;
    const gui::Modifiers& held = keystroke.modifiers;
    std::string key = keystroke.key;
    // Letters match whether or not Shift or Caps Lock is on; longer names such as "escape" are
    // left as they are.
    if (key.size() == 1)
        key[0] = char(std::tolower(static_cast<unsigned char>(key[0])));
    // Escape closes the speed menu before it ends an inspection.
    if (key != "escape")
        if (auto inspect = window_host::inspector_key(*runtime, keystroke, window, cx, true); inspect.taken) {
            if (inspect.notice)
                set_notice(std::move(*inspect.notice), cx);
            cx.stop_propagation();
            cx.notify();
            return;
        }
    // Shift is deliberately absent from this test, since typing "+" may need it.
    if (held.control || held.alt || held.platform)
        return;
    // "+" is "=" with Shift on most keyboards; a keypad's plus names itself.
    if (key == "space")
        toggle_pause();
    else if (key == "left")
        step_back();
    else if (key == "right")
        step_forward();
    else if (key == "[")
        change_speed(-1);
    else if (key == "]")
        change_speed(1);
    else if (key == "t")
        toggle_typing();
    else if (key == "+" || key == "=")
        change_font(1);
    else if (key == "-")
        change_font(-1);
    else if (key == "1" || key == "2") {
        // "1" asks for the landscape shape and "2" for the portrait one.
        apply_preset(key == "2", window, cx);
        scroll_mode = ScrollMode::Resync;
        cx.stop_propagation();
        return;
    } else if (key == "h") {
        controls_hidden = !controls_hidden;
        picker_open = false;
        speed_menu_open = false;
    } else if (key == "s")
        toggle_select();
    else if (key == "b") {
        if (!runtime->brain)
            return;
        show_brain(window, cx);
    } else if (key == "g")
        show_git(window, cx);
    else if (key == "a") {
        if (!companion)
            return;
        companion->toggle_hidden(cx);
    } else if (key == "escape") {
        // One press undoes one layer, in this order. With the speed menu open in select mode, the
        // first Escape closes the menu and the second leaves select mode. With nothing to close,
        // the key passes on.
        if (speed_menu_open)
            speed_menu_open = false;
        else if (inspecting(window, cx))
            toggle_inspector(window, cx);
        else if (select_mode)
            toggle_select();
        else if (picker_open)
            picker_open = false;
        else
            return;
    } else
        return;
    // Reached only by keys that did something: the scroll is resynchronised and the view redrawn
    // once for all of them.
    scroll_mode = ScrollMode::Resync;
    cx.stop_propagation();
    cx.notify();
}

} // namespace live_diff::window
