/*
 * Keeps one App Server connection going: it makes an attempt, hands the connection to
 * run_protocol_session and decides from the outcome whether to end, start over, wait for the user
 * or retry after a growing pause. An owned attempt spawns the server, reads its addresses from its
 * output, waits for /readyz to answer and opens the socket; a remote attempt goes from the stored
 * credential straight to the socket. Both then join the socket to the session through bounded
 * channels and a reducer. The attempt count and carry-over outlive the sessions, which reach them
 * by reference.
 */
#include "codex/runtime/supervisor.hpp"

#include "codex/runtime/launcher.hpp"
#include "codex/runtime/pipeline.hpp"
#include "codex/runtime/process_group.hpp"
#include "codex/runtime/session.hpp"
#include "codex/transport/authenticated.hpp"
#include "platform/crypto.hpp"
#include "platform/uri.hpp"
#include "shell/process_launch.hpp"
#include "wire/diagnostics.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace codex::runtime {

using namespace std::chrono_literals;
using state::RuntimeState;
using Kind = SessionOutcome::Kind;

// Sends nothing when no thread is being mirrored. The thread and revision come from a single read
// of the directive, and the text is sanitized and cut to MESSAGE_LIMIT before it reaches the UI.
void emit_unavailable_mirror(
    EventSender& events, uint64_t generation, MirrorDirective& mirror, std::string_view text)
{
    auto [thread, revision] = mirror.read();
    if (!thread)
        return;
    emit(events,
        { generation,
            CodexRuntimeEvent::MirrorStatus { *thread, diagnostics::sanitize_text(text, MESSAGE_LIMIT),
                revision, state::CodexMirrorFidelity::Items, state::CodexMirrorStatus::Unavailable } });
}

// ---- readiness ----

namespace {

// ASCII only and independent of the locale: "HTTP" becomes "http", and bytes outside A to Z stay
// as they are.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool loopback_address(std::string_view host)
{
    std::string text(host);
    in_addr v4 {};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// One GET within the time limits; the status code, or nothing.
std::optional<int> readiness_get(const ReadinessTarget& target)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(target.port);
    if (::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found) != 0)
        return std::nullopt;
    // Frees the address list on every return below; the loop uses the raw pointer, so this must
    // stay in scope until the loop ends.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    for (addrinfo* address = found; address; address = address->ai_next) {
        // Resolution must not lead anywhere but this machine.
        char text[INET6_ADDRSTRLEN] = {};
        // The hints leave the family open, so the results are IPv4 or IPv6 and whatever is not
        // AF_INET can be read as sockaddr_in6.
        const void* raw = address->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(address->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(address->ai_addr)->sin6_addr);
        if (!::inet_ntop(address->ai_family, raw, text, sizeof text) || !loopback_address(text))
            continue;
        // Non-blocking, so connect returns at once with EINPROGRESS and the poll below limits the
        // wait to 500 ms instead of the system's much longer connect time-out.
        platform::UniqueFd socket(
            ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket)
            continue;
        if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS)
            continue;
        pollfd poll_fd { socket.get(), POLLOUT, 0 };
        if (::poll(&poll_fd, 1, 500) != 1)
            continue;
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connection also wakes the poll, so being writable proves nothing; SO_ERROR
        // holds the real result of the connect.
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            continue;
        // One limit for sending and receiving together, counted from the finished connect. With
        // the 500 ms for connecting, one address can take about 1.25 s.
        auto deadline = std::chrono::steady_clock::now() + 750ms;
        std::string request
            = "GET /readyz HTTP/1.1\r\nHost: " + target.host_header + "\r\nConnection: close\r\n\r\n";
        size_t sent = 0;
        std::string reply;
        // Runs in two phases: it waits for POLLOUT until the whole request is sent, however many
        // sends that takes, then for POLLIN until the status line is complete.
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait { socket.get(), short(sent < request.size() ? POLLOUT : POLLIN), 0 };
            // At least 1 ms: `left` rounds down to 0 in the last millisecond and may even be
            // negative, and a negative time-out would make poll wait without limit.
            if (::poll(&wait, 1, int(std::max<int64_t>(left.count(), 1))) != 1)
                break;
            if (sent < request.size()) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return; without
                // it SIGPIPE could end the whole process.
                ssize_t count
                    = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
                if (count <= 0)
                    break;
                sent += size_t(count);
                continue;
            }
            char buffer[512];
            ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            reply.append(buffer, size_t(count));
            // Searches the whole reply again, since the line end may arrive split over two reads.
            // Headers and body are not waited for.
            size_t line_end = reply.find("\r\n");
            if (line_end != std::string::npos) {
                // "HTTP/1.1 200 OK"
                std::string_view line(reply.data(), line_end);
                if (line.substr(0, 5) != "HTTP/" || line.find(' ') == std::string_view::npos)
                    return std::nullopt;
                // In "HTTP/1.1 200 OK" the first space is at index 8, so the code is the three
                // characters from index 9, "200". A line that ends at the space gives an empty
                // code, which from_chars refuses.
                std::string_view code = line.substr(line.find(' ') + 1, 3);
                int status = 0;
                auto [end, parse] = std::from_chars(code.data(), code.data() + code.size(), status);
                if (parse != std::errc() || end != code.data() + code.size())
                    return std::nullopt;
                return status;
            }
            // Bounds a reply that never ends its first line. The check follows the append, so at
            // most 4096 + 512 bytes are held.
            if (reply.size() > 4096)
                return std::nullopt;
        }
        // Once an address has accepted the connection its result is final; only addresses that
        // fail before that point lead on to the next one.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// Turns the URL the server printed into a host to connect to, a port and a Host header, and
