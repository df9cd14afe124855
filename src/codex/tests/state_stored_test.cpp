/*
 * Feeds hand-made pages, snapshots and search results to a view state and checks what it keeps,
 * what it drops and what it reports as changed. The stored task list, the task search and the
 * search inside a mirrored task are covered, each with results that belong to an older run or
 * another query. Such results carry generations, and searches also the query, which the view
 * compares with its own before it takes anything over. The steps within a test build on one view,
 * so their order matters: many expectations hold only after the calls above them.
 */
#include "codex/state.hpp"

#include "codex/tests/state_support.hpp"
#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

namespace codex::state {
namespace {

using runtime::CodexRuntimeEvent;
using test::apply_runtime_event;
using test::json_value;

// The status is pasted into JSON as {"type":"idle"} without escaping, so it has to be a plain
// word.
protocol::PersistedThreadSummary stored_summary(
    std::string id, std::string preview, std::string status = "idle")
{
    protocol::PersistedThreadSummary made;
    made.id = std::move(id);
    made.preview = std::move(preview);
    made.status = json_value(R"({"type":")" + status + R"("})");
    return made;
}

// The preview "Task A" for id A is what the tests later look for as the title or preview of that
// task.
std::vector<protocol::PersistedThreadSummary> page(std::initializer_list<std::string> ids)
{
    std::vector<protocol::PersistedThreadSummary> tasks;
    for (const std::string& id : ids)
        tasks.push_back(stored_summary(id, "Task " + id));
    return tasks;
}

// The members left out keep their defaults; a test that needs a continuation, a reset or a failure
// sets it itself.
DiscoverySnapshot first_page(uint64_t generation, std::vector<protocol::PersistedThreadSummary> tasks)
{
    return { .discovery_generation = generation, .tasks = std::move(tasks) };
}

// Ids in the order of the thread container, which is not the list order: the same view gives B, A
// as its stored list and A, B, C, D here.
std::vector<std::string> thread_ids(const CodexViewState& view)
{
    std::vector<std::string> ids;
    for (const auto& [id, thread] : view.threads)
        ids.push_back(id);
    return ids;
}

using Ids = std::vector<std::string>;

TEST(StoredTasks, PagesMergeIntoTheList)
{
    CodexViewState view;
    EXPECT_TRUE(view.apply_discovery_snapshot(first_page(3, page({ "A", "C" }))));
    // Another first page of the same run: its order comes first and known tasks it lacks follow.
    // A, C and then B, A give B, A, C.
    EXPECT_TRUE(view.apply_discovery_snapshot(first_page(3, page({ "B", "A" }))));
    EXPECT_EQ(view.stored_task_ids, (Ids { "B", "A", "C" }));
    EXPECT_EQ(view.threads.at("B").title, "Task B");

    // A continuation adds at the end. C is known and keeps its place but takes the new preview, D
    // is new, so the list becomes B, A, C, D.
    DiscoverySnapshot more { .discovery_generation = 3, .tasks = page({ "C", "D" }), .continuation = true };
    more.tasks[0].preview = "Task C renamed";
    EXPECT_TRUE(view.apply_discovery_snapshot(more));
    EXPECT_EQ(view.stored_task_ids, (Ids { "B", "A", "C", "D" }));
    EXPECT_EQ(view.threads.at("C").title, "Task C renamed");

    // Stale pages: an older run, or a continuation of another run.
    EXPECT_FALSE(view.apply_discovery_snapshot(first_page(2, page({ "X" }))));
    // Generation 4 is newer than 3 but still refused: a continuation must belong to the run whose
    // first page the view holds.
    DiscoverySnapshot other_run { .discovery_generation = 4, .tasks = page({ "Y" }), .continuation = true };
    EXPECT_FALSE(view.apply_discovery_snapshot(other_run));
    EXPECT_EQ(view.stored_task_ids, (Ids { "B", "A", "C", "D" }));

    // A refresh replaces the list; only controlled or mirrored tasks keep their state.
    view.attach("C");
    view.begin_mirror("D");
    view.thread_mut("stray");
    // With `reset`, C and D leave the list although their threads stay, C because it is attached
    // and D because it is mirrored. "stray" is neither, so its thread goes.
    DiscoverySnapshot refresh = first_page(5, page({ "B", "A" }));
    refresh.reset = true;
    EXPECT_TRUE(view.apply_discovery_snapshot(refresh));
    EXPECT_EQ(view.stored_task_ids, (Ids { "B", "A" }));
    EXPECT_EQ(thread_ids(view), (Ids { "A", "B", "C", "D" }));

    // The same page again changes nothing; a changed flag does.
    EXPECT_FALSE(view.apply_discovery_snapshot(first_page(5, page({ "B", "A" }))));
    // Same tasks and same generation as before; `has_more` alone is enough to count as a change.
    DiscoverySnapshot flagged = first_page(5, page({ "B", "A" }));
    flagged.has_more = true;
    EXPECT_TRUE(view.apply_discovery_snapshot(flagged));
}

TEST(StoredTasks, DuplicatesFailuresAndLiveStatus)
{
    CodexViewState view;
    // When a page names a task twice, the first copy wins: the preview stays "Task A".
    std::vector<protocol::PersistedThreadSummary> twice = page({ "A", "A" });
    twice[1].preview = "second copy";
    view.apply_discovery_snapshot(first_page(1, twice));
    EXPECT_EQ(view.stored_tasks.at("A").preview, "Task A");

    // A failure sets the notice without its terminal colour sequence and leaves the list as it
    // was, though the snapshot itself has no tasks. Applied a second time, it changes nothing.
    DiscoverySnapshot failed { .discovery_generation = 1, .failure = "thread/list failed: \x1b[31mboom" };
    EXPECT_TRUE(view.apply_discovery_snapshot(failed));
    EXPECT_EQ(view.stored_tasks_notice, "thread/list failed: boom");
    EXPECT_EQ(view.stored_task_ids, (Ids { "A" }));
    EXPECT_FALSE(view.apply_discovery_snapshot(failed));

    // A controlled task keeps the status the reducer gave it; a listed one takes the summary's.
    view.attach("A");
    view.threads.at("A").status = ThreadStatus::Active;
    // Both summaries say idle. A is attached and stays Active, B takes Idle, and the page that
    // succeeded clears the notice of the failure.
    std::vector<protocol::PersistedThreadSummary> both = page({ "A", "B" });
    view.apply_discovery_snapshot(first_page(1, both));
    EXPECT_EQ(view.threads.at("A").status, ThreadStatus::Active);
    EXPECT_EQ(view.threads.at("B").status, ThreadStatus::Idle);
    EXPECT_FALSE(view.stored_tasks_notice);
}

TEST(TaskSearch, ResultsOfTheCurrentQueryOnly)
{
    CodexViewState view;
    // The search as it stands while waiting for an answer; snapshots are compared with this query
    // and generation.
    view.task_search = { .query = "fix", .generation = 2, .loading = true };
    auto result = [](std::string id, std::string snippet) {
        return protocol::ThreadSearchResult { stored_summary(std::move(id), ""), std::move(snippet) };
    };
    // The generation fits but the query is "fi" and not "fix", so the result is dropped: both have
    // to match.
    TaskSearchSnapshot typed_on { .search_generation = 2, .query = "fi", .results = { result("a", "x") } };
    EXPECT_FALSE(view.apply_task_search_snapshot(typed_on));
    TaskSearchSnapshot first { .search_generation = 2,
        .query = "fix",
        .results = { result("a", "1"), result("b", "2") },
        .has_more = true };
    EXPECT_TRUE(view.apply_task_search_snapshot(first));
    // With `append`, b is already there and is replaced in its place, while c is added: 2 + 2 - 1
    // = 3 results, with "2 again" at index 1.
    TaskSearchSnapshot more { .search_generation = 2,
        .query = "fix",
        .results = { result("b", "2 again"), result("c", "3") },
        .append = true,
        .full_text = false,
        .failure = "TITLE MATCHES ONLY \u00b7 App Server full-text search is unavailable." };
    EXPECT_TRUE(view.apply_task_search_snapshot(more));
    ASSERT_EQ(view.task_search.results.size(), 3u);
    EXPECT_EQ(view.task_search.results[1].snippet, "2 again");
    EXPECT_FALSE(view.task_search.loading);
    EXPECT_FALSE(view.task_search.full_text);
    EXPECT_EQ(
        view.task_search.notice, "TITLE MATCHES ONLY \u00b7 App Server full-text search is unavailable.");
    // Appending the same results again finds them in place with the same content, so nothing
    // changes.
    EXPECT_FALSE(view.apply_task_search_snapshot(more));
}

// A mirror whose App Server cannot search occurrences: the loaded window is searched here, and searched
// again with every snapshot.
TEST(MirrorSearch, LoadedWindowScenario)
{
    CodexViewState view;
    view.begin_mirror("m");
    // Even indexes are user messages and odd ones agent messages, so both kinds are searched.
    auto message = [](int index, std::string text) {
        platform::json::Object item { { "type", index % 2 ? "agentMessage" : "userMessage" },
            { "id", "i" + std::to_string(index) }, { "text", std::move(text) } };
        return protocol::PersistedItemEntry { "u", std::move(item) };
    };
    std::vector<protocol::PersistedItemEntry> items;
    // Three hits in each of 60 messages. Matches are counted by message, so there are 60 of them
    // and not 180, still more than the 50 that are shown.
    for (int index = 0; index < 60; ++index)
        items.push_back(message(index, "a needle and a Needle and a needle"));
    items.push_back(
        { "u", json_value(R"({"type":"agentMessage","id":"c","phase":"commentary","text":"needle"})") });
    apply_runtime_event(view,
        { 1,
            CodexRuntimeEvent::MirrorSnapshot { .mirror_generation = 1, .thread_id = "m", .items = items } });

    // The search has to be waiting for "m", generation 1 and "needle" before the snapshot arrives,
    // or the snapshot would be dropped as stale.
    view.mirror_search = CodexMirrorSearchState::reset("m", 1);
    view.mirror_search.query = "needle";
    view.mirror_search.loading = true;
    const std::string_view unavailable
        = "LOADED WINDOW ONLY \u00b7 App Server occurrence search is unavailable.";
    // Carries no occurrences and says the server didn't search, which makes the view search its
    // own items. `has_more` is true here yet false afterwards, as the loaded window has no further
    // page to fetch.
    MirrorSearchSnapshot fallback { .mirror_generation = 1,
        .search_generation = 1,
        .thread_id = "m",
        .query = "needle",
        .has_more = true,
        .server_search = false,
        .message = std::string(unavailable) };
    EXPECT_EQ(apply_runtime_event(view, { 1, CodexRuntimeEvent::MirrorSearchSnapshot { fallback } }),
        CodexViewChange::Changed);
    // The first 50 in timeline order are kept, i0 to i49, and the notice gets the limit warning
    // after the server's message.
    EXPECT_EQ(view.mirror_search.occurrences.size(), 50u);
    EXPECT_EQ(view.mirror_search.occurrences.back().item_id, "i49");
    EXPECT_FALSE(view.mirror_search.has_more);
    EXPECT_EQ(view.mirror_search.notice,
        std::string(unavailable) + " \u00b7 Only the first 50 loaded-window matches are shown.");
    // The second time the warning must not be added again, or the notice would grow and the result
    // would count as changed.
    EXPECT_EQ(apply_runtime_event(view, { 1, CodexRuntimeEvent::MirrorSearchSnapshot { fallback } }),
        CodexViewChange::Unchanged);

    // A snapshot with fewer messages searches again, and the warning goes.
    items.resize(50);
    EXPECT_EQ(apply_runtime_event(view,
                  { 1,
                      CodexRuntimeEvent::MirrorSnapshot {
                          .mirror_generation = 1, .thread_id = "m", .items = items } }),
        CodexViewChange::TranscriptChanged);
    EXPECT_EQ(view.mirror_search.occurrences.size(), 50u);
    EXPECT_EQ(view.mirror_search.notice, unavailable);
    // Adding the warning to a notice that already has it leaves the notice as it is. Without a
    // notice the warning stands alone, and without a cut there is none.
    EXPECT_EQ(loaded_window_warning(view.mirror_search.notice, true),
        loaded_window_warning(loaded_window_warning(view.mirror_search.notice, true), true));
    EXPECT_EQ(
        loaded_window_warning(std::nullopt, true), "Only the first 50 loaded-window matches are shown.");
    EXPECT_EQ(loaded_window_warning(std::nullopt, false), std::nullopt);

    // Events of an older mirror search or of another query are dropped.
    MirrorSearchSnapshot stale = fallback;
    stale.search_generation = 0;
    EXPECT_EQ(apply_runtime_event(view, { 1, CodexRuntimeEvent::MirrorSearchSnapshot { stale } }),
        CodexViewChange::Unchanged);
}

TEST(MirrorSearch, ServerMatchesAndFocusedContext)
{
    CodexViewState view;
    view.begin_mirror("m");
    // The mirror holds just turn u1100. Matches from elsewhere in the history are therefore not
    // loaded, and need a context of their own to be shown.
    view.apply_mirror_snapshot({ .mirror_generation = 2,
        .thread_id = "m",
        .items = { { "u1100", json_value(R"({"type":"userMessage","id":"i1100","text":"loaded"})") } } });
    view.mirror_search = CodexMirrorSearchState::reset("m", 3);
    view.mirror_search.query = "q";
    auto occurrence = [](std::string item, std::string turn) {
        return protocol::ThreadSearchOccurrenceView { std::move(item), "snippet", { 0, 1 }, std::move(turn) };
    };
    MirrorSearchSnapshot page { .mirror_generation = 2,
        .search_generation = 3,
        .thread_id = "m",
        .query = "q",
        .occurrences = { occurrence("i10", "u10"), occurrence("i1000", "u1000") },
        .has_more = true };
    EXPECT_EQ(view.apply_mirror_search_snapshot(page), CodexViewChange::Changed);
    EXPECT_TRUE(view.mirror_search.has_more);
    EXPECT_FALSE(view.mirror_search_result_is_loaded(view.mirror_search.occurrences[0]));
    EXPECT_TRUE(view.mirror_search_result_is_loaded(occurrence("i1100", "u1100")));
    // Search generation, thread and query still fit; the mirror generation alone is enough to
    // refuse the page.
    MirrorSearchSnapshot other_mirror = page;
    other_mirror.mirror_generation = 9;
    EXPECT_EQ(view.apply_mirror_search_snapshot(other_mirror), CodexViewChange::Unchanged);

    std::vector<protocol::PersistedItemEntry> history;
    for (int index = 0; index < 1200; ++index)
        history.push_back({ "u" + std::to_string(index),
            json_value(R"({"type":"userMessage","id":"i)" + std::to_string(index) + R"(","text":"x"})") });
    // `item` is the number of the selected item, `entries` how much of the history is passed in,
    // and `first` and `last` are the ids at the ends of what is kept.
    struct Case {
        std::string item;
        size_t entries;
        std::string first;
        std::string last;
    };
    // At most 500 items around the selected one are kept, and the window shifts to stay full near
    // an end. Item 1000 of 1200 gives i700 to i1199, since a later start would leave fewer than
    // 500; item 100 gives i0 to i499; a history of 300 is kept whole.
    const Case cases[] = {
        { "1000", 1200, "i700", "i1199" },
        { "100", 1200, "i0", "i499" },
        { "10", 300, "i0", "i299" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        MirrorSearchContext context { .mirror_generation = 2,
            .search_generation = 3,
            .thread_id = "m",
            .turn_id = "u" + c.item,
            .item_id = "i" + c.item,
            .items = std::vector(history.begin(), history.begin() + std::ptrdiff_t(c.entries)) };
        EXPECT_EQ(view.apply_mirror_search_context(context), CodexViewChange::TranscriptChanged);
        ASSERT_TRUE(view.mirror_search.focused);
        EXPECT_EQ(view.mirror_search.focused->items.front().id, c.first);
        EXPECT_EQ(view.mirror_search.focused->items.back().id, c.last);
    }
    // The history lacks the selected item, so the context shown before stays and a notice
    // explains. Loading ends even though the context itself says `loading`.
    MirrorSearchContext missing { .mirror_generation = 2,
        .search_generation = 3,
        .thread_id = "m",
        .turn_id = "u5",
        .item_id = "nowhere",
        .items = history,
        .loading = true };
    auto focused = view.mirror_search.focused;
    EXPECT_EQ(view.apply_mirror_search_context(missing), CodexViewChange::Changed);
    EXPECT_EQ(view.mirror_search.focused, focused);
    EXPECT_EQ(view.mirror_search.notice, "Focused search context did not contain the selected item");
    EXPECT_FALSE(view.mirror_search.loading);
    // The mirror generation is compared before the error is looked at: with 0 the failure is
    // ignored, with 2 it becomes the notice.
    MirrorSearchContext failed {
        .mirror_generation = 0, .search_generation = 3, .thread_id = "m", .error = "turns failed"
    };
    EXPECT_EQ(view.apply_mirror_search_context(failed), CodexViewChange::Unchanged); // another mirror's
    failed.mirror_generation = 2;
    EXPECT_EQ(view.apply_mirror_search_context(failed), CodexViewChange::Changed);
    EXPECT_EQ(view.mirror_search.notice, "turns failed");

    // A fresh page of matches drops the focused context.
    page.occurrences = { occurrence("i10", "u10") };
    view.apply_mirror_search_snapshot(page);
    EXPECT_FALSE(view.mirror_search.focused);
}

// The word also occurs in a command and in a reasoning summary, which are not messages and don't
// count. The agent message has it three times in different case and gives one match, with the id
// of its turn.
TEST(LoadedWindowSearch, OneMatchPerMessageInTimelineOrder)
{
    std::vector<CodexTimelineItem> items;
    for (std::string_view item : { R"({"type":"userMessage","id":"a","text":"nothing here"})",
             R"({"type":"agentMessage","id":"b","text":"Match, match and MATCH"})",
             R"({"type":"commandExecution","id":"c","command":"match"})",
             R"({"type":"reasoning","id":"d","summary":["match"]})" })
        items.push_back(project_item("u", json_value(item), true));
    LoadedWindowMatches matches = loaded_window_search_results(items, "match");
    ASSERT_EQ(matches.views.size(), 1u);
    EXPECT_EQ(matches.views[0].item_id, "b");
    EXPECT_EQ(matches.views[0].turn_id, "u");
    EXPECT_FALSE(matches.truncated);
}

} // namespace
} // namespace codex::state
