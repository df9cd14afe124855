// Against the real peer: the pinned `codex app-server`, launched and supervised by the runtime itself.
#include "codex/runtime/runtime.hpp"
#include "codex/tests/real_codex.hpp"
#include "codex/tests/runtime/runtime_support.hpp"
#include "codex/tests/test_json.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/fixtures.hpp"
#include "shell/process_launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace codex::test {
namespace {

namespace fs = std::filesystem;
using namespace runtime;
using namespace std::chrono_literals;
using platform::testing::ScopedEnv;
using state::RuntimeState;
using Event = CodexRuntimeEvent;

// The fields taken from a process's stat line. The state is a single letter, of which "Z" marks a
// zombie.
struct ProcStat {
    pid_t pid;
    std::string command;
    std::string state;
    pid_t parent;
    pid_t group;
};

// Every process of this machine, read from /proc.
std::vector<ProcStat> processes()
{
    std::vector<ProcStat> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Process folders have purely numeric names; entries such as /proc/self or /proc/meminfo
        // are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read. The line then stays empty, the
        // searches below find nothing and the entry is skipped.
        std::getline(stat, line);
        // The command stands in parentheses and may itself hold blanks and parentheses, so the
        // first " (" and the last ") " delimit it. In "42 (a) b) S 1 42", open is 2 and close is
        // 8, which gives the command "a) b" and leaves "S 1 42" for the fields after it.
        size_t open = line.find(" (");
        size_t close = line.rfind(") ");
        if (open == std::string::npos || close == std::string::npos)
            continue;
        ProcStat process { pid_t(std::stoi(name)), line.substr(open + 2, close - open - 2), {}, 0, 0 };
        std::istringstream rest(line.substr(close + 2));
        rest >> process.state >> process.parent >> process.group;
        found.push_back(std::move(process));
    }
    return found;
}

// The App Server that `parent` started.
std::optional<pid_t> server_of(pid_t parent)
{
    // Matching on the parent keeps out a codex that something else on this machine has started.
    for (const ProcStat& process : processes())
        if (process.parent == parent && process.command == "codex")
            return process.pid;
    return std::nullopt;
}

// Live (not zombie) processes of the process group `group`.
size_t live_members(pid_t group)
{
    // A zombie no longer runs but keeps its entry until its parent reaps it, so counting it would
    // report a leftover that is not there.
    auto all = processes();
    return size_t(std::count_if(all.begin(), all.end(),
        [&](const ProcStat& process) { return process.group == group && process.state != "Z"; }));
}

// Polls every 50 ms until the process is gone. The limit is looked at just while it still runs, so
// a process that has already ended gives true even with a limit of zero.
bool gone_within(pid_t pid, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_launch::running(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Gives a test the real program, a Codex home of its own in a temporary folder and a vault in
// memory, so neither the user's Codex folder nor a system key store is used. Events that
// finished() passes over are kept in m_seen, because commands may finish in another order than the
// one a test asks about.
class RealRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto program = test::codex_program();
        // The macro has to leave SetUp, as the next statement dereferences program.
        if (!program)
            ORVILAN_MISSING_PEER(test::CODEX_MISSING);
        m_settings.executable_path = program->string();
    }

    /// The CommandFinished of `method`, seen already or next, keeping every event in `m_seen`.
    std::optional<Event::CommandFinished> finished(EventReceiver& events, std::string_view method)
    {
        auto matches = [&](const Event& event) {
            auto* value = std::get_if<Event::CommandFinished>(&event.value);
            return value && value->method == method;
        };
        // The oldest match is taken and erased, so a second call for the same method waits for a
        // new result instead of returning this one again.
        for (auto event = m_seen.begin(); event != m_seen.end(); ++event)
            if (matches(*event)) {
                // Copied out before erase(), which invalidates the iterator.
                auto found = std::get<Event::CommandFinished>(event->value);
                m_seen.erase(event);
                return found;
            }
        auto found = events_until(events, matches, 60s);
        // An empty list or a last event that does not match means the wait ended without a result.
        // What came is still kept for later calls.
        if (found.empty() || !matches(found.back())) {
            m_seen.insert(m_seen.end(), found.begin(), found.end());
            return std::nullopt;
        }
        // All but the match itself, which goes to the caller.
        m_seen.insert(m_seen.end(), found.begin(), found.end() - 1);
        return std::get<Event::CommandFinished>(found.back().value);
    }

    platform::TempFolder m_home;
    // Must be declared after m_home, whose path it reads. Destruction runs in reverse, so the
    // variable is restored before the folder goes.
    ScopedEnv m_env { { "CODEX_HOME", m_home.path().string() } };
    settings::CodexClientSettings m_settings;
    std::shared_ptr<test::MemoryVault> m_vault = std::make_shared<test::MemoryVault>();
    std::vector<Event> m_seen;
};

