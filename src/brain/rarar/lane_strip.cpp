/*
 * Builds the row of agent chips and decides how much of it has to be drawn again. build_chips_into
 * turns the lanes into plain LaneChip values, refresh compares such a list with the one on screen
 * and answers with a Redraw, and render lays out the chips that fit, with a "+N" pill for the
 * rest. The spinners work through the shared `spin`: refresh sets its clock, render clears its
 * painted areas, and each spinner notes its own area as it paints. A click hands the chip's key to
 * on_chip.
 */
#include "brain/rarar/lane_strip.hpp"

#include "agents/plan_view/icons.hpp"
#include "agents/plan_view/sessions.hpp"
#include "brain/rarar/hud.hpp"
#include "brain/rarar/hud_widgets.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace palette = gui::kit::palette;

namespace rarar::lane_strip {

using gui::px;
using gui::rgb;
using gui::rgba;

namespace {

// About 30 repaints a second. The limit holds back lists that merely animate; a list that reads
// differently is redrawn at once.
constexpr auto REPAINT_EVERY = std::chrono::milliseconds(33);
// An 11 px icon has a half diagonal of 7.8 px and a half side of 5.5 px, so a turn takes it 2.3 px
// past its box. With one more pixel for the edges that is 3.3, rounded up to 4.
constexpr float SPIN_REACH = 4;
// The focused and the hovered chip, deeper than the strip.
constexpr uint32_t FOCUSED_CHIP = 0x1A1D24F0;
constexpr uint32_t HOVERED_CHIP = 0x20242CF0;

float seconds_between(Instant later, Instant earlier)
{
    return std::chrono::duration<float>(later.duration_since(earlier)).count();
}

// The chip's visibility from 0 to 1, in steps of 0.05. With reduced motion it jumps straight
// between the two ends.
float chip_appear(const lanes::Lane& lane, Instant now, bool reduce_motion)
{
    if (reduce_motion)
        return lane.gone_at ? 0.0f : 1.0f;
    float appear = std::min(std::max(seconds_between(now, lane.born_at), 0.0f) / lanes::FADE_SECONDS, 1.0f);
    // The smaller of fade-in and fade-out wins, so a lane that leaves while still appearing does
    // not jump. Gone at 30 % of its fade-in, it still rises to 0.65, where both curves meet, and
    // then falls to 0.
    if (lane.gone_at)
        appear = std::min(appear,
            1.0f - std::min(std::max(seconds_between(now, *lane.gone_at), 0.0f) / lanes::FADE_SECONDS, 1.0f));
    // Coarse steps let lists built shortly after each other compare equal in looks_same, which
    // saves redraws of the whole strip. 0.512 becomes 0.5, and 0.98 already counts as 1.
    return std::round(appear * 20.0f) / 20.0f;
}

/// `into` as the text reads, none when it is empty.
void assign_text(std::optional<std::string>& into, const std::optional<SharedText>& text)
{
    if (!text || (*text)->empty())
        into.reset();
    else if (into)
        *into = **text;
    else
        into.emplace(**text);
}

// The part above the next lower whole number, so it is never negative: -0.25 gives 0.75.
float frac(float value)
{
    return value - std::floor(value);
}

} // namespace

std::string_view agent_name(AgentKind agent)
{
    return hud::agent_display(agent).name;
}

void build_chips_into(std::vector<LaneChip>& chips, const lanes::Lanes& set, size_t current,
    const plan_view::sessions::SessionIndex* index, Instant now, int64_t now_ms, bool reduce_motion)
{
    // Every tick, for chips that mostly read as they did: each field is assigned over the last list's,
    // so that its strings keep their room and a tick allocates nothing.
    size_t count = 0;
    const bool focus = set.focus().has_value();
    for (size_t position = 0; position < set.lanes().size(); ++position) {
        const lanes::Lane& lane = set.lanes()[position];
        // Lanes without a key get no chip, so a chip's index can be smaller than its lane's
        // position. `current` is a lane position and is therefore compared with `position`, not
        // with `count`.
        if (!lane.key)
            continue;
        if (count == chips.size())
            chips.emplace_back();
        // The slot may still hold another lane's values from the last tick, so each field has to
        // be set or reset on every pass. A new field left out here would show stale data. The
        // reference is good until the next emplace_back, which may move the chips.
        LaneChip& chip = chips[count++];
        chip.key = lane.key;
        chip.agent = lane.kind;
        chip.hub = lane.hub;
        bool titled = false;
        if (index) {
            // A transcript or rollout is its own plan path: looked up as it is, not copied every tick.
            std::optional<std::filesystem::path> made;
            // May point into `made`, which is declared outside the branches so that it lives as
            // long as this pointer is used.
            const std::filesystem::path* path = nullptr;
            if (const auto* claude = lane.key->get<LaneKey::Claude>())
                path = &claude->path;
            else if (const auto* codex = lane.key->get<LaneKey::Codex>())
                path = &codex->path;
            else if ((made = lane.key->plan_path()))
                path = &*made;
            // A session that is not in the index, or has an empty title, leaves `titled` false,
            // and the lane's own label is used.
            if (path)
                if (auto found = index->session(*path); found && !found->second->title->empty()) {
                    chip.label = *found->second->title;
                    titled = true;
                }
        }
        if (!titled)
            chip.label = *lane.label();
        assign_text(chip.project, lane.meta.project);
        // The tracker's branch comes first. assign_text clears the field when that is missing or
        // empty, and the lane's metadata then fills the gap.
        assign_text(chip.branch, lane.tracker->info().branch);
        if (!chip.branch)
            assign_text(chip.branch, lane.meta.branch);
        chip.model = lane.brain.model;
        // The tool of the newest timeline entry. It is copied whatever the status is; the drawing
        // and the tooltip show it at status 1 alone.
        if (lane.brain.timeline.empty())
            chip.tool.reset();
        else
            chip.tool = lane.brain.timeline.back().tool;
        chip.appear = chip_appear(lane, now, reduce_motion);
        // Without a focus both flags are false and all chips look alike. With one, the chip at
        // `current` is focused and the others are dimmed.
        chip.focused = focus && position == current;
        chip.dimmed = focus && position != current;
        // These values stay for a lane whose tracker keeps no plan; a total of 0 also hides the
        // progress bar.
        chip.done = 0;
        chip.total = 0;
        chip.status = 0;
        if (const auto* plan = dynamic_cast<const lanes::PlanLaneTracker*>(lane.tracker.get())) {
            chip.status = uint8_t(plan->plan().status(now_ms));
            // Counts the latest run alone: five steps with two completed give done 2 and total 5,
            // whatever earlier runs held.
            if (!plan->plan().runs().empty()) {
                const auto& steps = plan->plan().runs().back().steps;
                chip.total = uint32_t(steps.size());
                chip.done = uint32_t(std::count_if(steps.begin(), steps.end(), [](const auto& step) {
                    return step.status == live_diff::plan_records::ItemStatus::Completed;
                }));
            }
        }
    }
    // Cuts off chips left over from a longer list of the last tick.
    chips.resize(count);
}

// The same list built from nothing, for callers that have no earlier one to reuse.
std::vector<LaneChip> build_chips(const lanes::Lanes& set, size_t current,
    const plan_view::sessions::SessionIndex* index, Instant now, int64_t now_ms, bool reduce_motion)
{
    std::vector<LaneChip> chips;
    build_chips_into(chips, set, current, index, now, now_ms, reduce_motion);
    return chips;
}

// The lines are agent and label, then project and branch if either is known, then status with tool
// and model, then the hub note, and last the click hint. The separator between project and branch
// appears when both exist.
std::string chip_tooltip(const LaneChip& chip)
{
    std::string text = std::string(agent_name(chip.agent)) + " \u00b7 " + chip.label;
    if (chip.project || chip.branch) {
        text += "\n";
        if (chip.project)
            text += *chip.project;
        if (chip.project && chip.branch)
            text += " \u00b7 ";
        if (chip.branch)
            text += *chip.branch;
    }
    text += "\n" + std::string(plan_view::widgets::status_look(chip.status).text);
    if (chip.status == 1 && chip.tool)
        text += " \u00b7 " + *chip.tool;
    if (chip.model)
        text += " \u00b7 " + *chip.model;
    if (chip.hub)
        text += "\nLive Diff, Git and TASKS follow this session";
    text += chip.focused ? "\nClick to show every agent \u00b7 \\" : "\nClick to focus this agent \u00b7 [ ]";
    return text;
}

// One line per hidden chip, then the key hint. An empty span would give a text that starts with a
// line break; render calls this when at least one chip is hidden.
std::string overflow_tooltip(std::span<const LaneChip> hidden)
{
    std::string lines;
    for (const LaneChip& chip : hidden) {
        if (!lines.empty())
            lines += "\n";
        lines += std::string(agent_name(chip.agent)) + " \u00b7 " + chip.label;
    }
    return lines + "\n[ ] cycles through every agent";
}

bool animating(std::span<const LaneChip> chips, size_t fit, bool reduce)
{
    if (reduce)
        return false;
    // At least one chip counts as shown, even with a fit of 0. looks_same and render use the same
    // rule and must stay in step with it, or a visible chip could change or spin without a redraw.
    const std::span<const LaneChip> shown = chips.first(std::min(chips.size(), std::max<size_t>(fit, 1)));
    return std::any_of(
        shown.begin(), shown.end(), [](const LaneChip& c) { return c.appear < 1.0f || c.status == 1; });
}

namespace {

/// Whether two lists look the same at `fit`: the chips in view field by field, those behind the "+N"
/// pill by what its tooltip names of them (their tools turn with every event, unseen).
bool looks_same(const std::vector<LaneChip>& a, const std::vector<LaneChip>& b, size_t fit)
{
    if (a.size() != b.size())
        return false;
    const size_t shown = std::min(std::max<size_t>(fit, 1), a.size());
    for (size_t index = 0; index < a.size(); ++index) {
        const bool same = index < shown ? a[index] == b[index]
                                        : a[index].key == b[index].key && a[index].agent == b[index].agent
                && a[index].label == b[index].label;
        if (!same)
            return false;
    }
    return true;
}

} // namespace

Redraw LaneStrip::refresh(
    std::vector<LaneChip>&& next, size_t fit_in, bool reduce, Instant now, float clock_in)
{
    // Compared before the new values are stored below, since afterwards there would be no
    // difference left to find.
    const bool unchanged = fit_in == fit && reduce == reduce_motion && looks_same(next, chips, fit_in);
    const bool settled = !animating(next, fit_in, reduce);
    const bool fresh = painted_at && now.duration_since(*painted_at) < REPAINT_EVERY;
    // The caller gets the old list back in `next` and can hand it to build_chips_into, which
    // reuses its strings. The new list is kept even when the answer is None, so changes hidden
    // behind the pill are not lost.
    chips.swap(next);
    fit = fit_in;
    reduce_motion = reduce;
    // Take an unchanged list with a running chip: 20 ms after the last paint the answer is None,
    // after 40 ms it is Spinners. A changed list gives Strip in both cases. On None the paint time
    // and the clock stay as they were, so the interval keeps counting from the last real paint.
    if (unchanged && (settled || fresh))
        return Redraw::None;
    painted_at = now;
    spin->clock = clock_in;
    // Fading chips are in the list (`appear`): an unchanged list that animates only turns its spinners.
    return unchanged ? Redraw::Spinners : Redraw::Strip;
}

gui::Div LaneStrip::chip(size_t index, const LaneChip& chip) const
{
    const hud::AgentDisplay& agent = hud::agent_display(chip.agent);
    const plan_view::widgets::StatusLook look = plan_view::widgets::status_look(chip.status);
    const float shown = std::clamp(chip.appear, 0.0f, 1.0f);
    // A cubic curve that starts fast and settles slowly: half visible gives 0.875. The bottom
    // margin is then 2 px, a lift of 1 px, and the opacity is 0.875, or 0.48 for a dimmed chip.
    const float eased = 1.0f - (1.0f - shown) * (1.0f - shown) * (1.0f - shown);
    gui::AnyElement status_icon
        = plan_view::widgets::icon(gui::SharedString::from_static(look.icon), look.color, 11);
    // At status 1 the still icon is replaced by a canvas of the same size, so the chip keeps its
    // width when the status changes. With reduced motion the still icon remains.
    if (chip.status == 1 && !reduce_motion) {
        // The spinner reads the clock as it paints.
        auto spinner = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
            [spin = spin, index, icon = look.icon, colour = look.color](
                gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
                // One full turn per 0.9 on the clock; frac drops the whole turns. A clock of 1.2
                // is 1.33 turns and draws the icon at 120 degrees.
                window.paint_svg(bounds, icon, rgb(colour),
                    gui::Transformation::rotate(2.0f * 3.14159265f * frac(spin->clock / 0.9f)));
                // A turned icon reaches past its box by its half diagonal; a pixel more for its edges.
                const gui::Bounds reach = window.transform().apply(bounds).inset(-SPIN_REACH);
                // Indexed by chip, so the list may have to grow by several places at once. Chips
                // without a spinner leave a default entry in between.
                if (spin->painted.size() <= index)
                    spin->painted.resize(index + 1);
                spin->painted[index] = reach;
                window.keep_canvas(spin->key(index), false);
            });
        spinner.w(px(11)).h(px(11)).flex_none();
        status_icon = std::move(spinner);
    }
    gui::Div pill
        = gui::div()
              .id(gui::ElementId("brain-lane", index))
              // A bottom margin lifts a centred chip by half of it: 8 px above its place at first.
              .mb(px(16.0f * (1.0f - eased)))
              .h(px(30))
              .flex_none()
              .flex()
              .flex_row()
              .items_center()
              .gap(px(6))
              .p_x(px(10))
              .rounded_full()
              .border_1()
              .border_color(chip.focused ? rgb(agent.colour) : rgb(palette::RULE))
              .bg(chip.focused ? rgba(FOCUSED_CHIP) : rgba(palette::tint(palette::CARD, 0xd8)))
              .hover([](gui::Style& s) { s.bg(rgba(HOVERED_CHIP)); })
              .opacity(chip.dimmed ? eased * 0.55f : eased)
              .cursor_pointer()
              .tooltip(gui::kit::tooltip(gui::SharedString(chip_tooltip(chip))))
              .child(plan_view::widgets::icon(gui::SharedString::from_static(agent.icon), agent.colour, 14))
              .child(std::move(status_icon));
    // The tool's icon follows the same condition as the tool in the tooltip, as the last tool is
    // still stored once the agent has stopped.
    if (chip.status == 1 && chip.tool)
        pill.child(
            plan_view::widgets::icon(gui::SharedString::from_static(plan_view::icons::tool_icon(*chip.tool)),
                palette::TEXT_SECONDARY, 11));
    const uint32_t ink = chip.focused ? palette::TEXT : palette::TEXT_SECONDARY;
    pill.child(
        hud::kept_label(gui::div().max_w(px(128)).min_w_0().truncate().text_xs().text_color(rgb(ink)).child(
                            gui::SharedString(chip.label)),
            "xs-128", chip.label, ink));
    // The check also keeps the division below away from zero. Two of five steps fill 9.6 of the
    // bar's 24 px and read "2/5".
    if (chip.total > 0) {
        const float done = std::min(float(chip.done) / float(chip.total), 1.0f);
        pill.child(
            gui::div()
                .flex()
                .flex_row()
                .items_center()
                .gap(px(4))
                .child(gui::div()
                           .w(px(24))
                           .h(px(3))
                           .flex_none()
                           .rounded(px(2))
                           .bg(rgba(palette::WASH_STRONG))
                           .child(gui::div().h_full().w(px(24 * done)).rounded(px(2)).bg(rgb(agent.colour))))
                .child(gui::div()
                           .text_xs()
                           .font_family("Menlo")
                           .text_color(rgb(palette::TEXT_MUTED))
                           .child(gui::SharedString(
                               std::to_string(chip.done) + "/" + std::to_string(chip.total)))));
    }
    return pill;
}