// refuses anything but plain HTTP to this machine at /readyz.
Result<ReadinessTarget> readiness_target(std::string_view url)
{
    auto parsed = platform::uri::parse(url);
    if (!parsed)
        return platform::Error("owned App Server reported an invalid readiness endpoint");
    if (lower(parsed->scheme) != "http")
        return platform::Error("owned App Server readiness endpoint must use loopback HTTP");
    if (!parsed->authority || parsed->authority->host.empty())
        return platform::Error("owned App Server readiness endpoint has no host");
    std::string host = parsed->authority->host;
    // "[::1]" becomes "::1", because inet_pton and getaddrinfo take IPv6 literals without
    // brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // "localhost" is accepted by name here; readiness_get then checks each address it resolves to.
    bool loopback = lower(host) == "localhost" || loopback_address(host);
    if (!loopback || parsed->path != "/readyz")
        return platform::Error("owned App Server readiness endpoint is not loopback /readyz");
    uint16_t port = 80;
    if (parsed->authority->port && !parsed->authority->port->empty()) {
        const std::string& digits = *parsed->authority->port;
        // Parsing straight into a uint16_t makes 65536 a range error, and the check on `end`
        // refuses trailing characters such as "80a".
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (error != std::errc() || end != digits.data() + digits.size())
            return platform::Error("owned App Server reported an invalid readiness endpoint");
    }
    // Built from the host as written, since a Host header needs the brackets that were stripped
    // above: "[::1]:4500".
    std::string host_header = parsed->authority->host;
    if (parsed->authority->port)
        host_header += ":" + *parsed->authority->port;
    return ReadinessTarget { lower(host) == "localhost" ? "localhost" : host, port, host_header };
}

// The limit is checked only before each try, so a try begun just in time can run past it: with 5 s
// and one address, a try started at 4.9 s may end after about 6.1 s. A failed try, a redirect and
// an error status all count as not ready yet.
Result<void> wait_until_ready(const ReadinessTarget& target, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = readiness_get(target);
        if (status && *status >= 200 && *status <= 299)
            return {};
        std::this_thread::sleep_for(50ms);
    }
    return platform::Error("owned App Server did not become ready before the timeout");
}

// ---- the supervisor ----

namespace {

// Holds the retry policy and what must survive from one connection to the next. While a session
// runs, it works on this object's members through references.
class Supervisor {
public:
    explicit Supervisor(SupervisorInputs inputs)
        : m_in(std::move(inputs))
    {
        // A remote server has no located executable to take a version from, so its label is fixed
        // here; owned_attempt sets its own from launcher::locate.
        if (m_in.profile)
            m_label = "codex-cli 0.149.1";
    }

