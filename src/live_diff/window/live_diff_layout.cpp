// The live diff window's element tree, built every frame from the view's state: title bar, control bar,
// header, prompt caption, file list, the stage with the typed rows, and the footer.
#include "live_diff/window/live_diff_window.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "live_diff/highlight.hpp"
#include "live_diff/window/diff_row.hpp"
#include "live_diff/window/file_badge.hpp"
#include "shell/build_info.hpp"
#include "shell/frame_trace.hpp"
#include "ui/glass.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"
#include "window_host/onboarding_view/window_tour.hpp"
#include "window_host/titlebar.hpp"

#include <cmath>
#include <source_location>
#include <string>

namespace palette = gui::kit::palette;

namespace live_diff::window {

using gui::px;
using gui::rgb;
using Cx = LiveDiffWindow::Cx;

namespace {

// These fills are 24-bit RGB with no alpha byte. layout_fill shifts them left by eight to append
// one, so a value that already held four bytes would lose its top byte there.
constexpr uint32_t LAYOUT_ROWS_FILL = 0x1f1f1f;
constexpr uint32_t LAYOUT_ADDED = 0x4ade80;
constexpr uint32_t LAYOUT_REMOVED = 0xf87171;
constexpr uint32_t LAYOUT_HELP = 0xaeafad;
constexpr uint32_t LAYOUT_PICK_BORDER = 0x0078d4;

/// Where the select-mode copies say a region comes from.
constexpr std::string_view HEADER_SOURCE = "LiveDiffWindow::render_header";
constexpr std::string_view CAPTION_SOURCE = "LiveDiffWindow::render_caption";
constexpr std::string_view STATS_SOURCE = "LiveDiffWindow::render_footer";

// The alpha counts only when the glass is see-through: 0x1f1f1f with 0xeb then becomes 0x1f1f1feb.
// Otherwise the colour is drawn opaque and the second argument is ignored.
gui::Color layout_fill(uint32_t colour, uint32_t see_through_alpha)
{
    if (ui::glass::see_through())
        return gui::rgba((colour << 8) | see_through_alpha);
    return rgb(colour);
}

// Returns the added count first, then the removed one; the header unpacks them in that order. Each
// comparison adds 0 or 1, so a hunk with two added lines, one removed and three of another kind
// gives { 2, 1 }. It counts the whole edit, not the part typed so far, so the header shows final
// totals from the edit's first frame.
std::pair<size_t, size_t> edit_counts(const transcript::FileEdit& edit)
{
    size_t added = 0;
    size_t removed = 0;
    for (const transcript::Hunk& hunk : edit.hunks) {
        for (const transcript::DiffLine& line : hunk.lines) {
            added += line.kind == transcript::LineKind::Added;
            removed += line.kind == transcript::LineKind::Removed;
        }
    }
    return { added, removed };
}

// Cuts after the last slash or backslash, whichever comes later, so "src/ui/a.cpp" gives "a.cpp".
// A path with no separator comes back whole, and one that ends in a separator gives an empty
// string.
std::string last_component(std::string_view path)
{
    size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

} // namespace

// Makes an element selectable for select mode and hands it back. Outside that mode it returns the
// element untouched, with no pointer handlers, so callers can wrap their elements without checking
// the mode themselves. The rows of the stage do the same by hand, because their builder runs
// without a Cx.
gui::Div LiveDiffWindow::pickable(gui::Div element, Pick target, Cx& cx)
{
    if (!select_mode)
        return element;
    if (hovered_pick == target)
        element.border_1().border_color(rgb(LAYOUT_PICK_BORDER));
    element.cursor_pointer()
        .on_hover(cx.processor([target](LiveDiffWindow& self, bool hovered, gui::Window&, Cx& vcx) {
            // Leaving clears the hover only if it is still this target. If the pointer's entry
            // into a neighbour is reported before its exit from here, an unconditional reset would
            // wipe the neighbour's fresh highlight.
            if (hovered)
                self.hovered_pick = target;
            else if (self.hovered_pick == target)
                self.hovered_pick.reset();
            vcx.notify();
        }))
        .on_mouse_down(gui::MouseButton::Left,
            cx.listener(
                [target](LiveDiffWindow& self, const gui::MouseDownEvent& event, gui::Window&, Cx& vcx) {
                    self.pick(target, event.modifiers.shift, vcx);
                    // Ends the press here, so that an element around this one does not also take
                    // it as a pick of its own.
                    vcx.stop_propagation();
                }));
    return element;
}

// Counts the line-number digits once per edit rather than once per build. The cache is keyed on
// the edit's address, which is compared and never read through, so it relies on an edit's rows
// keeping their line numbers for as long as the edit is shown.
size_t LiveDiffWindow::gutter_digits()
{
    const transcript::FileEdit* edit = player.current ? player.current->edit.pointer().get() : nullptr;
    if (edit != m_digits_edit) {
        m_digits_edit = edit;
        // With no edit there are no rows to measure, and one digit stands in as the narrowest
        // gutter.
        m_digits = player.current ? line_digits(*player.current->rows) : 1;
    }
    return m_digits;
}

// Title, path and counts fall back separately: the title needs a followed session, the path and
// counts need a current edit. The window can therefore show a project name beside the waiting
// text. The same title and path strings also go into the pick's label, so what is copied matches
// what is on screen.
gui::AnyElement LiveDiffWindow::render_header(gui::Window&, Cx& cx)
{
    std::string title = following ? following->project : std::string("CLAUDE CODE");
    std::string path = "waiting for the first edit…";
    // Borrowed from the player's current edit for the length of this call; it must not be kept in
    // a handler that outlives the build.
    const transcript::FileEdit* edit = player.current ? &*player.current->edit : nullptr;
    if (edit)
        path = transcript::display_path(edit->path, edit->stamp.cwd);

    // A flex item does not shrink below its content unless its minimum width is zero. Both this
    // box and the path inside it set that, so a long path gives way instead of pushing the counts
    // out of the row. The path is truncated at its start, which keeps the file name in view.
    gui::Div path_box = gui::div().flex_1().min_w_0().flex().flex_row().items_center().gap(px(6));
    if (edit)
        path_box.child(file_badge(edit->path, font_size + 2));
    path_box.child(gui::div()
                       .flex_1()
                       .min_w_0()
                       .font_family("Menlo")
                       .text_size(px(font_size))
                       .text_color(rgb(palette::TEXT))
                       .truncate_start()
                       .child(gui::SharedString(path)));

    gui::Div header = gui::div()
                          .id("live-diff-header")
                          .w_full()
                          .flex_none()
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(px(10))
                          .p_x(px(14))
                          .p_y(px(8))
                          .border_b(px(1))
                          .border_color(rgb(palette::RULE))
                          .child(gui::div()
                                     .flex_none()
                                     .text_size(px(font_size))
                                     .text_color(rgb(palette::ACCENT))
                                     .child(gui::SharedString(title)))
                          .child(gui::div()
                                     .flex_none()
                                     .text_size(px(font_size))
                                     .text_color(rgb(palette::TEXT_MUTED))
                                     .child("·"))
                          .child(std::move(path_box));
    if (edit) {
        auto [added, removed] = edit_counts(*edit);
        header.child(gui::div()
                         .flex_none()
                         .flex()
                         .flex_row()
                         .gap(px(6))
                         .font_family("Menlo")
                         .text_size(px(font_size))
                         .child(gui::div()
                                    .text_color(rgb(LAYOUT_ADDED))
                                    .child(gui::SharedString("+" + std::to_string(added))))
                         .child(gui::div()
                                    .text_color(rgb(LAYOUT_REMOVED))
                                    .child(gui::SharedString("−" + std::to_string(removed)))));
    }
    return pickable(std::move(header),
        Pick { Pick::Panel { "live-diff-header", "Header: " + title + " · " + path, HEADER_SOURCE } }, cx);
}

// Reads last_prompt without a check, so it must be set; render tests it before calling. The box
// shows at most two lines of the prompt, while the pick's label carries the whole text.
gui::AnyElement LiveDiffWindow::render_caption(Cx& cx)
{
    float size = font_size + 1;
    // The line height also sets the height limit below, which is two of these lines. With a font
    // size of 13 the text is 14, a line is 20.3 and the box stops at 40.6 pixels.
    float line = size * 1.45f;
    const std::string& text = *player.last_prompt;
    gui::Div caption
        = gui::div()
              .id("live-diff-caption")
              .w_full()
              .flex_none()
              .flex()
              .flex_row()
              .gap(px(8))
              .p_x(px(14))
              .p_y(px(8))
              .bg(rgb(palette::SURFACE))
              .border_b(px(1))
              .border_color(rgb(palette::RULE))
              .child(gui::div().flex_none().text_size(px(size)).text_color(rgb(palette::ACCENT)).child("›"))
              .child(gui::div()
                         .flex_1()
                         .min_w_0()
                         .max_h(px(2 * line))
                         .overflow_hidden()
                         .text_size(px(size))
                         .line_height(px(line))
                         .line_clamp(2)
                         .text_color(rgb(palette::TEXT))
                         .child(gui::SharedString(text)));
    return pickable(std::move(caption),
        Pick { Pick::Panel { "live-diff-caption", "Prompt caption: " + text, CAPTION_SOURCE } }, cx);
}

// Lists the touched files in one of two shapes: a one-line strip of chips above the stage when
// compact, otherwise a scrolling column beside it. Both take their order from files_by_recent,
// mark the current file and pick by path.
gui::AnyElement LiveDiffWindow::render_files(bool compact, float footer_height, Cx& cx)
{
    // These point at the player's own statistics, so the stats must stay unchanged until the rows
    // are built. What the handlers keep is a copy of the path in the Pick, not one of these
    // pointers.
    std::vector<const animator::FileStat*> by_recent = player.stats.files_by_recent();
    float size = std::max(font_size - 2, MIN_FONT);
    const std::string* current = player.current ? &player.current->edit->path : nullptr;
    // Builds a fresh pair on each call, since both elements are moved into the one chip or entry
    // that asked for them.
    auto counts = [&](const animator::FileStat& stat) {
        return std::pair(gui::div()
                             .flex_none()
                             .text_color(rgb(LAYOUT_ADDED))
                             .child(gui::SharedString("+" + std::to_string(stat.added))),
            gui::div()
                .flex_none()
                .text_color(rgb(LAYOUT_REMOVED))
                .child(gui::SharedString("−" + std::to_string(stat.removed))));
    };
    if (compact) {
        gui::Div strip = gui::div()
                             .id("live-diff-file-strip")
                             .w_full()
                             .flex_none()
                             .flex()
                             .flex_row()
                             .gap(px(6))
                             .p_x(px(10))
                             .p_y(px(6))
                             .overflow_hidden()
                             .border_b(px(1))
                             .border_color(rgb(palette::RULE));
        // The strip neither wraps nor scrolls, so it stops at the first four files of the recent
        // order and hides what still does not fit.
        for (size_t index = 0; index < by_recent.size() && index < 4; ++index) {
            const animator::FileStat& stat = *by_recent[index];
            bool is_current = current && *current == stat.path;
            auto [plus, minus] = counts(stat);
            gui::Div chip
                = gui::div()
                      .id(gui::ElementId("live-diff-file-chip", index))
                      .flex_none()
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(px(5))
                      .p_x(px(7))
                      .p_y(px(3))
                      .border_1()
                      .rounded(px(2))
                      .border_color(rgb(is_current ? palette::ACCENT : palette::BORDER))
                      .font_family("Menlo")
                      .text_size(px(size))
                      .child(file_badge(stat.path, size + 2))
                      .child(
                          gui::div()
                              .flex_none()
                              .whitespace_nowrap()
                              .text_color(rgb(is_current ? palette::ACCENT_BRIGHT : palette::TEXT_SECONDARY))
                              .child(gui::SharedString(last_component(stat.path))))
                      .child(std::move(plus))
                      .child(std::move(minus));
            // The element id uses the position but the pick uses the path, so a hover or a pick
            // stays with its file when a new edit reorders the list.
            strip.child(pickable(std::move(chip), Pick { Pick::File { stat.path } }, cx));
        }
        return strip;
    }
    // The footer lies over the bottom of this column instead of below it. The extra bottom padding
    // of footer_height lets the last entry scroll clear of the bar.
    gui::Div column
        = gui::div()
              .id("live-diff-files")
              .w(px(230))
              .flex_none()
              .h_full()
              .flex()
              .flex_col()
              .gap(px(1))
              .pt(px(6))
              .pb(px(footer_height + 6))
              .overflow_y_scroll()
              .track_scroll(files_scroll)
              .border_r(px(1))
              .border_color(rgb(palette::RULE))
              .child(gui::div()
                         .id("live-diff-files-heading")
                         .flex_none()
                         .p_x(px(10))
                         .pb(px(6))
                         .text_size(px(size))
                         .text_color(rgb(palette::TEXT_MUTED))
                         .child(gui::SharedString("FILES " + std::to_string(player.stats.files.size()))));
    // The entries stop at 200 to bound the work of a build, but the heading counts all the files:
    // with 250 it reads "FILES 250" above 200 entries.
    for (size_t index = 0; index < by_recent.size() && index < 200; ++index) {
        const animator::FileStat& stat = *by_recent[index];
        bool is_current = current && *current == stat.path;
        auto [plus, minus] = counts(stat);
        // Entries other than the current one still have the two-pixel left border, in the same
        // colour as their background. Without it their text would shift sideways whenever the
        // current file changed.
        gui::Div entry
            = gui::div()
                  .id(gui::ElementId("live-diff-file", index))
                  .w_full()
                  .flex_none()
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(px(6))
                  .p_x(px(8))
                  .p_y(px(4))
                  .border_l(px(2))
                  .border_color(rgb(is_current ? palette::ACCENT : palette::STAGE))
                  .bg(rgb(is_current ? palette::RAISED : palette::STAGE))
                  .font_family("Menlo")
                  .text_size(px(size))
                  .child(file_badge(stat.path, size + 2))
                  .child(gui::div()
                             .flex_1()
                             .min_w_0()
                             .truncate_start()
                             .text_color(rgb(is_current ? palette::TEXT : palette::TEXT_SECONDARY))
                             .child(gui::SharedString(transcript::display_path(stat.path, stat.cwd))))
                  .child(std::move(plus))
                  .child(std::move(minus));
        column.child(pickable(std::move(entry), Pick { Pick::File { stat.path } }, cx));
    }
    return column;
}

// Builds either a message, when there is no frame, or the list of typed rows. The rows are not
// copied into elements here: the list calls a builder for the range it needs, and that builder
// reads a ShownRows object which this method also leaves in shown_rows. rows_repaint_alone later
// updates that object, so a typed character can be painted without another pass through render.
gui::AnyElement LiveDiffWindow::render_stage(gui::Window& window, float footer_height, Cx& cx)
{
    gui::Div stage
        = gui::div().id("live-diff-stage").relative().flex_1().min_w_0().min_h_0().flex().flex_col();
    std::optional<animator::Frame> frame = current_frame();
    if (!frame) {
        // No rows are on screen from here on. With shown_rows empty, rows_repaint_alone refuses,
        // and the tick cannot write into a list that has been replaced by the message.
        shown_rows.reset();
        // The hub's status comes first, then the searching text while no session is followed, then
        // the text for a followed session without edits.
        std::string text = status ? *status
            : !following          ? std::string(LOOKING)
                                  : "No edits in this session yet";
        with_companion(stage, window, cx);
        stage = onboarding::anchors::tour_anchor(std::move(stage), "ide.stage");
        return stage.child(gui::div()
                               .id("live-diff-empty")
                               .flex_1()
                               .min_w_0()
                               .min_h_0()
                               .flex()
                               .flex_row()
                               .items_center()
                               .justify_center()
                               .pb(px(footer_height))
                               .text_size(px(font_size))
                               .text_color(rgb(palette::TEXT_MUTED))
                               .child(gui::SharedString(std::move(text))));
    }
    // Owned jointly by the row builder and shown_rows. That sharing is what makes a rows-only
    // repaint work: values written through one are seen by the other, so replacing the object
    // instead of changing it would leave the builder drawing old rows.
    auto view = std::make_shared<ShownRows>();
    view->rows = player.current->rows;
    // Takes the rows out of the frame, so nothing below may read frame->rows; the count comes from
    // view->visible instead. The caret and the key time stay in the frame, and caret_on needs no
    // more than the latter.
    view->visible = std::move(frame->rows);
    view->caret = frame->caret;
    // May be null while the colours are not there yet; the builder then draws plain rows, and
    // coloured repaints them later.
    view->colouring = colours.shared_colours(player.current->edit.pointer().get());
    view->font_size = font_size;
    view->gutter = gutter_width(font_size, gutter_digits());
    view->caret_visible = caret_on(*frame, cx.now());
    view->select_mode = select_mode;
    view->hovered = hovered_pick;
    // Fixed in the list for this build. A later frame with another number of rows needs a new
    // build, which is why rows_repaint_alone compares the sizes.
    size_t count = view->visible.size();
    shown_rows = view;
    // The builder and the pointer handlers outlive this call. A weak handle lets them reach the
    // view without keeping it alive, and the result of update is dropped because a view that has
    // gone needs no answer.
    auto weak = cx.weak_entity();
    // Called with the range of rows to draw. The end is also checked against the visible rows, so
    // a range reaching past them yields fewer elements instead of reading out of bounds.
    auto build = [view, weak](gui::Range range, gui::Window&, gui::App&) {
        std::vector<gui::AnyElement> built;
        built.reserve(range.size());
        // Static, so the empty span passed for a row without colours refers to storage that
        // outlasts the call.
        static const std::vector<gui::HighlightRun> NO_RUNS;
        for (size_t index = range.start; index < range.end && index < view->visible.size(); ++index) {
            const animator::VisibleRow& shown = view->visible[index];
            // A visible row without a counterpart in the edit's rows becomes a blank of the same
            // height. Skipping it would shift the rows after it away from their index in the list.
            if (shown.row >= view->rows->size()) {
                built.emplace_back(gui::div().w_full().h(px(row_height(view->font_size))));
                continue;
            }
            const animator::Row& row = (*view->rows)[shown.row];
            const highlight::Runs* runs
                = view->colouring ? view->colouring->for_row(row.old_line, row.new_line) : nullptr;
            // An empty caret equals no index, so a frame without a caret marks no row. The row
            // counts as the caret's row even in the dark half of the blink; only the caret itself
            // is switched by caret_visible.
            bool caret_row = view->caret == index;
            gui::Div element = diff_row(row, shown, runs ? std::span(*runs) : std::span(NO_RUNS),
                { index, view->font_size, view->gutter, caret_row, caret_row && view->caret_visible });
            // The same behaviour as pickable, reached through the weak handle because the builder
            // is given an App and not the view's Cx. The target is the row's position among the
            // visible rows, not a line number of the file.
            if (view->select_mode) {
                Pick target { Pick::Line { index } };
                if (view->hovered == target)
                    element.border_1().border_color(rgb(LAYOUT_PICK_BORDER));
                element.cursor_pointer()
                    .on_hover([weak, target](bool hovered, gui::Window&, gui::App& app) {
                        (void)weak.update(app, [&](LiveDiffWindow& self, Cx& vcx) {
                            if (hovered)
                                self.hovered_pick = target;
                            else if (self.hovered_pick == target)
                                self.hovered_pick.reset();
                            vcx.notify();
                        });
                    })
                    .on_mouse_down(gui::MouseButton::Left,
                        [weak, target](const gui::MouseDownEvent& event, gui::Window&, gui::App& app) {
                            (void)weak.update(app, [&](LiveDiffWindow& self, Cx& vcx) {
                                self.pick(target, event.modifiers.shift, vcx);
                            });
                            app.stop_propagation();
                        });
            }
            built.emplace_back(std::move(element));
        }
        return built;
    };
    (void)window;
    // ROWS_CANVAS is the name under which tick and coloured ask for these rows to be repainted
    // alone. The bottom padding includes the footer's height because the bar covers the end of the
    // list; without it the last rows could not scroll out from under the bar.
    stage.child(gui::uniform_list("live-diff-rows", count, std::move(build))
                    .track_scroll(rows_scroll)
                    .repaint_rows_alone(ROWS_CANVAS)
                    .flex_1()
                    .min_w_0()
                    .min_h_0()
                    .pt(px(ROWS_PAD))
                    .pb(px(footer_height + ROWS_PAD))
                    .bg(layout_fill(LAYOUT_ROWS_FILL, 0xeb)));
    with_companion(stage, window, cx);
    return onboarding::anchors::tour_anchor(std::move(stage), "ide.stage");
}

void LiveDiffWindow::with_companion(gui::Div& stage, gui::Window& window, Cx& cx)
{
    // The companion lies over the whole stage and lays itself out inside it: standing in the empty stage,
    // or in the corner while an edit replays.
    // Confined: a step of its own that is more than the figure repaints the stage alone, not the window.
    if (companion)
        stage.child(gui::div()
                        .id("live-diff-companion")
                        .absolute()
                        .inset_0()
                        .overflow_hidden()
                        .confine()
                        .child(companion->element(window, cx)));
}

// Shows one of three things: a notice, the select-mode help or the statistics. They share the
// bar's box, so switching between them does not change the layout above. The statistics alone are
// measured and pickable, because they alone hold a clock that is repainted between builds.
gui::AnyElement LiveDiffWindow::render_footer(float footer_height, Cx& cx)
{
    float size = std::max(font_size - 1, MIN_FONT);
    // Placed against the bottom of the "live-diff-main" box and taken out of the flow, so the body
    // runs on behind it. That is why the file column and the stage pad their own ends by
    // footer_height.
    auto bar = [&](gui::ElementId id) {
        gui::Div element = gui::div()
                               .id(std::move(id))
                               .absolute()
                               .left(px(0))
                               .right(px(0))
                               .bottom(px(0))
                               .h(px(footer_height))
                               .flex()
                               .flex_row()
                               .items_center()
                               .p_x(px(14))
                               .overflow_hidden()
                               .bg(layout_fill(palette::BACKGROUND, 0xd8))
                               .border_t(px(1))
                               .border_color(rgb(palette::RULE))
                               .font_family("Menlo")
                               .text_size(px(size));
        return onboarding::anchors::tour_anchor(std::move(element), "ide.footer");
    };
    // Records where the bar was laid out, for refresh_clock to repaint later. The bounds are
    // captured by pointer value, so the callback does not depend on the view. A layer at y 601 and
    // 31 high is stored as y 600 and 32 high, which takes the border in.
    auto measured = [bounds = footer_bounds](gui::Div element) {
        // The layer lies within the bar's top border.
        return std::move(element.child(gui::measure_layer([bounds](gui::Bounds at, gui::Window&, gui::App&) {
            *bounds = gui::Bounds { { at.origin.x, at.origin.y - 1 }, { at.size.width, at.size.height + 1 } };
        })));
    };
    // A notice wins over the select help, which comes back once tick has let the notice expire.
    if (notice || select_mode) {
        // No clock is on screen in this form. Clearing shown_clock stops tick from counting a new
        // second as a change to the footer.
        shown_clock.reset();
        std::string text = notice ? notice->first : std::string(SELECT_HELP);
        return bar(
            notice ? gui::ElementId("live-diff-footer-message") : gui::ElementId("live-diff-footer-select"))
            .text_color(rgb(notice ? palette::ACCENT_BRIGHT : LAYOUT_HELP))
            .child(gui::div().flex_1().min_w_0().truncate().child(gui::SharedString(std::move(text))));
    }
    const animator::Stats& stats = player.stats;
    std::vector<std::pair<std::string, uint32_t>> items = {
        { std::to_string(stats.edits) + " EDITS", palette::TEXT_SECONDARY },
        { std::to_string(stats.files.size()) + " FILES", palette::TEXT_SECONDARY },
        { "+" + std::to_string(stats.added), LAYOUT_ADDED },
        { "−" + std::to_string(stats.removed), LAYOUT_REMOVED },
        { session_clock(stats, player.replay, wall_ms()), palette::TEXT },
    };
    // Read while the clock is still the last item, so this has to stay ahead of the branch being
    // added. shown_clock is the text on screen, which tick compares with the current time.
    shown_clock = items.back().first;
    // laid_clock is the text this build makes room for. It stays as it is when refresh_clock swaps
    // the text, so that later texts are measured against the box that was really laid out.
    laid_clock = items.back().first;
    *clock_text = gui::SharedString(laid_clock);
    // Remembers the clock's place before the branch may follow it; the loop uses it to give that
    // one item live text and the others fixed text.
    const size_t clock_index = items.size() - 1;
    if (stats.branch)
        items.push_back({ "⎇ " + *stats.branch, palette::ACCENT });
    gui::Div footer = measured(bar("live-diff-stats").gap(px(10)));
    // Paints nothing: it names the footer so that its clock repaints from the last build.
    footer.child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [](gui::Bounds, int&, gui::Window& window, gui::App&) { window.keep_canvas(FOOTER_CANVAS, false); })
                     .absolute()
                     .inset_0());
    // The same items as one plain line for the pick's label, such as "3 EDITS · 2 FILES · +10 · −4
    // · 00:05:12". It holds the clock as of this build; repainting the clock alone does not update
    // it.
    std::string joined;
    for (size_t index = 0; index < items.size(); ++index) {
        if (index > 0) {
            footer.child(gui::div().flex_none().text_color(rgb(palette::TEXT_FAINT)).child("·"));
            joined += " · ";
        }
        joined += items[index].first;
        footer.child(
            gui::div()
                .flex_none()
                .whitespace_nowrap()
                .text_color(rgb(items[index].second))
                .child(index == clock_index ? gui::live_text(clock_text)
                                            : gui::AnyElement(gui::SharedString(items[index].first))));
    }
    return pickable(
        std::move(footer), Pick { Pick::Panel { "live-diff-stats", "Stats: " + joined, STATS_SOURCE } }, cx);
}

