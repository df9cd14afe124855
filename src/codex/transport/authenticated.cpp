/*
 * Opens a bearer-authenticated WebSocket and hands it to a detached thread that moves JSON between
 * the socket and two bounded queues. Connecting runs in a fixed order: check the endpoint, build
 * the request, add the token, shake hands, create the queues, start the thread; a failed step
 * returns its failure. The worker then repeats drain, flush, and read or wait until one of them
 * returns false. After connecting, caller and worker talk through the queues alone, so later
 * socket errors arrive as inbound items, not as return values.
 */
#include "codex/transport/authenticated.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/thread.hpp"
#include "wire/server.hpp"

#include <algorithm>

namespace json = platform::json;

namespace codex::transport {
namespace {

using namespace std::chrono_literals;
using Kind = WebSocketFailureKind;

constexpr std::chrono::seconds HANDSHAKE_LIMIT { 8 };
// Caps the writes per pass so that a busy sender cannot starve reading: a full queue of 128 items
// takes four passes, with a read after each.
constexpr size_t OUTBOUND_PER_PASS = 32;
constexpr std::chrono::milliseconds IDLE_WAIT { 5 };
// How long a closing handshake may hold up the end of a worker nobody waits for.
constexpr std::chrono::milliseconds CLOSE_GRACE { 250 };

constexpr std::string_view ENCODE_FAILED = "outbound App Server message could not be encoded";
constexpr std::string_view WRITE_FAILED = "App Server WebSocket write failed";

bool is_control_byte(char c)
{
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20;
    // the cast makes it 195, which passes.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// One connection's worker: owns the socket and the far ends of both queues.
class SocketWorker {
public:
    SocketWorker(WebSocketClient socket, platform::Receiver<WebSocketOutbound> outbound,
        platform::Sender<WebSocketInbound> inbound)
        : m_socket(std::move(socket))
        , m_inbound(std::move(inbound))
        , m_outbound(std::move(outbound))
    {
    }

    void run()
    {
        // The short-circuit matters: once a step returns false the later ones must not run,
        // because the closing or failure report has to be the last inbound item.
        while (drain_outbound() && flush() && read_or_wait()) { }
    }

private:
    enum class Step { Go, End };

    // Step 1: at most 32 queued items without waiting.
    bool drain_outbound()
    {
        for (size_t sent = 0; sent < OUTBOUND_PER_PASS; ++sent) {
            auto item = m_outbound.try_recv();
            if (item.is_empty())
                return true;
            if (item.is_closed())
                return end_closing(false);
            if (std::holds_alternative<WebSocketOutbound::Close>(item->value))
                return end_closing(true);
            auto& message = std::get<WebSocketOutbound::Message>(item->value);
            auto text = json::write(message.value, json::Layout::Compact);
            if (!text)
                return fail(ENCODE_FAILED, Kind::Protocol);
            // Measured on the encoded text, since that is what goes on the wire. Exactly 8,388,608
            // bytes still passes; one more ends the whole connection rather than skipping the
            // message.
            if (text->size() > APP_SERVER_MESSAGE_LIMIT)
                return fail("outbound App Server message exceeded the safety limit", Kind::Protocol);
            if (!m_socket.send_text(std::move(*text)))
                return fail(WRITE_FAILED, Kind::Transport);
        }
        return true;
    }

    // Runs even when nothing was drained, because a message sent by wait_for_outbound relies on
    // the next pass to flush it.
    bool flush()
    {
        if (!m_socket.flush())
            return fail("App Server WebSocket flush failed", Kind::Transport);
        return true;
    }

    // Step 3: one message, or a short wait for something to send.
    bool read_or_wait()
    {
        WebSocketClient::Read read = m_socket.try_read();
        switch (read.kind) {
        case WebSocketClient::ReadKind::Text:
            // A delivered message skips the idle wait, so a burst is read back to back with one
            // outbound drain between messages.
            return deliver(read.text);
        case WebSocketClient::ReadKind::Closed:
            report(WebSocketInbound { WebSocketInbound::Closed {} });
            return false;
        case WebSocketClient::ReadKind::Binary:
            return fail("App Server sent a non-text WebSocket frame", Kind::Protocol);
        // RFC 6455 lets clients alone mask frames, so a masked one from the server is a protocol
        // error.
        case WebSocketClient::ReadKind::MaskedFrame:
            return fail("App Server sent a masked WebSocket frame", Kind::Protocol);
        case WebSocketClient::ReadKind::Failed:
            return fail("App Server WebSocket connection closed unexpectedly", Kind::Transport);
        case WebSocketClient::ReadKind::Nothing:
            break;
        }
        return wait_for_outbound();
    }

    // Returns false without a report when the receiver is gone, as nobody is left to read one.
    // While the send waits for room, outbound items stay queued too, since one thread serves both
    // directions.
    bool deliver(std::string_view text)
    {
        auto value = json::parse(text);
        if (!value)
            return fail("App Server emitted malformed JSON in a text frame", Kind::Protocol);
        // Waits while the runtime is behind: the server is not read until it catches up.
        return m_inbound.send(WebSocketInbound { WebSocketInbound::Message { std::move(*value) } })
            == platform::SendStatus::Sent;
    }

    bool wait_for_outbound()
    {
        // Waiting on the queue instead of sleeping lets a new outbound item go out at once, while
        // incoming data may sit for about 5 ms. The item has already left the queue, so it must be
        // handled here, ahead of the next drain, to keep the order.
        auto item = m_outbound.recv_timeout(IDLE_WAIT);
        if (item.is_timeout())
            return true;
        if (item.is_closed())
            return end_closing(false);
        if (std::holds_alternative<WebSocketOutbound::Close>(item->value))
            return end_closing(true);
        auto text
            = json::write(std::get<WebSocketOutbound::Message>(item->value).value, json::Layout::Compact);
        if (!text || text->size() > APP_SERVER_MESSAGE_LIMIT)
            return fail(ENCODE_FAILED, Kind::Protocol);
        if (!m_socket.send_text(std::move(*text)))
            return fail(WRITE_FAILED, Kind::Transport);
        return true;
    }

    // Our Close (reported) or a dropped handle (not reported): a close frame either way. The frame goes
    // out before the report, as a holder that sees Closed may exit at once and cut it off.
    bool end_closing(bool report_closed)
    {
        m_socket.close(CLOSE_GRACE);
        if (report_closed)
            report(WebSocketInbound { WebSocketInbound::Closed {} });
        return false;
    }

    // Returns false so that a step can report and stop the loop in a single return statement.
    bool fail(std::string_view message, Kind kind)
    {
        report(WebSocketInbound {
            WebSocketInbound::Failed { WebSocketFailure { std::string(message), kind } } });
        return false;
    }

    void report(WebSocketInbound item) { m_inbound.send(std::move(item)); }

    WebSocketClient m_socket;
    platform::Sender<WebSocketInbound> m_inbound;
    // Closed first, so a runtime that sees the inbound queue end finds its sends already refused.
    platform::Receiver<WebSocketOutbound> m_outbound;
};

Result<void> validate_endpoint(std::string_view endpoint, EndpointKind kind)
{
    return kind == EndpointKind::Remote ? server::validate_remote_wss_url(endpoint)
                                        : server::validate_local_ws_url(endpoint);
}

} // namespace

OrFailure<AuthenticatedWebSocket> AuthenticatedWebSocket::connect(
    std::string_view endpoint, EndpointKind kind, std::string_view token)
{
    // Comes before anything touches the token, so a refused endpoint is never sent the credential.
    if (auto valid = validate_endpoint(endpoint, kind); !valid)
        return WebSocketFailure { valid.error().text(), Kind::Endpoint };
    auto request = WebSocketRequest::from_url(endpoint);
    if (!request)
        return WebSocketFailure { "could not construct the App Server WebSocket request", Kind::Transport };
    std::string authorization = "Bearer " + std::string(token);
    // A CR or LF would end the header line and let the rest of the token pass as another header:
    // "abc\r\nX: 1" is refused at the CR. The prefix has no such bytes, so a hit comes from the
    // token.
    if (std::any_of(authorization.begin(), authorization.end(), is_control_byte))
        return WebSocketFailure { "the App Server capability credential is invalid", Kind::Credential };
    request->headers.push_back({ "Authorization", std::move(authorization) });

    auto socket = connect_websocket_with_timeout(std::move(*request), APP_SERVER_LIMITS, HANDSHAKE_LIMIT);
    if (!socket)
        return socket.failure();
    auto [outbound_sender, outbound_receiver]
        = platform::bounded_channel<WebSocketOutbound>(OUTBOUND_CAPACITY);
    auto [inbound_sender, inbound_receiver] = platform::bounded_channel<WebSocketInbound>(INBOUND_CAPACITY);
    auto worker = std::make_unique<SocketWorker>(
        std::move(*socket), std::move(outbound_receiver), std::move(inbound_sender));
    // The closure owns the worker, so the socket and the worker's queue ends live as long as the
    // thread's function and need nothing from the caller's frame.
    auto thread = platform::NamedThread::spawn(
        "orvilan-codex-websocket", [worker = std::move(worker)] { worker->run(); });
    if (!thread)
        return WebSocketFailure { "could not start the App Server socket worker", Kind::Transport };
    thread->detach();
    return AuthenticatedWebSocket { std::move(outbound_sender), std::move(inbound_receiver) };
}

// Success means queued, not written; a later write failure shows up as Failed on the inbound
// queue.
Result<void> AuthenticatedWebSocket::send_timeout(
    WebSocketOutbound message, std::chrono::milliseconds timeout)
{
    if (outbound.send_timeout(std::move(message), timeout) != platform::SendStatus::Sent)
        return Error("App Server WebSocket writer queue is unavailable");
    return {};
}

// The request takes its place behind messages already queued, so those are handed to the socket
// first.
bool AuthenticatedWebSocket::try_close()
{
    return outbound.try_send(WebSocketOutbound { WebSocketOutbound::Close {} }) == platform::SendStatus::Sent;
}

} // namespace codex::transport