    // Once the UI sees the event channel end, its commands must already come back as Disconnected.
    ~Supervisor() { m_in.commands.close(); }
    // A session refers to m_carry and m_attempts, and the destructor closes the command receiver,
    // so there must be just one owner.
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    void run();

private:
    // Empty when the attempt ended in a wait for the user that has already been reported.
    std::optional<SessionOutcome> owned_attempt();
    // Unlike owned_attempt this gives an outcome in every case, so for a remote server run()
    // learns of a needed user action through NonRetryable.
    SessionOutcome remote_attempt();
    /// True to start again with a fresh budget; false to end.
    bool wait_for_user();
    SessionOutcome run_session(platform::Sender<WriterCommand> writer,
        platform::Receiver<ReducedEvent> reduced, SessionControl control);
    void warn(std::string_view text) { emit_warning(m_in.events, m_generation, text); }
    void state(RuntimeState state, std::string message, std::optional<std::string> detail)
    {
        emit_state(m_in.events, m_generation, state, std::move(message), std::move(detail));
    }
    void unavailable(std::string_view text)
    {
        emit_unavailable_mirror(m_in.events, m_generation, *m_in.mirror, text);
    }

    SupervisorInputs m_in;
    // Raised at the start of every attempt, before its first event, so that no two attempts share
    // a number.
    uint64_t m_generation { 0 };
    // Recoveries used since the last fresh budget. A session gets it by reference and can change
    // it too.
    uint64_t m_attempts { 0 };
    CarryOver m_carry;
    std::string m_label;
};

// If the sessions leave m_attempts alone, failures in a row are followed by pauses of 1, 2 and 4
// s, and the fourth failure reports Failed and waits for the user. Restart, whether from a session
// or from that wait, sets the count back to 0.
void Supervisor::run()
{
    bool remote = m_in.profile.has_value();
    while (true) {
        std::optional<SessionOutcome> outcome = remote ? remote_attempt() : owned_attempt();
        if (!outcome) {
            if (!wait_for_user())
                return;
            m_attempts = 0;
            continue;
        }
        switch (outcome->kind) {
        case Kind::Stopped:
            return;
        case Kind::Restart:
            m_attempts = 0;
            continue;
        case Kind::NonRetryable:
            if (remote) {
                state(RuntimeState::IncompatibleCodex,
                    "Remote App Server failed authentication, TLS, schema, or exact-version validation. "
                    "Automatic retry is stopped.",
                    std::nullopt);
                unavailable("Remote persisted history is unavailable until the profile is corrected");
            } else {
                state(RuntimeState::IncompatibleCodex,
                    "Codex App Server failed a non-retryable protocol check. Use Restart after correcting "
                    "the server.",
                    m_label);
            }
            if (!wait_for_user())
                return;
            m_attempts = 0;
            continue;
        case Kind::Exited:
        case Kind::Failed:
            // Leaves only the switch. The other cases return or continue the loop, so just these
            // two outcomes reach the recovery code below.
            break;
        }
        // The flag says whether a retry will follow, so its `m_attempts < 3` must stay the
        // opposite of the test that gives up below.
        if (!remote)
            emit(m_in.events,
                { m_generation, CodexRuntimeEvent::ServerExited { outcome->exit_code, m_attempts < 3 } });
        // Drops the stored task state only while the settings still hold the profile this
        // supervisor was started for; another profile's tasks must not be wiped.
        if (remote && m_in.settings.remote && m_in.settings.remote->profile.id == m_in.profile->id)
            m_in.settings.remote->tasks = {};
        if (m_attempts >= 3) {
            if (remote) {
                state(RuntimeState::Failed,
                    "Remote App Server remained unavailable after bounded recovery. Use Restart to try "
                    "again.",
                    std::nullopt);
                unavailable("Remote persisted history is stale while the WSS connection is unavailable");
            } else {
                state(RuntimeState::Failed,
                    "Codex App Server stopped after three recovery attempts. Use Restart to try again.",
                    m_label);
                unavailable("Read-only mirror unavailable after Codex App Server recovery failed");
            }
            if (!wait_for_user())
                return;
            m_attempts = 0;
            continue;
        }
        // The shift comes before the increment: counts 0, 1 and 2 give 1, 2 and 4 s.
        std::chrono::milliseconds delay = std::chrono::seconds(1 << m_attempts);
        ++m_attempts;
        if (remote) {
            static thread_local std::mt19937 random { std::random_device {}() };
            // Up to a quarter second of random delay keeps clients that lost the same server from
            // returning in step. A pause of 2137 ms is shown as "2.14".
            delay += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random));
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", double(delay.count()) / 1000.0);
            state(RuntimeState::Recovering,
                "Remote App Server connection lost; retrying in " + std::string(seconds) + " second(s)",
                std::nullopt);
        } else {
            state(RuntimeState::Recovering,
                "Codex App Server exited; retrying in " + std::to_string(delay.count() / 1000) + " second(s)",
                m_label);
        }
        // The pause is a wait on the command queue rather than a sleep, so Shutdown or a closed
        // queue ends the supervisor without sitting out the delay.
        auto command = m_in.commands.recv_timeout(delay);
        if (command.is_closed()
            || (command && std::holds_alternative<CodexRuntimeCommand::Shutdown>(command->value)))
            return;
    }
}

