/*
 * Opens WebSocket connections, plain or over TLS, and exchanges messages over them without a
 * thread per connection. Connector resolves, connects and upgrades as a client; Acceptor upgrades
 * a socket already connected to a client. Both put their TCP or TLS stream behind Transport and
 * hand the finished WebSocket stream to StreamClient. Each connection owns an io context that
 * makes progress only while one of the calls here runs it, so completions run on the calling
 * thread and the state needs no lock. Every step of opening shares one deadline, and connecting
 * happens on a detached thread so that the caller can stop waiting on time.
 */
#include "wire/transport/websocket.hpp"

#include "platform/channel.hpp"
#include "platform/crypto.hpp"
#include "platform/thread.hpp"
#include "platform/uri.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <charconv>
#include <deque>
#include <string>
#include <string_view>
#include <unistd.h>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace codex::transport {
namespace {

using Executor = net::io_context::executor_type;

// A completion handler behind one type: the transports' operations are made once for it, not once for
// every operation of the WebSocket stream above them.
template <typename... Args> class Completion {
public:
    // Held is chosen by the decayed type, so an lvalue handler is copied and an rvalue moved. The
    // unique_ptr makes the wrapper move-only, which lets it hold move-only handlers.
    template <typename Handler>
    explicit Completion(Handler&& handler)
        : m_held(std::make_unique<Held<std::decay_t<Handler>>>(std::forward<Handler>(handler)))
    {
    }

    // Can be called once: the box is handed to its own invoke and m_held is null afterwards. The
    // object pointer is read before the argument is made, so moving m_held in the same expression
    // is well defined.
    void operator()(Args... args) { m_held->invoke(std::move(m_held), args...); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void invoke(std::unique_ptr<Base> self, Args... args) = 0;
    };
    template <typename Handler> struct Held final : Base {
        explicit Held(Handler&& handler)
            : handler(std::move(handler))
        {
        }
        explicit Held(const Handler& handler)
            : handler(handler)
        {
        }
        // The handler's room is given back before it runs, as the networking library does.
        void invoke(std::unique_ptr<Base> self, Args... args) override
        {
            // Moved to the stack because `self` owns this very object: after the reset neither
            // `this` nor the member `handler` exists. The arguments are held by value and survive
            // it.
            Handler local = std::move(handler);
            self.reset();
            std::move(local)(args...);
        }
        Handler handler;
    };
    std::unique_ptr<Base> m_held;
};

using Transferred = Completion<beast::error_code, size_t>;
using Done = Completion<beast::error_code>;

// A call may move fewer bytes than asked: the WebSocket stream reads and writes in loops.
constexpr size_t MAX_PIECES = 8;
using ReadPieces = std::array<net::mutable_buffer, MAX_PIECES>;
using WritePieces = std::array<net::const_buffer, MAX_PIECES>;

// Copies the first eight non-empty buffers of a sequence into a fixed array. Of ten non-empty
// buffers the last two are left for the stream's next call; of ten with three empty, all seven
// others fit.
template <typename Pieces, typename Sequence> Pieces pieces_of(const Sequence& buffers)
{
    // Value-initialised, so unused slots are empty buffers and add nothing to the transfer.
    Pieces pieces {};
    size_t count = 0;
    for (auto at = net::buffer_sequence_begin(buffers);
         at != net::buffer_sequence_end(buffers) && count < MAX_PIECES; ++at) {
        typename Pieces::value_type piece(*at);
        // Empty buffers take no slot; otherwise eight of them in front would give a transfer of
        // zero bytes although data follows.
        if (piece.size() != 0)
            pieces[count++] = piece;
    }
    return pieces;
}

// The connection under the WebSocket stream, plain or TLS behind one type, so that the stream's code is made
// once rather than once per kind of connection.
class Transport {
public:
    using executor_type = Executor;

