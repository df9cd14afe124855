// Against the real peer: the pinned `codex app-server`, installed by scripts/prepare-test-tools.sh.
#include "codex/protocol/message.hpp"
#include "codex/transport/authenticated.hpp"

#include "codex/tests/real_codex.hpp"
#include "codex/tests/scripted_server.hpp"
#include "codex/tests/test_json.hpp"
#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace codex::transport {
namespace {

using namespace std::chrono_literals;
namespace json = platform::json;

// Gives the fixture a port number for the server's listen address. A scripted server with an empty
// handler binds first and reports what it got; the handler can be empty because no connection is
// expected. The number is read while the probe still lives, as a return value is computed before
// local objects are destroyed.
uint16_t free_port()
{
    test::ScriptedServer probe([](test::ScriptedConnection&, test::ScriptedServer&) {});
    return probe.port(); // closed again when the probe goes
}

class RealAppServer : public ::testing::Test {
protected:
    // The steps build on each other: the token's hash and the endpoint both go into the command
    // line, so both must exist before the spawn. A failed assertion here skips the test body, but
    // TearDown still runs and then finds no child.
    void SetUp() override
    {
        auto program = test::codex_program();
        if (!program)
            ORVILAN_MISSING_PEER(test::CODEX_MISSING);
        auto token = platform::crypto::random_token(32);
        ASSERT_TRUE(token);
        m_token = *token;
        m_endpoint = "ws://127.0.0.1:" + std::to_string(free_port());
        // The server is given the SHA-256 of the token, while the clear token stays in the fixture
        // for the client side. CODEX_HOME points at a temporary folder, which keeps the run apart
        // from the Codex configuration of whoever runs the tests.
        platform::process::Command command {
            .program = program->string(),
            .arguments = { "app-server", "--listen", m_endpoint, "--ws-auth", "capability-token",
                "--ws-token-sha256", platform::crypto::sha256_hex(m_token) },
            .environment = { { "CODEX_HOME", m_home.path().string() } },
            .standard_output = platform::process::Stdio::Null,
            .standard_error = platform::process::Stdio::Null,
        };
        auto child = platform::process::Child::spawn(command);
        ASSERT_TRUE(child) << child.error().text();
        m_child.emplace(std::move(*child));
    }

    void TearDown() override
    {
        // Empty when SetUp stopped before the spawn. The kill has to come before the wait, since
        // the server would otherwise keep running and the wait would not end; signalling the group
        // also reaches processes the server started in it.
        if (m_child) {
            EXPECT_TRUE(m_child->kill_group(SIGKILL));
            EXPECT_TRUE(m_child->wait());
        }
    }

    // Connects with the right token, retrying while the server is still starting.
    OrFailure<AuthenticatedWebSocket> connect_when_ready()
    {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (true) {
            // Transport failures alone are worth another try, because a refused credential would
            // be refused again. The deadline is looked at after the attempt, so at least one
            // attempt is made and the caller receives the last real failure.
            auto socket = AuthenticatedWebSocket::connect(m_endpoint, EndpointKind::Owned, m_token);
            if (socket || socket.failure().kind != WebSocketFailureKind::Transport
                || std::chrono::steady_clock::now() > deadline)
                return socket;
            std::this_thread::sleep_for(200ms);
        }
    }

    // Declared before the child, so it is destroyed after it: the home folder outlives the process
    // handle.
    platform::TempFolder m_home;
    std::string m_token;
    std::string m_endpoint;
    std::optional<platform::process::Child> m_child;
};

TEST_F(RealAppServer, RightTokenIsAcceptedAndInitializeAnswered)
{
    auto socket = connect_when_ready();
    ASSERT_TRUE(socket) << socket.failure().text();
    ASSERT_TRUE(socket->send_timeout(
        { WebSocketOutbound::Message { protocol::initialize_request(1, "orvilan-desktop/0.1.0") } }, 1s));
    // Bounds the loop, not a single receive. A notification arriving after 29 s still leads to one
    // more receive of up to 30 s, so the test may take nearly a minute before it fails.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto item = socket->inbound.recv_timeout(30s);
        ASSERT_TRUE(item);
        auto* message = std::get_if<WebSocketInbound::Message>(&item->value);
        ASSERT_NE(message, nullptr) << "the connection ended before the reply";
        auto inbound = protocol::parse_inbound(std::move(message->value));
        ASSERT_TRUE(inbound) << inbound.error().text();
        auto* response = std::get_if<protocol::InboundMessage::Response>(&inbound->value);
        if (!response)
            continue; // notifications may come first
        // The same id that was passed to initialize_request above, which is what ties this reply
        // to that request.
        EXPECT_EQ(response->id, protocol::RequestId::integer(1));
        ASSERT_TRUE(response->result) << (response->error ? response->error->message : "");
        EXPECT_TRUE(response->result->find("userAgent")) << test::compact(*response->result);
        EXPECT_TRUE(socket->send_timeout(
            { WebSocketOutbound::Message { protocol::initialized_notification() } }, 1s));
        return;
    }
    FAIL() << "no reply to initialize";
}

TEST_F(RealAppServer, WrongTokenIsRejected)
{
    auto ready = connect_when_ready(); // the right token first, so the server is known to be listening
    ASSERT_TRUE(ready) << ready.failure().text();
    // Endpoint and kind are those of the connection that just succeeded, so the one added
    // character is the sole difference and must be the cause of the refusal.
    auto socket = AuthenticatedWebSocket::connect(m_endpoint, EndpointKind::Owned, m_token + "x");
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.failure().message, "App Server rejected the capability credential");
    EXPECT_EQ(socket.failure().kind, WebSocketFailureKind::Credential);
}

} // namespace
} // namespace codex::transport
