/*
 * Drives a PlanHub through its public calls while fake workers stand at the far ends of its
 * channels. Each Far keeps the receiver of the hub's commands and the sender of the reports, so a
 * test reads what the hub sent with sent() and answers with report(). Reports and session events
 * take effect in hub.pump(), which is why a test publishes or reports first, pumps, and then
 * checks the hub's state. Most checks count commands, so tests drain a channel before the step
 * they want to measure. A worker's channels exist once the hub has started it, through a lease and
 * a pump or by opening something that needs it.
 */
#include "plan_view/hub.hpp"

#include "agents/tests/plan_view/support.hpp"

#include <gtest/gtest.h>

namespace plan_view::hub {
namespace {

using live_diff::transcript::SessionEvent;
using live_diff::transcript::shared_text;
using phase_evidence::PhasesCommand;

// One worker's far ends: the commands the hub sent, and a way to report to it.
template <typename Command, typename Report> struct Far {
    // Both ends stay empty until the hub calls start(), so a test can tell a worker that was never
    // started from one that was sent nothing by looking at `started`.
    std::optional<platform::Receiver<Command>> commands;
    std::optional<platform::Sender<Report>> reports;
    int started = 0;

    // Makes a fresh pair of channels, keeps the far ends here and gives the near ends to the hub.
    // A second start would replace the kept ends and lose commands not yet read, so the tests also
    // check that `started` stays at 1.
    std::optional<worker::Ends<Command, Report>> start()
    {
        auto [command_sender, command_receiver] = platform::unbounded_channel<Command>();
        auto [report_sender, report_receiver] = platform::unbounded_channel<Report>();
        commands.emplace(std::move(command_receiver));
        reports.emplace(std::move(report_sender));
        ++started;
        return worker::Ends<Command, Report>::attach(std::move(command_sender), std::move(report_receiver));
    }
    // Drains the channel without waiting, so a call returns just the commands sent since the call
    // before. Some tests call it and ignore the result to clear the channel ahead of a check. A
    // worker that was never started gives an empty list.
    std::vector<Command> sent()
    {
        std::vector<Command> result;
        if (commands) {
            while (auto command = commands->try_recv())
                result.push_back(std::move(*command));
        }
        return result;
    }
    // Needs a started worker, because `reports` is dereferenced without a check. The hub sees the
    // value at its next pump().
    void report(Report value) { reports->send(std::move(value)); }
};

struct Fakes {
    Far<codex::CodexCommand, codex::CodexReport> codex;
    Far<myrd::MyrdCommand, myrd::MyrdReport> myrd;
    Far<files::FilesCommand, files::FilesReport> files;
    Far<sessions::SessionsCommand, sessions::SharedIndex> sessions;
    Far<peek::PeekCommand, peek::PeekReport> peek;
    Far<PhasesCommand, phase_evidence::SharedState> phases;

