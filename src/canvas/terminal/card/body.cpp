/*
 * Runs a shell program in a card: it starts a session, turns keys, mouse, wheel and composed text
 * into bytes for it, and keeps a scroll position and a selection over its grid. Typed input goes
 * through `send`, which drops the selection and returns to the bottom; mouse and wheel reports go
 * through `report`, which touches neither. The grid is reached inside `session->with`. `tick` has
 * to run regularly: it reads the session's notes, ends the run, blinks the cursor, settles pending
 * deliveries and asks for a repaint when `dirty` is set.
 */
#include "canvas/terminal/card/body.hpp"

#include "gui/input/action.hpp"
#include "gui/input/keymap.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "orvilan_canvas_core/term.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace canvas::terminal::card {
namespace {

namespace term = orvilan_canvas_core::term;

constexpr double BODY_BORDER = 2;
constexpr double BODY_HEADER = 30;
// Twice `GRID_INSET`, which `cell_at` takes off the pointer's position, so the two have to change
// together.
constexpr double BODY_INSET = 12;
/// The grid is drawn this far inside the screen element.
constexpr float GRID_INSET = 6;
constexpr int WHEEL_REPORTS_MOST = 12;
// How long an ended program's last output is awaited before the closing line is printed anyway.
constexpr std::chrono::seconds END_WAIT { 2 };
constexpr size_t TITLE_MOST = 80;

// Covers the C0 codes, DEL and the C1 codes. A stray byte from 0x80 to 0x9F reaches this as itself
// and counts as a control too.
bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Decodes UTF-8 leniently (a bad byte stands for itself) for the filters below.
template <typename Each> void each_character(std::string_view text, Each each)
{
    for (size_t at = 0; at < text.size();) {
        const auto lead = uint8_t(text[at]);
        // The lead byte's high bits give the length. A continuation byte or an invalid lead counts
        // as one byte, so the loop always advances.
        size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6    ? 2
            : (lead >> 4) == 0xE    ? 3
            : (lead >> 3) == 0x1E   ? 4
                                    : 1;
        // A sequence cut off by the end of the text is taken byte by byte, which keeps the reads
        // below in range.
        if (at + length > text.size())
            length = 1;
        // The mask strips the length bits. For the bytes C3 A9, 0xC3 & 0x1F is 3, and 3 shifted by
        // six bits with 0x29 added gives 0xE9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t more = 1; more < length; ++more)
            c = (c << 6) | (uint8_t(text[at + more]) & 0x3F);
        each(c, text.substr(at, length));
        at += length;
    }
}

uint16_t pixels_of(float size)
{
    // Clamped before the conversion, because a float outside the integer's range has no defined
    // result.
    return uint16_t(std::clamp(std::round(size), 0.0f, 65535.0f));
}

bool agent_program(std::optional<shells::Program> program)
{
    return program == shells::Program::Claude || program == shells::Program::Codex;
}

term::Modifiers term_modifiers(gui::Modifiers modifiers)
{
    return { .shift = modifiers.shift, .control = modifiers.control, .alt = modifiers.alt };
}

} // namespace

void bind_keys(gui::App& app)
{
    std::vector<gui::KeyBinding> bindings;
    // Within the terminal's key context these keys get an empty action, since there they are input
    // for the program.
    for (const char* key : { "tab", "shift-tab", "ctrl-q", "escape", "enter", "space" })
        bindings.push_back(gui::KeyBinding::make<gui::NoAction>(key, std::string(KEY_CONTEXT)));
    (void)app.bind_keys(std::move(bindings));
}

FolderCheck check_folder(std::string_view cwd)
{
    if (cwd.empty())
        return folder::NoFolder {};
    const std::filesystem::path path(cwd);
    std::error_code error;
    // A relative path counts as missing even if such a folder exists, and so does a path that
    // cannot be examined.
    if (path.is_absolute() && std::filesystem::is_directory(path, error))
        return folder::Folder { path };
    return folder::Missing {};
}

std::string_view program_label(std::optional<shells::Program> program)
{
    if (program == shells::Program::Claude)
        return "Claude Code";
    if (program == shells::Program::Codex)
        return "Codex";
    return "Terminal";
}

