// The git window's frame: title bar, controls, agent activity strip, the side list, the commit list and
// the detail pane, and the status line.
#include "git_view/window/graph_paint.hpp"
#include "git_view/window/view.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "shell/build_info.hpp"
#include "ui/glass.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"
#include "window_host/onboarding_view/window_tour.hpp"
#include "window_host/titlebar.hpp"

#include <cmath>

namespace palette = gui::kit::palette;

namespace git_view::window {

using gui::px;
using gui::rgb;
using gui::rgba;
using Cx = gui::Context<GitWindow>;

namespace {

/// Branches, and files copied or renamed.
constexpr uint32_t BRANCH_BLUE = 0x38bdf8;

constexpr uint32_t STRIP_FILL = 0x0e1014;
// A commit row draws at most this many badges and folds the rest into a count: with five badges,
// three are drawn, followed by "+2".
constexpr size_t SHOWN_BADGES = 3;

/// 0xRRGGBB with an alpha byte.
gui::Color tint(uint32_t colour, uint32_t alpha)
{
    // The shift frees the low byte for the alpha, so 0x38bdf8 with 0x80 becomes 0x38bdf880. An
    // alpha above 0xff would spill into the blue byte.
    return rgba((colour << 8) | alpha);
}

// Takes 0xRRGGBB but returns a value with an alpha byte, so the result belongs in rgba(), not
// rgb(). While glass is active the argument is ignored and the shared wash is returned; otherwise
// the colour is made fully opaque by appending 0xff.
uint32_t hover_fill(uint32_t opaque)
{
    return ui::glass::is_active() ? palette::WASH_STRONG : (opaque << 8) | 0xff;
}

gui::Div xs_text(gui::SharedString text, uint32_t colour)
{
    return std::move(gui::div().text_xs().text_color(rgb(colour)).child(std::move(text)));
}

// Sets the font on the element it is given instead of wrapping it, so an id, width or flex setting
// chained after the call still lands on that same element.
gui::Div mono(gui::Div element)
{
    return std::move(element.font_family("Menlo"));
}

// Copied and renamed files share one colour. A letter without a case of its own falls through to
// the warning colour, so an unexpected status still gets a visible mark.
uint32_t file_status_colour(char status)
{
    switch (status) {
    case 'A':
        return palette::SUCCESS;
    case 'C':
    case 'R':
        return BRANCH_BLUE;
    case 'D':
        return palette::DANGER;
    default:
        return palette::WARNING;
    }
}

/// What the lists' row builders of one frame read.
struct ListFrame {
    // Weak, because the list builders and click handlers that copy it must not keep the window's
    // view alive. The handlers go through update() to reach the live view.
    gui::WeakEntity<GitWindow> view;
    // The model and snapshot are held by shared pointer, so a rebuild that swaps the view's own
    // pointers leaves this frame's rows reading the data they were laid out for.
    std::shared_ptr<const GitViewModel> model;
    std::shared_ptr<const repo::RepoSnapshot> snapshot;
    // The selection and the collapsed flags are copies taken when the frame is built. Click
    // handlers therefore change the view, never these values.
    std::optional<SharedString> selected;
    std::array<bool, SIDE_SECTIONS> collapsed;
    // Read by the commit rows alone; the side list passes 0.
    float graph_width = 0;
};

// The number in the caption is the size of the whole section, taken from the model and not from
// the visible items, so a collapsed section still tells how many rows it hides.
gui::AnyElement side_header(const ListFrame& frame, SideSection section)
{
    // The enum value doubles as the index into `collapsed`, so the sections must stay numbered
    // from 0 without gaps and below SIDE_SECTIONS. Remotes, for example, is 2, the one entry that
    // starts out collapsed.
    size_t index = size_t(section);
    std::string caption = std::string(section_title(section)) + " · "
        + std::to_string(section_rows(*frame.model, section).size());
    return gui::div()
        .id(gui::ElementId("git-section", index))
        .w_full()
        .h(px(SIDE_ROW_HEIGHT))
        .flex_none()
        .flex()
        .flex_row()
        .items_end()
        .justify_between()
        .p_x(px(4))
        .pb(px(4))
        .cursor_pointer()
        .text_xs()
        .text_color(rgb(palette::TEXT_MUTED))
        .hover([](gui::Style& s) { s.text_color(rgb(palette::TEXT_SECONDARY)); })
        .child(gui::div().child(std::move(caption)))
        .child(gui::div().child(gui::SharedString::from_static(frame.collapsed[index] ? "▸" : "▾")))
        .on_mouse_up(gui::MouseButton::Left,
            [view = frame.view, index](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                (void)view.update(app, [&](GitWindow& self, Cx& cx) {
                    // Flips the live view's flag, not the frame's copy. The redraw asked for next
                    // makes a new item list from it, with this section's rows left out or put
                    // back.
                    self.collapsed[index] = !self.collapsed[index];
                    cx.notify();
                });
            });
}

// The index counts within the section, not within the whole side list; side_items() has already
// done that translation.
gui::AnyElement side_row(const ListFrame& frame, SideSection section, size_t index)
{
    const std::vector<SideRow>& rows = section_rows(*frame.model, section);
    // An index past the section's end yields a blank row of the usual height, because a uniform
    // list relies on its rows being equally tall.
    if (index >= rows.size())
        return gui::div().w_full().h(px(SIDE_ROW_HEIGHT)).flex_none();
    const SideRow& row = rows[index];
    gui::Div element = gui::div()
                           .id(gui::ElementId(row.id))
                           .w_full()
                           .h(px(SIDE_ROW_HEIGHT))
                           .flex_none()
                           .flex()
                           .flex_col()
                           .justify_center()
                           .p_x(px(8))
                           .rounded(px(4))
                           .border_1()
                           .cursor_pointer();
    // The current row is marked by fill and border and has no hover effect. Other rows keep a
    // transparent border of the same width, so their content lines up with the current row's.
    if (row.current)
        element.bg(rgba(palette::tint(palette::ACCENT, 0x18)))
            .border_color(rgba(palette::tint(palette::ACCENT, 0x70)));
    else
        element.border_color(gui::TRANSPARENT_BLACK).hover([](gui::Style& s) {
            s.bg(rgba(hover_fill(palette::RAISED)));
        });
    gui::Div label = gui::div()
                         .min_w_0()
                         .truncate()
                         .text_sm()
                         .text_color(rgb(row.current ? palette::ACCENT_BRIGHT : palette::TEXT))
                         .child(row.label);
    if (row.current)
        label.font_weight(gui::FontWeight::BOLD);
    element.child(std::move(label));
    // The second line is optional. The row's height is fixed and its column is centred, so a label
    // without a detail sits in the middle instead of at the top.
    if (!row.detail.empty())
        element.child(mono(gui::div()
                               .min_w_0()
                               .truncate()
                               .text_xs()
                               .text_color(rgb(palette::TEXT_MUTED))
                               .child(row.detail)));
    // Only rows that point at a commit react to a click. The handler keeps its own copy of the
    // target, so it does not depend on `row`, which is a reference into the frame's model.
    if (row.target) {
        element.on_mouse_up(gui::MouseButton::Left,
            [view = frame.view, target = *row.target](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                (void)view.update(app, [&](GitWindow& self, Cx& cx) {
                    // The row is looked up at click time in the live view, since a rebuild may
                    // have moved the commit since this frame was drawn. A target outside the
                    // loaded commits skips the scrolling but is still selected, so the detail pane
                    // can show a commit that the list does not contain.
                    if (auto found = self.row_of(target))
                        self.commit_scroll.scroll_to_item(*found, gui::ScrollStrategy::Center);
                    self.select(target);
                    cx.notify();
                });
            });
    }
    return element;
}

// Builds one commit line from two lists that run in parallel: the snapshot supplies the raw commit
// and the model supplies the texts and badges at the same index. The frame's snapshot must be set;
// render_centre() returns before making a list when it is not. None means there is no such row,
// and the caller fills the place with an empty element.
std::optional<gui::AnyElement> commit_row(const ListFrame& frame, size_t index)
{
    const repo::RepoSnapshot& snapshot = *frame.snapshot;
    // Both lengths are checked because the two lists live in separate objects and are both indexed
    // below.
    if (index >= snapshot.commits.size() || index >= frame.model->commits.size())
        return std::nullopt;
    const repo::CommitRow& commit = snapshot.commits[index];
    const CommitLine& line = frame.model->commits[index];
    // The selection is compared by commit id, not by row number, so it stays on the same commit
    // when newer commits push the rows down.
    bool selected = frame.selected && *frame.selected == commit.oid;

    // The id is built from the row number, so it names a place in the list and not a commit.
    // Commits outside HEAD's history are dimmed to 60 % but can still be clicked.
    gui::Div row = gui::div()
                       .id(gui::ElementId("git-commit", index))
                       .w_full()
                       .h(px(COMMIT_ROW_HEIGHT))
                       .flex_none()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(px(8))
                       .pr(px(10))
                       .border_1()
                       .rounded(px(3))
                       .opacity(commit.on_head_history ? 1.0f : 0.6f)
                       .cursor_pointer();
    if (selected)
        row.bg(rgba(palette::ACCENT_LIVE_FILL)).border_color(rgba(palette::ACCENT_ACTIVE_EDGE));
    else
        row.border_color(gui::TRANSPARENT_BLACK).hover([](gui::Style& s) {
            s.bg(rgba(hover_fill(palette::SURFACE)));
        });

    // The first callback has nothing to prepare, and its result is ignored by the second, which
    // paints the lanes. The paint callback holds the snapshot itself because it runs after this
    // function has returned. The width is the same for the whole frame, which makes the text
    // beside the graph start at one position in the rows.
    row.child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return true; },
        [snapshot = frame.snapshot, index](gui::Bounds bounds, bool&, gui::Window& window, gui::App&) {
            paint_graph_row(*snapshot, uint32_t(index), bounds, window);
        })
                  .w(px(frame.graph_width))
                  .h(px(COMMIT_ROW_HEIGHT))
                  .flex_none());
    // The badge group may take up to 45 % of the row and clips what does not fit, so long branch
    // names cannot push out the subject. A commit without badges gets no group, and so no extra
    // gap either.
    if (!line.badges.empty()) {
        gui::Div badges = gui::div()
                              .flex()
                              .flex_row()
                              .items_center()
                              .gap(px(4))
                              .flex_shrink()
                              .min_w_0()
                              .max_w(gui::percent(45))
                              .overflow_hidden();
        for (size_t shown = 0; shown < line.badges.size() && shown < SHOWN_BADGES; ++shown)
            badges.child(ref_badge(line.badges[shown].first, line.badges[shown].second));
        if (line.badges.size() > SHOWN_BADGES)
            badges.child(mono(xs_text(SharedString("+" + std::to_string(line.badges.size() - SHOWN_BADGES)),
                                  palette::TEXT_MUTED))
                             .flex_none());
        row.child(std::move(badges));
    }
    // The subject takes the width left over by the graph, the badges and the three fixed columns
    // after it, but not less than 120 px. The fixed widths keep id, author and age aligned from
    // row to row.
    gui::Div subject = gui::div()
                           .flex_1()
                           .min_w(px(120))
                           .truncate()
                           .text_sm()
                           .text_color(rgb(palette::TEXT))
                           .child(line.subject);
    if (commit.is_head)
        subject.font_weight(gui::FontWeight::BOLD);
    row.child(std::move(subject))
        .child(mono(xs_text(line.short_id, palette::TEXT_SECONDARY)).w(px(64)).flex_none())
        .child(xs_text(line.author, palette::TEXT_MUTED).w(px(110)).flex_none().truncate())
        .child(xs_text(line.age, palette::TEXT_MUTED).w(px(36)).flex_none());
    row.on_mouse_up(gui::MouseButton::Left,
        [view = frame.view, id = commit.oid](const gui::MouseUpEvent&, gui::Window& window, gui::App& app) {
            (void)view.update(app, [&](GitWindow& self, Cx& cx) {
                // Focus moves to the window's own handle, the one the root element tracks for its
                // key handler, so that the keyboard works on the list right after a click.
                window.focus(self.focus);
                self.select(id);
                cx.notify();
            });
        });
    return gui::AnyElement(std::move(row));
}

