/*
 * Checks how the plan tree is flattened into a list of rows with depths. Sessions, plan files and
 * runs are made up in memory and passed to `build_rows` together with the filter, the followed and
 * peeked sessions and a fixed time. `Expansions` is kept between calls and decides what is open,
 * so a test changes it and builds again to see the effect. Rows are compared mostly as short
 * "depth:label" texts, which show order, nesting and what is hidden at once.
 */
#include "plan_view/tree.hpp"

#include "window_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plan_view::tree {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Ages are subtracted from this fixed time, and the same value is given to `build_rows` as the
// present, so limits can be tested to the millisecond.
const Clock::time_point NOW = Clock::time_point(std::chrono::milliseconds(1'700'000'000'000));

// The id is the part of the path after the last slash, or the whole path if there is none. A
// negative `age` puts the update in the future. Without a `slug` the entry has no plan name to
// claim plans by.
sessions::SessionEntry session_entry(std::string path, std::string title, Clock::duration age,
    AgentKind agent = AgentKind::Claude, std::optional<std::string> slug = std::nullopt)
{
    sessions::SessionEntry entry { .agent = agent,
        .id = test::shared_text(path.substr(path.rfind('/') + 1)),
        .path = path,
        .title = test::shared_text(std::move(title)),
        .modified = NOW - age };
    if (slug)
        entry.slug = test::shared_text(*slug);
    return entry;
}

// One name gives both the label and the folder: "app" lies in /work/app. The project is stamped
// with `NOW` however old its sessions are.
sessions::ProjectEntry project_entry(std::string name, std::vector<sessions::SessionEntry> sessions)
{
    return sessions::ProjectEntry { test::shared_text("/work/" + name), test::shared_text(name),
        test::shared_text("/work/" + name), NOW, std::move(sessions) };
}

// `key` is what ties a plan to a session, independently of the file's path and title;
// `session_plans` compares it.
files::PlanFile plan_file(
    std::string path, std::string key, std::string title, AgentKind agent = AgentKind::Claude)
{
    return files::PlanFile { path, NOW - 1h, test::shared_text(std::move(title)),
        test::shared_text(std::move(key)), 100, agent };
}

/// "depth:label" for each row.
std::vector<std::string> describe_rows(const std::vector<TreeRow>& rows)
{
    std::vector<std::string> lines;
    // Each kind of row is tried in turn, and whatever is left is read as an `OrphansRow`. A new
    // kind of row needs its own branch before the last one.
    for (const TreeRow& row : rows) {
        std::string label;
        if (const auto* project = row.get<ProjectRow>())
            label = "project " + project->name.str();
        else if (const auto* session = row.get<SessionRow>())
            label = "session " + session->title.str();
        else if (const auto* plan = row.get<PlanRow>())
            label = "plan " + plan->title.str();
        else if (const auto* run = row.get<RunRow>())
            label = "run " + run->label.str();
        else
            label = "orphans " + std::to_string(row.get<OrphansRow>()->count);
        lines.push_back(std::to_string(row.depth) + ":" + label);
    }
    return lines;
}

// `expansions` lives as long as the test, so what is opened or closed stays so for later `rows()`
// calls, while the rows themselves are built anew from the current fields.
struct TreeFixture : ::testing::Test {
    sessions::SessionIndex index;
    std::vector<files::PlanFile> plans;
    std::vector<view::RunView> runs;
    Expansions expansions;

    std::vector<TreeRow> rows(std::string_view filter = "",
        std::optional<std::filesystem::path> followed = {}, std::optional<std::filesystem::path> peeked = {})
    {
        TreeInputs inputs { index, plans, runs, filter, std::move(followed), std::move(peeked), std::nullopt,
            std::nullopt, NOW, false };
        return build_rows(inputs, expansions);
    }
};

