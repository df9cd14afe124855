/*
 * Checks the job that joins a plan, the agent sessions around it and the repository into one
 * evidence entry per phase. The session tests cover finding the plan's session, collecting its
 * descendants and replaying transcripts. The fixture tests then set Job::git by hand and call
 * assemble(), which returns the state and whether more work remains. Measured changes and ancestry
 * answers stay in the job between calls, so the order of calls is part of what is tested.
 */
#include "plan_view/phase_evidence_job.hpp"

#include "../../git_view/tests/fixture.hpp"
#include "agents/tests/plan_view/support.hpp"

#include <gtest/gtest.h>

namespace plan_view::phase_evidence {
namespace {

using git_view::testing::TestRepo;
using live_diff::transcript::shared_text;
using sessions::ProjectEntry;
using sessions::SessionEntry;
using sessions::SessionIndex;

// The id also serves as slug, and the modification time is fixed, so entries tie on age unless a
// test moves one.
SessionEntry entry(std::string id, std::filesystem::path path,
    std::optional<std::string> parent = std::nullopt, AgentKind agent = AgentKind::Claude)
{
    return SessionEntry { .agent = agent,
        .id = shared_text(id),
        .path = std::move(path),
        .title = shared_text("session " + id),
        .cwd = std::nullopt,
        .branch = std::nullopt,
        .slug = shared_text(id),
        .parent = parent ? std::optional(shared_text(*parent)) : std::nullopt,
        .modified = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) };
}

// One string fills key, name and root, so for the fixture it must be the real repository path.
ProjectEntry project(std::string root)
{
    return ProjectEntry { .key = shared_text(root),
        .name = shared_text(root),
        .root = shared_text(root),
        .latest = {},
        .sessions = {} };
}

TEST(PhaseSessions, LocateAndFamily)
{
    SessionIndex index;
    ProjectEntry first = project("/p1");
    first.sessions
        = { entry("a", "/p1/a.jsonl"), entry("c", "/p1/c.jsonl", "b"), entry("b", "/p1/b.jsonl", "a") };
    ProjectEntry second = project("/p2");
    // Has the same id, slug and time as the session in /p1 but also a parent, which ranks it last
    // among equals.
    SessionEntry twin = entry("a", "/p2/a.jsonl", "a");
    second.sessions = { twin };
    // Matches "a" through its slug alone and is an hour newer, so it is the one found for
    // "a-agent-123".
    SessionEntry newer = entry("x", "/p2/x.jsonl");
    newer.slug = shared_text("a");
    newer.modified += std::chrono::hours(1);
    second.sessions.push_back(newer);
    index.projects = { first, second };

    // The subagent's plan names its session; among equals the newest one wins, a child of another last.
    auto found = locate(index, AgentKind::Claude, "a-agent-123");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second->path, "/p2/x.jsonl");
    // Being the start of the name is not enough: "ab" does not lead to "a", while the "-agent-"
    // suffix does. The agent has to agree as well.
    EXPECT_FALSE(locate(index, AgentKind::Claude, "ab"));
    EXPECT_FALSE(locate(index, AgentKind::Codex, "a"));

    // c is listed before b but is b's child, so one pass over the direct children of a would miss
    // it. The starting session is not part of its own family.
    const auto members = family(index.projects[0], index.projects[0].sessions[0]);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(*members[0]->id, "b");
    EXPECT_EQ(*members[1]->id, "c");
}