/// The message's first line, and the lines after it joined again and trimmed; lines end at a line feed,
/// a carriage return before it dropped.
std::pair<std::string, std::string> title_and_body(std::string_view message)
{
    // For example, "Fix\n\nWhy\n" gives the lines "Fix", "" and "Why": the title is "Fix", the
    // joined rest is "\nWhy", and trimming leaves "Why". An empty message gives two empty strings.
    std::vector<std::string_view> lines = parse::lines(message);
    std::string title = lines.empty() ? std::string() : std::string(lines.front());
    std::string body;
    for (size_t index = 1; index < lines.size(); ++index) {
        // The separator goes between body lines only, so nothing is put before the first of them,
        // at index 1.
        if (index > 1)
            body += '\n';
        body += lines[index];
    }
    auto is_space
        = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Trimming also removes the blank line that usually parts the title from the body. With
    // nothing but white space, `first` reaches the end and `last` stops there too, so substr()
    // gets a start equal to the size, which is allowed, and returns an empty string.
    size_t first = 0;
    while (first < body.size() && is_space(body[first]))
        ++first;
    size_t last = body.size();
    while (last > first && is_space(body[last - 1]))
        --last;
    return { std::move(title), body.substr(first, last - first) };
}

} // namespace

gui::Div ref_badge(const SharedString& label, Badge badge)
{
    // The starting colour and the empty text are what a value outside the four cases would be
    // drawn with.
    uint32_t colour = palette::WARNING;
    std::string text;
    switch (badge) {
    case Badge::Current:
        colour = palette::ACCENT;
        text = "✓ " + label.str();
        break;
    case Badge::Branch:
        colour = BRANCH_BLUE;
        text = label.str();
        break;
    case Badge::Remote:
        colour = palette::TEXT_MUTED;
        text = label.str();
        break;
    case Badge::Tag:
        colour = palette::WARNING;
        text = "◆ " + label.str();
        break;
    }
    // One colour serves the whole chip: full strength for the text, about half for the border and
    // about a tenth for the fill.
    gui::Div chip = gui::div()
                        .flex_shrink()
                        .min_w(px(28))
                        .max_w(px(160))
                        .truncate()
                        .p_x(px(5))
                        .rounded(px(3))
                        .border_1()
                        .border_color(tint(colour, 0x80))
                        .bg(tint(colour, 0x1c))
                        .text_xs()
                        .font_family("Menlo")
                        .text_color(rgb(colour))
                        .child(std::move(text));
    if (badge == Badge::Current)
        chip.font_weight(gui::FontWeight::BOLD);
    return chip;
}

