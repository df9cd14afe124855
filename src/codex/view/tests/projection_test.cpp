// The shown task's rows: which rows appear, in which order, with which keys, and which revisions move.
#include "codex/view/projection.hpp"

#include "codex/control/control.hpp"
#include "transcript/ui/transcript.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace codex;
using state::CodexItemKind;

// Builds one timeline item. It counts as completed unless told otherwise; false stands for a reply
// that is still streaming. The other fields keep their defaults.
state::CodexTimelineItem item(
    std::string id, std::string turn, CodexItemKind kind, std::string text, bool completed = true)
{
    state::CodexTimelineItem i;
    i.id = std::move(id);
    i.turn_id = std::move(turn);
    i.kind = kind;
    i.text = std::move(text);
    i.completed = completed;
    return i;
}

// Holds the view state and the server id that view::project reads. Tests change the state directly
// and project again, with no control or window in between.
struct Fixture {
    state::CodexViewState view;
    server::CodexServerId server = server::CodexServerId::local();

    // Makes the entry if it is missing and also makes it the active task. The reference leads into
    // the view, so edits through it show in the next projection.
    state::CodexThreadState& task(const std::string& id = "t1")
    {
        state::CodexThreadState& t = view.thread_mut(id);
        view.active_thread_id = id;
        return t;
    }
    // Without a memo in the options every call works from the state alone.
    view::Projection project(view::ProjectionOptions options = {})
    {
        return view::project(view, server, options);
    }
    /// The row key of an item of task t1.
    std::string row(std::string_view turn, std::string_view item) const
    {
        // Fixed to t1, whichever task is active, but it does follow the fixture's server.
        return "timeline:" + control::item_ui_key(server, "t1", turn, item);
    }
    static std::vector<std::string> keys(const view::Projection& p)
    {
        std::vector<std::string> out;
        for (const auto& row : p.rows)
            out.push_back(row.key);
        return out;
    }
};

response_timing::TimingMeasurement timing(uint64_t ms)
{
    response_timing::TimingMeasurement m;
    m.duration_ms = ms;
    return m;
}

// A projection is never without rows: with nothing to show it gives one placeholder row, whose key
// tells the two cases apart.
TEST(CodexProjection, NoTaskOrUnknownTaskOrEmptyTaskGiveOneRow)
{
    Fixture f;
    auto none = f.project();
    ASSERT_EQ(none.rows.size(), 1u);
    EXPECT_EQ(none.rows[0].key, "empty:no-active-task");
    EXPECT_EQ(none.rows[0].revision, 0u);
    EXPECT_FALSE(none.context_key);
    EXPECT_TRUE(none.checkpoints.empty());

    // An active id with no thread behind it is treated as having no task at all.
    f.view.active_thread_id = "missing";
    EXPECT_EQ(Fixture::keys(f.project()), std::vector<std::string> { "empty:no-active-task" });

    f.task("t1");
    // A task without items has a context key and a row key with its id in it, so two empty tasks
    // do not share a row.
    auto empty = f.project();
    EXPECT_EQ(Fixture::keys(empty), std::vector<std::string> { "t1:empty-task" });
    EXPECT_EQ(empty.rows[0].kind, view::RowKind::EmptyTask);
    ASSERT_TRUE(empty.context_key);
    EXPECT_NE(empty.context_key->find("t1"), std::string::npos);
}

TEST(CodexProjection, ActivityVisibilityPlacesTheTimingRowBeforeTheFirstShownNonUserItem)
{
    Fixture f;
    auto& t = f.task();
    // One user message, three activity items and one reply in a single turn, so that hiding the
    // activity moves the place where the timing row belongs.
    t.items = { item("u", "turn", CodexItemKind::UserMessage, "run the tests"),
        item("c1", "turn", CodexItemKind::CommandExecution, "ctest"),
        item("c2", "turn", CodexItemKind::CommandExecution, "ninja"),
        item("c3", "turn", CodexItemKind::FileChange, "a.cpp"),
        item("r", "turn", CodexItemKind::AgentMessage, "All green.") };
    t.turn_timings["turn"] = timing(3000);
    const std::string timing_row = "timing:" + view::timing_key(f.server, "t1", "turn");

    // With activity hidden the reply is the first shown item that is not the user's, so the timing
    // row stands before it. With activity shown it stands before c1.
    EXPECT_EQ(Fixture::keys(f.project()),
        (std::vector<std::string> { f.row("turn", "u"), timing_row, f.row("turn", "r") }));
    auto shown = f.project({ .show_developer_activity = true });
    // Five items and one timing row.
    ASSERT_EQ(shown.rows.size(), 6u);
    EXPECT_EQ(shown.rows[1].key, timing_row);
    EXPECT_EQ(shown.rows[2].item_id, "c1");
    // `index` is the item's place in the task's list, not the row's. c1 is row 2, because the
    // timing row comes before it, but item 1.
    EXPECT_EQ(shown.rows[2].index, 1u);
}

