/*
 * Exercises which task a view shows, controls or mirrors, by calling CodexViewState directly
 * instead of feeding it wire events. The helpers build persisted summaries, items, turn timings
 * and whole snapshots, and the mirror cases send them through begin_mirror, apply_mirror_snapshot
 * and apply_mirror_status, where a generation number decides whether an input still counts.
 * Controlled and mirrored tasks share the threads map and the active id, so the cases also check
 * what is left of an entry once it loses its role. Steps within a case build on the state left by
 * the ones before, so their order matters.
 */
#include "codex/state.hpp"

#include "codex/tests/state_support.hpp"
#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

namespace codex::state {
namespace {

using test::json_value;
using Fidelity = CodexMirrorFidelity;
using MirrorStatus = CodexMirrorStatus;

protocol::PersistedThreadSummary summary(std::string id, std::string preview)
{
    protocol::PersistedThreadSummary made;
    made.id = std::move(id);
    made.preview = std::move(preview);
    made.cwd = "/work";
    // BeginningAnotherMirrorStopsTheFirst finds this idle status again on task a after the mirror
    // has moved to b.
    made.status = json_value(R"({"type":"idle"})");
    return made;
}

// The turn id travels beside the item instead of inside it, so one snapshot can mix items of
// several turns.
protocol::PersistedItemEntry entry(std::string turn, std::string id, std::string type, std::string text)
{
    platform::json::Object item { { "type", type }, { "id", id }, { "text", text } };
    return { .turn_id = std::move(turn), .item = std::move(item) };
}

// Times are milliseconds here, while the startedAt of a live turn event is scaled by 1000 on its
// way in. Without a duration, one is derived from the two times, so 1000 and 3000 give 2000 ms.
protocol::PersistedTurnTiming timing(std::string turn, std::string status, std::optional<uint64_t> started,
    std::optional<uint64_t> completed = std::nullopt, std::optional<uint64_t> duration = std::nullopt)
{
    return { .turn_id = std::move(turn),
        .status = std::move(status),
        .started_at_ms = started,
        .completed_at_ms = completed,
        .duration_ms = duration };
}

MirrorSnapshot snapshot(
    uint64_t generation, std::string thread_id, std::vector<protocol::PersistedItemEntry> items)
{
    return { .mirror_generation = generation, .thread_id = std::move(thread_id), .items = std::move(items) };
}

TEST(CodexViewModel, FreshStateAndAccessors)
{
    CodexViewState view;
    EXPECT_EQ(view.status_text, "Codex has not been started");
    EXPECT_EQ(label(view.runtime_state), "Not started");
    EXPECT_EQ(view.diagnostics.capacity(), 128u);
    EXPECT_TRUE(view.threads.empty());
    EXPECT_EQ(view.task_search, CodexTaskSearchState());
    EXPECT_TRUE(view.task_search.full_text);

    // Selecting an id that has no entry fails and leaves nothing active.
    EXPECT_FALSE(view.select_thread("t"));
    EXPECT_EQ(view.active_thread_mut(), nullptr);
    CodexThreadState& created = view.thread_mut("t");
    // thread_mut creates the entry on first use and hands back the same object afterwards, which
    // the address comparison proves.
    EXPECT_EQ(&view.thread_mut("t"), &created);
    EXPECT_EQ(view.threads.size(), 1u);
    EXPECT_EQ(created.title, "Untitled Codex task");
    EXPECT_EQ(label(created.status), "not loaded");
    created.unread_count = 3;
    EXPECT_TRUE(view.select_thread("t"));
    EXPECT_EQ(created.unread_count, 0u);
    EXPECT_EQ(view.active_thread_mut(), &created);
    EXPECT_FALSE(view.active_is_mirror());
    view.begin_mirror("m");
    EXPECT_TRUE(view.active_is_mirror());
    // Only the active id moves here. The mirror of m stays set, but it no longer is what the view
    // shows.
    view.active_thread_id = "t";
    EXPECT_FALSE(view.active_is_mirror());
}

TEST(CodexServerStatesDeathTest, SelectionNamesAPresentModel)
{
    CodexServerStates states;
    // Nothing has been selected yet, so the arrow operator reaches the local model.
    states->status_text = "local";
    EXPECT_EQ(&*states, &states.local);
    states.remote.emplace("office", CodexViewState());
    states.selected = server::CodexServerId::remote("office");
    EXPECT_EQ(&*states, &states.remote->second);
    states.selected = server::CodexServerId::remote("home");
    // Only office exists, so selecting home has no model to return. The process must end rather
    // than fall back to the local state, and the death test runs the dereference in a child
    // process so that this one survives.
    EXPECT_DEATH((void)*states, "selected Codex server state must exist");
}

TEST(CodexControl, AttachAtMostEightInOrder)
{
    CodexViewState view;
    for (int index = 1; index <= 8; ++index)
        EXPECT_TRUE(view.attach("t" + std::to_string(index)));
    EXPECT_FALSE(view.attach("t9"));
    // A repeated id is refused as well, and the list keeps its order with t1 in front and t8 at
    // the back.
    EXPECT_FALSE(view.attach("t1"));
    EXPECT_EQ(view.controlled_thread_ids.front(), "t1");
    EXPECT_EQ(view.controlled_thread_ids.back(), "t8");
    EXPECT_EQ(view.active_thread_id, "t1"); // only the first becomes active
    // A refused attach must not leave an empty entry behind.
    EXPECT_FALSE(view.threads.contains("t9"));
}

TEST(CodexControl, DetachChoosesTheNextActiveAndKeepsStoredSummaries)
{
    CodexViewState view;
    // Being listed here decides what detach does later: a stays as a list entry, while c is
    // removed altogether.
    view.stored_task_ids = { "a" };
    view.attach("a");
    view.attach("b");
    view.attach("c");
    CodexThreadState& a = view.threads.at("a");
    a.title = "Task A";
    a.model = "gpt";
    a.approval_policy = json_value(R"("never")");
    a.draft = "half typed";
    a.items.push_back(project_item("u", json_value(R"({"type":"userMessage","id":"x","text":"hi"})"), true));
    a.status = ThreadStatus::Active;
    // Set so that the switch to b below has something to clear.
    view.threads.at("b").unread_count = 4;

    // With a gone, b and c remain controlled and b takes over. Becoming active counts as reading,
    // so its 4 unread events drop to 0.
    EXPECT_TRUE(view.detach("a"));
    EXPECT_EQ(view.active_thread_id, "b");
    EXPECT_EQ(view.threads.at("b").unread_count, 0u);
    // What a task list can show survives: title, model and approval policy. The timeline and the
    // draft are dropped, and the status returns to NotLoaded although it was Active a moment ago.
    const CodexThreadState& listed = view.threads.at("a");
    EXPECT_EQ(listed.title, "Task A");
    EXPECT_EQ(listed.model, "gpt");
    EXPECT_EQ(listed.approval_policy, json_value(R"("never")"));
    EXPECT_TRUE(listed.items.empty());
    EXPECT_TRUE(listed.draft.empty());
    EXPECT_EQ(listed.status, ThreadStatus::NotLoaded);

    EXPECT_TRUE(view.detach("c")); // not stored: gone
    EXPECT_FALSE(view.threads.contains("c"));
    EXPECT_EQ(view.active_thread_id, "b");
    EXPECT_FALSE(view.detach("c"));
    EXPECT_TRUE(view.detach("b"));
    // Detaching the last controlled task leaves no active id, not a stale one.
    EXPECT_FALSE(view.active_thread_id);
}

TEST(CodexMirror, AttachingTheMirroredTaskKeepsItsTimeline)
{
    CodexViewState view;
    view.begin_mirror("m");
    view.apply_mirror_snapshot(snapshot(1, "m", { entry("u", "i", "agentMessage", "history") }));
    view.mirror_search.query = "x";
    view.mirror_search.generation = 5;
    // begin_mirror has made m active, so the id is cleared to show that attach sets it again by
    // itself.
    view.active_thread_id.reset();
    EXPECT_TRUE(view.attach("m"));
    // Control replaces the mirror of the same task. The mirror ends, but the item it loaded stays
    // in the thread.
    EXPECT_FALSE(view.mirror);
    // The last generation outlives the mirror, so that a later one can be numbered above it.
    EXPECT_EQ(view.last_mirror_generation, 1u);
    EXPECT_EQ(view.mirror_search, CodexMirrorSearchState::reset("", 0));
    EXPECT_EQ(view.threads.at("m").items.size(), 1u);
    EXPECT_EQ(view.active_thread_id, "m");
}

TEST(CodexMirror, ASnapshotKeepsTheRevisionsOfItemsItDidNotChange)
{
    CodexViewState view;
    view.begin_mirror("m");
    view.apply_mirror_snapshot(snapshot(
        1, "m", { entry("u", "a", "agentMessage", "first"), entry("u", "b", "agentMessage", "second") }));
    // Taken as plain numbers, because the next snapshot may rebuild the items they came from.
    const uint64_t a = view.threads.at("m").items.at(0).revision;
    const uint64_t b = view.threads.at("m").items.at(1).revision;
    // Only the text of b differs. Comparing revisions is therefore enough to tell which item
    // changed, even though both were sent again.
    view.apply_mirror_snapshot(snapshot(2, "m",
        { entry("u", "a", "agentMessage", "first"), entry("u", "b", "agentMessage", "second, grown") }));
    EXPECT_EQ(view.threads.at("m").items.at(0).revision, a);
    EXPECT_NE(view.threads.at("m").items.at(1).revision, b);
}

TEST(CodexMirror, BeginningAnotherMirrorStopsTheFirst)
{
    CodexViewState view;
    // The summary and the id list do different jobs: the summary supplies title and status, the id
    // list keeps the entry alive once the mirror leaves it.
    view.stored_tasks.emplace("a", summary("a", "Stored A"));
    view.stored_task_ids = { "a" };
    // Attached first, so that there is a controlled task to return to when the last mirror stops.
    view.attach("c");
    view.begin_mirror("a");
    EXPECT_EQ(view.mirror->generation, 1u);
    EXPECT_EQ(view.mirror->message, "Loading persisted task history");
    EXPECT_EQ(view.active_thread_id, "a");
    // Generation 4 is ahead of the mirror's own 1 and is accepted. The next mirror then starts at
    // 4 + 1 = 5, above whatever the first one has received.
    view.apply_mirror_snapshot(snapshot(4, "a", { entry("u", "i", "agentMessage", "text") }));
    // The snapshot carries no title, so this one comes from the stored summary.
    EXPECT_EQ(view.threads.at("a").title, "Stored A");

    view.begin_mirror("b");
    EXPECT_EQ(view.mirror->thread_id, "b");
    EXPECT_EQ(view.mirror->generation, 5u);
    EXPECT_EQ(view.active_thread_id, "b");
    const CodexThreadState& a = view.threads.at("a"); // shown again as its stored entry
    EXPECT_TRUE(a.items.empty());
    EXPECT_EQ(a.title, "Stored A");
    EXPECT_EQ(a.status, ThreadStatus::Idle);

    EXPECT_TRUE(view.stop_mirror()); // not stored, not controlled: removed
    EXPECT_FALSE(view.threads.contains("b"));
    // The view falls back to c, the task it still controls.
    EXPECT_EQ(view.active_thread_id, "c");
    EXPECT_EQ(view.mirror_search, CodexMirrorSearchState());
    EXPECT_FALSE(view.stop_mirror());
}

TEST(CodexMirror, StatusEventsByGeneration)
{
    CodexViewState view;
    view.begin_mirror("m");
    // Set by hand so that the events below can lie under it (6), on it (7) and above it (9).
    view.mirror->generation = 7;
    // An older generation changes nothing, not even the message.
    EXPECT_EQ(view.apply_mirror_status(6, "m", MirrorStatus::Stale, Fidelity::Items, "old"),
        CodexViewChange::Unchanged);
    EXPECT_EQ(view.mirror->message, "Loading persisted task history");
    // The generation fits but the thread does not, so this is ignored too.
    EXPECT_EQ(view.apply_mirror_status(7, "other", MirrorStatus::Stale, Fidelity::Items, "x"),
        CodexViewChange::Unchanged);
    // Generation, status, fidelity and message equal what begin_mirror set up, so there is nothing
    // to report.
    EXPECT_EQ(view.apply_mirror_status(
                  7, "m", MirrorStatus::Syncing, Fidelity::Items, "Loading persisted task history"),
        CodexViewChange::Unchanged);
    // A newer generation is adopted rather than refused, and the last known generation moves to 9
    // with it.
    EXPECT_EQ(view.apply_mirror_status(9, "m", MirrorStatus::Mirroring, Fidelity::Turns, "ok"),
        CodexViewChange::Changed);
    EXPECT_EQ(view.last_mirror_generation, 9u);
    EXPECT_EQ(view.mirror->fidelity, Fidelity::Turns);

    // A renewed load empties the timeline, and says so only when there was something to empty.
    EXPECT_EQ(view.apply_mirror_status(9, "m", MirrorStatus::Syncing, Fidelity::Turns, "again"),
        CodexViewChange::Changed);
    // A snapshot of the same generation still counts, and gives the next reload one item to drop.
    view.apply_mirror_snapshot(snapshot(9, "m", { entry("u", "i", "agentMessage", "text") }));
    EXPECT_EQ(view.apply_mirror_status(9, "m", MirrorStatus::Syncing, Fidelity::Turns, "again"),
        CodexViewChange::TranscriptChanged);
    EXPECT_TRUE(view.threads.at("m").items.empty());
}

TEST(CodexMirror, SnapshotsRebuildTheTaskWhole)
{
    CodexViewState view;
    view.stored_tasks.emplace("m", summary("m", "From the list"));
    view.begin_mirror("m");
    std::vector<protocol::PersistedItemEntry> items;
    // Division by 100 spreads the items over the turns u0 to u5, a hundred each, so no item
    // belongs to u9.
    for (int index = 0; index < 600; ++index)
        items.push_back(
            entry("u" + std::to_string(index / 100), "i" + std::to_string(index), "agentMessage", "x"));
    MirrorSnapshot first = snapshot(1, "m", items);
    first.turn_timings = { timing("u0", "completed", 1000, 3000), timing("u9", "completed", 1, 2, 5) };
    first.older_history_omitted = true;
    EXPECT_EQ(view.apply_mirror_snapshot(first), CodexViewChange::TranscriptChanged);
    const CodexThreadState& thread = view.threads.at("m");
    // The cap takes the first 500 entries as given, so i499 is the last one kept. A thread/read
    // response of the same length keeps its last 500 instead, as state_hydration_test.cpp checks.
    EXPECT_EQ(thread.items.size(), 500u);
    EXPECT_EQ(thread.items.back().id, "i499");
    EXPECT_TRUE(thread.older_items_trimmed);
    EXPECT_EQ(thread.title, "From the list");
    EXPECT_EQ(test::dump(thread).substr(test::dump(thread).find("  timing")),
        "  timing u0 Completed 2000ms CodexTimestamps from 1000 to 3000\n"); // u9 has no item left
    EXPECT_EQ(view.mirror->message, "Persisted task history is current");
    EXPECT_EQ(view.mirror->status, MirrorStatus::Mirroring);

    // Applying an equal snapshot again is recognised and reported as no change.
    EXPECT_EQ(view.apply_mirror_snapshot(first), CodexViewChange::Unchanged);
    MirrorSnapshot warned = first;
    warned.warning = "Reduced fidelity: using persisted turn pages";
    // Only the warning differs. It replaces the mirror's message and leaves the timeline alone,
    // hence Changed and not TranscriptChanged.
    EXPECT_EQ(view.apply_mirror_snapshot(warned), CodexViewChange::Changed);
    EXPECT_EQ(view.mirror->message, "Reduced fidelity: using persisted turn pages");
}

TEST(CodexMirror, TurnTimingsOfSnapshots)
{
    CodexViewState view;
    view.begin_mirror("m");
    MirrorSnapshot running
        = snapshot(1, "m", { entry("u1", "a", "agentMessage", "x"), entry("u2", "b", "agentMessage", "y") });
    // The capital letter does not matter: u1 counts as stopped, after 20 - 10 = 10 ms. The turn
    // still in progress, u2, becomes the current one and gets a live anchor to count from.
    running.turn_timings = { timing("u1", "Interrupted", 10, 20), timing("u2", "inProgress", 30) };
    view.apply_mirror_snapshot(running);
    // This reference is read again after further snapshots, so applying one must not erase the map
    // entry and insert a new one.
    const CodexThreadState& thread = view.threads.at("m");
    EXPECT_EQ(thread.current_turn_id, "u2");
    auto anchor = thread.turn_timings.at("u2").live_anchor;
    ASSERT_TRUE(anchor);
    EXPECT_EQ(test::dump(thread).substr(test::dump(thread).find("  timing")),
        "  timing u1 Stopped 10ms CodexTimestamps from 10 to 20\n"
        "  timing u2 Running -ms LocalMonotonic from 30 to - live\n");

    // Only the reported start moves, from 30 to 31. The source time follows it, while the anchor
    // copied above has to stay.
    running.turn_timings[1].started_at_ms = 31;
    view.apply_mirror_snapshot(running);
    EXPECT_EQ(thread.turn_timings.at("u2").live_anchor, anchor); // the live timer does not restart
    EXPECT_EQ(thread.turn_timings.at("u2").source_started_at_ms, 31u);

    MirrorSnapshot unknown_start = running;
    // Neither timing can be used now: u1 ends before it starts, and u2 has no start. The running
    // status alone still makes u2 the current turn.
    unknown_start.turn_timings = { timing("u1", "completed", 20, 10), timing("u2", "running", std::nullopt) };
    view.apply_mirror_snapshot(unknown_start);
    EXPECT_EQ(thread.current_turn_id, "u2");
    EXPECT_TRUE(thread.turn_timings.empty());
}

TEST(CodexMirror, RuntimeGenerationsAndRecovery)
{
    CodexViewState view;
    view.begin_mirror("m");
    view.apply_mirror_snapshot(snapshot(3, "m", { entry("u", "i", "agentMessage", "x") }));
    view.task_search.query = "q";
    view.task_search.generation = 4;
    view.mirror_search.query = "w";

    // Generation 0 leaves the search untouched, whereas 2 begins a new runtime and resets it.
    view.begin_runtime_generation(0);
    EXPECT_EQ(view.task_search.query, "q");
    view.begin_runtime_generation(2);
    EXPECT_EQ(view.runtime_generation, 2u);
    // The query is dropped, but the search generation goes from 4 to 5 instead of back to 0, so an
    // answer to the older search can still be told apart.
    EXPECT_EQ(view.task_search, (CodexTaskSearchState { .generation = 5 }));
    EXPECT_EQ(view.mirror_search, CodexMirrorSearchState::reset("m", 1));
    // The numbering restarts with the runtime. If the old 3 were kept, the status of generation 1
    // below would be taken for an outdated one.
    EXPECT_EQ(view.mirror->generation, 0u);
    EXPECT_EQ(view.last_mirror_generation, 0u);
    EXPECT_EQ(view.apply_mirror_status(1, "m", MirrorStatus::Mirroring, Fidelity::Items, "x"),
        CodexViewChange::Changed);

    // Typed again, because recovery treats a search in use differently from an empty one.
    view.task_search.query = "q";
    view.reset_mirror_for_recovery();
    EXPECT_EQ(view.task_search.notice,
        "Task search was cleared during App Server recovery; submit it again when ready.");
    // Unlike a new runtime, recovery keeps the query for another try, but still moves the
    // generation from 5 to 6.
    EXPECT_EQ(view.task_search.query, "q");
    EXPECT_EQ(view.task_search.generation, 6u);
    // The mirror query w was already cleared by the new runtime, so there is no lost search to
    // announce.
    EXPECT_FALSE(view.mirror_search.notice);
    EXPECT_EQ(view.mirror->status, MirrorStatus::Syncing);
    EXPECT_EQ(view.mirror->message, "Resyncing after Codex App Server recovery");
    EXPECT_TRUE(view.threads.at("m").items.empty());
}

TEST(CodexMirror, CommandFailuresThatStillMatter)
{
    CodexViewState view;
    // Without a mirror, a failed history load concerns nobody.
    EXPECT_FALSE(view.command_failure_is_current("thread/items/list", "m", 0));
    EXPECT_TRUE(view.command_failure_is_current("turn/start", std::nullopt, std::nullopt));
    EXPECT_TRUE(view.command_failure_is_current("thread/search", std::nullopt, 0));
    // A search failure has to name its generation. Without one it cannot be matched to the current
    // search.
    EXPECT_FALSE(view.command_failure_is_current("thread/search", std::nullopt, std::nullopt));
    view.begin_mirror("m");
    EXPECT_TRUE(view.command_failure_is_current("thread/items/list", "m", 1));
    EXPECT_FALSE(view.command_failure_is_current("thread/items/list", "m", 2));
    // Generation 0 is accepted although the mirror itself is at 1, so occurrence searches are not
    // judged by the mirror's number.
    EXPECT_TRUE(view.command_failure_is_current("thread/searchOccurrences", "m", 0));
    EXPECT_FALSE(view.command_failure_is_current("thread/turns/list", "other", 0));
}

} // namespace
} // namespace codex::state