// The id is copied into a string, so the caller's view need not outlive the call. The chip does
// not shrink, unlike a ref badge, so its text is not cut in a narrow row.
gui::Div tinted_chip(std::string_view id, SharedString text, uint32_t colour)
{
    return std::move(gui::div()
                         .id(std::string(id))
                         .flex_none()
                         .p_x(px(7))
                         .p_y(px(1))
                         .rounded(px(4))
                         .border_1()
                         .border_color(tint(colour, 0x80))
                         .bg(tint(colour, 0x22))
                         .text_xs()
                         .font_family("Menlo")
                         .text_color(rgb(colour))
                         .child(std::move(text)));
}

gui::AnyElement GitWindow::render_controls(gui::Window& window, Cx& cx)
{
    gui::Div head = onboarding::anchors::tour_anchor(
        window_host::control_button("git-agent-head", "AGENT HEAD (F)", false), "git.head");
    head.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](GitWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            // focus_head() takes no context, so the handler itself has to ask for the redraw. The
            // refresh button below does the same for reread().
            self.focus_head();
            vcx.notify();
        }));
    gui::Div refresh = window_host::control_button("git-refresh", "REFRESH (R)", false);
    refresh.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](GitWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            // The instant comes from the context's clock, the same one render() reads when it
            // decides whether the notice is still young enough to show.
            self.reread(vcx.now());
            vcx.notify();
        }));
    gui::Div row = gui::div()
                       .h_full()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .p_x(px(10))
                       .child(std::move(head))
                       .child(std::move(refresh));
    // The button is optional, and without it the row simply ends after REFRESH. Its handler asks
    // for no redraw itself but passes the context on to toggle_inspector().
    if (auto inspect = window_host::inspect_button("git-inspect", window, cx)) {
        inspect->on_mouse_up(gui::MouseButton::Left,
            cx.listener([](GitWindow& self, const gui::MouseUpEvent&, gui::Window& w, Cx& vcx) {
                self.toggle_inspector(w, vcx);
            }));
        row.child(std::move(*inspect));
    }
    // The strip keeps its 44 px, and buttons that do not fit are reached by scrolling. The scroll
    // handle is a member of the view, so the position carries over from one frame to the next.
    return gui::div()
        .w_full()
        .h(px(44))
        .flex_none()
        .flex()
        .flex_row()
        .border_b(px(1))
        .border_color(rgb(palette::RULE))
        .child(window_host::scrolling_row("git-controls", controls_scroll, std::move(row)));
}

