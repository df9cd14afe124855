// The brain window's frame: title bar, controls with the model menu, the stage with its floating HUD
// column, lanes row and parcel card, the recent-activity tab and sidebar, the right-hand tabs and panels,
// and the status line. Built every time the window draws; only the narrow-window rule and the git card's
// form are written back.
#include "brain/rarar/brain_window.hpp"

#include "window_host/onboarding_view/tour_anchor.hpp"
#include "window_host/onboarding_view/window_tour.hpp"

#include "brain/rarar/digest_detail.hpp"
#include "brain/rarar/hud_widgets.hpp"
#include "brain/rarar/picker.hpp"
#include "brain/rarar/surface.hpp"
#include "brain/rarar/window.hpp"
#include "gui/element/elements.hpp"
#include "gui/element/kept.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "gui/text/text_system.hpp"
#include "registry/links.hpp"
#include "shell/build_info.hpp"
#include "shell/frame_trace.hpp"
#include "ui/glass.hpp"
#include "ui/plan_view/widgets.hpp"
#include "ui/side_panel.hpp"
#include "window_host/titlebar.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace palette = gui::kit::palette;

namespace rarar::window {

using gui::px;
using gui::rgb;
using gui::rgba;
using Cx = gui::Context<BrainWindow>;

namespace {

// A press on the model button while the menu is open also counts as a press outside the menu, so
// the menu closes on the press and the release of the same click then reaches the button. A
// release within this time of that closing leaves the menu shut; without the guard the click meant
// to close it would open it again.
constexpr auto MENU_GUARD = std::chrono::milliseconds(400);

// Takes 0xRRGGBB and an alpha of at most 0xFF and packs them as 0xRRGGBBAA, the form `rgba` is
// given here: 0xD97757 with 0xD0 becomes 0xD97757D0. A larger alpha would spill into the blue
// byte.
gui::Color alpha_of(uint32_t colour, uint32_t alpha)
{
    return rgba(colour << 8 | alpha);
}

// For literals and constants, whose characters last as long as the program. Text put together at
// run time goes into an owning string first, as in `kept_xs`.
gui::SharedString fixed(std::string_view text)
{
    return gui::SharedString::from_static(text);
}

gui::Div xs(gui::SharedString text, uint32_t colour)
{
    return gui::div().text_xs().whitespace_nowrap().text_color(rgb(colour)).child(std::move(text));
}

/// `xs` for a label that stays as it is over the stage.
gui::Div kept_xs(std::string_view text, uint32_t colour)
{
    return hud::kept_label(xs(gui::SharedString(std::string(text)), colour), "xs", text, colour);
}

/// A left release over the element runs `action` on the window, which then draws again.
template <class F> gui::Div clicked(gui::Div element, Cx& cx, F action)
{
    // The action changes the state first; `notify` then asks for a new frame and `wake` brings the
    // ticks back to frame pace, so a slide the action starts moves at once instead of waiting for
    // an idle tick up to 100 ms away. Actions passed in need to do neither themselves. The action
    // is captured by copy, as it runs long after this call has returned.
    return std::move(element.on_mouse_up(gui::MouseButton::Left,
        cx.listener([action](BrainWindow& self, const gui::MouseUpEvent&, gui::Window& window, Cx& vcx) {
            action(self, window, vcx);
            vcx.notify();
            self.wake(vcx);
        })));
}

/// A press on a floating piece focuses the window and never reaches the stage below.
gui::Div swallowed(gui::Div element, Cx& cx)
{
    return std::move(element.on_mouse_down(gui::MouseButton::Left,
        cx.listener([](BrainWindow& self, const gui::MouseDownEvent&, gui::Window& window, Cx& vcx) {
            // The root element tracks this handle and listens for keys on it, so focusing here
            // keeps the window's shortcuts working after a click on a card or a panel. It has to
            // happen here because the stage's own press handler does not get this event.
            window.focus(self.focus_handle);
            vcx.stop_propagation();
        })));
}

std::string activity_label(agent::ActivityKind kind)
{
    return std::string(agent::profile(kind).label);
}

uint32_t activity_colour(agent::ActivityKind kind)
{
    return agent::profile(kind).tint;
}

/// The state an agent shows: its activity while lit in the last 20 s, else the newest call of a working
/// turn, else none; the prompt shows as listening.
agent::Current agent_state(const agent::AgentBrain& brain)
{
    // Both conditions are needed: a brain lit lately may still have no current activity, and then
    // the pending calls below get their chance.
    if (brain.lit_lately() && !brain.current.is_nothing())
        return brain.current;
    // Covers a long call: one that started a minute ago is no longer lit, yet while its turn is
    // working and it is still pending, the agent shows that call's kind rather than idle.
    if (brain.insights.turn_state == insights::TurnState::Working && !brain.insights.pending.empty())
        return agent::Current::of(brain.insights.pending.back().kind);
    // The empty state is what callers test with `is_nothing`: it reads as IDLE on the agents card
    // and as SCANNING in the status line.
    return {};
}

// `render_status` draws with this size and font and `same_width` measures with them. They have to
// stay the same in both places, or a text of another width could be painted into a layout made for
// the old one.
constexpr float STATUS_TEXT_SIZE = 12;
constexpr std::string_view STATUS_FONT = "Menlo";

/// Whether two one-line texts take the same width: a label that keeps its width repaints without a layout.
bool same_width(
    gui::App& app, std::string_view family, float size, const std::string& a, const std::string& b)
{
    // Measures both texts unwrapped, as wide as they want to be, with the given font and size. The
    // text is drawn elsewhere, so those must match what the drawing element uses.
    gui::TextStyle style;
    style.font.family = gui::SharedString(family);
    style.font_size = size;
    style.white_space = gui::WhiteSpace::Nowrap;
    auto width = [&](const std::string& text) {
        return app.text_system()
            .measure(gui::SharedString(text), style, {}, gui::AvailableWidth::max_content())
            .width;
    };
    // The comparison is exact on purpose: the slightest difference costs one rebuild, while a
    // tolerance could leave a text cut off or out of place. In a fixed-width font "128" and "129"
    // agree, "99" and "100" do not.
    return width(a) == width(b);
}

} // namespace

// Builds two stacked lines: what was done and when, then what it cost. In the first line the tool
// name alone may shrink and be cut short, so a long name pushes neither the activity's label nor
// the age out of the row.
gui::Div recent_row(
    const agent::TimelineEntry& entry, int64_t now_ms, uint8_t agent, const hud::ShownAges& shown)
{
    gui::Div first = gui::div().flex().flex_row().items_center().gap(px(6));
    // The check comes before the cast, so that a number that is no agent is never turned into an
    // `AgentKind`. The list of a single lane passes 255 and gets no marks, since all its rows
    // belong to the same agent.
    if (agent < 3) {
        const hud::AgentDisplay& display = hud::agent_display(AgentKind(agent));
        first.child(plan_view::widgets::icon(fixed(display.icon), display.colour, 11));
    }
    // An entry without a tool still gets its empty, stretching cell: that cell is what holds the
    // age against the right edge.
    first.child(dot(activity_colour(entry.kind), 8))
        .child(gui::div()
                   .flex_none()
                   .text_xs()
                   .text_color(rgb(activity_colour(entry.kind)))
                   .child(gui::SharedString(activity_label(entry.kind))))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .truncate()
                   .text_xs()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .child(gui::SharedString(entry.tool.value_or(std::string()))));
    // An entry without a time has no age at all. The instant and the shared list go along with the
    // label so that the ages on screen can be told later; `render` empties that list at the start
    // of each frame.
    if (entry.at)
        first.child(hud::shown_age(gui::div()
                                       .flex_none()
                                       .text_xs()
                                       .text_color(rgb(palette::TEXT_MUTED))
                                       .child(gui::SharedString(ago_label(now_ms, *entry.at))),
            *entry.at, shown));
    // The fixed height keeps a row with neither tokens nor a subagent mark as tall as the others.
    // The sidebar's uniform list counts on that, as it places its rows by one common height.
    gui::Div second
        = gui::div().h(px(18)).flex().flex_row().items_center().gap(px(6)).pl(px(14)).text_xs().text_color(
            rgb(palette::TEXT_MUTED));
    // Only a missing count hides this text; a known count of zero is still written out.
    if (entry.output_tokens)
        second.child(gui::SharedString("+" + row_tokens(*entry.output_tokens) + " tokens"));
    if (entry.subagent)
        second.child(gui::div()
                         .p_x(px(4))
                         .rounded(px(3))
                         .border_1()
                         .border_color(rgba(palette::HAIRLINE))
                         .child("subagent"));
    return gui::div()
        .w_full()
        .flex()
        .flex_col()
        .gap(px(2))
        .p_x(px(12))
        .p_y(px(6))
        .border_b(px(1))
        .border_color(rgba(palette::WASH_HOVER))
        .child(std::move(first))
        .child(std::move(second));
}