TEST(PhaseSessions, ReplaysAreCappedAndArchivesReadWhole)
{
    test::FakeHome home;
    Job job(PlanRequest { "/plans/none.md", {}, shared_text("none"), shared_text(""), AgentKind::Claude });
    // Fills the job up to its limit of 24 replays. The next request is refused and leaves the
    // existing ones in place.
    for (int i = 0; i < 24; ++i)
        EXPECT_TRUE(job.ensure_replay(entry(std::to_string(i), "/s/" + std::to_string(i) + ".jsonl")));
    EXPECT_FALSE(job.ensure_replay(entry("25", "/s/25.jsonl")));
    EXPECT_EQ(job.replays.size(), 24u);

    Job archive(PlanRequest { "/plans/none.md", {}, shared_text("none"), shared_text(""), AgentKind::Codex });
    // The upper-case ending checks that compressed transcripts are recognised whatever the case of
    // the extension.
    const std::filesystem::path rollout = home.path() / "rollout.jsonl.ZST";
    test::write(rollout,
        test::zstd_frame(
            R"({"timestamp":"2026-01-14T10:00:00.000Z","type":"event_msg","payload":{"type":"task_started"}})"
            "\n"));
    ASSERT_TRUE(archive.ensure_replay(entry("r", rollout, std::nullopt, AgentKind::Codex)));
    const Replay& replay = *archive.replays.begin()->second;
    // Done right after creation means the archive was read in one go, and the tracker has already
    // seen its event.
    EXPECT_TRUE(std::holds_alternative<Replay::Done>(replay.source));
    EXPECT_TRUE(replay.tracker.last_any());
}

TEST(PhaseSessions, ReplayKeepsBranchesPullsAndProposals)
{
    namespace plan_records = live_diff::plan_records;
    using live_diff::transcript::SessionEvent;
    // Starting as Done leaves no file to follow, so the events passed to observe() are the sole
    // input.
    Replay replay(AgentKind::Claude, Replay::Done {});
    // Wraps a record as a session event. The side flag also selects the branch name, so a leak
    // from a side chain would show up as "side" in the branches.
    auto plan_event = [](plan_records::PlanRecordKind::Variant kind, bool side, std::optional<int64_t> time) {
        plan_records::PlanRecord record;
        record.stamp = { time, std::nullopt, side ? std::optional<std::string>("side") : "main", side };
        record.kind.value = std::move(kind);
        return SessionEvent { SessionEvent::Plan {
            live_diff::transcript::Shared<plan_records::PlanRecord>::make(record) } };
    };
    replay.observe(
        plan_event(plan_records::PlanRecordKind::PullRequest { 9, shared_text("https://a/9") }, false, 1000));
    // The same number again, later and with another address. The first address is kept and no
    // second entry appears.
    replay.observe(
        plan_event(plan_records::PlanRecordKind::PullRequest { 9, shared_text("https://b/9") }, false, 2000));
    // Comes from a side chain, so neither pull request 10 nor its branch is recorded.
    replay.observe(plan_event(
        plan_records::PlanRecordKind::PullRequest { 10, shared_text("https://a/10") }, true, 2000));
    replay.observe(plan_event(
        plan_records::PlanRecordKind::PlanExit { std::nullopt, shared_text("/plans/p.md") }, false, 3000));
    // A proposal without a time is dropped, which leaves the single one at 3000.
    replay.observe(plan_event(
        plan_records::PlanRecordKind::PlanExit { std::nullopt, std::nullopt }, false, std::nullopt));
    ASSERT_EQ(replay.pulls.size(), 1u);
    EXPECT_EQ(replay.pulls[0].second, "https://a/9");
    EXPECT_EQ(replay.branches, (std::vector<std::string> { "main" }));
    ASSERT_EQ(replay.proposals.size(), 1u);
    EXPECT_EQ(replay.proposals[0], std::pair(int64_t(3000), std::optional<std::string>("/plans/p.md")));
}

// A repository whose history the plan's phases name: #42 merged, #57 squashed, feat/api open, feat/api-tests
// stacked on it, fix/extra beside them.
struct Fixture : ::testing::Test {
    TestRepo repo;
    platform::TempFolder plans;
    std::string merge;
    std::string api;
    std::string tests;
    SessionIndex index;