// Takes the frame's instant from render() instead of reading the clock again, so the pulse and the
// notice's age are measured at the same moment.
gui::AnyElement GitWindow::render_activity(gui::Instant now)
{
    gui::Div header = gui::div().flex().flex_row().items_center().gap(px(8));
    if (model->in_progress)
        header.child(tinted_chip("git-in-progress", *model->in_progress, palette::WARNING));
    if (writing) {
        // The opacity swings between 0.55 and 1.0. It is 0.55 at 0 s, peaks at about 0.39 s, where
        // 4 × seconds reaches π/2, and is back at 0.55 after about 0.79 s. It depends on time
        // alone, so the motion needs a steady run of frames, which tick() provides while `writing`
        // is set.
        double seconds = std::chrono::duration<double>(now - opened_at).count();
        float pulse = float(0.55 + 0.45 * std::abs(std::sin(4 * seconds)));
        header.child(tinted_chip("git-writing", "GIT WRITING…", palette::ACCENT).opacity(pulse));
    }
    header.child(xs_text("AGENT ACTIVITY", palette::TEXT_MUTED));

    gui::Div strip = gui::div()
                         .id("git-activity")
                         .flex_none()
                         .flex()
                         .flex_col()
                         .gap(px(4))
                         .p_x(px(12))
                         .p_y(px(8))
                         .border_b(px(1))
                         .border_color(rgb(palette::RULE))
                         .bg(rgb(STRIP_FILL))
                         .child(std::move(header));
    // The header with its chips is already in the strip, so work in progress and a running write
    // still show when there are no entries.
    if (model->activity.empty()) {
        strip.child(
            xs_text("No git activity yet. Commits, checkouts and the agent's git commands appear here.",
                palette::TEXT_MUTED));
        return strip;
    }
    for (size_t index = 0; index < model->activity.size(); ++index) {
        const ActivityLine& line = model->activity[index];
        gui::Div entry
            = gui::div()
                  .id(gui::ElementId("git-activity-entry", index))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(px(8))
                  .min_w_0()
                  .child(mono(xs_text(line.age, palette::TEXT_MUTED)).w(px(44)).flex_none())
                  .child(mono(xs_text(line.text, line.colour)).flex_none().max_w(px(420)).truncate());
        // The line's text keeps its own width up to 420 px, and the thought gets whatever remains
        // and is cut there.
        if (line.thought)
            entry.child(
                xs_text(*line.thought, palette::TEXT_SECONDARY).flex_1().min_w_0().truncate().italic());
        strip.child(std::move(entry));
    }
    return strip;
}