namespace {

/// A recent row on the sidebar's fill: an opaque box whose pixels are kept under what it shows, so that a
/// build copies the rows that read as they did. Its elements and layout are kept too, in the list's place
/// `row`: a build lays out only the rows that read otherwise.
gui::AnyElement kept_recent_row(gui::Window& window, size_t row, const agent::TimelineEntry& entry,
    int64_t now_ms, uint8_t agent, const hud::ShownAges& shown)
{
    // Two digests are made. This first one covers what the row's pixels show and keys the painted
    // layer; the later one adds the exact instant and decides whether the elements are built
    // again. Anything new that `recent_row` draws must be added here, or a row would go on showing
    // its old pixels.
    detail::Digest key;
    key.add(uint64_t(agent));
    key.add(uint64_t(entry.kind));
    // A line break stands for "no tool", so that an entry without a tool does not digest like one
    // whose tool name is empty.
    key.add(entry.tool ? std::string_view(*entry.tool) : std::string_view("\n"));
    // The age goes in as the label it reads as, not as an instant. While time passes without
    // changing the label the kept pixels stay valid, and they are given up on the frame where the
    // label turns.
    key.add(entry.at ? std::string_view(ago_label(now_ms, *entry.at)) : std::string_view("\n"));
    // Shifted by one so that an absent count (0) differs from a known count of zero (1); 41 tokens
    // go in as 42.
    key.add(entry.output_tokens ? *entry.output_tokens + 1 : 0);
    key.add(uint64_t(entry.subagent));
    const uint64_t look = key.value();
    // The place is the position in the list, not the entry. When a new entry arrives the older
    // ones move down a row, and each place then holds another entry, which its digest shows.
    detail::Digest place;
    place.add("brain-recent-row");
    place.add(uint64_t(row));
    // What the row reads is all in `look` but for the age's instant, which the age label and the shown
    // ages (read at paint) follow.
    detail::Digest digest;
    digest.add(look);
    // All bits set marks an entry without a time, a value that no time after the epoch takes.
    digest.add(entry.at ? uint64_t(*entry.at) : ~uint64_t(0));
    // The builder captures its surroundings by reference, so it must run before this function
    // returns and must not be stored. The full width is set again on the outside because the kept
    // wrapper is what the list lays out.
    return gui::AnyElement(std::move(gui::kept(window, place.value(), digest.value(), [&] {
        return gui::div()
            .w_full()
            .bg(rgb(palette::WINDOW))
            .kept_opaque_layer(look)
            .child(recent_row(entry, now_ms, agent, shown));
    }).w_full()));
}

} // namespace

