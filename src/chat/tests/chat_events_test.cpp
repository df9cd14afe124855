// The chat flows driven by a fake client: events go through the same channel a real client would use.
#include "chat/app/chat_desk.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>

namespace {

namespace events = chat::events;
using chat_testing::FakeHost;

// The id fills both fields, so it is copied twice; moving it into the first would leave the second
// reading a moved-from string.
chat::ChatModel model(std::string id)
{
    return chat::ChatModel { .id = id, .name = id };
}

// The title is a fixed "t" while message and code vary, so a status check such as "slow down" can
// only have been met by the message.
chat::ChatError error(chat::ChatErrorCode code, std::string message = "went wrong")
{
    return chat::ChatError { .title = "t", .message = std::move(message), .code = code };
}

// Members are built in declaration order, so host has to stay above desk, whose constructor takes
// it. The sender is optional so that a test can destroy it early and close the channel.
struct ChatEventsTest : testing::Test {
    FakeHost host;
    app::ChatDesk desk { host };
    std::optional<platform::Sender<chat::ChatEvent>> client;

    // initialize_chat has to run first, because the last line reaches through desk.chat to install
    // the receiving end of the test's own channel. From then on whatever client sends is what
    // consume_chat_events reads.
    void SetUp() override
    {
        desk.initialize_chat();
        auto [sender, receiver] = platform::unbounded_channel<chat::ChatEvent>();
        client = std::move(sender);
        desk.chat->client = std::move(receiver);
    }

    // The comma fold sends the values from left to right and the drain runs once after the last of
    // them. Several events in one call are therefore handled in a single drain, while separate
    // calls drain separately.
    template <typename... E> void deliver(E... values)
    {
        (client->send(chat::ChatEvent { std::move(values) }), ...);
        desk.consume_chat_events();
    }
};

// Draining is tried before initialize_chat and again after it, with no test channel installed.
// Both calls have to return without blocking and without a repaint.
TEST(ChatEventsWithoutClient, DrainReturnsAtOnce)
{
    FakeHost host;
    app::ChatDesk desk { host };
    desk.consume_chat_events();
    desk.initialize_chat();
    desk.consume_chat_events();
    EXPECT_EQ(host.repaints, 0);
}

TEST_F(ChatEventsTest, SessionThenCatalogMakesTheComposerReady)
{
    desk.consume_chat_events();
    EXPECT_EQ(host.repaints, 0) << "an empty channel asks for no repaint";

    deliver(events::SessionReady { "s1", chat::AuthMode::Unauthenticated });
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::LoadingModels);
    // The status line shows the build's refusal text although the phase has advanced and
    // last_error is empty, so status text alone does not mean that an error is recorded.
    EXPECT_EQ(desk.chat->status, "Chat is not in this build.");
    EXPECT_FALSE(desk.chat->last_error);
    EXPECT_EQ(host.logs.back(), "chat session ready auth_mode=Unauthenticated");
    EXPECT_EQ(host.repaints, 1);

    // The catalog names "zzz" as its default, which is not among a, b and c, so the selection
    // falls back to the first model in the list.
    deliver(events::ModelsLoaded { { model("a"), model("b"), model("c") }, "zzz", std::nullopt, false });
    EXPECT_EQ(desk.chat->selected_model_id, "a");
    EXPECT_EQ(desk.chat->status, "3 verified models");
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::Ready);

    *desk.composer = "hello";
    // Ready only describes the composer. Sending still ends in the refusal, which replaces the "3
    // verified models" status.
    desk.send_chat();
    EXPECT_EQ(desk.chat->status, "Chat is not in this build.");
}

TEST_F(ChatEventsTest, CatalogSelectionRules)
{
    struct Case {
        std::string selected;
        std::vector<std::string> ids;
        std::string default_model;
        bool from_cache;
        std::string expected;
        std::string status;
    };
    // Row one drops a selection missing from the list and takes the catalog's default, b. Row two
    // keeps "default" because a model really has that id, although the catalog prefers a. Row
    // three has nothing to choose from, so the selection stays. Row four keeps "mine" although
    // only a is listed, because a cached list does not override the selection.
    const Case cases[] = {
        { "default", { "a", "b" }, "b", false, "b", "2 verified models" },
        { "default", { "a", "default" }, "a", false, "default", "2 verified models" },
        { "default", {}, "a", false, "default", "0 verified models" },
        { "mine", { "a" }, "a", true, "mine", "Showing the last verified model list" },
    };
    for (const Case& test : cases) {
        // The rows share one desk, so the starting selection is set again each time; otherwise a
        // row would begin from the result of the row before.
        desk.chat->selected_model_id = test.selected;
        std::vector<chat::ChatModel> models;
        for (const std::string& id : test.ids)
            models.push_back(model(id));
        deliver(events::ModelsLoaded { models, test.default_model, "note", test.from_cache });
        EXPECT_EQ(desk.chat->selected_model_id, test.expected);
        EXPECT_EQ(desk.chat->status, test.status);
        EXPECT_EQ(desk.chat->catalog_note, "note");
    }
}