// Blocks without a time limit. A closed queue counts as Shutdown, and commands other than Restart
// are taken and dropped, as no session exists to carry them out.
bool Supervisor::wait_for_user()
{
    while (true) {
        auto command = m_in.commands.recv();
        if (!command || std::holds_alternative<CodexRuntimeCommand::Shutdown>(command->value))
            return false;
        if (std::holds_alternative<CodexRuntimeCommand::Restart>(command->value))
            return true;
    }
}

SessionOutcome Supervisor::run_session(
    platform::Sender<WriterCommand> writer, platform::Receiver<ReducedEvent> reduced, SessionControl control)
{
    server::CodexServerId id
        = m_in.profile ? server::CodexServerId::remote(m_in.profile->id) : server::CodexServerId::local();
    // Blocks until the connection is over. `clock` is not set, so request time-outs run on the
    // steady clock. The control is moved in, which gives the session ownership of the server
    // process.
    return run_protocol_session(SessionInputs { .settings = m_in.settings,
        .client_version = m_in.client_version,
        .version_label = m_label,
        .generation = m_generation,
        .commands = m_in.commands,
        .events = m_in.events,
        .carry = m_carry,
        .mirror = m_in.mirror,
        .attempts = m_attempts,
        .server_id = std::move(id),
        .writer = std::move(writer),
        .reduced = std::move(reduced),
        .control = std::move(control) });
}