    // The starters capture `this`, so the Fakes object must stay at its address and outlive the
    // hub that holds them. The files starter ignores the roots it is given.
    Workers workers()
    {
        return Workers { .codex = [this] { return codex.start(); },
            .myrd = [this] { return myrd.start(); },
            .files = [this](files::Roots) { return files.start(); },
            .sessions = [this] { return sessions.start(); },
            .peek = [this] { return peek.start(); },
            .phases = [this] { return phases.start(); } };
    }
};

// A session hub over an empty Claude Code home; its events come from `publish`.
struct HubFixture : ::testing::Test {
    // Members are built in this order and destroyed in reverse: the home is in place before the
    // session hub starts, and `fakes` outlives `hub`, whose starters point into it.
    test::FakeHome home;
    std::shared_ptr<live_diff::hub::SessionHub> session_hub
        = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
    Fakes fakes;
    PlanHub hub { session_hub, fakes.workers() };
};

template <typename T, typename Command> bool holds(const Command& command)
{
    return std::holds_alternative<T>(command.value);
}

std::shared_ptr<const files::Document> document(const std::filesystem::path& path, std::string text)
{
    return std::make_shared<const files::Document>(
        files::Document { path, {}, shared_text(std::move(text)), false });
}

SessionEvent prompt_event(std::string text, int64_t time)
{
    return SessionEvent { SessionEvent::Prompt {
        .stamp = { time, std::nullopt, std::nullopt, false }, .text = std::move(text) } };
}

// Follows the lease count through its effects: no lease starts nothing, the first lease starts the
// workers, and dropping it sends idle commands instead of ending or restarting them.
TEST_F(HubFixture, LeasesStartAndIdleTheWorkers)
{
    hub.pump();
    EXPECT_EQ(fakes.codex.started, 0);
    {
        Lease lease = hub.lease();
        hub.pump();
        EXPECT_EQ(fakes.codex.started, 1);
        EXPECT_EQ(fakes.myrd.started, 1);
        EXPECT_EQ(fakes.files.started, 1);
        EXPECT_EQ(fakes.sessions.started, 1);
        // Accepts any number of commands, even none, as long as none of them tells the worker to
        // go idle.
        for (const auto& command : fakes.codex.sent())
            EXPECT_TRUE(std::get<codex::CodexCommand::Active>(command.value).active);
        const auto sessions = fakes.sessions.sent();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_TRUE(std::get<sessions::SessionsCommand::Watch>(sessions[0].value).watched);
        // Clears the files commands of the start, so that the check after the lease is gone sees
        // the idle command alone.
        fakes.files.sent();
    }
    // The lease ended with the block above. This pump tells the workers, and `started` stays at 1
    // because an idle worker is kept for the next lease.
    hub.pump();
    const auto codex = fakes.codex.sent();
    ASSERT_EQ(codex.size(), 1u);
    EXPECT_FALSE(std::get<codex::CodexCommand::Active>(codex[0].value).active);
    const auto files = fakes.files.sent();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(std::get<files::FilesCommand::Watch>(files[0].value).watched);
    EXPECT_EQ(fakes.codex.started, 1);

    // More leases dropped than taken never count below zero.
    Lease a = hub.lease();
    {
        // Moving hands over the one count: `moved` gives it back at the end of this block, and the
        // emptied `a`, still alive at the check below, holds nothing.
        Lease moved = std::move(a);
    }
    hub.pump();
    EXPECT_FALSE(hub.watched());
}

TEST_F(HubFixture, PeekOpensOnceAndNeverForTheFollowedSession)
{
    // No lease is held and no pump has run, yet the peek worker is started and gets its command at
    // once.
    hub.peek(peek::PeekTarget { "/s/a.jsonl", AgentKind::Claude });
    EXPECT_TRUE(hub.peeked());
    const uint64_t revision = hub.revision();
    // Asking for the target already open changes neither the revision nor the number of commands,
    // so a repeated click costs nothing.
    hub.peek(peek::PeekTarget { "/s/a.jsonl", AgentKind::Claude });
    EXPECT_EQ(hub.revision(), revision);
    EXPECT_EQ(fakes.peek.sent().size(), 1u);

    // A stale report is dropped; a failure ends the loading with its message.
    fakes.peek.report(peek::PeekReport { "/s/other.jsonl", peek::PeekReport::Failed { "gone" } });
    fakes.peek.report(peek::PeekReport { "/s/a.jsonl", peek::PeekReport::Failed { "unreadable" } });
    hub.pump();
    EXPECT_FALSE(hub.peeked()->loading);
    EXPECT_EQ(**hub.peeked()->error, "unreadable");

    // Makes /s/a.jsonl the followed Claude session. Peeking at it afterwards must leave nothing
    // peeked, and a single Close has gone to the worker by then instead of another open command.
    session_hub->publish(live_diff::tailer::TailEvent { live_diff::tailer::TailEvent::Following {
        live_diff::sessions::SessionSummary { .id = "s9", .path = "/s/a.jsonl" } } });
    hub.pump();
    hub.peek(peek::PeekTarget { "/s/a.jsonl", AgentKind::Claude });
    EXPECT_FALSE(hub.peeked());
    const auto sent = fakes.peek.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(holds<peek::PeekCommand::Close>(sent[0]));
}

TEST_F(HubFixture, FollowingAPeekedSession)
{
    hub.peek(peek::PeekTarget { "/codex/rollout.jsonl.ZST", AgentKind::Codex });
    // For this path following is refused: the peek stays open and nothing gets pinned.
    hub.follow_peeked();
    EXPECT_TRUE(hub.peeked());
    EXPECT_FALSE(hub.pinned());

    hub.peek(peek::PeekTarget { "/myrd/not-a-session", AgentKind::Myrd });
    {
        // The short lease is there to start the Myrd worker, since its channel must exist for the
        // check that no command was sent to mean anything.
        Lease lease = hub.lease();
        hub.pump();
    }
    // Drained after the lease has ended, and no pump runs before the check below, so a command
    // found there could come from follow_peeked() alone.
    fakes.myrd.sent();
    // The peek closes, the source is pinned to Myrd, and still no command goes out for a path that
    // is not a session.
    hub.follow_peeked();
    EXPECT_FALSE(hub.peeked());
    EXPECT_TRUE(hub.pinned());
    EXPECT_EQ(hub.source(), SourcePick::Myrd);
    EXPECT_TRUE(fakes.myrd.sent().empty());

    // Sets a selection and a peek on top of the pin from above, so that follow_latest() has four
    // things to undo: the pin, the source, the peek and the selection.
    hub.select(Selection { Selection::Run { 1 } });
    hub.peek(peek::PeekTarget { "/s/b.jsonl", AgentKind::Claude });
    hub.follow_latest();
    EXPECT_FALSE(hub.pinned());
    EXPECT_EQ(hub.source(), SourcePick::Auto);
    EXPECT_FALSE(hub.peeked());
    EXPECT_EQ(hub.selection(), Selection { Selection::Live {} });
}

TEST_F(HubFixture, DocumentsOpenOnceAndStaleReportsAreDropped)
{
    const std::filesystem::path plan = "/plans/p.md";
    // Selecting a plan opens its document right away. Without a lease or a pump the files worker
    // is started and gets its commands.
    hub.select(Selection { Selection::Plan { plan } });
    const uint64_t revision = hub.revision();
    hub.select(Selection { Selection::Plan { plan } });
    EXPECT_EQ(hub.revision(), revision);
    EXPECT_EQ(fakes.files.sent().size(), 2u); // the watch flag, then the one document
    // Plan and Phases are two views of one file, so switching between them keeps the open document
    // and sends nothing.
    hub.select(Selection { Selection::Phases { plan } });
    EXPECT_TRUE(fakes.files.sent().empty());
    EXPECT_TRUE(std::holds_alternative<Selection::Phases>(hub.selection().value));

    // The open document is p.md, so a report for q.md is dropped and the state remains Loading.
    fakes.files.report(files::FilesReport { files::FilesReport::Document { document("/plans/q.md", "x") } });
    hub.pump();
    EXPECT_GT(hub.revision(), revision + 1);
    EXPECT_TRUE(hub.document()->get<DocumentState::Loading>());

    fakes.files.report(
        files::FilesReport { files::FilesReport::Document { document(plan, "## Phase 1\n") } });
    hub.pump();
    EXPECT_TRUE(hub.document()->get<DocumentState::Loaded>());
    // A single phase heading does not make a phased plan: one heading counts as 0, while the two
    // headings reported next count as 2.
    EXPECT_EQ(hub.phase_count(plan), 0u);
    fakes.files.report(
        files::FilesReport { files::FilesReport::Document { document(plan, "## Phase 1\n## Phase 2\n") } });
    hub.pump();
    EXPECT_EQ(hub.phase_count(plan), 2u);
    // Phases are counted for the open document, so another path gives 0.
    EXPECT_EQ(hub.phase_count("/plans/q.md"), 0u);

    hub.open_document(plan);
    EXPECT_TRUE(fakes.files.sent().empty());
    // Closing is sent as an Open command without a path, and the hub's own document is gone at
    // once, without a pump.
    hub.open_document(std::nullopt);
    EXPECT_FALSE(hub.document());
    const auto sent = fakes.files.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(std::get<files::FilesCommand::Open>(sent[0].value).path);
}

TEST_F(HubFixture, PhasesWorkerFollowsTheShownPlan)
{
    Lease lease = hub.lease();
    const std::filesystem::path plan = "/plans/p.md";
    hub.select(Selection { Selection::Phases { plan } });
    hub.pump();
    // The text has not arrived yet, so it is not known whether the plan has phases, and the worker
    // is not started for it.
    EXPECT_EQ(fakes.phases.started, 0);
    fakes.files.report(
        files::FilesReport { files::FilesReport::Document { document(plan, "## Phase 1\n## Phase 2\n") } });
    hub.pump();
    ASSERT_EQ(fakes.phases.started, 1);
    auto sent = fakes.phases.sent();
    // The order matters to this test: the session index and the plan request are queued ahead of
    // the command that turns watching on.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(holds<PhasesCommand::Index>(sent[0]));
    EXPECT_TRUE(holds<PhasesCommand::Plan>(sent[1]));
    // The session named in the request is the file name without its extension: /plans/p.md gives
    // "p".
    EXPECT_EQ(*std::get<PhasesCommand::Plan>(sent[1].value).request.session, "p");
    EXPECT_TRUE(std::get<PhasesCommand::Watch>(sent[2].value).watched);

    hub.pump();
    EXPECT_TRUE(fakes.phases.sent().empty());
    // The same file read again is a new text.
    fakes.files.report(
        files::FilesReport { files::FilesReport::Document { document(plan, "## Phase 1\n## Phase 2\n") } });
    // The report carries equal text in a new document object, and that is enough for one more Plan
    // command. Index and Watch have not changed and are not sent again.
    hub.pump();
    sent = fakes.phases.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(holds<PhasesCommand::Plan>(sent[0]));

    auto state = [](std::filesystem::path path) {
        auto value = std::make_shared<phase_evidence::PhasesState>();
        value->path = std::move(path);
        return phase_evidence::SharedState(value);
    };
    // A state is taken when its path is that of the shown plan. The one for other.md is dropped,
    // and phases() stays empty until the matching state comes.
    fakes.phases.report(state("/plans/other.md"));
    hub.pump();
    EXPECT_FALSE(hub.phases());
    fakes.phases.report(state(plan));
    hub.pump();
    EXPECT_TRUE(hub.phases());

    // The plain plan view shows no phases, so the worker is told to stop watching, though the same
    // file stays selected.
    hub.select(Selection { Selection::Plan { plan } });
    hub.pump();
    sent = fakes.phases.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(std::get<PhasesCommand::Watch>(sent[0].value).watched);
}

TEST_F(HubFixture, SessionIndexGivesMyrdPlanFolders)
{
    Lease lease = hub.lease();
    hub.pump();
    fakes.files.sent();
    auto index = std::make_shared<sessions::SessionIndex>();
    sessions::ProjectEntry project { .key = shared_text("/work/app"),
        .name = shared_text("app"),
        .root = shared_text("/work/app"),
        .latest = {},
        .sessions = {} };
    // Both sessions have the working folder /work/app, so the Roots command must list its plans
    // folder once and not twice.
    for (const char* id : { "a", "b" }) {
        project.sessions.push_back(sessions::SessionEntry { .agent = AgentKind::Myrd,
            .id = shared_text(id),
            .path = std::string("/myrd/db/sessions/sess_") + id,
            .title = shared_text(id),
            .cwd = shared_text("/work/app") });
    }
    index->projects.push_back(project);
    fakes.sessions.report(index);
    hub.pump();
    const auto sent = fakes.files.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<files::FilesCommand::Roots>(sent[0].value).folders,
        (std::vector<std::filesystem::path> { myrd::plans_folder("/work/app") }));
    // An equal index behind a new pointer leads to the same folders, so no second Roots command
    // goes out.
    fakes.sessions.report(std::make_shared<sessions::SessionIndex>(*index));
    hub.pump();
    EXPECT_TRUE(fakes.files.sent().empty());
}

TEST_F(HubFixture, TrackersFollowTheirSessions)
{
    // The prompt "old" comes before the Following event, which resets the tracker. Were it kept,
    // it would remain the goal, since the first non-empty prompt wins. One pump takes the three
    // events in the order they were published.
    session_hub->publish(live_diff::tailer::TailEvent {
        live_diff::tailer::TailEvent::Events { { prompt_event("old", 1000) } } });
    session_hub->publish(live_diff::tailer::TailEvent { live_diff::tailer::TailEvent::Following {
        live_diff::sessions::SessionSummary { .id = "new", .path = "/s/new.jsonl" } } });
    session_hub->publish(live_diff::tailer::TailEvent { live_diff::tailer::TailEvent::History {
        std::make_shared<const std::vector<SessionEvent>>(std::vector { prompt_event("fresh", 2000) }) } });
    hub.pump();
    const PlanTracker& claude = hub.tracker(AgentKind::Claude);
    EXPECT_EQ(**claude.info().id, "new");
    EXPECT_EQ(**claude.info().goal, "fresh");
    EXPECT_TRUE(hub.is_followed("/s/new.jsonl"));

    // The lease and the pump start the Codex worker; its report channel does not exist before
    // that.
    Lease lease = hub.lease();
    hub.pump();
    fakes.codex.report(codex::CodexReport {
        codex::CodexReport::Following { "/codex/r.jsonl", shared_text("Codex title") } });
    fakes.codex.report(codex::CodexReport { codex::CodexReport::Records { { codex::CodexRecord {
        codex::CodexRecord::Prompt { .text = shared_text("go"), .time = 3000 } } } } });
    const uint64_t revision = hub.revision();
    hub.pump();
    EXPECT_GT(hub.revision(), revision);
    EXPECT_EQ(**hub.tracker(AgentKind::Codex).info().title, "Codex title");
    // Newest evidence is live; equal times keep Claude Code.
    EXPECT_EQ(&hub.live_tracker(), &hub.tracker(AgentKind::Codex));
    hub.set_source(SourcePick::Claude);
    EXPECT_EQ(&hub.live_tracker(), &hub.tracker(AgentKind::Claude));
}

} // namespace
} // namespace plan_view::hub
