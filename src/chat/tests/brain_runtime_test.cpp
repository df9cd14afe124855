/*
 * Checks how ConversationBrainRuntime turns events into levels, flow and guidance for a
 * conversation, and how ticks let them fade. The caller supplies the time for both events and
 * ticks, so the tests step through seconds without sleeping and get repeatable numbers. Further
 * tests cover the limit of 40 conversations, the rules that pick a reply tone and depth, and the
 * number of signals to draw.
 */
#include "chat/conversation_brain/runtime.hpp"

#include <gtest/gtest.h>

namespace {

namespace cb = conversation_brain;
using namespace std::chrono_literals;
using platform::time::Instant;

cb::ConversationKey native(std::string id)
{
    return cb::NativeKey { std::move(id) };
}

// Builds an event without text signals; tests that need signals write the event out in full.
cb::ConversationBrainEvent event(cb::EventKind kind, cb::ConversationKey key)
{
    return { kind, std::move(key), std::nullopt };
}

// The start instant is declared before the runtime because the runtime is constructed from it.
struct BrainRuntimeTest : testing::Test {
    Instant start = Instant::now();
    cb::ConversationBrainRuntime runtime { start };
    cb::ConversationKey key = native("chat-a");

    // The runtime returns null for an unknown conversation, so this may be used only after an
    // event or a selection has created the entry.
    const cb::ConversationBrainState& state() { return *runtime.state(key); }
};

TEST_F(BrainRuntimeTest, LevelsRiseOnObservationsAndDecayPerSecond)
{
    runtime.enqueue(event(cb::EventKind::HumanSent, key), start);
    EXPECT_FLOAT_EQ(state().human.level, 1.0F);
    EXPECT_FLOAT_EQ(state().ai.level, 0.34F);
    EXPECT_EQ(state().flow, cb::ConversationFlow::HumanToAi);

    // Ten steps of 100 ms make one second, and a level keeps 0.72 of its value per second. Twenty
    // steps therefore give 0.72 * 0.72 = 0.5184, however the time is sliced.
    for (int step = 1; step <= 10; ++step)
        runtime.tick(start + step * 100ms, true);
    EXPECT_NEAR(state().human.level, 0.72F, 1e-4);
    EXPECT_EQ(state().flow, cb::ConversationFlow::Idle) << "the 0.9 s hold has passed";
    for (int step = 11; step <= 20; ++step)
        runtime.tick(start + step * 100ms, true);
    // The tolerance is wider here because rounding adds up over twenty small steps.
    EXPECT_NEAR(state().human.level, 0.5184F, 1e-3);

    // A long pause counts as one second.
    runtime.tick(start + 7s, true);
    // One second of decay alone would leave about 0.37, so the value comes from the reset to rest
    // and not from the decay.
    EXPECT_FLOAT_EQ(state().human.level, 0.08F) << "quiet for 6 s: back to rest";
    EXPECT_EQ(state().ai.activity, cb::SideActivity::Idle);
}

TEST_F(BrainRuntimeTest, LongPauseDecaysOnceAndToolsStayLive)
{
    runtime.enqueue(event(cb::EventKind::HumanSent, key), start);
    runtime.tick(start + 5s, false);
    // Five seconds of plain decay would give about 0.19; the cap of one second per tick keeps
    // 0.72.
    EXPECT_NEAR(state().human.level, 0.72F, 1e-5);

    runtime.enqueue(event(cb::EventKind::AiUsingTool, key), start + 5s);
    EXPECT_TRUE(runtime.tick(start + 20s, false));
    EXPECT_EQ(state().ai.activity, cb::SideActivity::UsingTool) << "a tool keeps the conversation live";
    const float level = state().ai.level;
    EXPECT_TRUE(runtime.tick(start + 20s, false))
        << "a second tick at the same instant still reports the change";
    // No time has passed between the two ticks, so the level must not fall a second time.
    EXPECT_FLOAT_EQ(state().ai.level, level);
}

TEST_F(BrainRuntimeTest, FinishedKeepsTheReplyFlowUntilItsHoldEnds)
{
    runtime.enqueue(event(cb::EventKind::AiReplied, key), start);
    // The reply's hold of 0.9 s runs from its own event, to 900 ms. Had the finish event restarted
    // it, it would run to 1000 ms and the tick at 950 ms would still show AiToHuman.
    runtime.enqueue(event(cb::EventKind::AiFinished, key), start + 100ms);
    EXPECT_EQ(state().flow, cb::ConversationFlow::AiToHuman);
    EXPECT_FLOAT_EQ(state().ai.level, 0.22F);
    runtime.tick(start + 500ms, true);
    EXPECT_EQ(state().flow, cb::ConversationFlow::AiToHuman);
    runtime.tick(start + 950ms, true);
    EXPECT_EQ(state().flow, cb::ConversationFlow::Idle);
    EXPECT_GT(state().pulses, 0u);
}

TEST_F(BrainRuntimeTest, FullMapEvictsOnlyIdleUnselectedConversations)
{
    // Forty working conversations fill the map; as none is idle, there is nothing to evict for
    // another.
    for (int i = 0; i < 40; ++i)
        runtime.enqueue(event(cb::EventKind::AiWorking, native(std::to_string(i))), start);
    runtime.select(native("0"), start);
    runtime.enqueue(event(cb::EventKind::AiWorking, native("new")), start);
    EXPECT_EQ(runtime.state(native("new")), nullptr) << "40 busy conversations refuse a 41st";

    // Three conversations become idle. "0" is protected by the selection, and "5" was touched
    // before "7", so "5" makes room. The events share one instant, so the clock does not tell them
    // apart.
    runtime.enqueue(event(cb::EventKind::AiStopped, native("0")), start);
    runtime.enqueue(event(cb::EventKind::AiStopped, native("5")), start);
    runtime.enqueue(event(cb::EventKind::AiStopped, native("7")), start);
    runtime.enqueue(event(cb::EventKind::AiWorking, native("new")), start);
    EXPECT_NE(runtime.state(native("new")), nullptr);
    EXPECT_NE(runtime.state(native("0")), nullptr) << "the selected one stays";
    EXPECT_EQ(runtime.state(native("5")), nullptr) << "the least recently touched idle one goes";
    EXPECT_NE(runtime.state(native("7")), nullptr);
    // The newcomer replaced one entry, so the size stays at the limit.
    EXPECT_EQ(runtime.size(), 40u);
}

TEST_F(BrainRuntimeTest, DraftsInferGuidanceAndSendingClearsIt)
{
    cb::TextSignals worried = cb::analyze_visible_text("I am stuck and worried, please help");
    runtime.enqueue({ cb::EventKind::HumanDrafting, key, worried }, start);
    ASSERT_TRUE(state().inferred_guidance);
    EXPECT_EQ(state().inferred_guidance->tone, cb::ReplyTone::Reassuring);
    EXPECT_EQ(state().inferred_guidance->depth, cb::ReplyDepth::StepByStep);
    EXPECT_TRUE(state().human.has_text);

    // A draft event without signals wipes the earlier analysis, as happens when there is no
    // analysed text to show.
    runtime.enqueue(event(cb::EventKind::HumanDrafting, key), start);
    EXPECT_FALSE(state().inferred_guidance);
    EXPECT_FALSE(state().human.has_text);
    // The guidance is set again first, so that the check after the send proves the send cleared
    // it.
    runtime.enqueue({ cb::EventKind::HumanDrafting, key, worried }, start);
    runtime.enqueue(event(cb::EventKind::HumanSent, key), start);
    EXPECT_FALSE(state().inferred_guidance);
}

TEST(ConversationGuidance, RulesAndCodexCue)
{
    // Fixes confidence and language at values that pass the gates, so the five arguments alone
    // decide the outcome.
    auto signals = [](float valence, float attention, float memory, float arousal, float action) {
        cb::TextSignals s;
        s.valence = valence;
        s.attention = attention;
        s.memory = memory;
        s.arousal = arousal;
        s.action = action;
        s.confidence = 0.8F;
        s.detected_language = cb::TextLanguage::English;
        return s;
    };
    struct Case {
        cb::TextSignals s;
        cb::ReplyTone tone;
        cb::ReplyDepth depth;
    };
    // The order of the rules matters: the first row also has high arousal and action, yet its low
    // valence wins. High attention or memory comes next and outranks a pressing request. The
    // fourth row has action 0.6 and becomes Direct, while the fifth, with 0.5 and a positive
    // valence, becomes Encouraging.
    const Case cases[] = {
        { signals(0.3F, 0.9F, 0, 0.9F, 0.9F), cb::ReplyTone::Reassuring, cb::ReplyDepth::StepByStep },
        { signals(0.5F, 0.7F, 0, 0.9F, 0.9F), cb::ReplyTone::Patient, cb::ReplyDepth::StepByStep },
        { signals(0.5F, 0.1F, 0.6F, 0, 0), cb::ReplyTone::Patient, cb::ReplyDepth::StepByStep },
        { signals(0.9F, 0.1F, 0, 0.8F, 0.6F), cb::ReplyTone::Direct, cb::ReplyDepth::Concise },
        { signals(0.7F, 0.1F, 0, 0.8F, 0.5F), cb::ReplyTone::Encouraging, cb::ReplyDepth::StandardDepth },
        { signals(0.5F, 0.1F, 0, 0, 0), cb::ReplyTone::Warm, cb::ReplyDepth::StandardDepth },
    };
    for (const Case& test : cases) {
        auto guidance = cb::infer_guidance(test.s);
        ASSERT_TRUE(guidance);
        EXPECT_EQ(guidance->tone, test.tone);
        EXPECT_EQ(guidance->depth, test.depth);
    }
    cb::TextSignals unsure = signals(0.5F, 0, 0, 0, 0);
    // Confidence of 0.44 is too low both to infer guidance and, further down, to show a cue.
    unsure.confidence = 0.44F;
    EXPECT_FALSE(cb::infer_guidance(unsure));

    cb::InteractionGuidanceV1 guidance { 1.0F, cb::ReplyTone::Patient, cb::ReplyDepth::Concise,
        cb::TextLanguage::Malay };
    EXPECT_EQ(guidance.visible_codex_cue(),
        "ORVILAN interaction cue (user-approved; presentation only): Use a patient tone with concise. "
        "Preserve facts, "
        "safety, permissions, tool behavior, and the requested format.");
    guidance.confidence = 0.44F;
    EXPECT_FALSE(guidance.visible_codex_cue());
    // Confidence is raised again so that the undetected language is the sole reason for the
    // refusal.
    guidance.confidence = 0.9F;
    guidance.language = cb::TextLanguage::Undetected;
    EXPECT_FALSE(guidance.visible_codex_cue());
}

TEST_F(BrainRuntimeTest, SignalVisualCounts)
{
    runtime.select(key, start);
    // The points are zero vectors, since their number is what counts here.
    std::vector<geometry::Vec3> thousand(1000), five(5), many(5000);
    // A quiet conversation yields 80 signals for a count of 1000. With five points the result is
    // five, so it does not exceed the points given.
    EXPECT_EQ(runtime.signals(key, false, thousand, 1000)->size(), 80u);
    EXPECT_EQ(runtime.signals(key, true, five, 1000)->size(), 5u);
    runtime.enqueue(event(cb::EventKind::HumanSent, key), start);
    // Right after a send the level is full, and the result stops at 2048 although 3000 were asked
    // for and 5000 points exist.
    EXPECT_EQ(runtime.signals(key, false, many, 3000)->size(), 2048u);
    // An unknown conversation gives an empty list, not a null pointer, so a caller can read its
    // size.
    EXPECT_TRUE(runtime.signals(native("unknown"), false, thousand, 10)->empty());

    auto visuals = runtime.signals(key, false, many, 3000);
    EXPECT_FLOAT_EQ((*visuals)[0].color[3], 0.95F);
    EXPECT_FLOAT_EQ((*visuals)[0].radius, 1.27F);
}

} // namespace