// Goes through the rows once, looking each kind up in the short list built so far. Rows of the
// kinds A, B, B, A, C give A 2, B 2, C 1. The sidebar passes its rows oldest first, so of two tied
// kinds the one met earliest in the log leads.
std::vector<std::pair<agent::ActivityKind, size_t>> activity_mix(
    const std::vector<const agent::TimelineEntry*>& rows)
{
    std::vector<std::pair<agent::ActivityKind, size_t>> mix;
    for (const agent::TimelineEntry* entry : rows) {
        auto found = std::find_if(
            mix.begin(), mix.end(), [&](const auto& kind) { return kind.first == entry->kind; });
        if (found == mix.end())
            mix.emplace_back(entry->kind, 1);
        else
            ++found->second;
    }
    // The sort must be stable: the list is still in order of first appearance here, and a plain
    // sort could let tied kinds trade places. The sidebar's chips would then jump, and its kept
    // strip, keyed by kinds and counts in order, would be painted again for nothing.
    std::stable_sort(
        mix.begin(), mix.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return mix;
}

// Puts the whole line together from the model and two values handed in, and reads no window state,
// so the caller decides which signal count is shown.
std::string status_text(bool live, const models::BrainModel& model, size_t signals)
{
    // A model may come without points or edges; they then count as zero instead of being read
    // through a null pointer.
    const size_t points = model.points ? model.points->size() : 0;
    const size_t axons = model.edges ? model.edges->size() : 0;
    // The full count of axons is shown beside the number drawn, which is capped by the model's
    // tuning. With 250000 edges and a `max_edges` of 90000 the line gives 250000 axons, 90000 of
    // them drawn; with 50000 edges both numbers are 50000.
    std::string text = std::string(live ? "LIVE" : "SCANNING") + " | "
        + std::string(models::caption(model.id)) + " | GENERATED IN CODE | NEURONS " + group_thousands(points)
        + " | AXONS " + group_thousands(axons) + " ("
        + group_thousands(std::min(axons, model.tuning.max_edges)) + " DRAWN) | SIGNALS "
        + group_thousands(signals);
    // The surface keeps one colour per face, so the number of face colours serves as the number of
    // triangles. Models without a surface leave this part out.
    if (model.surface)
        text += " | SURFACE " + group_thousands(model.surface->face_colors().size()) + " TRIANGLES";
    return text;
}

std::shared_ptr<const hud::HudAccess> BrainWindow::hud_access(Cx& cx)
{
    // Made on first use and then the same object for the life of the window. The window owns it,
    // so the callback holds the window weakly: a strong handle would be a cycle that keeps a
    // closed window alive. Once the window is gone the update has nothing to change, and its
    // result is dropped on purpose.
    if (!m_hud_access)
        m_hud_access = std::make_shared<const hud::HudAccess>(
            [weak = cx.weak_entity()](gui::App& app, const hud::HudChange& change) {
                (void)weak.update(app, [&](BrainWindow& self, Cx& vcx) {
                    // The change runs on the window's own card while the window is being updated.
                    // Redrawing and waking follow it here, so the HUD's handlers need to do
                    // neither.
                    change(self.hud);
                    vcx.notify();
                    self.wake(vcx);
                });
            });
    return m_hud_access;
}

std::shared_ptr<const telemetry::TelemetryAccess> BrainWindow::telemetry_access(Cx& cx)
{
    // Works as `hud_access` does, over the telemetry cards: made once, weak towards the window
    // that owns it, and redrawing after each change.
    if (!m_telemetry_access)
        m_telemetry_access = std::make_shared<const telemetry::TelemetryAccess>(
            [weak = cx.weak_entity()](
                gui::App& app, const std::function<void(telemetry::TelemetryCards&)>& change) {
                (void)weak.update(app, [&](BrainWindow& self, Cx& vcx) {
                    change(self.telemetry);
                    vcx.notify();
                    self.wake(vcx);
                });
            });
    return m_telemetry_access;
}

// Keeps at most one right-hand panel open in a narrow window by closing the one that was opened
// earlier. It compares the open flags with those left by the previous frame to find which panel is
// new, so it has to run once per frame, before anything is built. It changes the flags alone;
// where the panels are drawn follows from the slides.
void BrainWindow::narrow_rule(float width)
{
    viewport_width = width;
    // Both are open and at least one is new. If the side panel was there before, the plan is the
    // newcomer and the side panel is to give way. If the plan was there first, or both are new as
    // on the first frame, the result is false and the plan gives way. The two later branches note
    // which panel was opened alone, for the time the other one joins it.
    if (side_open && plan_open && !(side_was_open && plan_was_open))
        close_side_first = side_was_open && !plan_was_open;
    else if (plan_open && !side_open && !plan_was_open)
        close_side_first = true;
    else if (side_open && !plan_open && !side_was_open)
        close_side_first = false;
    // At a width of 1100 with the side panel open, opening the plan closes the side panel in the
    // same frame. Shrinking a window that has both open changes no flag, so the choice remembered
    // from the last opening decides. At exactly `NARROW_WIDTH` both may stay.
    if (side_open && plan_open && width < NARROW_WIDTH) {
        if (close_side_first)
            side_open = false;
        else
            plan_open = false;
    }
    // Stored after the closing above, not before: a panel just closed must count as closed, so
    // that opening it again is seen as new.
    side_was_open = side_open;
    plan_was_open = plan_open;
}

gui::Div BrainWindow::render_controls(gui::Window& window, Cx& cx)
{
    // The local has the method's name, hence the call through `this`.
    bool inspecting = this->inspecting(window, cx);
    // Null when no cable link is on offer. The button is still drawn then, just not lit.
    const registry::LinkOffer* cable = registry::find_link(cx, "cable");
    const std::string_view name = models::caption(stage.model->id);
    gui::Div model_button = clicked(
        window_host::control_button("brain-model",
            gui::SharedString("MODEL \u00b7 " + std::string(name) + (picker_open ? " \u25b4" : " \u25be")),
            picker_open),
        cx, [](BrainWindow& self, gui::Window&, Cx& vcx) {
            // Both times come from the element layer's clock, the one the outside press stamped
            // `picker_closed_at` with; mixing in another clock would make the difference
            // meaningless.
            const Instant now = clock_now(vcx);
            const bool guarded
                = self.picker_closed_at && now.duration_since(*self.picker_closed_at) < MENU_GUARD;
            // Cleared after the guard has been worked out, so it holds back one release. Trace:
            // the press closes the menu, the release 120 ms later is guarded and leaves it shut,
            // and the next click finds no time stored and opens it, however soon it comes.
            self.picker_closed_at.reset();
            if (self.picker_open)
                self.picker_open = false;
            else if (!guarded)
                self.picker_open = true;
        });
    gui::Div row = gui::div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .p_x(px(10))
                       .child(std::move(model_button))
                       .child(gui::div().w(px(1)).h(px(18)).flex_none().bg(rgb(palette::RULE)));
    // A camera preset: the angles are in degrees, and the rest of the camera is the same for all
    // of them.
    struct View {
        std::string_view id;
        std::string_view label;
        float yaw;
        float pitch;
    };
    // RESET repeats the angles the window starts with, so a change of the starting view in the
    // header has to be made here as well. TOP stops one degree short of straight down.
    constexpr View VIEWS[] = {
        { "brain-front", "FRONT", 180, 0 },
        { "brain-left", "LEFT", 90, 0 },
        { "brain-right", "RIGHT", -90, 0 },
        { "brain-top", "TOP", 0, -89 },
        { "brain-reset", "RESET", 145, -12 },
    };
    // The camera's buttons are one group, so that the tour can point at all of them.
    gui::Div views = gui::div().id("brain-views").flex().flex_row().items_center().gap(px(6)).flex_none();
    // The preset is captured by value, because the array lives on this function's stack and the
    // click comes after it is gone.
    for (const View& view : VIEWS)
        views.child(clicked(window_host::control_button(view.id, fixed(view.label), false), cx,
            [view](BrainWindow& self, gui::Window&, Cx&) {
                // A preset sets the whole camera, not just its angles, so earlier zooming is
                // undone too. Orbiting is switched off so that the chosen view stays put.
                self.fov = 36;
                self.yaw = view.yaw;
                self.pitch = view.pitch;
                self.distance = 3.3f;
                self.zoom = 1.0f;
                self.orbit = false;
            }));
    views.child(clicked(window_host::control_button("brain-orbit", "ORBIT (O)", orbit), cx,
        [](BrainWindow& self, gui::Window&, Cx&) { self.orbit = !self.orbit; }));
    row.child(onboarding::anchors::tour_anchor(std::move(views), "brain.views"));
    row.child(clicked(window_host::control_button("brain-cable", "CABLE (C)", cable && cable->shown()), cx,
        [](BrainWindow& self, gui::Window&, Cx& vcx) { self.toggle_cable(vcx); }));
    row.child(
        clicked(window_host::control_button("brain-color-agents", "COLOR BY AGENT (K)", colour_by_agent), cx,
            [](BrainWindow& self, gui::Window&, Cx&) { self.colour_by_agent = !self.colour_by_agent; }));
    row.child(clicked(window_host::control_button("brain-inspect", "INSPECT (I)", inspecting), cx,
        [](BrainWindow& self, gui::Window& w, Cx& vcx) { self.toggle_inspector(w, vcx); }));
    // Never lit, as this row is not built while the controls are hidden; for the same reason the
    // button can only hide. Hiding also takes away the recent tab, the edge tabs and the model
    // menu, but leaves open panels open.
    row.child(clicked(window_host::control_button("brain-hide", "HIDE CONTROLS (H)", false), cx,
        [](BrainWindow& self, gui::Window&, Cx&) { self.hide_controls = true; }));
    // The height of 44 is also subtracted in `render_hud_column` when it works out the room for
    // the cards, so the two numbers must change together. In a narrow window the row scrolls
    // sideways instead of wrapping.
    return gui::div()
        .w_full()
        .h(px(44))
        .flex_none()
        .border_b(px(1))
        .border_color(rgb(palette::RULE))
        .child(window_host::scrolling_row("brain-controls", controls_scroll, std::move(row)));
}

// Lays out the floating cards at the top left of the stage, from the room that the sliding panels,
// the bars and the recent tab leave. It picks one of three forms: a pill when narrow, the agent
// card with a one-line git card when low, or both cards in full.
gui::Div BrainWindow::render_hud_column(gui::Window& window, Cx& cx)
{
    // The eased slides are used, not the open flags, so the column moves along with the sidebar
    // and narrows while the right-hand panels come in.
    const float left = 14 + RECENT_WIDTH * ease(recent_slide);
    const float right = PANEL_WIDTH * ease(side_slide) + PANEL_WIDTH * ease(plan_slide);
    // Takes what is left between the panels, less the margins, up to 280. In a window 800 wide
    // with the sidebar and one panel open this is 800 - 274 - 300 - 28 = 198, which is under the
    // 200 that the cards need, so the pill is drawn.
    const float width = std::min(viewport_width - left - right - 28, 280.0f);
    // The bounds are written through a shared cell captured by value, so the paint callback does
    // not need the window itself.
    gui::Div column
        = gui::div()
              .id("brain-hud-column")
              .absolute()
              .top(px(14))
              .left(px(left))
              .flex()
              .flex_col()
              .gap(px(8))
              .child(gui::measure_layer([cell = hud_column](gui::Bounds bounds, gui::Window&, gui::App&) {
                  cell->write([&](std::optional<gui::Bounds>& stored) { stored = bounds; });
              }));
    column = swallowed(std::move(column), cx);
    gui::Div base = gui::div()
                        .id("brain-hud-agent")
                        .rounded(px(8))
                        .bg(alpha_of(palette::WINDOW, 0xD0))
                        .border_1()
                        .border_color(rgba(palette::HAIRLINE));
    // The pill form has no git card, so the compact flag is cleared rather than left over from an
    // earlier frame. The width can become tiny or negative between open panels; the pill is then
    // drawn 120 wide regardless.
    if (width < 200) {
        compact_git = false;
        return std::move(column.child(onboarding::anchors::tour_anchor(
            hud::render_pill(hud, std::move(base), std::max(width, 120.0f)), "brain.hud")));
    }
    const float controls = hide_controls ? 0.0f : 44.0f;
    // Leaves room below for the recent tab, under the same condition on which `render_stage` draws
    // it; otherwise an ordinary margin is enough.
    const float bottom = !hide_controls && recent_slide < 1.0f ? 94.0f : 28.0f;
    // What remains between the title bar (34), the controls, the status line (26) and the space
    // below. A window 800 high with controls and recent tab has 800 - 34 - 44 - 26 - 94 = 602. The
    // floor of 120 keeps very low windows from giving a negative height.
    const float available = std::max(viewport_height - 34 - controls - 26 - bottom, 120.0f);
    // The height set aside for the git card, 168 in full.
    float git = 168;
    if (hud.settings.collapsed)
        compact_git = false;
    else {
        // Below 820 the git card shrinks to one line and hands its room to the agent card: 42 is
        // the line's 34 plus the column's gap of 8. With 602 available the agent card may take
        // 560; with 882 the git card stays full and 714 remain. A collapsed agent card is low
        // enough for the full git card at any height.
        compact_git = available < 820;
        git = compact_git ? 42 : 168;
    }
    // The agent card gets the height the git card leaves, at least 120, as a limit it must fit
    // into.
    column.child(onboarding::anchors::tour_anchor(
        hud::render_agent_card(hud, std::move(base), width, std::max(available - git, 120.0f), hud_scrolls,
            hud_access(cx), uint64_t(reinterpret_cast<uintptr_t>(hud.live.get())), m_build_publishes),
        "brain.hud"));
    gui::Div card = gui::div()
                        .id("brain-hud-git")
                        .w(px(width))
                        .rounded(px(6))
                        .bg(alpha_of(palette::WINDOW, 0xD0))
                        .border_1()
                        .border_color(rgba(palette::HAIRLINE))
                        .p_x(px(12))
                        .cursor_pointer()
                        .hover([](gui::Style& s) { s.bg(rgb(palette::RAISED)); });
    // The one-line form. With no git panel an empty stretching box takes the place of its line, so
    // that the key hint stays at the right edge.
    if (compact_git) {
        card.h(px(34)).flex().flex_row().items_center().gap(px(8)).child(kept_xs("GIT", palette::TEXT_MUTED));
        if (git_panel)
            card.child(git_panel->line(window, cx, width));
        else
            card.child(gui::div().flex_1());
        card.child(kept_xs("G", palette::TEXT_SECONDARY));
    } else {
        // The full form. With no git panel only the heading row is left, and the card can still be
        // clicked.
        card.p_y(px(9)).flex().flex_col().gap(px(4)).child(
            gui::div()
                .flex()
                .flex_row()
                .justify_between()
                .child(kept_xs("GIT", palette::TEXT_MUTED))
                .child(kept_xs("OPEN (G)", palette::TEXT_SECONDARY)));
        if (git_panel)
            card.child(git_panel->element(window, cx));
    }
    // The column around it already swallows the press, so the card adds just the release.
    column.child(
        clicked(std::move(card), cx, [](BrainWindow& self, gui::Window&, Cx& vcx) { self.show_git(vcx); }));
    return column;
}

// Names the region under the pointer. `hover` is an index into the model's points, and it leads
// through `parcel_of` to a parcel and from there to the label of its lobe; a step that cannot be
// taken ends with no card, except for the label.
std::optional<gui::Div> BrainWindow::render_parcel_card()
{
    if (!hover)
        return std::nullopt;
    const models::BrainModel& model = *stage.model;
    // Not all models have parcels, and the index is checked against the model shown now, so one
    // that lies past its points draws nothing instead of reading out of bounds.
    if (!model.parcels || *hover >= model.parcel_of.size())
        return std::nullopt;
    const uint16_t parcel_index = model.parcel_of[*hover];
    // A point may carry a number that is no parcel of this model; it gets no card either.
    if (parcel_index >= model.parcels->size())
        return std::nullopt;
    const auto& parcel = (*model.parcels)[parcel_index];
    // Stays empty when the model has no labels or the lobe is not among them. The parcel's name
    // and code are worth showing without it.
    std::string division;
    if (model.labels && parcel.lobe < model.labels->size())
        division = (*model.labels)[parcel.lobe];
    // Keeps the card 14 clear of the right-hand panels while they slide.
    const float right = PANEL_WIDTH * ease(side_slide) + PANEL_WIDTH * ease(plan_slide) + 14;
    return gui::div()
        .id("brain-hud-parcel")
        .absolute()
        .bottom(px(38))
        .right(px(right))
        .p_x(px(12))
        .p_y(px(9))
        .flex()
        .flex_col()
        .gap(px(2))
        .rounded(px(6))
        .bg(alpha_of(palette::WINDOW, 0xD0))
        .border_1()
        .border_color(rgba(palette::HAIRLINE))
        .child(gui::div()
                   .text_sm()
                   .text_color(rgb(palette::TEXT))
                   .child(gui::SharedString((model.parcels_approximate ? "\u2248 " : "") + parcel.name)))
        .child(gui::div()
                   .text_xs()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT_MUTED))
                   .child(gui::SharedString(parcel.code + " \u00b7 " + division)));
}