TEST(CodexProjection, CheckpointCarriesTheLastReplyOfItsOwnTurn)
{
    Fixture f;
    auto& t = f.task();
    // For u1 the candidates are r1 to r4: r4 is unfinished and r3 is blank, so r2, the last usable
    // one, is taken. u2 has no reply in turn b, and u3 follows all the replies of turn a.
    t.items = { item("u1", "a", CodexItemKind::UserMessage, "first"),
        item("r1", "a", CodexItemKind::AgentMessage, "early"),
        item("r2", "a", CodexItemKind::AgentMessage, "later"),
        item("r3", "a", CodexItemKind::AgentMessage, "  ", true),
        item("r4", "a", CodexItemKind::AgentMessage, "streaming", false),
        item("u2", "b", CodexItemKind::UserMessage, "second"),
        item("u3", "a", CodexItemKind::UserMessage, "third") };
    auto p = f.project();
    // One checkpoint for each user message and none for replies.
    ASSERT_EQ(p.checkpoints.size(), 3u);
    EXPECT_EQ(p.checkpoints[0].row_key, f.row("a", "u1"));
    EXPECT_EQ(p.checkpoints[0].response, "later");
    EXPECT_EQ(p.checkpoints[1].message, "second");
    EXPECT_FALSE(p.checkpoints[1].response) << "a reply of another turn is never used";
    EXPECT_FALSE(p.checkpoints[2].response) << "its turn's replies all came before it";
}

// The projection may hand over less than the whole reply. What counts is that the preview made
// from it equals the one made from the full text.
TEST(CodexProjection, ALongReplyGivesTheRailTheSamePreviewAsItsWholeText)
{
    std::string spaced;
    // Separates the words by runs of one to seven blanks, spaces after odd numbers and line breaks
    // after even ones, so that the text shrinks when its blanks are folded.
    for (int n = 0; n < 400; ++n)
        spaced += "word" + std::string(size_t(n % 7 + 1), n % 2 ? ' ' : '\n');
    // The other texts strain a cut by length: 5000 leading spaces before the first word, three
    // mebibytes with no blank at all, and letters of two bytes each near the start.
    const std::string replies[] = { spaced, std::string(5000, ' ') + "late start " + spaced,
        std::string(3 << 20, 'x'), "\u00e9t\u00e9 " + spaced };
    for (const std::string& reply : replies) {
        Fixture f;
        f.task().items = { item("u", "a", CodexItemKind::UserMessage, "question"),
            item("r", "a", CodexItemKind::AgentMessage, reply) };
        auto p = f.project();
        ASSERT_EQ(p.checkpoints.size(), 1u);
        ASSERT_TRUE(p.checkpoints[0].response);
        EXPECT_EQ(
            ui::transcript::TranscriptCheckpoint::with_response("k", "question", *p.checkpoints[0].response),
            ui::transcript::TranscriptCheckpoint::with_response("k", "question", reply));
    }
}