std::string shown_folder(std::string_view text, size_t most)
{
    // Holds whole characters, so the limit counts characters and the cut never splits one.
    std::vector<std::string_view> kept;
    each_character(text, [&](char32_t c, std::string_view bytes) {
        if (!is_control(c))
            kept.push_back(bytes);
    });
    auto joined = [&](size_t from, size_t to) {
        std::string out;
        for (size_t at = from; at < to; ++at)
            out += kept[at];
        return out;
    };
    if (kept.size() <= most)
        return joined(0, kept.size());
    // The end of the path gets the larger share. With `most` at 30, 10 characters from the start,
    // the ellipsis and 19 from the end make 30. `most` has to be at least 1, for the ellipsis.
    const size_t head = most / 3;
    const size_t tail = most - head - 1;
    return joined(0, head) + "\u2026" + joined(kept.size() - tail, kept.size());
}

term::Size card_cells(double width, double height, CellSize cell)
{
    // A card of 400 by 300 leaves 386 by 256 for cells; one smaller than its frame leaves 0, not a
    // negative size.
    return term::cells(std::max(width - BODY_BORDER - BODY_INSET, 0.0),
        std::max(height - BODY_BORDER - BODY_HEADER - BODY_INSET, 0.0), cell.width, cell.height);
}

// `program` and `folder` are worked out from the members `run` and `cwd`, as the parameters have
// been moved from by then. Those two members therefore have to be declared before the ones that
// read them.
TerminalBody::TerminalBody(uint64_t card_id, std::string run_text, std::string cwd_text, double card_width,
    double card_height, CellSize cell_size, gui::FocusHandle focus_handle, gui::Instant now)
    : card(card_id)
    , run(std::move(run_text))
    , program(shells::program_named(run))
    , cwd(std::move(cwd_text))
    , folder(check_folder(cwd))
    , folder_checked_at(now)
    , label(program_label(program))
    , missing(agent_program(program) && !shells::found(*program))
    , width(card_width)
    , height(card_height)
    , cell(cell_size)
    , glyphs(std::make_shared<paint::CellGlyphs>())
    , focus(std::move(focus_handle))
    , blink_since(now)
    , pulled_at(now)
    , on_handle(std::make_shared<bool>(false))
    , fade_since(now)
{
}

void TerminalBody::fail(std::string text)
{
    state = run::Failed { std::move(text) };
}

void TerminalBody::start_asked(gui::Context<TerminalBody>& cx)
{
    const bool agent = agent_program(program);
    // An agent without a usable folder asks for one first and remembers that a start is owed. The
    // return comes before the resets, so the old screen stays while the question is open. Other
    // programs go on and may start in the home folder.
    if (agent && !std::holds_alternative<folder::Folder>(check_folder(cwd))) {
        ask = FolderAsk {};
        start_after_choice = true;
        cx.notify();
        return;
    }
    // All that belonged to the previous run goes before the steps that can fail, so a failed start
    // shows no old title, exit or selection.
    session.reset();
    title.reset();
    exit.reset();
    marked.reset();
    mouse = hold::Idle {};
    ask.reset();
    start_after_choice = false;
    typed_at.reset();
    // A text still waiting to appear is lost with the old session, so it is recorded as not
    // delivered.
    if (pending_tell) {
        pending_tell.reset();
        told = false;
    }
    if (pending_brief) {
        pending_brief.reset();
        briefed = false;
    }
    screen_view = view::View {};
    dirty = true;
    cx.notify();

    auto launch = shells::launch(run);
    missing = agent && !launch;
    if (!launch) {
        fail(launch.error().text());
        return;
    }
    label = launch->title;
    std::optional<std::filesystem::path> where;
    // Checked afresh, since the folder may have gone since the check at the top; an agent then
    // fails, while other programs fall back to the home folder.
    if (auto checked = check_folder(cwd); auto* found = std::get_if<folder::Folder>(&checked)) {
        where = found->path;
    } else if (agent) {
        fail(label + " needs a folder to work in.");
        return;
    } else {
        where = shells::home();
    }
    // Measured before the start, so the program finds the card's real size from its first output
    // on.
    const term::Size size = card_cells(width, height, cell);
    const session::TermSize term_size { uint16_t(size.columns), uint16_t(size.rows), pixels_of(cell.width),
        pixels_of(cell.height) };
    auto started = session::Session::start(*launch, where, term_size, card);
    if (!started) {
        fail(label + " could not be started: " + started.error().text());
        return;
    }
    // Stored only after success; after a failure there is no session, and the methods below test
    // for that.
    session = std::move(*started);
    state = run::Running {};
}

