/*
 * Drives app::BrainDesk through a fake host and a settings store in a temporary folder. The desk
 * asks the host for the active conversation, the latest frame and delayed calls, and the tests
 * change those answers between steps. Timers run when a test fires them, so the debounce of draft
 * analysis is checked without waiting. The other tests cover saved switches, guidance overrides
 * and the context built from a frame.
 */
#include "chat/app/brain_desk.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace cb = conversation_brain;

// Stands in for the window: its public fields are the answers the desk gets, and its counters and
// timer list record what the desk asked for.
struct FakeBrainHost : app::BrainHost {
    std::optional<cb::ConversationKey> key = cb::NativeKey { "chat-1" };
    std::optional<std::string> composer;
    std::vector<std::function<void()>> timers;
    std::optional<app::ClassicFrame> frame;
    int repaints = 0;
    int connection_opened = 0;

    std::optional<cb::ConversationKey> active_conversation_key() const override { return key; }
    std::optional<std::string> active_composer_text() const override { return composer; }
    // The delay is dropped and the task kept, so nothing runs until fire_timers.
    void after(std::chrono::milliseconds, std::function<void()> task) override
    {
        timers.push_back(std::move(task));
    }
    void repaint() override { ++repaints; }
    void open_connection_view() override { ++connection_opened; }
    std::optional<app::ClassicFrame> latest_frame() const override { return frame; }
    std::string state_label() const override { return "READY"; }

    void fire_timers()
    {
        // The list is moved out first, so a task that schedules another timer adds to the emptied
        // member and not to the vector being walked. Such a new timer waits for the next call.
        auto due = std::move(timers);
        timers.clear();
        for (auto& task : due)
            task();
    }
};

// The desk is declared last and so is destroyed before the host and store it was built with.
struct BrainDeskTest : testing::Test {
    platform::TempFolder folder;
    FakeBrainHost host;
    cb::ConversationBrainSettingsStore store { folder.path() / "conversation-brain-settings.json" };
    std::optional<app::BrainDesk> desk;

    void SetUp() override { desk.emplace(host, store); }
    // Needs a set host.key and a conversation the runtime already knows, since both are
    // dereferenced unchecked.
    const cb::ConversationBrainState& state() { return *desk->runtime.state(*host.key); }
};

TEST_F(BrainDeskTest, DraftAnalysisRunsOnlyForTheLastChange)
{
    // The activity changes at once even though no analysis is scheduled.
    desk->schedule_draft_analysis(*host.key, "I am stuck");
    EXPECT_TRUE(host.timers.empty()) << "no analysis without empathy mode";
    EXPECT_EQ(state().human.activity, cb::SideActivity::Composing);

    desk->toggle_empathy();
    ASSERT_TRUE(desk->settings.empathy_mode_enabled);
    desk->schedule_draft_analysis(*host.key, "I am stuck");
    desk->schedule_draft_analysis(*host.key, "thanks, that is great");
    // The first timer is not cancelled: both fire, and the older one has to notice that its draft
    // is out of date.
    ASSERT_EQ(host.timers.size(), 2u);
    host.fire_timers();
    EXPECT_TRUE(state().human.has_text);
    EXPECT_GT(state().human.signals.valence, 0.5F) << "the newer draft was analysed, the older one dropped";
    ASSERT_TRUE(desk->effective_interaction_guidance());

    // Empathy mode depends on semantics, so switching semantics off takes empathy mode with it,
    // and it cannot be switched on again alone.
    desk->toggle_semantics();
    EXPECT_FALSE(desk->settings.empathy_mode_enabled);
    EXPECT_FALSE(state().human.has_text) << "switching semantics off wipes the results";
    EXPECT_FALSE(desk->effective_interaction_guidance());
    desk->toggle_empathy();
    EXPECT_EQ(desk->status, "Enable visible-text semantic inference before enabling empathy mode.");
    EXPECT_FALSE(desk->settings.empathy_mode_enabled);
}

