#include "brain_window_harness.hpp"

#include "brain/rarar/perf.hpp"
#include "brain/rarar/settings.hpp"
#include "companion/cable/prefs.hpp"
#include "companion/feature.hpp"
#include "companion/view/overlay.hpp"
#include "gui/element/div.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/inspector.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/pixels.hpp"
#include "inspector/runtime.hpp"
#include "registry/panels.hpp"
#include "registry/registry.hpp"
#include "tasks/rarar/tasks_panel_offer.hpp"
#include "ui/activity.hpp"
#include "window_host/tests/anchor_checks.hpp"

#include <fstream>
#include <thread>

namespace rarar::window {
namespace {

using namespace testing;
using transcript::ActivityKind;
using transcript::SessionEvent;

std::vector<SessionEvent> burst(size_t count, ActivityKind kind = ActivityKind::Editing)
{
    std::vector<SessionEvent> events;
    for (size_t index = 0; index < count; ++index)
        events.push_back(now_activity(kind, "Edit"));
    return events;
}

TEST(BrainWindowLanes, ThreeAgentsLightTheirOwnLanes)
{
    BrainHarness h;
    h.open();
    h.follow("/home/u/.claude/projects/p/claude.jsonl", { now_activity(ActivityKind::Editing, "Edit") });
    h.born(codex_key("/codex/rollout.jsonl"), {}, "Codex task");
    h.born(myrd_key("sess_1"), {}, "MYRD task");
    h.run(50ms);
    h.events(codex_key("/codex/rollout.jsonl"), { now_activity(ActivityKind::Reading, "Read") });
    h.events(myrd_key("sess_1"), { now_activity(ActivityKind::Running, "Bash") });
    h.run(50ms);
    h.draw();

    const BrainWindow& view = h.view();
    ASSERT_EQ(view.lanes.lanes().size(), 3u);
    EXPECT_EQ(view.lanes.lanes()[0].kind, AgentKind::Claude);
    EXPECT_EQ(view.lanes.lanes()[1].kind, AgentKind::Codex);
    EXPECT_EQ(view.lanes.lanes()[2].kind, AgentKind::Myrd);
    for (const lanes::Lane& lane : view.lanes.lanes())
        EXPECT_EQ(lane.brain.timeline.size(), 1u) << *lane.label();
    // Each agent lit the regions of its own activity, in its own colour only when asked.
    EXPECT_GT(view.region_glow(agent::Region::Motor).first, 0.0f) << "editing";
    EXPECT_GT(view.region_glow(agent::Region::Visual).first, 0.0f) << "reading";
    EXPECT_GT(view.region_glow(agent::Region::Attention).first, 0.0f) << "running";
    EXPECT_EQ(view.region_glow(agent::Region::Social).first, 0.0f);
    EXPECT_EQ(view.recent.size(), 3u) << "every agent's entries merged";

    EXPECT_TRUE(h.has("brain-lane-0"));
    EXPECT_TRUE(h.has("brain-lane-2"));
    EXPECT_TRUE(h.has("brain-hud-agent"));
    EXPECT_EQ(h.text_of("brain-hud-state").find("EDITING") != std::string::npos
            || h.text_of("brain-hud-state").find("READING") != std::string::npos
            || h.text_of("brain-hud-state").find("RUNNING") != std::string::npos,
        true)
        << h.text_of("brain-hud-state");
    EXPECT_TRUE(h.has("brain-telemetry-agents")) << "two or more live agents";
    EXPECT_NE(h.text_of("brain-telemetry-agents").find("3 live"), std::string::npos);

    // A chip click focuses that agent; the HUD follows it, the other lanes weigh a quarter.
    h.click("brain-lane-1");
    h.run(20ms);
    h.draw();
    EXPECT_EQ(h.view().lanes.focus(), codex_key("/codex/rollout.jsonl"));
    EXPECT_EQ(h.view().followed_lane(), 1u);
    EXPECT_FLOAT_EQ(h.view().lanes.weight(0), 0.25f);
    EXPECT_TRUE(h.view().recent.empty()) << "a focused lane shows its own activity";
    EXPECT_NE(h.text_of("brain-telemetry-agents").find("focused"), std::string::npos);
    h.click("brain-lane-1");
    h.run(20ms);
    EXPECT_FALSE(h.view().lanes.focus()) << "clicking the focused chip shows every agent";

    // A lane that goes lingers 0.3 s, then its chip is gone.
    h.gone(myrd_key("sess_1"));
    h.run(50ms);
    EXPECT_EQ(h.view().lanes.lanes().size(), 3u);
    h.run(400ms);
    EXPECT_EQ(h.view().lanes.lanes().size(), 2u);
}

TEST(BrainWindowLanes, OneSessionShowsNoChipsAndRecentActivityAlone)
{
    BrainHarness h;
    h.open();
    h.follow("/p/claude.jsonl",
        { now_activity(ActivityKind::Thinking), now_activity(ActivityKind::Editing, "Edit") });
    h.settle();
    h.draw();
    EXPECT_FALSE(h.has("brain-lane-0")) << "a single session shows no chips";
    EXPECT_FALSE(h.has("brain-telemetry-agents"));
    EXPECT_TRUE(h.view().recent.empty());
    EXPECT_NE(h.text_of("brain-recent-tab").find("2"), std::string::npos);
    h.key("a");
    h.settle();
    h.draw();
    EXPECT_NE(h.text_of("brain-recent-sidebar").find("RECENT ACTIVITY \u00b7 2"), std::string::npos);
    EXPECT_TRUE(h.has("brain-recent-list"));
    EXPECT_NE(h.text_of("live-diff-title-bar").find("orvilan \u00b7 Fix the tests"), std::string::npos)
        << "the title bar names the session";
}

TEST(BrainWindowTick, StimuliStopAtFortyEightButEveryEventCounts)
{
    BrainHarness h;
    h.open();
    h.follow("/p/claude.jsonl");
    h.run(50ms);
    h.session_hub->publish(TailEvent { TailEvent::Events { burst(200) } });
    h.tick_now();
    const BrainWindow& view = h.view();
    EXPECT_EQ(view.stimuli_applied, MAX_STIMULI) << "two regions an edit, 400 asked for";
    EXPECT_EQ(view.lanes.lanes()[0].brain.stats.tool_calls, 200u) << "later events still reach the brain";
    EXPECT_EQ(view.lanes.lanes()[0].brain.timeline.size(), agent::TIMELINE);
}

TEST(BrainWindowTick, AMorphDropsStimuliWhileBrainsStillLearn)
{
    BrainHarness h;
    h.open();
    h.follow("/p/claude.jsonl");
    h.run(50ms);
    h.change([](BrainWindow& self, auto&) { self.switch_model(models::BrainModelId::Rat); });
    EXPECT_LT(h.view().stage.morph_clock, 1.0f);
    h.session_hub->publish(TailEvent { TailEvent::Events { burst(3) } });
    h.tick_now();
    EXPECT_TRUE(h.view().stage.sim.signals().empty()) << "no stimulus while the morph runs";
    EXPECT_EQ(h.view().lanes.lanes()[0].brain.timeline.size(), 3u);
    EXPECT_EQ(h.view().notice->first, "MODEL \u00b7 RAT");
}

TEST(BrainWindowFrames, AnIdleWindowDrawsNoFrame)
{
    BrainHarness h;
    h.open();
    h.run(3s);
    const uint64_t settled = h.window->frames_drawn();
    h.run(10s);
    EXPECT_EQ(h.window->frames_drawn(), settled) << "nothing moves, nothing is drawn";

    // Something to show draws at once; once it has faded, the window rests again.
    h.follow("/p/claude.jsonl", { now_activity(ActivityKind::Editing, "Edit") });
    h.run(200ms);
    EXPECT_GT(h.window->frames_drawn(), settled);
}

/// How many pixels of the frame just drawn differ from a whole fresh frame drawn now (-1 for another size).
int pixels_unlike_a_whole_frame(BrainHarness& h)
{
    const QImage repainted = *h.win().impl().surface;
    h.win().draw(h.app.app());
    return gui::test::pixels_unlike(repainted, *h.win().impl().surface);
}

/// A Claude Code session and a Codex lane that each read, ran and ended their turn at `at`.
void two_turns_ended(BrainHarness& h, int64_t at)
{
    auto ended = [at] {
        return test::activity({ .kind = ActivityKind::Responding,
            .at = at + 2000,
            .output = 20,
            .stop = transcript::StopReason::EndTurn });
    };
    h.follow("/p/claude.jsonl",
        { test::activity({ .kind = ActivityKind::Reading, .at = at, .tool = "Read", .output = 200 }),
            ended() });
    h.born(codex_key("/p/codex.jsonl"));
    h.events(codex_key("/p/codex.jsonl"),
        { test::activity({ .kind = ActivityKind::Running, .at = at, .tool = "exec_command", .output = 200 }),
            ended() });
}

TEST(BrainWindowFrames, LiveSessionsThatGoQuietSettle)
{
    // Their turns ended ten minutes ago: once the brains fade and the stage's signals die out, nothing
    // the window shows moves any more.
    BrainHarness h;
    h.open();
    h.win().set_recording(false); // frames of a real window
    two_turns_ended(h, platform::time::unix_time_ms() - 600'000);
    h.run(1s);
    EXPECT_EQ(h.view().lanes.lanes().size(), 2u);
    h.run(45s);
    const uint64_t settled = h.window->frames_drawn();
    h.run(10s);
    EXPECT_EQ(h.window->frames_drawn(), settled);
}

TEST(BrainWindowFrames, AQuietTurnJustEndedRedrawsOnlyAsItsClocksMove)
{
    // The HUD counts the seconds since the turn ended and slides its five minutes of activity: about a
    // frame a second, not one each tick.
    BrainHarness h;
    h.open();
    h.win().set_recording(false); // frames of a real window
    two_turns_ended(h, platform::time::unix_time_ms());
    h.run(45s);
    const uint64_t quiet = h.window->frames_drawn();
    h.run(10s);
    EXPECT_LE(h.window->frames_drawn() - quiet, 11u);
}

TEST(BrainWindowFrames, ThePanelsNoteTheAgesTheyShowAndNoOthers)
{
    // The ages the panels show ("10m ago") move on with the wall clock: the window draws again when one of
    // those a frame showed would read otherwise, and not for ages out of view or in closed panels.
    BrainHarness h;
    h.open({ 1800, 640 });
    const int64_t at = platform::time::unix_time_ms() - 10 * 60'000;
    std::vector<SessionEvent> events;
    for (const ActivityKind kind : { ActivityKind::Reading, ActivityKind::Editing, ActivityKind::Running })
        events.push_back(test::activity({ .kind = kind, .at = at, .tool = "Edit", .output = 200 }));
    h.follow("/p/claude.jsonl", events);
    h.settle();
    h.draw();
    EXPECT_TRUE(h.view().recent_ages->empty()) << "the recent sidebar is closed";
    h.change([](BrainWindow& self, auto&) { self.recent_open = true; });
    h.settle();
    h.draw();
    EXPECT_EQ(*h.view().recent_ages, std::vector<int64_t>(3, at)) << "its three rows";

    // The telemetry's mood moves lie below what its panel shows until it is scrolled to them.
    const std::vector<int64_t>& moves = h.view().telemetry.live->ages;
    ASSERT_EQ(h.view().telemetry.sample.mood_moves.size(), 3u);
    EXPECT_TRUE(moves.empty());
    h.change([](BrainWindow& self, auto&) {
        gui::ScrollHandle scroll = self.telemetry_scroll;
        scroll.set_offset({ 0, 1e6f });
    });
    h.settle();
    h.draw();
    EXPECT_EQ(moves.size(), 3u);
}

TEST(BrainWindowFrames, SignalsAloneRepaintTheStageBesideTheOpenPanels)
{
    BrainHarness h;
    h.open();
    h.follow("/p/claude.jsonl", { now_activity(ActivityKind::Editing, "Edit") });
    h.run(3s); // past the morph, the slides and the HUD's first rebuild
    ASSERT_FALSE(h.view().stage.sim.signals().empty()) << "the brain stays lit for 8 s";
    // The HUD's mood and vitals still ease now and then; the signals move every frame.
    std::optional<gui::Bounds> area;
    int stage_frames = 0, frames = 0;
    for (int frame = 0; frame < 60; ++frame) {
        const uint64_t before = h.window->frames_drawn();
        h.run(16'667'000ns);
        if (h.window->frames_drawn() == before)
            continue;
        ++frames;
        if (std::optional<gui::Bounds> drawn = h.win().last_frame_area()) {
            area = drawn;
            ++stage_frames;
        }
    }
    EXPECT_GT(frames, 50);
    EXPECT_GT(stage_frames, frames / 2) << "most frames repaint the stage alone";
    ASSERT_TRUE(area);
    auto stage = h.window->find("brain-stage");
    ASSERT_TRUE(stage);
    // Where the brain's dots and signals are, beside the panels; the status line follows with them.
    const gui::Bounds part { stage->bounds().origin,
        { stage->bounds().size.width - h.view().covered_sides().second, stage->bounds().size.height } };
    EXPECT_GE(area->left(), part.left());
    EXPECT_GE(area->top(), part.top());
    EXPECT_LE(area->right(), part.right()) << "beside the panels";
    EXPECT_LE(area->bottom(), part.bottom());
    EXPECT_LT(area->size.width * area->size.height, part.size.width * part.size.height / 4)
        << "the camera holds: only where the brain is";

    // A key that opens a panel draws the whole window again.
    h.key("a");
    EXPECT_FALSE(h.win().last_frame_area());
}

/// The window with its side and plan panels closed, following one session that is editing.
void open_editing_without_panels(BrainHarness& h)
{
    h.open();
    h.change([](BrainWindow& self, auto&) {
        self.side_open = false;
        self.plan_open = false;
    });
    // An edit without a time: the card's momentum would fade with its age by the wall clock, and a run
    // slowed by load would see the bar still easing when its frames are compared.
    h.follow("/p/claude.jsonl",
        { test::activity({ .kind = ActivityKind::Editing, .tool = "Edit", .output = 200 }) });
    h.run(3s);
}

TEST(BrainWindowFrames, WhatMovesOverTheStageComesWithItsRepaintAndEasedPanelsRedrawOnAlternateTicks)
{
    BrainHarness h;
    open_editing_without_panels(h);
    // Each tick: whether it drew, whether the whole window, and at which ticks a frame reached the status
    // line.
    const gui::Bounds status = h.view().status_line->read([](const auto& line) { return line.value(); });
    std::vector<int> status_at;
    auto ticks = [&](int count, auto&& each) {
        int frames = 0, whole = 0;
        status_at.clear();
        for (int tick = 0; tick < count; ++tick) {
            const uint64_t before = h.window->frames_drawn();
            h.run(16'667'000ns);
            if (h.window->frames_drawn() == before)
                continue;
            ++frames;
            const std::optional<gui::Bounds> area = h.win().last_frame_area();
            whole += !area;
            if (area && area->bottom() > status.top() + 1)
                status_at.push_back(tick);
            each(area && area->bottom() > status.top() + 1);
        }
        return std::pair(frames, whole);
    };

    // The panels closed, the agent card and the context on the telemetry tab still move, over the stage:
    // the stage's repaint draws them, and what it leaves shows what a whole frame shows. The status line
    // counts the signals: it follows them every 250 ms (15 ticks).
    int compared = 0, statuses = 0;
    const std::string status_before = h.text_of("brain-status-text");
    const auto [frames, whole] = ticks(40, [&](bool with_status) {
        if (!h.win().last_frame_area() || (compared >= 4 && !with_status))
            return;
        compared += !with_status;
        statuses += with_status;
        const QImage damaged = *h.win().impl().surface;
        h.win().draw(h.app.app());
        EXPECT_TRUE(damaged == *h.win().impl().surface) << "compared " << compared;
    });
    EXPECT_GT(frames, 35);
    EXPECT_LE(whole, 1) << "a turn of the wall clock's minute at most";
    EXPECT_GE(status_at.size(), 2u);
    EXPECT_EQ(statuses, int(status_at.size()));
    for (size_t index = 1; index < status_at.size(); ++index)
        EXPECT_GE(status_at[index] - status_at[index - 1], 15)
            << "the status line at ticks " << status_at[index - 1] << " and " << status_at[index];
    EXPECT_NE(h.text_of("brain-status-text"), status_before);
    EXPECT_EQ(compared, 4);

    // The telemetry open, the numbers it eases repaint their bars beside the stage on every other tick,
    // and the window is built no more often for them.
    h.change([](BrainWindow& self, auto&) { self.side_open = true; });
    h.run(1s);
    h.change([](BrainWindow& self, auto&) {
        self.tasks_tab = false;
        self.telemetry.shown[telemetry::SHOWN_SHARES] = 1; // eases back to none for a second or so
    });
    const float panel = h.view().viewport_width - PANEL_WIDTH;
    int into_panel = 0;
    const auto [open_frames, open_whole] = ticks(30, [&](bool) {
        if (std::optional<gui::Bounds> area = h.win().last_frame_area(); area && area->right() > panel)
            ++into_panel;
    });
    EXPECT_GT(open_frames, 25);
    EXPECT_LE(open_whole, 2);
    EXPECT_GE(into_panel, open_frames / 3);
    EXPECT_LE(into_panel, 2 * open_frames / 3 + 1);
}

TEST(BrainWindowFrames, WhatAnimatesOverTheStageAndInThePanelRepaintsFromTheLastBuildAsAWholeFrameWould)
{
    // Two agents that keep working: the card's reveals run after each new step, its numbers and the
    // telemetry's bars ease on alternate ticks, the lane strip's spinners turn, the stage moves. Right
    // after a tick on which the eased numbers went in, what the repaints left equals a whole fresh frame
    // pixel for pixel.
    BrainHarness h;
    h.app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>()); // the spinners' icon
    h.open();
    h.follow("/p/claude.jsonl", { now_activity(ActivityKind::Editing, "Edit") });
    h.born(codex_key("/p/codex.jsonl"));
    h.events(codex_key("/p/codex.jsonl"), { now_activity(ActivityKind::Running, "exec_command") });
    h.run(3s);
    ASSERT_EQ(h.view().lane_strip->read(h.app.app()).spin->painted.size(), 2u) << "both chips' spinners turn";
    h.win().set_recording(false); // frames of a real window
    h.change([](BrainWindow& self, auto&) {
        self.tasks_tab = false;
        self.telemetry.shown[telemetry::SHOWN_SHARES] = 1;
    });
    h.run(100ms);
    // Frames half a tick after the ticks: each shows what the tick before it handed over, and nothing
    // has moved since when it is compared.
    h.app.advance(8ms);
    h.draw();
    const float panel = h.view().viewport_width - PANEL_WIDTH;
    constexpr ActivityKind STEPS[] = { ActivityKind::Reading, ActivityKind::Running, ActivityKind::Editing };
    int frames = 0, replays = 0, whole = 0, compared = 0;
    for (int tick = 0; tick < 90; ++tick) {
        if (tick % 30 == 0) // a step a half-second: the card is rebuilt for it, then reveals it
            h.session_hub->publish(
                TailEvent { TailEvent::Events { { now_activity(STEPS[size_t(tick / 30)], "Read") } } });
        const uint64_t drawn = h.window->frames_drawn(), replayed = h.win().replay_frames();
        h.run(16'667'000ns);
        if (h.window->frames_drawn() == drawn)
            continue;
        ++frames;
        const std::optional<gui::Bounds> area = h.win().last_frame_area();
        whole += !area;
        replays += h.win().replay_frames() != replayed;
        // A frame already asked for (a change of what the panels show) would draw what moved since.
        if (!area || area->right() <= panel || h.win().impl().dirty)
            continue;
        EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0) << "tick " << tick;
        ++compared;
    }
    EXPECT_GT(frames, 80);
    EXPECT_GE(compared, 20);
    EXPECT_LE(whole * 5, frames) << "the status line's every 250 ms, and the panels' changes";
    EXPECT_GE(replays, frames / 2) << "most frames paint the last build again";
}

TEST(BrainWindowFrames, BatchesOfSessionEventsRepaintWhatTheyChangeAsAWholeFrameWould)
{
    // The agents take a new step every third of a second: the agent card, the lane strip, the recent tab,
    // the agents card in the side panel and the telemetry follow the batches. No batch draws the whole
    // window, and each frame after one equals a whole fresh frame.
    BrainHarness h;
    h.app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>()); // the spinners' icon
    h.open();
    const LaneKey codex = codex_key("/p/codex.jsonl");
    h.follow("/p/claude.jsonl", { now_activity(ActivityKind::Editing, "Edit") });
    h.born(codex);
    h.events(codex, { now_activity(ActivityKind::Running, "exec_command") });
    h.run(7s); // past the tour's announcement, which needs whole frames
    ASSERT_TRUE(h.view().telemetry_shown());
    h.win().set_recording(false); // frames of a real window
    h.app.advance(8ms);
    h.draw();
    struct Step {
        ActivityKind kind;
        const char* tool;
    };
    constexpr Step STEPS[] = { { ActivityKind::Reading, "Read" }, { ActivityKind::Running, "Bash" },
        { ActivityKind::Editing, "Write" }, { ActivityKind::Researching, "Grep" } };
    int batches = 0, whole = 0, compared = 0;
    std::optional<uint64_t> agents;
    for (int tick = 0; tick < 120; ++tick) {
        const bool batch = tick % 20 == 0;
        // The followed session and the other lane take turns: the other lane's steps show only in the lane
        // strip, the recent tab and the agents card.
        if (batch) {
            const Step& step = STEPS[size_t(tick / 20) % 4];
            if (tick % 40 == 0)
                h.session_hub->publish(
                    TailEvent { TailEvent::Events { { now_activity(step.kind, step.tool) } } });
            else
                h.events(codex, { now_activity(step.kind, step.tool) });
        }
        const uint64_t drawn = h.window->frames_drawn();
        const std::optional<uint64_t> published = h.view().hud.published;
        h.run(16'667'000ns);
        if (h.window->frames_drawn() == drawn)
            continue;
        if (batch) {
            ++batches;
            whole += !h.win().last_frame_area();
            EXPECT_NE(h.view().agents_card_signature(), agents.value_or(0)) << "tick " << tick;
            agents = h.view().agents_card_signature();
        }
        // A fresh frame hands the newest eased numbers to the card: compared only where this one did too.
        if (!h.win().last_frame_area() || h.win().impl().dirty || h.view().hud.published == published)
            continue;
        EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0) << "tick " << tick;
        ++compared;
    }
    EXPECT_EQ(batches, 6);
    EXPECT_EQ(whole, 0) << "a batch rebuilds the parts that show it, not the whole window";
    EXPECT_GE(compared, 6);
}