void TerminalBody::send(std::string_view bytes, gui::Context<TerminalBody>& cx)
{
    if (!running() || !session)
        return;
    // Happens for empty bytes too: the view returns to the bottom even when there is nothing to
    // type.
    session->with([&](grid::Grid& grid) {
        screen_view.clear();
        screen_view.scroll(grid, view::Scroll::Bottom);
    });
    // Asks the session as well, because `state` stays at running until `tick` has dealt with the
    // end.
    if (!bytes.empty() && session->running())
        session->type(std::string(bytes));
    // Restarts the blink in its visible half, so the cursor does not vanish while someone types.
    cursor_on = true;
    blink_since = cx.now();
    dirty = true;
    cx.notify();
}

void TerminalBody::report(std::string bytes)
{
    if (session && session->running() && !bytes.empty())
        session->type(std::move(bytes));
}

bool TerminalBody::copy(gui::Context<TerminalBody>& cx)
{
    if (!session)
        return false;
    // Reads and clears the selection in one visit to the grid. A false result means that no text
    // was selected, which `press` uses to paste instead.
    const std::string text = session->with([&](grid::Grid& grid) {
        std::string selected = screen_view.text(grid);
        screen_view.clear();
        return selected;
    });
    if (text.empty())
        return false;
    cx.write_to_clipboard(gui::ClipboardItem::text(text));
    dirty = true;
    cx.notify();
    return true;
}

void TerminalBody::paste(gui::Context<TerminalBody>& cx)
{
    const std::optional<gui::ClipboardItem> item = cx.read_from_clipboard();
    const gui::ClipboardEntry* entry = item ? item->find(gui::ClipboardEntry::Kind::Text) : nullptr;
    if (!entry)
        return;
    // Set by the callers and not in `send`, so the Enter that `check_delivery` sends does not
    // count as typing.
    typed_at = cx.now();
    send(term::paste(entry->text, mode().bracketed_paste), cx);
}

grid::Modes TerminalBody::mode()
{
    if (!session)
        return {};
    return session->with([](grid::Grid& grid) { return grid.modes(); });
}

bool TerminalBody::reports_mouse()
{
    const grid::Modes modes = mode();
    // The grid may still hold the modes of a program that has ended, so they count only during a
    // run.
    return running() && (modes.mouse_click || modes.mouse_drag || modes.mouse_motion);
}

void TerminalBody::key_down(const gui::KeyDownEvent& event, gui::Window&, gui::Context<TerminalBody>& cx)
{
    const gui::Keystroke& key = event.keystroke;
    const gui::Modifiers& mods = key.modifiers;
    // The platform key is Command here; Control stays the terminal's own.
    if (mods.platform && !mods.control && !mods.alt && !mods.function) {
        if (key.key == "v") {
            paste(cx);
            cx.stop_propagation();
        } else if (key.key == "c") {
            (void)copy(cx);
            cx.stop_propagation();
        }
        // Other Command chords are not consumed and stay available to the application.
        return;
    }
    if (mods.platform || mods.function)
        return;
    if (key.key == "insert" && mods.shift && !mods.control && !mods.alt) {
        paste(cx);
        cx.stop_propagation();
        return;
    }
    if (!running()) {
        // Only a fresh, plain Enter starts the program again. A key still held down from the ended
        // run would otherwise restart it at once. Other keys are swallowed here.
        if (key.key == "enter" && !mods.shift && !mods.control && !mods.alt && !event.is_held)
            start_asked(cx);
        cx.stop_propagation();
        return;
    }
    if (mods.shift && !mods.control && !mods.alt) {
        std::optional<view::Scroll> scroll;
        if (key.key == "home")
            scroll = view::Scroll::Top;
        else if (key.key == "end")
            scroll = view::Scroll::Bottom;
        else if (key.key == "pageup")
            scroll = view::Scroll::PageUp;
        else if (key.key == "pagedown")
            scroll = view::Scroll::PageDown;
        if (scroll && session) {
            // On the alternate screen nothing is scrolled and the key goes on to the program;
            // elsewhere it moves the view and stops here.
            const bool alternate = session->with([&](grid::Grid& grid) {
                if (grid.alternate())
                    return true;
                screen_view.scroll(grid, *scroll);
                return false;
            });
            if (!alternate) {
                dirty = true;
                cx.notify();
                cx.stop_propagation();
                return;
            }
        }
    }
    // The program's current modes decide which bytes a key stands for, so they are read at each
    // key.
    const grid::Modes modes = mode();
    std::optional<std::string_view> typed;
    if (key.key_char)
        typed = *key.key_char;
    const std::optional<std::string> bytes = term::key(key.key, typed, term_modifiers(mods),
        term::KeyModes { .app_cursor = modes.application_cursor,
            .newline = modes.newline,
            .agent = agent_program(program) });
    // A key without bytes is not consumed and can still serve as a shortcut.
    if (!bytes)
        return;
    typed_at = cx.now();
    send(*bytes, cx);
    cx.stop_propagation();
}

