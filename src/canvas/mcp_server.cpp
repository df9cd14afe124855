// The endpoint's sockets and threads. Asio stays in this file; the HTTP head is read by our own rules
// (mcp.cpp), since the refusals agents see are worded and ordered by them.
//
// One thread accepts, reads and writes every connection without waiting on any of them, so that no
// number of silent or slow clients holds a real request back. Only a tool call, whose answer is the UI
// thread's, is carried on a request thread of its own.
#include "canvas/mcp.hpp"

#include "canvas/mcp_detail.hpp"

#include "platform/thread.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>

#include <algorithm>
#include <array>

namespace canvas::mcp {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr size_t READ_BLOCK = 4096;
// Normally microseconds; bounded for a machine too busy to run the accepting thread at once.
constexpr auto LISTENER_CLOSE_WAIT = std::chrono::seconds(1);
// After a failed accept (out of descriptors, say), so that the loop does not spin.
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(10);

// Child programs of terminal cards must not inherit the endpoint's sockets.
void close_on_exec(int fd)
{
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool is_loopback(const net::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4().to_bytes()[0] == 127;
    return address.is_v6() && address.to_v6() == net::ip::address_v6::loopback();
}

Response busy()
{
    return refusal(503, "Service Unavailable", "busy");
}

// One accepted connection, from its accept to its close. Touched only on the accepting thread.
struct Link {
    enum class Phase : uint8_t { Reading, Answering, Writing, Closed };

    explicit Link(net::io_context& io)
        : socket(io)
        , deadline(io)
    {
    }

    tcp::socket socket;
    net::steady_timer deadline;
    Phase phase = Phase::Reading;
    RequestReader reader;
    std::array<char, READ_BLOCK> block;
    /// What is being written; kept until the write ends.
    std::string out_head;
    std::string out_body;
};

using LinkPtr = std::shared_ptr<Link>;

} // namespace

class Endpoint : public std::enable_shared_from_this<Endpoint> {
public:
    explicit Endpoint(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    ErrorCode listen(uint16_t port);
    uint16_t bound_port(ErrorCode& error) const { return m_acceptor.local_endpoint(error).port(); }
    /// The accepting thread's body: returns once the endpoint has been halted and the last of its
    /// connections has closed.
    void run(platform::Sender<bool> closing);
    /// From any thread: stop accepting and let the listening port go. Connections already accepted are
    /// still read and answered.
    void halt();

private:
    void accept();
    void admit(const LinkPtr& link);
    void read(const LinkPtr& link);
    void received(const LinkPtr& link, size_t bytes);
    void stop_reading(const LinkPtr& link);
    void ended_early(const LinkPtr& link);
    void carry(const LinkPtr& link, ToolCall call);
    void respond(const LinkPtr& link, Response response);
    static void close(const LinkPtr& link);

    std::shared_ptr<Shared> m_shared;
    net::io_context m_io { 1 };
    tcp::acceptor m_acceptor { m_io };
    net::steady_timer m_pause { m_io };
    /// Closed once the listening socket is.
    std::optional<platform::Sender<bool>> m_closing;
    bool m_stopping = false;
    /// Connections whose request is being read, oldest first, at most `MAX_READING`.
    std::vector<LinkPtr> m_reading;
    /// Tool calls on request threads.
    uint32_t m_carried = 0;
};

ErrorCode Endpoint::listen(uint16_t port)
{
    ErrorCode error;
    if (m_acceptor.is_open())
        m_acceptor.close(error);
    m_acceptor.open(tcp::v4(), error);
    if (error)
        return error;
    close_on_exec(m_acceptor.native_handle());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    m_acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), port), error);
    if (!error)
        m_acceptor.listen(net::socket_base::max_listen_connections, error);
    return error;
}

void Endpoint::run(platform::Sender<bool> closing)
{
    m_closing.emplace(std::move(closing));
    accept();
    m_io.run();
}

