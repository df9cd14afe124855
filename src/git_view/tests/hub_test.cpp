/*
 * Tests the git hub at several depths. HubTest feeds it scripted session updates and plays the
 * worker itself through the channels kept in Probe, so the commands sent can be compared exactly.
 * The WorkerState tests call read_commit() directly. RealWorkerTest runs the real worker thread on
 * repositories made by git, and there pump_until() has to keep pumping, because answers reach the
 * hub only that way. The last test goes from transcript lines on disk through the session hub to
 * the git hub. A Lease must be held before a worker starts.
 */
#include "git_view/hub.hpp"

#include "agents/tests/live_diff/test_files.hpp"
#include "fixture.hpp"
#include "git_view/cli.hpp"
#include "session_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <thread>
#include <utility>

namespace git_view::hub {
namespace {

using namespace std::chrono_literals;
using testing::edit_event;
using testing::prompt_event;
using testing::SessionEvent;
using testing::shell_event;
using testing::Stamp;
using testing::TestRepo;
using testing::write_file;

// ---- a scripted session and a worker without a thread ----

using Updates = std::shared_ptr<std::deque<SessionUpdate>>;

// Shares its queue with the test, which goes on pushing updates after the hub has taken ownership
// of the feed.
class ScriptedFeed final : public SessionFeed {
public:
    explicit ScriptedFeed(Updates updates)
        : m_updates(std::move(updates))
    {
    }
    std::vector<SessionUpdate> take() override
    {
        std::vector<SessionUpdate> taken(m_updates->begin(), m_updates->end());
        m_updates->clear();
        return taken;
    }

private:
    Updates m_updates;
};

// The worker's ends of the two channels, held by the test: it reads the commands the hub sent and
// writes the reports a worker would. Both are empty until the first start, so a test has to get a
// worker started before it sends a report.
struct Probe {
    std::optional<platform::Receiver<Command>> commands;
    std::optional<platform::Sender<Report>> reports;
    int starts = 0;
    bool refuse = false;
};

WorkerStart probe_start(std::shared_ptr<Probe> probe)
{
    // Captures the shared pointer by value, so the probe lives as long as the hub may ask for a
    // start. Each start makes new channels and replaces the old ends in the probe, which from then
    // on speaks for the newest worker alone.
    return [probe]() -> Result<Worker> {
        if (probe->refuse)
            return Error("cannot start thread orvilan-git: Resource temporarily unavailable");
        ++probe->starts;
        auto [command_tx, command_rx] = platform::unbounded_channel<Command>();
        auto [report_tx, report_rx] = platform::unbounded_channel<Report>();
        probe->commands.emplace(std::move(command_rx));
        probe->reports.emplace(std::move(report_tx));
        return Worker(std::move(command_tx), std::move(report_rx), platform::NamedThread {});
    };
}

// What the hub sent, in a form that compares: "follow /x", "follow none", "reload", "status",
// "refs", "detail <id>", "stop".
std::vector<std::string> sent(Probe& probe)
{
    std::vector<std::string> names;
    if (!probe.commands)
        return names;
    // Takes commands out of the channel until it is empty, so a call answers only what was sent
    // since the call before. Some tests ignore the answer, just to clear the commands of the first
    // pump.
    while (auto command = probe.commands->try_recv()) {
        std::visit(
            [&](const auto& item) {
                using Item = std::decay_t<decltype(item)>;
                // Whatever is not named in these branches ends up as "stop", so a new kind of
                // command needs its own branch to be told apart.
                if constexpr (std::is_same_v<Item, Command::Follow>)
                    names.push_back("follow " + item.folder.value_or("none"));
                else if constexpr (std::is_same_v<Item, Command::Reload>)
                    names.push_back("reload");
                else if constexpr (std::is_same_v<Item, Command::StatusTouched>)
                    names.push_back("status");
                else if constexpr (std::is_same_v<Item, Command::RefsTouched>)
                    names.push_back("refs");
                else if constexpr (std::is_same_v<Item, Command::Detail>)
                    names.push_back("detail " + item.id.str());
                else
                    names.push_back("stop");
            },
            command->value);
    }
    return names;
}

using Names = std::vector<std::string>;

Stamp stamp(std::optional<std::string> cwd, bool sidechain = false)
{
    return testing::stamp_at(1000, std::move(cwd), sidechain);
}

SessionUpdate events(std::vector<SessionEvent> list)
{
    return SessionEvents { std::make_shared<const std::vector<SessionEvent>>(std::move(list)) };
}

// Google Test's class needs the leading colons, because plain testing means git_view::testing in
// this namespace. The order of the members matters: hub is built from copies of updates and probe,
// so both must exist before it.
class HubTest : public ::testing::Test {
protected:
    Updates updates = std::make_shared<std::deque<SessionUpdate>>();
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    GitHub hub { std::make_unique<ScriptedFeed>(updates), probe_start(probe) };
};

TEST_F(HubTest, WorksOnlyWhileLeased)
{
    updates->push_back(Following { "/work/a" });
    updates->push_back(events({ edit_event(stamp("/work/a")) }));
    hub.pump();
    EXPECT_EQ(probe->starts, 0); // no lease: nothing starts, even with a folder
    EXPECT_EQ(hub.folder(), "/work/a");
    EXPECT_EQ(hub.generation(), 1u);

    {
        Lease lease = hub.lease();
        hub.pump();
        EXPECT_EQ(probe->starts, 1);
        // The edit seen before the lease is not passed on; the new worker is just told which
        // folder to follow.
        EXPECT_EQ(sent(*probe), (Names { "follow /work/a" }));
        probe->reports->send(Report { Report::Snapshot { std::make_shared<repo::RepoSnapshot>() } });
        hub.pump();
        ASSERT_TRUE(hub.snapshot());
    }
    // The lease has ended with the block above. This pump notices it and tells the worker, which
    // is not stopped, to follow nothing.
    hub.pump();
    EXPECT_EQ(sent(*probe), (Names { "follow none" }));
    EXPECT_TRUE(hub.snapshot()); // kept for the next lease
    EXPECT_EQ(probe->starts, 1);

    GitHub fresh { std::make_unique<ScriptedFeed>(std::make_shared<std::deque<SessionUpdate>>()),
        probe_start(probe) };
    Lease lease = fresh.lease();
    fresh.pump();
    EXPECT_EQ(sent(*probe), (Names { "follow none" })); // no folder known yet
}

TEST_F(HubTest, FollowsTheMainAgentsFolder)
{
    Lease lease = hub.lease();
    hub.pump();
    sent(*probe);
    // Five events in one batch lead to a single follow: the subagent's folder is passed over, an
    // event without a folder leaves the last one standing, and "ls" adds no "refs".
    updates->push_back(events({
        prompt_event(stamp("/work/sub", true)), // a subagent
        testing::title_event(),
        prompt_event(stamp("/work/b")),
        shell_event("ls", "t0", stamp("/work/b")),
        prompt_event(stamp(std::nullopt)),
    }));
    hub.pump();
    EXPECT_EQ(sent(*probe), (Names { "follow /work/b" }));
    EXPECT_EQ(hub.folder(), "/work/b");

    updates->push_back(Following { "/work/b" }); // the same folder is asked for again
    hub.pump();
    EXPECT_EQ(sent(*probe), (Names { "follow /work/b" }));
}

TEST_F(HubTest, AgentGitCommandsAndEditsTouchTheWorker)
{
    Lease lease = hub.lease();
    hub.pump();
    sent(*probe);
    uint64_t before = hub.generation();
    updates->push_back(events({
        shell_event("git add . && git commit -m x", "t1", stamp(std::nullopt)),
        edit_event(stamp(std::nullopt)),
    }));
    hub.pump();
    // The command line holds two git commands, which the activity lists apart, but it is one
    // event, so the worker gets one "refs" for it. The edit gives "status".
    EXPECT_EQ(sent(*probe), (Names { "refs", "status" }));
    EXPECT_EQ(hub.generation(), before + 1); // once for the shell event, not for the edit
    EXPECT_EQ(hub.activity().commands().size(), 2u);

    // The call's end settles both commands: their marks change, so the views must build again; the same
    // end seen twice changes nothing.
    updates->push_back(events({ testing::tool_done_event("t1", stamp(std::nullopt)) }));
    hub.pump();
    EXPECT_EQ(hub.generation(), before + 2);
    updates->push_back(events({ testing::tool_done_event("t1", stamp(std::nullopt)) }));
    hub.pump();
    EXPECT_EQ(hub.generation(), before + 2);
    EXPECT_EQ(sent(*probe), Names {});

    // A session without a folder clears the activity, which counts as a change; the worker, which
    // follows no folder already, is sent nothing.
    updates->push_back(Following { std::nullopt });
    hub.pump();
    EXPECT_TRUE(hub.activity().commands().empty());
    EXPECT_EQ(hub.generation(), before + 3);
    EXPECT_EQ(sent(*probe), Names {});
}

TEST_F(HubTest, AppliesReports)
{
    Lease lease = hub.lease();
    hub.pump();
    auto first = std::make_shared<repo::RepoSnapshot>();
    // Reports are applied in the order sent. The last error stands because no snapshot follows it;
    // the snapshot sent further down clears it.
    probe->reports->send(Report { Report::Error { "not yet" } });
    probe->reports->send(Report { Report::Snapshot { first } });
    probe->reports->send(Report { Report::Writing { true } });
    probe->reports->send(Report { Report::Error { "fatal: broken" } });
    uint64_t before = hub.generation();
    hub.pump();
    EXPECT_EQ(hub.generation(), before + 4);
    EXPECT_EQ(hub.snapshot(), first); // an error keeps the last snapshot
    EXPECT_EQ(hub.error(), "fatal: broken");
    EXPECT_TRUE(hub.writing());
    probe->reports->send(Report { Report::Snapshot { std::make_shared<repo::RepoSnapshot>() } });
    hub.pump();
    EXPECT_EQ(hub.error(), std::nullopt);
}

TEST_F(HubTest, CachesSixtyFourCommitDetails)
{
    Lease lease = hub.lease();
    hub.pump();
    sent(*probe);
    auto id = [](int index) { return platform::SharedString(std::to_string(index)); };
    // Ids 0 to 64 are 65 entries for 64 places, so the last request pushes out id 0. Each miss
    // sends one request and answers loading.
    for (int index = 0; index < 65; ++index)
        EXPECT_TRUE(hub.detail(id(index)).is_loading());
    EXPECT_EQ(sent(*probe).size(), 65u);
    hub.detail(id(64));
    EXPECT_EQ(sent(*probe), Names {}); // a hit asks nothing

    auto info = std::make_shared<const CommitInfo>();
    probe->reports->send(Report { Report::Detail { id(64), info } });
    probe->reports->send(Report { Report::Detail { id(63), std::string("Not a commit") } });
    probe->reports->send(Report { Report::Detail { id(0), info } }); // evicted meanwhile: dropped
    hub.pump();
    // Ids 64 and 63 are read before id 0, because asking for id 0 adds an entry and so pushes out
    // another.
    DetailState ready = hub.detail(id(64));
    ASSERT_TRUE(std::holds_alternative<DetailState::Ready>(ready.value));
    EXPECT_EQ(std::get<DetailState::Ready>(ready.value).info, info);
    EXPECT_EQ(std::get<DetailState::Error>(hub.detail(id(63)).value).text, "Not a commit");
    EXPECT_EQ(sent(*probe), Names {});

    EXPECT_TRUE(hub.detail(id(0)).is_loading()); // the first one asked was evicted: asked again
    EXPECT_EQ(sent(*probe), (Names { "detail 0" }));
}

TEST_F(HubTest, AWorkerThatCannotStartIsRetried)
{
    probe->refuse = true;
    updates->push_back(Following { "/work/a" });
    Lease lease = hub.lease();
    hub.pump();
    EXPECT_EQ(hub.error(),
        "The git reader could not start: cannot start thread orvilan-git: "
        "Resource temporarily unavailable");
    probe->refuse = false;
    // A failed start is not final: sending a command tries again, and this time the start is
    // counted.
    hub.send(Command { Command::Reload {} });
    EXPECT_EQ(probe->starts, 1);
    EXPECT_EQ(sent(*probe), (Names { "reload" })); // the first command was lost
}

TEST(WorkerState, ReadsCommitsGitCannotDiff)
{
    const std::string id(40, 'a');
    // The script chooses by its fifth argument, so it depends on four arguments standing before
    // the subcommand; with another count no branch matches, and it prints nothing and succeeds.
    // printf takes at most three octal digits, so \0001 is a NUL and then the digit 1. The record
    // holds the id, the parent, Ada with mail and time, Bob with a time, and the message.
    testing::FakeGit fake(
        "case \"$5\" in\n"
        "show) printf '%s\\000%s\\000Ada\\000ada@example.com\\0001\\000Bob\\0002\\000\\n msg \\n' "
        + id + " " + std::string(40, 'b')
        + ";;\n"
          "diff-tree) echo 'fatal: unable to read tree' >&2; exit 128;;\n"
          "esac\n");
    platform::TempFolder folder;
    WorkerState state;
    // The paths are still unset here, so even a well-formed id gets this answer.
    EXPECT_EQ(std::get<std::string>(state.read_commit(platform::SharedString(id)).answer), "No repository");
    state.paths = parse::RepoPaths { folder.path().string(), folder.path().string(), folder.path().string() };
    // The script would answer "show" for this argument as well, so the refusal comes from
    // read_commit() itself: a ref name is not taken for an id.
    EXPECT_EQ(
        std::get<std::string>(state.read_commit(platform::SharedString("HEAD")).answer), "Not a commit");

    Report::Detail detail = state.read_commit(platform::SharedString(id));
    EXPECT_EQ(detail.id.str(), id);
    auto* info = std::get_if<std::shared_ptr<const CommitInfo>>(&detail.answer);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)->detail.message, "msg");
    EXPECT_EQ((*info)->detail.parents, (std::vector { std::string(40, 'b') }));
    EXPECT_TRUE((*info)->files.empty()); // git reported failure: no files, still a detail
}

