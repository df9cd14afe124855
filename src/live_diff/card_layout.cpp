// The IDE card's element tree: the empty state, or the header naming the agent and the file, the files
// as chips (narrow) or a column (wide), and the typed rows.
#include "live_diff/card.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "live_diff/window/diff_row.hpp"
#include "live_diff/window/file_badge.hpp"
#include "shell/frame_trace.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace live_diff::card {

using gui::px;
using gui::rgb;
using Cx = IdeCardBody::Cx;

namespace {

// The header's totals and the counts of each file entry share this pair of colours, so a change
// here shows in both.
constexpr uint32_t CARD_ADDED = 0x4ade80;
constexpr uint32_t CARD_REMOVED = 0xf87171;
/// The rows' dark fill, a little see-through over glass.
constexpr uint32_t ROWS_FILL = 0x1f1f1f;

// The icon is a view, so it must point at text that lives as long as the program, as the string
// literals in agent_look do.
struct AgentLook {
    std::string_view icon;
    uint32_t colour;
};

AgentLook agent_look(AgentKind agent)
{
    // The switch has no default, which lets a compiler warn when an agent kind is added without a
    // look.
    switch (agent) {
    case AgentKind::ClaudeCode:
        return { ui::activity::CLAUDE_MARK, palette::CLAUDE };
    case AgentKind::Codex:
        return { "third_party/thesvg/codex.svg", palette::CODEX };
    case AgentKind::Myrd:
        return { "activity/agent-myrd.svg", palette::MYRD };
    }
    // Reached only by a value outside the cases above, which then gets the same look as
    // ClaudeCode.
    return { ui::activity::CLAUDE_MARK, palette::CLAUDE };
}

// The icon and its colour come from agent_look together. The mark does not shrink in a tight row;
// the text beside it gives way instead.
gui::AnyElement agent_mark(AgentKind agent, float size)
{
    AgentLook look = agent_look(agent);
    return gui::svg()
        .path(gui::SharedString(look.icon))
        .size(px(size))
        .flex_none()
        .text_color(rgb(look.colour));
}

std::string card_last_component(std::string_view path)
{
    size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

} // namespace

// The result never exceeds the number of files in the player's statistics, so callers may use it
// to index the list made from them. render() and caret() both rely on it to know whether the chip
// strip is there.
size_t IdeCardBody::file_count() const
{
    size_t files = player.stats.files.size();
    // The column scrolls, so its entries need not fit the height; the cap of 200 bounds how many
    // elements one render builds.
    if (size.width >= WIDE_CARD)
        return std::min<size_t>(files, 200);
    // A narrow card this low gives up the chip strip to leave its height to the rows.
    if (size.height < 150)
        return 0;
    // A chip is 148 wide with a gap of 6, hence 154 each; 20 is the strip's padding, and 6 is
    // added back because the last chip needs no gap. A width of 400 gives 386 / 154 = 2.5, so 2
    // chips. The floor of 1 also keeps a tiny width from turning a negative number into a huge
    // size_t.
    size_t room = size_t(std::max(1.0f, std::floor((size.width - 20 + 6) / 154)));
    return std::min(files, room);
}

// Works from the same frame and the same layout numbers that render() uses, so the point falls on
// the row drawn. Each step that finds nothing ends the search with no caret.
std::optional<IdeCaret> IdeCardBody::caret() const
{
    // An edit that has played to its end stays drawn by render() but has no caret here.
    if (!player.current || player.now >= player.current->finish_at() || !player.current->rows)
        return std::nullopt;
    const animator::EditAnimation& playing = *player.current;
    // Searches from the back, as card_header does, so when several kept entries hold this edit
    // both take the same one.
    auto entry = std::find_if(
        kept.rbegin(), kept.rend(), [&](const Kept& one) { return one.edit.same(playing.edit); });
    if (entry == kept.rend())
        return std::nullopt;
    const std::vector<animator::Row>& rows = *playing.rows;
    const animator::Frame frame = playing.frame(player.now);
    // This is a position in the frame's rows, not in the edit's rows; the frame's entry at that
    // position holds the index into the edit's rows.
    std::optional<size_t> row = frame.caret;
    // Runs only when the frame has no caret, and stops at the first added or removed row. Entries
    // that point past the edit's rows are passed over.
    for (size_t index = 0; !row && index < frame.rows.size(); ++index)
        if (frame.rows[index].row < rows.size()) {
            const animator::RowKind kind = rows[frame.rows[index].row].kind;
            if (kind == animator::RowKind::Added || kind == animator::RowKind::Removed)
                row = index;
        }
    // A caret taken straight from the frame has not been checked yet, so both indices are tested
    // before they are used below.
    if (!row || *row >= frame.rows.size() || frame.rows[*row].row >= rows.size())
        return std::nullopt;
    // Capped at the row's length: a shown count of 40 on a row of 12 characters puts the caret at
    // column 12.
    const size_t column = std::min(frame.rows[*row].shown, rows[frame.rows[*row].row].chars);
    const bool wide = size.width >= WIDE_CARD;
    // These repeat sizes set elsewhere and must change with them: 200 is the width of file_column,
    // 28 the height of card_header, and 60 that header plus the 32 of file_chips. In the wide card
    // the files stand beside the rows, so only the header lies above them.
    const float left = wide ? 200 : 0;
    const float top = !wide && file_count() > 0 ? 60 : 28;
    // The list scrolls its rows up by its offset.
    const gui::Point at
        = caret_spot(*row, column, left, top, gutter(rows), -rows_scroll.offset(), size.width, size.height);
    return IdeCaret { entry->key, playing.edit->path, at.x, at.y };
}

// Returns only the content; the caller adds the id, size and border that make it a chip or a
// column entry. The path finds the editor and the badge, while the label is just what is
// displayed.
gui::Div IdeCardBody::file_entry(
    const std::string& path, std::string label, size_t added, size_t removed, bool current) const
{
    gui::Div entry = gui::div()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(5))
                         .font_family("Menlo")
                         .text_size(px(10.5f))
                         .min_w_0();
    // find() is used because operator[] would insert a missing path, which a const method cannot
    // do. A path without a known editor simply has no mark.
    if (auto editor = editors.find(path); editor != editors.end())
        entry.child(agent_mark(editor->second.first, 10));
    // The label takes the room left and is cut at its start, so the end of a long path, with the
    // file name, stays readable. The counts keep their full width.
    entry.child(window::file_badge(path, 12))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .truncate_start()
                   .text_color(rgb(current ? palette::TEXT : palette::TEXT_SECONDARY))
                   .child(gui::SharedString(std::move(label))))
        .child(gui::div()
                   .flex_none()
                   .text_color(rgb(CARD_ADDED))
                   .child(gui::SharedString("+" + std::to_string(added))))
        .child(gui::div()
                   .flex_none()
                   .text_color(rgb(CARD_REMOVED))
                   .child(gui::SharedString("−" + std::to_string(removed))));
    return entry;
}

