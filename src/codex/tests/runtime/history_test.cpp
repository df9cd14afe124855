// Stored-task discovery, task search and the mirror, against the test as the App Server.
#include "codex/tests/runtime/session_harness.hpp"

#include <gtest/gtest.h>

namespace codex::test {
namespace {

namespace json = platform::json;
using namespace runtime;
using Event = CodexRuntimeEvent;
using Command = CodexRuntimeCommand;
using namespace std::chrono_literals;

// The id is inserted as it stands, so it must not need JSON escaping.
std::string thread_summary(std::string_view id)
{
    return R"({"id":")" + std::string(id)
        + R"(","preview":"p","cwd":"/w","status":{"type":"idle"},"updatedAt":1,"source":"cli","turns":[]})";
}

// Without a next cursor the member is left out, which marks the last page; with "c1" the page ends
// in "nextCursor":"c1".
std::string list_page(std::vector<std::string_view> ids, std::optional<std::string_view> next)
{
    std::string data;
    for (auto id : ids)
        data += (data.empty() ? "" : ",") + thread_summary(id);
    return R"({"data":[)" + data + "]" + (next ? R"(,"nextCursor":")" + std::string(*next) + "\"" : "") + "}";
}

TEST(Discovery, UnchangedFirstPagesArePublishedOnce)
{
    SessionHarness session;
    session.handshake();
    // No command asks for this list: the session starts discovery by itself after the handshake,
    // and the test answers by request id.
    int64_t first = id_of(session.frame_with_method("thread/list"));
    session.reply(first, json_value(list_page({ "a" }, std::nullopt)));
    auto snapshot = session.event_of<Event::DiscoverySnapshot>();
    ASSERT_EQ(snapshot.tasks.size(), 1u);
    EXPECT_FALSE(snapshot.has_more);

    // The poll a second later reads the same page: no event. A page that gains a cursor is new.
    session.reply(
        id_of(session.frame_with_method("thread/list", 3s)), json_value(list_page({ "a" }, std::nullopt)));
    // The task is the same, but the new cursor changes has_more, which is enough for a second
    // snapshot.
    session.reply(id_of(session.frame_with_method("thread/list", 3s)), json_value(list_page({ "a" }, "c1")));
    auto changed = session.event_of<Event::DiscoverySnapshot>();
    EXPECT_TRUE(changed.has_more);
    // Counts the events seen so far, because the unchanged page must leave no trace. Of the three
    // replies, the first and third account for the two snapshots.
    size_t published = std::count_if(session.seen.begin(), session.seen.end(),
        [](const Event& event) { return std::holds_alternative<Event::DiscoverySnapshot>(event.value); });
    EXPECT_EQ(published, 2u);

    // Load more, then a page that repeats a cursor: an error snapshot and the back-off.
    session.send({ Command::LoadMoreTasks {} });
    auto more = session.frame_with_method("thread/list");
    EXPECT_EQ(*more.find("params")->find("cursor")->as_string(), "c1");
    // The page asked for with c1 names c1 as its successor, so following it would request the same
    // page forever.
    session.reply(id_of(more), json_value(list_page({ "b" }, "c1")));
    auto repeated = session.event_of<Event::DiscoverySnapshot>();
    EXPECT_TRUE(repeated.continuation);
    EXPECT_EQ(repeated.failure, "thread/list repeated a pagination cursor");
    // Polls otherwise come about a second apart, so 1.5 seconds of silence is long enough to catch
    // one.
    EXPECT_TRUE(session.quiet(1500ms)) << "no poll during the 30 s back-off";
}

TEST(Discovery, FailedPageWarnsAndKeepsTheCursor)
{
    SessionHarness session;
    session.handshake();
    session.reply_error(id_of(session.frame_with_method("thread/list")), -32000);
    auto failed = session.event_of<Event::DiscoverySnapshot>();
    EXPECT_EQ(failed.failure, "thread/list returned protocol code -32000");
    EXPECT_EQ(session.event_of<Event::Warning>().message,
        "Stored-task discovery failed; retrying in 30 seconds: thread/list returned protocol code -32000");
    // No page has been read successfully, so there is no cursor to continue from and the command
    // fails without a request.
    session.send({ Command::LoadMoreTasks {} });
    EXPECT_EQ(
        session.event_of<Event::CommandFailed>().message, "No additional stored-task page is available");
}