TEST_F(RealRuntime, LaunchesControlsMirrorsAndEndsTheServer)
{
    // Held in an optional so that the test can destroy the runtime midway and then look for
    // leftovers.
    std::optional<CodexRuntime> runtime
        = CodexRuntime::spawn_target(m_settings, "orvilan-desktop/0.1.0", std::nullopt, m_vault);
    auto started = events_until(
        runtime->events(),
        [](const Event& event) {
            // Failed and Recovering end the wait as well, so a bad start is reported at once with
            // its state messages and not after 60 seconds.
            return is_state(event, RuntimeState::Ready) || is_state(event, RuntimeState::Failed)
                || is_state(event, RuntimeState::Recovering);
        },
        60s);
    ASSERT_FALSE(started.empty());
    ASSERT_TRUE(is_state(started.back(), RuntimeState::Ready))
        << testing::PrintToString(test::state_messages(started));
    EXPECT_EQ(std::get<Event::State>(started.back().value).detail, "codex-cli 0.149.1");
    auto server = server_of(::getpid());
    ASSERT_TRUE(server) << "no codex process below the test";

    // The test sends no command for account/read or model/list; the runtime asks for both by
    // itself once it is connected.
    auto account = finished(runtime->events(), "account/read");
    ASSERT_TRUE(account);
    auto models = finished(runtime->events(), "model/list");
    ASSERT_TRUE(models);
    // The fresh home holds no login, so an error answer is as good as a model list here.
    EXPECT_TRUE(models->result || models->error);

    ASSERT_EQ(runtime
                  ->try_send({ CodexRuntimeCommand::StartThread {
                      m_home.path().string(), std::nullopt, std::nullopt } })
                  .status,
        CodexRuntime::SendStatus::Sent);
    auto thread = finished(runtime->events(), "thread/start");
    ASSERT_TRUE(thread);
    ASSERT_FALSE(thread->error) << thread->error->message;
    // The server chooses the id; the commands below need it to name this thread.
    const std::string thread_id = *thread->result->find("thread")->find("id")->as_string();

    runtime->try_send({ CodexRuntimeCommand::DetachThread { thread_id } });
    // Waiting for the unsubscribe to finish makes the attach that follows a real resume and not a
    // race with the detach.
    auto detached = finished(runtime->events(), "thread/unsubscribe");
    ASSERT_TRUE(detached);
    EXPECT_FALSE(detached->error) << detached->error->message;
    runtime->try_send({ CodexRuntimeCommand::AttachThread { thread_id } });
    auto attached = finished(runtime->events(), "thread/resume");
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->thread_id, thread_id);

    bool discovered = false;
    // The snapshot may have come while finished() waited for something else, and then it is in
    // m_seen and will not come again from the channel.
    for (const auto& event : m_seen)
        discovered = discovered || std::holds_alternative<Event::DiscoverySnapshot>(event.value);
    if (!discovered) {
        auto pages = events_until(
            runtime->events(),
            [](const Event& event) { return std::holds_alternative<Event::DiscoverySnapshot>(event.value); },
            20s);
        discovered = !pages.empty() && std::holds_alternative<Event::DiscoverySnapshot>(pages.back().value);
    }
    EXPECT_TRUE(discovered) << "no thread/list page reached the UI";

    // This App Server has no item pages: the mirror says so and reads coarser history.
    runtime->try_send({ CodexRuntimeCommand::StartMirror { thread_id } });
    auto mirrored = events_until(
        runtime->events(),
        [](const Event& event) {
            // Syncing is just progress. A snapshot or any other status settles which way the
            // mirror went.
            auto* snapshot = std::get_if<Event::MirrorSnapshot>(&event.value);
            auto* status = std::get_if<Event::MirrorStatus>(&event.value);
            return snapshot || (status && status->status != state::CodexMirrorStatus::Syncing);
        },
        30s);
    ASSERT_FALSE(mirrored.empty());
    // Whether the turn pages then serve or not, the mirror has left item pages behind.
    if (auto* snapshot = std::get_if<Event::MirrorSnapshot>(&mirrored.back().value)) {
        EXPECT_NE(snapshot->fidelity, state::CodexMirrorFidelity::Items);
        // -32601 is the JSON-RPC code for a method that was not found, so the warning shows why
        // the mirror fell back.
        EXPECT_NE(
            snapshot->warning.value_or("").find("thread/items/list unavailable with protocol code -32601"),
            std::string::npos);
    } else {
        EXPECT_NE(
            std::get<Event::MirrorStatus>(mirrored.back().value).fidelity, state::CodexMirrorFidelity::Items)
            << std::get<Event::MirrorStatus>(mirrored.back().value).message;
    }

    // Destroying the runtime is what has to end the server; no stop command is sent before it.
    runtime.reset();
    EXPECT_TRUE(gone_within(*server, 10s)) << "the App Server outlived its runtime";
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The server's pid is used as its group id, which relies on the server leading a process group
    // of its own. Helpers in that group may take a moment longer than the leader, hence the extra
    // 5 seconds.
    while (live_members(*server) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(live_members(*server), 0u) << "something of the server's group is left";
}