// Fills every kind of live row at once to fix their order: older-history banner, items, timing of
// the running turn, submission, approvals.
TEST(CodexProjection, BannersRunningTurnSubmissionAndApprovalOrder)
{
    Fixture f;
    auto& t = f.task();
    t.older_items_trimmed = true;
    t.items = { item("u", "old", CodexItemKind::UserMessage, "hi") };
    // The running turn has no items yet, so its timing row has no item to stand before and comes
    // after the existing ones.
    t.current_turn_id = "live";
    t.turn_timings["live"] = timing(10);
    t.pending_submission = state::CodexPendingSubmission { .local_id = 4, .visible_text = "next" };
    // The approvals come out in the order of their ids as text, not as inserted or as numbers: the
    // quote of "a" sorts before digits, and 10 sorts before 9.
    for (auto id : { protocol::RequestId::integer(9), protocol::RequestId::integer(10),
             protocol::RequestId::string("a") })
        t.pending_requests.emplace(id,
            protocol::CodexApprovalRequest {
                protocol::CodexApprovalRequest::Command { .id = id, .thread_id = "t1" } });
    auto p = f.project();
    EXPECT_EQ(Fixture::keys(p),
        (std::vector<std::string> { "t1:older-history", f.row("old", "u"),
            "timing:" + view::timing_key(f.server, "t1", "live"), "submission:t1:4", "approval:\"a\"",
            "approval:10", "approval:9" }));
    // `position` counts among the approvals from 0, so the third one has 2 although it is row 6.
    EXPECT_EQ(p.rows[6].position, 2u);

    // A focused search page replaces the window: no banner of older history, no live rows.
    f.view.mirror_search.focused = state::CodexFocusedSearchContext { "t1", "old", "u",
        { item("u", "old", CodexItemKind::UserMessage, "hi") } };
    auto focused = f.project();
    EXPECT_EQ(Fixture::keys(focused), (std::vector<std::string> { "t1:search-focus", f.row("old", "u") }));
    // The search is part of the context key, so the focused page counts as another context than
    // the same task's normal timeline.
    EXPECT_NE(focused.context_key->find(":search:old:u"), std::string::npos);
}

// Each step compares with the projection just before it, so that a single change accounts for
// every revision that moved.
TEST(CodexProjection, RevisionsMoveOnlyForWhatChanged)
{
    Fixture f;
    auto& t = f.task();
    t.items = { item("a", "x", CodexItemKind::CommandExecution, "ls"),
        item("b", "x", CodexItemKind::AgentMessage, "ok") };
    view::ProjectionOptions options { .show_developer_activity = true };
    auto before = f.project(options);

    std::set<std::string> expanded { f.row("x", "a") };
    // The options hold only a pointer, so the set has to outlive every projection made with them.
    options.expanded = &expanded;
    auto opened = f.project(options);
    EXPECT_NE(opened.rows[0].revision, before.rows[0].revision);
    EXPECT_EQ(opened.rows[1].revision, before.rows[1].revision);

    options.presentation = settings::ChatPresentationMode::Zoz;
    auto zoz = f.project(options);
    EXPECT_NE(zoz.rows[0].revision, opened.rows[0].revision);
    EXPECT_NE(zoz.rows[1].revision, opened.rows[1].revision);

    // A delta on one item moves that row only.
    t.items[1].text += " and more";
    // touch() follows the text change here and in the memo test, whereas status and completed are
    // changed there without it.
    t.items[1].touch();
    auto delta = f.project(options);
    EXPECT_EQ(delta.rows[0].revision, zoz.rows[0].revision);
    EXPECT_NE(delta.rows[1].revision, zoz.rows[1].revision);
}

