// The endpoint's sockets and threads. Asio stays in this file; the HTTP head is read by our own rules
// (mcp.cpp), since the refusals agents see are worded and ordered by them.
#include "canvas/mcp.hpp"

#include "canvas/mcp_detail.hpp"

#include "platform/thread.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <thread>

namespace canvas::mcp {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr size_t READ_BLOCK = 4096;
constexpr size_t FIRST_CAPACITY = 2048;
constexpr auto WAKE_TIMEOUT = std::chrono::milliseconds(200);
// Normally microseconds; bounded for a machine too busy to run the accepting thread at once.
constexpr auto LISTENER_CLOSE_WAIT = std::chrono::seconds(1);
// After a failed accept (out of descriptors, say), so that the loop does not spin.
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(10);
// How long a new connection waits, when every request thread is taken, for those whose clients have not
// sent a whole head to send one, before the oldest of them gives way.
constexpr auto HEAD_PATIENCE = std::chrono::milliseconds(100);
// A thread whose answer is written, or whose connection gave way, ends within microseconds; this bounds
// the wait for one that writes a large answer to a slow reader.
constexpr auto SLOT_WAIT = std::chrono::milliseconds(250);

// Child programs of terminal cards must not inherit the endpoint's sockets.
void close_on_exec(int fd)
{
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// One accepted connection and the context that runs its operations; the socket goes first.
struct Connection {
    std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>(1);
    tcp::socket socket { *io };
};

struct Listener {
    std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>(1);
    tcp::acceptor acceptor { *io };
};

// Runs the operation that `start` begins until it completes or the deadline passes, then cancels it.
template <typename Start>
std::pair<ErrorCode, size_t> timed(
    net::io_context& io, tcp::socket& socket, Clock::time_point deadline, Start start)
{
    std::optional<std::pair<ErrorCode, size_t>> outcome;
    start([&outcome](const ErrorCode& error, size_t bytes) { outcome.emplace(error, bytes); });
    io.restart();
    io.run_until(deadline);
    if (!outcome) {
        ErrorCode ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();
    }
    return outcome.value_or(std::pair { ErrorCode(net::error::timed_out), size_t(0) });
}

// 0 on the end of the stream, an error or the deadline.
size_t read_some(Connection& connection, char* data, Clock::time_point deadline)
{
    auto [error, bytes] = timed(*connection.io, connection.socket, deadline, [&](auto done) {
        connection.socket.async_read_some(net::buffer(data, READ_BLOCK), std::move(done));
    });
    return error ? 0 : bytes;
}

void write(Connection& connection, const Response& response, Clock::time_point deadline)
{
    std::string head = response.head();
    std::array<net::const_buffer, 2> buffers { net::buffer(head), net::buffer(response.body) };
    timed(*connection.io, connection.socket, deadline,
        [&](auto done) { net::async_write(connection.socket, buffers, std::move(done)); });
}

Response busy()
{
    return refusal(503, "Service Unavailable", "busy");
}

// A place among the request threads for a new connection, or nothing when every thread serves a request
// that showed the token. A thread that has answered, or whose client has not shown its head yet, is
// waited for a moment: a client that reads its answer by length connects again before that thread has
// closed, and a starting MCP client opens its event stream beside its first call. One whose head has not
// come by then gives way, oldest first, so that a few silent connections cannot shut every agent out.
std::optional<uint64_t> take_slot(Shared& shared, int fd)
{
    std::unique_lock lock(shared.slots_mutex);
    std::vector<Slot>& slots = shared.slots;
    auto patience_ends = Clock::now() + HEAD_PATIENCE;
    auto wait_ends = patience_ends + SLOT_WAIT;
    while (slots.size() >= MAX_CONNECTIONS) {
        auto now = Clock::now();
        if (now >= wait_ends)
            return std::nullopt;
        bool leaving = std::any_of(slots.begin(), slots.end(),
            [](const Slot& slot) { return slot.stage == Stage::Answered || slot.evicted; });
        if (leaving) {
            shared.slot_freed.wait_until(lock, wait_ends);
            continue;
        }
        auto oldest = std::find_if(
            slots.begin(), slots.end(), [](const Slot& slot) { return slot.stage == Stage::Unproven; });
        if (oldest == slots.end())
            return std::nullopt;
        if (now < patience_ends) {
            shared.slot_freed.wait_until(lock, patience_ends);
            continue;
        }
        oldest->evicted = true;
        // Listed slots' sockets are open (their threads close them only once unlisted). Reading ends at
        // once; the answer still goes out.
        ::shutdown(oldest->fd, SHUT_RD);
    }
    uint64_t serial = shared.next_serial++;
    slots.push_back(Slot { serial, fd, Stage::Unproven, false });
    return serial;
}

Slot* slot_of(Shared& shared, uint64_t serial)
{
    auto found = std::find_if(shared.slots.begin(), shared.slots.end(),
        [serial](const Slot& slot) { return slot.serial == serial; });
    return found == shared.slots.end() ? nullptr : &*found;
}

void set_stage(Shared& shared, uint64_t serial, Stage stage)
{
    {
        std::lock_guard lock(shared.slots_mutex);
        if (Slot* slot = slot_of(shared, serial))
            slot->stage = stage;
    }
    shared.slot_freed.notify_all(); // a waiting connection decides again
}

bool was_evicted(Shared& shared, uint64_t serial)
{
    std::lock_guard lock(shared.slots_mutex);
    Slot* slot = slot_of(shared, serial);
    return slot && slot->evicted;
}

void release_slot(Shared& shared, uint64_t serial)
{
    {
        std::lock_guard lock(shared.slots_mutex);
        std::erase_if(shared.slots, [serial](const Slot& slot) { return slot.serial == serial; });
    }
    shared.slot_freed.notify_all();
}

Response read_and_answer(Connection& connection, Shared& shared, uint64_t serial, Clock::time_point deadline)
{
    std::string buffer;
    buffer.reserve(FIRST_CAPACITY);
    std::array<char, READ_BLOCK> block;
    std::optional<size_t> end;
    // The blank line may begin at byte MAX_HEAD at the latest; the head before it is held to the limit
    // whatever the reads brought along.
    while (!(end = head_end(buffer))) {
        if (buffer.size() >= MAX_HEAD + 4)
            return refusal(431, "Request Header Fields Too Large", "the request's head is too large");
        size_t bytes = read_some(connection, block.data(), deadline);
        if (bytes == 0)
            return was_evicted(shared, serial) ? busy()
                                               : refusal(400, "Bad Request", "the request ended early");
        buffer.append(block.data(), bytes);
    }
    if (*end > MAX_HEAD)
        return refusal(431, "Request Header Fields Too Large", "the request's head is too large");
    auto parsed = parse_head(std::string_view(buffer).substr(0, *end));
    if (auto* refused = std::get_if<Response>(&parsed))
        return std::move(*refused);
    Head& head = std::get<Head>(parsed);
    if (!refuse_head(head.request, shared))
        set_stage(shared, serial, Stage::Request);
    std::string body = buffer.substr(*end + 4);
    while (body.size() < head.body_length) {
        size_t bytes = read_some(connection, block.data(), deadline);
        if (bytes == 0)
            return was_evicted(shared, serial)
                ? busy()
                : refusal(400, "Bad Request", "the request's body ended early");
        body.append(block.data(), bytes);
    }
    body.resize(head.body_length);
    head.request.body = std::move(body);
    return answer(head.request, shared);
}

bool is_loopback(const net::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4().to_bytes()[0] == 127;
    return address.is_v6() && address.to_v6() == net::ip::address_v6::loopback();
}

void serve(Connection& connection, Shared& shared, uint64_t serial)
{
    ErrorCode error;
    tcp::endpoint peer = connection.socket.remote_endpoint(error);
    if (error || !is_loopback(peer.address()))
        return;
    // One deadline for the whole request: a client that trickles its bytes cannot hold the thread.
    Response response = read_and_answer(connection, shared, serial, Clock::now() + shared.limits.io);
    set_stage(shared, serial, Stage::Answered);
    write(connection, response, Clock::now() + shared.limits.io);
}

void close(Connection& connection)
{
    ErrorCode ignored;
    connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection.socket.close(ignored);
}

void hand_over(std::unique_ptr<Connection> connection, const std::shared_ptr<Shared>& shared)
{
    std::optional<uint64_t> serial = take_slot(*shared, connection->socket.native_handle());
    if (!serial) {
        write(*connection, busy(), Clock::now() + shared->limits.io);
        close(*connection);
        return;
    }
    auto thread = platform::NamedThread::spawn(
        "canvas-mcp-request", [connection = std::move(connection), shared, serial = *serial]() mutable {
            serve(*connection, *shared, serial);
            release_slot(*shared, serial);
            close(*connection);
        });
    if (!thread) {
        release_slot(*shared, *serial);
        return;
    }
    thread->detach();
}

void accept(tcp::acceptor& acceptor, const std::shared_ptr<Shared>& shared)
{
    for (;;) {
        auto connection = std::make_unique<Connection>();
        ErrorCode error;
        acceptor.accept(connection->socket, error);
        if (shared->stopping.load())
            return;
        if (error) {
            std::this_thread::sleep_for(ACCEPT_PAUSE);
            continue;
        }
        close_on_exec(connection->socket.native_handle());
        connection->socket.set_option(tcp::no_delay(true), error);
        hand_over(std::move(connection), shared);
    }
}

ErrorCode listen(tcp::acceptor& acceptor, uint16_t port)
{
    ErrorCode error;
    if (acceptor.is_open())
        acceptor.close(error);
    acceptor.open(tcp::v4(), error);
    if (error)
        return error;
    close_on_exec(acceptor.native_handle());
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), port), error);
    if (!error)
        acceptor.listen(net::socket_base::max_listen_connections, error);
    return error;
}