TEST(BrainWindowFrames, TheCardsEasedMoodRepaintsTheBadgesRingOutsideTheStageAsAWholeFrameWould)
{
    // Only the arousal eases: the badge's ring, above the stage's part, follows it on the ticks the card's
    // numbers go in, and every frame equals a whole fresh frame.
    BrainHarness h;
    open_editing_without_panels(h);
    h.win().set_recording(false); // frames of a real window
    h.change(
        [](BrainWindow& self, auto&) { self.hud.mood_shown[1] = self.hud.mood_shown[1] > 0.5f ? 0 : 1; });
    h.app.advance(8ms);
    h.draw();
    const std::optional<hud::HudLive::Area> ring = h.view().hud.live->painted[hud::HudLive::BADGE_RING];
    ASSERT_TRUE(ring);
    int compared = 0, over_ring = 0;
    for (int tick = 0; tick < 40; ++tick) {
        const uint64_t drawn = h.window->frames_drawn();
        const std::optional<uint64_t> published = h.view().hud.published;
        h.run(16'667'000ns);
        // A fresh frame hands the newest numbers to the card: compared only where this one did too.
        if (h.window->frames_drawn() == drawn || h.view().hud.published == published)
            continue;
        const std::optional<gui::Bounds> area = h.win().last_frame_area();
        if (!area || h.win().impl().dirty)
            continue;
        over_ring += area->top() <= ring->y;
        EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0) << "tick " << tick;
        ++compared;
    }
    EXPECT_GE(compared, 6);
    EXPECT_GE(over_ring, 3) << "the ring moved on several ticks";
}

