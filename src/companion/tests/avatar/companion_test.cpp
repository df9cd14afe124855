/*
 * Drives a CompanionCore without a window: events go in through handle(), time through tick(), and
 * the tests read the public state that results. Following an agent turns its activity into a
 * gesture, the gesture into beats, and the beats into nerve and heart pulses. Other tests set
 * fields directly to reach one state of presence, collapse or stillness, and then ask which frame
 * rate it calls for. The free functions for region glows and chip labels are checked on their own.
 */
#include "companion/avatar/companion.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace avatar::companion {
namespace {

using live_diff::tailer::TailEvent;
using live_diff::transcript::ActivityKind;
using live_diff::transcript::SessionEvent;

// Fixed seed and shared model, so a failure repeats; the caller owns the core.
std::unique_ptr<CompanionCore> make(bool reduce_motion = false)
{
    return CompanionCore::create(model::shared(), 42, false, false, reduce_motion);
}

SessionEvent activity(ActivityKind kind)
{
    SessionEvent::Activity a;
    a.kind = kind;
    return SessionEvent(a);
}

TailEvent events(std::vector<SessionEvent> list)
{
    return { TailEvent::Events { std::move(list) } };
}

TailEvent following()
{
    return { TailEvent::Following {} };
}

// Ticks at 60 frames a second, whatever rate() would ask for.
void run(CompanionCore& core, float seconds)
{
    for (float t = 0; t < seconds; t += 1.0f / 60.0f)
        core.tick(Rate::full(), 1.0f / 60.0f);
}

TEST(Companion, ChoosesTheGestureFromTheFollowedAgent)
{
    auto core = make();
    // Sent before following starts, when a status text still becomes the caption. The same kind of
    // event is ignored further down, once an agent is followed.
    core->handle({ TailEvent::Status { "No session yet" } });
    EXPECT_EQ(core->caption, "No session yet");
    run(*core, 0.1f);
    EXPECT_EQ(core->gesture, Gesture::Rest);

    core->handle(following());
    core->handle({ TailEvent::History { std::make_shared<const std::vector<SessionEvent>>(
        std::vector<SessionEvent> { activity(ActivityKind::Editing) }) } });
    run(*core, 0.1f);
    EXPECT_EQ(core->gesture, Gesture::Idle) << "a backlog alone shows no activity";
    core->handle({ TailEvent::Status { "ignored" } });
    EXPECT_EQ(core->caption, "No session yet");

    core->handle(events({ activity(ActivityKind::Reading) }));
    run(*core, 0.1f);
    EXPECT_EQ(core->gesture, Gesture::Reading);
    EXPECT_EQ(mood_word(core->brain), "CURIOUS");

    // One second beyond the 20 s limit, so the last activity has surely expired.
    run(*core, 21.0f);
    EXPECT_EQ(core->gesture, Gesture::Idle) << "20 s without events";
    EXPECT_EQ(mood_word(core->brain), "IDLE");
}

TEST(Companion, AnErrorFlashesOnce)
{
    auto core = make();
    core->handle(following());
    core->handle(events({ activity(ActivityKind::Error) }));
    core->tick(Rate::full(), 0.01f);
    // The flash starts at 1 and already decays in the tick that raises it, so it reads
    // exp(-0.0111), about 0.989, and not 1.
    EXPECT_NEAR(core->flash, std::exp(-0.01f / 0.9f), 1e-6f);
    core->handle(events({ activity(ActivityKind::Error) }));
    run(*core, 1.0f);
    EXPECT_LT(core->flash, 0.4f) << "staying in Error does not flash again";
}

TEST(Companion, KeyStrokesWithinTheCooldownStartOnePulse)
{
    auto core = make();
    // Far above the 0.02 s that the two calls below pass on, so no idle pulse joins the ones being
    // counted.
    core->idle_pulse_timer = 100;
    animation::Beats beats;
    beats.keys.assign(10, 0);
    size_t signals = core->neural.travelling.size();
    core->apply_beats(beats, 0.01f);
    // Ten strokes of hand 0 in one step share a cooldown and give a single pulse, yet each stroke
    // still fires its two bands: 10 × 2 = 20 new signals.
    ASSERT_EQ(core->nerve_pulses.list.size(), 1u);
    EXPECT_EQ(core->nerve_pulses.list[0].mask, 0x07u);
    EXPECT_EQ(core->neural.travelling.size(), signals + 20) << "two band firings a key";
    beats.keys = { 1 };
    beats.steps = { 0 };
    beats.heartbeat = true;
    // Hand 1 and foot 0 add a pulse each to the one already there, the foot's last, which is why
    // entry 2 carries the foot's mask.
    core->apply_beats(beats, 0.01f);
    EXPECT_EQ(core->nerve_pulses.list.size(), 3u) << "the other hand has its own cooldown; feet have none";
    EXPECT_EQ(core->nerve_pulses.list[2].mask, 0x1C0u);
    ASSERT_EQ(core->heart_pulses.list.size(), 1u);
    EXPECT_EQ(core->heart_pulses.list[0].colour, 0xFF8A7Au);
}

TEST(Companion, RateRuleTable)
{
    auto core = make();
    core->laid_out = true;
    // A running blend would upset the table, so the core first gets time to settle.
    run(*core, 3.0f);
    ASSERT_FALSE(core->animator.blending());
    struct Case {
        bool host_active, hover, canvas_open;
        Rate rate;
    };
    // An active host and an open canvas each slow the rate by one step, from every second frame to
    // every third or, together, every fourth. Hovering takes the host's step back.
    const Case settled[] = {
        { false, false, false, Rate::every(2) },
        { false, false, true, Rate::every(3) },
        { true, true, false, Rate::every(2) },
        { true, false, false, Rate::every(3) },
        { true, false, true, Rate::every(4) },
    };
    for (const Case& c : settled) {
        core->host_active = c.host_active;
        core->hover = c.hover;
        core->canvas_open = c.canvas_open;
        // Presence is put on its target for each case; a value in between counts as easing and
        // asks for the full rate.
        core->shown = core->shown_target();
        EXPECT_EQ(core->rate(), c.rate) << c.host_active << c.hover << c.canvas_open;
    }
    core->host_active = true;
    core->shown = 0.5f;
    EXPECT_EQ(core->rate(), Rate::full()) << "presence easing";
    // The states below build on one another: presence has to be back at its target and the
    // collapse finished before the resting rate can show.
    core->shown = 1;
    core->hidden = true;
    core->collapse = 1;
    EXPECT_EQ(core->rate(), Rate::rest()) << "collapsed into the orb";
    core->hidden = false;
    core->collapse = 0;
    core->still = true;
    EXPECT_EQ(core->rate(), Rate::rest()) << "frozen with nothing pending";
    core->still = false;
    // Dragging alone brings the full rate back, with everything else settled.
    core->dragging = true;
    EXPECT_EQ(core->rate(), Rate::full());
}

TEST(Companion, ReducedMotionJumpsAndMakesNoBeats)
{
    auto core = make(true);
    core->handle(following());
    core->handle(events({ activity(ActivityKind::Editing) }));
    core->host_active = true;
    core->hidden = true;
    // One tick of 0.016 s is enough to reach both ends; with motion allowed, presence would gain
    // only about 0.025.
    core->tick(Rate::full(), 0.016f);
    EXPECT_EQ(core->shown, 1.0f);
    EXPECT_EQ(core->collapse, 1.0f);
    // 300 × 0.05 s is 15 s, short of the 20 s after which Editing would give way to Idle, so the
    // absence of pulses comes from reduced motion and not from an idle agent.
    for (int i = 0; i < 300; ++i)
        core->tick(Rate::full(), 0.05f);
    EXPECT_TRUE(core->nerve_pulses.list.empty());
    EXPECT_TRUE(core->heart_pulses.list.empty());
}

TEST(Companion, PresenceEasesAndRepaintsOnlyWhenSomethingChanged)
{
    auto core = make();
    core->laid_out = true;
    core->host_active = true;
    core->tick(Rate::full(), 0.1f);
    // A full crossing takes 0.65 s, so 0.1 s gives about 0.154, and the second that follows
    // completes it.
    EXPECT_NEAR(core->shown, 0.1f / 0.65f, 1e-6f);
    run(*core, 1.0f);
    EXPECT_EQ(core->shown, 1.0f);
    // Cleared by hand, so that the results below depend on the rate and not on a repaint left over
    // from the easing.
    core->dirty = false;
    EXPECT_FALSE(core->tick(Rate::rest(), 0.25f));
    EXPECT_TRUE(core->tick(Rate::every(2), 0.03f));
    // Returns whether the caption changed: none was set before, so clearing it changes nothing.
    EXPECT_FALSE(core->set_caption(std::nullopt));
    EXPECT_TRUE(core->set_caption("Reading"));
    EXPECT_FALSE(core->set_caption("Reading"));
}

TEST(Companion, MemoryShowsTheContextFill)
{
    rarar::agent::AgentBrain brain;
    brain.context_tokens = 100000;
    auto glows = region_map(brain);
    auto memory = glows[rarar::agent::index(rarar::agent::Region::Memory)];
    EXPECT_FLOAT_EQ(memory.first, 0.4f);
    EXPECT_EQ(memory.second, 0x7FD3FFu);
    brain.model = "claude-opus[1m]";
    // The same 100000 tokens fill a fifth as much once the model name carries the [1m] suffix:
    // 0.08 against 0.4.
    EXPECT_FLOAT_EQ(region_map(brain)[8].first, 0.08f);
    // The flash takes over both the strength and the colour of the region.
    brain.compaction_flash = 0.9f;
    EXPECT_EQ(region_map(brain)[8], (std::pair<float, uint32_t> { 0.9f, 0xFFFFFF }));
}

TEST(Companion, ChipLabelsAndColours)
{
    // Labels are display words and need not match the names of the enum.
    EXPECT_EQ(gesture_label(Gesture::Rest), "STANDBY");
    EXPECT_EQ(gesture_label(Gesture::Responding), "TALKING");
    EXPECT_EQ(gesture_label(Gesture::Editing), "CODING");
    EXPECT_EQ(gesture_colour(Gesture::Editing), 0xC8F000u);
    EXPECT_EQ(gesture_colour(Gesture::Compacting), 0xFFFFFFu);
}

} // namespace
} // namespace avatar::companion