TEST_F(ChatEventsTest, FailuresMoveThePhaseAndSignOut)
{
    // An Authentication code on a catalog failure is treated as an expired session: the phase
    // returns to Connecting and the reconnecting text is shown in place of the error's own
    // message, "went wrong".
    deliver(events::SessionReady { "s", chat::AuthMode::Anonymous },
        events::ModelsFailed { error(chat::ChatErrorCode::Authentication) });
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::Connecting);
    EXPECT_EQ(desk.chat->status, "Session expired; reconnecting…");
    ASSERT_TRUE(desk.chat->last_error);
    EXPECT_TRUE(desk.chat->last_error->session_expired);

    // The expired-session error survives a catalog that arrives meanwhile.
    deliver(events::ModelsLoaded { { model("a") }, "a", std::nullopt, false });
    EXPECT_TRUE(desk.chat->last_error);

    // A code other than Authentication leaves the session alone: only the catalog is marked
    // unavailable, and here the error's message becomes the status.
    deliver(events::ModelsFailed { error(chat::ChatErrorCode::RateLimited, "slow down") });
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::ModelsUnavailable);
    EXPECT_EQ(desk.chat->status, "slow down");
    EXPECT_EQ(desk.chat->models.size(), 1u) << "a failed catalog keeps the last one";

    // Signs in again and loads a prompt, so that the session failure below has account data to
    // clear.
    deliver(events::SessionReady { "s2", chat::AuthMode::Authenticated },
        events::SavedPromptsLoaded { { { "p1", "T", "B", "", "" } } });
    ASSERT_EQ(desk.chat->saved_prompts.size(), 1u);
    // Unlike a failed catalog, which keeps the old models, a session failure with this code
    // empties both the models and the saved prompts and raises the sign-in request.
    deliver(events::SessionFailed { error(chat::ChatErrorCode::Authentication, "sign in again") });
    EXPECT_EQ(desk.chat->auth_mode, chat::AuthMode::Unauthenticated);
    EXPECT_TRUE(desk.chat->saved_prompts.empty());
    EXPECT_TRUE(desk.chat->models.empty());
    EXPECT_TRUE(desk.saved_prompt_sign_in);
    EXPECT_EQ(desk.chat->status, "sign in again");

    // The picker is opened by hand to show that signing out closes it too.
    desk.saved_prompts_open = true;
    deliver(events::SignedOut {});
    EXPECT_FALSE(desk.saved_prompts_open);
    EXPECT_EQ(desk.chat->status, "Signed out. The current draft remains on this device.");
}

TEST_F(ChatEventsTest, SavedPromptsKeepTheirPlaceOrGoFirst)
{
    desk.renaming_saved_prompt_id = "p2";
    // The list goes from p1, p2 to p1, p2 with the new title, since a known id is replaced in
    // place. The unknown p3 is then put in front, giving p3, p1, p2, which is why the renamed
    // prompt is at index 2. Storing p2 also ends the rename begun above.
    deliver(events::SavedPromptsLoaded { { { "p1", "one", "", "", "" }, { "p2", "two", "", "", "" } } },
        events::SavedPromptStored { { "p2", "renamed", "", "", "" } },
        events::SavedPromptStored { { "p3", "new", "", "", "" } });
    // A reference to the live list, so the size check after the next delivery sees the deletion.
    const auto& prompts = desk.chat->saved_prompts;
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].id, "p3");
    EXPECT_EQ(prompts[2].title, "renamed");
    EXPECT_FALSE(desk.renaming_saved_prompt_id);

    // Deleting p1 leaves p3 and p2. The failure that follows sets the error and the status but
    // does not touch the list.
    deliver(events::SavedPromptDeleted { "p1" },
        events::SavedPromptsFailed { error(chat::ChatErrorCode::Unknown, "no") });
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(desk.chat->saved_prompt_error, "no");
    EXPECT_EQ(desk.chat->status, "no");
}

