/*
 * Turns the hub's current repository snapshot into finished texts and draws them as a card.
 * `GitCardModel::refresh` pumps the hub and, when a rebuild is due, fills a fresh model and swaps
 * it in whole; `facts` and `paint_mini_graph` only read what it left, so drawing runs no git.
 * `GitCardBody` joins the two: `set_live` takes the lease, `tick` refreshes while the lease is
 * held and asks for a frame when the content changed, and `render` lays out the last model.
 */
#include "git_view/card/git_card.hpp"

#include "git_view/window/graph_paint.hpp"
#include "git_view/window/kind.hpp"
#include "git_view/window/model.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"
#include "shell/frame_trace.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace rarar::git_card {

using gui::px;
using gui::rgb;
using gui::rgba;

namespace {

// The limits count lanes and rows, not pixels: with the 2 px inset of `mini_point`, 2 + 6 × 8 = 50
// px stays within MINI_GRAPH_WIDTH (52), and 6 × 12 = 72 px is exactly MINI_GRAPH_HEIGHT. A change
// here needs the matching change there.
constexpr float MINI_LANE = 6;
constexpr float MINI_LANES = 8;
constexpr float MINI_ROWS = 12;

gui::Color card_tint(uint32_t colour, uint32_t alpha)
{
    // Alpha goes in the low byte: 0x112233 with 0x80 gives 0x11223380. An alpha above 0xFF would
    // spill into the blue byte.
    return rgba((colour << 8) | alpha);
}

float mini_clamp(float value, float limit)
{
    // NaN needs its own test, because `std::min(NaN, limit)` returns NaN and the point would reach
    // the path builder. Only the upper side is limited; a negative value passes through.
    return std::isnan(value) ? limit : std::min(value, limit);
}

gui::Point mini_point(gui::Point origin, git_view::graph::GraphPoint point)
{
    // Lane 3 lands 2 + 6 × 3 = 20 px from the left, while lanes 8 and 11 both land at 50. The 2 px
    // inset keeps a stroke at x = 0 from losing half its width to the content mask.
    return { origin.x + 2 + MINI_LANE * mini_clamp(point.x, MINI_LANES),
        origin.y + MINI_LANE * mini_clamp(point.y, MINI_ROWS) };
}

std::string command_line(
    const git_view::activity::AgentCommand& command, int64_t now_seconds, uint32_t& colour)
{
    // The outcome has three states. An empty optional equals neither `false` nor `true`, so a
    // command without a known result keeps this mark and the neutral colour. `colour` is written
    // on every path.
    std::string_view mark = "…";
    colour = palette::TEXT_SECONDARY;
    if (command.outcome == std::optional(false)) {
        mark = "✗";
        colour = palette::DANGER;
    } else if (command.outcome == std::optional(true)) {
        mark = "✓";
        colour = palette::SUCCESS;
    }
    // `at_ms` is in milliseconds and the clock in seconds: a command at 95,500 ms seen at second
    // 100 has the age 100 - 95 = 5.
    return std::string(mark) + " " + command.text + " · "
        + git_view::window::relative(now_seconds - command.at_ms / 1000);
}

} // namespace

bool GitCardModel::refresh(gui::Instant now)
{
    // The two times do separate work: `now` paces the rebuilds, the wall clock only ages the last
    // command.
    return refresh(now, git_view::hub::shared(), git_view::window::unix_seconds_now());
}