    Fixture()
    {
        repo.commit("init");
        repo.git({ "checkout", "-q", "-b", "feature/login" });
        repo.commit("login form", "login.txt");
        repo.commit("login check", "check.txt");
        repo.git({ "checkout", "-q", "main" });
        // As main has not moved, --no-ff is needed to get a merge commit at all. Here
        // feature/login is kept, yet the first phase must still end up with one item.
        repo.git({ "merge", "-q", "--no-ff", "-m", "Merge pull request #42 from o/feature/login",
            "feature/login" });
        merge = repo.head();
        repo.commit("Add billing (#57)", "billing.txt");
        repo.git({ "checkout", "-q", "-b", "feat/api" });
        api = repo.commit("api", "api.txt");
        repo.git({ "checkout", "-q", "-b", "feat/api-tests" });
        repo.commit("tests one", "t1.txt");
        tests = repo.commit("tests two", "t2.txt");
        // Names main as the starting point because feat/api-tests is checked out, and its commits
        // would otherwise be part of fix/extra.
        repo.git({ "checkout", "-q", "-b", "fix/extra", "main" });
        repo.commit("extra", "extra.txt");
        repo.git({ "checkout", "-q", "main" });

        ProjectEntry made = project(repo.path().string());
        // The transcript does not exist, so the evidence has to come from the plan text and git.
        // The id "myplan" is what ties this session to the plan made in job().
        made.sessions = { entry("myplan", plans.path() / "missing.jsonl") };
        index.projects = { made };
    }

    // The same text goes to the file and into the request. Each call in a test overwrites the same
    // file.
    Job job(std::string text)
    {
        const std::filesystem::path path = plans.path() / "myplan.md";
        test::write(path, text);
        Job made(PlanRequest { path, std::chrono::system_clock::now(), shared_text("myplan"),
            shared_text(text), AgentKind::Claude });
        return made;
    }
};

// Each heading points at its work once, by number or by a branch in backquotes, and the evidence
// follows the order of the headings.
const char* PLAN = "## Phase 1: Login form #42\n## Phase 2: Billing #57\n## Phase 3: API `feat/api`\n"
                   "## Phase 4: API tests `feat/api-tests`\n## Phase 5: Extra `fix/extra`\n";

TEST_F(Fixture, RepositoryStates)
{
    Job plan = job(PLAN);
    // An index without projects counts as not known yet, while one that has sessions but no match
    // is a definite NoSession.
    EXPECT_EQ(plan.assemble(SessionIndex {}, false, true).first.repo.kind, RepoState::Kind::Pending);
    SessionIndex elsewhere = index;
    elsewhere.projects[0].sessions[0].slug = shared_text("other");
    EXPECT_EQ(plan.assemble(elsewhere, false, true).first.repo.kind, RepoState::Kind::NoSession);

    // The session is found but git has no result yet. The title and one evidence entry per phase
    // are there all the same.
    auto [pending, more] = plan.assemble(index, true, false);
    EXPECT_EQ(pending.repo.kind, RepoState::Kind::Pending);
    EXPECT_EQ(**pending.session, "session myplan");
    EXPECT_EQ(pending.evidence.size(), 5u);

    // Setting the result directly reaches each error state without changing the machine. A missing
    // git and a folder outside a repository are reported as different states.
    plan.git = GitResult<GitFacts>(GitError::not_installed());
    EXPECT_EQ(plan.assemble(index, true, false).first.repo.kind, RepoState::Kind::GitMissing);
    plan.git = read_git(repo.beside(""), std::nullopt);
    const PhasesState outside = plan.assemble(index, true, false).first;
    EXPECT_EQ(outside.repo.kind, RepoState::Kind::NotRepository);
    EXPECT_EQ(outside.evidence[0], PhaseEvidence {});

    SessionIndex gone = index;
    gone.projects[0].root = shared_text((plans.path() / "no-such-folder").string());
    // git stays unset in this job, so the missing project folder alone decides the state.
    Job lost = job(PLAN);
    const PhasesState nowhere = lost.assemble(gone, true, false).first;
    EXPECT_EQ(nowhere.repo.kind, RepoState::Kind::NotRepository);
    EXPECT_EQ(**nowhere.repo.folder, (plans.path() / "no-such-folder").string());
}

