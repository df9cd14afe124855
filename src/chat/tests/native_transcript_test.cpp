/*
 * Checks how the desk's chat state becomes the rows of the transcript view. A projection reads the
 * desk and the host's row context and gives each row a key, a payload, a revision that follows how
 * it is shown and a hash of the message's own content. A sync hands the projection to the host
 * when it differs from what is shown, and drops timings and disclosures that no longer belong to a
 * row. The fake host records these calls, so the tests can count them. Messages have fixed ids
 * because row keys are built from them.
 */
#include "chat/app/native_transcript.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using app::ChatDesk;
using chat::ChatRole;
using chat_testing::FakeHost;
using codex::settings::ChatPresentationMode;
namespace ntr = ui::native_chat_transcript;

chat::ChatMessage transcript_message(std::string id, ChatRole role, std::string text)
{
    chat::ChatMessage message;
    message.id = std::move(id);
    message.role = role;
    message.text = std::move(text);
    return message;
}

std::vector<std::string> keys_of(const ntr::NativeTranscriptProjection& projection)
{
    std::vector<std::string> keys;
    for (const auto& row : projection.rows)
        keys.push_back(row.key);
    return keys;
}

// A desk with its fake host, kept apart from the test fixture so that table tests can build a
// fresh one for each case. The host is declared first because the desk is constructed from it and
// must be destroyed before it.
struct TranscriptScene {
    FakeHost host;
    ChatDesk desk { host };

    // Needs a chat, so it may be called only after the chat is initialized. Ids are read from the
    // store rather than written into the tests.
    std::string conversation() const { return desk.chat->store.active().id; }

    // Replaces the messages and clears the error, so a test must call it before arranging either
    // of them. The messages go into the working copy without a sync.
    void ready(std::vector<chat::ChatMessage> messages)
    {
        desk.initialize_chat();
        // As if a client had connected: no setup status, no setup error.
        desk.chat->ui_status = app::ChatUiStatus::Ready;
        desk.chat->last_error.reset();
        desk.chat->messages = std::move(messages);
    }

    // Hands nothing to the host, so projections can be taken and compared freely without adding to
    // the count of reconciles.
    ntr::NativeTranscriptProjection project() const
    {
        return app::project_native_transcript(desk, host.row_context);
    }

    // The result refers into the projection passed in. A caller that passes a temporary must read
    // the field within the same expression, as the tests below do.
    const ntr::NativeTranscriptRow& row(
        const ntr::NativeTranscriptProjection& projection, std::string_view key)
    {
        auto found = std::ranges::find(projection.rows, key, &ntr::NativeTranscriptRow::key);
        EXPECT_NE(found, projection.rows.end()) << key;
        return *found;
    }
};

struct NativeTranscriptTest : testing::Test, TranscriptScene { };

TEST_F(NativeTranscriptTest, WithoutAChatTheViewGetsTheSetupRowAndTimingsAreEmptied)
{
    desk.response_timings["gone"] = {};
    // With this on, a prune of disclosures would lead to a bookmark restore, so the count of zero
    // at the end shows that none was asked for.
    host.restore_timing_bookmark_on_prune = true;
    host.row_context.presentation = ChatPresentationMode::Zoz;
    desk.sync_native_chat_transcript();

    ASSERT_TRUE(host.shown);
    EXPECT_FALSE(host.shown->conversation_id);
    ASSERT_EQ(host.shown->rows.size(), 1u);
    const auto& setup = host.shown->rows[0];
    EXPECT_EQ(setup.key, "native:setup");
    EXPECT_TRUE(std::holds_alternative<ntr::row::Setup>(setup.kind));
    EXPECT_EQ(setup.revision, 1u) << "the presentation mode itself";
    EXPECT_EQ(setup.content_hash, 1u);
    EXPECT_TRUE(desk.response_timings.empty());
    EXPECT_EQ(host.timing_bookmark_restores, 0) << "disclosures are pruned only while a chat exists";
}