    // The few operations the WebSocket stream needs from a connection, as virtual calls. It is
    // never copied or moved, only held by pointer, so pending operations can refer to the stream
    // inside it.
    struct Link {
        virtual ~Link() = default;
        virtual void read_some(const ReadPieces& pieces, Transferred done) = 0;
        virtual void write_some(const WritePieces& pieces, Transferred done) = 0;
        virtual void teardown(beast::role_type role, Done done) = 0;
        virtual void teardown(beast::role_type role, beast::error_code& error) = 0;
        virtual beast::tcp_stream& tcp() = 0;
    };

    // The executor comes separately because Link does not expose it; it has to belong to the io
    // context the link's stream was made with.
    Transport(Executor executor, std::unique_ptr<Link> link)
        : m_executor(executor)
        , m_link(std::move(link))
    {
    }

    executor_type get_executor() const noexcept { return m_executor; }
    beast::tcp_stream& tcp() { return m_link->tcp(); }

    // Takes a ready completion handler rather than a completion token, so there is nothing to
    // return.
    template <typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        m_link->read_some(pieces_of<ReadPieces>(buffers), Transferred(std::forward<Handler>(handler)));
    }

    template <typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        m_link->write_some(pieces_of<WritePieces>(buffers), Transferred(std::forward<Handler>(handler)));
    }

    // Found by the WebSocket stream and by its time-outs.
    friend void beast_close_socket(Transport& transport)
    {
        // Closing at the TCP level cancels pending reads and writes with an error; no TLS shutdown
        // is attempted.
        beast::error_code ignored;
        transport.tcp().socket().close(ignored);
    }
    template <typename Handler>
    friend void async_teardown(beast::role_type role, Transport& transport, Handler&& handler)
    {
        // Forwarded to the link, since how a connection is ended depends on the stream type hidden
        // there: TLS has a shutdown of its own before TCP's.
        transport.m_link->teardown(role, Done(std::forward<Handler>(handler)));
    }
    friend void teardown(beast::role_type role, Transport& transport, beast::error_code& error)
    {
        transport.m_link->teardown(role, error);
    }

private:
    Executor m_executor;
    std::unique_ptr<Link> m_link;
};

// Builds its stream in place from the constructor's arguments: an io context for plain TCP, an io
// context and a TLS context for TLS.
template <typename Stream> class LinkOf final : public Transport::Link {
public:
    template <typename... Args>
    explicit LinkOf(Args&&... args)
        : m_stream(std::forward<Args>(args)...)
    {
    }

    Stream& stream() { return m_stream; }

    void read_some(const ReadPieces& pieces, Transferred done) override
    {
        // The operation keeps its own copy of the array, so the caller's may go out of scope; the
        // memory the pieces point to must stay valid until `done` runs.
        m_stream.async_read_some(pieces, std::move(done));
    }
    void write_some(const WritePieces& pieces, Transferred done) override
    {
        m_stream.async_write_some(pieces, std::move(done));
    }
    void teardown(beast::role_type role, Done done) override
    {
        using websocket::async_teardown;
        async_teardown(role, m_stream, std::move(done));
    }
    void teardown(beast::role_type role, beast::error_code& error) override
    {
        using websocket::teardown;
        // The using-declaration hides the member of the same name, which would otherwise be found
        // first and shut out the free functions; the overload for the stream's type is then found
        // through its arguments.
        teardown(role, m_stream, error);
    }
    beast::tcp_stream& tcp() override { return beast::get_lowest_layer(m_stream); }

private:
    Stream m_stream;
};

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
// Neither side offers or accepts permessage-deflate, so the compression code is left out of the stream.
using WsStream = websocket::stream<Transport, false>;