// The pointer leads into `recent` or into a lane's timeline and is good only until that list next
// changes, so callers use it at once and do not keep it.
const agent::TimelineEntry* BrainWindow::latest_recent() const
{
    // `back()` needs a row, so `recent_all()` may answer true only while `recent` is not empty.
    if (recent_all())
        return &recent.back().second;
    const lanes::Lane& current = lanes.lanes()[followed_lane()];
    return current.brain.timeline.empty() ? nullptr : &current.brain.timeline.back();
}

uint64_t BrainWindow::recent_tab_signature() const
{
    // The same condition that keeps the tab out of `render_stage`. If the two drifted apart, a
    // hidden tab could cause rebuilds or a visible one could miss them.
    if (recent_slide >= 1.0f || hide_controls)
        return 0;
    // The count and the dot's colour repaint alone (`recent_tab_shown`).
    detail::Digest digest;
    // Whether there is any entry decides whether the tab has a dot, and the dot changes the tab's
    // layout. That takes a build, unlike a new count or colour.
    digest.add(uint64_t(latest_recent() != nullptr) + 1);
    return digest.value();
}

uint64_t BrainWindow::recent_tab_shown() const
{
    if (recent_slide >= 1.0f || hide_controls)
        return 0;
    const agent::TimelineEntry* latest = latest_recent();
    detail::Digest digest;
    digest.add(uint64_t(recent_count()));
    digest.add(latest ? uint64_t(activity_colour(latest->kind)) : 0);
    // Setting the lowest bit keeps a visible tab from ever giving 0, the value that stands for
    // hidden.
    return digest.value() | 1;
}

// Tries to bring the tab up to date without a layout. On false nothing has been written, so the
// shared text still fits the last layout until the caller has the tab built again.
bool BrainWindow::recent_count_repaints_alone(gui::App& app)
{
    // Counts with as many digits as before are taken to be equally wide in the fixed-width font
    // and are not measured: 41 to 42 passes at once, while 99 to 100 goes to `same_width`.
    std::string count = std::to_string(recent_count());
    if (count.size() != m_recent_laid_count.size()
        && !same_width(app, STATUS_FONT, STATUS_TEXT_SIZE, count, m_recent_laid_count))
        return false;
    *m_recent_count_text = gui::SharedString(count);
    // Kept for the next comparison. The dot's colour is replaced below only when there is an
    // entry; without one the tab has no dot to colour.
    m_recent_laid_count = std::move(count);
    if (const agent::TimelineEntry* latest = latest_recent())
        *m_recent_dot = activity_colour(latest->kind);
    return true;
}

gui::Div BrainWindow::render_recent_tab(Cx& cx)
{
    const float eased = ease(recent_slide);
    const agent::TimelineEntry* latest = latest_recent();
    // Notes the count this build lays out, which `recent_count_repaints_alone` compares the next
    // one with. The text goes into the shared string that the label reads as it paints.
    m_recent_laid_count = std::to_string(recent_count());
    *m_recent_count_text = gui::SharedString(m_recent_laid_count);
    // Paints nothing: it names the tab so that its count repaints from the last build.
    auto named = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [](gui::Bounds, int&, gui::Window& window, gui::App&) {
            window.keep_canvas(RECENT_TAB_CANVAS, false);
        });
    named.absolute().inset_0();
    // The tab leaves to the left and fades as the sidebar comes in: halfway through the eased
    // slide it is 20 to the left and half transparent.
    gui::Div tab
        = gui::div()
              .id("brain-recent-tab")
              .absolute()
              .bottom(px(38))
              .left(px(-40 * eased))
              .opacity(1 - eased)
              .flex()
              .flex_row()
              .items_center()
              .gap(px(6))
              .pl(px(8))
              .pr(px(10))
              .p_y(px(6))
              .bg(alpha_of(palette::WINDOW, 0xD0))
              .border_t(px(1))
              .border_r(px(1))
              .border_b(px(1))
              .border_color(rgba(palette::HAIRLINE))
              .rounded_r(px(6))
              .cursor_pointer()
              .hover([](gui::Style& s) { s.bg(rgb(palette::RAISED)); })
              .child(gui::measure_layer([cell = recent_tab](gui::Bounds bounds, gui::Window&, gui::App&) {
                  cell->write([&](std::optional<gui::Bounds>& stored) { stored = bounds; });
              }))
              .child(std::move(named))
              .child(gui::div().text_sm().text_color(rgb(palette::TEXT_SECONDARY)).child("\u203a"))
              .child(xs("RECENT", palette::TEXT_MUTED))
              .child(gui::div()
                         .text_xs()
                         .font_family("Menlo")
                         .text_color(rgb(palette::TEXT_SECONDARY))
                         .child(gui::live_text(m_recent_count_text)));
    if (latest) {
        // Of the latest activity's colour as it paints, so that a new one repaints from the last build.
        *m_recent_dot = activity_colour(latest->kind);
        // The painter captures the shared pointer and not the colour, so a value stored after this
        // build is the one it paints.
        auto shown = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
            [colour = m_recent_dot](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
                window.paint_quad(gui::fill(bounds, rgb(*colour)).corners(gui::Corners<float>::all(4)));
            });
        shown.flex_none().w(px(8)).h(px(8));
        tab.child(std::move(shown));
    }
    // Sets the flag alone. The slide follows it in the ticks that `clicked` has just brought back
    // to frame pace.
    return clicked(swallowed(std::move(tab), cx), cx,
        [](BrainWindow& self, gui::Window&, Cx&) { self.recent_open = true; });
}