bool GitCardModel::refresh(gui::Instant now, git_view::hub::GitHub& hub, int64_t now_seconds)
{
    // Pumping comes before the due test, so reports are taken in on every call and the generation
    // compared below is the current one.
    hub.pump();
    if (built_at) {
        // A `now` earlier than the last build counts as age zero. The cast drops fractions: with a
        // moved generation, 0.9 s is still 0 and waits, 1.0 s rebuilds. Without a move the model
        // stands until 30 s, when the command's age needs renewing.
        auto seconds
            = std::chrono::duration_cast<std::chrono::seconds>(std::max(now - *built_at, gui::Instant {}));
        bool moved = !built_from || *built_from != hub.generation();
        if (seconds < MODEL_LIFETIME && !(seconds >= REBUILD_GAP && moved))
            return false;
    }

    // Starting from an empty model clears the optional facts this pass does not set, such as an
    // upstream difference or a badge that no longer applies.
    GitCardModel fresh;
    // A failure after a snapshot means the repository can no longer be read: the old picture would pass
    // for a live one.
    std::shared_ptr<const git_view::repo::RepoSnapshot> shown = hub.error() ? nullptr : hub.snapshot();
    if (shown) {
        const git_view::repo::RepoSnapshot& snapshot = *shown;
        fresh.title = SharedString(snapshot.name + " · " + snapshot.branch.value_or("detached"));
        if (snapshot.branch) {
            auto ref = std::ranges::find_if(snapshot.refs, [&](const git_view::parse::GitRef& item) {
                return item.kind == git_view::parse::RefKind::Branch && item.name == *snapshot.branch;
            });
            // The sum is made in 64 bits so that large counts do not wrap to zero. Three ahead and
            // none behind reads "↑3 ↓0"; when both are zero the title row has no arrows.
            if (ref != snapshot.refs.end() && uint64_t(ref->ahead) + ref->behind != 0)
                fresh.upstream
                    = SharedString("↑" + std::to_string(ref->ahead) + " ↓" + std::to_string(ref->behind));
        }
        fresh.head_commit = "No commits yet";
        if (snapshot.head) {
            auto row = std::ranges::find_if(snapshot.commits,
                [&](const git_view::repo::CommitRow& commit) { return commit.oid == *snapshot.head; });
            if (row != snapshot.commits.end())
                fresh.head_commit
                    = SharedString(git_view::window::short_id(row->oid).str() + " " + row->subject.str());
        }
        std::string changed = git_view::window::counts(snapshot.status);
        fresh.changes = changed.empty() ? SharedString("clean") : SharedString(std::move(changed));
        size_t worktrees = snapshot.worktrees.size();
        fresh.worktree_count
            = SharedString(std::to_string(worktrees) + " worktree" + (worktrees == 1 ? "" : "s"));
        // There is one badge for two conditions, and an operation in progress takes it before git
        // writing does.
        if (snapshot.in_progress)
            fresh.state = Fact { SharedString::from_static(
                                     git_view::window::in_progress_label(*snapshot.in_progress)),
                palette::WARNING };
        else if (hub.writing())
            fresh.state = Fact { "GIT WRITING…", palette::ACCENT };
        const auto& commands = hub.activity().commands();
        if (!commands.empty()) {
            uint32_t colour = 0;
            // This has to run before the Fact is built, since it fills in `colour`.
            std::string text = command_line(commands.back(), now_seconds, colour);
            fresh.last_command = Fact { SharedString(std::move(text)), colour };
        }
        // The move leaves `shown` null, but the object now belongs to `fresh`, so the `snapshot`
        // reference stays valid. A set snapshot is also what makes `facts` add the graph and its
        // column.
        fresh.snapshot = std::move(shown);
    } else if (hub.error()) {
        fresh.title = SharedString("No repository: " + *hub.error());
    } else {
        fresh.title = "Reading the session's repository…";
    }
    // Both stamps stay out of the comparison below, because `built_at` changes with every rebuild.
    // The snapshot is compared by pointer, so a new one counts as a change even when all texts
    // match: its graph may differ.
    fresh.built_from = hub.generation();
    fresh.built_at = now;
    // The rebuild that only finds what the card already shows (ages due again, a hub generation that
    // changed nothing shown) asks for no frame.
    const bool same = fresh.title == title && fresh.upstream == upstream && fresh.head_commit == head_commit
        && fresh.changes == changes && fresh.worktree_count == worktree_count && fresh.state == state
        && fresh.last_command == last_command && fresh.snapshot == snapshot;
    *this = std::move(fresh);
    // `same` was worked out before the assignment above, which overwrites the old values.
    return !same;
}