TEST(WorkerState, AMergeListsItsChangesAgainstItsFirstParentOnce)
{
    TestRepo repo;
    repo.commit("base", "base.txt");
    repo.git({ "checkout", "-q", "-b", "feature" });
    repo.commit("feature work", "feature.txt");
    repo.git({ "checkout", "-q", "main" });
    repo.commit("main work", "main.txt");
    // git() uses the repository's current time, so the clock is moved by hand to date the merge
    // after the last commit.
    repo.advance();
    // Both branches have moved on from base, so the parent chosen decides the answer: against the
    // first parent, main's tip, just feature.txt is new; against the second it would be main.txt.
    repo.git({ "merge", "-q", "--no-ff", "-m", "merge feature", "feature" });
    std::string root = repo.git({ "rev-list", "--max-parents=0", "HEAD" });
    root.erase(root.find_last_not_of('\n') + 1);

    WorkerState state;
    auto found = repo::discover(repo.path());
    ASSERT_TRUE(found);
    state.paths = *found;
    // Gives status letter and path for each file, such as "A feature.txt". A commit that could not
    // be read gives an empty list, so the comparisons below fail for it.
    auto files_of = [&](const std::string& id) {
        Report::Detail detail = state.read_commit(platform::SharedString(id));
        auto* info = std::get_if<std::shared_ptr<const CommitInfo>>(&detail.answer);
        std::vector<std::string> paths;
        if (info)
            for (const parse::ChangedFile& file : (*info)->files)
                paths.push_back(std::string(1, file.status) + " " + file.path);
        return paths;
    };
    EXPECT_EQ(files_of(repo.head()), (std::vector<std::string> { "A feature.txt" }));
    EXPECT_EQ(files_of(root), (std::vector<std::string> { "A base.txt" })) << "a root commit against nothing";
}

