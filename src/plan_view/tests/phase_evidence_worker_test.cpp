/*
 * Drives a phase worker through its command channel and checks the states it publishes back. The
 * plan's session is never in the index, so the run must end without git being started, and a fake
 * git that leaves a marker file proves it. The steps share one worker and build on each other:
 * each state is taken before the next commands are sent, so their order matters.
 */
#include "plan_view/phase_evidence.hpp"

#include "../../git_view/tests/fixture.hpp"
#include "agents/tests/plan_view/support.hpp"

#include <gtest/gtest.h>

namespace plan_view::phase_evidence {
namespace {

using live_diff::transcript::shared_text;

PlanRequest request(const std::filesystem::path& path, std::string text, std::string session)
{
    return PlanRequest { path, std::chrono::system_clock::now(), shared_text(std::move(session)),
        shared_text(std::move(text)), AgentKind::Claude };
}

// Turns an empty receive into a null pointer so that the wait keeps polling until a real state
// arrives. Callers assert on the result before they dereference it.
SharedState next_state(PhasesWorker& worker)
{
    return test::wait_for([&] { return worker.try_recv().value_or(nullptr); });
}

TEST(PhasesWorker, ChecksNothingWithoutAPlanningSession)
{
    platform::TempFolder folder;
    const std::filesystem::path marker = folder.path() / "git-ran";
    // Any run of git creates the marker, so the check does not depend on how the worker treats the
    // failing exit code.
    git_view::testing::FakeGit git("touch '" + marker.string() + "'\nexit 1\n");
    Result<PhasesWorker> worker = PhasesWorker::spawn();
    ASSERT_TRUE(worker);
    const std::filesystem::path plan = folder.path() / "plan.md";
    worker->send(PhasesCommand { PhasesCommand::Index { std::make_shared<const sessions::SessionIndex>() } });
    worker->send(PhasesCommand { PhasesCommand::Plan { request(plan, "## Phase 1\n## Phase 2\n", "plan") } });
    worker->send(PhasesCommand { PhasesCommand::Watch { true } });
    SharedState first = next_state(*worker);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, plan);
    // The repository is still pending here although both phases are parsed: reading the plan text
    // does not wait for the git check.
    EXPECT_EQ(first->repo.kind, RepoState::Kind::Pending);
    EXPECT_TRUE(first->checking);
    EXPECT_EQ(first->doc.phases.size(), 2u);

    // An index that does not hold the plan's session: a state, and still no git.
    auto index = std::make_shared<sessions::SessionIndex>();
    sessions::ProjectEntry project { .key = shared_text(folder.path().string()),
        .name = shared_text("p"),
        .root = shared_text(folder.path().string()),
        .latest = {},
        .sessions = {} };
    project.sessions.push_back(sessions::SessionEntry { .agent = AgentKind::Claude,
        .id = shared_text("other"),
        .path = folder.path() / "other.jsonl",
        .title = shared_text("other"),
        .slug = shared_text("other") });
    index->projects.push_back(project);
    worker->send(PhasesCommand { PhasesCommand::Index { index } });
    worker->send(PhasesCommand { PhasesCommand::Refresh {} });
    SharedState none = next_state(*worker);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->repo.kind, RepoState::Kind::NoSession);
    EXPECT_FALSE(none->checking);

    // The same path with new text parses again.
    worker->send(PhasesCommand {
        PhasesCommand::Plan { request(plan, "## Stage 1\n## Stage 2\n## Stage 3\n", "plan") } });
    SharedState reparsed = next_state(*worker);
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->doc.word, "Stage");
    // Checked last so that it covers every command sent above, the refresh included.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
} // namespace plan_view::phase_evidence