// Shows the mix of activities as chips above a list with the newest entry first. The header and
// the chips are made from the rows as they are now; the list fetches its rows again when it is
// laid out.
gui::Div BrainWindow::render_recent_sidebar(Cx& cx)
{
    const float eased = ease(recent_slide);
    const bool all = recent_all();
    // Pointers into the window's own lists, used within this call alone. They must not be captured
    // by the row builder below, which runs later.
    std::vector<const agent::TimelineEntry*> rows;
    if (all)
        for (const auto& [kind, entry] : recent)
            rows.push_back(&entry);
    else
        for (const agent::TimelineEntry& entry : lanes.lanes()[followed_lane()].brain.timeline)
            rows.push_back(&entry);
    const size_t count = rows.size();
    gui::Div header = ui::side_panel::header(
        xs(gui::SharedString(std::string(all ? "RECENT \u00b7 ALL AGENTS \u00b7 " : "RECENT ACTIVITY \u00b7 ")
               + std::to_string(count)),
            palette::TEXT_MUTED),
        clicked(ui::side_panel::close_button("brain-recent-close", ui::side_panel::Edge::Left), cx,
            [](BrainWindow& self, gui::Window&, Cx&) { self.recent_open = false; }));
    gui::Div sidebar
        = ui::side_panel::slide_in("brain-recent-sidebar", ui::side_panel::Edge::Left, RECENT_WIDTH, eased)
              .child(std::move(header));
    sidebar = swallowed(std::move(sidebar), cx);
    // With no rows there is neither a strip nor a list, just a line that says so.
    if (count == 0)
        return std::move(sidebar.child(gui::div()
                                           .p_x(px(12))
                                           .p_y(px(10))
                                           .text_xs()
                                           .text_color(rgb(palette::TEXT_MUTED))
                                           .child("No activity yet. It appears as your agents work.")));
    gui::Div mix = gui::div()
                       .flex_none()
                       .flex()
                       .flex_row()
                       .flex_wrap()
                       .gap(px(5))
                       .p_x(px(10))
                       .p_y(px(8))
                       .border_b(px(1))
                       .border_color(rgb(palette::RULE))
                       .bg(rgb(palette::WINDOW)); // the panel's fill, so that it is an opaque box
    const std::vector<std::pair<agent::ActivityKind, size_t>> kinds = activity_mix(rows);
    // Kinds, counts and their order are all that varies in the strip, so together they can serve
    // as the key of its kept pixels. Whatever else the chips come to show has to go in here too.
    detail::Digest mix_key;
    for (const auto& [kind, times] : kinds) {
        mix_key.add(uint64_t(kind));
        mix_key.add(uint64_t(times));
    }
    mix.kept_opaque_layer(mix_key.value());
    for (const auto& [kind, times] : kinds)
        mix.child(gui::div()
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(px(4))
                      .p_x(px(6))
                      .p_y(px(2))
                      .rounded(px(4))
                      .bg(rgba(palette::WASH_FAINT))
                      .child(dot(activity_colour(kind), 7))
                      .child(xs(gui::SharedString(activity_label(kind)), palette::TEXT_SECONDARY))
                      .child(gui::div()
                                 .text_xs()
                                 .font_family("Menlo")
                                 .text_color(rgb(palette::TEXT))
                                 .child(gui::SharedString(std::to_string(times)))));
    // Rows are read from the window when the list builds them, so a list that shrank meanwhile draws fewer.
    auto build_rows = [weak = cx.weak_entity()](gui::Range range, gui::Window& window, gui::App& app) {
        // The builder holds the window weakly and gives back no rows when it has gone.
        std::vector<gui::AnyElement> built;
        auto view = weak.upgrade();
        if (!view)
            return built;
        const BrainWindow& self = view->read(app);
        // A system clock set before the epoch would give a negative time; it is held at zero.
        const int64_t now_ms = std::max<int64_t>(platform::time::unix_time_ms(), 0);
        // Asked again here instead of captured, as the choice between all agents and a single lane
        // may have changed since the list was made. The rows and their total must come from the
        // same source.
        const bool all_agents = self.recent_all();
        const auto& timeline = self.lanes.lanes()[self.followed_lane()].brain.timeline;
        const size_t total = all_agents ? self.recent.size() : timeline.size();
        for (size_t row = range.start; row < range.end && row < total; ++row) {
            // Turns the list over: of 5 entries, row 0 is entry 4, the newest, and row 4 is entry
            // 0. The loop keeps `row` below `total`, so the subtraction cannot wrap around.
            const size_t at = total - 1 - row;
            if (all_agents)
                built.push_back(kept_recent_row(window, row, self.recent[at].second, now_ms,
                    uint8_t(self.recent[at].first), self.recent_ages));
            else
                built.push_back(kept_recent_row(window, row, timeline[at], now_ms, 255, self.recent_ages));
        }
        return built;
    };
    return std::move(sidebar.child(std::move(mix))
                         .child(gui::uniform_list("brain-recent-list", count, std::move(build_rows))
                                    .track_scroll(recent_scroll)
                                    .flex_1()
                                    .min_h_0()
                                    .w_full()));
}

// Builds the handles that open the right-hand panels. Each one is there until its panel has slid
// in fully, so handle and panel cross-fade, and it stands against the edge of the other panel when
// that one is open.
std::vector<gui::Div> BrainWindow::render_edge_tabs(Cx& cx)
{
    const float side = ease(side_slide), plan = ease(plan_slide);
    // The frame the three tabs share: the position, the fade and the arrow. The caller adds the
    // contents and the click.
    auto tab = [&](std::string_view id, float top, float right, float opacity) {
        return gui::div()
            .id(fixed(id))
            .absolute()
            .top(px(top))
            .right(px(right))
            .opacity(opacity)
            .flex()
            .flex_row()
            .items_center()
            .gap(px(6))
            .pl(px(10))
            .pr(px(8))
            .p_y(px(6))
            .rounded_l(px(6))
            .border_t(px(1))
            .border_l(px(1))
            .border_b(px(1))
            .border_color(rgba(palette::HAIRLINE))
            .bg(alpha_of(palette::WINDOW, 0xD0))
            .cursor_pointer()
            .hover([](gui::Style& s) { s.bg(rgb(palette::RAISED)); })
            .child(gui::div().text_sm().text_color(rgb(palette::TEXT_SECONDARY)).child("\u2039"));
    };
    std::vector<gui::Div> layer;
    if (!hide_controls && side_slide < 1.0f) {
        // With the plan open the tab stands at the plan's left edge, 300 from the right. As the
        // side panel comes in, the tab moves up to 40 to the right and fades: with the plan open
        // and the side halfway it is at 280 and half transparent.
        const float right = PANEL_WIDTH * plan - 40 * side;
        const uint32_t fill_colour_now = fill_colour(context_fill);
        // The bar's track is 36 wide, so a fill of 0.25 draws 9. The clamp keeps a fill above 1
        // from running past the track.
        gui::Div telemetry_tab = tab("brain-telemetry-tab", 14, right, 1 - side)
                                     .child(xs("TELEMETRY", palette::TEXT_MUTED))
                                     .child(gui::div()
                                                .text_xs()
                                                .font_family("Menlo")
                                                .text_color(rgb(fill_colour_now))
                                                .child(gui::SharedString(fill_percent(context_fill))))
                                     .child(gui::div()
                                                .w(px(36))
                                                .h(px(4))
                                                .rounded(px(2))
                                                .bg(rgba(palette::WASH_STRONG))
                                                .child(gui::div()
                                                           .h_full()
                                                           .w(px(36 * std::clamp(context_fill, 0.0f, 1.0f)))
                                                           .rounded(px(2))
                                                           .bg(rgb(fill_colour_now))));
        // With the panel closed, its tab stands for it on the tour.
        if (side_slide == 0.0f)
            telemetry_tab = onboarding::anchors::tour_anchor(std::move(telemetry_tab), "brain.panel");
        layer.push_back(
            clicked(swallowed(std::move(telemetry_tab), cx), cx, [](BrainWindow& self, gui::Window&, Cx&) {
                // Both flags are set, because the panel remembers the tab last shown and would
                // otherwise open on TASKS when that was the last choice.
                self.side_open = true;
                self.tasks_tab = false;
            }));
        // No hosted tasks panel counts as nothing running; the tab then shows a muted 0.
        const size_t running = hosted_tasks ? hosted_tasks->count() : 0;
        gui::Div badge = gui::div()
                             .id("brain-tasks-tab-count")
                             .min_w(px(18))
                             .p_x(px(5))
                             .rounded(px(9))
                             .border_1()
                             .flex()
                             .justify_center()
                             .text_xs()
                             .font_family("Menlo")
                             .child(gui::SharedString(std::to_string(running)));
        if (running > 0)
            badge.bg(alpha_of(palette::ACCENT, 0x22))
                .border_color(alpha_of(palette::ACCENT, 0x80))
                .text_color(rgb(palette::ACCENT_BRIGHT));
        else
            badge.border_color(rgba(palette::HAIRLINE)).text_color(rgb(palette::TEXT_MUTED));
        gui::Div tasks_tab_element = tab("brain-tasks-tab", 54, right, 1 - side)
                                         .child(xs("TASKS", palette::TEXT_MUTED))
                                         .child(std::move(badge));
        layer.push_back(clicked(
            swallowed(std::move(tasks_tab_element), cx), cx, [](BrainWindow& self, gui::Window&, Cx&) {
                self.side_open = true;
                self.tasks_tab = true;
            }));
    }
    if (!hide_controls && plan_slide < 1.0f) {
        // No plan panel is mounted yet: its tab shows the state of no session.
        const plan_view::widgets::StatusLook look = plan_view::widgets::status_look(0);
        // Mirrors the tabs above: it stands against the side panel and goes as the plan comes in.
        gui::Div plan_tab
            = tab("brain-plan-tab", 94, PANEL_WIDTH * side - 40 * plan, 1 - plan)
                  .tooltip(gui::kit::tooltip("Show PLAN \u00b7 L"))
                  .child(
                      plan_view::widgets::icon("activity/plan-chevron-left.svg", palette::TEXT_SECONDARY, 12))
                  .child(plan_view::widgets::icon("activity/plan-list-checks.svg", look.color, 12))
                  .child(gui::div().w(px(36)).h(px(4)).rounded(px(2)).bg(rgba(palette::WASH_STRONG)));
        layer.push_back(
            clicked(swallowed(std::move(plan_tab), cx), cx, [](BrainWindow& self, gui::Window&, Cx&) {
                self.plan_open = true;
                // `narrow_rule` comes to the same answer when it sees the plan newly opened.
                // Setting it here also covers a click while the plan is already open and still
                // sliding in, which that rule does not see as a change.
                self.close_side_first = true;
            }));
    }
    return layer;
}