// ---- with the real worker ----

template <typename Ready>
bool pump_until(GitHub& hub, Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    // Reports from the worker thread reach the hub only in pump(), so waiting has to pump and not
    // just sleep. The condition is checked after each pump. On timeout the answer is false, and
    // the caller decides whether that fails the test.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        hub.pump();
        if (ready())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class RealWorkerTest : public ::testing::Test {
protected:
    std::shared_ptr<const repo::RepoSnapshot> next_snapshot()
    {
        // Snapshots are compared by pointer, so a reload of an unchanged repository counts as new.
        // Holding the old one keeps its object alive, so a new snapshot cannot come to lie at the
        // same address.
        auto old = hub.snapshot();
        EXPECT_TRUE(pump_until(hub, [&] { return hub.snapshot() != old; }));
        return hub.snapshot();
    }

    DetailState wait_detail(const std::string& id)
    {
        platform::SharedString key(id);
        // The first call asks the worker; later ones find the entry and just read its state. On
        // timeout the state is still loading, and the callers' checks for ready or error then
        // fail.
        pump_until(hub, [&] { return !hub.detail(key).is_loading(); });
        return hub.detail(key);
    }

    Updates updates = std::make_shared<std::deque<SessionUpdate>>();
    GitHub hub { std::make_unique<ScriptedFeed>(updates) };
    TestRepo repo;
};

TEST_F(RealWorkerTest, FollowsLoadsAndReadsCommits)
{
    repo.commit("first");
    std::filesystem::create_directories(repo.path() / "sub");
    hub.send(Command { Command::Reload {} });
    hub.pump();
    auto threads = platform::running_thread_names();
    EXPECT_EQ(std::ranges::find(threads, "orvilan-git"), threads.end()); // nothing starts without a lease

    updates->push_back(Following { (repo.path() / "sub").string() });
    Lease lease = hub.lease();
    auto snapshot = next_snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->root, repo.path().string());
    EXPECT_EQ(snapshot->commits.size(), 1u);
    EXPECT_EQ(std::get<DetailState::Error>(wait_detail("HEAD").value).text, "Not a commit");

    for (int index = 0; index < 1000; ++index)
        write_file(repo.path() / "many" / std::to_string(index), "x\n");
    // The thousand files are staged first and commit() adds last.txt, so one commit has 1001
    // changes: 400 are listed and the other 601 are just counted.
    repo.git({ "add", "many" });
    std::string wide = repo.commit("a thousand files", "last.txt");
    DetailState detail = wait_detail(wide);
    ASSERT_TRUE(std::holds_alternative<DetailState::Ready>(detail.value));
    const CommitInfo& info = *std::get<DetailState::Ready>(detail.value).info;
    EXPECT_EQ(info.detail.message, "a thousand files");
    EXPECT_EQ(info.files.size(), 400u);
    EXPECT_EQ(info.more_files, 601u);
    EXPECT_EQ(info.files[0].status, 'A');

    // The agent ran git: a full load follows once refs have settled.
    updates->push_back(events(
        { shell_event("git commit -m 'a thousand files'", "t1", testing::stamp_at(1'800'000'000'000)) }));
    ASSERT_TRUE(pump_until(hub, [&] { return hub.snapshot()->commits.size() == 2; }));
    snapshot = hub.snapshot();
    // The timeline is newest first. The event's 1,800,000,000,000 ms are 1,800,000,000 s, later
    // than the fixture's commits near 1,700,000,000 s, so the agent's command comes before the
    // reflog's entries.
    EXPECT_EQ(hub.activity().timeline(snapshot->reflog)[0].label, "git commit");
}