gui::AnyElement GitWindow::render_side_list(Cx& cx)
{
    // The builder gets its own frame because it runs later, when the list asks for rows, and the
    // view's members may have changed by then.
    auto frame = std::make_shared<const ListFrame>(
        ListFrame { cx.weak_entity(), model, snapshot, selected, collapsed, 0 });
    // The count and the builder's items come from the same model and collapsed flags, so they
    // agree. If only one of them saw a changed flag, the list would have rows too many or too few.
    size_t count = side_items(*model, collapsed).size();
    auto build = [frame](gui::Range range, gui::Window&, gui::App&) {
        std::vector<SideItem> items = side_items(*frame->model, frame->collapsed);
        std::vector<gui::AnyElement> built;
        // The range is in list positions, headers included. The second bound stops a range that
        // reaches beyond the items.
        for (size_t index = range.start; index < range.end && index < items.size(); ++index) {
            const SideItem& item = items[index];
            built.push_back(
                item.row ? side_row(*frame, item.section, *item.row) : side_header(*frame, item.section));
        }
        return built;
    };
    gui::Div side = gui::div()
                        .id("git-sidebar")
                        .w(px(248))
                        .flex_none()
                        .h_full()
                        .flex()
                        .flex_col()
                        .p_x(px(6))
                        .border_r(px(1))
                        .border_color(rgb(palette::RULE))
                        .child(gui::uniform_list("git-sidebar-list", count, std::move(build))
                                   .track_scroll(side_scroll)
                                   .flex_1()
                                   .min_h_0()
                                   .w_full());
    return onboarding::anchors::tour_anchor(std::move(side), "git.side");
}