namespace {

/// The card before any edit came.
gui::Div empty_card()
{
    // render() returns this in place of the whole tree when the player has no current edit, so
    // none of the parts that read that edit are built.
    return std::move(gui::div()
                         .id("ide-card-empty")
                         .size_full()
                         .flex()
                         .flex_col()
                         .items_center()
                         .justify_center()
                         .gap(px(8))
                         .text_xs()
                         .text_color(rgb(palette::TEXT_MUTED))
                         .child(gui::svg()
                                    .path("activity/stimulus-code.svg")
                                    .size(px(20))
                                    .text_color(rgb(palette::TEXT_MUTED)))
                         .child("The files agents edit show here."));
}

/// Who made the edit playing, its file and line, how many wait, and its counts.
gui::Div card_header(const IdeCardBody& card, const transcript::FileEdit& edit)
{
    // Counted from the edit's hunks and not from the rows typed so far, so the totals are complete
    // from the first frame. Each comparison adds 0 or 1, and other kinds of line add to neither.
    size_t added = 0;
    size_t removed = 0;
    for (const transcript::Hunk& hunk : edit.hunks) {
        for (const transcript::DiffLine& line : hunk.lines) {
            added += line.kind == transcript::LineKind::Added;
            removed += line.kind == transcript::LineKind::Removed;
        }
    }
    std::string path = transcript::display_path(edit.path, edit.stamp.cwd);
    // The line is where the first hunk starts in the new file: a start of 42 turns "src/a.cpp"
    // into "src/a.cpp:42". A start of 0, or an edit without hunks, leaves the path bare.
    if (!edit.hunks.empty() && edit.hunks.front().new_start != 0)
        path += ":" + std::to_string(edit.hunks.front().new_start);

    gui::Div header = gui::div()
                          .id("ide-card-header")
                          .flex_none()
                          .h(px(28))
                          .p_x(px(10))
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(px(7))
                          .border_b(px(1))
                          .border_color(gui::rgba(palette::HAIRLINE))
                          .text_xs();
    // Needs player.current to be set, which render() has checked. The search ends at the first
    // match from the back, so one agent is named; if the edit is not kept, the header begins with
    // the file badge.
    for (auto entry = card.kept.rbegin(); entry != card.kept.rend(); ++entry) {
        if (entry->edit.same(card.player.current->edit)) {
            header.child(agent_mark(entry->agent, 12));
            header.child(gui::div()
                             .flex_none()
                             .text_color(rgb(palette::TEXT_MUTED))
                             .child(gui::SharedString(entry->name)));
            break;
        }
    }
    header.child(window::file_badge(edit.path, 13))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .truncate_start()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT))
                   .child(gui::SharedString(path)));
    size_t waiting = card.player.upcoming_edits(99).size();
    // With nothing waiting the note is left out, and its room goes to the path.
    if (waiting > 0)
        header.child(gui::div()
                         .flex_none()
                         .text_color(rgb(palette::TEXT_MUTED))
                         .child(gui::SharedString(std::to_string(waiting) + " waiting")));
    header.child(gui::div()
                     .flex_none()
                     .font_family("Menlo")
                     .text_color(rgb(CARD_ADDED))
                     .child(gui::SharedString("+" + std::to_string(added))));
    header.child(gui::div()
                     .flex_none()
                     .font_family("Menlo")
                     .text_color(rgb(CARD_REMOVED))
                     .child(gui::SharedString("−" + std::to_string(removed))));

    return header;
}