TEST(BrainWindowFrames, EachRevealOfTheCardRepaintsWhereItShowsAsAWholeFrameWould)
{
    // One reveal at a time runs again from nothing: each frame that handed it over equals a whole fresh
    // frame, wherever on the card it lies.
    using Reveal = float hud::HudCard::*;
    BrainHarness h;
    open_editing_without_panels(h);
    h.win().set_recording(false); // frames of a real window
    const std::pair<const char*, Reveal> reveals[]
        = { { "step", &hud::HudCard::step_reveal }, { "thought", &hud::HudCard::thought_reveal },
              { "cue", &hud::HudCard::cue_reveal }, { "pill", &hud::HudCard::pill_reveal } };
    for (const auto& [name, reveal] : reveals) {
        SCOPED_TRACE(name);
        // The reveal before has ended; back on the ticks, so that the frames below fall half a tick after.
        if (reveal != reveals[0].second)
            h.run(60 * 16'667'000ns - 8ms);
        h.change([&](BrainWindow& self, auto&) { self.hud.*reveal = 0; });
        h.app.advance(8ms);
        h.draw();
        int compared = 0;
        for (int tick = 0; tick < 30; ++tick) {
            const uint64_t drawn = h.window->frames_drawn();
            const hud::HudLive before = *h.view().hud.live;
            h.run(16'667'000ns);
            const hud::HudLive& after = *h.view().hud.live;
            if (h.window->frames_drawn() == drawn || h.win().impl().dirty || !h.win().last_frame_area()
                || (after.reveals == before.reveals && after.pill_reveal == before.pill_reveal))
                continue;
            EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0) << "tick " << tick;
            ++compared;
        }
        EXPECT_GE(compared, 2);
    }
}

TEST(BrainWindowFrames, WhatTheTelemetryTabAloneShowsBuildsTheSidePanelWithTheStageNotTheWholeWindow)
{
    // A card folding turns what the telemetry tab shows on every tick of its fold: each frame repaints
    // the side panel and the stage, and equals a whole fresh frame.
    BrainHarness h;
    open_editing_without_panels(h);
    h.change([](BrainWindow& self, auto&) {
        self.side_open = true;
        self.tasks_tab = false;
    });
    h.run(1s);
    h.win().set_recording(false); // frames of a real window
    const gui::Bounds side = h.view().side_panel->read([](const auto& panel) { return panel.value(); });
    h.change([](BrainWindow& self, auto&) { self.telemetry.folded[0] = true; });
    h.app.advance(8ms);
    h.draw();
    int frames = 0, whole = 0, compared = 0;
    for (int tick = 0; tick < 20; ++tick) {
        const float fold = h.view().telemetry.fold[0];
        const uint64_t drawn = h.window->frames_drawn();
        h.run(16'667'000ns);
        if (h.window->frames_drawn() == drawn || h.view().telemetry.fold[0] == fold)
            continue;
        ++frames;
        const std::optional<gui::Bounds> area = h.win().last_frame_area();
        whole += !area;
        if (!area || h.win().impl().dirty)
            continue;
        EXPECT_LE(area->left(), side.left() + 1) << "tick " << tick;
        EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0) << "tick " << tick;
        ++compared;
    }
    EXPECT_GE(frames, 6) << "the fold runs for several ticks";
    EXPECT_LE(whole, 1);
    EXPECT_GE(compared, 6);
}