// This text and the two below name the peer and the kind of failure; the library's own error text
// is not passed on.
std::string tls_failed(std::string_view peer)
{
    return std::string(peer) + " TLS validation failed; certificate bypass is not supported";
}
std::string credential_rejected(std::string_view peer)
{
    return std::string(peer) + " rejected the capability credential";
}
std::string connect_failed(std::string_view peer)
{
    return "could not connect to the " + std::string(peer) + " WebSocket endpoint";
}
// The connector's own operations stop a little after the caller has stopped waiting, so that the
// caller's time-out is what it reports.
constexpr std::chrono::seconds CONNECTOR_GRACE { 2 };
// Set as the stream's handshake time-out once the upgrade is done, when closing is the only
// handshake left.
constexpr std::chrono::seconds CLOSING_HANDSHAKE_LIMIT { 1 };

using Clock = std::chrono::steady_clock;
using Read = WebSocketClient::Read;
using ReadKind = WebSocketClient::ReadKind;

WebSocketFailure failure(std::string_view message, WebSocketFailureKind kind)
{
    return WebSocketFailure { std::string(message), kind };
}

// Runs the io context until the operation that `start` begins completes, or the deadline passes.
template <typename Start>
beast::error_code run_until_done(net::io_context& io, Clock::time_point deadline, Start start)
{
    // When the deadline passes, the operation is still pending and its handler refers to this
    // local. The context must not be run again after that; callers destroy it, which drops the
    // handler without calling it.
    std::optional<beast::error_code> outcome;
    // Further results, such as a byte count or the chosen endpoint, are swallowed here; a caller
    // that needs them has to store them itself.
    start([&outcome](beast::error_code error, auto&&...) { outcome = error; });
    // A context that ran out of work in an earlier step stays stopped and would run nothing
    // without this.
    io.restart();
    while (!outcome && Clock::now() < deadline) {
        // Zero means either that the deadline came or that no work is left; only the second leaves
        // the context stopped, and then no outcome can arrive any more.
        if (io.run_one_until(deadline) == 0 && io.stopped())
            break;
    }
    return outcome.value_or(beast::error_code(beast::error::timeout));
}

} // namespace

// What the public client forwards to. Being defined only here, it keeps the networking types out
// of the client's interface.
struct WebSocketClient::Impl {
    virtual ~Impl() = default;
    virtual bool send_text(std::string text) = 0;
    virtual bool flush() = 0;
    virtual Read try_read() = 0;
    virtual void close(std::chrono::milliseconds grace) = 0;
};

namespace {

// One open connection. Completions run only inside flush, try_read, close and the destructor, so a
// queued message moves on only while the owner keeps calling these, from one thread at a time. One
// read and one write at most are in flight.
class StreamClient final : public WebSocketClient::Impl {
public:
    using Stream = WsStream;

    StreamClient(std::unique_ptr<net::io_context> io, std::shared_ptr<ssl::context> tls,
        std::unique_ptr<Stream> ws, const WebSocketLimits& limits)
        : m_io(std::move(io))
        , m_tls(std::move(tls))
        , m_ws(std::move(ws))
        , m_backlog_limit(limits.max_write_backlog)
    {
        // Room set aside once: consuming a message empties the buffer but keeps its capacity.
        m_buffer.reserve(limits.read_buffer);
    }

    ~StreamClient() override
    {
        // Abort what is pending while this object can still take the completions.
        beast::error_code ignored;
        // Closing only cancels the operations; their handlers, which use the members below, run in
        // the poll that follows.
        m_ws->next_layer().tcp().socket().close(ignored);
        m_io->restart();
        m_io->poll();
    }

    bool send_text(std::string text) override
    {
        // The limit counts payload bytes queued or in flight and is inclusive: with a limit of 100
        // and 60 waiting, 40 more are taken and 41 refused. A refused text leaves the queue as it
        // was, and after a failed write every text is refused.
        if (m_write_failed || m_backlog + text.size() > m_backlog_limit)
            return false;
        m_backlog += text.size();
        // A deque, because appending leaves its elements where they are: the write in flight
        // points into the front string.
        m_writes.push_back(std::move(text));
        // The stream allows one write at a time; texts queued meanwhile are started by the
        // completion of the one before.
        if (!m_writing)
            start_write();
        return true;
    }