// Here the chat is initialized but left in its setup status, unlike in ready(). The view still
// learns which conversation is active, though the setup row stands in for its messages.
TEST_F(NativeTranscriptTest, SetupStatusHidesTheMessagesAndTheirCheckpoints)
{
    desk.initialize_chat();
    desk.chat->messages = { transcript_message("u1", ChatRole::User, "hi"),
        transcript_message("a1", ChatRole::Assistant, "hello") };
    desk.sync_native_chat_transcript();
    ASSERT_TRUE(host.shown);
    EXPECT_EQ(host.shown->conversation_id, conversation());
    EXPECT_EQ(keys_of(*host.shown), std::vector<std::string> { "native:setup" });
    EXPECT_TRUE(host.checkpoints.empty());
}

TEST_F(NativeTranscriptTest, RowsFollowTheMessagesAndTheResponseStates)
{
    using Keys = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(TranscriptScene&)> arrange;
        Keys keys;
    };
    // The list ends with a prompt on purpose: a footer tied to the latest reply then lands in the
    // middle, where it can be told from one merely added at the end.
    auto conversation_messages = [](TranscriptScene& t) {
        t.desk.chat->messages = { transcript_message("u1", ChatRole::User, "q"),
            transcript_message("a1", ChatRole::Assistant, "a"),
            transcript_message("u2", ChatRole::User, "q2") };
    };
    const Case cases[] = {
        { "empty conversation", [](TranscriptScene&) {}, Keys { "native:empty" } },
        { "messages without a footer", conversation_messages,
            Keys { "native:message:u1", "native:message:a1", "native:message:u2" } },
        { "footer after the latest reply, before a later prompt",
            [&](TranscriptScene& t) {
                conversation_messages(t);
                t.desk.chat->request_note = "note";
            },
            Keys { "native:message:u1", "native:message:a1", "native:footer:a1", "native:message:u2" } },
        { "feedback alone brings the footer",
            [&](TranscriptScene& t) {
                conversation_messages(t);
                t.desk.chat->feedback = app::FeedbackSaved { "turn", true };
            },
            Keys { "native:message:u1", "native:message:a1", "native:footer:a1", "native:message:u2" } },
        { "no reply, no footer",
            [](TranscriptScene& t) {
                // The note alone is not enough, because the footer's key and place come from a
                // reply and there is none.
                t.desk.chat->messages = { transcript_message("u1", ChatRole::User, "q") };
                t.desk.chat->request_note = "note";
            },
            Keys { "native:message:u1" } },
        { "streaming, stopped here and a failure, in that order",
            [](TranscriptScene& t) {
                // The streaming row is keyed by the turn and the stopped row by its message, hence
                // turn-9 but m8. There are no messages here, yet the empty row is absent because
                // other rows exist.
                t.desk.streaming_response = app::NativeStreamingResponse { "turn-9", "m9", {}, "partial" };
                t.desk.stopped_response = app::NativeStoppedResponse { t.conversation(), "m8", {} };
                t.desk.chat->last_error = chat::ChatError { .title = "Failed" };
            },
            Keys { "native:streaming:turn-9", "native:stopped:m8", "native:failure" } },
        { "a stopped reply of another conversation",
            [](TranscriptScene& t) {
                // A stopped reply remembers its conversation and appears only while that one is
                // active, so switching chats does not carry it along.
                t.desk.stopped_response = app::NativeStoppedResponse { "elsewhere", "m8", {} };
            },
            Keys { "native:empty" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptScene t;
        t.ready({});
        c.arrange(t);
        EXPECT_EQ(keys_of(t.project()), c.keys);
    }
}

// The payload holds the message's id, its position, whether it is the latest reply and whether a
// turn is in flight. a0 is a reply too, but a1 comes later, so only a1 is marked; the busy flag
// reaches all three rows.
TEST_F(NativeTranscriptTest, MessagePayloadsMarkTheLatestReplyAndTheBusyState)
{
    ready({ transcript_message("a0", ChatRole::Assistant, "x"), transcript_message("u1", ChatRole::User, "q"),
        transcript_message("a1", ChatRole::Assistant, "y") });
    desk.chat->in_flight_turn_id = "turn";
    auto projection = project();
    std::vector<ntr::row::Message> payloads;
    for (const auto& r : projection.rows)
        payloads.push_back(std::get<ntr::row::Message>(r.kind));
    EXPECT_EQ(payloads,
        (std::vector<ntr::row::Message> {
            { "a0", 0, false, true }, { "u1", 1, false, true }, { "a1", 2, true, true } }));
}

// The first sync counts one reconcile and the second none, because the rows equal those already
// shown.
TEST_F(NativeTranscriptTest, ASecondSyncWithoutChangesHandsNothingOver)
{
    ready({ transcript_message("u1", ChatRole::User, "q") });
    desk.sync_native_chat_transcript();
    desk.sync_native_chat_transcript();
    EXPECT_EQ(host.reconciles, 1);
    // The id and so the row's key stay the same; the edit can be noticed only through what is
    // computed from the text.
    desk.chat->messages[0].text = "changed";
    desk.sync_native_chat_transcript();
    EXPECT_EQ(host.reconciles, 2);
}

// The scene has every kind of row a ready conversation can show here: two messages, a footer, a
// streaming reply, a stopped reply and a failure. Only the failure looks the same in each
// presentation.
TEST_F(NativeTranscriptTest, PresentationChangesEveryRevisionButTheFailures)
{
    ready({ transcript_message("u1", ChatRole::User, "q"),
        transcript_message("a1", ChatRole::Assistant, "a") });
    desk.chat->request_note = "note";
    desk.streaming_response = app::NativeStreamingResponse { "t", "m", {}, "so far" };
    desk.stopped_response = app::NativeStoppedResponse { conversation(), "s", {} };
    desk.chat->last_error = chat::ChatError { .title = "Failed" };
    auto before = project();
    host.row_context.presentation = ChatPresentationMode::Zoz;
    auto after = project();
    // The rows are compared by position below, which makes sense only if both projections list the
    // same keys.
    ASSERT_EQ(keys_of(before), keys_of(after));
    for (size_t i = 0; i < before.rows.size(); ++i) {
        SCOPED_TRACE(before.rows[i].key);
        bool failure = before.rows[i].key == "native:failure";
        // Comparing the equality with the flag checks both directions: the failure must keep its
        // revision and the other rows must not.
        EXPECT_EQ(before.rows[i].revision == after.rows[i].revision, failure);
        if (std::holds_alternative<ntr::row::Message>(before.rows[i].kind)) {
            // The hash speaks for the message, not for its looks, so a new presentation leaves it
            // alone.
            EXPECT_EQ(before.rows[i].content_hash, after.rows[i].content_hash);
        }
    }
}

TEST_F(NativeTranscriptTest, AMessagesInterfaceStateEntersOnlyItsOwnRevision)
{
    struct Case {
        const char* name;
        std::function<void(TranscriptScene&)> change;
    };
    // Each change concerns a1 alone. Metadata counts even when it is empty, since before the
    // change there was none.
    const Case cases[] = {
        { "action-bar focus", [](TranscriptScene& t) { t.host.row_context.action_bar_focus = "a1"; } },
        { "read aloud", [](TranscriptScene& t) { t.desk.speaking_message_id = "a1"; } },
        { "more menu", [](TranscriptScene& t) { t.desk.more_menu_message_id = "a1"; } },
        { "pending change",
            [](TranscriptScene& t) {
                t.desk.pending_mutation
                    = app::PendingMutation { "a1", 1, app::NativeMessageMutation::Regenerate };
            } },
        { "reaction", [](TranscriptScene& t) { t.desk.chat->messages[1].reactions = { "👍" }; } },
        { "metadata",
            [](TranscriptScene& t) { t.desk.chat->messages[1].metadata = chat::ChatResponseMetadata {}; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptScene t;
        t.ready({ transcript_message("u1", ChatRole::User, "q"),
            transcript_message("a1", ChatRole::Assistant, "a") });
        auto before = t.project();
        c.change(t);
        auto after = t.project();
        // The neighbour must be equal as a whole, so a focus, menu or reaction on one message does
        // not make another row be drawn anew.
        EXPECT_EQ(before.rows[0], after.rows[0]);
        EXPECT_NE(before.rows[1].revision, after.rows[1].revision);
        EXPECT_EQ(before.rows[1].content_hash, after.rows[1].content_hash);
    }
}

// An open menu is placed by the stage and the button it belongs to, so their bounds enter the
// revision. Each step changes one thing, and moving the button by a single unit, from 20 to 21, is
// enough.
TEST_F(NativeTranscriptTest, OpenMoreMenuRevisionFollowsTheStageAndItsButton)
{
    ready({ transcript_message("a1", ChatRole::Assistant, "a") });
    desk.more_menu_message_id = "a1";
    uint64_t first = project().rows[0].revision;
    desk.chat_stage_bounds = { 0, 0, 800, 600 };
    uint64_t moved_stage = project().rows[0].revision;
    desk.more_button_bounds["a1"] = { 10, 20, 30, 30 };
    uint64_t with_button = project().rows[0].revision;
    desk.more_button_bounds["a1"].y = 21;
    uint64_t moved_button = project().rows[0].revision;
    EXPECT_NE(first, moved_stage);
    EXPECT_NE(moved_stage, with_button);
    EXPECT_NE(with_button, moved_button);
    desk.more_menu_message_id.reset();
    desk.more_button_bounds["a1"].y = 50;
    uint64_t closed = project().rows[0].revision;
    // The menu is closed and the button's bounds are still recorded, yet widening the stage from
    // 800 to 900 changes nothing.
    desk.chat_stage_bounds.width = 900;
    EXPECT_EQ(project().rows[0].revision, closed) << "bounds count only while the menu is open";
}

TEST_F(NativeTranscriptTest, TheCopiedStateEndsAtTwoWholeSeconds)
{
    ready({ transcript_message("a1", ChatRole::Assistant, "a") });
    uint64_t plain = project().rows[0].revision;
    desk.copy_native_message("a1", "a");
    ASSERT_TRUE(desk.copied_at());
    // Time comes from the row context, so the test sets it relative to the desk's own stamp
    // instead of waiting. 1900 ms is one whole second and still counts as copied; 2100 ms is two
    // and does not.
    host.row_context.now = *desk.copied_at() + std::chrono::milliseconds(1900);
    uint64_t fresh = project().rows[0].revision;
    host.row_context.now = *desk.copied_at() + std::chrono::milliseconds(2100);
    uint64_t stale = project().rows[0].revision;
    EXPECT_NE(fresh, stale);
    // Once over, the revision is back to the one from before the copy: it carries whether the
    // message counts as copied, not how long ago that was.
    EXPECT_EQ(stale, plain);
}

TEST_F(NativeTranscriptTest, ContentHashCoversTheMessageItself)
{
    ready({ transcript_message("a1", ChatRole::Assistant, "a") });
    uint64_t base = project().rows[0].content_hash;
    std::vector<std::function<void(chat::ChatMessage&)>> changes = {
        [](chat::ChatMessage& m) { m.text = "b"; },
        [](chat::ChatMessage& m) { m.role = ChatRole::User; },
        [](chat::ChatMessage& m) { m.mark_edited(); },
        [](chat::ChatMessage& m) { m.images.push_back({ .name = "x.png", .mime_type = "image/png" }); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Each change is made to a fresh message equal to the first one, so the changes do not add
        // up and each must alter the hash alone.
        chat::ChatMessage changed = transcript_message("a1", ChatRole::Assistant, "a");
        changes[i](changed);
        desk.chat->messages = { changed };
        EXPECT_NE(project().rows[0].content_hash, base) << i;
    }
    // Text boundaries are kept: id "a1" with text "a" differs from id "a" with text "1a".
    desk.chat->messages = { transcript_message("a", ChatRole::Assistant, "1a") };
    // Run together, both pairs read "a1a", so a hash that took in the texts without their
    // boundaries would be the same for two different messages.
    EXPECT_NE(project().rows[0].content_hash, base);
}

// The failure row depends on whether the prompt has images and whether image input is available,
// so its revision has to move when either changes.
TEST_F(NativeTranscriptTest, FailureRevisionFollowsTheRetryImageCondition)
{
    chat::ChatMessage prompt = transcript_message("u1", ChatRole::User, "q");
    prompt.images.push_back({ .name = "x.png", .mime_type = "image/png" });
    ready({ prompt });
    desk.chat->last_error = chat::ChatError { .title = "Failed" };
    // Projects anew at each call, so every reading sees the desk as it is at that moment.
    auto failure = [&] { return row(project(), "native:failure").revision; };
    uint64_t blocked = failure();
    desk.chat->image_input_available = true;
    EXPECT_NE(failure(), blocked);
    uint64_t available = failure();
    desk.chat->messages[0].images.clear();
    // Image input is available both before and after, so the presence of the image must itself
    // count.
    EXPECT_NE(failure(), available);
    desk.chat->last_error->title = "Other";
    EXPECT_NE(failure(), available);
}

// Each prompt opens a run that lasts until the next prompt. In the first run the blank a2 is
// passed over and "second" replaces "first"; u2 is followed at once by u3, and u3 has only a blank
// reply, so both have no answer text. A prompt still gets its checkpoint without one.
TEST_F(NativeTranscriptTest, CheckpointsTakeTheLastNonBlankReplyOfTheirRun)
{
    auto checkpoints = app::native_transcript_checkpoints({ transcript_message("u1", ChatRole::User, "one"),
        transcript_message("a1", ChatRole::Assistant, "first"),
        transcript_message("a2", ChatRole::Assistant, "   "),
        transcript_message("a3", ChatRole::Assistant, "second"),
        transcript_message("u2", ChatRole::User, "two"), transcript_message("u3", ChatRole::User, "three"),
        transcript_message("a4", ChatRole::Assistant, " \n") });
    EXPECT_EQ(checkpoints,
        (std::vector<ntr::NativeTranscriptCheckpoint> { { "native:message:u1", "one", "second" },
            { "native:message:u2", "two", std::nullopt }, { "native:message:u3", "three", std::nullopt } }));
}

TEST_F(NativeTranscriptTest, DisclosureKeysAreThoseOfTheShownTimings)
{
    chat::ChatMessage timed = transcript_message("a1", ChatRole::Assistant, "a");
    // The latency is what gives this reply a timing; a2 has no metadata and therefore no key.
    timed.metadata = chat::ChatResponseMetadata { .total_latency_ms = 1200 };
    ready({ transcript_message("u1", ChatRole::User, "q"), timed,
        transcript_message("a2", ChatRole::Assistant, "b") });
    desk.response_timings["gone"] = {};
    response_timing::TimingMeasurement thought;
    thought.metric = response_timing::TimingMetric::Thought;
    desk.streaming_response = app::NativeStreamingResponse { "t", "m3", thought };
    // This reply is timed but belongs to another conversation, so m4 must not appear among the
    // keys.
    desk.stopped_response = app::NativeStoppedResponse { "elsewhere", "m4", {} };
    std::string c = conversation();
    // A key joins the prefix, the conversation, the message and the kind of timing. A finished
    // reply is listed as worked and the streaming one by its own metric.
    EXPECT_EQ(app::native_disclosure_keys(desk),
        (std::set<std::string> { "native-" + c + "-a1:worked", "native-" + c + "-m3:thought" }));

    desk.sync_native_chat_transcript();
    // The host is given the same set, so it can drop disclosures of rows that are gone; the desk
    // drops its own stale timing in the same sync.
    EXPECT_EQ(host.live_disclosures, app::native_disclosure_keys(desk));
    EXPECT_FALSE(desk.response_timings.contains("gone"));

    // The timed reply's revision follows its disclosure's.
    uint64_t closed = row(project(), "native:message:a1").revision;
    // Stands in for a disclosure that was opened: only the key of a1 reports a new revision, and
    // the row that contains it has to follow.
    host.row_context.disclosure_revision
        = [&](std::string_view key) -> uint64_t { return key == "native-" + c + "-a1:worked" ? 1 : 0; };
    EXPECT_NE(row(project(), "native:message:a1").revision, closed);
}

// With neither a live record nor metadata a reply has no timing at all. Metadata gives one taken
// from the backend's latency, and a live record under the message's id comes before it.
TEST_F(NativeTranscriptTest, ReplyTimingComesFromTheLiveRecordOrTheMetadata)
{
    ready({});
    chat::ChatMessage reply = transcript_message("a1", ChatRole::Assistant, "a");
    EXPECT_FALSE(app::native_message_timing(desk, reply));
    reply.metadata
        = chat::ChatResponseMetadata { .provider = "  acme ", .started_at_ms = 5, .total_latency_ms = 900 };
    reply.metadata->usage.total_tokens = 42;
    auto timing = app::native_message_timing(desk, reply);
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->duration_ms, 900u);
    EXPECT_EQ(timing->provenance, response_timing::TimingProvenance::NativeBackendLatency);
    // The provider is trimmed, the token total becomes text, and fields that were not given leave
    // no line.
    EXPECT_EQ(timing->details,
        (std::vector<response_timing::TimingDetail> { { "Provider", "acme" }, { "Total tokens", "42" } }));
    EXPECT_EQ(timing->source_started_at_ms, 5u);

    response_timing::TimingMeasurement live;
    live.duration_ms = 7;
    desk.response_timings["a1"] = live;
    // The metadata still says 900 ms; the record's 7 ms wins.
    EXPECT_EQ(app::native_message_timing(desk, reply)->duration_ms, 7u);
}

// The restore is tied to the prune, not to handing over rows: the second sync leaves the
// reconciles at one but raises the restores to two.
TEST_F(NativeTranscriptTest, SyncRestoresTheTimingBookmarkAfterHandingOver)
{
    ready({ transcript_message("u1", ChatRole::User, "q") });
    host.restore_timing_bookmark_on_prune = true;
    desk.sync_native_chat_transcript();
    EXPECT_EQ(host.reconciles, 1);
    EXPECT_EQ(host.timing_bookmark_restores, 1);
    desk.sync_native_chat_transcript();
    EXPECT_EQ(host.reconciles, 1);
    EXPECT_EQ(host.timing_bookmark_restores, 2) << "also when the view already shows the rows";
}

// The bookmark is orphaned when an entry that held it is dropped and no entry that remains holds
// it. Entries without the native prefix are left alone, whether or not they are in the live set.
TEST(TimingDisclosurePrune, DropsOnlyStaleNativeEntriesAndSaysWhenTheBookmarkIsOrphaned)
{
    struct State {
        bool holds = false;
    };
    std::map<std::string, State> states { { "native-c-a:worked", { true } }, { "native-c-b:worked", {} },
        { "codex-x:worked", { true } } };
    std::map<std::string, int> handles { { "native-c-a:worked", 1 }, { "native-c-b:worked", 2 },
        { "velk-y:worked", 3 } };
    // The prune learns through this callback whether a state holds the bookmark, so it need not
    // know the type of the state.
    auto holds = [](const State& s) { return s.holds; };

    // Only b goes, from both maps. It held no bookmark, so the answer is false, and each map keeps
    // a and the entry with another prefix.
    EXPECT_FALSE(app::prune_timing_disclosures(states, handles, "native-", { "native-c-a:worked" }, holds));
    EXPECT_EQ(states.size(), 2u);
    EXPECT_TRUE(states.contains("codex-x:worked"));
    EXPECT_EQ(handles.size(), 2u);
    EXPECT_TRUE(handles.contains("velk-y:worked"));

    EXPECT_FALSE(app::prune_timing_disclosures(states, handles, "native-", {}, holds))
        << "the Codex state still holds the bookmark";
    states["codex-x:worked"].holds = false;
    // Now the only holder is a native entry outside the live set: dropping it leaves the Codex
    // state, which no longer holds the bookmark, so the answer turns true.
    states["native-c-z:worked"] = { true };
    EXPECT_TRUE(app::prune_timing_disclosures(states, handles, "native-", {}, holds));
    EXPECT_EQ(states.size(), 1u);
}

} // namespace