// What the hub writes to the log while it lives.
struct LoggedFailures {
    LoggedFailures()
    {
        // The callback points at this object, so the destructor has to take it out again: in the
        // test below the hub belongs to the fixture and outlives this object.
        set_failure_log([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LoggedFailures() { set_failure_log(nullptr); }
    std::vector<std::string> lines;
};

TEST_F(RealWorkerTest, KeepsTheLastGoodSnapshot)
{
    LoggedFailures log;
    platform::TempFolder outside;
    const std::string outside_text = outside.path().string();
    Lease lease = hub.lease();
    updates->push_back(Following { outside_text });
    ASSERT_TRUE(pump_until(hub, [&] { return hub.error().has_value(); }));
    // A sentence on screen; git's own line in the log, once however often the folder is tried.
    EXPECT_EQ(hub.error(), outside_text + " is not in a git repository");
    hub.send(Command { Command::Follow { outside_text } });
    hub.send(Command { Command::Follow { outside_text } });
    // The condition is always false, so this pumps for the full 300 ms and gives the two repeated
    // follows time to be answered before the log is compared.
    pump_until(
        hub, [&] { return false; }, 300ms);
    EXPECT_EQ(log.lines,
        std::vector<std::string> { outside_text
            + " is not in a git repository: git said \"fatal: not a git repository (or any of the parent "
              "directories): .git\"" });
    EXPECT_EQ(std::get<DetailState::Error>(wait_detail(std::string(40, 'a')).value).text, "No repository");

    repo.commit("first");
    hub.set_cwd(repo.path().string());
    auto good = next_snapshot();
    ASSERT_TRUE(good);
    EXPECT_EQ(hub.error(), std::nullopt);

    // A folder outside any repository does not replace the followed one.
    hub.set_cwd(outside.path().string());
    hub.send(Command { Command::Reload {} });
    EXPECT_EQ(next_snapshot()->root, repo.path().string());
    EXPECT_EQ(hub.error(), std::nullopt);

    std::filesystem::path index = repo.path() / ".git" / "index";
    // The index is saved so that it can be put back. Overwriting it makes git fail inside a
    // repository that is still found, unlike the outside folder above.
    std::string saved = testing::read_file(index);
    write_file(index, "not an index");
    hub.send(Command { Command::Reload {} });
    ASSERT_TRUE(pump_until(hub, [&] { return hub.error().has_value(); }));
    EXPECT_EQ(hub.error(), "git could not read the repository in " + repo.path().string());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.lines[1].starts_with(*hub.error() + ": git said \"")) << log.lines[1];
    EXPECT_NE(log.lines[1].find("index"), std::string::npos) << "git's words name what it could not read";
    auto kept = hub.snapshot();
    EXPECT_TRUE(kept);
    write_file(index, saved);
    hub.send(Command { Command::Reload {} });
    EXPECT_NE(next_snapshot(), kept);
    EXPECT_EQ(hub.error(), std::nullopt);

    // The repository's folder is deleted under it: the window says so, not that git could not run.
    std::filesystem::remove_all(repo.path());
    hub.send(Command { Command::Reload {} });
    ASSERT_TRUE(pump_until(hub, [&] { return hub.error().has_value(); }));
    EXPECT_EQ(hub.error(), "the folder " + repo.path().string() + " is gone");
    EXPECT_EQ(log.lines.size(), 2u) << "the sentence says it all";
}

TEST(GitHubClose, KillsTheGitItWaitsOnInsteadOfWaitingForIt)
{
    platform::TempFolder folder;
    // The script writes its pid to a .part file and renames it, so the test does not read a
    // half-written file. Its exec then puts sleep in the shell's place under the same pid, so the
    // number read is that of the process the hub waits on.
    const std::filesystem::path started = folder.path() / "started";
    // A git that hangs, as `git status` does on a huge repository; it tells its pid once running.
    testing::FakeGit fake("echo $$ > '" + started.string() + ".part'; mv '" + started.string() + ".part' '"
        + started.string() + "'\nexec sleep 60\n");
    auto updates = std::make_shared<std::deque<SessionUpdate>>();
    auto hub = std::make_unique<GitHub>(std::make_unique<ScriptedFeed>(updates));
    updates->push_back(Following { folder.path().string() });
    Lease lease = hub->lease();
    hub->pump();
    // Waits without pumping: the pump above has already sent the follow, and the worker runs git
    // on its own thread.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(started)) << "the worker never ran git";
    const pid_t git = std::stoi(testing::read_file(started));

    auto closing = std::chrono::steady_clock::now();
    hub.reset();
    // Before git's own time limit could have ended it: the close did not wait for that.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, cli::TIME_LIMIT) << "the close waited for git";
    // The worker is joined, so its git has been killed and reaped, long before its sleep ends.
    errno = 0;
    // Signal 0 sends nothing and just looks for the process. An ended process that nobody reaped
    // would still be found, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(::kill(git, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "git " << git << " outlived its hub";
}

TEST_F(RealWorkerTest, WatchingAHostileRepositoryRunsNothing)
{
    // The commit comes before the setting below, because git also asks core.fsmonitor when it
    // stages files, and the fixture's own git would then leave the marker.
    repo.commit("first");
    std::filesystem::path marker = repo.beside("ran");
    std::filesystem::path hook = repo.beside("hook.sh");
    write_file(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    // core.fsmonitor can name a program that git runs to learn which files changed, for instance
    // in git status.
    repo.git({ "config", "core.fsmonitor", hook.string() });

    updates->push_back(Following { repo.path().string() });
    Lease lease = hub.lease();
    ASSERT_TRUE(next_snapshot());
    EXPECT_TRUE(std::holds_alternative<DetailState::Ready>(wait_detail(repo.head()).value));

    // The agent edits a file: the working tree is read again once it has been still for a second.
    write_file(repo.path() / "file.txt", "edited\n");
    updates->push_back(events({ edit_event(stamp(std::nullopt)) }));
    EXPECT_TRUE(pump_until(hub, [&] { return hub.snapshot()->status.unstaged == 1; }));
    // Checked last, after a full load, a commit's detail and a second read of the working tree
    // have each had their chance to run the hook.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// ---- through the real session hub ----

// Claude Code's own lines: the agent commits in @CWD@ (its thought before the call), the commit
// succeeds, a push fails, then the agent edits a file.
constexpr std::string_view COMMIT_LINES
    = R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"@CWD@","sessionId":"s1","version":"2.1.17","gitBranch":"main","message":{"model":"claude-opus-4-7","id":"msg_1","type":"message","role":"assistant","content":[{"type":"thinking","thinking":"The parser fix is ready;\ncommit it.","signature":"c2ln"},{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"git add -A && git commit -m \"Fix the parser\"","description":"Commit the fix"}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":10,"output_tokens":50}},"type":"assistant","uuid":"u1","timestamp":"2026-01-14T19:20:03.219Z"})"
      "\n"
      R"({"parentUuid":"u1","isSidechain":false,"userType":"external","cwd":"@CWD@","sessionId":"s1","version":"2.1.17","gitBranch":"main","type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":"[main 1a2b3c4] Fix the parser","is_error":false}]},"uuid":"u2","timestamp":"2026-01-14T19:20:04.000Z","toolUseResult":{"stdout":"[main 1a2b3c4] Fix the parser","stderr":"","interrupted":false,"isImage":false}})"
      "\n"
      R"({"parentUuid":"u2","isSidechain":false,"userType":"external","cwd":"@CWD@","sessionId":"s1","version":"2.1.17","gitBranch":"main","message":{"model":"claude-opus-4-7","id":"msg_2","type":"message","role":"assistant","content":[{"type":"tool_use","id":"toolu_2","name":"Bash","input":{"command":"git push","description":"Push"}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":10,"output_tokens":5}},"type":"assistant","uuid":"u3","timestamp":"2026-01-14T19:20:05.000Z"})"
      "\n"
      R"({"parentUuid":"u3","isSidechain":false,"userType":"external","cwd":"@CWD@","sessionId":"s1","version":"2.1.17","gitBranch":"main","type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"fatal: No configured push destination.","is_error":true,"tool_use_id":"toolu_2"}]},"uuid":"u4","timestamp":"2026-01-14T19:20:06.000Z","toolUseResult":"Error: fatal: No configured push destination."})"
      "\n";