void Endpoint::halt()
{
    net::post(m_io, [self = shared_from_this()] {
        self->m_stopping = true;
        ErrorCode ignored;
        self->m_acceptor.close(ignored);
        self->m_pause.cancel();
        if (self->m_closing)
            self->m_closing->close();
    });
}

void Endpoint::accept()
{
    auto link = std::make_shared<Link>(m_io);
    m_acceptor.async_accept(link->socket, [self = shared_from_this(), link](const ErrorCode& error) {
        if (self->m_stopping)
            return;
        if (error) {
            self->m_pause.expires_after(ACCEPT_PAUSE);
            self->m_pause.async_wait([self](const ErrorCode& cut) {
                if (!cut && !self->m_stopping)
                    self->accept();
            });
            return;
        }
        self->admit(link);
        self->accept();
    });
}

void Endpoint::admit(const LinkPtr& link)
{
    ErrorCode error;
    close_on_exec(link->socket.native_handle());
    link->socket.set_option(tcp::no_delay(true), error);
    tcp::endpoint peer = link->socket.remote_endpoint(error);
    if (error || !is_loopback(peer.address()))
        return close(link);
    // Past the bound, the oldest connection that has not shown a good head makes room, so that a crowd
    // of silent ones cannot shut an agent out; it is told "busy".
    if (m_reading.size() >= MAX_READING) {
        auto oldest = std::find_if(m_reading.begin(), m_reading.end(),
            [](const LinkPtr& listed) { return !listed->reader.proven(); });
        if (oldest == m_reading.end())
            return respond(link, busy());
        LinkPtr evicted = *oldest;
        stop_reading(evicted);
        respond(evicted, busy());
    }
    m_reading.push_back(link);
    // One deadline for the whole request: a client that trickles its bytes cannot hold its place.
    link->deadline.expires_after(m_shared->limits.io);
    link->deadline.async_wait([self = shared_from_this(), link](const ErrorCode& cut) {
        if (!cut && link->phase == Link::Phase::Reading)
            self->ended_early(link);
    });
    read(link);
}

void Endpoint::read(const LinkPtr& link)
{
    link->socket.async_read_some(
        net::buffer(link->block), [self = shared_from_this(), link](const ErrorCode& error, size_t bytes) {
            if (link->phase != Link::Phase::Reading)
                return; // it gave way, or its time ran out
            if (error || bytes == 0)
                return self->ended_early(link);
            self->received(link, bytes);
        });
}

void Endpoint::received(const LinkPtr& link, size_t bytes)
{
    RequestReader::Step step = link->reader.read(std::string_view(link->block.data(), bytes), *m_shared);
    if (std::holds_alternative<RequestReader::More>(step))
        return read(link);
    stop_reading(link);
    if (auto* refused = std::get_if<Response>(&step))
        return respond(link, std::move(*refused));
    Outcome outcome = answer(std::get<Request>(step), *m_shared);
    if (auto* response = std::get_if<Response>(&outcome))
        return respond(link, std::move(*response));
    carry(link, std::move(std::get<ToolCall>(outcome)));
}

void Endpoint::stop_reading(const LinkPtr& link)
{
    std::erase(m_reading, link);
    link->phase = Link::Phase::Answering;
    ErrorCode ignored;
    link->socket.cancel(ignored);
    link->deadline.cancel();
}

void Endpoint::ended_early(const LinkPtr& link)
{
    stop_reading(link);
    respond(link,
        link->reader.has_head() ? refusal(400, "Bad Request", "the request's body ended early")
                                : refusal(400, "Bad Request", "the request ended early"));
}

// The thread is counted until its response is back on this thread, before a byte of it is written: a
// client that calls again as soon as it has read an answer always finds its place free.
void Endpoint::carry(const LinkPtr& link, ToolCall call)
{
    if (m_carried >= MAX_CONNECTIONS)
        return respond(link, busy());
    ++m_carried;
    auto thread = platform::NamedThread::spawn("canvas-mcp-request",
        [self = shared_from_this(), link, call = std::move(call),
            work = net::make_work_guard(m_io)]() mutable {
            Response response = mcp::carry(std::move(call), *self->m_shared);
            net::post(self->m_io, [self, link, response = std::move(response)]() mutable {
                --self->m_carried;
                self->respond(link, std::move(response));
            });
            work.reset();
        });
    if (!thread) {
        --m_carried;
        return respond(link, busy());
    }
    thread->detach();
}