    bool flush() override
    {
        // Does not wait: it runs the completions that are ready, and each finished write starts
        // the next. True means that no write has failed so far, not that the queue is empty.
        poll();
        return !m_write_failed;
    }

    Read try_read() override
    {
        // At most one message is read ahead. After an error no read is started again, so the end
        // of the connection is reported once and later calls return Nothing.
        if (!m_reading && !m_ready && !m_read_ended)
            start_read();
        poll();
        if (m_reading && !m_ws->is_open() && !m_receive_shut) {
            // The stream has failed or is closing and now waits for the peer to end the TCP connection,
            // which a faulty peer may never do. An end of input finishes that wait with the real reason.
            beast::error_code ignored;
            m_ws->next_layer().tcp().socket().shutdown(tcp::socket::shutdown_receive, ignored);
            m_receive_shut = true;
            // Polled again so that the reason can be returned by this same call when it is already
            // there.
            poll();
        }
        if (!m_ready)
            return Read { ReadKind::Nothing, {} };
        Read read = std::move(*m_ready);
        // Moving out of an optional leaves it engaged; without the reset the next call would
        // return the emptied message and never start a read.
        m_ready.reset();
        return read;
    }

    // Blocks for up to `grace`: sends what is queued, then performs the closing handshake, then
    // cuts the connection if the peer has not answered.
    void close(std::chrono::milliseconds grace) override
    {
        // One deadline for both waits: of 500 ms, a queue that takes 300 leaves 200 for the
        // closing handshake. A grace of zero skips both.
        auto deadline = Clock::now() + grace;
        m_io->restart();
        // Frames still queued behind a write in flight go first: once the close frame is out, a later
        // write is refused and its message (a room's last word, say) would be lost.
        while (m_writing && !m_write_failed && Clock::now() < deadline) {
            if (m_io->run_one_until(deadline) == 0 && m_io->stopped())
                break;
        }
        // The handler writes to this local, so the close has to complete before the method
        // returns; the block at the end sees to that.
        bool closed = false;
        // The error is ignored: a close that failed is just as finished as one that succeeded.
        m_ws->async_close(websocket::close_code::normal, [&closed](beast::error_code) { closed = true; });
        m_io->restart();
        while (!closed && Clock::now() < deadline) {
            if (m_io->run_one_until(deadline) == 0 && m_io->stopped())
                break;
        }
        if (!closed) { // let the abandoned close finish against a closed socket, never later
            beast::error_code ignored;
            m_ws->next_layer().tcp().socket().close(ignored);
            m_io->restart();
            m_io->poll();
        }
    }

private:
    void poll()
    {
        // With no operation pending the context stops, and a stopped context would not run
        // handlers started since.
        m_io->restart();
        m_io->poll();
    }

    void start_read()
    {
        m_reading = true;
        m_ws->async_read(m_buffer, [this](beast::error_code error, size_t) { finish_read(error); });
    }

    // Turns each outcome into exactly one Read for try_read to hand out. An orderly close counts
    // as an end of reading too, and a binary message is reported without its content.
    void finish_read(beast::error_code error)
    {
        m_reading = false;
        if (error)
            m_read_ended = true;
        if (error == websocket::error::closed)
            m_ready = Read { ReadKind::Closed, {} };
        else if (error == websocket::error::bad_masked_frame)
            m_ready = Read { ReadKind::MaskedFrame, {} };
        else if (error)
            m_ready = Read { ReadKind::Failed, {} };
        else if (m_ws->got_text())
            m_ready = Read { ReadKind::Text, beast::buffers_to_string(m_buffer.data()) };
        else
            m_ready = Read { ReadKind::Binary, {} };
        // The stream appends to the buffer, so without this a message "ab" followed by "c" would
        // be read as "abc".
        m_buffer.consume(m_buffer.size());
    }

