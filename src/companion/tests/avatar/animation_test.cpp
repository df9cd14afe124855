/*
 * Checks how an Animator switches gestures and what motion it lays over them, by stepping one of
 * fixed seed through simulated time. A test calls request(), lets time pass through advance(),
 * then reads the gesture, the blend or the pose, or counts the beats that advance() returns. The
 * pose from advance() is the finished one, while last() keeps the blended gesture alone, before
 * look and breathing are added. A request that has to wait takes effect only as later steps pass,
 * so the amounts of time between calls matter.
 */
#include "companion/avatar/animation.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace avatar::animation {
namespace {

// Keep `step` at 0.1 s or less: the animator clamps longer steps, and the run would then cover
// less time than `seconds`.
void run(Animator& animator, float seconds, float step = 0.05f, float arousal = 0.2f)
{
    // The margin absorbs rounding in the summed `t`, so 0.2 s at 0.05 s stays four steps and does
    // not gain a fifth.
    for (float t = 0; t < seconds - 1e-4f; t += step)
        animator.advance(false, step, 0.1f, arousal);
}

TEST(AvatarAnimator, StepsAreClampedToATenthOfASecond)
{
    Animator animator(7);
    animator.advance(false, 0.5f, 0, 0);
    EXPECT_FLOAT_EQ(animator.clock(), 0.1f);
    EXPECT_FLOAT_EQ(animator.time(), 0.1f);
    // A negative step counts as zero and leaves the clock where it was.
    animator.advance(false, -1.0f, 0, 0);
    EXPECT_FLOAT_EQ(animator.clock(), 0.1f);
}

TEST(AvatarAnimator, GestureRequestsWaitUnlessUrgentOrAtRest)
{
    Animator animator(7);
    animator.request(Gesture::Thinking);
    EXPECT_EQ(animator.gesture(), Gesture::Thinking) << "from Rest the switch is immediate";
    run(animator, 1.0f);

    animator.request(Gesture::Editing);
    EXPECT_EQ(animator.pending(), Gesture::Editing);
    run(animator, 0.5f);
    EXPECT_EQ(animator.gesture(), Gesture::Thinking);
    // Editing has waited 0.5 s when Reading replaces it. Reading is still waiting after 0.5 s of
    // its own and is current after 0.75 s, so the hold ends between the two. Had the wait carried
    // over from Editing, the first of these checks would already find 1 s gone.
    animator.request(Gesture::Reading);
    EXPECT_FLOAT_EQ(animator.pending_for(), 0.0f) << "a different request restarts the wait";
    animator.request(Gesture::Reading);
    run(animator, 0.5f);
    EXPECT_EQ(animator.gesture(), Gesture::Thinking);
    run(animator, 0.25f);
    EXPECT_EQ(animator.gesture(), Gesture::Reading);

    animator.request(Gesture::Planning);
    animator.request(Gesture::Reading);
    EXPECT_EQ(animator.pending(), std::nullopt) << "asking for the current gesture clears the request";

    for (Gesture urgent : { Gesture::Prompted, Gesture::Error }) {
        run(animator, 1.0f);
        animator.request(urgent);
        EXPECT_EQ(animator.gesture(), urgent);
    }
    // Idle counts as being at rest too: the request that follows it switches without a wait.
    Animator idle(7);
    idle.request(Gesture::Idle);
    run(idle, 1.0f);
    idle.request(Gesture::Compacting);
    EXPECT_EQ(idle.gesture(), Gesture::Compacting);
}

TEST(AvatarAnimator, ASwitchDuringABlendStartsFromTheBlendedPose)
{
    Animator animator(7);
    animator.request(Gesture::Thinking);
    run(animator, 0.2f);
    ASSERT_LT(animator.blend(), 1.0f);
    // The request below interrupts the blend, so this pose has to be copied first; starting from
    // it keeps the body from jumping.
    PoseParams blended = animator.last();
    animator.request(Gesture::Error);
    ASSERT_TRUE(std::holds_alternative<PoseParams>(animator.from()));
    EXPECT_EQ(std::get<PoseParams>(animator.from()), blended);

    // One second lets the blend into Error finish. With nothing left to freeze, the next switch
    // starts from the gesture itself and not from a stored pose.
    run(animator, 1.0f);
    animator.request(Gesture::Prompted);
    ASSERT_TRUE(std::holds_alternative<Animator::FromGesture>(animator.from()));
    EXPECT_EQ(std::get<Animator::FromGesture>(animator.from()).gesture, Gesture::Error);
}

TEST(AvatarAnimator, TypingFadesOutWithTheBlendAfterEditing)
{
    Animator animator(11);
    animator.request(Gesture::Editing);
    run(animator, 2.0f, 0.05f, 1.0f);
    animator.request(Gesture::Prompted);
    size_t keys = 0;
    // Twelve steps of 0.05 s make 0.6 s, enough for the blend to end, and the 2 s after it must
    // stay free of keys.
    for (int i = 0; i < 12; ++i)
        keys += animator.advance(false, 0.05f, 0, 1.0f).second.keys.size();
    EXPECT_GT(keys, 0u) << "keys still fall while the blend runs";
    EXPECT_FLOAT_EQ(animator.blend(), 1.0f);
    keys = 0;
    for (int i = 0; i < 40; ++i)
        keys += animator.advance(false, 0.05f, 0, 1.0f).second.keys.size();
    EXPECT_EQ(keys, 0u);
}

TEST(AvatarAnimator, StillOutputIsTheBlendedGesturePoseWithoutBeats)
{
    Animator animator(3);
    animator.request(Gesture::Responding);
    animator.wave();
    run(animator, 0.3f);
    ASSERT_TRUE(animator.waving());
    // A still advance returns the same pose that last() holds, with nothing laid over it, and also
    // ends the wave.
    auto [pose, beats] = animator.advance(true, 0.05f, 0.5f, 1.0f);
    EXPECT_EQ(pose, animator.last());
    EXPECT_TRUE(beats.keys.empty());
    EXPECT_TRUE(beats.steps.empty());
    EXPECT_EQ(beats.syllables, 0u);
    EXPECT_FALSE(beats.heartbeat);
    EXPECT_FALSE(animator.waving());
}

TEST(AvatarAnimator, HeartAndBreathFollowArousal)
{
    struct Case {
        float arousal;
        int beats;
    };
    for (Case c : { Case { 1.0f, 100 }, Case { 0.0f, 60 } }) {
        Animator animator(5);
        animator.request(Gesture::Thinking);
        int count = 0;
        // 6000 steps of 0.01 s are one minute, so the count reads directly as beats per minute;
        // one beat may fall on either side of the ends.
        for (int i = 0; i < 6000; ++i)
            count += animator.advance(false, 0.01f, 0, c.arousal).second.heartbeat;
        EXPECT_NEAR(count, c.beats, 1) << c.arousal;
    }
}

TEST(AvatarAnimator, LookTargetsAreClampedBeforeTheGlance)
{
    Animator animator(5);
    animator.request(Gesture::Editing); // liveliness 0.15 keeps the glance small
    animator.look_at(Pair { 90, -50 });
    run(animator, 6.0f);
    PoseParams pose = animator.advance(false, 0.05f, 0, 0).first;
    // Read after advance(), so both poses belong to the same step and their difference is only
    // what was laid over the gesture.
    PoseParams base = animator.last();
    // Neck yaw gets 0.35 × (35 + 0.15 × glance) over the gesture's own value; glances reach ±22.
    float neck_yaw = pose.neck.y - base.neck.y;
    // The clamped target gives 12.25, with about 1.17 of slack for the glance. An unclamped 90
    // would give 31.5 and fail.
    EXPECT_NEAR(neck_yaw, 0.35f * 35.0f, 0.35f * 0.15f * 22.0f + 0.01f);
    float neck_pitch = pose.neck.x - base.neck.x;
    // Pitch is clamped to -20, which gives -7; an unclamped -50 would give -17.5.
    EXPECT_NEAR(neck_pitch, 0.35f * -20.0f, 0.35f * 0.15f * 6.0f + 1.2f /* breathing */);
}

TEST(AvatarAnimator, RunningTapsAFingerEveryHalfSecondAndAFootEveryTwoThirds)
{
    Animator animator(9);
    animator.request(Gesture::Running);
    run(animator, 0.6f, 0.01f);
    size_t keys = 0;
    size_t steps = 0;
    // Six seconds in steps of 0.01 s: 6 / 0.5 makes 12 taps, 6 / (2/3) makes 9 steps.
    for (int i = 0; i < 600; ++i) {
        auto beats = animator.advance(false, 0.01f, 0, 0).second;
        keys += beats.keys.size();
        steps += beats.steps.size();
        for (uint8_t hand : beats.keys)
            EXPECT_EQ(hand, 1);
    }
    EXPECT_NEAR(double(keys), 12.0, 1.0);
    EXPECT_NEAR(double(steps), 9.0, 1.0);
}

TEST(AvatarAnimator, RespondingSpeaksAboutFourSyllablesASecond)
{
    Animator animator(9);
    animator.request(Gesture::Responding);
    uint32_t syllables = 0;
    // Ten seconds in the longest step that is not clamped, so 42 syllables mean 4.2 a second.
    for (int i = 0; i < 100; ++i)
        syllables += animator.advance(false, 0.1f, 0, 0).second.syllables;
    EXPECT_NEAR(double(syllables), 42.0, 1.0);
}

TEST(AvatarAnimator, SameSeedSameFrames)
{
    Animator a(0x5eeda7a7);
    Animator b(0x5eeda7a7);
    Animator c(0x5eeda7a8);
    bool differs = false;
    const Gesture script[] = { Gesture::Editing, Gesture::Thinking, Gesture::Running, Gesture::Error };
    for (int i = 0; i < 400; ++i) {
        // Each entry of the script gets 100 × 0.016 = 1.6 s, longer than a held request waits, so
        // all four gestures become current. `a` and `b` must receive the same calls in the same
        // order for their frames to match exactly.
        if (i % 100 == 0) {
            for (Animator* animator : { &a, &b, &c })
                animator->request(script[i / 100]);
            a.wave();
            b.wave();
        }
        auto [pa, ba] = a.advance(false, 0.016f, 0.3f, 0.7f);
        auto [pb, bb] = b.advance(false, 0.016f, 0.3f, 0.7f);
        auto pc = c.advance(false, 0.016f, 0.3f, 0.7f).first;
        ASSERT_EQ(pa, pb) << i;
        ASSERT_EQ(ba.keys, bb.keys) << i;
        differs = differs || !(pa == pc);
    }
    EXPECT_TRUE(differs) << "another seed gives other idle motion";
}

} // namespace
} // namespace avatar::animation