gui::AnyElement GitWindow::render_centre(Cx& cx)
{
    gui::Div centre = onboarding::anchors::tour_anchor(
        gui::div().id("git-center").flex_1().min_w_0().h_full().flex().flex_col(), "git.commits");
    // The strip of uncommitted work depends on the model alone and is added before the snapshot is
    // checked, so it can stand above the waiting text as well.
    if (model->counts) {
        centre.child(gui::div()
                         .id("git-wip")
                         .flex_none()
                         .m_x(px(6))
                         .mt(px(6))
                         .p_x(px(10))
                         .p_y(px(5))
                         .rounded(px(4))
                         .border_1()
                         .border_color(tint(palette::WARNING, 0x66))
                         .bg(tint(palette::WARNING, 0x14))
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(8))
                         .child(mono(xs_text("WIP", palette::WARNING)))
                         .child(xs_text(*model->counts, palette::TEXT_SECONDARY)));
    }
    // Without a snapshot there is either a failure to report or nothing read yet, and the text
    // tells the two apart. Returning here is also what allows the code below to dereference the
    // snapshot.
    if (!snapshot) {
        std::string waiting = failure ? "No repository to show: " + *failure
                                      : std::string("Looking for the session's repository…");
        return centre.child(gui::div()
                                .id("git-commits-empty")
                                .flex_1()
                                .pt(px(16))
                                .pl(px(16))
                                .text_sm()
                                .text_color(rgb(palette::TEXT_MUTED))
                                .child(std::move(waiting)));
    }
    // The graph's width is worked out once from the whole graph, not per row, so scrolling does
    // not shift the text sideways.
    auto frame = std::make_shared<const ListFrame>(ListFrame {
        cx.weak_entity(), model, snapshot, selected, collapsed, graph_column_width(snapshot->graph) });
    auto build = [frame](gui::Range range, gui::Window&, gui::App&) {
        std::vector<gui::AnyElement> built;
        built.reserve(range.size());
        for (size_t index = range.start; index < range.end; ++index) {
            // A missing row becomes an empty element instead of being skipped, because the list
            // matches results to the range by position and a gap would move the later rows up.
            auto row = commit_row(*frame, index);
            built.push_back(row ? std::move(*row) : gui::empty());
        }
        return built;
    };
    return centre.child(gui::uniform_list("git-commits", snapshot->commits.size(), std::move(build))
                            .track_scroll(commit_scroll)
                            .flex_1()
                            .min_h_0()
                            .w_full());
}