TEST(BrainWindowFrames, ABuildForTheStatusLineKeepsTheTelemetrysBarsRepaintingAlone)
{
    // A wider meter builds the window for the status line and the stage while the telemetry's bars hold
    // still: that build paints them too, so when a bar eases after it, it repaints alone, as a whole
    // fresh frame shows it, and no build follows for the side panel.
    BrainHarness h;
    open_editing_without_panels(h);
    h.change([](BrainWindow& self, auto&) {
        self.side_open = true;
        self.tasks_tab = false;
    });
    h.run(1s);
    h.win().set_recording(false); // frames of a real window
    // The meter as the test sets it: its window never closes by the real clock.
    auto hold_meter = [&](float fps) {
        h.view().perf->write([&](perf::PerfMeter& meter) {
            meter.fps = fps;
            meter.ui_share.reset();
            meter.window_start = perf::PerfMeter::Clock::now() + std::chrono::hours(1);
        });
    };
    hold_meter(50);
    h.run(300ms);
    // Frames half a tick after the ticks: each shows what the tick before it handed over.
    h.app.advance(8ms);
    h.draw();
    hold_meter(100);
    const uint64_t before = h.win().impl().built_frames;
    for (int tick = 0; tick < 40 && h.win().impl().built_frames == before; ++tick)
        h.run(16'667'000ns);
    ASSERT_EQ(h.win().impl().built_frames, before + 1) << "the wider meter lays the line out again";
    ASSERT_TRUE(h.win().last_frame_area()) << "not the whole window";

    h.runtime->view->upgrade()->update(h.app.app(), [](BrainWindow& self, auto&) {
        self.telemetry.shown[telemetry::SHOWN_SHARES] = 1; // eases back to none for a second or so
    });
    const float panel = h.view().viewport_width - PANEL_WIDTH;
    int into_panel = 0, builds = 0;
    for (int tick = 0; tick < 20; ++tick) {
        const uint64_t drawn = h.window->frames_drawn(), built = h.win().impl().built_frames;
        h.run(16'667'000ns);
        builds += h.win().impl().built_frames != built;
        const std::optional<gui::Bounds> area = h.win().last_frame_area();
        // A frame already asked for (the stage's next) would draw what moved since.
        if (h.window->frames_drawn() == drawn || !area || area->right() <= panel || h.win().impl().dirty)
            continue;
        ++into_panel;
        EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0) << "tick " << tick;
    }
    EXPECT_GE(into_panel, 4) << "the bar eased on every other tick";
    EXPECT_EQ(builds, 0);
}

TEST(BrainWindowFrames, TheRegionsOrderBuildsNoFrameWhileItsCardLiesOutOfView)
{
    // The Regions card lists the regions by their eased glows, which turn over several times a second
    // while agents work. Below what the telemetry panel shows, a new order builds nothing; scrolled to,
    // it builds, and the frame shows what a whole fresh frame shows.
    BrainHarness h;
    h.open({ 1800, 640 });
    h.follow("/p/claude.jsonl",
        { test::activity({ .kind = ActivityKind::Reading,
            .at = platform::time::unix_time_ms() - 10 * 60'000,
            .tool = "Read",
            .output = 200 }) });
    h.settle();
    h.draw();
    h.win().set_recording(false); // frames of a real window
    ASSERT_TRUE(h.view().telemetry_shown());
    // Left as they are by the ticks (no activity lights a region now), so each order holds.
    auto reorder = [&](bool rising) {
        h.runtime->view->upgrade()->update(h.app.app(), [&](BrainWindow& self, auto&) {
            for (size_t region = 0; region < agent::REGION_COUNT; ++region) {
                const float step = 0.01f * float(rising ? region + 1 : agent::REGION_COUNT - region);
                self.telemetry.shown[telemetry::SHOWN_GLOWS + region] = step;
                self.telemetry.glow_targets[region] = step;
            }
        });
    };
    auto builds = [&] { return h.win().impl().built_frames; };
    EXPECT_FALSE(h.view().telemetry.live->regions_shown);
    for (bool rising : { true, false }) {
        const uint64_t built = builds();
        reorder(rising);
        h.run(100ms);
        EXPECT_EQ(builds(), built) << (rising ? "out of view, rising" : "out of view, falling");
    }

    h.change([](BrainWindow& self, auto&) {
        gui::ScrollHandle scroll = self.telemetry_scroll;
        scroll.set_offset({ 0, 1e6f });
    });
    h.settle();
    h.draw();
    ASSERT_TRUE(h.view().telemetry.live->regions_shown);
    for (bool rising : { true, false }) {
        SCOPED_TRACE(rising ? "in view, rising" : "in view, falling");
        const uint64_t built = builds();
        reorder(rising);
        h.run(16'667'000ns);
        // The tick's build; a later tick's frame may hold bars and words eased since, which that tick's
        // build shows.
        ASSERT_GT(builds(), built);
        EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0);
    }
}

TEST(BrainWindowFrames, TheRecentTabsCountRepaintsFromTheLastBuildUntilItNeedsAnotherWidth)
{
    // Each activity turns the count on the recent tab over the stage. With nothing else changed, the
    // tab's text repaints with the stage's part from the last build, as a whole fresh frame shows it; a
    // count one digit longer builds.
    BrainHarness h;
    h.open({ 1600, 1000 });
    const int64_t long_ago = platform::time::unix_time_ms() - 10 * 60'000;
    std::vector<SessionEvent> events;
    for (int index = 0; index < 8; ++index)
        events.push_back(
            test::activity({ .kind = ActivityKind::Reading, .at = long_ago, .tool = "Read", .output = 200 }));
    h.follow("/p/claude.jsonl", events);
    h.settle();
    h.draw();
    h.win().set_recording(false); // frames of a real window
    ASSERT_NE(h.text_of("brain-recent-tab").find('8'), std::string::npos);
    // One more row, as an event batch adds it, though none that moves anything else the window shows; of
    // another kind, it turns the tab's dot to that kind's colour.
    auto one_more = [&](std::optional<ActivityKind> kind) {
        h.runtime->view->upgrade()->update(h.app.app(), [&](BrainWindow& self, auto&) {
            auto& timeline = self.lanes.lanes()[self.followed_lane()].brain.timeline;
            timeline.push_back(timeline.back());
            if (kind)
                timeline.back().kind = *kind;
        });
    };
    struct Step {
        const char* shown;
        bool builds;
        std::optional<ActivityKind> kind;
    };
    for (const Step& step : { Step { "9", false }, Step { "10", true }, Step { "11", false },
             Step { "12", false, ActivityKind::Editing }, Step { "13", false, ActivityKind::Running } }) {
        SCOPED_TRACE(step.shown);
        const uint64_t built = h.win().impl().built_frames, drawn = h.window->frames_drawn();
        one_more(step.kind);
        h.run(16'667'000ns);
        ASSERT_GT(h.window->frames_drawn(), drawn);
        EXPECT_EQ(h.win().impl().built_frames > built, step.builds);
        EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0);
        EXPECT_EQ(std::to_string(h.view().recent_count()), step.shown);
    }
}

TEST(BrainWindowFrames, TheStatusLineRepaintsItsTextsAloneUntilItsMeterNeedsAnotherWidth)
{
    // The signal count turns the status line over every 250 ms: its texts repaint from the last build
    // and equal a whole fresh frame. A meter one digit wider lays the line out again.
    BrainHarness h;
    open_editing_without_panels(h);
    h.win().set_recording(false); // frames of a real window
    const gui::Bounds status = h.view().status_line->read([](const auto& line) { return line.value(); });
    // The meter as the test sets it: its window never closes by the real clock.
    auto hold_meter = [&](float fps) {
        h.view().perf->write([&](perf::PerfMeter& meter) {
            meter.fps = fps;
            meter.ui_share.reset();
            meter.window_start = perf::PerfMeter::Clock::now() + std::chrono::hours(1);
        });
    };
    struct Seen {
        int replayed = 0, built = 0;
    };
    auto status_frames = [&](int ticks, int stop_after_builds) {
        Seen seen;
        for (int tick = 0; tick < ticks && seen.built < stop_after_builds; ++tick) {
            const uint64_t drawn = h.window->frames_drawn(), replayed = h.win().replay_frames();
            h.run(16'667'000ns);
            const std::optional<gui::Bounds> area = h.win().last_frame_area();
            if (h.window->frames_drawn() == drawn || !area || area->bottom() <= status.top() + 1
                || h.win().impl().dirty)
                continue;
            (h.win().replay_frames() != replayed ? seen.replayed : seen.built) += 1;
            EXPECT_EQ(pixels_unlike_a_whole_frame(h), 0) << "tick " << tick;
        }
        return seen;
    };
    hold_meter(50);
    h.run(300ms); // a status line with the held meter, however it came
    const Seen held = status_frames(40, 99);
    EXPECT_GE(held.replayed, 2) << "the count goes in without a build";
    EXPECT_EQ(held.built, 0);

    hold_meter(100);
    const Seen wider = status_frames(40, 1);
    EXPECT_EQ(wider.built, 1) << "the wider meter lays the line out again";
    EXPECT_EQ(wider.replayed, 0);
}