// Never below 1 by 1, which keeps the clamps in `cell_at` valid. Without a session the size
// follows from the card.
std::pair<int, int> TerminalBody::grid_size() const
{
    if (session) {
        const session::TermSize size = session->size();
        return { std::max<int>(size.columns, 1), std::max<int>(size.rows, 1) };
    }
    const term::Size size = card_cells(width, height, cell);
    return { std::max<int>(int(size.columns), 1), std::max<int>(int(size.rows), 1) };
}

TerminalBody::CellAt TerminalBody::cell_at(gui::Point position, gui::Point origin) const
{
    const auto [columns, rows] = grid_size();
    const float x = position.x - origin.x - GRID_INSET;
    const float y = position.y - origin.y - GRID_INSET;
    // A pointer outside the grid gets the nearest edge cell, so a drag may leave the body. With
    // cells 8 wide, x = 29 is column 3; 5 pixels into it is past the middle, so the side is right.
    // The unclamped position goes along for `moved`.
    const int column = std::clamp(int(std::floor(x / cell.width)), 0, columns - 1);
    const int line = std::clamp(int(std::floor(y / cell.height)), 0, rows - 1);
    const view::Side side
        = x - float(column) * cell.width >= cell.width / 2 ? view::Side::Right : view::Side::Left;
    return { column, line, side, { x, y } };
}

void TerminalBody::report_mouse(
    term::MouseKind kind, uint8_t button, const CellAt& at, gui::Modifiers modifiers)
{
    const grid::Modes modes = mode();
    const std::optional<std::string> bytes
        = term::mouse(kind, button, uint32_t(at.column), uint32_t(at.line), term_modifiers(modifiers),
            term::MouseModes { .click = modes.mouse_click,
                .drag = modes.mouse_drag,
                .motion = modes.mouse_motion,
                .sgr = modes.mouse_sgr,
                .utf8 = modes.mouse_utf8 });
    // The cell is remembered only when something was sent; `moved` compares against it to send one
    // report per cell, not one per pixel.
    if (bytes) {
        report(*bytes);
        last_report = std::pair(at.column, at.line);
    }
}

bool TerminalBody::press(
    const gui::MouseDownEvent& event, gui::Point origin, gui::Window& window, gui::Context<TerminalBody>& cx)
{
    if (on_handle && *on_handle)
        return false;
    // Comes before the button test, so a press of another button also focuses the terminal.
    window.focus(focus);
    if (event.button != gui::MouseButton::Left && event.button != gui::MouseButton::Right)
        return false;
    const CellAt at = cell_at(event.position, origin);
    const uint8_t button = event.button == gui::MouseButton::Left ? 0 : 2;
    // Shift keeps the press for the card's own selection, even when the program listens to the
    // mouse.
    if (!event.modifiers.shift && reports_mouse()) {
        report_mouse(term::MouseKind::Press, button, at, event.modifiers);
        mouse = hold::Reporting { button };
        return true;
    }
    if (event.button == gui::MouseButton::Left) {
        if (session) {
            const view::Kind kind = event.click_count >= 3 ? view::Kind::Lines
                : event.click_count == 2                   ? view::Kind::Word
                                                           : view::Kind::Simple;
            session->with([&](grid::Grid& grid) {
                screen_view.begin(kind, { screen_view.line_at(grid, at.line), at.column, at.side });
            });
        }
        mouse = hold::Selecting {};
        pull = 0;
        dirty = true;
        cx.notify();
        return true;
    }
    // The right button copies the selection if there is one, else pastes.
    if (!copy(cx))
        paste(cx);
    return true;
}