gui::Div fact(SharedString text, uint32_t colour)
{
    // Without the zero minimum width, a long text would keep its full width in the flex layout and
    // never be cut.
    return std::move(gui::div()
                         .min_w_0()
                         .truncate()
                         .text_xs()
                         .font_family("Menlo")
                         .text_color(rgb(colour))
                         .child(std::move(text)));
}

std::vector<gui::AnyElement> facts(const GitCardModel& model)
{
    // `refresh` sets a state only beside a snapshot, so its models give one element without a
    // snapshot, two with one, and three with a badge.
    std::vector<gui::AnyElement> elements;
    gui::Div title_row = gui::div().flex().flex_row().items_center().gap(px(6)).child(
        gui::div().flex_1().min_w_0().truncate().text_sm().text_color(rgb(palette::TEXT)).child(model.title));
    if (model.upstream)
        title_row.child(gui::div()
                            .flex_none()
                            .text_xs()
                            .font_family("Menlo")
                            .text_color(rgb(palette::ACCENT_BRIGHT))
                            .child(*model.upstream));
    elements.emplace_back(std::move(title_row));

    if (model.snapshot) {
        gui::Div column = gui::div()
                              .flex_1()
                              .min_w_0()
                              .flex()
                              .flex_col()
                              .gap(px(3))
                              .child(fact(model.head_commit, palette::TEXT_SECONDARY))
                              .child(fact(model.changes, palette::WARNING))
                              .child(fact(model.worktree_count, palette::TEXT_MUTED));
        if (model.last_command)
            column.child(fact(model.last_command->text, model.last_command->colour));
        // The paint callback holds its own share of the snapshot, because a refresh may replace
        // the model's while this element still exists. The first callback has nothing to prepare;
        // its `true` only fills the value the second one receives and ignores.
        gui::Div graph
            = gui::div()
                  .id("brain-hud-git-graph")
                  .flex_none()
                  .w(px(MINI_GRAPH_WIDTH))
                  .h(px(MINI_GRAPH_HEIGHT))
                  .child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return true; },
                      [snapshot = model.snapshot](gui::Bounds bounds, bool&, gui::Window& window, gui::App&) {
                          paint_mini_graph(*snapshot, bounds, window);
                      }).size_full());
        elements.emplace_back(
            gui::div().flex().flex_row().gap(px(8)).child(std::move(graph)).child(std::move(column)));
    }

    if (model.state) {
        // The one colour serves text, border and fill; alpha 0x80 is about half and 0x22 about 13
        // percent, so the text stands out from its ground.
        uint32_t colour = model.state->colour;
        elements.emplace_back(gui::div()
                                  .id("brain-hud-git-state")
                                  .flex_none()
                                  .p_y(px(1))
                                  .p_x(px(6))
                                  .rounded(px(4))
                                  .border_1()
                                  .border_color(card_tint(colour, 0x80))
                                  .bg(card_tint(colour, 0x22))
                                  .text_xs()
                                  .font_family("Menlo")
                                  .text_color(rgb(colour))
                                  .child(model.state->text));
    }
    return elements;
}

