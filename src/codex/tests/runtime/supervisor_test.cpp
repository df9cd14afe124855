/*
 * Checks the supervisor through the runtime handle, with shell scripts in place of the Codex
 * program and small local servers in place of its endpoints. An owned start goes through locating
 * the program, its version, the credential, the process, readiness and the WebSocket handshake,
 * and the tests stop it at several of these points and read the resulting states and warnings.
 * Each new attempt raises the generation carried by the events. A failure leads either to a timed
 * retry or to a state that waits for the user. Remote runs share the event stream but start no
 * process. The helpers for the process group and the readiness address are also tested alone.
 */
#include "codex/runtime/process_group.hpp"
#include "codex/runtime/runtime.hpp"
#include "codex/runtime/supervisor.hpp"
#include "codex/tests/runtime/fake_codex.hpp"
#include "codex/tests/runtime/runtime_support.hpp"
#include "codex/tests/scripted_server.hpp"
#include "codex/tests/test_json.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "shell/process_launch.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace codex::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ScopedEnv;
using state::RuntimeState;
using test::events_until;
using test::is_state;
using test::state_messages;
using Event = CodexRuntimeEvent;

// The self-test returns a line of text on success, so the test looks for the parts that say the
// child ended together with its group.
TEST(ProcessGroup, KillingTheGroupEndsTheGrandchild)
{
    auto result = process_tree_self_test();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(result->starts_with("group ")) << *result;
    EXPECT_NE(result->find(" ended with its child "), std::string::npos) << *result;
    // 2^40 does not fit a 32-bit pid. Cut to 32 bits it would become 0, which POSIX kill() takes
    // as the caller's own process group, so the value must be refused before any conversion.
    EXPECT_EQ(process_group::JobObject::for_leader(int64_t(1) << 40).error().text(),
        "the Codex process id is out of range");
}

// The address comes from the output of the owned server, so it is held to plain HTTP, a loopback
// host and the path /readyz.
TEST(Readiness, OnlyLoopbackHttpReadyz)
{
    // `error` is empty for an address that must be accepted.
    struct Case {
        std::string_view url;
        std::optional<std::string_view> error;
    };
    for (auto [url, error] :
        std::initializer_list<Case> { { "http://127.0.0.1:4000/readyz", std::nullopt },
            { "http://[::1]:4000/readyz", std::nullopt }, { "http://LOCALHOST:4000/readyz", std::nullopt },
            { "http://127.9.0.1/readyz", std::nullopt },
            { "http://127.0.0.1:4000/health", "owned App Server readiness endpoint is not loopback /readyz" },
            { "http://10.0.0.1:4000/readyz", "owned App Server readiness endpoint is not loopback /readyz" },
            { "https://127.0.0.1:4000/readyz", "owned App Server readiness endpoint must use loopback HTTP" },
            { "http:///readyz", "owned App Server readiness endpoint has no host" },
            { "", "owned App Server reported an invalid readiness endpoint" },
            { "not a url", "owned App Server reported an invalid readiness endpoint" } }) {
        auto target = readiness_target(url);
        EXPECT_EQ(bool(target), !error) << url;
        // The text is compared only when a refusal was both expected and received; the check above
        // has already reported a mismatch.
        if (!target && error) {
            EXPECT_EQ(target.error().text(), *error) << url;
        }
    }
}

TEST(Readiness, WaitsThroughUnavailableAnswersUntilTheDeadline)
{
    auto started = std::chrono::steady_clock::now();
    // Answers 503 during the first second and 200 after it, so a wait that gave up at the first
    // 503 would fail.
    test::HttpResponder flaky([&] { return std::chrono::steady_clock::now() - started < 1s ? 503 : 200; });
    auto target = readiness_target("http://127.0.0.1:" + std::to_string(flaky.port()) + "/readyz");
    ASSERT_TRUE(target);
    EXPECT_TRUE(wait_until_ready(*target, 5s));
    // At least three requests: the wait keeps asking at short intervals within that second and
    // does not sleep through to the deadline.
    EXPECT_GT(flaky.requests(), 2);

    test::HttpResponder down([] { return 503; });
    auto never = readiness_target("http://localhost:" + std::to_string(down.port()) + "/readyz");
    ASSERT_TRUE(never);
    // This server never turns ready, so the wait must end by its own limit of 1 s and report the
    // timeout, not the 503.
    auto waited = wait_until_ready(*never, 1s);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().text(), "owned App Server did not become ready before the timeout");
}