    // Needs a non-empty queue and no write in flight. The front text stays queued until its write
    // completes, since the operation reads from it; only then do its bytes leave the backlog.
    // After an error the rest stays queued and is not sent.
    void start_write()
    {
        m_writing = true;
        m_ws->text(true);
        m_ws->async_write(net::buffer(m_writes.front()), [this](beast::error_code error, size_t) {
            m_writing = false;
            m_backlog -= m_writes.front().size();
            m_writes.pop_front();
            if (error)
                m_write_failed = true;
            else if (!m_writes.empty())
                start_write();
        });
    }

    // Destroyed last to first: the stream, then the TLS context it uses, then the io context.
    std::unique_ptr<net::io_context> m_io;
    // Null for a connection without TLS.
    std::shared_ptr<ssl::context> m_tls;
    std::unique_ptr<Stream> m_ws;
    beast::flat_buffer m_buffer;
    bool m_reading = false;
    bool m_read_ended = false;
    bool m_receive_shut = false;
    // A finished read not yet fetched. While it is set no further read starts, so a slow owner
    // holds the peer back instead of piling up messages.
    std::optional<Read> m_ready;
    std::deque<std::string> m_writes;
    // Payload bytes of every text in m_writes, the one in flight included.
    size_t m_backlog = 0;
    size_t m_backlog_limit;
    bool m_writing = false;
    bool m_write_failed = false;
};

// "[::1]" becomes "::1", the form that name resolution and the certificate check take. The size
// test keeps a lone bracket from counting as both ends.
std::string without_brackets(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

bool is_ip_address(const std::string& host)
{
    beast::error_code error;
    net::ip::make_address(host, error);
    return !error;
}

// SNI for names, and the name or address the certificate must carry.
bool expect_peer(SSL* ssl, const std::string& host)
{
    // Must be set before the handshake, which sends the name and checks the certificate. Verifying
    // the chain alone would accept a valid certificate issued for some other host.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip_address(host))
        return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    // SNI carries only DNS names, so it is set here and not for addresses. The length 0 tells
    // OpenSSL that the name ends at its null character.
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1
        && X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1;
}

} // namespace

// One attempt to open a client connection. It owns its request and limits, since it runs on a
// detached thread that may outlive the call that started it.
class Connector {
public:
    Connector(WebSocketRequest request, WebSocketLimits limits, Clock::time_point deadline)
        : m_request(std::move(request))
        , m_limits(limits)
        , m_deadline(deadline)
    {
    }

    OrFailure<WebSocketClient> open()
    {
        // Runs as the body of a thread, so a standard exception from a setup step has to become a
        // result here.
        try {
            return m_request.secure ? open_secure() : open_plain();
        } catch (const std::exception&) {
            return failure(connect_failed(m_request.peer_name), WebSocketFailureKind::Transport);
        }
    }

private:
    OrFailure<WebSocketClient> open_plain()
    {
        // The hint 1 promises that a single thread runs this context.
        auto io = std::make_unique<net::io_context>(1);
        auto link = std::make_unique<LinkOf<beast::tcp_stream>>(*io);
        if (!connect_tcp(*io, link->stream()))
            return failure(connect_failed(m_request.peer_name), WebSocketFailureKind::Transport);
        return finish(std::move(io), nullptr, std::move(link));
    }