TEST(BrainWindowFrames, ATickThatMovesTheStageAloneRepaintsItFromTheLastBuildAsAWholeFrameWould)
{
    BrainHarness h;
    open_editing_without_panels(h);
    h.win().set_recording(false); // frames of a real window
    // The agent card's eased numbers go in with the next build, at most a tick later: it is left out of
    // the comparison, which covers the stage around it, the lane strip and the status line.
    const gui::Bounds card = h.view().hud_column->read([](const auto& column) { return column.value(); });
    // The status line's meter reads the real clock, once a real second: a replay shows the reading of the
    // last build, and a build after the meter moved shows another, however right both are.
    auto meter
        = [&] { return h.view().perf->read([](const perf::PerfMeter& m) { return perf::perf_label(m); }); };
    std::optional<std::string> built_meter;
    int frames = 0, replays = 0, compared = 0;
    for (int tick = 0; tick < 40; ++tick) {
        const uint64_t drawn = h.window->frames_drawn(), replayed = h.win().replay_frames();
        h.run(16'667'000ns);
        if (h.window->frames_drawn() == drawn)
            continue;
        ++frames;
        if (h.win().replay_frames() == replayed) {
            built_meter = meter();
            continue;
        }
        ++replays;
        if (compared >= 4)
            continue;
        const QImage replay = *h.win().impl().surface;
        h.win().draw(h.app.app());
        const QImage& built = *h.win().impl().surface;
        const bool same_meter = built_meter == meter();
        built_meter = meter();
        if (!same_meter)
            continue;
        ++compared;
        EXPECT_EQ(gui::test::pixels_unlike(replay, built,
                      [&](int x, int y) {
                          return card.contains({ float(x) + 0.5f, float(y) + 0.5f });
                      }),
            0)
            << "replay " << compared;
    }
    EXPECT_GT(frames, 35);
    EXPECT_GE(replays, frames / 3) << "the card's eased numbers build the window on every other tick at most";
    EXPECT_EQ(compared, 4);
}

TEST(BrainWindowFrames, TheAgentCardsTextsKeepTheirPixelsWhileTheStageMovesAndShowWhatAFreshFrameShows)
{
    // The card keeps its pixels, which the stage moving under it composites again, with what eases as it
    // paints drawn over them. Each frame equals a whole frame painted with no pixels kept, so a key that
    // misses something the card shows (the reader's mode, which S switches) shows as stale pixels.
    BrainHarness h;
    open_editing_without_panels(h);
    h.win().set_recording(false); // frames of a real window
    // The card's eased numbers go in with the next build, a tick later at most: their bars are left out.
    auto fresh_differs = [&] {
        const QImage shown = h.win().impl().surface->copy();
        std::vector<gui::Bounds> eased;
        for (const auto& at : h.view().hud.live->painted)
            if (at)
                eased.push_back({ { at->x - 1, at->y - 1 }, { at->width + 2, at->height + 2 } });
        h.win().impl().layers.clear();
        h.win().draw(h.app.app());
        return gui::test::pixels_unlike(shown, *h.win().impl().surface, [&](int x, int y) {
            return std::any_of(eased.begin(), eased.end(), [&](const gui::Bounds& part) {
                return part.contains({ x + 0.5f, y + 0.5f });
            });
        });
    };
    h.run(100ms);
    EXPECT_EQ(fresh_differs(), 0);
    // The column holds the card over the git card.
    const gui::Bounds column = h.view().hud_column->read([](const auto& at) { return at.value(); });
    ASSERT_TRUE(std::ranges::any_of(h.win().impl().layers, [&](const auto& entry) {
        return entry.second.image.width() >= int(column.size.width)
            && entry.second.image.height() >= int(column.size.height / 2);
    })) << "the whole card keeps one layer of pixels";
    const auto started = std::chrono::steady_clock::now();
    int frames = 0, painting = 0;
    for (int tick = 0; tick < 40; ++tick) {
        const uint64_t drawn = h.window->frames_drawn(), layers = h.win().layers_painted();
        h.run(16'667'000ns);
        if (h.window->frames_drawn() == drawn)
            continue;
        ++frames;
        painting += h.win().layers_painted() != layers;
    }
    const auto seconds
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_GT(frames, 35);
    // Ages ("12s ago") move on by the wall clock's second: the texts are painted again when it turns.
    EXPECT_LE(painting, int(seconds.count()) + 2) << "of " << frames << " frames";
    EXPECT_EQ(fresh_differs(), 0);

    // A whole frame built after each press, whose kept texts are those of its build's keys.
    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(press);
        h.change([](BrainWindow& self, auto&) { // as S does
            self.hud.settings.thought = settings::ThoughtMode((uint8_t(self.hud.settings.thought) + 1) % 3);
        });
        h.run(600ms); // the reader's fade ends
        h.win().draw(h.app.app());
        EXPECT_EQ(fresh_differs(), 0);
    }
}

TEST(BrainWindowFrames, TheStageUnderTheOpenPanelsIsLeftOutAndTheWindowLooksTheSame)
{
    BrainHarness h;
    h.open({ 1600, 1000 });
    // An edit without a time: its recent row would show an age, which reads the wall clock and, once a
    // loaded run has counted past five seconds, turns between the two renders whatever the stage does.
    h.follow("/p/claude.jsonl",
        { test::activity({ .kind = ActivityKind::Editing, .tool = "Edit", .output = 200 }) });
    // Close enough that the brain reaches under the panels on either side.
    h.change([](BrainWindow& self, auto&) {
        self.recent_open = true;
        self.zoom = 3;
    });
    h.run(3s); // the panels slide in, the brain lights up
    ASSERT_GT(h.view().covered_sides().first, 0.0f);
    ASSERT_GT(h.view().covered_sides().second, 0.0f);
    ASSERT_FALSE(h.view().stage.sim.signals().empty());
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        stage_view::skip_covered(false);
        const QImage whole = h.window->render_image(scale);
        stage_view::skip_covered(true);
        EXPECT_TRUE(h.window->render_image(scale) == whole);
    }
}

using KeptSubtrees = decltype(gui::detail::WindowImpl::subtrees);

/// How many pixels of the frame just drawn differ from a whole frame that builds its kept subtrees and
/// paints its opaque layers afresh. The layers and subtrees stay kept for the next frame, as if that one
/// had not been drawn.
int pixels_unlike_a_painted_frame(BrainHarness& h, std::vector<KeptSubtrees>& fresh)
{
    auto& impl = h.win().impl();
    const QImage shown = *impl.surface;
    const auto layers = impl.layers;
    KeptSubtrees kept = std::exchange(impl.subtrees, {});
    gui::keep_opaque_layers(false);
    h.win().draw(h.app.app());
    gui::keep_opaque_layers(true);
    EXPECT_LT(impl.layers.size(), layers.size()) << "the frame shown copied an opaque layer";
    impl.layers = layers;
    // The fresh frame's tree reaches into the subtrees it built: they live on beside the kept ones.
    fresh.push_back(std::exchange(impl.subtrees, std::move(kept)));
    for (auto& [key, subtree] : impl.subtrees)
        subtree->frame = impl.built_frames;
    return gui::test::pixels_unlike(shown, *impl.surface);
}

/// The agent card's ages turn with the wall clock's second, and a card whose age turned paints its layer
/// afresh: a step that compares builds starts just after a second began, so that none turns within it.
void at_a_seconds_start()
{
    const int64_t into = platform::time::unix_time_ms() % 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 - into + 5));
}