void paint_mini_graph(const git_view::repo::RepoSnapshot& snapshot, gui::Bounds bounds, gui::Window& window)
{
    const git_view::graph::CommitGraph& graph = snapshot.graph;
    // These are indices into `graph.segments` and `graph.curves`, not the shapes themselves.
    auto [segments, curves] = graph.visible(0, uint32_t(MINI_ROWS));
    gui::Point origin = bounds.origin;
    auto stroke = [](uint8_t colour, bool on_history) {
        return gui::Stroke { .width = 1.2f, .color = rgb(git_view::window::lane_rgb(colour, on_history)) };
    };
    // Clamping holds the points inside the box but not the width drawn round them: a head disc of
    // radius 2.6 at x = 50 reaches 52.6, past the 52 px edge, and the mask cuts it.
    window.with_content_mask(bounds, [&] {
        for (uint32_t index : segments) {
            const auto& segment = graph.segments[index];
            gui::PathBuilder path;
            path.move_to(mini_point(origin, segment.from));
            path.line_to(mini_point(origin, segment.to));
            window.paint_stroke(std::move(path).build(), stroke(segment.colour, segment.on_head_history));
        }
        for (uint32_t index : curves) {
            const auto& curve = graph.curves[index];
            gui::PathBuilder path;
            path.move_to(mini_point(origin, curve.from));
            // The control point is clamped like the ends, so the curve cannot bulge past the
            // limits; one wholly beyond the ninth column flattens onto x = 50.
            path.quad_to(mini_point(origin, curve.control), mini_point(origin, curve.to));
            window.paint_stroke(std::move(path).build(), stroke(curve.colour, curve.on_head_history));
        }
        std::vector<gui::Disc> discs;
        // A repository with five commits gives five discs, and an empty one gives none.
        size_t nodes = std::min(graph.nodes.size(), size_t(MINI_ROWS));
        for (size_t row = 0; row < nodes; ++row) {
            const auto& node = graph.nodes[row];
            discs.push_back({ mini_point(origin, { node.x, node.y }),
                node.kind == git_view::graph::GraphNodeKind::Head ? 2.6f : 1.8f,
                rgb(git_view::window::lane_rgb(node.colour, node.on_head_history)) });
        }
        // Discs are painted last, in one batch, so that they cover the line ends beneath them.
        window.paint_discs(discs);
    });
}

GitCardBody::GitCardBody(bool standalone_in)
    : standalone(standalone_in)
{
}

void GitCardBody::set_live(bool live)
{
    // Repeating the same value changes nothing, so this can be called for every frame. Dropping
    // the lease keeps the model, and the card shows its last facts until a tick after the next
    // lease.
    if (live && !lease)
        lease = git_view::hub::shared().lease();
    else if (!live)
        lease.reset();
}

void GitCardBody::tick(gui::Context<GitCardBody>& cx)
{
    // The lease is tested first, so a card that is not live neither pumps the hub nor rebuilds.
    if (lease && model.refresh(cx.now()))
        cx.notify();
}

void GitCardBody::open_git_window(gui::Window& window, gui::Context<GitCardBody>& cx)
{
    auto shown = window_host::show_on(
        git_view::window::shared_handle(), cx, window_host::display_of(window, cx), standalone);
    if (shown)
        error.reset();
    else
        error = "The Git window could not open: " + shown.error().text();
    // Both outcomes need a frame: a failure adds the error line, and a success removes an earlier
    // one.
    cx.notify();
}

gui::AnyElement GitCardBody::render(gui::Window&, gui::Context<GitCardBody>& cx)
{
    // The named local keeps the span open until `render` returns.
    auto timed = frame_trace::span("card.git");
    // `rgba` takes alpha in the low byte, so the 24-bit RAISED goes through `opaque` first, while
    // WASH_STRONG is passed as it is.
    uint32_t hover = ui::glass::is_active() ? palette::WASH_STRONG : palette::opaque(palette::RAISED);
    gui::Div card
        = gui::div()
              .id("canvas-git")
              .size_full()
              .flex()
              .flex_col()
              .p_y(px(10))
              .p_x(px(12))
              .gap(px(4))
              .overflow_hidden()
              .cursor_pointer()
              .hover([hover](gui::Style& s) { s.bg(rgba(hover)); })
              .children(facts(model))
              .on_mouse_up(gui::MouseButton::Left,
                  cx.listener([](GitCardBody& self, const gui::MouseUpEvent&, gui::Window& window,
                                  gui::Context<GitCardBody>& vcx) { self.open_git_window(window, vcx); }));
    if (error)
        card.child(fact(SharedString(*error), palette::DANGER));
    return card;
}

} // namespace rarar::git_card