// Kept apart from the commit lines so that the test can append it later. It goes on from their
// last record, u4, and holds an edit and its result, one JSON record a line.
constexpr std::string_view EDIT_LINES
    = R"({"parentUuid":"u4","isSidechain":false,"userType":"external","cwd":"@CWD@","sessionId":"s1","version":"2.1.17","gitBranch":"main","message":{"model":"claude-opus-4-7","id":"msg_3","type":"message","role":"assistant","content":[{"type":"tool_use","id":"toolu_3","name":"Edit","input":{"file_path":"@CWD@/file.txt","old_string":"Fix the parser","new_string":"edited"}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":10,"output_tokens":5}},"type":"assistant","uuid":"u5","timestamp":"2026-01-14T19:21:00.000Z"})"
      "\n"
      R"({"parentUuid":"u5","isSidechain":false,"userType":"external","cwd":"@CWD@","sessionId":"s1","version":"2.1.17","gitBranch":"main","type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_3","type":"tool_result","content":"The file @CWD@/file.txt has been updated."}]},"uuid":"u6","timestamp":"2026-01-14T19:21:01.000Z","toolUseResult":{"filePath":"@CWD@/file.txt","oldString":"Fix the parser","newString":"edited","originalFile":"Fix the parser\n","structuredPatch":[{"oldStart":1,"oldLines":1,"newStart":1,"newLines":1,"lines":["-Fix the parser","+edited"]}],"userModified":false,"replaceAll":false}})"
      "\n";