TEST_F(BrainDeskTest, SwitchesPersistAndBadFilesAreNamed)
{
    desk->toggle_collapsed();
    desk->toggle_empathy();
    // A second desk on the same store shows that the toggles reached the disk, not just the first
    // desk's memory.
    app::BrainDesk reloaded(host, store);
    EXPECT_TRUE(reloaded.settings.card_collapsed);
    EXPECT_TRUE(reloaded.settings.empathy_mode_enabled);
    EXPECT_FALSE(reloaded.status);

    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next desk loads it.
    std::ofstream(store.path(), std::ios::trunc)
        << R"({"version": 2, "semantic_inference_enabled": true, )"
           R"("empathy_mode_enabled": false, "card_collapsed": false})";
    app::BrainDesk ignored(host, store);
    EXPECT_EQ(ignored.settings, cb::ConversationBrainSettingsV1 {});
    EXPECT_EQ(ignored.status,
        "Conversation Brain preferences were ignored: unsupported Conversation Brain settings version");

    // This path lies below a regular file, so its directory cannot be created. The toggle still
    // takes effect in memory and the status reports the failed save.
    cb::ConversationBrainSettingsStore blocked(store.path() / "below");
    app::BrainDesk memory_only(host, blocked);
    memory_only.toggle_collapsed();
    EXPECT_EQ(memory_only.status,
        "Conversation Brain preferences are memory-only: could not create Conversation Brain preferences "
        "directory");
    EXPECT_TRUE(memory_only.settings.card_collapsed);
}

TEST_F(BrainDeskTest, ToneAndDepthOverridesCycle)
{
    desk->toggle_empathy();
    // The first step sets the tone to Warm and leaves the depth at StandardDepth; the second tone
    // step gives Direct.
    desk->cycle_tone();
    auto guidance = desk->effective_interaction_guidance();
    ASSERT_TRUE(guidance);
    EXPECT_EQ(guidance->tone, cb::ReplyTone::Warm);
    EXPECT_EQ(guidance->depth, cb::ReplyDepth::StandardDepth);
    desk->cycle_tone();
    desk->cycle_depth();
    guidance = desk->effective_interaction_guidance();
    EXPECT_EQ(guidance->tone, cb::ReplyTone::Direct);
    EXPECT_EQ(guidance->depth, cb::ReplyDepth::StepByStep);

    // With the active conversation's own override this makes 46 entries for a limit of 40, so six
    // are dropped, and the active one must not be among them.
    for (int i = 0; i < 45; ++i)
        desk->set_guidance_override(cb::NativeKey { "other-" + std::to_string(i) }, *guidance);
    EXPECT_EQ(desk->guidance_overrides.size(), 40u);
    EXPECT_TRUE(desk->guidance_overrides.contains(*host.key)) << "the active conversation's choice stays";

    host.key.reset();
    EXPECT_FALSE(desk->effective_interaction_guidance());
}

TEST_F(BrainDeskTest, BrainContextFromTheLatestFrame)
{
    auto empty = desk->brain_chat_context();
    EXPECT_EQ(empty.dominant_region, "ATTENTION");
    EXPECT_EQ(empty.state_label, "READY");
    EXPECT_EQ(empty.metrics[0], (std::pair<std::string, double>("velocity", 0)));

    // The mean load is (0.5 + 0.9 + 0.9 + 0.1) / 4 = 0.6. The second and third regions tie at 0.9.
    host.frame = app::ClassicFrame { { 0.5F, 0.9F, 0.9F, 0.1F }, 12, 30, 4, 1.5F };
    auto context = desk->brain_chat_context();
    EXPECT_EQ(context.dominant_region, "LANGUAGE") << "the later region wins a tie";
    EXPECT_FLOAT_EQ(context.mean_region_load, 0.6F);
    EXPECT_EQ(context.active_signals, 12u);
    EXPECT_EQ(context.metrics[1], (std::pair<std::string, double>("fired", 30)));
}

} // namespace