TEST(TaskSearch, FallsBackToTitlesOnceWhenFullTextIsMissing)
{
    SessionHarness session;
    session.handshake();
    // Spaces alone count as an empty query.
    session.send({ Command::SearchTasks { 4, "   " } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message, "Search requires a non-empty query");
    // One byte over the limit of 4096. The failure carries the command's generation, so the sender
    // can tell which search it belongs to.
    session.send({ Command::SearchTasks { 4, std::string(4097, 'x') } });
    auto too_long = session.event_of<Event::CommandFailed>();
    EXPECT_EQ(too_long.message, "Search query exceeds the 4 KiB safety limit");
    EXPECT_EQ(too_long.command_generation, 4u);

    session.send({ Command::SearchTasks { 5, "needle" } });
    auto search = session.frame_with_method("thread/search");
    EXPECT_EQ(compact(*search.find("params")),
        R"({"searchTerm":"needle","limit":50,"sortKey":"recency_at","sortDirection":"desc"})");
    // In JSON-RPC, -32601 means that the method does not exist. The session takes this as a
    // missing feature and repeats the query as a title search through thread/list.
    session.reply_error(id_of(search), -32601);
    auto titles = session.frame_with_method("thread/list");
    EXPECT_EQ(compact(*titles.find("params")),
        R"({"limit":50,"sortKey":"recency_at","sortDirection":"desc","sourceKinds":["cli","vscode","appServer"],"useStateDbOnly":true,"searchTerm":"needle"})");
    session.reply(id_of(titles),
        json_value(
            R"({"data":[{"id":"a","name":"  ","preview":" seen ","cwd":"/w","status":{"type":"idle"},"updatedAt":1,"source":"cli"}]})"));
    auto page = session.event_of<Event::TaskSearchSnapshot>();
    ASSERT_EQ(page.results.size(), 1u);
    // The snippet is the preview exactly as sent, with its outer spaces.
    EXPECT_EQ(page.results[0].snippet, " seen ");
    EXPECT_FALSE(page.full_text);
    // The failure text is a notice here: it arrives together with usable results.
    EXPECT_EQ(page.failure, "TITLE MATCHES ONLY \u00b7 App Server full-text search is unavailable.");

    // Generation 5 is the active search, so a continuation for 4 must not add to its results.
    session.send({ Command::LoadMoreTaskSearch { 4 } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message, "Ignored a stale task-search continuation");
    // The new search tries full text again, although the method was missing before. Code -32000 is
    // an ordinary failure, so it is reported and no title search follows.
    session.send({ Command::SearchTasks { 6, "other" } });
    session.reply_error(id_of(session.frame_with_method("thread/search")), -32000);
    EXPECT_EQ(session.event_of<Event::TaskSearchSnapshot>().failure,
        "Task search failed with protocol code -32000; retry is available");
}

// The mirror on a server without item pages: the warning names the refusal, then turn pages are read.
TEST(Mirror, FallsBackToTurnPagesAndRefusesStaleRequests)
{
    SessionHarness session;
    // The target is set before the handshake, so the first mirror cycle already reads thread m.
    session.mirror->set(std::string("m"));
    session.handshake();
    auto items = session.frame_with_method("thread/items/list");
    EXPECT_EQ(compact(*items.find("params")), R"({"threadId":"m","limit":50,"sortDirection":"desc"})");
    auto metadata = session.frame_with_method("thread/read");
    // This request leaves the items out with "notLoaded". It is collected before the refusal
    // below, because the fallback uses the same method and the two could be confused.
    auto timing = session.frame_with_method("thread/turns/list");
    EXPECT_EQ(compact(*timing.find("params")),
        R"({"threadId":"m","limit":50,"sortDirection":"desc","itemsView":"notLoaded"})");
    session.reply_error(id_of(items), -32601);
    auto turns = session.frame_with_method("thread/turns/list");
    // The fallback asks for full turns, since the items must now come from them.
    EXPECT_EQ(*turns.find("params")->find("itemsView")->as_string(), "full");
    // Replies are matched by id, so the two turn requests can be answered separately despite their
    // common method.
    session.reply(id_of(metadata), json_value(R"({"thread":)" + thread_summary("m") + "}"));
    session.reply(id_of(timing), json_value(R"({"data":[]})"));
    session.reply(id_of(turns),
        json_value(
            R"({"data":[{"id":"u1","status":"completed","items":[{"id":"i1","type":"userMessage","content":[]}]}]})"));
    auto snapshot = session.event_of<Event::MirrorSnapshot>();
    EXPECT_EQ(snapshot.thread_id, "m");
    EXPECT_EQ(snapshot.fidelity, state::CodexMirrorFidelity::Turns);
    ASSERT_EQ(snapshot.items.size(), 1u);
    // The warning joins the refusal with its consequence, so the reader learns both why and how
    // the mirror is reduced.
    EXPECT_EQ(snapshot.warning,
        "thread/items/list unavailable with protocol code -32601; Reduced fidelity: using persisted turn "
        "pages");
    ASSERT_TRUE(snapshot.metadata);
    EXPECT_EQ(snapshot.mirror_generation, 1u);

    // The thread is right, but generation 99 is not the snapshot's 1, so the request counts as
    // stale.
    session.send({ Command::LoadOlderMirror { 99, "m" } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message, "Ignored a stale mirror-page request");
    // Here the thread is the wrong one: a search must name the thread that is being mirrored.
    session.send({ Command::SearchMirror { 1, "other", "q" } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message,
        "Search is available only for the active read-only mirror");
}

TEST(Mirror, OccurrenceSearchRefusalSwitchesToTheLoadedWindow)
{
    SessionHarness session;
    session.mirror->set(std::string("m"));
    session.handshake();
    session.send({ Command::SearchMirror { 3, "m", "needle" } });
    auto search = session.frame_with_method("thread/searchOccurrences");
    EXPECT_EQ(compact(*search.find("params")), R"({"threadId":"m","searchTerm":"needle","limit":50})");
    session.reply_error(id_of(search), -32601);
    auto snapshot = session.event_of<Event::MirrorSearchSnapshot>();
    EXPECT_EQ(snapshot.message, "LOADED WINDOW ONLY \u00b7 App Server occurrence search is unavailable.");
    // After the refusal the search is finished: nothing is loading, nothing more can be fetched,
    // and the flag for server search is off.
    EXPECT_FALSE(snapshot.append || snapshot.has_more || snapshot.loading || snapshot.server_search);
    // The generation and thread match the search above, so it is the lack of server search that
    // refuses this command, not staleness.
    session.send({ Command::LoadMoreMirrorSearch { 3, "m" } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message,
        "Server occurrence-search pagination is unavailable");
    // An occurrence can be opened only if the server returned it, and here it returned none.
    session.send({ Command::OpenMirrorSearchOccurrence { 3, "m", "u", "i" } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message,
        "The selected search occurrence was not returned by the active server query");
}

TEST(Mirror, ItemPageTimeoutOrErrorFailsTheCycle)
{
    SessionHarness session;
    session.mirror->set(std::string("m"));
    session.handshake();
    // Unlike -32601, this code does not mean that the method is missing, so the cycle fails
    // instead of falling back to turn pages.
    session.reply_error(id_of(session.frame_with_method("thread/items/list")), -32001, "timed out");
    auto status = session.event_of<Event::MirrorStatus>();
    // Syncing may be reported before the outcome, so those events are skipped until another status
    // arrives.
    while (status.status == state::CodexMirrorStatus::Syncing)
        status = session.event_of<Event::MirrorStatus>();
    EXPECT_EQ(status.status, state::CodexMirrorStatus::Unavailable);
    EXPECT_EQ(status.message, "thread/items/list transiently failed with protocol code -32001");
}

} // namespace
} // namespace codex::test