TEST_F(ChatEventsTest, FeedbackAnswersOnlyTheTurnBeingSaved)
{
    desk.chat->feedback = app::FeedbackSaving { "t1", true };
    desk.chat->status = "unchanged";
    // The desk is saving feedback for t1, so an answer for t2 must change nothing.
    deliver(events::FeedbackSaved { "t2" });
    EXPECT_EQ(desk.chat->status, "unchanged");
    deliver(events::FeedbackSaved { "t1" });
    // The event carries only the turn id; the true comes from the FeedbackSaving state. The
    // failure below keeps its false in the same way.
    EXPECT_EQ(desk.chat->feedback, app::ChatFeedbackState(app::FeedbackSaved { "t1", true }));
    EXPECT_EQ(desk.chat->status, "Feedback saved");

    desk.chat->feedback = app::FeedbackSaving { "t3", false };
    deliver(events::FeedbackFailed { "t3", error(chat::ChatErrorCode::Unknown, "nope") });
    EXPECT_EQ(desk.chat->feedback, app::ChatFeedbackState(app::FeedbackFailed { "t3", false, "nope" }));
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::Ready);

    // The failure names the turn the desk is waiting on. The status still reports the research as
    // complete and appends the error's message.
    desk.chat->affect_telemetry_turn_id = "t4";
    deliver(events::AffectTelemetryFailed { "t4", error(chat::ChatErrorCode::Unknown, "x") });
    EXPECT_EQ(desk.chat->status, "Research complete; affect telemetry unavailable: x");
}

TEST_F(ChatEventsTest, RequestEndingsRestoreHistoryAndStopTheStream)
{
    chat::ChatMessage before;
    before.id = "before";
    chat::ChatMessage failed_copy;
    failed_copy.id = "failed";

    // A cancellation of another turn: phase and status stay, no stopped reply, but its history change
    // applies.
    desk.chat->ui_status = app::ChatUiStatus::Cancelling;
    desk.chat->status = "cancelling";
    desk.chat->in_flight_turn_id = "live";
    // The transaction carries two message lists: the first is restored when the turn is cancelled,
    // the second when it fails. Cancelling "old" therefore brings back "before" and puts "draft"
    // in the composer.
    desk.pending_history_change
        = app::NativeMutationTransaction { "old", { before }, { failed_copy }, "draft", {} };
    desk.streaming_response = app::NativeStreamingResponse { "old", "k", std::nullopt };
    deliver(events::RequestCancelled { "old" });
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::Cancelling);
    EXPECT_EQ(desk.chat->status, "cancelling");
    EXPECT_FALSE(desk.stopped_response);
    ASSERT_EQ(desk.chat->messages.size(), 1u);
    EXPECT_EQ(desk.chat->messages[0].id, "before");
    EXPECT_EQ(desk.restored_composer_text, "draft");

    // The in-flight turn ends while cancelling: ready again, and the running timer becomes the stopped reply.
    response_timing::TimingMeasurement running;
    // A running timer counts from its base plus the time since the anchor, so the stopped reply
    // lasts at least 1500 ms. The exact value depends on the run, hence the lower bound below.
    running.live_anchor = platform::time::Instant::now();
    running.live_base_ms = 1500;
    desk.streaming_response = app::NativeStreamingResponse { "live", "reply-key", running };
    desk.pending_history_change
        = app::NativeMutationTransaction { "live", { before }, { failed_copy }, "d2", {} };
    // The phase is still Cancelling from above, so this failure is reported as "Request
    // cancelled". The history nevertheless follows the failure path and restores "failed".
    deliver(events::RequestFailed { "live", error(chat::ChatErrorCode::Unknown) });
    EXPECT_FALSE(desk.chat->in_flight_turn_id);
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::Ready);
    EXPECT_EQ(desk.chat->status, "Request cancelled");
    EXPECT_EQ(desk.chat->messages[0].id, "failed");
    ASSERT_TRUE(desk.stopped_response);
    EXPECT_EQ(desk.stopped_response->key, "reply-key");
    EXPECT_EQ(desk.stopped_response->conversation_id, desk.chat->store.active().id);
    EXPECT_GE(*desk.stopped_response->timing.duration_ms, 1500u);
    // Exactly one entry: the earlier cancellation of "old" did not report an ended conversation.
    EXPECT_EQ(host.ended, std::vector { desk.chat->store.active().id });
    // The log keeps the failure and its code even though the user is told of a cancellation.
    EXPECT_EQ(host.logs.back(), "chat request failed turn_id=live code=Unknown");
}

TEST_F(ChatEventsTest, EventsAfterTheClientClosedStillDrain)
{
    client->send(chat::ChatEvent { events::RequestStarted { "t" } });
    // Destroying the sender closes the channel while one event is still queued. The next drain
    // must deliver that event, and the one after it finds nothing, so the repaint count stays at
    // 1.
    client.reset();
    desk.consume_chat_events();
    EXPECT_EQ(host.logs.back(), "chat request started turn_id=t");
    desk.consume_chat_events();
    EXPECT_EQ(host.repaints, 1);
}

} // namespace