// Both errors come back from spawn_remote itself, so a caller learns of a bad profile without
// reading any events.
TEST(Spawn, RemoteNeedsAValidProfile)
{
    settings::CodexClientSettings settings;
    auto none = CodexRuntime::spawn_remote(settings, "orvilan-desktop/0.1.0");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no remote Codex App Server profile is configured");
    settings.remote
        = settings::RemoteCodexServerSettings { { "lab", "Lab", "ws://insecure.example/", "t", "/" }, {} };
    auto invalid = CodexRuntime::spawn_remote(settings, "orvilan-desktop/0.1.0");
    ASSERT_FALSE(invalid);
    // The expected text is taken from validate(), so the test requires that its reason is passed
    // on unchanged and does not depend on the wording.
    EXPECT_EQ(invalid.error().text(), settings.remote->profile.validate().error().text());
}

// Gives each test its own folder, environment and credential vault, so that neither an installed
// Codex nor the user's files can affect the result.
class OwnedSupervisor : public ::testing::Test {
protected:
    // The path is not checked here; the test for a missing program relies on that to name a file
    // that does not exist.
    settings::CodexClientSettings settings_with(const fs::path& codex)
    {
        settings::CodexClientSettings settings;
        settings.executable_path = codex.string();
        return settings;
    }
    // Must stay declared before m_env, whose initializer uses its path: members are built in the
    // order of declaration.
    platform::TempFolder m_folder;
    // Without PATH the search cannot find a Codex on the machine, and HOME leads into the
    // temporary folder.
    ScopedEnv m_env { { "PATH", std::nullopt }, { "HOME", m_folder.path().string() } };
    // Shared with the supervisor, so a test can still make the vault fail through its own pointer.
    std::shared_ptr<test::MemoryVault> m_vault = std::make_shared<test::MemoryVault>();
};

// A missing program is not retried: the supervisor reports Failed and stays alive, reading
// commands.
TEST_F(OwnedSupervisor, MissingCodexWaitsForTheUserAndShutdownEnds)
{
    auto runtime
        = CodexRuntime::spawn_target(settings_with(m_folder.path() / "nothing"), "v", std::nullopt, m_vault);
    auto events = events_until(
        runtime.events(), [](const Event& event) { return is_state(event, RuntimeState::Failed); });
    auto states = state_messages(events);
    // Exactly two states, so nothing was attempted between the search and the failure.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], "Locating Codex 0.149.1");
    EXPECT_TRUE(states[1].starts_with("Codex executable was not found.")) << states[1];
    EXPECT_EQ(events.front().generation, 1u);
    ASSERT_EQ(runtime.try_send({ CodexRuntimeCommand::Shutdown {} }).status, CodexRuntime::SendStatus::Sent);
    // The channel must close without another event; one more state or warning would make this
    // result something other than closed.
    auto rest = runtime.events().recv_timeout(5s);
    EXPECT_TRUE(rest.is_closed()) << "the runtime ended without starting anything";
    // After the end a command is handed back with the status, so the caller still has it.
    auto late = runtime.try_send({ CodexRuntimeCommand::Refresh {} });
    EXPECT_EQ(late.status, CodexRuntime::SendStatus::Disconnected);
    EXPECT_TRUE(late.command);
}

// A wrong version is not retried by itself, since another attempt would find the same program; a
// Restart from the user begins the next one.
TEST_F(OwnedSupervisor, UnsupportedVersionIsIncompatibleUntilRestart)
{
    fs::path codex = test::fake_codex(m_folder.path() / "old", "codex-cli 0.148.0");
    auto runtime = CodexRuntime::spawn_target(settings_with(codex), "v", std::nullopt, m_vault);
    runtime.try_send({ CodexRuntimeCommand::StartMirror { "m" } });
    auto events = events_until(runtime.events(),
        [](const Event& event) { return is_state(event, RuntimeState::IncompatibleCodex); });
    ASSERT_FALSE(events.empty());
    auto& incompatible = std::get<Event::State>(events.back().value);
    EXPECT_EQ(incompatible.message,
        "Codex codex-cli 0.148.0 is unsupported; install codex-cli 0.149.1 or select that executable");
    // The detail is the bare version output, kept apart from the sentence meant for the user.
    EXPECT_EQ(incompatible.detail, "codex-cli 0.148.0");
    runtime.try_send({ CodexRuntimeCommand::Refresh {} }); // discarded while waiting
    // Queued behind Refresh, so the supervisor has to read and drop Refresh before it gets here.
    runtime.try_send({ CodexRuntimeCommand::Restart {} });
    auto again = events_until(
        runtime.events(), [](const Event& event) { return is_state(event, RuntimeState::LocatingCodex); });
    ASSERT_FALSE(again.empty());
    // Generation 2 is the first attempt after the wait. Had Refresh also started one, the numbers
    // would not follow on like this.
    EXPECT_EQ(again.back().generation, 2u);
}