/// The narrow card's strip of the files edited, most recent first.
gui::Div file_chips(const IdeCardBody& card, std::span<const animator::FileStat* const> by_recent,
    size_t count, const transcript::FileEdit& edit)
{
    // The height of 32 is part of the 60 that caret() puts above the rows.
    gui::Div chips = gui::div()
                         .id("ide-card-chips")
                         .flex_none()
                         .h(px(32))
                         .p_x(px(10))
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(6))
                         .overflow_hidden()
                         .border_b(px(1))
                         .border_color(gui::rgba(palette::HAIRLINE));
    // `count` must not exceed the size of `by_recent`, since the index is not checked;
    // file_count() guarantees that for a list made from the same statistics.
    for (size_t index = 0; index < count; ++index) {
        const animator::FileStat& stat = *by_recent[index];
        // Compares whole paths, so two files with the same name in different folders are not both
        // marked as current.
        bool current = stat.path == edit.path;
        // The width of 148 and the strip's gap of 6 are what file_count() divides by; changing
        // either here changes how many chips fit.
        chips.child(
            card.file_entry(stat.path, card_last_component(stat.path), stat.added, stat.removed, current)
                .id(gui::ElementId("ide-card-chip", index))
                .flex_none()
                .w(px(148))
                .h(px(22))
                .p_x(px(7))
                .border_1()
                .rounded(px(2))
                .border_color(rgb(current ? palette::ACCENT : palette::BORDER)));
    }
    // Tells how many files have no chip: with 7 files and room for 2 it reads "+5".
    if (by_recent.size() > count)
        chips.child(gui::div()
                        .id("ide-card-more")
                        .flex_none()
                        .text_xs()
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child(gui::SharedString("+" + std::to_string(by_recent.size() - count))));
    return chips;
}

/// The wide card's column of the files edited, most recent first.
gui::Div file_column(const IdeCardBody& card, std::span<const animator::FileStat* const> by_recent,
    size_t count, const transcript::FileEdit& edit)
{
    // The scroll handle belongs to the card, so the position outlasts this element, which is made
    // anew on each render. The heading counts all files, including those past the cap on entries.
    gui::Div column = gui::div()
                          .id("ide-card-files")
                          .flex_none()
                          .w(px(200))
                          .h_full()
                          .flex()
                          .flex_col()
                          .overflow_y_scroll()
                          .track_scroll(card.files_scroll)
                          .border_r(px(1))
                          .border_color(gui::rgba(palette::HAIRLINE))
                          .child(gui::div()
                                     .id("ide-card-files-heading")
                                     .flex_none()
                                     .h(px(26))
                                     .p_x(px(10))
                                     .flex()
                                     .items_center()
                                     .text_xs()
                                     .text_color(rgb(palette::TEXT_MUTED))
                                     .child(gui::SharedString("FILES " + std::to_string(by_recent.size()))));
    for (size_t index = 0; index < count; ++index) {
        const animator::FileStat& stat = *by_recent[index];
        bool current = stat.path == edit.path;
        // Shows the path relative to the file's own working directory, where a chip has room for
        // the name only. Entries that are not current keep a transparent border of the same width,
        // so the text does not shift when the current file changes.
        column.child(card.file_entry(stat.path, transcript::display_path(stat.path, stat.cwd), stat.added,
                             stat.removed, current)
                         .id(gui::ElementId("ide-card-file", index))
                         .flex_none()
                         .w_full()
                         .h(px(24))
                         .p_x(px(8))
                         .border_l(px(2))
                         .border_color(current ? rgb(palette::ACCENT) : gui::TRANSPARENT_BLACK)
                         .bg(current ? gui::rgba(palette::WASH_HOVER) : gui::TRANSPARENT_BLACK));
    }
    return column;
}