// The accepting thread waits in accept; a connection of our own wakes it to see the stop.
void wake(uint16_t port)
{
    Connection connection;
    timed(*connection.io, connection.socket, Clock::now() + WAKE_TIMEOUT, [&](auto done) {
        connection.socket.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port),
            [done = std::move(done)](const ErrorCode& error) mutable { done(error, 0); });
    });
    close(connection);
}

} // namespace

Result<Server> Server::start(uint16_t port, std::string token, json::Value tools, std::string instructions,
    Limits limits, std::function<void()> on_call)
{
    auto listener = std::make_unique<Listener>();
    if (listen(listener->acceptor, port)) {
        if (ErrorCode error = listen(listener->acceptor, 0))
            return Error("could not listen on 127.0.0.1", Error(error.message()));
    }
    ErrorCode error;
    uint16_t bound = listener->acceptor.local_endpoint(error).port();
    if (error)
        return Error("could not read the listening address", Error(error.message()));

    auto [sender, receiver] = platform::unbounded_channel<Call>();
    auto shared = std::make_shared<Shared>(std::move(sender));
    shared->token = std::move(token);
    shared->instructions = std::move(instructions);
    shared->tools = std::move(tools);
    shared->limits = limits;
    shared->on_call = std::move(on_call);
    shared->port = bound;

    auto [closing, closed] = platform::bounded_channel<bool>(1);
    auto thread = platform::NamedThread::spawn(
        "canvas-mcp", [listener = std::move(listener), shared, closing = std::move(closing)]() mutable {
            accept(listener->acceptor, shared);
            ErrorCode ignored;
            listener->acceptor.close(ignored);
            closing.close();
        });
    if (!thread)
        return std::move(thread).error().context("could not start the agents' server thread");
    thread->detach();
    return Server(std::move(receiver), std::move(closed), std::move(shared), bound);
}

Server::Server(platform::Receiver<Call> calls, platform::Receiver<bool> listener_closed,
    std::shared_ptr<Shared> shared, uint16_t port)
    : m_calls(std::move(calls))
    , m_listener_closed(std::move(listener_closed))
    , m_shared(std::move(shared))
    , m_port(port)
{
}

Server::Server(Server&& other) noexcept
    : m_calls(std::move(other.m_calls))
    , m_listener_closed(std::move(other.m_listener_closed))
    , m_shared(std::move(other.m_shared))
    , m_port(other.m_port)
{
}

Server& Server::operator=(Server&& other) noexcept
{
    if (this != &other) {
        stop();
        m_calls = std::move(other.m_calls);
        m_listener_closed = std::move(other.m_listener_closed);
        m_shared = std::move(other.m_shared);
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
    if (!m_shared)
        return;
    m_shared->stopping.store(true);
    wake(m_port);
    // A restart binds the same port next: wait, briefly, until the old listener has let it go.
    (void)m_listener_closed.recv_timeout(LISTENER_CLOSE_WAIT);
    // Calls not taken yet go with the channel: their requests answer that the canvas did not answer.
    m_calls.close();
    m_shared.reset();
}

} // namespace canvas::mcp