TEST_F(Fixture, EvidenceFromMergesBranchesAndStacks)
{
    Job plan = job(PLAN);
    plan.git = read_git(repo.path(), std::nullopt);
    ASSERT_TRUE(plan.git->has_value());

    // The first call measures four of the five changes and asks to be called again; the second one
    // finishes.
    auto [first, more] = plan.assemble(index, true, false);
    EXPECT_TRUE(more) << "five changes, four a call";
    EXPECT_EQ(first.repo.kind, RepoState::Kind::Ready);
    EXPECT_EQ(**first.repo.main, "main");
    auto [state, still] = plan.assemble(index, true, false);
    EXPECT_FALSE(still);
    EXPECT_EQ(plan.changes.size(), 5u);
    // The keys hold hashes, not branch names. A branch key is its tip, "<" and the commit it is
    // measured from, which for stacked work is the lower branch's tip.
    EXPECT_TRUE(plan.changes.contains("merge:" + merge));
    EXPECT_TRUE(plan.changes.contains("branch:" + tests + "<" + api));

    const std::vector<PhaseEvidence>& evidence = state.evidence;
    EXPECT_EQ(evidence[0].status, PhaseStatus::Merged);
    ASSERT_EQ(evidence[0].items.size(), 1u);
    EXPECT_EQ(evidence[0].items[0].pull->number, 42u);
    EXPECT_EQ(evidence[0].items[0].basis, MatchKind::Named);
    ASSERT_TRUE(evidence[0].items[0].change);
    EXPECT_EQ(evidence[0].items[0].change->commit_count, 2u);
    EXPECT_EQ(evidence[1].status, PhaseStatus::Merged);
    EXPECT_EQ(evidence[2].status, PhaseStatus::InProgress);
    ASSERT_EQ(evidence[2].items.size(), 1u);
    EXPECT_FALSE(evidence[2].items[0].base);
    const WorkItem& stacked = evidence[3].items.at(0);
    EXPECT_EQ(**stacked.base, "feat/api");
    // Two commits past feat/api. Measured from main it would be three, counting the lower branch's
    // work twice.
    EXPECT_EQ(stacked.change->commit_count, 2u);
    EXPECT_EQ(evidence[4].items.at(0).change->commit_count, 1u);

    // A tag that contains the merge ships it once git is read again.
    repo.git({ "tag", "v1", merge });
    // Still Merged although the tag exists, because the earlier negative answer is remembered in
    // ancestry.
    EXPECT_EQ(plan.assemble(index, true, false).first.evidence[0].status, PhaseStatus::Merged);
    // Removes just the negative answers, which a new tag can change, so that the next call asks
    // again and finds the merge inside v1.
    std::erase_if(plan.ancestry, [](const auto& answer) { return !answer.second; });
    const PhasesState shipped = plan.assemble(index, true, false).first;
    EXPECT_EQ(shipped.evidence[0].status, PhaseStatus::Shipped);
    EXPECT_TRUE(shipped.evidence[0].items[0].released);
}

TEST_F(Fixture, NothingToCheckWithoutBudget)
{
    Job plan = job(PLAN);
    plan.git = read_git(repo.path(), std::nullopt);
    // With the second argument false nothing is measured. The matched items are already listed,
    // but their change is empty and the call reports that work remains.
    auto [state, more] = plan.assemble(index, false, true);
    EXPECT_TRUE(more);
    EXPECT_TRUE(state.checking);
    EXPECT_TRUE(plan.changes.empty());
    EXPECT_FALSE(state.evidence[0].items[0].change);
}

} // namespace
} // namespace plan_view::phase_evidence