// Failures before the spawn can simply return. From then until the child is moved into
// SessionControl, an early return has to end the process group and reap the child first, or the
// server would be left running.
std::optional<SessionOutcome> Supervisor::owned_attempt()
{
    // Carries no exit code and sends run() down the retry path.
    const SessionOutcome failed { Kind::Failed, std::nullopt };
    ++m_generation;
    state(RuntimeState::LocatingCodex, "Locating Codex 0.149.1", std::nullopt);
    auto located = launcher::locate(m_in.settings);
    if (!located) {
        if (auto* unsupported = std::get_if<launcher::LocateError::Unsupported>(&located.error().value)) {
            state(RuntimeState::IncompatibleCodex,
                "Codex " + unsupported->version
                    + " is unsupported; install codex-cli 0.149.1 or select that executable",
                unsupported->version);
            unavailable("Read-only mirror unavailable until a compatible Codex App Server starts");
        } else {
            state(RuntimeState::Failed, located.error().text(), std::nullopt);
            unavailable("Read-only mirror unavailable while Codex App Server is stopped");
        }
        // No outcome rather than `failed`: run() then waits for Restart without using up a
        // recovery or reporting a server exit, since trying again would find the same executable.
        return std::nullopt;
    }
    m_label = located->version;
    state(RuntimeState::StartingAppServer, "Starting owned Codex App Server", m_label);
    auto token = m_in.vault->get_or_create(m_in.settings.local.credential_target);
    if (!token) {
        warn("could not load the owned App Server credential: " + token.error().text());
        return failed;
    }
    // Only the token's SHA-256 goes on the command line, because other processes can read
    // arguments; the token itself is presented when connecting. Port 0 lets the system choose a
    // free port, which is why the endpoint has to be read from the output below.
    platform::process::Command command {
        .program = located->path.string(),
        .arguments = { "app-server", "--listen", "ws://127.0.0.1:0", "--ws-auth", "capability-token",
            "--ws-token-sha256", platform::crypto::sha256_hex(token->text()) },
        .standard_input = platform::process::Stdio::Null,
        .standard_output = platform::process::Stdio::Pipe,
        .standard_error = platform::process::Stdio::Pipe,
        // A group of its own, as the job needs, but scheduled with this process: in a session of its own
        // the server waited for a core long enough on a busy machine that it never became ready.
        .detach = platform::process::Detach::Group,
    };
    // The lambda limits the launch guard to the spawn itself; it is released before the result is
    // looked at.
    auto started = [&] {
        auto guard = process_launch::child_launch_guard();
        return platform::process::Child::spawn(command);
    }();
    if (!started) {
        warn("could not start App Server: " + started.error().chain().back());
        return failed;
    }
    platform::process::Child child = std::move(*started);
    auto job = process_group::JobObject::for_leader(child.pid());
    // `abandon` needs a job, so here the group is killed directly. The wait that follows reaps the
    // leader, which would otherwise stay a zombie.
    if (!job) {
        (void)child.kill_group(SIGKILL);
        (void)child.wait();
        warn("could not supervise the Codex process tree: " + job.error().text());
        return failed;
    }
    // Ends the group should this process die before it does so itself.
    auto guard = process_group::GroupGuard::start(job->group());
    // Both readers feed one channel. The second takes the sender by move, so none is left here and
    // the channel closes once both outputs have ended, which the scan below relies on.
    auto [output_sender, output] = platform::bounded_channel<ChildOutputEvent>(CHILD_OUTPUT_CAPACITY);
    spawn_child_output_reader(std::move(child.standard_output()), "stdout", output_sender);
    spawn_child_output_reader(std::move(child.standard_error()), "stderr", std::move(output_sender));

    // Terminates before waiting, since a wait on a server that is still running would block. It
    // refers to `job` and `child`, so it must not be called once they are moved into the session's
    // control.
    auto abandon = [&](std::string text) {
        (void)job->terminate();
        (void)child.wait();
        warn(text);
        return failed;
    };
    std::optional<std::string> endpoint;
    std::optional<std::string> readiness;
    auto scan_deadline = Clock::now() + 10s;
    // A server that dies closes its outputs a moment before it can be reaped: once they close, it gets
    // a short grace to be seen exiting, so its exit is what the warning names.
    std::optional<Clock::time_point> closed_at;
    while (Clock::now() < scan_deadline && !(endpoint && readiness)) {
        // Three layers: the result tells whether the check worked, its optional whether the
        // process has ended, and exit_code is empty for an end by signal. Exit code 1 is shown as
        // "status=Some(1)", a signal as "status=None".
        auto ended = child.try_wait();
        if (!ended)
            return abandon("could not inspect the owned App Server process during startup");
        if (*ended) {
            std::string status
                = (*ended)->exit_code ? "Some(" + std::to_string(*(*ended)->exit_code) + ")" : "None";
            return abandon("owned App Server exited during WebSocket startup (status=" + status + ")");
        }
        // With the outputs closed, a receive would return at once and the loop would spin, so it
        // only checks for the exit every 5 ms. After 500 ms it gives up, and the missing address
        // is reported instead.
        if (closed_at) {
            if (Clock::now() - *closed_at >= 500ms)
                break;
            std::this_thread::sleep_for(5ms);
            continue;
        }
        // The short time-out brings the loop back to the exit check about every 50 ms even when
        // the server prints nothing.
        auto line = output.recv_timeout(50ms);
        if (line.is_closed()) {
            closed_at = Clock::now();
            continue;
        }
        if (!line)
            continue;
        auto* text = std::get_if<ChildOutputEvent::Line>(&line->value);
        if (!text)
            continue;
        std::string_view rest = text->text;
        if (rest.starts_with("listening on:")) {
            std::string candidate(rest.substr(13));
            candidate.erase(0, candidate.find_first_not_of(" \t"));
            candidate.erase(candidate.find_last_not_of(" \t") + 1);
            // Checked before anything connects, because the capability token will be presented to
            // this address.
            if (candidate.empty() || !server::validate_local_ws_url(candidate))
                return abandon("owned App Server reported a non-loopback endpoint");
            endpoint = candidate;
        } else if (rest.starts_with("readyz:")) {
            std::string candidate(rest.substr(7));
            candidate.erase(0, candidate.find_first_not_of(" \t"));
            candidate.erase(candidate.find_last_not_of(" \t") + 1);
            // Stored unchecked; readiness_target validates it after the scan. The two lines may
            // come in either order.
            readiness = candidate;
        }
    }
    if (!endpoint)
        return abandon("owned App Server did not report its loopback WebSocket endpoint");
    if (!readiness)
        return abandon("owned App Server did not report its readiness endpoint");
    auto target = readiness_target(*readiness);
    if (!target)
        return abandon(target.error().text());
    if (auto ready = wait_until_ready(*target, 5s); !ready)
        return abandon(ready.error().text());

    emit(m_in.events, { m_generation, CodexRuntimeEvent::Endpoint { *endpoint } });
    auto socket = transport::AuthenticatedWebSocket::connect(
        *endpoint, transport::EndpointKind::Owned, token->text());
    if (!socket)
        return abandon("owned App Server WebSocket connection failed: " + socket.failure().text());

    // The path of incoming data: socket and child output go into `wire`, the reducer turns that
    // into `reduced`, and the session reads it. Its own frames go the other way through `writer`.
    auto [wire_sender, wire] = platform::bounded_channel<WireEvent>(WIRE_CAPACITY);
    auto [reduced_sender, reduced] = platform::bounded_channel<ReducedEvent>(REDUCED_CAPACITY);
    auto [writer, writer_receiver] = platform::bounded_channel<WriterCommand>(WRITER_CAPACITY);
    // The scan is over, so the rest of the child's output goes into the same channel as the
    // socket's traffic.
    spawn_child_output_drain(std::move(output), wire_sender);
    spawn_protocol_reducer(std::move(wire), reduced_sender);
    // The last wire and reduced senders are moved away here. A copy kept in this function would
    // hold the channels open while the session runs and hide the end of the connection.
    spawn_websocket_bridge(
        std::move(*socket), std::move(writer_receiver), std::move(wire_sender), std::move(reduced_sender));
    SessionControl::Owned owned { std::move(child), std::move(*job), std::nullopt };
    // The guard is optional: if it could not be started, the session runs without it and still
    // ends the group through its control.
    if (guard)
        owned.guard.emplace(std::move(*guard));
    return run_session(std::move(writer), std::move(reduced), SessionControl(std::move(owned)));
}

