/*
 * Feeds JSON responses to CodexViewState::apply_response and checks how the method name decides
 * what they change: a whole thread, the task list, a turn, the models or the account data. A
 * thread record replaces the timeline, but must leave alone what only the view knows, such as the
 * draft or the unread count. The first case compares a dump of the whole thread, so the order of
 * items, their turn ids and their completion marks are checked together.
 */
#include "codex/state.hpp"

#include "codex/tests/state_support.hpp"
#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

namespace codex::state {
namespace {

using test::compact;
using test::json_value;

// The status is pasted in as raw JSON, so callers pass null or an object. The second turn has no
// id on purpose, and only the third is still in progress.
std::string three_turns(std::string_view thread_status)
{
    return R"({"thread":{"id":"t","preview":"Fix the build","cwd":"/repo","status":)"
        + std::string(thread_status)
        + R"(,"turns":[)"
          R"({"id":"u1","status":"completed","items":[{"type":"userMessage","id":"a","content":[{"type":"text","text":"fix"}]}]},)"
          R"({"status":"completed","items":[{"type":"agentMessage","id":"b","text":"done"}]},)"
          R"({"id":"u3","status":"inProgress","items":[{"type":"agentMessage","id":"c","phase":"commentary","text":"working"}]}]}})";
}

TEST(ApplyResponse, HydrationKeepsWhatTheRecordCannotKnow)
{
    CodexViewState view;
    CodexThreadState& before = view.thread_mut("t");
    before.draft = "half typed";
    before.local_images = { "/tmp/a.png", "/tmp/b.png" };
    before.unread_count = 2;
    before.model = "kept when the record has none";
    // from_wire returns something that may be empty, and the star relies on these parameters being
    // accepted.
    before.pending_requests.emplace(protocol::RequestId::integer(4),
        *protocol::CodexApprovalRequest::from_wire(protocol::RequestId::integer(4),
            "item/fileChange/requestApproval", json_value(R"({"threadId":"t","turnId":"u3","itemId":"f"})")));
    // The record does not contain this item, so it has to disappear.
    before.items.push_back(project_item("old", json_value(R"({"type":"agentMessage","id":"gone"})"), true));
    // This timing must not be carried over either: the dump below has no timing line.
    before.turn_timings["u3"] = {};

    EXPECT_EQ(view.apply_response("thread/resume", "t", json_value(three_turns("null"))),
        CodexViewChange::TranscriptChanged);
    const CodexThreadState& thread = view.threads.at("t");
    // The null status says nothing, so the running turn u3 makes the thread active, and the
    // pending request does not turn that into waiting. Items from a record count as done even in a
    // running turn, and the turn without an id shows up as unknown-turn.
    EXPECT_EQ(test::dump(thread),
        "task t \"Fix the build\" active turn=u3 unread=2\n"
        "  UserMessage a@u1 done \"fix\"\n"
        "  AgentMessage b@unknown-turn done \"done\"\n"
        "  AgentCommentary c@u3 done \"working\"\n"
        "  request Integer(4)\n");
    EXPECT_EQ(thread.draft, "half typed");
    EXPECT_EQ(thread.local_images.size(), 2u);
    EXPECT_EQ(thread.cwd, "/repo");
    EXPECT_EQ(thread.model, "kept when the record has none");

    // A waiting status of the record stays; the carried-over request does not change it either.
    view.apply_response("thread/read", "t",
        json_value(three_turns(R"({"type":"active","activeFlags":["waitingOnApproval"]})")));
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::WaitingForApproval);
    view.apply_response("thread/read", "t", json_value(three_turns(R"({"type":"idle"})")));
    // The record says idle, but its turn u3 is still in progress, and that wins.
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::Active);
}

TEST(ApplyResponse, TopLevelMembersOverrideTheRecord)
{
    CodexViewState view;
    // No thread id is passed, so it is taken from the record inside the response.
    view.apply_response("thread/start", std::nullopt,
        json_value(
            R"({"thread":{"id":"t","model":"record-model","turns":[]},"model":"session-model","cwd":"/w",)"
            R"("reasoningEffort":"high","approvalPolicy":null,"sandbox":{"type":"readOnly"}})"));
    const CodexThreadState& thread = view.threads.at("t");
    EXPECT_EQ(thread.model, "session-model");
    EXPECT_EQ(thread.cwd, "/w");
    EXPECT_EQ(thread.reasoning_effort, "high");
    // An explicit null is stored as a value of its own. The permission profile, which the response
    // does not mention, stays unset.
    ASSERT_TRUE(thread.approval_policy);
    EXPECT_TRUE(thread.approval_policy->is_null());
    EXPECT_EQ(compact(*thread.sandbox), R"({"type":"readOnly"})");
    EXPECT_FALSE(thread.permission_profile);

    // A record without an id cannot be filed under a key. The call still reports a transcript
    // change, but no entry is added.
    EXPECT_EQ(view.apply_response("thread/fork", std::nullopt, json_value(R"({"thread":{"turns":[]}})")),
        CodexViewChange::TranscriptChanged);
    EXPECT_EQ(view.threads.size(), 1u);
}

