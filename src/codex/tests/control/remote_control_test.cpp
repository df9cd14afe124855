// Task control of a remote App Server over wss:// through a TLS proxy with a test CA: the real pinned
// server behind it, and scripted peers that refuse the credential or answer as another program. The
// only way to trust the test CA is the system's trust-store setting, so each case runs in a child
// process whose SSL_CERT_FILE names it.
#include "codex/tests/control/control_support.hpp"
#include "codex/tests/real_codex.hpp"
#include "codex/tests/runtime/runtime_support.hpp"
#include "codex/tests/scripted_server.hpp"
#include "collaboration/tests/tls_proxy.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

namespace codex::test {
namespace {

using namespace std::chrono_literals;

// The first "listening on: ws://..." that the App Server writes to standard error once it is bound, or
// nothing when none comes in `limit`. What follows is drained by `drain`, so the server never waits on a
// full pipe.
std::optional<std::string> listening_address(int standard_error, std::chrono::milliseconds limit)
{
    constexpr std::string_view SAID = "listening on: ";
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t at = seen.find(SAID);
        size_t end = at == std::string::npos ? at : seen.find('\n', at);
        if (end != std::string::npos)
            return seen.substr(at + SAID.size(), end - at - SAID.size());
        pollfd ready { standard_error, POLLIN, 0 };
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(&ready, 1, int(std::max<int64_t>(left.count(), 0))) <= 0)
            continue;
        char block[4096];
        ssize_t got = ::read(standard_error, block, sizeof block);
        if (got <= 0)
            return std::nullopt;
        seen.append(block, size_t(got));
    }
    return std::nullopt;
}

const char* env_text(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// In the child: control with only the remote profile, until its runtime settles.
TEST(RemoteControlChild, DISABLED_Run)
{
    settings::CodexClientSettings settings;
    settings.remote = settings::RemoteCodexServerSettings {
        { "lab", "Lab", env_text("ORVILAN_TEST_REMOTE_WSS"), "lab-token", "/" }, {}
    };
    auto vault = std::make_shared<MemoryVault>();
    vault->tokens["lab-token"] = env_text("ORVILAN_TEST_REMOTE_TOKEN");
    RecordingHost host;
    control::RuntimeFactory factory { .remote = control::real_runtimes(vault).remote };
    control::TaskControl control(std::move(settings), std::nullopt, std::move(factory), host);
    control.initialize(1000);
    control.select_server(server::CodexServerId::remote("lab"));
    const std::string expect = env_text("ORVILAN_TEST_REMOTE_EXPECT");
    auto settled = [&] {
        auto state = control.servers()->runtime_state;
        if (expect == "ready")
            return state == state::RuntimeState::Ready && !control.servers()->stored_tasks_loading
                && control.servers()->responses_received > 0;
        return state == state::RuntimeState::Failed || state == state::RuntimeState::IncompatibleCodex;
    };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
        control.consume_events();
        std::this_thread::sleep_for(40ms);
    }
    const state::CodexViewState& view = *control.servers();
    std::string lines = std::string(state::label(view.runtime_state)) + ": " + view.status_text + "\n";
    for (const auto& entry : view.diagnostics.entries())
        lines += std::string(entry.category) + ": " + entry.text + "\n";
    ASSERT_TRUE(settled()) << lines;
    if (expect == "ready") {
        EXPECT_EQ(view.status_text, "Codex App Server ready");
        // Outside a room the remote server is read, never written.
        control.fields().remote_cwd = "/";
        control.start_remote_task();
        bool refused = false;
        for (const auto& entry : view.diagnostics.entries())
            refused
                = refused || entry.text == "Join a human collaboration room before starting a REMOTE task";
        EXPECT_TRUE(refused) << lines;
    } else {
        EXPECT_NE(lines.find(expect), std::string::npos) << lines;
    }
}

class RemoteControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!proxy.failure().empty())
            ORVILAN_MISSING_PEER("no TLS proxy: " + proxy.failure());
    }
    /// Runs the child against `upstream` behind the TLS proxy; its whole output.
    void expect_child(const std::string& upstream, const std::string& token, const std::string& expect)
    {
        std::string endpoint = proxy.reserve_endpoint();
        endpoint = endpoint.substr(0, endpoint.rfind('/'));
        ASSERT_TRUE(proxy.forward(endpoint + "/", upstream));
        platform::process::Command child {
            .program = std::filesystem::read_symlink("/proc/self/exe").string(),
            .arguments
            = { "--gtest_also_run_disabled_tests", "--gtest_filter=RemoteControlChild.DISABLED_Run" },
            .environment = { { "SSL_CERT_FILE", proxy.ca_file() }, { "ORVILAN_TEST_REMOTE_WSS", endpoint },
                { "ORVILAN_TEST_REMOTE_TOKEN", token }, { "ORVILAN_TEST_REMOTE_EXPECT", expect } },
        };
        auto output = platform::process::run(child, { .timeout = 120s });
        ASSERT_TRUE(output) << output.error().text();
        EXPECT_TRUE(output->status.success()) << output->standard_output << output->standard_error;
    }

    collaboration::test::TlsProxy proxy;
};

TEST_F(RemoteControl, ReachesTheRealServerThroughTheProxy)
{
    auto program = codex_program();
    if (!program)
        ORVILAN_MISSING_PEER(CODEX_MISSING);
    platform::TempFolder home;
    auto token = platform::crypto::random_token(32);
    ASSERT_TRUE(token);
    // Port 0: the server binds a free port itself and says which, so no other process can take the port
    // between a probe and the bind, and the child connects only once the server listens.
    auto server = platform::process::Child::spawn({
        .program = program->string(),
        .arguments = { "app-server", "--listen", "ws://127.0.0.1:0", "--ws-auth", "capability-token",
            "--ws-token-sha256", platform::crypto::sha256_hex(*token) },
        .environment = { { "CODEX_HOME", home.path().string() } },
        .standard_output = platform::process::Stdio::Null,
        .standard_error = platform::process::Stdio::Pipe,
    });
    ASSERT_TRUE(server) << server.error().text();
    platform::UniqueFd said = std::move(server->standard_error());
    std::optional<std::string> upstream = listening_address(said.get(), 60s);
    std::thread drain([fd = std::move(said)] {
        char block[4096];
        while (::read(fd.get(), block, sizeof block) > 0) { }
    });
    struct Ending {
        platform::process::Child& child;
        std::thread& drain;
        ~Ending()
        {
            (void)child.kill_group(SIGKILL);
            (void)child.wait();
            drain.join();
        }
    } ending { *server, drain };
    ASSERT_TRUE(upstream) << "the App Server never said where it listens";
    ASSERT_TRUE(upstream->starts_with("ws://127.0.0.1:")) << *upstream;
    expect_child(*upstream, *token, "ready");
}

TEST_F(RemoteControl, RefusedCredentialAndAnotherProgramFailVisibly)
{
    ScriptedServer refusing([](ScriptedConnection& connection, ScriptedServer&) {
        if (!connection.read_request().empty())
            connection.write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    auto wrong = platform::crypto::random_token(32);
    ASSERT_TRUE(wrong);
    expect_child(refusing.url("ws"), *wrong, "rejected the capability credential");

    ScriptedServer impostor([](ScriptedConnection& connection, ScriptedServer& self) {
        if (connection.read_request().empty())
            return;
        connection.accept_upgrade();
        if (!connection.read_frame())
            return;
        connection.send_frame(0x1,
            R"({"id":1,"result":{"codexHome":"/home/other/.codex","platformFamily":"unix","platformOs":"linux","userAgent":"Other Agent/2.0.0"}})");
        self.wait_until_stopped();
    });
    expect_child(impostor.url("ws"), *wrong, "userAgent is not exactly");
}

} // namespace
} // namespace codex::test