TEST(BrainWindowFrames, TheRecentSidebarsRowsCopyTheirPixelsWhileTheyReadTheSame)
{
    // The rows and the activity mix are opaque boxes on the panel's fill: a build copies the pixels kept
    // of those that read as they did, which equal a paint of them, and builds and lays out no row that
    // reads as it did. A row more (the mix counts it), a scroll and an age that turns show as a fresh
    // frame shows them. Ages in minutes, so that none turns between two frames compared.
    BrainHarness h;
    std::vector<KeptSubtrees> fresh;
    h.open({ 1600, 900 });
    h.win().set_recording(false);
    const int64_t start = platform::time::unix_time_ms();
    auto row = [](int64_t at, ActivityKind kind) {
        return test::activity({ .kind = kind, .at = at, .tool = "Edit", .output = 200 });
    };
    std::vector<SessionEvent> events;
    for (int index = 0; index < 40; ++index)
        events.push_back(
            row(start - 10 * 60'000 + index, index % 2 ? ActivityKind::Reading : ActivityKind::Editing));
    h.follow("/p/claude.jsonl", events);
    // The telemetry closed: the rows are then the window's only kept subtrees.
    h.change([](BrainWindow& self, auto&) {
        self.recent_open = true;
        self.side_open = false;
    });
    h.settle();
    at_a_seconds_start();
    h.draw();
    auto kept_and_exact = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(pixels_unlike_a_painted_frame(h, fresh), 0) << "the first build after it";
        const uint64_t painted = h.win().layers_painted();
        const uint64_t built = h.win().impl().subtree_builds;
        h.draw();
        EXPECT_EQ(h.win().layers_painted(), painted) << "a build that shows the same paints no layer";
        EXPECT_EQ(h.win().impl().subtree_builds, built) << "a build that shows the same builds no row";
        EXPECT_EQ(pixels_unlike_a_painted_frame(h, fresh), 0);
    };
    kept_and_exact("still");

    auto more = [&](int64_t at) {
        // Of a kind the mix already counts: its chip's count turns, its size stays.
        at_a_seconds_start();
        h.session_hub->publish(TailEvent { TailEvent::Events { { row(at, ActivityKind::Editing) } } });
        h.run(100ms);
        h.draw();
    };
    more(start - 5 * 60'000);
    kept_and_exact("a row more");
    at_a_seconds_start();
    h.change([](BrainWindow& self, auto&) {
        gui::UniformListScrollHandle scroll = self.recent_scroll;
        scroll.set_offset(150);
    });
    h.run(100ms);
    h.draw();
    kept_and_exact("scrolled");

    // The newest row, a second short of a minute old, reads "1m ago" a second later.
    h.change([](BrainWindow& self, auto&) {
        gui::UniformListScrollHandle scroll = self.recent_scroll;
        scroll.set_offset(0);
    });
    // Its minute turns 10 ms after the next second begins, so that the steps after it share that second.
    at_a_seconds_start();
    const int64_t turning = platform::time::unix_time_ms() + 1'005 - 60'000;
    h.session_hub->publish(TailEvent { TailEvent::Events { { row(turning, ActivityKind::Editing) } } });
    h.run(100ms);
    h.draw();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::max<int64_t>(turning + 60'050 - platform::time::unix_time_ms(), 0)));
    h.draw();
    kept_and_exact("an age turned");
}

TEST(BrainWindowKeys, PanelsCameraModelsAndLanes)
{
    BrainHarness h;
    h.open();
    const BrainWindow& view = h.view();
    EXPECT_TRUE(view.side_open);
    EXPECT_FALSE(view.tasks_tab);
    EXPECT_TRUE(h.key("p"));
    EXPECT_TRUE(view.side_open && view.tasks_tab) << "p shows TASKS in the open panel";
    EXPECT_TRUE(h.key("p"));
    EXPECT_FALSE(view.side_open);
    EXPECT_TRUE(h.key("t"));
    EXPECT_TRUE(view.side_open && !view.tasks_tab);

    EXPECT_FALSE(h.key("8"));
    EXPECT_FALSE(h.key("9"));
    EXPECT_FALSE(h.key("0"));
    EXPECT_TRUE(h.key("7"));
    EXPECT_EQ(view.stage.model->id, models::BrainModelId::Zebrafish);
    h.settle();
    EXPECT_TRUE(h.key("m"));
    EXPECT_EQ(view.stage.model->id, models::BrainModelId::RararParticle) << "ZEBRAFISH wraps to the first";

    EXPECT_FALSE(h.key("ctrl-a"));
    EXPECT_FALSE(h.key("alt-s"));
    EXPECT_TRUE(h.key("shift-a"));
    EXPECT_TRUE(view.recent_open);

    EXPECT_TRUE(h.key("o"));
    EXPECT_TRUE(view.orbit);
    EXPECT_TRUE(h.key("f"));
    EXPECT_FALSE(view.orbit);
    EXPECT_EQ(view.yaw, 180.0f);
    EXPECT_EQ(view.pitch, 0.0f);

    // Escape closes one thing at a time, then lets the key go.
    h.click("brain-model");
    EXPECT_TRUE(view.picker_open);
    EXPECT_TRUE(view.plan_open);
    for (bool expected : { true, true, true, true })
        EXPECT_EQ(h.key("escape"), expected);
    EXPECT_FALSE(view.picker_open || view.recent_open || view.side_open || view.plan_open);
    EXPECT_FALSE(h.key("escape"));

    // u and s change the HUD and keep it in brain-settings.json.
    EXPECT_TRUE(h.key("u"));
    EXPECT_TRUE(h.key("s"));
    const settings::BrainSettingsV2 saved = settings::BrainSettingsStore::in_folder(h.data_root()).load();
    EXPECT_TRUE(saved.hud.collapsed);
    EXPECT_EQ(saved.hud.thought, settings::ThoughtMode::Mask);
    EXPECT_EQ(saved.model, models::BrainModelId::RararParticle);
}

TEST(BrainWindowKeys, BracketsCycleTheLiveLanesThenAll)
{
    BrainHarness h;
    h.open();
    h.born(claude_key("/a.jsonl"));
    h.born(claude_key("/b.jsonl"));
    h.run(50ms);
    const BrainWindow& view = h.view();
    h.key("]");
    EXPECT_EQ(view.lanes.focus(), claude_key("/a.jsonl"));
    h.key("]");
    EXPECT_EQ(view.lanes.focus(), claude_key("/b.jsonl"));
    h.key("]");
    EXPECT_FALSE(view.lanes.focus());
    h.key("[");
    EXPECT_EQ(view.lanes.focus(), claude_key("/b.jsonl"));
    h.key("\\");
    EXPECT_FALSE(view.lanes.focus());
}

TEST(BrainWindowPointer, DragTurnsWheelZoomsAndPanelsKeepBoth)
{
    BrainHarness h;
    h.open();
    const BrainWindow& view = h.view();
    const gui::Point centre { 700, 500 };
    h.window->mouse_down(centre);
    // The button let go outside the window: the next move comes without it.
    h.win().dispatch_event(gui::MouseMoveEvent { { 1100, 900 }, std::nullopt, {} }, h.app.app());
    EXPECT_EQ(view.pitch, -12.0f) << "a move without the button held ends the drag";
    h.window->mouse_down({ 500, 300 });
    h.window->mouse_move({ 1100, 700 });
    EXPECT_EQ(view.pitch, 80.0f) << "400 px down would be 100 degrees";
    EXPECT_EQ(view.yaw, 145.0f + 150.0f);
    h.window->mouse_up({ 1100, 700 });
    EXPECT_FALSE(view.dragging);

    h.window->scroll(centre, gui::ScrollDelta { false, { 0, 300 } });
    EXPECT_FLOAT_EQ(view.zoom, 1.3f);
    for (int notch = 0; notch < 20; ++notch)
        h.window->scroll(centre, gui::ScrollDelta { false, { 0, 300 } });
    EXPECT_FLOAT_EQ(view.zoom, 2.0f) << "never past 2";
    const gui::Bounds hud = h.window->find("brain-hud-agent")->bounds();
    h.window->scroll(hud.center(), gui::ScrollDelta { false, { 0, -300 } });
    EXPECT_FLOAT_EQ(view.zoom, 2.0f) << "the wheel over the HUD column is not the stage's";

    // A press on a panel focuses the window without turning the brain.
    const gui::Bounds panel = h.window->find("brain-telemetry")->bounds();
    h.window->mouse_down(panel.center());
    EXPECT_FALSE(view.dragging);
}

TEST(BrainWindowLayout, ANarrowWindowKeepsOneRightPanel)
{
    struct Case {
        float width;
        bool side_after;
        bool plan_after;
    };
    for (auto [width, side_after, plan_after] : { Case { 1199, false, true }, Case { 1200, true, true } }) {
        SCOPED_TRACE(width);
        BrainHarness h;
        h.open({ width, 800 });
        h.change([](BrainWindow& self, auto&) { self.plan_open = false; });
        h.settle();
        h.draw();
        h.key("l");
        h.draw();
        EXPECT_EQ(h.view().side_open, side_after);
        EXPECT_EQ(h.view().plan_open, plan_after);
    }
}

TEST(BrainWindowControls, ModelMenuOpensClosesAndSwitches)
{
    BrainHarness h;
    h.open();
    const BrainWindow& view = h.view();
    EXPECT_NE(h.text_of("brain-model").find("MODEL \u00b7 RARAR PARTICLE \u25be"), std::string::npos);
    h.click("brain-model");
    EXPECT_TRUE(view.picker_open);
    h.settle();
    h.draw();
    EXPECT_TRUE(h.has("brain-model-zebrafish"));
    EXPECT_NE(h.text_of("brain-model-menu").find("M cycles models"), std::string::npos);
    h.click("brain-model");
    EXPECT_FALSE(view.picker_open) << "the press outside closed it and the release did not reopen it";
    h.run(500ms);
    h.click("brain-model");
    EXPECT_TRUE(view.picker_open) << "a click after 400 ms opens it";
    h.settle();
    h.draw();
    h.click("brain-model-human-atlas");
    EXPECT_FALSE(view.picker_open);
    EXPECT_EQ(view.stage.model->id, models::BrainModelId::HumanRarar);
    EXPECT_NE(h.text_of("brain-status-text").find("MODEL \u00b7 HUMAN RARAR"), std::string::npos);
    h.run(4500ms);
    h.draw();
    EXPECT_EQ(
        h.text_of("brain-status-text").rfind("SCANNING | HUMAN RARAR | GENERATED IN CODE | NEURONS 3", 0), 0u)
        << h.text_of("brain-status-text");

    h.click("brain-hide");
    EXPECT_FALSE(h.has("brain-controls"));
    EXPECT_FALSE(h.has("brain-telemetry-tab"));
    h.key("h");
    EXPECT_TRUE(h.has("brain-controls"));
}

TEST(BrainWindowControls, AModelThatCannotLoadKeepsTheStage)
{
    BrainHarness h;
    h.broken = { models::BrainModelId::Rat };
    h.open();
    h.key("6");
    EXPECT_EQ(h.view().stage.model->id, models::BrainModelId::RararParticle);
    EXPECT_EQ(h.view().notice->first, "RAT COULD NOT LOAD (no geometry)");
    EXPECT_FALSE(std::filesystem::exists(h.data_root() / settings::FILE_NAME)) << "nothing to save";
}

TEST(BrainWindowLifecycle, StartsFromTheSavedModelOrTheFirst)
{
    struct Case {
        std::vector<models::BrainModelId> broken;
        models::BrainModelId shown;
        bool warned;
    };
    for (const Case& c : { Case { {}, models::BrainModelId::HumanRarar, false },
             Case { { models::BrainModelId::HumanRarar }, models::BrainModelId::RararParticle, true } }) {
        BrainHarness h;
        settings::BrainSettingsV2 saved;
        saved.model = models::BrainModelId::HumanRarar;
        ASSERT_TRUE(settings::BrainSettingsStore::in_folder(h.data_root()).save(saved));
        h.broken = c.broken;
        ::testing::internal::CaptureStderr();
        h.open();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.view().stage.model->id, c.shown);
        EXPECT_EQ(said.find("orvilan-desktop: brain model HumanRarar could not load: no geometry")
                != std::string::npos,
            c.warned)
            << said;
    }
}

TEST(BrainWindowLifecycle, KeepsItsPlaceAndClosesWithTheMainWindow)
{
    BrainHarness h;
    h.open();
    EXPECT_TRUE(h.runtime->open);
    const std::filesystem::path place = h.data_root() / rarar::window::PLACE_FILE;
    h.win().set_bounds({ { 100, 120 }, { 1300, 850 } }, std::nullopt);
    h.app.run_until_idle();
    ASSERT_TRUE(std::filesystem::exists(place));
    const auto written = std::filesystem::last_write_time(place);
    h.win().set_bounds({ { 100, 120 }, { 1300, 850 } }, std::nullopt);
    h.app.run_until_idle();
    EXPECT_EQ(std::filesystem::last_write_time(place), written) << "the same place writes nothing";

    window_host::close_from_main(*h.runtime, h.app.app());
    EXPECT_FALSE(h.runtime->open);
    h.app.run_until_idle(); // the window goes after the event that closed it
    EXPECT_FALSE(h.app.app().window(h.window->id()));
    auto saved
        = window_host::load_place(h.data_root(), rarar::window::PLACE_FILE, window_host::TOOL_WINDOW_LIMITS);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->x, 100);
    EXPECT_EQ(saved->width, 1300);
}

TEST(BrainWindowLifecycle, CableKeyOpensAndClosesTheOverlayWhichGoesWithTheWindow)
{
    BrainHarness h;
    // The companion feature's cable, as the application offers it.
    static const registry::Feature COMPANION[] = { avatar::feature::offers };
    registry::install(h.app.app(), registry::make(COMPANION));
    h.open();
    ASSERT_FALSE(cable::overlay::open_window());
    h.key("c");
    auto overlay = cable::overlay::open_window();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(cable::prefs::cache().get().prefs.enabled);
    EXPECT_FALSE(h.app.app().window(*overlay)->options().focus) << "the overlay never takes focus";
    h.key("c");
    EXPECT_FALSE(cable::overlay::open_window());
    EXPECT_FALSE(cable::prefs::cache().get().prefs.enabled);

    h.key("c");
    ASSERT_TRUE(cable::overlay::open_window());
    window_host::close_from_main(*h.runtime, h.app.app());
    EXPECT_FALSE(cable::overlay::open_window()) << "the overlay closes with the brain window";
}

TEST(BrainWindowPanels, TabsCountTasksAndShowTheContextFill)
{
    BrainHarness h;
    // The tasks feature's panel, over the harness's session hub, as the application offers it.
    std::shared_ptr<registry::Registry> features = registry::make({});
    features->add(registry::PanelOffer { .kind = "tasks", .make = [&h](gui::App&, registry::PanelHost host) {
                                            return rarar::tasks_panel::make_hosted(std::move(host),
                                                h.session_hub, tasks::procs::system_processes());
                                        } });
    registry::install(h.app.app(), features);
    h.open();
    // Both panels closed: their tabs show.
    h.change([](BrainWindow& self, auto&) { self.side_open = self.plan_open = false; });
    h.follow("/p/claude.jsonl",
        { test::activity({ .kind = ActivityKind::Responding,
            .at = platform::time::unix_time_ms(),
            .output = 10,
            .context = 190'000,
            .model = "claude-opus" }) });
    h.settle();
    h.draw();
    EXPECT_NE(h.text_of("brain-telemetry-tab").find("95%"), std::string::npos)
        << h.text_of("brain-telemetry-tab");
    EXPECT_EQ(h.text_of("brain-tasks-tab-count"), "0");
    EXPECT_NE(h.window->find("brain-plan-tab"), std::nullopt);
    h.click("brain-tasks-tab");
    EXPECT_TRUE(h.view().side_open && h.view().tasks_tab);
    h.settle();
    h.draw();
    EXPECT_EQ(h.text_of("brain-panel-tasks"), "TASKS");
    EXPECT_TRUE(h.has("brain-tasks-empty"));
    h.click("brain-panel-telemetry");
    EXPECT_FALSE(h.view().tasks_tab);
    h.settle();
    h.draw();
    EXPECT_TRUE(h.has("brain-telemetry-card-0"));
    h.click("brain-telemetry-close");
    EXPECT_FALSE(h.view().side_open);
}

TEST(BrainWindowTour, AnchorsLieOnTheControlsTheirStepsDescribe)
{
    BrainHarness h;
    h.open();
    h.follow("/p/claude.jsonl", { now_activity(ActivityKind::Editing, "Edit") });
    h.born(codex_key("/codex/rollout.jsonl"), {}, "Codex task");
    h.settle();
    h.draw();
    struct Case {
        std::string_view anchor, element;
    };
    for (const Case& c : { Case { "brain.stage", "brain-stage" }, Case { "brain.views", "brain-views" },
             Case { "brain.lanes", "brain-lanes-row" }, Case { "brain.hud", "brain-hud-agent" },
             Case { "brain.panel", "brain-telemetry" } })
        EXPECT_TRUE(onboarding::anchors::testing::anchored(*h.window, c.anchor, c.element));

    // The panel closed: its tab stands for it.
    h.change([](BrainWindow& self, auto&) { self.side_open = false; });
    h.settle();
    h.draw();
    EXPECT_TRUE(onboarding::anchors::testing::anchored(*h.window, "brain.panel", "brain-telemetry-tab"));
}

TEST(BrainWindowTour, AStripWithoutChipsIsNoAnchor)
{
    BrainHarness h;
    h.open();
    const onboarding::anchors::Bounds untouched { -1, -1, 1, 1 };
    onboarding::anchors::record(h.window->id().value, "brain.lanes", untouched);
    h.follow("/p/claude.jsonl", { now_activity(ActivityKind::Editing, "Edit") });
    h.settle();
    h.draw();
    ASSERT_TRUE(h.has("brain-lanes-row"));
    EXPECT_EQ(onboarding::anchors::get(h.window->id().value, "brain.lanes"), untouched);
}

TEST(BrainWindowTour, TheHelpButtonWalksTheBrainTourWhichKeepsTheKeys)
{
    BrainHarness h;
    h.app.app().set_reduced_motion(true);
    h.open();
    h.follow("/p/claude.jsonl", { now_activity(ActivityKind::Editing, "Edit") });
    h.born(codex_key("/codex/rollout.jsonl"), {}, "Codex task");
    h.settle();
    h.click("tour-help");
    h.run(50ms);
    h.draw();
    EXPECT_EQ(h.text_of("tour-counter"), "1 of 5");
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, "brain.stage"));

    EXPECT_TRUE(h.key("o"));
    EXPECT_FALSE(h.view().orbit) << "the tour keeps the window's keys";
    for (std::string_view anchor : { "brain.views", "brain.lanes", "brain.hud", "brain.panel" }) {
        EXPECT_TRUE(h.key("right"));
        h.run(50ms);
        h.draw();
        EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, anchor));
    }
    EXPECT_TRUE(h.key("escape"));
    EXPECT_FALSE(h.has("tour-card"));
    h.key("o");
    EXPECT_TRUE(h.view().orbit);
}