void TerminalBody::moved(
    const gui::MouseMoveEvent& event, gui::Point origin, bool over, gui::Context<TerminalBody>& cx)
{
    const CellAt at = cell_at(event.position, origin);
    if (std::holds_alternative<hold::Selecting>(mouse)) {
        if (event.pressed_button == gui::MouseButton::Left) {
            const auto [columns, rows] = grid_size();
            (void)columns;
            // 1 above the grid, -1 below it, 0 inside. While it is not 0, `tick` keeps scrolling
            // and extending the selection, even if the pointer rests.
            pull = at.inside.y < 0 ? 1 : at.inside.y > float(rows) * cell.height ? -1 : 0;
            if (session) {
                session->with([&](grid::Grid& grid) {
                    screen_view.extend({ screen_view.line_at(grid, at.line), at.column, at.side });
                });
            }
        } else {
            // A move without the left button means the release was not seen here, so the drag ends
            // now.
            mouse = hold::Idle {};
            pull = 0;
            if (session)
                session->with([&](grid::Grid& grid) { screen_view.drop_empty(grid); });
        }
        dirty = true;
        cx.notify();
        return;
    }
    const std::pair<int, int> here(at.column, at.line);
    if (std::holds_alternative<hold::Idle>(mouse)) {
        // Plain hovering is reported only over the body, in a new cell and when the program asked
        // for motion.
        if (over && !event.pressed_button && running() && last_report != here && mode().mouse_motion)
            report_mouse(term::MouseKind::Move, term::NO_BUTTON, at, event.modifiers);
        return;
    }
    // The other two holds have returned above. A drag is reported with its pressed button, also
    // outside the body.
    const auto& reporting = std::get<hold::Reporting>(mouse);
    if (last_report != here && running())
        report_mouse(term::MouseKind::Move, reporting.button, at, event.modifiers);
}

void TerminalBody::release(const gui::MouseUpEvent& event, gui::Point origin, gui::Context<TerminalBody>& cx)
{
    if (std::holds_alternative<hold::Selecting>(mouse)) {
        // Letting go of another button does not end the selection.
        if (event.button != gui::MouseButton::Left)
            return;
        mouse = hold::Idle {};
        pull = 0;
        if (session)
            session->with([&](grid::Grid& grid) { screen_view.drop_empty(grid); });
        dirty = true;
        cx.notify();
        return;
    }
    if (const auto* reporting = std::get_if<hold::Reporting>(&mouse)) {
        // The button kept from the press is used, so the program gets a matching pair. The hold
        // ends even if the program has stopped in between.
        if (running())
            report_mouse(term::MouseKind::Release, reporting->button, cell_at(event.position, origin),
                event.modifiers);
        mouse = hold::Idle {};
    }
}

void TerminalBody::turned(
    const gui::ScrollWheelEvent& event, gui::Point origin, gui::Context<TerminalBody>& cx)
{
    const double delta
        = event.delta.in_lines ? double(event.delta.value.y) * cell.height : event.delta.value.y;
    // A cell without height would divide by zero, and a delta that is not finite would spoil the
    // running sum.
    if (!(cell.height > 0) || !std::isfinite(delta))
        return;
    // On a change of direction the leftover is dropped, so the first turn back is not eaten by it.
    if (wheel != 0 && (wheel < 0) != (delta < 0))
        wheel = 0;
    // Collects small turns into whole lines. With cells 20 high, two turns of 15 give no line and
    // then one, with 10 carried over.
    wheel += delta;
    const int lines = int(std::trunc(wheel / cell.height));
    wheel -= double(lines) * cell.height;
    if (lines == 0)
        return;
    // The wheel has three takers, tried in order: a program that listens to the mouse, unless
    // Shift is held; a full-screen program that wants arrow keys; and last the card's own
    // scrolling.
    const grid::Modes modes = mode();
    if (session && running() && !event.modifiers.shift
        && (modes.mouse_click || modes.mouse_drag || modes.mouse_motion)) {
        const CellAt at = cell_at(event.position, origin);
        // A hard turn of 30 lines sends 12 reports, so the program is not flooded.
        for (int step = 0; step < std::min(std::abs(lines), WHEEL_REPORTS_MOST); ++step)
            report_mouse(term::MouseKind::Wheel, lines > 0 ? 1 : 0, at, event.modifiers);
        return;
    }
    if (session && running() && modes.alternate_scroll
        && session->with([](grid::Grid& grid) { return grid.alternate(); })) {
        report(term::wheel_arrows(uint32_t(std::abs(lines)), lines > 0, modes.application_cursor));
        return;
    }
    if (!session)
        return;
    session->with([&](grid::Grid& grid) {
        screen_view.scroll(grid, lines > 0 ? view::Scroll::Up : view::Scroll::Down, std::abs(lines));
    });
    dirty = true;
    cx.notify();
}