void Endpoint::respond(const LinkPtr& link, Response response)
{
    link->phase = Link::Phase::Writing;
    link->out_head = response.head();
    link->out_body = std::move(response.body);
    link->deadline.expires_after(m_shared->limits.io);
    link->deadline.async_wait([link](const ErrorCode& error) {
        if (!error && link->phase == Link::Phase::Writing)
            close(link);
    });
    std::array<net::const_buffer, 2> buffers { net::buffer(link->out_head), net::buffer(link->out_body) };
    net::async_write(link->socket, buffers, [link](const ErrorCode&, size_t) { close(link); });
}

void Endpoint::close(const LinkPtr& link)
{
    if (link->phase == Link::Phase::Closed)
        return;
    link->phase = Link::Phase::Closed;
    link->deadline.cancel();
    ErrorCode ignored;
    link->socket.shutdown(tcp::socket::shutdown_both, ignored);
    link->socket.close(ignored);
}

Result<Server> Server::start(uint16_t port, std::string token, json::Value tools, std::string instructions,
    Limits limits, std::function<void()> on_call)
{
    auto [sender, receiver] = platform::unbounded_channel<Call>();
    auto shared = std::make_shared<Shared>(std::move(sender));
    shared->token = std::move(token);
    shared->instructions = std::move(instructions);
    shared->tools = std::move(tools);
    shared->limits = limits;
    shared->on_call = std::move(on_call);

    auto endpoint = std::make_shared<Endpoint>(shared);
    if (endpoint->listen(port)) {
        if (ErrorCode error = endpoint->listen(0))
            return Error("could not listen on 127.0.0.1", Error(error.message()));
    }
    ErrorCode error;
    uint16_t bound = endpoint->bound_port(error);
    if (error)
        return Error("could not read the listening address", Error(error.message()));
    shared->port = bound;

    auto [closing, closed] = platform::bounded_channel<bool>(1);
    auto thread = platform::NamedThread::spawn("canvas-mcp",
        [endpoint, closing = std::move(closing)]() mutable { endpoint->run(std::move(closing)); });
    if (!thread)
        return std::move(thread).error().context("could not start the agents' server thread");
    thread->detach();
    return Server(std::move(receiver), std::move(closed), std::move(endpoint), bound);
}

Server::Server(platform::Receiver<Call> calls, platform::Receiver<bool> listener_closed,
    std::shared_ptr<Endpoint> endpoint, uint16_t port)
    : m_calls(std::move(calls))
    , m_listener_closed(std::move(listener_closed))
    , m_endpoint(std::move(endpoint))
    , m_port(port)
{
}

Server::Server(Server&& other) noexcept
    : m_calls(std::move(other.m_calls))
    , m_listener_closed(std::move(other.m_listener_closed))
    , m_endpoint(std::move(other.m_endpoint))
    , m_port(other.m_port)
{
}

Server& Server::operator=(Server&& other) noexcept
{
    if (this != &other) {
        stop();
        m_calls = std::move(other.m_calls);
        m_listener_closed = std::move(other.m_listener_closed);
        m_endpoint = std::move(other.m_endpoint);
        m_port = other.m_port;
    }
    return *this;
}

Server::~Server()
{
    stop();
}

void Server::stop()
{
    if (!m_endpoint)
        return;
    m_endpoint->halt();
    // A restart binds the same port next: wait, briefly, until the old listener has let it go.
    (void)m_listener_closed.recv_timeout(LISTENER_CLOSE_WAIT);
    // Calls not taken yet go with the channel: their requests answer that the canvas did not answer.
    m_calls.close();
    m_endpoint.reset();
}

} // namespace canvas::mcp