// A server that dies during start-up four times: three retries with growing delays, then Failed.
TEST_F(OwnedSupervisor, BoundedRecoveryAfterRepeatedStartupExits)
{
    // The script passes the version check and then exits with 1 when it is run as the server, so
    // each attempt fails at the same point.
    fs::path codex = test::fake_codex(m_folder.path() / "dying", "codex-cli 0.149.1", "exit 1");
    auto started = std::chrono::steady_clock::now();
    auto runtime = CodexRuntime::spawn_target(settings_with(codex), "v", std::nullopt, m_vault);
    // The limit is raised to 30 s because the delays alone take 7 s.
    auto events = events_until(
        runtime.events(), [](const Event& event) { return is_state(event, RuntimeState::Failed); }, 30s);
    std::vector<bool> retries;
    std::vector<std::string> warnings;
    for (const auto& event : events) {
        if (auto* exited = std::get_if<Event::ServerExited>(&event.value))
            retries.push_back(exited->will_retry);
        if (auto* warning = std::get_if<Event::Warning>(&event.value))
            warnings.push_back(warning->message);
    }
    // Four exits for three retries: the last one already says that no retry follows.
    EXPECT_EQ(retries, (std::vector<bool> { true, true, true, false }));
    // One warning for each exit. The status in its text is the 1 the script exits with.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0], "owned App Server exited during WebSocket startup (status=Some(1))");
    std::vector<std::string> recovering;
    for (const auto& message : state_messages(events))
        if (message.starts_with("Codex App Server exited"))
            recovering.push_back(message);
    // The delay doubles from 1 s to 2 s to 4 s.
    EXPECT_EQ(recovering,
        (std::vector<std::string> { "Codex App Server exited; retrying in 1 second(s)",
            "Codex App Server exited; retrying in 2 second(s)",
            "Codex App Server exited; retrying in 4 second(s)" }));
    EXPECT_EQ(state_messages(events).back(),
        "Codex App Server stopped after three recovery attempts. Use Restart to try again.");
    // The first attempt is generation 1 and three retries bring it to 4; the final Failed state
    // belongs to the last attempt and does not open a new one.
    EXPECT_EQ(events.back().generation, 4u);
    // 1 + 2 + 4 = 7 s, so the announced delays were really waited out.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 7s);
}

TEST_F(OwnedSupervisor, TokenThatCannotBeStoredFailsBeforeAnyProcessStarts)
{
    // The script creates this file when it runs as the server, so its absence shows that the
    // server was not started.
    fs::path marker = m_folder.path() / "started";
    fs::path codex
        = test::fake_codex(m_folder.path() / "ok", "codex-cli 0.149.1", "touch '" + marker.string() + "'");
    // Set before the spawn, because the supervisor may reach the vault at any time after it.
    m_vault->store_failure = "locked";
    auto runtime = CodexRuntime::spawn_target(settings_with(codex), "v", std::nullopt, m_vault);
    // The wait is for Recovering and not Failed: a vault that is locked now may open later, so
    // this failure is retried.
    auto events = events_until(
        runtime.events(), [](const Event& event) { return is_state(event, RuntimeState::Recovering); });
    // Each warning overwrites the flag, so the credential warning has to be the last one before
    // Recovering.
    bool warned = false;
    for (const auto& event : events)
        if (auto* warning = std::get_if<Event::Warning>(&event.value))
            warned = warning->message.starts_with(
                "could not load the owned App Server credential: could not store");
    EXPECT_TRUE(warned);
    // Checked once the attempt has ended in Recovering, when its server would already have been
    // started.
    EXPECT_FALSE(fs::exists(marker));
}