void TerminalBody::commit_text(std::string_view text, gui::Context<TerminalBody>& cx)
{
    marked.reset();
    std::string kept;
    // Control characters are dropped, so composed text cannot act as Enter or Escape. If nothing
    // is left, nothing is sent and the view does not move.
    each_character(text, [&](char32_t c, std::string_view bytes) {
        if (!is_control(c))
            kept += bytes;
    });
    if (!kept.empty()) {
        typed_at = cx.now();
        send(kept, cx);
    }
    cx.notify();
}

void TerminalBody::mark_text(std::string_view text, gui::Context<TerminalBody>& cx)
{
    // Unfinished composition is only kept for display; the program gets no bytes before
    // `commit_text`.
    marked = text.empty() ? std::nullopt : std::optional(std::string(text));
    cx.notify();
}

void TerminalBody::pull_selection(bool up)
{
    if (!session)
        return;
    session->with([&](grid::Grid& grid) {
        // Scrolls before extending, as `line_at` depends on the scroll position; the selection
        // then reaches the far corner of the row that came into view.
        screen_view.scroll(grid, up ? view::Scroll::Up : view::Scroll::Down, 1);
        if (up)
            screen_view.extend({ screen_view.line_at(grid, 0), 0, view::Side::Left });
        else
            screen_view.extend(
                { screen_view.line_at(grid, grid.rows() - 1), grid.columns() - 1, view::Side::Right });
    });
    dirty = true;
}

std::string TerminalBody::heard(size_t lines)
{
    if (!session)
        return {};
    return session->with([&](grid::Grid& grid) {
        // Negative indices are scrollback rows and 0 is the top of the screen. Asking for 5 rows
        // with 3 in the scrollback starts at -3; the alternate screen starts at 0.
        const int back = int(std::min(lines, grid.alternate() ? size_t(0) : grid.scrollback().size()));
        // Rows the screen wrapped are one line, as the program printed it.
        std::string out;
        for (int index = -back; index < grid.rows(); ++index) {
            // The first row gets no break before it, even if it continues an earlier one.
            if (index != -back && !grid.line(index).wrapped)
                out += '\n';
            const bool goes_on = index + 1 < grid.rows() && grid.line(index + 1).wrapped;
            out += grid.shown_text(index, goes_on);
        }
        return out;
    });
}

std::string TerminalBody::shown()
{
    return heard(0);
}

void TerminalBody::resize(double card_width, double card_height)
{
    // Kept without a session too, so the next start uses the new size.
    width = card_width;
    height = card_height;
    if (session) {
        const term::Size size = card_cells(width, height, cell);
        session->resize(session::TermSize {
            uint16_t(size.columns), uint16_t(size.rows), pixels_of(cell.width), pixels_of(cell.height) });
    }
    dirty = true;
}