std::string in_folder(std::string_view lines, const std::filesystem::path& folder)
{
    std::string text(lines);
    const std::string marker = "@CWD@";
    // The search goes on from where the folder was just put in, so the folder's path must not
    // contain the marker itself. The path goes into JSON as it is, so it must not need escaping
    // either.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.replace(at, marker.size(), folder.string());
    return text;
}

// Reduces the activity to text and outcome so that it can be compared whole. The outcome is true
// for a command that succeeded and false for one that failed.
std::vector<std::pair<std::string, std::optional<bool>>> agent_commands(const GitHub& hub)
{
    std::vector<std::pair<std::string, std::optional<bool>>> commands;
    for (const activity::AgentCommand& command : hub.activity().commands())
        commands.emplace_back(command.text, command.outcome);
    return commands;
}

TEST(SessionHubFeed, BringsTheAgentsGitWorkToTheSharedHub)
{
    TestRepo repo;
    repo.commit("Fix the parser");
    live_diff::test::ScopedHome home;
    const std::filesystem::path transcript = home.projects() / "-work-app" / "s1.jsonl";
    live_diff::test::append(transcript, in_folder(COMMIT_LINES, repo.path()));

    // A UI thread of its own, so that it starts its own session hub and git hub in this HOME.
    std::thread ui([&] {
        GitHub& hub = shared();
        using Commands = std::vector<std::pair<std::string, std::optional<bool>>>;
        const Commands expected {
            { "git add -A", true },
            { "git commit -m \"Fix the parser\"", true },
            { "git push", false },
        };
        // A failed ASSERT leaves only this lambda, so the join below is still reached.
        ASSERT_TRUE(pump_until(hub, [&] { return agent_commands(hub) == expected; }))
            << ::testing::PrintToString(agent_commands(hub));
        EXPECT_EQ(hub.folder(), repo.path().string());

        Lease lease = hub.lease();
        ASSERT_TRUE(pump_until(hub, [&] { return hub.snapshot() != nullptr; }));
        std::vector<activity::ActivityEntry> timeline = hub.activity().timeline(hub.snapshot()->reflog);
        // Three commands of the agent and one reflog entry, newest first: the push at 19:20:05,
        // then add and commit of the call at 19:20:03 in the order written, then the repository's
        // own commit, which the fixture dates far earlier.
        ASSERT_EQ(timeline.size(), 4u);
        EXPECT_EQ(timeline[0].label, "git push");
        EXPECT_EQ(timeline[1].label, "git add");
        EXPECT_EQ(timeline[2].label, "git commit");
        ASSERT_TRUE(timeline[2].thought);
        EXPECT_EQ(**timeline[2].thought, "The parser fix is ready;\ncommit it.");
        EXPECT_EQ(timeline[3].detail, "Fix the parser"); // the repository's own reflog
        EXPECT_FALSE(timeline[3].from_agent);

        // A late subscriber is handed the session so far; the edit that follows asks the worker
        // to read the working tree again.
        auto probe = std::make_shared<Probe>();
        GitHub probed { std::make_unique<SessionHubFeed>(live_diff::hub::shared()), probe_start(probe) };
        Lease probed_lease = probed.lease();
        // One pump is enough to bring in the session so far. The agent's past git commands fill
        // the activity but send no "refs"; the worker is just told the folder.
        probed.pump();
        EXPECT_EQ(agent_commands(probed), expected);
        EXPECT_EQ(sent(*probe), (Names { "follow " + repo.path().string() }));
        live_diff::test::append(transcript, in_folder(EDIT_LINES, repo.path()));
        Names touched;
        EXPECT_TRUE(pump_until(probed, [&] {
            std::ranges::move(sent(*probe), std::back_inserter(touched));
            return !touched.empty();
        }));
        EXPECT_EQ(touched, (Names { "status" }));
    });
    // The thread uses this function's variables by reference, so it has to end before they do.
    ui.join();
}

} // namespace
} // namespace git_view::hub