std::optional<gui::AnyElement> GitWindow::render_detail() const
{
    // With no selection there is no pane at all, and the commit list, which grows to fill the
    // body, takes over its 340 px.
    if (!selected)
        return std::nullopt;
    // May be none while the pane is still drawn, since a side list row can select a commit that is
    // not loaded. The id at the top comes from the selection itself and does not need the row.
    std::optional<size_t> row = row_of(*selected);
    gui::Div pane = gui::div()
                        .id("git-detail")
                        .flex_none()
                        .w(px(340))
                        .h_full()
                        .overflow_y_scroll()
                        .border_l(px(1))
                        .border_color(rgb(palette::RULE))
                        .p(px(12))
                        .flex()
                        .flex_col()
                        .gap(px(8))
                        .child(mono(xs_text(*selected, palette::TEXT_MUTED)));
    // Both pointers are null when no detail has arrived or when it is in some other state, which
    // the code below treats as still reading.
    const hub::DetailState::Ready* ready
        = detail ? std::get_if<hub::DetailState::Ready>(&detail->value) : nullptr;
    const hub::DetailState::Error* error
        = detail ? std::get_if<hub::DetailState::Error>(&detail->value) : nullptr;
    if (error)
        return pane.child(xs_text(SharedString(error->text), palette::DANGER));
    // Also covers a ready state that carries no info. Until the details arrive, the subject from
    // the loaded row stands in for the title, so the pane has something to show right after a
    // click; an unloaded commit shows only its id and the waiting text.
    if (!ready || !ready->info) {
        if (row)
            pane.child(
                gui::div().text_sm().text_color(rgb(palette::TEXT)).child(snapshot->commits[*row].subject));
        return pane.child(xs_text("Reading the commit…", palette::TEXT_MUTED));
    }
    const hub::CommitInfo& info = *ready->info;
    auto [title, body] = title_and_body(info.detail.message);
    pane.child(gui::div()
                   .text_sm()
                   .font_weight(gui::FontWeight::BOLD)
                   .text_color(rgb(palette::TEXT))
                   .child(std::move(title)));
    if (!body.empty())
        pane.child(xs_text(SharedString(std::move(body)), palette::TEXT_SECONDARY));
    // The runtime's clock is preferred when it supplies one, and the system's is the fallback.
    // Both must count Unix seconds like the author time: a wall time of 1000 and an author time of
    // 940 give an age of 60 seconds.
    int64_t wall = runtime && runtime->wall_seconds ? runtime->wall_seconds() : unix_seconds_now();
    pane.child(
        xs_text(SharedString(info.detail.author_name + " · " + relative(wall - info.detail.author_time)),
            palette::TEXT_MUTED));
    // A merge reads like "parents 1a2b3c4d 5e6f7a8b", with a space before each id but the first.
    // An id shorter than eight characters is used whole, and a commit without parents leaves just
    // the word.
    std::string parents = "parents ";
    for (size_t index = 0; index < info.detail.parents.size(); ++index)
        parents += (index ? " " : "") + info.detail.parents[index].substr(0, 8);
    pane.child(mono(xs_text(SharedString(std::move(parents)), palette::TEXT_MUTED)));
    // The heading counts the files left out as well: 20 listed and 5 more give "FILES · 25", with
    // "…and 5 more" under the list.
    pane.child(xs_text(
        SharedString("FILES · " + std::to_string(info.files.size() + info.more_files)), palette::TEXT_MUTED)
                   .pt(px(4)));
    for (size_t index = 0; index < info.files.size(); ++index) {
        const parse::ChangedFile& file = info.files[index];
        pane.child(mono(gui::div())
                       .id(gui::ElementId("git-detail-file", index))
                       .flex()
                       .flex_row()
                       .gap(px(6))
                       .text_xs()
                       .child(gui::div()
                                  .w(px(12))
                                  .flex_none()
                                  .text_color(rgb(file_status_colour(file.status)))
                                  .child(std::string(1, file.status)))
                       .child(gui::div()
                                  .min_w_0()
                                  .truncate()
                                  .text_color(rgb(palette::TEXT_SECONDARY))
                                  .child(file.path)));
    }
    if (info.more_files > 0)
        pane.child(
            xs_text(SharedString("…and " + std::to_string(info.more_files) + " more"), palette::TEXT_MUTED));
    return pane;
}