bool TerminalBody::tick(gui::Instant now, bool reduce_motion, gui::Context<TerminalBody>& cx)
{
    still = reduce_motion;
    bool changed = false;
    bool repaint = false;
    // The disk is asked at most once a second, and only while no program runs.
    if (!running() && now - folder_checked_at >= std::chrono::seconds(1)) {
        folder_checked_at = now;
        FolderCheck checked = check_folder(cwd);
        if (checked != folder) {
            folder = std::move(checked);
            repaint = true;
        }
    }
    bool drained = false;
    if (session) {
        while (auto note = session->notes().try_recv()) {
            if (auto* titled = std::get_if<session::note::Title>(&*note)) {
                std::string kept;
                size_t count = 0;
                // Keeps up to 80 characters, counted without controls, and trims blanks
                // afterwards. A title with nothing left counts as none.
                each_character(titled->text, [&](char32_t c, std::string_view bytes) {
                    if (!is_control(c) && count < TITLE_MOST) {
                        kept += bytes;
                        ++count;
                    }
                });
                const size_t first = kept.find_first_not_of(" \t");
                const size_t last = kept.find_last_not_of(" \t");
                kept = first == std::string::npos ? std::string() : kept.substr(first, last - first + 1);
                title = kept.empty() ? std::nullopt : std::optional(kept);
                changed = true;
            } else if (std::holds_alternative<session::note::TitleReset>(*note)) {
                title.reset();
                changed = true;
            } else if (auto* ended = std::get_if<session::note::Ended>(&*note)) {
                // Only notes the end and its time, since output may still be on its way.
                exit = std::pair(ended->code, now);
            } else if (std::holds_alternative<session::note::Drained>(*note)) {
                drained = true;
            }
        }
        session->settle(emulator::Clock::now());
    }
    // Waits for the drained note, so the closing line comes after the program's last words, or for
    // 2 s if it does not come. `drained` lives for one tick: a note read before the exit is known
    // does not shorten the wait.
    if (exit && (drained || now - exit->second >= END_WAIT)) {
        const std::optional<int32_t> code = exit->first;
        exit.reset();
        if (session) {
            // Starts on a fresh line, dimmed, and hides the cursor at the end. Code 0 or an
            // unknown code is left out of the sentence.
            const std::string line = "\r\n\x1b[0;2m" + label + " ended"
                + (code && *code != 0 ? " with exit code " + std::to_string(*code) : std::string())
                + ". Press Enter to start it again.\x1b[0m\x1b[?25l";
            session->print(line);
            session->release();
        }
        state = run::Ended { code };
        mouse = hold::Idle {};
        dirty = true;
        changed = true;
    }
    if (session && session->take_dirty())
        dirty = true;
    // Runs after the end is handled, so a program that just stopped fails its deliveries in this
    // same tick. The first is followed by Enter once it lands, the second is not.
    check_delivery(pending_tell, told, true, now, cx);
    check_delivery(pending_brief, briefed, false, now, cx);
    if (focused && running() && !still) {
        if (now - blink_since >= BLINK) {
            cursor_on = !cursor_on;
            blink_since = now;
            // Without focus, without a running program or with reduced motion the cursor stays on
            // instead of blinking.
            dirty = true;
        }
    } else if (!cursor_on) {
        cursor_on = true;
        dirty = true;
    }
    if (pull != 0 && std::holds_alternative<hold::Selecting>(mouse) && now - pulled_at >= PULL_EVERY) {
        pulled_at = now;
        pull_selection(pull > 0);
        dirty = true;
    }
    // `dirty` is not cleared here, so a change made while the card is not live still asks for a
    // repaint once it is. A changed folder does so at once.
    if ((dirty && live) || repaint)
        cx.notify();
    // True only for a new or reset title and for the end of the run, not for ordinary output.
    return changed;
}

void TerminalBody::check_delivery(std::optional<Pending>& item, std::optional<bool>& outcome, bool enter,
    gui::Instant now, gui::Context<TerminalBody>& cx)
{
    if (!item)
        return;
    if (!running()) {
        item.reset();
        outcome = false;
        return;
    }
    const auto waited = now - item->sent;
    // Gives the program time to echo the text before the screen is compared.
    if (waited < std::chrono::milliseconds(200))
        return;
    // Looks for the mark on the visible screen and compares with what was there before sending, so
    // an older copy is not taken for the new one.
    const auto after = orvilan_canvas_core::links::Seen::on(shown(), item->mark);
    if (after.landed(item->before)) {
        item.reset();
        outcome = true;
        // Enter follows only after the text has appeared, so it cannot overtake it.
        if (enter)
            send("\r", cx);
        return;
    }
    // Until then the item stays pending and the next tick looks again: text unseen at 800 ms may
    // still land, at 1500 ms it counts as failed.
    if (waited >= std::chrono::milliseconds(1500)) {
        item.reset();
        outcome = false;
    }
}

} // namespace canvas::terminal::card