    OrFailure<WebSocketClient> open_secure()
    {
        platform::crypto::init_openssl();
        auto io = std::make_unique<net::io_context>(1);
        auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
        // Leaves TLS 1.2 and later.
        tls->set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1
            | ssl::context::no_tlsv1_1);
        // Trust comes from the certificate store at OpenSSL's default paths, and a chain that does
        // not lead there fails the handshake.
        tls->set_default_verify_paths();
        tls->set_verify_mode(ssl::verify_peer);
        auto link = std::make_unique<LinkOf<TlsStream>>(*io, *tls);
        TlsStream& stream = link->stream();
        if (!expect_peer(stream.native_handle(), m_request.host))
            return failure(connect_failed(m_request.peer_name), WebSocketFailureKind::Transport);
        if (!connect_tcp(*io, beast::get_lowest_layer(stream)))
            return failure(connect_failed(m_request.peer_name), WebSocketFailureKind::Transport);
        beast::get_lowest_layer(stream).expires_at(m_deadline);
        beast::error_code error = run_until_done(*io, m_deadline,
            [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });
        // An error from the TLS library itself, such as a rejected certificate, is blamed on the
        // endpoint; a time-out or a dropped connection during the handshake stays a transport
        // failure.
        if (error && error.category() == net::error::get_ssl_category())
            return failure(tls_failed(m_request.peer_name), WebSocketFailureKind::Endpoint);
        if (error)
            return failure(connect_failed(m_request.peer_name), WebSocketFailureKind::Transport);
        return finish(std::move(io), std::move(tls), std::move(link));
    }

    bool connect_tcp(net::io_context& io, beast::tcp_stream& stream)
    {
        tcp::resolver resolver(io);
        tcp::resolver::results_type endpoints;
        beast::error_code error = run_until_done(io, m_deadline, [&](auto handler) {
            resolver.async_resolve(m_request.host, std::to_string(m_request.port),
                [&endpoints, handler](
                    beast::error_code resolved, tcp::resolver::results_type results) mutable {
                    // Stored before the outcome is signalled, because run_until_done keeps only
                    // the error.
                    endpoints = std::move(results);
                    handler(resolved);
                });
        });
        if (error)
            return false;
        stream.expires_at(m_deadline);
        // Tries the resolved addresses in turn until one accepts; all of them share the one
        // deadline.
        error
            = run_until_done(io, m_deadline, [&](auto handler) { stream.async_connect(endpoints, handler); });
        return !error;
    }

    OrFailure<WebSocketClient> finish(std::unique_ptr<net::io_context> io, std::shared_ptr<ssl::context> tls,
        std::unique_ptr<Transport::Link> link)
    {
        // The WebSocket stream has its own time-outs, which take over from those of the TCP
        // stream.
        link->tcp().expires_never();
        auto ws = std::make_unique<WsStream>(io->get_executor(), std::move(link));
        // Can be zero or negative when the deadline has just passed, for example -5 ms; the option
        // then gets 1 ms, so the handshake still ends promptly.
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        ws->set_option(websocket::stream_base::timeout {
            std::max(remaining, std::chrono::milliseconds(1)), websocket::stream_base::none(), false });
        // Runs while the upgrade request is built, on its own copy of the headers. `set` replaces,
        // so of two headers with the same name the last one counts.
        ws->set_option(websocket::stream_base::decorator(
            [headers = m_request.headers](websocket::request_type& request) {
                for (const WebSocketHeader& header : headers)
                    request.set(header.name, header.value);
            }));
        // A longer message makes the read fail and ends the connection, which bounds what a peer
        // can make the buffer hold.
        ws->read_message_max(m_limits.max_message);
        // Each text goes out as a single frame.
        ws->auto_fragment(false);
        http::response<http::string_body> response;
        beast::error_code error = run_until_done(*io, m_deadline, [&](auto handler) {
            ws->async_handshake(response, m_request.host_header, m_request.target, handler);
        });
        if (error) {
            ws.reset(); // before the io context it was made with
            // If no answer came, the response still has its default status 200, so the failure
            // counts as transport and not as a refused credential.
            bool refused = response.result_int() == 401 || response.result_int() == 403;
            return refused
                ? failure(credential_rejected(m_request.peer_name), WebSocketFailureKind::Credential)
                : failure(connect_failed(m_request.peer_name), WebSocketFailureKind::Transport);
        }
        // Idle connections are kept without limit and no pings are sent; only the closing
        // handshake stays bounded.
        ws->set_option(websocket::stream_base::timeout {
            CLOSING_HANDSHAKE_LIMIT, websocket::stream_base::none(), false });
        auto impl = std::make_unique<StreamClient>(std::move(io), std::move(tls), std::move(ws), m_limits);
        return WebSocketClient(std::move(impl));
    }