// Our process is killed outright: the App Server must not stay behind.
TEST_F(RealRuntime, KilledOwnerLeavesNoServer)
{
    // Carries the server's pid from the forked owner to the test, as decimal text.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forked before a runtime exists in this process, so its threads and its server belong to the
    // child alone.
    pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(ready[0]);
        // The child must not return into the test framework, so it makes no assertions: it reports
        // over the pipe and then pauses until it is killed.
        auto runtime = CodexRuntime::spawn_target(m_settings, "orvilan-desktop/0.1.0", std::nullopt, m_vault);
        auto started = events_until(
            runtime.events(), [](const Event& event) { return is_state(event, RuntimeState::Ready); }, 60s);
        auto server = server_of(::getpid());
        // "0" stands for an owner that did not reach Ready or whose server was not found; the
        // check on the pid below then fails.
        std::string text = server && !started.empty() && is_state(started.back(), RuntimeState::Ready)
            ? std::to_string(*server)
            : "0";
        (void)!::write(ready[1], text.data(), text.size());
        ::close(ready[1]);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // Bounded: an owner that never reports is killed like one that did, so that its server goes with it
    // instead of outliving a test that the harness ends at its time limit.
    std::string text;
    char buffer[32];
    // Longer than the owner's own 60 second wait, so that its "0" can still arrive.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable { ready[0], POLLIN, 0 };
        // The check on the remaining time comes first because poll() takes a negative timeout as
        // no limit at all.
        if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0)
            break;
        // The pid may come in pieces, so reading goes on until the write end is closed, an error
        // occurs or the time is up.
        const ssize_t count = ::read(ready[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, size_t(count));
    }
    ::close(ready[0]);
    // No text counts as 0. The value is judged after the kill and the wait, so a failed assertion
    // leaves no owner behind. SIGKILL runs no destructors, so the server's end cannot rest on the
    // runtime's orderly shutdown.
    pid_t server = text.empty() ? 0 : std::stoi(text);
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    ASSERT_GT(server, 1) << "the owner never reached Ready";
    EXPECT_TRUE(gone_within(server, 10s)) << "the App Server outlived the killed owner";
}

} // namespace
} // namespace codex::test
