/*
 * Runs the WebSocket client against a scripted server and checks what it refuses, what it passes
 * on and how it ends. Each test gives the server a script for its side of the connection, connects
 * a client and compares results as text through describe(). The script runs while the test waits,
 * so what it learns reaches the test through a channel, or through a variable read after an event
 * that must follow the write. Refusals come first, then message exchange, closing and queue
 * limits, and last TLS with certificates made during the run.
 */
#include "codex/transport/authenticated.hpp"

#include "codex/tests/scripted_server.hpp"
#include "codex/tests/test_json.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace codex::transport {
namespace {

namespace json = platform::json;
using namespace std::chrono_literals;
using test::compact;
using test::Frame;
using test::json_value;
using test::ScriptedConnection;
using test::ScriptedServer;

// Opcodes as the WebSocket protocol numbers them; those from 0x8 up are control frames.
constexpr uint8_t TEXT = 0x1, BINARY = 0x2, CLOSE = 0x8, PING = 0x9, PONG = 0xA;
constexpr std::string_view TOKEN = "capability-token-text";

// A script that completes the upgrade, then runs `after`.
std::function<void(ScriptedConnection&, ScriptedServer&)> upgraded(
    std::function<void(ScriptedConnection&, ScriptedServer&)> after)
{
    // The script is copied in because the returned function outlives this call. Variables it
    // refers to are not copied, so tests declare them before the server.
    return [after](ScriptedConnection& connection, ScriptedServer& server) {
        // An empty request means there is no handshake to answer, so the script ends here.
        if (connection.read_request().empty())
            return;
        connection.accept_upgrade();
        after(connection, server);
    };
}

AuthenticatedWebSocket connect_to(const ScriptedServer& server)
{
    auto socket = AuthenticatedWebSocket::connect(server.url(), EndpointKind::Owned, TOKEN);
    EXPECT_TRUE(socket) << (socket ? "" : socket.failure().text());
    // There is no socket to return and EXPECT does not stop the test, so the whole test program
    // ends here.
    if (!socket)
        std::abort();
    return std::move(*socket);
}

// The next inbound item, waiting at most ten seconds.
WebSocketInbound next(AuthenticatedWebSocket& socket)
{
    auto item = socket.inbound.recv_timeout(10s);
    EXPECT_TRUE(item) << "no inbound item";
    // After a timeout the test has already been marked as failed; Closed merely gives the caller a
    // valid item to go on with.
    return item ? std::move(*item) : WebSocketInbound { WebSocketInbound::Closed {} };
}

std::string describe(const WebSocketInbound& item)
{
    if (auto* message = std::get_if<WebSocketInbound::Message>(&item.value))
        return "message " + compact(message->value);
    if (std::holds_alternative<WebSocketInbound::Closed>(item.value))
        return "closed";
    // With the other two alternatives ruled out this must be Failed; std::get would throw
    // otherwise. The text has the same form as that of the overload below, so a refused connect
    // and a later failure can be compared alike.
    const WebSocketFailure& failure = std::get<WebSocketInbound::Failed>(item.value).failure;
    return "failed " + std::to_string(int(failure.kind)) + " " + failure.message;
}

std::string describe(const WebSocketFailure& failure)
{
    return "failed " + std::to_string(int(failure.kind)) + " " + failure.message;
}

// describe() prints a failure kind as its number. Deriving the expected numbers from the enum
// keeps the tests valid if the kinds are renumbered.
const std::string PROTOCOL = std::to_string(int(WebSocketFailureKind::Protocol));
const std::string TRANSPORT = std::to_string(int(WebSocketFailureKind::Transport));
const std::string CREDENTIAL = std::to_string(int(WebSocketFailureKind::Credential));
const std::string ENDPOINT = std::to_string(int(WebSocketFailureKind::Endpoint));

TEST(AuthenticatedWebSocket, RefusesBeforeAnyNetworkActivity)
{
    // The script does nothing: the server is there to offer a real port and to notice whether
    // anyone connects.
    ScriptedServer server([](ScriptedConnection&, ScriptedServer&) {});
    struct Case {
        std::string endpoint;
        EndpointKind kind;
        std::string_view token;
        std::string expected;
    };
    const Case cases[] = {
        { "ws://10.1.2.3:" + std::to_string(server.port()), EndpointKind::Owned, TOKEN,
            "failed " + ENDPOINT + " plaintext WebSockets are permitted only on loopback" },
        { server.url(), EndpointKind::Remote, TOKEN,
            "failed " + ENDPOINT + " remote App Server endpoints must use trusted wss:// TLS" },
        { server.url(), EndpointKind::Owned, "line\nbreak",
            "failed " + CREDENTIAL + " the App Server capability credential is invalid" },
        { server.url(), EndpointKind::Owned, "del\x7f",
            "failed " + CREDENTIAL + " the App Server capability credential is invalid" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        auto socket = AuthenticatedWebSocket::connect(c.endpoint, c.kind, c.token);
        ASSERT_FALSE(socket);
        EXPECT_EQ(describe(socket.failure()), c.expected);
        // "break" is the second half of one of the bad tokens, so this checks that a failure
        // message does not repeat the credential.
        EXPECT_EQ(socket.failure().message.find("break"), std::string::npos);
    }
    // Checked after the loop, so it covers the four refusals together: none of them got as far as
    // opening a connection.
    EXPECT_FALSE(server.accepted());
}

TEST(AuthenticatedWebSocket, RefusedUpgrades)
{
    struct Case {
        std::string_view status;
        std::string expected;
    };
    // 401 and 403 are blamed on the credential, while other refusals count as transport failures.
    // The status is pasted into the response head as it stands, which lets the 302 case bring its
    // own Location header.
    const Case cases[] = {
        { "401 Unauthorized", "failed " + CREDENTIAL + " App Server rejected the capability credential" },
        { "403 Forbidden", "failed " + CREDENTIAL + " App Server rejected the capability credential" },
        { "500 Internal Server Error",
            "failed " + TRANSPORT + " could not connect to the App Server WebSocket endpoint" },
        { "302 Found\r\nLocation: ws://127.0.0.1:1/",
            "failed " + TRANSPORT + " could not connect to the App Server WebSocket endpoint" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Declared before the server because the script writes to it. It is filled before the
        // response goes out, and connect() fails because of that response, so the test can read it
        // afterwards.
        std::string authorization;
        ScriptedServer server([&](ScriptedConnection& connection, ScriptedServer&) {
            connection.read_request();
            authorization = connection.header("Authorization");
            // The length matches the four bytes of the body, so the client sees a complete HTTP
            // answer and not a connection cut short.
            connection.write("HTTP/1.1 " + std::string(c.status) + "\r\nContent-Length: 4\r\n\r\nnope");
        });
        auto socket = AuthenticatedWebSocket::connect(server.url(), EndpointKind::Owned, TOKEN);
        ASSERT_FALSE(socket);
        EXPECT_EQ(describe(socket.failure()), c.expected);
        // The token is expected in the request even when the server goes on to refuse it.
        EXPECT_EQ(authorization, "Bearer " + std::string(TOKEN));
    }
}

TEST(AuthenticatedWebSocket, NothingListening)
{
    uint16_t port;
    {
        // Lives just long enough to learn a usable port. The block ends the server before the
        // connect below, so nobody listens there any more.
        ScriptedServer closed([](ScriptedConnection&, ScriptedServer&) {});
        port = closed.port();
    }
    auto socket = AuthenticatedWebSocket::connect(
        "ws://127.0.0.1:" + std::to_string(port), EndpointKind::Owned, TOKEN);
    ASSERT_FALSE(socket);
    EXPECT_EQ(describe(socket.failure()),
        "failed " + TRANSPORT + " could not connect to the App Server WebSocket endpoint");
}

TEST(AuthenticatedWebSocket, FailuresNameThePeerTheyConcern)
{
    uint16_t port;
    {
        ScriptedServer closed([](ScriptedConnection&, ScriptedServer&) {});
        port = closed.port();
    }
    auto request = WebSocketRequest::from_url("ws://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(request);
    // Takes the place of "App Server" in the failure text. connect() is not given a peer name,
    // which is why this test builds the request itself and calls the lower-level function.
    request->peer_name = "collaboration room";
    auto socket = connect_websocket_with_timeout(std::move(*request), { 32'768, 8'192, 65'536 }, 5s);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.failure().message, "could not connect to the collaboration room WebSocket endpoint");
}

TEST(AuthenticatedWebSocket, HandshakeThatNeverCompletesTimesOut)
{
    ScriptedServer server([](ScriptedConnection& connection, ScriptedServer& self) {
        connection.read_request();
        // Holds the connection without an answer, so that the client's own time limit ends the
        // attempt and not a server that went away.
        self.wait_until_stopped(); // accepted, read, never answered
    });
    auto socket = AuthenticatedWebSocket::connect(server.url(), EndpointKind::Owned, TOKEN);
    ASSERT_FALSE(socket);
    EXPECT_EQ(describe(socket.failure()), "failed " + TRANSPORT + " WebSocket connection timed out");
}

TEST(AuthenticatedWebSocket, ExchangesTextFramesUntilTheServerCloses)
{
    // Both are written by the script before it sends its text and close frames. The test reads
    // them after it has seen "closed", so the writes are done by then.
    std::optional<Frame> received, pong;
    ScriptedServer server(upgraded([&](ScriptedConnection& connection, ScriptedServer&) {
        received = connection.read_frame();
        // The ping must be answered by the client itself: the script waits for the pong before it
        // goes on, and the test sees no inbound item for it.
        connection.send_frame(PING, "are you there");
        pong = connection.read_frame();
        connection.send_frame(TEXT, R"({"id":1,"result":{"ok":true}})");
        // The two bytes are the close status in network order: 0x03E8 is 1000, a normal closure.
        connection.send_frame(CLOSE, "\x03\xe8");
        connection.read_frame(); // the client's answering close frame
    }));
    auto socket = connect_to(server);
    ASSERT_TRUE(socket.send_timeout(
        { WebSocketOutbound::Message { json_value(R"({"id":1,"method":"initialize"})") } }, 1s));
    EXPECT_EQ(describe(next(socket)), R"(message {"id":1,"result":{"ok":true}})");
    EXPECT_EQ(describe(next(socket)), "closed");
    // Checks that the channel itself is closed, which differs from merely finding nothing within
    // the five seconds.
    EXPECT_TRUE(socket.inbound.recv_timeout(5s).is_closed()); // nothing after Closed

    ASSERT_TRUE(received);
    EXPECT_EQ(received->opcode, TEXT);
    EXPECT_EQ(received->payload, R"({"id":1,"method":"initialize"})");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, PONG);
    EXPECT_EQ(pong->payload, "are you there");

    // Once the connection has ended, sending must fail with an error instead of queueing something
    // that nobody will write.
    auto refused = socket.send_timeout({ WebSocketOutbound::Close {} }, 100ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "App Server WebSocket writer queue is unavailable");
}

TEST(AuthenticatedWebSocket, WhatTheServerMaySendAndWhatEndsTheConnection)
{
    struct Case {
        std::string_view name;
        std::function<void(ScriptedConnection&)> send;
        std::vector<std::string> expected;
    };
    // The two quotes count towards the size: limit - 2 letters make a message of exactly the
    // limit, and limit - 1 letters one byte more.
    const std::string exact = "\"" + std::string(APP_SERVER_MESSAGE_LIMIT - 2, 'x') + "\"";
    const std::string over = "\"" + std::string(APP_SERVER_MESSAGE_LIMIT - 1, 'x') + "\"";
    // Each case lists the items the client must deliver, in order. A repeated key counts as
    // malformed JSON, and a masked frame is refused because the protocol lets only clients mask. A
    // message over the limit is reported in the same words as a dropped connection.
    const Case cases[] = {
        { "binary frame", [](ScriptedConnection& c) { c.send_frame(BINARY, "{}"); },
            { "failed " + PROTOCOL + " App Server sent a non-text WebSocket frame" } },
        { "text that is not JSON", [](ScriptedConnection& c) { c.send_frame(TEXT, "{oops"); },
            { "failed " + PROTOCOL + " App Server emitted malformed JSON in a text frame" } },
        { "duplicate key", [](ScriptedConnection& c) { c.send_frame(TEXT, R"({"id":1,"id":2,"result":0})"); },
            { "failed " + PROTOCOL + " App Server emitted malformed JSON in a text frame" } },
        { "masked frame", [](ScriptedConnection& c) { c.send_frame(TEXT, "{}", true); },
            { "failed " + PROTOCOL + " App Server sent a masked WebSocket frame" } },
        { "message of exactly 8 MiB",
            [&](ScriptedConnection& c) {
                c.send_frame(TEXT, exact);
                // A small message after the largest one shows that the connection is still usable.
                c.send_frame(TEXT, "7");
            },
            { "message length", "message 7" } },
        { "message one byte over 8 MiB", [&](ScriptedConnection& c) { c.send_frame(TEXT, over); },
            { "failed " + TRANSPORT + " App Server WebSocket connection closed unexpectedly" } },
        { "connection dropped", [](ScriptedConnection& c) { c.drop(); },
            { "failed " + TRANSPORT + " App Server WebSocket connection closed unexpectedly" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(upgraded([&](ScriptedConnection& connection, ScriptedServer& self) {
            c.send(connection);
            // Keeps the server's side in place after sending, so that a failure comes from what
            // was sent and not from the script ending.
            self.wait_until_stopped();
        }));
        auto socket = connect_to(server);
        for (const std::string& expected : c.expected) {
            WebSocketInbound item = next(socket);
            // A marker rather than a real text: the 8 MiB message is checked by its length, which
            // spares a huge printout on a mismatch. Parsing removes the two quotes, hence limit -
            // 2.
            if (expected == "message length") {
                auto* message = std::get_if<WebSocketInbound::Message>(&item.value);
                ASSERT_TRUE(message);
                EXPECT_EQ(message->value.as_string()->size(), APP_SERVER_MESSAGE_LIMIT - 2);
                continue;
            }
            EXPECT_EQ(describe(item), expected);
        }
    }
}

TEST(AuthenticatedWebSocket, OurCloseAndADroppedHandleBothSendACloseFrame)
{
    for (bool drop_handle : { false, true }) {
        SCOPED_TRACE(drop_handle ? "handle dropped" : "Close sent");
        // Carries the one frame the script reads over to the test. Room for one is enough, as the
        // script sends once.
        auto [frames, received] = platform::bounded_channel<std::optional<Frame>>(1);
        ScriptedServer server(upgraded([&](ScriptedConnection& connection, ScriptedServer&) {
            std::optional<Frame> frame = connection.read_frame();
            // Echoes the payload to complete the closing handshake, which the client reports as
            // "closed" when it asked for the close itself.
            if (frame && frame->opcode == CLOSE)
                connection.send_frame(CLOSE, frame->payload);
            frames.send(std::move(frame));
        }));
        {
            // The inner block ends the socket's life before the frame is checked. In the second
            // round nothing else asks for a close, so destroying the handle has to send it.
            auto socket = connect_to(server);
            if (!drop_handle) {
                ASSERT_TRUE(socket.try_close());
                EXPECT_EQ(describe(next(socket)), "closed");
            }
        }
        auto frame = received.recv_timeout(10s);
        // Two things can be missing: the channel may have delivered nothing in time, or the script
        // may have found no frame to read.
        ASSERT_TRUE(frame && *frame);
        EXPECT_EQ((*frame)->opcode, CLOSE);
    }
}

TEST(AuthenticatedWebSocket, MessagesQueuedBeforeOurCloseAllGoOutFirst)
{
    // Queued in one go, the worker takes them and the close in one pass: the close comes while the first
    // write is in flight and the rest wait behind it, whatever their size. Small enough to go out within
    // the close's 250 ms grace on an instrumented build of a loaded machine: 8 × 256 KiB did not (four
    // went out under ThreadSanitizer).
    constexpr size_t COUNT = 8;
    // Eight of these make 128 KiB of text in total.
    const std::string big(16 * 1024, 'x');
    auto [frames, received] = platform::bounded_channel<std::vector<uint8_t>>(1);
    ScriptedServer server(upgraded([&](ScriptedConnection& connection, ScriptedServer&) {
        std::vector<uint8_t> opcodes;
        // Ends on the close frame, on a failed read or on a text with the wrong content. In the
        // last case no close is recorded, so a damaged message makes the comparison at the end
        // fail.
        while (auto frame = connection.read_frame()) {
            opcodes.push_back(frame->opcode);
            if (frame->opcode == TEXT && frame->payload != "\"" + big + "\"")
                break;
            if (frame->opcode == CLOSE) {
                connection.send_frame(CLOSE, frame->payload);
                break;
            }
        }
        // Reached however the loop ends, so the test gets the list so far instead of waiting out
        // its 20 seconds.
        frames.send(std::move(opcodes));
    }));
    auto socket = connect_to(server);
    for (size_t i = 0; i < COUNT; ++i)
        ASSERT_EQ(socket.outbound.send(WebSocketOutbound { WebSocketOutbound::Message { json::Value(big) } }),
            platform::SendStatus::Sent);
    ASSERT_TRUE(socket.try_close());
    auto opcodes = received.recv_timeout(20s);
    ASSERT_TRUE(opcodes);
    // Eight text frames and then the close: a lost message, or a close that overtook one, changes
    // this list.
    std::vector<uint8_t> expected(COUNT, TEXT);
    expected.push_back(CLOSE);
    EXPECT_EQ(*opcodes, expected);
}

TEST(AuthenticatedWebSocket, OversizedOutgoingMessageEndsTheConnection)
{
    ScriptedServer server(
        upgraded([](ScriptedConnection&, ScriptedServer& self) { self.wait_until_stopped(); }));
    auto socket = connect_to(server);
    json::Value huge = std::string(9 * 1024 * 1024, 'x');
    // Queueing the 9 MiB message succeeds. Its size is judged later, when it is to be written, so
    // the failure arrives as an inbound item.
    ASSERT_TRUE(socket.send_timeout({ WebSocketOutbound::Message { std::move(huge) } }, 1s));
    // Found at the start of a pass or during the idle wait: two texts, one kind.
    std::string failure = describe(next(socket));
    EXPECT_TRUE(failure == "failed " + PROTOCOL + " outbound App Server message exceeded the safety limit"
        || failure == "failed " + PROTOCOL + " outbound App Server message could not be encoded")
        << failure;
}

TEST(AuthenticatedWebSocket, FullInboundQueueStopsReadingWithoutLoss)
{
    // Must be larger than INBOUND_CAPACITY, or the queue would never fill and the size check below
    // could not hold.
    constexpr int SENT = 300;
    ScriptedServer server(upgraded([](ScriptedConnection& connection, ScriptedServer& self) {
        for (int i = 0; i < SENT; ++i)
            connection.send_frame(TEXT, std::to_string(i));
        self.wait_until_stopped();
    }));
    auto socket = connect_to(server);
    // Waits for the queue to fill, at most 500 times 10 ms, which is five seconds.
    for (int i = 0; i < 500 && socket.inbound.size() < INBOUND_CAPACITY; ++i)
        std::this_thread::sleep_for(10ms);
    // Gives the reader time to go past the capacity if it did not stop there.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(socket.inbound.size(), INBOUND_CAPACITY);
    // Taking items out makes room and lets the reading go on. The 300 numbers must come in the
    // order sent, which shows that none was lost, repeated or swapped.
    for (int i = 0; i < SENT; ++i)
        EXPECT_EQ(describe(next(socket)), "message " + std::to_string(i));
}

// Certificates made for one test run, never stored.
class TlsFiles {
public:
    TlsFiles()
    {
        auto path = [&](std::string_view name) { return (m_folder.path() / name).string(); };
        // The order matters: the second step signs the server certificate with the CA that the
        // first one wrote. The third certificate has the same subject and address but is signed
        // with its own key. The address is listed as a subjectAltName because the client connects
        // by IP and not by host name.
        std::vector<std::vector<std::string>> steps = {
            { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                "1", "-subj", "/CN=ORVILAN test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", path("ca.key"), "-out",
                path("ca.pem") },
            { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-CA",
                path("ca.pem"), "-CAkey", path("ca.key"), "-keyout", path("server.key"), "-out",
                path("server.pem") },
            { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                path("self.key"), "-out", path("self.pem") },
        };
        for (const auto& step : steps) {
            // The first failed step ends the work and leaves its reason in m_failure. The object
            // still gets built, so a test must look at failure() before it uses the files.
            if (!test::run_openssl(step, m_failure))
                return;
        }
    }
    const std::string& failure() const { return m_failure; }
    std::filesystem::path file(std::string_view name) const { return m_folder.path() / name; }

private:
    platform::TempFolder m_folder;
    std::string m_failure;
};

TEST(AuthenticatedWebSocketTls, SelfSignedCertificateIsRefused)
{
    TlsFiles files;
    // A machine that cannot run the openssl steps skips the test rather than failing it.
    if (!files.failure().empty())
        GTEST_SKIP() << "cannot make test certificates: " << files.failure();
    // The script goes no further than the TLS handshake. Its certificate names the same address as
    // the one accepted in the last test, so what sets it apart is that no trusted CA signed it.
    ScriptedServer server([](ScriptedConnection& connection, ScriptedServer&) { connection.start_tls(); },
        ScriptedServer::Tls { files.file("self.pem"), files.file("self.key") });
    auto socket = AuthenticatedWebSocket::connect(server.url("wss"), EndpointKind::Remote, TOKEN);
    ASSERT_FALSE(socket);
    EXPECT_EQ(describe(socket.failure()),
        "failed " + ENDPOINT + " App Server TLS validation failed; certificate bypass is not supported");
}

// Runs in a child process whose SSL_CERT_FILE names the test CA: the only way to trust it is the
// system's own trust-store setting, so the connector has no option that widens trust.
TEST(AuthenticatedWebSocketTls, DISABLED_TrustedTestCaChild)
{
    // Set by the parent test below. The DISABLED_ prefix keeps GoogleTest from running this test
    // in a normal run, where the variable would be missing.
    const char* endpoint = std::getenv("ORVILAN_TEST_WSS_ENDPOINT");
    ASSERT_NE(endpoint, nullptr);
    auto socket = AuthenticatedWebSocket::connect(endpoint, EndpointKind::Remote, TOKEN);
    ASSERT_TRUE(socket) << socket.failure().text();
    ASSERT_TRUE(
        socket->send_timeout({ WebSocketOutbound::Message { json_value(R"({"method":"ping"})") } }, 1s));
    EXPECT_EQ(describe(next(*socket)), R"(message {"echo":{"method":"ping"}})");
    ASSERT_TRUE(socket->try_close());
    // The process ends at once: the close frame must be out by the time the close is reported.
    EXPECT_EQ(describe(next(*socket)), "closed");
}

TEST(AuthenticatedWebSocketTls, CertificateFromATrustedCaIsAccepted)
{
    TlsFiles files;
    if (!files.failure().empty())
        GTEST_SKIP() << "cannot make test certificates: " << files.failure();
    // One channel brings back the Authorization header and the other whether the close frame came,
    // each with room for its single value.
    auto [authorizations, authorization] = platform::bounded_channel<std::string>(1);
    auto [closes, closed] = platform::bounded_channel<bool>(1);
    ScriptedServer server(
        [&](ScriptedConnection& connection, ScriptedServer& self) {
            if (!connection.start_tls() || connection.read_request().empty())
                return;
            authorizations.send(connection.header("Authorization"));
            connection.accept_upgrade();
            auto frame = connection.read_frame();
            // Puts the client's JSON inside an object, so {"method":"ping"} comes back as
            // {"echo":{"method":"ping"}}, the text the child test expects.
            if (frame)
                connection.send_frame(TEXT, R"({"echo":)" + frame->payload + "}");
            // Our close over TLS: its frame, then the TLS shutdown under it.
            frame = connection.read_frame();
            if (frame && frame->opcode == CLOSE)
                connection.send_frame(CLOSE, frame->payload);
            // Sent for a wrong or missing frame too, so the test gets a false instead of a
            // timeout.
            closes.send(frame && frame->opcode == CLOSE);
            self.wait_until_stopped();
        },
        ScriptedServer::Tls { files.file("server.pem"), files.file("server.key") });
    // Starts this same test program again with a filter that picks the child test. A process of
    // its own lets SSL_CERT_FILE apply to the child and leaves this process's environment alone.
    platform::process::Command child {
        .program = std::filesystem::read_symlink("/proc/self/exe").string(),
        .arguments = { "--gtest_also_run_disabled_tests",
            "--gtest_filter=AuthenticatedWebSocketTls.DISABLED_TrustedTestCaChild" },
        .environment = { { "SSL_CERT_FILE", files.file("ca.pem").string() },
            { "ORVILAN_TEST_WSS_ENDPOINT", server.url("wss") } },
    };
    auto output = platform::process::run(child, { .timeout = 60s });
    ASSERT_TRUE(output) << output.error().text();
    // The child's output goes into the failure message, since its own assertions are not visible
    // here otherwise.
    EXPECT_TRUE(output->status.success()) << output->standard_output << output->standard_error;
    // No waiting is needed: the child can succeed only after the upgrade, and the script hands
    // over the header before it accepts that.
    auto sent = authorization.try_recv();
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, "Bearer " + std::string(TOKEN));
    // This one does wait, because the script reports the close after answering it, and the child
    // may have ended by then.
    auto close = closed.recv_timeout(10s);
    ASSERT_TRUE(close);
    EXPECT_TRUE(*close);
}

} // namespace
} // namespace codex::transport