namespace {

/// One live lane as the agents card shows it.
struct AgentRow {
    // The position among all lanes, not among the rows: lanes that show no row are skipped, so the
    // two differ. It is compared with `followed_lane()` and names the row's element.
    size_t index = 0;
    AgentKind kind {};
    std::string label;
    std::string text;
    uint32_t colour = 0;
    float fill = 0;
    std::string model;
};

/// How a live lane's row reads: its state, and the tool of its newest call while it shows one.
struct RowLook {
    // A view into a literal or into the activity profile's label, so making a look copies no text.
    // This matters to the signature, which makes one per lane on every tick.
    std::string_view text;
    uint32_t colour = 0;
    // Points into the lane's timeline and is good only until the lane next changes; null when the
    // row shows no tool.
    const std::string* tool = nullptr;
};

// The one place that decides how a row reads. The card and its signature both go through it, so
// they cannot disagree about what has changed.
RowLook row_look(const lanes::Lane& lane)
{
    RowLook look { "IDLE", palette::TEXT_MUTED };
    const agent::Current state = agent_state(lane.brain);
    if (state.is_prompt()) {
        look = { "LISTENING", palette::ACTIVITY_PROMPT };
    } else if (std::optional<agent::ActivityKind> kind = state.kind()) {
        look = { agent::profile(*kind).label, activity_colour(*kind) };
    }
    // The state carries no tool, so it is taken from the newest entry of the timeline. An idle
    // lane shows none, though its last entry may still name one.
    if (!state.is_nothing() && !lane.brain.timeline.empty() && lane.brain.timeline.back().tool)
        look.tool = &*lane.brain.timeline.back().tool;
    return look;
}

// Also the guarantee the rows build on: `agent_rows` reads the label and `agents_card` the key of
// such a lane without checking again. A lane that has gone drops out even while it is still in the
// list.
bool shows_row(const lanes::Lane& lane)
{
    return lane.key && !lane.gone_at;
}

// Copies what the card draws into rows of its own, in the order of the lanes.
std::vector<AgentRow> agent_rows(const lanes::Lanes& lanes)
{
    std::vector<AgentRow> rows;
    for (size_t index = 0; index < lanes.lanes().size(); ++index) {
        const lanes::Lane& lane = lanes.lanes()[index];
        if (!shows_row(lane))
            continue;
        AgentRow row { .index = index, .kind = lane.kind, .label = std::string(*lane.label()) };
        const RowLook look = row_look(lane);
        row.text = std::string(look.text);
        row.colour = look.colour;
        if (look.tool)
            row.text += " \u00b7 " + *look.tool;
        row.fill = window::context_fill(lane.brain.context_tokens, lane.brain.model);
        row.model = lane.brain.model.value_or(std::string());
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// Has to take in everything the agents card draws, in step with `agent_rows` and `agents_card`: a
// detail added there and not here would stay stale until something else changes.
uint64_t BrainWindow::agents_card_signature() const
{
    // On every tick while the telemetry tab shows: digested as the rows read, without making them.
    size_t shown = 0;
    // A bool adds 0 or 1, so this counts the lanes that have a row. Fewer than two give 0, the
    // same limit below which `agents_card` makes no card.
    for (const lanes::Lane& lane : lanes.lanes())
        shown += shows_row(lane);
    if (shown < 2)
        return 0;
    detail::Digest digest;
    // The followed lane decides which row is highlighted, and the focus decides the subtitle. The
    // number of live lanes in the subtitle follows from the rows digested below.
    digest.add(uint64_t(followed_lane()));
    digest.add(uint64_t(lanes.focus().has_value()));
    for (size_t index = 0; index < lanes.lanes().size(); ++index) {
        const lanes::Lane& lane = lanes.lanes()[index];
        if (!shows_row(lane))
            continue;
        const RowLook look = row_look(lane);
        // Named with its namespace because, inside a member, the field `context_fill` hides the
        // function.
        const float fill = window::context_fill(lane.brain.context_tokens, lane.brain.model);
        digest.add(uint64_t(index));
        digest.add(uint64_t(lane.kind));
        digest.add(std::string_view(*lane.label()));
        digest.add(look.text);
        digest.add(look.tool ? std::string_view(*look.tool) : std::string_view("\n"));
        digest.add(uint64_t(look.colour));
        // The fill goes in as the percentage and the colour shown, not as the raw number, so a few
        // more tokens that read the same do not rebuild the card.
        digest.add(fill_percent_key(fill));
        digest.add(uint64_t(fill_colour(fill)));
        digest.add(lane.brain.model ? std::string_view(*lane.brain.model) : std::string_view());
    }
    return digest.value();
}

bool BrainWindow::followed_live() const
{
    // The same test as in `status_shown`, so this answer changes exactly when the status line
    // turns between LIVE and SCANNING.
    return !agent_state(lanes.lanes()[followed_lane()].brain).is_nothing();
}

std::optional<gui::Div> BrainWindow::agents_card(Cx& cx)
{
    const std::vector<AgentRow> shown = agent_rows(lanes);
    // A single agent gets no card, as there is nothing to choose between.
    if (shown.size() < 2)
        return std::nullopt;
    const size_t current = followed_lane();
    const bool glass = ui::glass::is_active();
    gui::Div rows = gui::div().flex().flex_col().p_x(px(4)).pb(px(6));
    for (const AgentRow& shown_row : shown) {
        const size_t index = shown_row.index;
        const lanes::Lane& lane = lanes.lanes()[index];
        const hud::AgentDisplay& display = hud::agent_display(lane.kind);
        const float fill = shown_row.fill;
        gui::Div row = gui::div()
                           .id(gui::ElementId("brain-telemetry-agent", index))
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(8))
                           .p_x(px(8))
                           .p_y(px(6))
                           .rounded(px(6))
                           .cursor_pointer()
                           .hover([](gui::Style& s) { s.bg(rgba(palette::WASH_FAINT)); })
                           .child(plan_view::widgets::icon(fixed(display.icon), display.colour, 14))
                           .child(gui::div()
                                      .flex_1()
                                      .min_w_0()
                                      .flex()
                                      .flex_col()
                                      .child(gui::div()
                                                 .min_w_0()
                                                 .truncate()
                                                 .text_xs()
                                                 .text_color(rgb(palette::TEXT))
                                                 .child(gui::SharedString(shown_row.label)))
                                      .child(gui::div()
                                                 .min_w_0()
                                                 .truncate()
                                                 .text_xs()
                                                 .text_color(rgb(shown_row.colour))
                                                 .child(gui::SharedString(shown_row.text))))
                           .child(gui::div()
                                      .flex_none()
                                      .flex()
                                      .flex_col()
                                      .items_end()
                                      .child(gui::div()
                                                 .text_xs()
                                                 .font_family("Menlo")
                                                 .text_color(rgb(fill_colour(fill)))
                                                 .child(gui::SharedString(fill_percent(fill))))
                                      .child(gui::div()
                                                 .max_w(px(90))
                                                 .truncate()
                                                 .text_xs()
                                                 .text_color(rgb(palette::TEXT_MUTED))
                                                 .child(gui::SharedString(shown_row.model))));
        if (index == current)
            row.bg(rgba(palette::tint(palette::WHITE, 0x0f)));
        // The click takes the lane's key and not its index, since lanes may have come or gone by
        // the time it happens. A click on the lane already focused is left to `toggle_lane_focus`.
        rows.child(clicked(std::move(row), cx,
            [key = *lane.key](BrainWindow& self, gui::Window&, Cx&) { self.toggle_lane_focus(key); }));
    }
    // With a lane focused the subtitle names the key that shows all again, in place of the count.
    const std::string subtitle
        = lanes.focus() ? std::string("focused \u00b7 \\ shows all") : std::to_string(shown.size()) + " live";
    return gui::div()
        .id("brain-telemetry-agents")
        .flex_none()
        .flex()
        .flex_col()
        .rounded(px(8))
        .border_1()
        .border_color(rgba(palette::HAIRLINE))
        .bg(glass ? rgba(palette::GLASS_FILL) : rgb(palette::CARD))
        .child(gui::div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .p_x(px(12))
                   .p_y(px(8))
                   .child(gui::div().text_sm().text_color(rgb(palette::TEXT)).child("Agents"))
                   .child(gui::div()
                              .text_xs()
                              .font_family("Menlo")
                              .text_color(rgb(palette::TEXT_SECONDARY))
                              .child(gui::SharedString(subtitle))))
        .child(std::move(rows));
}

// Builds the panel's frame with its two tabs and then the body of the one chosen: the hosted tasks
// panel, or a scrolling column of the agents card and the telemetry cards.
gui::Div BrainWindow::render_side_panel(gui::Window& window, Cx& cx)
{
    const float eased = ease(side_slide);
    // Both states have a border; the unselected one is transparent. Switching therefore does not
    // change a button's size and the labels stay where they are.
    auto switch_tab = [&](std::string_view id, std::string label, bool current, bool tasks_side) {
        gui::Div button = gui::div()
                              .id(fixed(id))
                              .p_x(px(8))
                              .p_y(px(2))
                              .rounded(px(4))
                              .border_1()
                              .text_xs()
                              .whitespace_nowrap()
                              .cursor_pointer()
                              .child(gui::SharedString(std::move(label)));
        if (current)
            button.bg(alpha_of(palette::ACCENT, 0x1C))
                .border_color(alpha_of(palette::ACCENT, 0x80))
                .text_color(rgb(palette::ACCENT_BRIGHT));
        else
            button.border_color(rgba(palette::TRANSPARENT))
                .text_color(rgb(palette::TEXT_MUTED))
                .hover([](gui::Style& s) { s.text_color(rgb(palette::TEXT_SECONDARY)); });
        // `tasks_side` is captured by value, as it is a parameter of this lambda and gone when the
        // click comes.
        return clicked(std::move(button), cx,
            [tasks_side](BrainWindow& self, gui::Window&, Cx&) { self.tasks_tab = tasks_side; });
    };
    const size_t running = hosted_tasks ? hosted_tasks->count() : 0;
    gui::Div tabs = gui::div()
                        .id("brain-panel-switch")
                        .flex()
                        .flex_row()
                        .gap(px(2))
                        .child(switch_tab("brain-panel-telemetry", "TELEMETRY", !tasks_tab, false))
                        .child(switch_tab("brain-panel-tasks",
                            running ? "TASKS \u00b7 " + std::to_string(running) : std::string("TASKS"),
                            tasks_tab, true));
    gui::Div header = ui::side_panel::header(std::move(tabs),
        clicked(ui::side_panel::close_button("brain-telemetry-close", ui::side_panel::Edge::Right), cx,
            [](BrainWindow& self, gui::Window&, Cx&) { self.side_open = false; }));
    gui::Div panel
        = ui::side_panel::slide_in("brain-telemetry", ui::side_panel::Edge::Right, PANEL_WIDTH, eased)
              .child(gui::measure_layer([cell = side_panel](gui::Bounds bounds, gui::Window&, gui::App&) {
                  cell->write([&](std::optional<gui::Bounds>& stored) { stored = bounds; });
              }))
              .child(std::move(header));
    // `render_edge_tabs` gives the same anchor to the telemetry tab only at a slide of 0, when
    // this panel is not built, so a frame has one such anchor at most.
    panel = onboarding::anchors::tour_anchor(swallowed(std::move(panel), cx), "brain.panel");
    // The tasks tab returns early, so the telemetry cards are not built while they cannot be seen.
    // With no hosted panel just the header is shown.
    if (tasks_tab) {
        if (hosted_tasks)
            panel.child(hosted_tasks->element(window, cx));
        return panel;
    }
    // The body takes the height the header leaves and may become smaller than its contents, which
    // is what makes it scroll instead of growing past the panel.
    gui::Div body = gui::div()
                        .id("brain-telemetry-body")
                        .flex_1()
                        .min_h_0()
                        .overflow_y_scroll()
                        .track_scroll(telemetry_scroll)
                        .p(px(10))
                        .flex()
                        .flex_col()
                        .gap(px(10));
    if (std::optional<gui::Div> agents = agents_card(cx))
        body.child(std::move(*agents));
    for (gui::Div& card : telemetry::render_cards(telemetry, telemetry_access(cx), window, m_build_publishes))
        body.child(std::move(card));
    return std::move(panel.child(std::move(body)));
}

// Frames the hosted plan panel. Without one the box slides in empty, so the layout is the same
// either way.
gui::Div BrainWindow::render_plan_panel(gui::Window& window, Cx& cx)
{
    const float eased = ease(plan_slide);
    // The last argument moves the plan left by what the side panel covers, so the two stand side
    // by side: with both open the plan begins 300 from the right edge.
    gui::Div panel = ui::side_panel::slide_in(
        "brain-plan", ui::side_panel::Edge::Right, PANEL_WIDTH, eased, PANEL_WIDTH * ease(side_slide));
    // The panel's beats (its clock marks, a running tool) repaint its box alone, not the window.
    panel.overflow_hidden().confine();
    if (plan_panel)
        panel.child(plan_panel->element(window, cx));
    return swallowed(std::move(panel), cx);
}

std::string BrainWindow::status_shown() const
{
    // The text is read without a further check, so `notice_shown()` may be true only while a
    // notice is stored.
    if (notice_shown())
        return notice->first;
    const lanes::Lane& lane = lanes.lanes()[followed_lane()];
    // Uses the signal count stored by the tick rather than counting now, so a frame built between
    // two ticks shows the number that is already on screen.
    return status_text(!agent_state(lane.brain).is_nothing(), *stage.model, m_status_signals);
}

// Only the meter is checked for its width. The text beside it sits in a stretching cell that cuts
// off what does not fit, so it can change freely without a layout. On false neither text has been
// touched.
bool BrainWindow::status_repaints_alone(gui::App& app)
{
    std::string meter = m_status_meter.value_or(std::string());
    if (meter != m_status_laid_meter
        && !same_width(app, STATUS_FONT, STATUS_TEXT_SIZE, meter, m_status_laid_meter))
        return false;
    *m_status_text = gui::SharedString(status_shown());
    *m_status_meter_text = gui::SharedString(meter);
    // Becomes the text the next meter is compared with; its width equals the one laid out, so
    // later comparisons still hold.
    m_status_laid_meter = std::move(meter);
    return true;
}

gui::Div BrainWindow::render_status(Cx&)
{
    // Falls back to reading the frame meter directly as long as no tick has stored a label yet.
    std::string meter = m_status_meter
        ? *m_status_meter
        : perf->read([](const perf::PerfMeter& m) { return perf::perf_label(m); });
    *m_status_text = gui::SharedString(status_shown());
    *m_status_meter_text = gui::SharedString(meter);
    m_status_laid_meter = std::move(meter);
    // Paints nothing: it names the line so that its texts repaint from the last build.
    auto named = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [](gui::Bounds, int&, gui::Window& window, gui::App&) { window.keep_canvas(STATUS_CANVAS, false); });
    named.absolute().inset_0();
    // The height of 26 is counted in `render_hud_column` as well, so a change here has to be made
    // there too.
    return gui::div()
        .id("brain-status")
        .relative()
        .w_full()
        .h(px(26))
        .flex_none()
        .flex()
        .flex_row()
        .items_center()
        .gap(px(12))
        .p_x(px(12))
        .border_t(px(1))
        .border_color(rgb(palette::RULE))
        .text_size(px(STATUS_TEXT_SIZE))
        .font_family(gui::SharedString(STATUS_FONT))
        .text_color(rgb(palette::TEXT_SECONDARY))
        .whitespace_nowrap()
        .child(gui::measure_layer([cell = status_line](gui::Bounds bounds, gui::Window&, gui::App&) {
            cell->write([&](std::optional<gui::Bounds>& stored) { stored = bounds; });
        }))
        .child(std::move(named))
        .child(gui::div()
                   .id("brain-status-text")
                   .flex_1()
                   .min_w_0()
                   .truncate()
                   .child(gui::live_text(m_status_text)))
        .child(gui::div()
                   .flex_none()
                   .pl(px(12))
                   .border_l(px(1))
                   .border_color(rgb(palette::RULE))
                   .child(gui::live_text(m_status_meter_text)));
}

// Stacks the window's middle part: the canvas at the bottom, then the HUD column, the parcel card,
// the lanes row, the recent tab or sidebar, the edge tabs and the panels. The stage's own pointer
// handlers sit on the container, which is why the floating pieces swallow their presses.
gui::Div BrainWindow::render_stage(gui::Window& window, Cx& cx)
{
    const float width = viewport_width;
    const float left = RECENT_WIDTH * ease(recent_slide);
    const float right = PANEL_WIDTH * ease(side_slide) + PANEL_WIDTH * ease(plan_slide);
    // The middle of the part that no panel covers, where the brain should appear. The 1 keeps that
    // part from vanishing or turning negative when the panels are wider than the window.
    const float centre = left + std::max(width - left - right, 1.0f) / 2;
    // Twice the longer way from the centre to an edge, so that the canvas is centred there and
    // still reaches both sides. In a window 1400 wide with the sidebar and the side panel open,
    // the centre is 260 + 840 / 2 = 680 and the layer 2 * 720 = 1440 wide, from -40 to 1400; the
    // container cuts off the overhang.
    const float layer_width = 2 * std::max({ centre, width - centre, 0.5f });
    gui::Div stage_element = gui::div()
                                 .id("brain-stage")
                                 .relative()
                                 .flex_1()
                                 .min_h_0()
                                 .w_full()
                                 .overflow_hidden()
                                 .child(stage_view::measure_clip(clip))
                                 .child(gui::div()
                                            .absolute()
                                            .top(px(0))
                                            .bottom(px(0))
                                            .left(px(centre - layer_width / 2))
                                            .w(px(layer_width))
                                            .child(stage_view::measure_canvas(clip, placement)))
                                 .on_mouse_down(gui::MouseButton::Left, cx.listener(&BrainWindow::mouse_down))
                                 .on_mouse_up(gui::MouseButton::Left, cx.listener(&BrainWindow::mouse_up))
                                 .on_mouse_move(cx.listener(&BrainWindow::mouse_move))
                                 .on_scroll_wheel(cx.listener(&BrainWindow::scroll));
    stage_element.child(render_hud_column(window, cx));
    if (std::optional<gui::Div> parcel = render_parcel_card())
        stage_element.child(std::move(*parcel));
    if (lane_strip) {
        // Starts right of the HUD column at its full width: 14 of margin, the sidebar, 280 for the
        // cards and 12 between. That is 306 with the sidebar shut. The row does not move closer
        // when the column is narrower.
        gui::Div row = gui::div()
                           .id("brain-lanes-row")
                           .absolute()
                           .top(px(14))
                           .left(px(14 + left + 280 + 12))
                           .right(px(right + 14))
                           .h(px(38))
                           .child(*lane_strip);
        // A strip without chips is not pointed at: the tour passes over it.
        if (!lane_strip->read(cx).chips.empty())
            row = onboarding::anchors::tour_anchor(std::move(row), "brain.lanes");
        stage_element.child(std::move(row));
    }
    // The tab is built until the sidebar is fully in. When it is not drawn, its stored bounds are
    // cleared, since nothing would paint them anew and a partial repaint must not aim at where the
    // tab used to be.
    if (recent_slide < 1.0f && !hide_controls)
        stage_element.child(render_recent_tab(cx));
    else
        recent_tab->write([](std::optional<gui::Bounds>& placed) { placed.reset(); });
    // The sidebar and the two panels go by their slides and not their open flags, so one that is
    // closing stays built until it has left the window.
    if (recent_slide > 0.0f)
        stage_element.child(render_recent_sidebar(cx));
    // Added before the panels, so a panel sliding in covers its fading tab. The side panel comes
    // last and lies over the plan where the two meet.
    for (gui::Div& tab : render_edge_tabs(cx))
        stage_element.child(std::move(tab));
    if (plan_slide > 0.0f)
        stage_element.child(render_plan_panel(window, cx));
    if (side_slide > 0.0f)
        stage_element.child(render_side_panel(window, cx));
    return onboarding::anchors::tour_anchor(std::move(stage_element), "brain.stage");
}

// Puts the frame together from top to bottom and lays the model menu, the tasks dialog and the
// tour over it. The lists of painted places are emptied and the size is taken over before any
// piece is built, as the pieces fill the first and read the second.
gui::AnyElement BrainWindow::render(gui::Window& window, Cx& cx)
{
    auto timed = frame_trace::span("brain.render");
    const Instant started = Instant::now();
    // This frame's paint says where the parts that repaint alone lie.
    hud.live->painted = {};
    hud.live->revealed = {};
    telemetry.live->painted = {};
    telemetry.live->ages.clear();
    recent_ages->clear();
    const gui::Size size = window.viewport_size();
    viewport_height = size.height;
    // Comes before the pieces because it sets `viewport_width`, which they lay themselves out by,
    // and settles which panels are open.
    narrow_rule(size.width);

    // The title bar names the project, with the session's title when it has one, and shows nothing
    // there while no session is followed.
    std::optional<gui::SharedString> detail;
    if (followed_session)
        detail = gui::SharedString(followed_session->title
                ? followed_session->project + " \u00b7 " + *followed_session->title
                : followed_session->project);
    // Keys are taken in the capture phase, so `key_down` sees them before the elements inside the
    // window do.
    gui::Div root = gui::div()
                        .id("brain-window")
                        .relative()
                        .size_full()
                        .flex()
                        .flex_col()
                        .text_color(rgb(palette::TEXT))
                        .track_focus(focus_handle)
                        .key_context(fixed(KEY_CONTEXT))
                        .capture_key_down(cx.listener(&BrainWindow::key_down))
                        .capture_any_mouse_up(window_host::pick_release(runtime, "brain-inspect"))
                        .child(window_host::titlebar("ORVILAN \u00b7 BRAIN",
                            gui::SharedString(build_info::DesktopBuildInfo::current().dev_label()),
                            std::move(detail), std::nullopt,
                            tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour))
                                 : std::nullopt));
    // Once there is a stage view the root has no fill of its own, so as not to cover it.
    if (!stage_view)
        root.bg(rgb(render::BACKGROUND));
    if (!hide_controls)
        root.child(render_controls(window, cx));
    root.child(render_stage(window, cx));
    root.child(render_status(cx));
    // The menu stays built while it fades out, until its reveal is back at 0.
    if (!hide_controls && (picker_open || picker_reveal > 0.0f)) {
        gui::Div menu = picker::menu("brain-model-menu");
        for (size_t number = 0; number < models::ALL_MODELS.size(); ++number) {
            const models::BrainModelId id = models::ALL_MODELS[number];
            // The number shown is the position plus one, matching the digit keys the hint below
            // the rows speaks of. The last value marks the row of the model in use.
            picker::PickerRow row { std::to_string(number + 1), std::string(models::name(id)),
                "Generated in code", std::string(models::blurb(id)), id == stage.model->id };
            gui::Div element
                = picker::row(gui::SharedString("brain-model-" + std::string(models::slug(id))), row);
            // Rows take clicks only while the menu is open; during the fade-out a click must not
            // switch the model.
            if (picker_open)
                element = clicked(std::move(element), cx,
                    [id](BrainWindow& self, gui::Window&, Cx&) { self.switch_model(id); });
            menu.child(std::move(element));
        }
        menu.child(picker::hint("M cycles models \u00b7 1\u20139 jumps to one"));
        if (picker_open) {
            // Keeps a press inside the menu from also reaching the stage below it.
            menu.on_mouse_down(gui::MouseButton::Left,
                [](const gui::MouseDownEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); });
            menu.on_mouse_down_out(
                cx.listener([](BrainWindow& self, const gui::MouseDownEvent&, gui::Window&, Cx& vcx) {
                    // The menu may have been closed since this frame was built, for example by a
                    // key; the closing time must not be stamped a second time then.
                    if (!self.picker_open)
                        return;
                    self.picker_open = false;
                    // Starts the time of `MENU_GUARD`, in case this press landed on the model
                    // button and its release is about to arrive there.
                    self.picker_closed_at = clock_now(vcx);
                    vcx.notify();
                    self.wake(vcx);
                }));
        }
        // Placed from the top of the window: 34 for the title bar and 40 into the controls row, so
        // the menu overlaps the lower 4 of that row's 44.
        root.child(gui::div()
                       .absolute()
                       .top(px(34 + 40))
                       .left(px(10))
                       .child(picker::reveal(std::move(menu), picker_reveal)));
    }
    // The dialog belongs to the whole window and not to the side panel, so it can show even while
    // the panel is closed or on its other tab.
    if (hosted_tasks)
        if (std::optional<gui::AnyElement> dialog = hosted_tasks->overlay(window, cx))
            root.child(std::move(*dialog));
    // Added last, so that the tour lies over everything else, dialog included.
    if (tour)
        root.child(onboarding::layer::mounted(*tour));
    // Measures the building of the elements in this method; layout and painting come after it
    // returns and are not in this number.
    perf->write([&](perf::PerfMeter& meter) { meter.spend(Instant::now().duration_since(started)); });
    return root;
}

} // namespace rarar::window