TEST(PlanTreePlans, ClaudeSessionsClaimTheirPlansAndTheirSubagentsPlans)
{
    sessions::SessionEntry claude = session_entry("/c/s1.jsonl", "s1", 1min, AgentKind::Claude, "bright-fox");
    struct Case {
        std::string key;
        AgentKind agent;
        bool claimed;
    };
    // A plan belongs to a Claude session if its key is the slug itself or the slug followed by
    // `-agent-` and more. `bright-fox-agentx` lacks the second hyphen and is refused, and an equal
    // key from another agent does not count.
    const Case cases[] = {
        { "bright-fox", AgentKind::Claude, true },
        { "bright-fox-agent-x", AgentKind::Claude, true },
        { "bright-fox-agentx", AgentKind::Claude, false },
        { "bright-fox", AgentKind::Codex, false },
        { "other", AgentKind::Claude, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(session_plans(claude, plan_file("/p/x.md", c.key, "x", c.agent)), c.claimed) << c.key;
    // Codex sessions have no slug here and are matched by their file name instead. The last check
    // makes sure that this rule does not leak to Claude: `s2.jsonl` is its session's file name
    // too, yet it claims nothing.
    sessions::SessionEntry codex = session_entry("/x/rollout-abc.jsonl", "c", 1min, AgentKind::Codex);
    EXPECT_TRUE(session_plans(codex, plan_file("/p/y.md", "rollout-abc.jsonl", "y", AgentKind::Codex)));
    EXPECT_FALSE(
        session_plans(session_entry("/c/s2.jsonl", "s2", 1min), plan_file("/p/z.md", "s2.jsonl", "z")))
        << "a Claude Code session without a plan name claims nothing";
}

TEST_F(TreeFixture, FirstProjectOpensByDefaultAndOrphansStayClosed)
{
    // With nothing followed, the first project is the one that opens. "fox" is claimed by the
    // first session and so appears under it, while "lone" matches no session and is counted among
    // the orphans.
    index.projects
        = { project_entry("app", { session_entry("/c/a.jsonl", "fix login", 30s, AgentKind::Claude, "fox") }),
              project_entry("lib", { session_entry("/c/b.jsonl", "old work", 2h) }) };
    plans = { plan_file("/p/fox.md", "fox", "Login plan"), plan_file("/p/lone.md", "lone", "Lonely plan") };
    std::vector<TreeRow> shown = rows();
    EXPECT_EQ(describe_rows(shown),
        (std::vector<std::string> {
            "0:project app", "1:session fix login", "0:project lib", "0:orphans 1" }));
    // The pointer leads into `shown`, so the list has to be kept in a variable while it is used.
    const auto* session = shown[1].get<SessionRow>();
    EXPECT_TRUE(session->live) << "updated exactly 30 s ago";
    EXPECT_TRUE(shown[0].get<ProjectRow>()->live);
    EXPECT_TRUE(shown[1].expandable);
    EXPECT_FLOAT_EQ(shown[1].open, 0) << "a session opens by default only when it owns the live runs";
    EXPECT_FALSE(shown[2].get<ProjectRow>()->live);

    // Keys name a row by what it stands for, here the session's path, so they stay valid when the
    // list is rebuilt. `Change::Instant` opens it fully at once, with no need to advance an
    // animation.
    expansions.set(TreeKey { TreeKey::Session { "/c/a.jsonl" } }, true, ui::motion::Change::Instant);
    expansions.set(TreeKey { TreeKey::Orphans {} }, true, ui::motion::Change::Instant);
    EXPECT_EQ(describe_rows(rows()),
        (std::vector<std::string> { "0:project app", "1:session fix login", "2:plan Login plan",
            "0:project lib", "0:orphans 1", "1:plan Lonely plan" }));
    EXPECT_EQ(row_hint(rows()[1]), "Claude Code · fix login\nClick to peek without moving the Brain");
    EXPECT_EQ(row_hint(rows()[0]), "/work/app");
    EXPECT_FALSE(row_hint(rows()[2]));
}

TEST_F(TreeFixture, LiveMeansFollowedOrWrittenWithinThirtySeconds)
{
    // The first session is 1 ms past the 30-second limit and the second 5 s ahead of the present,
    // one just outside each end of the range. The third is long quiet and can be live only through
    // being followed.
    index.projects = { project_entry("app",
        { session_entry("/c/a.jsonl", "late", 30s + 1ms), session_entry("/c/b.jsonl", "future", -5s),
            session_entry("/c/c.jsonl", "followed", 3h) }) };
    std::vector<TreeRow> shown = rows("", "/c/c.jsonl");
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_FALSE(shown[1].get<SessionRow>()->live);
    EXPECT_FALSE(shown[2].get<SessionRow>()->live) << "an update in the future does not count";
    EXPECT_TRUE(shown[3].get<SessionRow>()->live);
    EXPECT_TRUE(shown[3].get<SessionRow>()->followed);
    // The row tells two things apart: `live()` also accepts a followed session, whereas
    // `stirring()` needs a recent write. A project takes both from its sessions.
    EXPECT_FALSE(shown[3].stirring()) << "followed but quiet for hours: its dot stands still";
    EXPECT_TRUE(shown[0].live());
    EXPECT_FALSE(shown[0].stirring()) << "no session of the project was written within 30 s";
    // Exactly 30 s counts as recent. The rows must be built again after this edit, since those in
    // `shown` were made from the earlier time.
    index.projects[0].sessions[0].modified = NOW - 30s;
    shown = rows("", "/c/c.jsonl");
    EXPECT_TRUE(shown[1].stirring() && shown[1].live());
    EXPECT_TRUE(shown[0].stirring());
    EXPECT_EQ(row_hint(shown[3]), "Claude Code · followed\nFollowed: the Brain shows this session");
}

TEST_F(TreeFixture, TheLiveSessionListsItsEarlierRunsNewestFirst)
{
    index.projects = { project_entry("lib", { session_entry("/c/z.jsonl", "other", 1h) }),
        project_entry("app", { session_entry("/c/a.jsonl", "live one", 5s) }) };
    // Runs are stored oldest first, and the last one, Plan 3, is the current run. It gets no row
    // of its own, so three runs give two rows.
    for (size_t i = 0; i < 3; ++i) {
        view::RunView run;
        run.number = i + 1;
        run.label = "Plan " + std::to_string(i + 1);
        runs.push_back(run);
    }
    std::vector<TreeRow> shown = rows("", "/c/a.jsonl");
    EXPECT_EQ(describe_rows(shown),
        (std::vector<std::string> { "0:project lib", "1:session other", "0:project app", "1:session live one",
            "2:run Plan 2", "2:run Plan 1" }))
        << "the project of the followed session opens too; the current run is the session row itself";
    // The key holds the position in `runs`, counted from 0, and not the run's number: "Plan 2" has
    // number 2 and key 1.
    EXPECT_EQ(shown[4].key, TreeKey { TreeKey::Run { 1 } });

    // While peeking, the runs are the peeked session's.
    std::vector<TreeRow> peeking = rows("", "/c/a.jsonl", "/c/z.jsonl");
    EXPECT_EQ(describe_rows(peeking),
        (std::vector<std::string> { "0:project lib", "1:session other", "2:run Plan 2", "2:run Plan 1",
            "0:project app", "1:session live one" }));
    EXPECT_TRUE(peeking[1].get<SessionRow>()->peeked);
}

TEST_F(TreeFixture, AFilterOpensEverythingThatMatches)
{
    index.projects = { project_entry("app",
                           { session_entry("/c/a.jsonl", "fix login", 1h, AgentKind::Claude, "fox"),
                               session_entry("/c/b.jsonl", "unrelated", 1h) }),
        project_entry("lib", { session_entry("/c/c.jsonl", "other", 1h) }) };
    plans = { plan_file("/p/fox.md", "fox", "Rollout Checklist"),
        plan_file("/p/fox2.md", "fox-agent-a1", "Notes"), plan_file("/p/x.md", "x", "Unclaimed checklist") };
    // The filter ignores case and surrounding spaces. "fix login" stays because one of its plans
    // matches, and "Notes", claimed through `fox-agent-a1`, comes along although its own title
    // does not match.
    EXPECT_EQ(describe_rows(rows("  CHECKLIST ")),
        (std::vector<std::string> { "0:project app", "1:session fix login", "2:plan Rollout Checklist",
            "2:plan Notes", "0:orphans 1", "1:plan Unclaimed checklist" }))
        << "every plan of a kept session shows, and its project counts all its sessions";
    // "unrelated" is filtered out of the rows but still counted, so the number is 2 while one
    // session shows.
    EXPECT_EQ(rows("checklist")[0].get<ProjectRow>()->count, 2u);
    // When nothing matches, the orphans row goes too, instead of staying with a count of zero.
    EXPECT_TRUE(rows("zzz").empty());
    EXPECT_EQ(describe_rows(rows("lib")), (std::vector<std::string> { "0:project lib", "1:session other" }))
        << "a project that matches keeps all its sessions";
}

TEST_F(TreeFixture, DefaultOpenReadsTheRowsProgress)
{
    index.projects = { project_entry("app", { session_entry("/c/a.jsonl", "a", 1h) }) };
    std::vector<TreeRow> shown = rows();
    EXPECT_TRUE(default_open(shown, shown[0].key));
    EXPECT_FALSE(default_open(shown, shown[1].key)) << "a row that cannot open";
    EXPECT_FALSE(default_open(shown, TreeKey { TreeKey::Orphans {} })) << "a row that is not there";
    // No choice is stored for the project yet, so `toggle` is told its present state, open by
    // default, and knows to close it.
    expansions.toggle(shown[0].key, default_open(shown, shown[0].key), ui::motion::Change::Animated);
    EXPECT_EQ(rows().size(), 2u) << "closing starts from fully open";
    // An animated close keeps the child row until the movement ends. After one second the session
    // is gone and the project row alone remains.
    expansions.advance(1.0f);
    EXPECT_EQ(rows().size(), 1u);
}

} // namespace
} // namespace plan_view::tree