// The whole owned road against a fake server: markers, readiness, the WebSocket, the handshake; then
// dropping the handle ends the server's process group.
TEST_F(OwnedSupervisor, ReachesReadyAndDropEndsTheProcessGroup)
{
    test::HttpResponder ready([] { return 200; });
    // Plays the server for one connection: the HTTP upgrade comes first, then the initialize
    // request, and the answer must carry its id 1.
    test::ScriptedServer server([](test::ScriptedConnection& connection, test::ScriptedServer& self) {
        connection.read_request();
        connection.accept_upgrade();
        auto initialize = connection.read_frame();
        // No frame means the connection has ended, so there is nothing to answer.
        if (!initialize)
            return;
        connection.send_frame(1,
            R"({"id":1,"result":{"codexHome":"/h","platformFamily":"unix","platformOs":"linux","userAgent":"orvilan-desktop/0.149.1"}})");
        // Keeps the connection in use until the test is over; if the handler returned here, the
        // session could see a closed socket and leave Ready.
        self.wait_until_stopped();
    });
    fs::path pid_file = m_folder.path() / "pid";
    // The script writes its pid, prints the readiness address and the WebSocket address, and then
    // becomes sleep. Because of exec the process keeps its pid, so the number in the file is that
    // of the process that must end. The extra spaces around the second address must be trimmed by
    // the reader.
    fs::path codex = test::fake_codex(m_folder.path() / "fake", "codex-cli 0.149.1",
        "echo $$ > '" + pid_file.string()
            + "'\necho \"readyz: http://127.0.0.1:" + std::to_string(ready.port())
            + "/readyz\"\necho \"   listening on:  " + server.url() + "  \"\nexec sleep 60");
    // Held in an optional so that the test can drop the handle at a chosen moment.
    std::optional<CodexRuntime> runtime
        = CodexRuntime::spawn_target(settings_with(codex), "orvilan-desktop/0.1.0", std::nullopt, m_vault);
    auto events = events_until(
        runtime->events(), [](const Event& event) { return is_state(event, RuntimeState::Ready); });
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(is_state(events.back(), RuntimeState::Ready))
        << testing::PrintToString(state_messages(events));
    bool endpoint = false;
    // Compared with the plain URL, which shows that the padding the script printed was removed.
    for (const auto& event : events)
        if (auto* value = std::get_if<Event::Endpoint>(&event.value))
            endpoint = value->endpoint == server.url();
    EXPECT_TRUE(endpoint);
    // Starts at 0, so a file that cannot be read gives a pid that the next check refuses, and no
    // foreign process is looked up.
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 1);
    EXPECT_TRUE(process_launch::running(pid));
    // Dropping the handle is the only signal given. The script would sleep for 60 s, so its end
    // within the 10 s below comes from the drop.
    runtime.reset();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process_launch::running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(process_launch::running(pid)) << "the fake server outlived its runtime";
}

// Dropping the handle must not block even when the queue has no room for Shutdown; the command
// then has to arrive once the supervisor reads again.
TEST_F(OwnedSupervisor, DroppingAHandleWithAFullQueueDeliversShutdownLater)
{
    // This script gives no version and just sleeps, which keeps the supervisor busy with its probe
    // while the test fills the queue.
    fs::path codex = test::write_script(m_folder.path() / "slow", "codex", "exec sleep 30");
    std::optional<CodexRuntime> runtime
        = CodexRuntime::spawn_target(settings_with(codex), "v", std::nullopt, m_vault);
    // The supervisor probes for 2 s and reads no command meanwhile.
    for (size_t index = 0; index < COMMAND_CAPACITY; ++index)
        ASSERT_EQ(
            runtime->try_send({ CodexRuntimeCommand::Refresh {} }).status, CodexRuntime::SendStatus::Sent);
    // One command more than the capacity: it is refused at once and handed back unchanged, so the
    // caller can send it again.
    auto full = runtime->try_send({ CodexRuntimeCommand::SetForeground { true } });
    EXPECT_EQ(full.status, CodexRuntime::SendStatus::Full);
    ASSERT_TRUE(full.command);
    EXPECT_TRUE(std::holds_alternative<CodexRuntimeCommand::SetForeground>(full.command->value));
    // The mirror directive never waits for the queue.
    EXPECT_EQ(runtime->try_send({ CodexRuntimeCommand::StartMirror { "a" } }).status,
        CodexRuntime::SendStatus::Sent);
    EXPECT_EQ(runtime->try_send({ CodexRuntimeCommand::StartMirror { "b" } }).status,
        CodexRuntime::SendStatus::Sent);
    auto directive = runtime->mirror();
    // The directive holds the latest value and a count of changes: "a" makes it 1 and "b" makes it
    // 2, and "a" is not kept.
    EXPECT_EQ(directive->read(), std::make_pair(std::optional<std::string>("b"), uint64_t(2)));
    auto dropped_at = std::chrono::steady_clock::now();
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 100ms) << "dropping never waits";
    // The supervisor holds the directive while it runs: once it lets go, Shutdown has reached it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The test's own pointer counts as one, and the handle has already let go, so a count above 1
    // means the supervisor is still running.
    while (directive.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(directive.use_count(), 1) << "the supervisor never ended";
    // Ending clears the directive, and the clearing counts as a change too: the count goes from 2
    // to 3.
    EXPECT_EQ(directive->read(), std::make_pair(std::optional<std::string>(), uint64_t(3)));
}