gui::AnyElement LaneStrip::render(gui::Window&, gui::Context<LaneStrip>& cx)
{
    spin->painted.clear(); // this frame's paint says where
    gui::Div row = gui::div().id("brain-lanes").size_full().flex().flex_row().items_center().gap(px(6));
    // The minimum with the list's size comes last, so an empty list shows no chip and, further
    // down, no pill.
    const size_t shown = std::min(std::max<size_t>(fit, 1), chips.size());
    // The click handlers hold a weak handle: they do not keep the strip alive, and a click after
    // it is gone does nothing.
    auto weak = cx.weak_entity();
    for (size_t index = 0; index < shown; ++index) {
        gui::Div pill = chip(index, chips[index]);
        pill.on_mouse_down(
            gui::MouseButton::Left, [](const gui::MouseDownEvent&, gui::Window& window, gui::App& app) {
                // Consumed here, so that the stage below never starts a drag.
                app.stop_propagation();
                window.prevent_default();
            });
        // The key is copied into the handler rather than the index, because refresh may swap the
        // list before the button is released and the index could then mean another agent. The key
        // is present, as build_chips_into skips lanes without one.
        pill.on_mouse_up(gui::MouseButton::Left,
            [weak, key = *chips[index].key](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                ui::motion::press("brain-lane");
                auto strip = weak.upgrade();
                if (!strip)
                    return;
                // Copied out of the strip before the call, so that the callback does not run from
                // inside the strip's own state, which it may change.
                auto clicked = strip->read(app).on_chip;
                if (clicked)
                    clicked(app, key);
            });
        row.child(std::move(pill));
    }
    // Seven chips with a fit of four give "+3". The span points into `chips` and is used here just
    // to build the texts, so a later swap of the list does not matter.
    if (shown < chips.size()) {
        std::span<const LaneChip> hidden(chips.data() + shown, chips.size() - shown);
        const std::string more = "+" + std::to_string(hidden.size());
        row.child(gui::div()
                      .id("brain-lanes-more")
                      .h(px(30))
                      .flex_none()
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(px(4))
                      .p_x(px(10))
                      .rounded_full()
                      .border_1()
                      .border_color(rgb(palette::RULE))
                      .bg(rgba(palette::tint(palette::CARD, 0xd8)))
                      .tooltip(gui::kit::tooltip(gui::SharedString(overflow_tooltip(hidden))))
                      .child(plan_view::widgets::icon("activity/plan-bot.svg", palette::TEXT_SECONDARY, 12))
                      .child(hud::kept_label(gui::div()
                                                 .text_xs()
                                                 .font_family("Menlo")
                                                 .text_color(rgb(palette::TEXT_SECONDARY))
                                                 .child(gui::SharedString(more)),
                          "xs-menlo", more, palette::TEXT_SECONDARY)));
    }
    return row;
}

} // namespace rarar::lane_strip