// Assembles the window from top to bottom and records what the tick needs between builds: the
// window's id and the footer's height. The parts that depend on optional state are guarded here,
// so the helpers may assume it is present.
gui::AnyElement LiveDiffWindow::render(gui::Window& window, Cx& cx)
{
    // A frame drawn for input (a key, a button) brings the next tick at once.
    ticks.wake(cx);
    auto span = frame_trace::span("ide.render");
    // Lets tick and coloured find this window for partial repaints. Until the first build it is
    // empty and they fall back to notify.
    drawn_in = window.id();
    gui::Size viewport = window.viewport_size();
    bool compact = is_compact(viewport);
    // Worked out once and handed down, so the bar and the padding that makes room for it agree.
    // Text of size 12 gives 16.8, rounded to 17, plus 15: a bar 32 pixels high.
    float footer_height = std::round(std::max(font_size - 1, MIN_FONT) * 1.4f) + 15;
    // Kept for code that runs outside a build: update_companion passes it on as the inset, and
    // rows_area extends its repaint by it.
    last_footer_height = footer_height;

    std::optional<gui::SharedString> detail;
    // A title from the events being played takes precedence over the one in the followed session's
    // summary.
    if (player.title)
        detail = gui::SharedString(*player.title);
    else if (following && following->title)
        detail = gui::SharedString(*following->title);

    // Releasing the left button on the window gives the view the focus back, so that key_down
    // keeps receiving keys after a click.
    gui::Div root = gui::div()
                        .id("live-diff-window")
                        .size_full()
                        .flex()
                        .flex_col()
                        .bg(layout_fill(palette::BACKGROUND, 0xb8))
                        .text_color(rgb(palette::TEXT))
                        .track_focus(focus_handle)
                        .key_context(gui::SharedString(KEY_CONTEXT))
                        .on_mouse_up(gui::MouseButton::Left,
                            cx.listener([](LiveDiffWindow& self, const gui::MouseUpEvent&, gui::Window& w,
                                            Cx& vcx) { self.focus(w, vcx); }))
                        .capture_key_down(cx.listener(&LiveDiffWindow::key_down))
                        .capture_any_mouse_up(window_host::pick_release(runtime, "live-diff-inspect"))
                        .child(titlebar(gui::SharedString(WINDOW_TITLE),
                            gui::SharedString(build_info::DesktopBuildInfo::current().dev_label()),
                            std::move(detail), std::nullopt,
                            tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour))
                                 : std::nullopt));
    // The controls get the window's width less 20, kept between 200 and 480: a window 400 wide
    // gives 380, one 900 wide gives 480.
    if (!controls_hidden)
        root.child(render_controls(window, cx, std::clamp(viewport.width - 20, 200.0f, 480.0f)));
    root.child(render_header(window, cx));
    if (captions && player.last_prompt)
        root.child(render_caption(cx));

    gui::Div body = gui::div().flex_1().min_h_0().min_w_0().flex();
    if (compact)
        body.flex_col();
    else
        body.flex_row();
    // With no files yet the list is left out altogether, and the stage takes the whole body.
    if (files && !player.stats.files.empty())
        body.child(render_files(compact, footer_height, cx));
    body.child(render_stage(window, footer_height, cx));

    // Being relative makes this box the one the footer is positioned in, so the bar covers the
    // file list and the stage but not the header. The footer follows the body as a child so that
    // it comes on top.
    root.child(gui::div()
                   .id("live-diff-main")
                   .relative()
                   .flex_1()
                   .min_h_0()
                   .min_w_0()
                   .flex()
                   .flex_col()
                   .child(std::move(body))
                   .child(render_footer(footer_height, cx)));
    if (tour)
        root.child(onboarding::layer::mounted(*tour));
    return root;
}

} // namespace live_diff::window