TEST(ApplyResponse, LongHistoryKeepsTheNewest500)
{
    std::string items;
    for (int index = 0; index < 600; ++index)
        items += std::string(index ? "," : "") + R"({"type":"agentMessage","id":"i)" + std::to_string(index)
            + R"("})";
    CodexViewState view;
    view.apply_response("thread/read", "t",
        json_value(R"({"thread":{"id":"t","turns":[{"id":"u","items":[)" + items + "]}]}}"));
    const CodexThreadState& thread = view.threads.at("t");
    EXPECT_EQ(thread.items.size(), 500u);
    // 600 items less the 500 kept puts i100 in front.
    EXPECT_EQ(thread.items.front().id, "i100");
    EXPECT_TRUE(thread.older_items_trimmed);
}

TEST(ApplyResponse, ListsTurnsModelsAndAccount)
{
    CodexViewState view;
    view.stored_task_ids = { "a" };
    EXPECT_EQ(
        view.apply_response("thread/list", std::nullopt,
            json_value(
                R"({"data":[{"id":"a","name":"Named"},{"id":"b","preview":"B"},{"name":"no id"}],"nextCursor":null})")),
        CodexViewChange::Changed);
    // The id a was known already and is not listed twice, b is appended, and the entry without an
    // id is skipped.
    EXPECT_EQ(view.stored_task_ids, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(view.threads.at("a").title, "Named");
    EXPECT_FALSE(view.stored_tasks_has_more);
    // A list response fills the threads and the id list, not the map of stored summaries.
    EXPECT_TRUE(view.stored_tasks.empty());
    // A cursor means that more pages follow, even if this page is empty.
    view.apply_response("thread/list", std::nullopt, json_value(R"({"data":[],"nextCursor":"c2"})"));
    EXPECT_TRUE(view.stored_tasks_has_more);

    // Without a thread id there is nowhere to record the turn, so nothing is created. With one,
    // turn/start below creates x on the spot and makes it active.
    view.apply_response("turn/steer", std::nullopt, json_value(R"({"turn":{"id":"u9"}})"));
    EXPECT_FALSE(view.threads.contains("x"));
    view.apply_response("turn/start", "x", json_value(R"({"turn":{"id":"u9"}})"));
    EXPECT_EQ(view.threads.at("x").current_turn_id, "u9");
    EXPECT_EQ(view.threads.at("x").status, ThreadStatus::Active);

    view.apply_response("model/list", std::nullopt, json_value(R"({"data":[{"id":"gpt"}]})"));
    EXPECT_EQ(view.models.size(), 1u);
    // Data that is not an array empties the list instead of leaving the earlier model in it.
    view.apply_response("model/list", std::nullopt, json_value(R"({"data":{}})"));
    EXPECT_TRUE(view.models.empty());

    view.apply_response("account/read", std::nullopt,
        json_value(R"({"account":{"email":"me@example.com","apiKey":"sk-x"}})"));
    // Only the value of the key is replaced. The member itself stays, so one can still see that it
    // was there.
    EXPECT_EQ(compact(*view.account),
        R"({"account":{"email":"me@example.com","apiKey":"[redacted sensitive value]"}})");
    view.apply_response("account/login/start", std::nullopt,
        json_value(R"({"userCode":"ABCD","verificationUrl":"https://x"})"));
    EXPECT_EQ(compact(*view.login), R"({"userCode":"ABCD","verificationUrl":"https://x"})");
    view.apply_response("account/rateLimits/read", std::nullopt, json_value(R"({"rateLimits":{}})"));
    EXPECT_TRUE(view.rate_limits);
    // A method that fits none of the cases above still reports Changed, not Unchanged.
    EXPECT_EQ(view.apply_response("config/read", std::nullopt, json_value("{}")), CodexViewChange::Changed);
}

} // namespace
} // namespace codex::state