SessionOutcome Supervisor::remote_attempt()
{
    const server::CodexServerProfile& profile = *m_in.profile;
    ++m_generation;
    state(RuntimeState::StartingAppServer, "Connecting to remote App Server " + profile.label, std::nullopt);
    auto token = m_in.vault->read(profile.credential_target);
    // The outer result is a failure of the vault, the inner optional a credential that was never
    // stored. Neither would change on a retry, so both wait for the user.
    if (!token) {
        warn("could not load the remote App Server credential: " + token.error().text());
        return { Kind::NonRetryable, std::nullopt };
    }
    if (!*token) {
        warn("remote App Server capability credential is not installed");
        return { Kind::NonRetryable, std::nullopt };
    }
    auto socket = transport::AuthenticatedWebSocket::connect(
        profile.wss_url, transport::EndpointKind::Remote, (*token)->text());
    if (!socket) {
        warn("remote App Server connection failed: " + socket.failure().text());
        // Only a transport failure is worth retrying. The other kinds stop at once until the user
        // steps in.
        return { socket.failure().kind == transport::WebSocketFailureKind::Transport ? Kind::Failed
                                                                                     : Kind::NonRetryable,
            std::nullopt };
    }
    auto [wire_sender, wire] = platform::bounded_channel<WireEvent>(WIRE_CAPACITY);
    auto [reduced_sender, reduced] = platform::bounded_channel<ReducedEvent>(REDUCED_CAPACITY);
    auto [writer, writer_receiver] = platform::bounded_channel<WriterCommand>(WRITER_CAPACITY);
    spawn_protocol_reducer(std::move(wire), reduced_sender);
    spawn_websocket_bridge(
        std::move(*socket), std::move(writer_receiver), std::move(wire_sender), std::move(reduced_sender));
    // An empty control marks the server as remote: there is no process to watch or kill, and
    // protocol_failure_outcome gives NonRetryable.
    return run_session(std::move(writer), std::move(reduced), SessionControl());
}

} // namespace

void supervisor_loop(SupervisorInputs inputs)
{
    // The temporary is destroyed at the end of this statement, so the command receiver is already
    // closed when the function returns.
    Supervisor(std::move(inputs)).run();
}

} // namespace codex::runtime