TEST(StatusText, ModelFactsWithGroupedNumbers)
{
    auto model = tiny::line();
    EXPECT_EQ(status_text(true, *model, 1234),
        "LIVE | RARAR PARTICLE | GENERATED IN CODE | NEURONS 3 | AXONS 2 (2 DRAWN) | SIGNALS 1,234");
}

TEST(ActivityMix, CountsMostFirstTiesInFirstSeenOrder)
{
    std::vector<agent::TimelineEntry> entries;
    for (ActivityKind kind : { ActivityKind::Editing, ActivityKind::Reading, ActivityKind::Editing,
             ActivityKind::Thinking, ActivityKind::Reading, ActivityKind::Editing, ActivityKind::Reading })
        entries.push_back({ std::nullopt, std::nullopt, std::nullopt, false, kind });
    std::vector<const agent::TimelineEntry*> rows;
    for (const auto& entry : entries)
        rows.push_back(&entry);
    const auto mix = activity_mix(rows);
    ASSERT_EQ(mix.size(), 3u);
    EXPECT_EQ(mix[0], std::pair(ActivityKind::Editing, size_t(3)));
    EXPECT_EQ(mix[1], std::pair(ActivityKind::Reading, size_t(3)));
    EXPECT_EQ(mix[2], std::pair(ActivityKind::Thinking, size_t(1)));
}

} // namespace
} // namespace rarar::window