// Takes one memo through a chain of changes and compares it after each with a projection made
// without any. A memo that misses a change shows up as a differing key, revision or checkpoint.
TEST(CodexProjection, AKeptMemoProjectsWhatAFreshProjectionDoes)
{
    Fixture f;
    auto& t = f.task();
    // Gives i0 to i5 in three turns of two, a user message and then a reply. i3 is thus the reply
    // of turn-1, the turn that also has a timing.
    for (int n = 0; n < 6; ++n)
        t.items.push_back(item("i" + std::to_string(n), "turn-" + std::to_string(n / 2),
            n % 2 ? CodexItemKind::AgentMessage : CodexItemKind::UserMessage, "text " + std::to_string(n)));
    t.turn_timings["turn-1"] = timing(1200);
    view::ProjectionMemo memo;
    std::set<std::string> expanded;
    // Both projections see the same state. The assertion leaves only this lambda, so the later
    // steps still run after a failed one.
    auto same = [&](const char* step) {
        view::ProjectionOptions options { .show_developer_activity = true, .expanded = &expanded };
        view::Projection fresh = f.project(options);
        options.memo = &memo;
        view::Projection kept = f.project(options);
        ASSERT_EQ(kept.rows.size(), fresh.rows.size()) << step;
        for (size_t i = 0; i < kept.rows.size(); ++i) {
            EXPECT_EQ(kept.rows[i].key, fresh.rows[i].key) << step << " row " << i;
            EXPECT_EQ(kept.rows[i].revision, fresh.rows[i].revision) << step << " row " << i;
        }
        EXPECT_EQ(kept.checkpoints, fresh.checkpoints) << step;
    };
    same("first");
    // Nothing has changed since the memo was filled, so this step checks the result taken from it.
    same("again");
    t.items[3].text += " grown";
    t.items[3].touch();
    same("a delta");
    // Taken after the text change, so the comparison below covers only the status, the expansion
    // and the completion of i3.
    const view::Projection before = f.project({ .show_developer_activity = true, .expanded = &expanded });
    t.items[3].status = "running";
    same("a status");
    expanded.insert(f.row("turn-1", "i3"));
    same("a row expanded");
    t.items[3].completed = false;
    same("a row no longer completed");
    const view::Projection after = f.project({ .show_developer_activity = true, .expanded = &expanded });
    ASSERT_EQ(after.rows.size(), before.rows.size());
    // The two sides must agree for each row: the revision changed if and only if the row is that
    // of i3. The timing row of the same turn must not move.
    for (size_t i = 0; i < after.rows.size(); ++i)
        EXPECT_EQ(
            after.rows[i].revision != before.rows[i].revision, after.rows[i].key == f.row("turn-1", "i3"))
            << "row " << i;
    // Moves every other item one place on, so what the memo kept by place no longer fits. From
    // here items[4] is i3 and items[2] is i1.
    t.items.insert(t.items.begin(), item("i-first", "turn-0", CodexItemKind::AgentMessage, "first"));
    same("an item before all others");
    t.items[4].id = "renamed";
    same("an item with another id in its place");
    t.items[2].turn_id = "turn-9";
    same("an item moved to another turn");
    t.items.pop_back();
    same("an item gone");
    f.server = server::CodexServerId::remote("remote-ab");
    same("another server");
    // Item and turn ids are the same as those of t1's first message, so only the task tells the
    // two apart.
    f.task("t2").items = { item("i0", "turn-0", CodexItemKind::UserMessage, "other task") };
    same("another task");
}

// A part is written as its length, a colon and its text, so a separator inside an id cannot be
// taken for the end of the part.
TEST(CodexItemKey, EveryPartCarriesItsLengthSoNoTwoItemsShareAKey)
{
    struct Case {
        server::CodexServerId server;
        const char* thread;
        const char* turn;
        const char* item;
        const char* key;
    };
    // Lengths count bytes: é gives 2, and "REMOTE:remote-ab" gives 6 + 1 + 9 = 16. An empty part
    // is still written, as 0, so the number of parts stays the same.
    const Case cases[] = {
        { server::CodexServerId::local(), "t1", "u", "i|x", "codex-item|5:LOCAL|2:t1|1:u|3:i|x|" },
        { server::CodexServerId::remote("remote-ab"), "t", "u", "i",
            "codex-item|16:REMOTE:remote-ab|1:t|1:u|1:i|" },
        { server::CodexServerId::local(), "", "", "", "codex-item|5:LOCAL|0:|0:|0:|" },
        { server::CodexServerId::local(), "t", "u", "é", "codex-item|5:LOCAL|1:t|1:u|2:é|" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(control::item_ui_key(c.server, c.thread, c.turn, c.item), c.key);

    // Ids holding the separators of a plain joined key: "a:b" + "c" against "a" + "b:c".
    Fixture f;
    auto& t = f.task("a");
    // The last two items repeat the trial with the bar: "t" and "x|y" against "t|x" and "y" would
    // both join to t|x|y.
    t.items = { item("c", "a:b", CodexItemKind::AgentMessage, "one"),
        item("b:c", "a", CodexItemKind::AgentMessage, "two"),
        item("x|y", "t", CodexItemKind::AgentMessage, "three"),
        item("y", "t|x", CodexItemKind::AgentMessage, "four") };
    auto keys = Fixture::keys(f.project());
    ASSERT_EQ(keys.size(), 4u);
    // A set drops duplicates, so equal sizes mean that all four keys differ.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    // The same trial one place earlier, with the border between thread and turn shifted.
    EXPECT_NE(
        control::item_ui_key(f.server, "a:b", "c", "d"), control::item_ui_key(f.server, "a", "b:c", "d"));
}

} // namespace