    WebSocketRequest m_request;
    WebSocketLimits m_limits;
    Clock::time_point m_deadline;
};

class Acceptor {
public:
    static OrFailure<WebSocketClient> open(
        int socket_fd, WebSocketLimits limits, std::chrono::milliseconds timeout)
    {
        try {
            return accept(socket_fd, limits, Clock::now() + timeout);
        } catch (const std::exception&) {
            return failure(HANDSHAKE_FAILED, WebSocketFailureKind::Transport);
        }
    }

private:
    static constexpr std::string_view HANDSHAKE_FAILED = "WebSocket handshake failed";

    static OrFailure<WebSocketClient> accept(
        int socket_fd, WebSocketLimits limits, Clock::time_point deadline)
    {
        auto io = std::make_unique<net::io_context>(1);
        auto link = std::make_unique<LinkOf<beast::tcp_stream>>(*io);
        beast::tcp_stream& stream = link->stream();
        beast::error_code error;
        // On success the stream owns the descriptor and closes it on every later way out; on
        // failure it does not, hence the explicit close below.
        stream.socket().assign(tcp::v4(), socket_fd, error);
        if (error) {
            ::close(socket_fd);
            return failure(HANDSHAKE_FAILED, WebSocketFailureKind::Transport);
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        stream.expires_at(deadline);
        // The request is read apart from the upgrade so that it can be judged first.
        error = run_until_done(
            *io, deadline, [&](auto handler) { http::async_read(stream, buffer, request, handler); });
        if (error || !websocket::is_upgrade(request))
            return refused(std::move(io), std::move(link), http::status::bad_request, deadline, {});
        // Browsers send Origin with every WebSocket handshake, so its mere presence, whatever its
        // value, marks a request from a web page.
        if (request.count(http::field::origin) != 0)
            return refused(std::move(io), std::move(link), http::status::forbidden, deadline,
                "requests from web pages are not answered");
        stream.expires_never();
        auto ws = std::make_unique<WsStream>(io->get_executor(), std::move(link));
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ws->set_option(websocket::stream_base::timeout {
            std::max(remaining, std::chrono::milliseconds(1)), websocket::stream_base::none(), false });
        ws->read_message_max(limits.max_message);
        ws->auto_fragment(false);
        // Takes the request already read instead of reading one from the socket, and needs it to
        // stay alive until the handshake ends.
        error = run_until_done(*io, deadline, [&](auto handler) { ws->async_accept(request, handler); });
        if (error) {
            ws.reset(); // before the io context it was made with
            return failure(HANDSHAKE_FAILED, WebSocketFailureKind::Transport);
        }
        ws->set_option(websocket::stream_base::timeout {
            CLOSING_HANDSHAKE_LIMIT, websocket::stream_base::none(), false });
        return WebSocketClient(std::make_unique<StreamClient>(std::move(io), nullptr, std::move(ws), limits));
    }

    // Answers a request that is not ours with a plain status, best effort, and gives up the socket.
    static OrFailure<WebSocketClient> refused(std::unique_ptr<net::io_context> io,
        std::unique_ptr<LinkOf<beast::tcp_stream>> link, http::status status, Clock::time_point deadline,
        std::string_view reason)
    {
        beast::tcp_stream& stream = link->stream();
        // After a read that ran into the deadline this is false, which also keeps the context from
        // being run again with that read still pending.
        if (stream.socket().is_open() && Clock::now() < deadline) {
            http::response<http::string_body> response(status, 11);
            response.set(http::field::connection, "close");
            if (!reason.empty()) {
                response.set(http::field::content_type, "text/plain; charset=utf-8");
                response.body() = std::string(reason);
            }
            // Sets the content length, also for an empty body, so that the client knows where the
            // answer ends.
            response.prepare_payload();
            run_until_done(
                *io, deadline, [&](auto handler) { http::async_write(stream, response, handler); });
        }
        // The stream goes before the context it was made with, and takes the socket with it.
        link.reset();
        io.reset();
        return failure(HANDSHAKE_FAILED, WebSocketFailureKind::Protocol);
    }
};

// Works on the caller's thread: unlike connecting, there is no name lookup that could hold it up.
OrFailure<WebSocketClient> accept_websocket(
    int socket_fd, WebSocketLimits limits, std::chrono::milliseconds timeout)
{
    return Acceptor::open(socket_fd, limits, timeout);
}

std::optional<WebSocketRequest> WebSocketRequest::from_url(std::string_view url)
{
    auto uri = platform::uri::parse(url);
    if (!uri || (uri->scheme != "ws" && uri->scheme != "wss") || !uri->authority
        || uri->authority->host.empty())
        return std::nullopt;
    WebSocketRequest request;
    request.secure = uri->scheme == "wss";
    request.host = without_brackets(uri->authority->host);
    request.port = request.secure ? 443 : 80;
    // Keeps the brackets of an IPv6 address, which the Host header needs; with a port,
    // "[::1]:9000".
    request.host_header = uri->authority->host;
    const std::optional<std::string>& port = uri->authority->port;
    if (port && !port->empty()) {
        auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), request.port);
        if (error != std::errc() || end != port->data() + port->size())
            return std::nullopt;
        request.host_header += ":" + *port;
    }
    // A request target cannot be empty, so a URL without a path asks for "/".
    request.target = uri->path.empty() ? "/" : uri->path;
    if (uri->query)
        request.target += "?" + *uri->query;
    return request;
}

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defaulted here, where Impl is complete and can be destroyed. A moved-from client has no Impl,
// and the calls below do not check for that: it may only be assigned to or destroyed.
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
WebSocketClient::~WebSocketClient() = default;