// A missing credential cannot be cured by trying again, so the supervisor stops in the same state
// that a wrong version leads to.
TEST(RemoteSupervisor, MissingCredentialStopsRetrying)
{
    settings::CodexClientSettings settings;
    settings.remote
        = settings::RemoteCodexServerSettings { { "lab", "Lab", "wss://127.0.0.1:1/ws", "lab-token", "/" },
              {} };
    // The vault is empty. Unlike the owned server's token, a remote credential is not created on
    // demand, so the attempt ends with a warning.
    auto runtime = CodexRuntime::spawn_remote(settings, "v", std::make_shared<test::MemoryVault>());
    ASSERT_TRUE(runtime);
    auto events = events_until(runtime->events(),
        [](const Event& event) { return is_state(event, RuntimeState::IncompatibleCodex); });
    auto states = state_messages(events);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], "Connecting to remote App Server Lab");
    EXPECT_EQ(states[1],
        "Remote App Server failed authentication, TLS, schema, or exact-version validation. Automatic retry "
        "is stopped.");
    // The warning lies between the two states, at index 1, so the reason reaches the user before
    // the state that stops the retries. Two states were checked above, so the index exists.
    auto* warning = std::get_if<Event::Warning>(&events[1].value);
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->message, "remote App Server capability credential is not installed");
}

// A lost remote connection is retried after a delay with a random part, which keeps many clients
// from returning at the same moment.
TEST(RemoteSupervisor, TransportFailureRetriesWithJitter)
{
    // Lets a short-lived server pick a port and frees it again, so that the connection attempt is
    // likely to be refused at once.
    uint16_t port = [] {
        test::ScriptedServer probe([](test::ScriptedConnection&, test::ScriptedServer&) {});
        return probe.port(); // nothing listens there once the probe is gone
    }();
    settings::CodexClientSettings settings;
    settings.remote = settings::RemoteCodexServerSettings {
        { "lab", "Lab", "wss://127.0.0.1:" + std::to_string(port) + "/ws", "lab-token", "/" },
        { { { server::CodexServerId::remote("lab"), "kept" } }, std::nullopt }
    };
    auto vault = std::make_shared<test::MemoryVault>();
    // Puts the token in the vault first; without it the run would stop at the credential and not
    // reach the connection.
    ASSERT_TRUE(vault->get_or_create("lab-token"));
    auto runtime = CodexRuntime::spawn_remote(settings, "v", vault);
    ASSERT_TRUE(runtime);
    auto events = events_until(
        runtime->events(), [](const Event& event) { return is_state(event, RuntimeState::Recovering); });
    auto states = state_messages(events);
    ASSERT_FALSE(states.empty());
    const std::string& recovering = states.back();
    ASSERT_TRUE(recovering.starts_with("Remote App Server connection lost; retrying in 1.")) << recovering;
    // stod reads the number after the fixed text and stops at the unit: "1.13 second(s)" would
    // give 1.13.
    double seconds
        = std::stod(recovering.substr(std::string("Remote App Server connection lost; retrying in ").size()));
    // The first delay is 1 s plus up to a quarter of it, so the value lies from 1.0 to 1.25.
    EXPECT_GE(seconds, 1.0);
    EXPECT_LE(seconds, 1.25);
    for (const auto& event : events)
        EXPECT_FALSE(std::holds_alternative<Event::ServerExited>(event.value))
            << "only the owned server exits";
}

} // namespace
} // namespace codex::runtime