/// The rows of the frame playing, built only in view, coloured when the colours are in.
gui::AnyElement diff_rows(IdeCardBody& card, animator::Frame& frame, const transcript::FileEdit& edit)
{
    // Holds what the list's callback needs, so that the callback refers neither to the card nor to
    // the frame, which is a local of render().
    struct CardRows {
        // Shared with the player's current edit, so the rows stay alive for the list even after
        // the player moves on to another edit.
        std::shared_ptr<const std::vector<animator::Row>> rows;
        std::vector<animator::VisibleRow> visible;
        std::optional<size_t> caret;
        // Null while the edit has no colours; its rows are then drawn plain.
        colours::Highlights colouring;
        float gutter = 0;
        bool caret_on = true;
    };
    auto rows = std::make_shared<CardRows>();
    rows->rows = card.player.current->rows;
    // Leaves the frame without its rows, so from here on they are read from `rows->visible`, the
    // item count included.
    rows->visible = std::move(frame.rows);
    rows->caret = frame.caret;
    rows->colouring = card.colours.shared_colours(&edit);
    rows->gutter = gutter(*card.player.current->rows);
    // Follows the blink state last shown; before anything was shown the caret counts as on.
    rows->caret_on = card.shown ? card.shown->caret_on : true;
    size_t items = rows->visible.size();
    auto build = [rows](gui::Range range, gui::Window&, gui::App&) {
        // Static and named so that the span made from it stays valid and both arms of the
        // conditional below yield the same span type.
        static const std::vector<gui::HighlightRun> CARD_NO_RUNS;
        std::vector<gui::AnyElement> built;
        for (size_t index = range.start; index < range.end && index < rows->visible.size(); ++index) {
            const animator::VisibleRow& visible = rows->visible[index];
            // A blank row of the usual height stands in for an entry without a row. Skipping it
            // would return fewer elements than the range asks for and move the later rows up.
            if (visible.row >= rows->rows->size()) {
                built.emplace_back(gui::div().w_full().h(px(window::row_height(CARD_FONT))));
                continue;
            }
            const animator::Row& row = (*rows->rows)[visible.row];
            // Both line numbers are passed because a row may belong to the old text, the new text
            // or both.
            const highlight::Runs* runs
                = rows->colouring ? rows->colouring->for_row(row.old_line, row.new_line) : nullptr;
            // An empty caret equals no index, so without a caret no row is marked.
            bool caret_row = rows->caret == index;
            // The row is marked as the caret's row through the dark half of the blink too; only
            // the caret itself goes off.
            built.emplace_back(
                window::diff_row(row, visible, runs ? std::span(*runs) : std::span(CARD_NO_RUNS),
                    { index, CARD_FONT, rows->gutter, caret_row, caret_row && rows->caret_on }));
        }
        return built;
    };
    bool see_through = ui::glass::see_through();
    return gui::AnyElement(gui::uniform_list("ide-card-rows", items, std::move(build))
                               .track_scroll(card.rows_scroll)
                               .flex_1()
                               .min_w_0()
                               .min_h_0()
                               .p_y(px(6))
                               .bg(see_through ? gui::rgba(palette::tint(ROWS_FILL, 0xeb)) : rgb(ROWS_FILL)));
}

} // namespace

// Draws the state as it stands and does not advance the clock: the frame is taken at the player's
// present time. The layout choices made here, wide or narrow and chips or none, are the ones
// caret() repeats to find its point.
gui::AnyElement IdeCardBody::render(gui::Window&, Cx& cx)
{
    auto span = frame_trace::span("card.ide");
    std::optional<animator::Frame> frame;
    if (player.current)
        frame = player.current->frame(player.now);
    if (!frame)
        return empty_card();
    const transcript::FileEdit& edit = *player.current->edit;
    gui::Div card = gui::div()
                        .id("ide-card")
                        .size_full()
                        .flex()
                        .flex_col()
                        .overflow_hidden()
                        .child(card_header(*this, edit));
    // The pointers lead into the player's statistics, which must not change while the tree is
    // being built.
    std::vector<const animator::FileStat*> by_recent = player.stats.files_by_recent();
    size_t count = file_count();
    bool wide = size.width >= WIDE_CARD;
    if (!wide && count > 0)
        card.child(file_chips(*this, by_recent, count, edit));
    // The minimum height of 0 lets the body become smaller than its content, so long edits scroll
    // inside it and do not push past the card.
    gui::Div body = gui::div().flex_1().min_h_0().w_full().flex().flex_row();
    if (wide)
        body.child(file_column(*this, by_recent, count, edit));
    // Has to be the last use of the frame, since diff_rows moves the rows out of it.
    body.child(diff_rows(*this, *frame, edit));
    card.child(std::move(body));
    (void)cx;
    return card;
}

} // namespace live_diff::card