namespace rarar::window {
namespace {

/// A plan panel that records what its host tells it and draws one row.
struct PlanPanelSpy final : registry::Panel {
    struct Seen {
        registry::PanelHost host;
        std::vector<std::optional<registry::PanelSubject>> subjects;
        std::vector<bool> shown;
        size_t ticks = 0;
    };
    std::shared_ptr<Seen> seen;

    explicit PlanPanelSpy(std::shared_ptr<Seen> seen_in)
        : seen(std::move(seen_in))
    {
    }
    gui::AnyElement element(gui::Window&, gui::App&) override
    {
        return gui::div().id("spy-plan").child("the plan feature's panel");
    }
    void follow(const std::optional<registry::PanelSubject>& subject, gui::App&) override
    {
        seen->subjects.push_back(subject);
    }
    void set_shown(bool shown, gui::App&) override
    {
        if (seen->shown.empty() || seen->shown.back() != shown)
            seen->shown.push_back(shown);
    }
    bool tick(gui::App&) override
    {
        ++seen->ticks;
        return false;
    }
};

TEST(BrainWindowPlanPanel, MountsThePlanFeaturesPanelAndTellsItWhatTheWindowShows)
{
    BrainHarness h;
    auto seen = std::make_shared<PlanPanelSpy::Seen>();
    std::shared_ptr<registry::Registry> features = registry::make({});
    features->add(registry::PanelOffer { .kind = "plan",
        .make = [seen](gui::App&, registry::PanelHost host) -> std::unique_ptr<registry::Panel> {
            seen->host = std::move(host);
            return std::make_unique<PlanPanelSpy>(seen);
        } });
    registry::install(h.app.app(), features);
    h.open();
    h.draw();
    ASSERT_TRUE(h.has("spy-plan")) << "the panel stands in the plan panel's place";
    EXPECT_EQ(h.text_of("brain-plan"), "the plan feature's panel");
    EXPECT_EQ(seen->shown, std::vector<bool> { true });
    EXPECT_GT(seen->ticks, 0u);
    EXPECT_FALSE(seen->host.standalone);
    EXPECT_TRUE(seen->subjects.empty()) << "a window that follows no session tells the panel nothing";

    live_diff::sessions::SessionSummary summary;
    summary.path = "/p/3f2a.jsonl";
    summary.project = "app";
    summary.cwd = "/work/app";
    h.session_hub->publish(TailEvent { TailEvent::Following { summary } });
    h.session_hub->publish(TailEvent { TailEvent::History {} });
    h.settle();
    ASSERT_EQ(seen->subjects.size(), 1u);
    ASSERT_TRUE(seen->subjects.back());
    EXPECT_EQ(seen->subjects.back()->agent, "claude");
    EXPECT_EQ(seen->subjects.back()->session_id, "3f2a");
    EXPECT_EQ(seen->subjects.back()->transcript, "/p/3f2a.jsonl");
    EXPECT_EQ(seen->subjects.back()->working_folder, "/work/app");
    // The same session followed again from another folder: the lane reads the same, the subject does not.
    summary.cwd = "/work/app-2";
    h.session_hub->publish(TailEvent { TailEvent::Following { summary } });
    h.settle();
    ASSERT_EQ(seen->subjects.size(), 2u);
    ASSERT_TRUE(seen->subjects.back());
    EXPECT_EQ(seen->subjects.back()->working_folder, "/work/app-2");

    // What the panel asks of its host.
    seen->host.notice("MEMORY COULD NOT OPEN: no memory here", h.app.app());
    h.run(100ms);
    h.draw();
    EXPECT_EQ(h.text_of("brain-status-text"), "MEMORY COULD NOT OPEN: no memory here");
    std::vector<std::string> asked;
    h.runtime->show_window = [&asked](std::string_view key, gui::App&) -> Result<void> {
        asked.emplace_back(key);
        return {};
    };
    EXPECT_TRUE(seen->host.show_window("memory", h.app.app()));
    EXPECT_EQ(asked, std::vector<std::string> { "memory" });
    h.runtime->show_window = nullptr;
    Result<void> refused = seen->host.show_window("memory", h.app.app());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the memory window cannot open from here");

    // Hidden by the panel's own close, it stays active until it has slid out; L brings it back.
    seen->host.hide(h.app.app());
    EXPECT_FALSE(h.view().plan_open);
    h.settle();
    h.draw();
    EXPECT_FALSE(h.has("spy-plan"));
    EXPECT_EQ(seen->shown, (std::vector<bool> { true, false }));
    h.key("l");
    h.settle();
    h.draw();
    EXPECT_TRUE(h.has("spy-plan"));
    EXPECT_EQ(seen->shown, (std::vector<bool> { true, false, true }));
}

/// A git card that draws what the host asks of it.
struct GitPanelSpy final : registry::Panel {
    std::shared_ptr<size_t> ticks = std::make_shared<size_t>(0);
    std::shared_ptr<float> line_width = std::make_shared<float>(0);
    gui::AnyElement element(gui::Window&, gui::App&) override
    {
        return gui::div().id("spy-git").child("the git feature's facts");
    }
    gui::AnyElement line(gui::Window&, gui::App&, float width) override
    {
        *line_width = width;
        return gui::div().id("spy-git-line").flex_1().child("the git feature's line");
    }
    bool tick(gui::App&) override { return ++*ticks == 1; }
};

TEST(BrainWindowGitCard, TheHudHoldsTheGitFeaturesCardInItsFullOrOneLineForm)
{
    BrainHarness h;
    GitPanelSpy spy;
    std::shared_ptr<registry::Registry> features = registry::make({});
    features->add(registry::PanelOffer {
        .kind = "git", .make = [&spy](gui::App&, registry::PanelHost) -> std::unique_ptr<registry::Panel> {
            auto made = std::make_unique<GitPanelSpy>();
            made->ticks = spy.ticks;
            made->line_width = spy.line_width;
            return made;
        } });
    registry::install(h.app.app(), features);
    h.open({ 1800, 1200 });
    h.draw();
    EXPECT_GT(*spy.ticks, 1u) << "ticked with the window";
    EXPECT_EQ(h.text_of("brain-hud-git"), "GIT OPEN (G) the git feature's facts");

    h.win().resize({ 1800, 900 });
    h.settle();
    h.draw();
    EXPECT_EQ(h.text_of("brain-hud-git"), "GIT the git feature's line G");
    EXPECT_EQ(*spy.line_width, h.window->find("brain-hud-git")->bounds().size.width);

    std::vector<std::string> asked;
    h.runtime->show_window = [&asked](std::string_view key, gui::App&) -> Result<void> {
        asked.emplace_back(key);
        return {};
    };
    h.click("brain-hud-git");
    EXPECT_EQ(asked, std::vector<std::string> { "git" });
}

TEST(BrainWindowPlanPanel, WithoutThePlanAndGitFeaturesTheirPlacesStayEmpty)
{
    BrainHarness h;
    h.open({ 1800, 1200 });
    h.draw();
    ASSERT_TRUE(h.has("brain-plan"));
    EXPECT_EQ(h.text_of("brain-plan"), "");
    EXPECT_EQ(h.text_of("brain-hud-git"), "GIT OPEN (G)");
}

TEST(BrainWindowInspector, InspectPicksInThisWindowAndAPickClickCopies)
{
    BrainHarness h;
    // The application installs the inspector before any window opens.
    auto inspector = ::inspector::ensure_installed(h.app.app(), "BRAIN");
    h.open();
    ASSERT_TRUE(h.has("brain-inspect"));
    h.click("brain-inspect");
    EXPECT_TRUE(::inspector::targets(*inspector, h.win().id()));
    EXPECT_TRUE(inspector->canvases.contains(h.win().id())) << "the stage's cells are named by its own pick";
    EXPECT_EQ(inspector->host, ::inspector::InspectorHost::Brain);
    ASSERT_TRUE(inspector->detached_window);
    EXPECT_EQ(h.app.app().window(*inspector->detached_window)->options().kind, gui::WindowKind::Floating)
        << "the brain host's inspector starts pinned";

    // A click on the model button picks it: the release copies it and the button does nothing.
    gui::Point at = h.window->find("brain-model")->center();
    h.window->mouse_move(at);
    h.draw();
    h.window->click(at);
    h.draw();
    auto item = h.app.app().read_from_clipboard();
    ASSERT_TRUE(item && item->find(gui::ClipboardEntry::Kind::Text));
    EXPECT_NE(item->find(gui::ClipboardEntry::Kind::Text)->text.find("- Element ID: `brain-model`"),
        std::string::npos);
    EXPECT_FALSE(h.view().picker_open);

    // Escape ends it here.
    EXPECT_TRUE(h.key("escape"));
    EXPECT_FALSE(inspector->active);
    EXPECT_FALSE(gui::inspector_on(h.win()));

    // Closing the window while it inspects ends the inspection and drops its pick.
    h.click("brain-inspect");
    EXPECT_TRUE(inspector->active);
    EXPECT_TRUE(h.win().request_close(h.app.app()));
    EXPECT_FALSE(inspector->active);
    EXPECT_FALSE(inspector->detached_window);
    EXPECT_TRUE(inspector->canvases.empty());
}

} // namespace
} // namespace rarar::window