bool WebSocketClient::send_text(std::string text)
{
    return m_impl->send_text(std::move(text));
}

bool WebSocketClient::flush()
{
    return m_impl->flush();
}

WebSocketClient::Read WebSocketClient::try_read()
{
    return m_impl->try_read();
}

void WebSocketClient::close(std::chrono::milliseconds grace)
{
    m_impl->close(grace);
}

OrFailure<WebSocketClient> connect_websocket_with_timeout(
    WebSocketRequest request, WebSocketLimits limits, std::chrono::milliseconds timeout)
{
    // Copied out because the request moves into the connector, while the failure text below still
    // needs the name.
    std::string peer = request.peer_name;
    // Room for the one result, so that the connector can deliver it without the caller waiting at
    // that moment.
    auto [result_sender, result_receiver] = platform::bounded_channel<OrFailure<WebSocketClient>>(1);
    // With a time-out of 10 s the connector's own steps give up after 12, while the caller returns
    // after 10.
    auto deadline = Clock::now() + timeout + CONNECTOR_GRACE;
    auto thread = platform::NamedThread::spawn("orvilan-websocket-connect",
        [connector = Connector(std::move(request), limits, deadline),
            sender = std::move(result_sender)]() mutable { sender.send(connector.open()); });
    if (!thread)
        return failure("could not start the WebSocket connector", WebSocketFailureKind::Transport);
    thread->detach(); // a late connector finds nobody waiting and drops its socket
    auto received = result_receiver.recv_timeout(timeout);
    if (received.is_timeout())
        return failure("WebSocket connection timed out", WebSocketFailureKind::Transport);
    // The connector's end of the channel went away without a result.
    if (!received)
        return failure(connect_failed(peer), WebSocketFailureKind::Transport);
    return std::move(*received.take());
}

} // namespace codex::transport