gui::AnyElement GitWindow::render(gui::Window& window, Cx& cx)
{
    // A frame drawn for input (a click that asks for a commit's detail) brings the next tick at once.
    m_ticks.wake(cx);
    // Read once, so the notice and the writing chip are drawn for the same instant.
    gui::Instant now = cx.now();
    std::optional<ui::glass::GlassPrefs> glass = ui::glass::prefs();
    // All three conditions must hold: preferences exist, glass is not forced off and the material
    // is not solid. Otherwise the window gets an opaque background.
    bool translucent
        = glass && !glass->forced_off && glass->material != desktop_ui_settings::WindowMaterial::Solid;

    // An expired notice is only passed over, not cleared, and the model's summary takes its place.
    // A notice set at 10 s shows until just before 14 s. Nothing here schedules that change, so it
    // appears with the next frame drawn after the lifetime has run out.
    std::string status_text
        = notice && now - notice->second < NOTICE_LIFETIME ? notice->first : model->summary.str();
    gui::Div body = gui::div()
                        .id("git-body")
                        .flex_1()
                        .min_h_0()
                        .w_full()
                        .flex()
                        .flex_row()
                        .child(render_side_list(cx))
                        .child(render_centre(cx));
    // Added last, so the pane stands to the right of the commit list and narrows it.
    if (auto pane = render_detail())
        body.child(std::move(*pane));
    // The root tracks the window's focus and takes key presses in the capture phase, before
    // elements further down see them. The order of the children is the layout from top to bottom,
    // with the body as the one part that grows. The tour comes last so that it is painted over the
    // rest, and an empty element takes its place when there is none.
    return gui::div()
        .id("git-window")
        .size_full()
        .flex()
        .flex_col()
        .bg(translucent ? rgba(palette::tint(palette::WINDOW, 0xf2)) : rgb(palette::WINDOW))
        .text_color(rgb(palette::TEXT))
        .track_focus(focus)
        .key_context(gui::SharedString::from_static(KEY_CONTEXT))
        .capture_key_down(cx.listener(&GitWindow::key_down))
        .capture_any_mouse_up(window_host::pick_release(runtime, "git-inspect"))
        .child(window_host::titlebar("ORVILAN · GIT",
            gui::SharedString(build_info::DesktopBuildInfo::current().dev_label()), model->head_line,
            std::nullopt,
            tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour)) : std::nullopt))
        .child(render_controls(window, cx))
        .child(render_activity(now))
        .child(std::move(body))
        .child(gui::div()
                   .id("git-status-line")
                   .w_full()
                   .h(px(26))
                   .flex_none()
                   .flex()
                   .flex_row()
                   .items_center()
                   .p_x(px(12))
                   .border_t(px(1))
                   .border_color(rgb(palette::RULE))
                   .text_xs()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .whitespace_nowrap()
                   .overflow_hidden()
                   .child(std::move(status_text)))
        .child(tour ? onboarding::layer::mounted(*tour) : gui::empty());
}

} // namespace git_view::window
