/*
 * Connects a member to a remote room and relays between the UI's channels and a WebSocket.
 * run_client makes the attempts; then the Member loop runs on the calling thread while
 * client_socket_loop reads and writes the socket on its own. Commands leave as wire messages, and
 * checked host messages come back as UI events. Before the host's welcome, which fixes this peer's
 * id, nothing else but an error is accepted. The session finishes with an Ending, which tells
 * run_client whether a Closed event is still owed.
 */
#include "collaboration/runtime_client.hpp"

#include "wire/server.hpp"

#include <thread>
#include <unordered_set>

namespace collaboration::runtime {

using Event = CollaborationEvent;
using Command = CollaborationCommand;
using Wire = protocol::CollaborationWireMessageV1;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr size_t SOCKET_COMMAND_CAPACITY = 128;
constexpr size_t SOCKET_EVENT_CAPACITY = 256;
constexpr int CONNECT_ATTEMPTS = 4;
constexpr auto CONNECT_LIMIT = 8s;
constexpr auto FIRST_RETRY_PAUSE = 250ms;
constexpr auto LOOP_WAIT = 50ms;
// The blocking wait in pass() watches socket events alone, so a command that arrives meanwhile is
// noticed when the slice ends, about 2 ms later at worst.
constexpr auto WAIT_SLICE = 2ms;
constexpr auto RENEWAL_PERIOD = 5s;
constexpr auto TEXT_QUEUE_WAIT = 250ms;
constexpr auto SOCKET_IDLE_PAUSE = 5ms;
constexpr auto MEMBER_CLOSING_GRACE = 500ms;
constexpr size_t COMMANDS_PER_PASS = 16;
constexpr codex::transport::WebSocketLimits MEMBER_SOCKET_LIMITS { protocol::MAX_FRAME_BYTES, 8'192, 65'536 };

constexpr std::string_view CONNECTION_CLOSED = "Collaboration connection closed";

// The Member's ends of the two queues. Destroying it drops the command sender, which
// client_socket_loop sees as a closed channel and takes as its signal to return.
struct Connection {
    platform::Sender<ClientSocketCommand> commands;
    platform::Receiver<ClientSocketEvent> events;
};

// Makes one attempt: checks and parses the URL, connects within CONNECT_LIMIT and starts the
// socket thread. Each failure gives the same empty result, so run_client cannot tell them apart.
std::optional<ClientSocketEnds> connect_once(const std::string& endpoint)
{
    if (!codex::server::validate_remote_wss_url(endpoint))
        return std::nullopt;
    auto request = codex::transport::WebSocketRequest::from_url(endpoint);
    if (!request)
        return std::nullopt;
    request->peer_name = "collaboration room";
    auto socket = codex::transport::connect_websocket_with_timeout(std::move(*request), MEMBER_SOCKET_LIMITS,
        std::chrono::duration_cast<std::chrono::milliseconds>(CONNECT_LIMIT));
    if (!socket)
        return std::nullopt;
    return connect_client_socket(std::move(*socket));
}

// What ended the member loop, so that the UI always hears that this peer is out of the room.
enum class Ending : uint8_t { Told, Silent };

// Runs the session once the connection is up. It has two states, told apart by m_own_peer_id:
// waiting for the welcome, and admitted. Its methods all run on the thread that calls run(), so
// its fields need no lock. The handlers share one convention: an empty optional means carry on,
// and an Ending makes run() return it.
class Member {
public:
    Member(std::string handle, CollaborationInvite invite, CommandReceiver& commands, EventSender& events,
        Connection connection)
        : m_handle(std::move(handle))
        , m_invite(std::move(invite))
        , m_commands(commands)
        , m_events(events)
        , m_socket(std::move(connection))
    {
    }

    // Queues the authenticate message before anything else, because the host refuses a connection
    // whose first frame is something different.
    Ending run()
    {
        Wire authenticate { Wire::Authenticate {
            protocol::PROTOCOL_VERSION, m_invite.room_id, m_invite.token, m_handle } };
        if (m_socket.commands.send(ClientSocketCommand { std::move(authenticate) })
            != platform::SendStatus::Sent)
            return Ending::Silent;
        m_last_renewal = Clock::now();
        while (true) {
            auto ending = pass();
            if (ending)
                return *ending;
            // Renewal runs on every pass: a busy room must not starve it.
            if (Clock::now() - m_last_renewal >= RENEWAL_PERIOD) {
                // The results of these sends are ignored: a renewal that finds the queue full is
                // lost, but its key stays in m_held and is tried again one period later.
                m_last_renewal = Clock::now();
                for (const LeaseKey& key : m_held)
                    (void)m_socket.commands.try_send(
                        ClientSocketCommand { Wire { Wire::LeaseRenew { key } } });
            }
        }
    }

private:
    // Waits at most 50 ms for a command or a socket event and handles what came.
    std::optional<Ending> pass()
    {
        auto deadline = Clock::now() + LOOP_WAIT;
        // A pass returns after handling one item, so the side polled first alternates. On turn 0
        // the socket is side 0 and the command channel side 1; on turn 1 they swap, and neither
        // can shut out the other.
        bool prefer_socket = (m_turn++ % 2) == 0;
        while (true) {
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == prefer_socket) {
                    auto event = m_socket.events.try_recv();
                    if (event.is_closed())
                        return closed(CONNECTION_CLOSED);
                    if (event)
                        return on_socket_event(std::move(*event.take()));
                } else {
                    auto command = m_commands.try_recv();
                    if (command.is_closed())
                        return shutdown();
                    if (command)
                        return on_command(std::move(*command.take()));
                }
            }
            auto now = Clock::now();
            if (now >= deadline)
                return std::nullopt;
            // The smaller of the slice and the time left keeps the wait inside the window: with 1
            // ms to go it waits 1 ms, not 2.
            auto event = m_socket.events.recv_timeout(std::min<Clock::duration>(WAIT_SLICE, deadline - now));
            if (event.is_closed())
                return closed(CONNECTION_CLOSED);
            if (event)
                return on_socket_event(std::move(*event.take()));
        }
    }

    // Sends the Closed event itself and so answers Told; Silent would make run_client send a
    // second one.
    std::optional<Ending> closed(std::string_view message)
    {
        emit(m_events, Event { Event::Closed { std::string(message) } });
        return Ending::Told;
    }

    // Disconnect must be queued ahead of Close, because the socket thread stops at Close and sends
    // nothing behind it. If the queue is full both are lost, but the thread still ends once this
    // Member and its sender are destroyed.
    std::optional<Ending> shutdown()
    {
        (void)m_socket.commands.try_send(ClientSocketCommand { Wire { Wire::Disconnect {} } });
        (void)m_socket.commands.try_send(ClientSocketCommand { ClientSocketCommand::Close {} });
        return Ending::Silent;
    }

    // Closes without a Disconnect message, for a host that broke the protocol or has already ended
    // the room.
    std::optional<Ending> drop_connection()
    {
        (void)m_socket.commands.try_send(ClientSocketCommand { ClientSocketCommand::Close {} });
        return Ending::Silent;
    }

    // Turns one UI command into wire messages. Text, typing and lease changes are not shown to the
    // UI here; they appear when the host's broadcast comes back through on_message.
    std::optional<Ending> on_command(Command command)
    {
        return std::visit(
            [&](auto& c) -> std::optional<Ending> {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, Command::Host> || std::is_same_v<T, Command::Join>) {
                    emit(m_events,
                        Event { Event::Error { "leave the active room before starting another", true } });
                } else if constexpr (std::is_same_v<T, Command::SendText>) {
                    if (!protocol::validate_message_text(c.text))
                        return std::nullopt;
                    // The first four fields stay empty because the host supplies sequence, time
                    // and sender. The text is copied, not moved, so that c.text can still be
                    // returned in TextRejected.
                    Wire text { Wire::Text { {}, {}, {}, {}, c.text, std::move(c.codex_attribution) } };
                    // Unlike the other messages, text waits for a place in the queue. The wait
                    // holds up the whole member loop, so it must stay well below RENEWAL_PERIOD.
                    if (m_socket.commands.send_timeout(
                            ClientSocketCommand { std::move(text) }, TEXT_QUEUE_WAIT)
                        != platform::SendStatus::Sent)
                        emit(m_events,
                            Event { Event::TextRejected { std::move(c.text),
                                "The collaboration socket is overloaded; retry the message" } });
                } else if constexpr (std::is_same_v<T, Command::Typing>) {
                    (void)m_socket.commands.try_send(
                        ClientSocketCommand { Wire { Wire::Typing { {}, {}, {}, c.active } } });
                } else if constexpr (std::is_same_v<T, Command::AcquireLease>) {
                    (void)m_socket.commands.try_send(
                        ClientSocketCommand { Wire { Wire::LeaseAcquire { c.key } } });
                } else if constexpr (std::is_same_v<T, Command::ReleaseLease>) {
                    // Forgotten before the release is sent, so that the next renewal round does
                    // not ask for it. An acquire adds nothing to m_held: only the host's answer
                    // does.
                    m_held.erase(c.key);
                    (void)m_socket.commands.try_send(
                        ClientSocketCommand { Wire { Wire::LeaseRelease { c.key } } });
                } else if constexpr (std::is_same_v<T,
                                         Command::Leave> || std::is_same_v<T, Command::EndRoom>) {
                    (void)m_socket.commands.try_send(ClientSocketCommand { Wire { Wire::Disconnect {} } });
                    (void)m_socket.commands.try_send(ClientSocketCommand { ClientSocketCommand::Close {} });
                    return closed("Left the collaboration room");
                } else {
                    return shutdown();
                }
                return std::nullopt;
            },
            command.value);
    }

    std::optional<Ending> on_socket_event(ClientSocketEvent event)
    {
        if (std::holds_alternative<ClientSocketEvent::Closed>(event.value))
            return closed(CONNECTION_CLOSED);
        // The error goes out here and the Silent ending makes run_client add Closed, so the UI
        // gets both in that order.
        if (std::holds_alternative<ClientSocketEvent::ProtocolFailure>(event.value)) {
            emit(m_events,
                Event { Event::Error { "Collaboration connection failed a protocol check", false } });
            return Ending::Silent;
        }
        return on_message(std::move(std::get<ClientSocketEvent::Message>(event.value).message));
    }

    std::optional<Ending> on_message(Wire message)
    {
        if (!m_own_peer_id) {
            if (auto* welcome = std::get_if<Wire::Welcome>(&message.value))
                return on_welcome(std::move(*welcome));
            // An error before the welcome, such as a refused admission, is passed on and the loop
            // keeps waiting; the end follows as a Closed event when the host closes the socket.
            if (auto* error = std::get_if<Wire::Error>(&message.value)) {
                emit(m_events, Event { Event::Error { std::move(error->message), error->retryable } });
                return std::nullopt;
            }
            return drop_connection();
        }
        return std::visit(
            [&](auto& m) -> std::optional<Ending> {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, Wire::Presence>) {
                    emit(m_events, Event { Event::Presence { std::move(m.peer), m.sequence } });
                } else if constexpr (std::is_same_v<T, Wire::Typing>) {
                    // These fields are optional because members send the same message without
                    // them. A broadcast must have them filled, and this test comes before they are
                    // dereferenced.
                    if (!m.sequence || !m.peer_id)
                        return drop_connection();
                    emit(m_events, Event { Event::Typing { std::move(*m.peer_id), *m.sequence, m.active } });
                } else if constexpr (std::is_same_v<T, Wire::Text>) {
                    if (!m.sequence || !m.timestamp_ms || !m.sender_peer_id || !m.sender_handle)
                        return drop_connection();
                    emit(m_events,
                        Event { Event::Message { CollaborationMessage { *m.sequence, *m.timestamp_ms,
                            std::move(*m.sender_peer_id), std::move(*m.sender_handle), std::move(m.text),
                            std::move(m.codex_attribution) } } });
                } else if constexpr (std::is_same_v<T, Wire::LeaseUpdated>) {
                    // m_held follows the host's word: a lease that is free, expired or held by
                    // another peer takes the key out, which stops its renewals. This has to happen
                    // before the event below moves m.key away.
                    const LeaseState::Held* held = m.lease.as_held();
                    if (held && held->holder_peer_id == *m_own_peer_id)
                        m_held.insert(m.key);
                    else
                        m_held.erase(m.key);
                    emit(m_events,
                        Event { Event::LeaseUpdated { std::move(m.key), std::move(m.lease), m.sequence } });
                } else if constexpr (std::is_same_v<T, Wire::LeaseDenied>) {
                    m_held.erase(m.key);
                    emit(m_events, Event { Event::LeaseDenied { std::move(m.key), std::move(m.message) } });
                } else if constexpr (std::is_same_v<T, Wire::RoomEnded>) {
                    // RoomEnded stands in for Closed, so the answer is Told and drop_connection's
                    // own Silent is discarded.
                    emit(m_events, Event { Event::RoomEnded {} });
                    drop_connection();
                    return Ending::Told;
                } else if constexpr (std::is_same_v<T, Wire::Error>) {
                    emit(m_events, Event { Event::Error { std::move(m.message), m.retryable } });
                } else {
                    // A second welcome, or what only members send.
                    return drop_connection();
                }
                return std::nullopt;
            },
            message.value);
    }

    // Admits this peer if the welcome carries our protocol version, the invited room and a peer
    // list that includes the id it gives us. Otherwise the connection is dropped with no Joined
    // event.
    std::optional<Ending> on_welcome(Wire::Welcome welcome)
    {
        bool listed = std::any_of(welcome.peers.begin(), welcome.peers.end(),
            [&](const PeerPresence& peer) { return peer.peer_id == welcome.own_peer_id; });
        if (welcome.version != protocol::PROTOCOL_VERSION || welcome.room_id != m_invite.room_id || !listed)
            return drop_connection();
        // Copied, since the Joined event below takes the original. From here on, on_message
        // accepts room traffic.
        m_own_peer_id = welcome.own_peer_id;
        for (const auto& [key, lease] : welcome.leases) {
            if (const LeaseState::Held* held = lease.as_held();
                held && held->holder_peer_id == *m_own_peer_id)
                m_held.insert(key);
        }
        emit(m_events,
            Event {
                Event::Joined { std::move(welcome.room_id), std::move(welcome.own_peer_id), welcome.sequence,
                    std::move(welcome.history), std::move(welcome.peers), std::move(welcome.leases) } });
        return std::nullopt;
    }

    std::string m_handle;
    CollaborationInvite m_invite;
    // Borrowed from the caller of run_client, as is m_events; both must outlive the Member.
    CommandReceiver& m_commands;
    EventSender& m_events;
    Connection m_socket;
    // Empty until a welcome is accepted and not cleared after that, so it doubles as the admitted
    // flag.
    std::optional<std::string> m_own_peer_id;
    // Keys the host last reported as held by this peer, less those released or denied since; run()
    // renews them.
    std::unordered_set<LeaseKey, protocol::LeaseKeyHash> m_held;
    Clock::time_point m_last_renewal;
    uint64_t m_turn = 0;
};

} // namespace

std::optional<ClientSocketEnds> connect_client_socket(codex::transport::WebSocketClient socket)
{
    auto [command_sender, command_receiver]
        = platform::bounded_channel<ClientSocketCommand>(SOCKET_COMMAND_CAPACITY);
    auto [event_sender, event_receiver] = platform::bounded_channel<ClientSocketEvent>(SOCKET_EVENT_CAPACITY);
    auto thread = platform::NamedThread::spawn("orvilan-collaboration-wss",
        [socket = std::move(socket), commands = std::move(command_receiver),
            events = std::move(event_sender)]() mutable {
            client_socket_loop(std::move(socket), std::move(commands), std::move(events));
        });
    if (!thread)
        return std::nullopt;
    // Nothing joins the thread. It ends by itself when the command channel closes, a Close command
    // arrives or the connection fails.
    thread->detach();
    return ClientSocketEnds { std::move(command_sender), std::move(event_receiver) };
}

// Each turn writes up to COMMANDS_PER_PASS queued messages, flushes, then reads at most one frame;
// the cap keeps a steady flow of commands from holding back the reads.
void client_socket_loop(codex::transport::WebSocketClient socket,
    platform::Receiver<ClientSocketCommand> commands, platform::Sender<ClientSocketEvent> events)
{
    auto report = [&](ClientSocketEvent event) { (void)events.send(std::move(event)); };
    using ReadKind = codex::transport::WebSocketClient::ReadKind;
    while (true) {
        for (size_t i = 0; i < COMMANDS_PER_PASS; ++i) {
            auto command = commands.try_recv();
            if (command.is_closed())
                return;
            if (!command)
                break;
            if (std::holds_alternative<ClientSocketCommand::Close>(command->value)) {
                socket.close(MEMBER_CLOSING_GRACE);
                return;
            }
            const Wire& message = std::get<Wire>(command->value);
            std::string text = protocol::write_wire_message(message);
            // A message over the frame limit is not skipped: it ends the connection just as a
            // failed write does.
            if (text.size() > protocol::MAX_FRAME_BYTES || !socket.send_text(std::move(text))) {
                report({ ClientSocketEvent::Closed {} });
                return;
            }
        }
        if (!socket.flush()) {
            report({ ClientSocketEvent::Closed {} });
            return;
        }
        auto read = socket.try_read();
        switch (read.kind) {
        case ReadKind::Text: {
            auto message = protocol::read_wire_message(read.text);
            if (!message || !message->validate_server_message()) {
                report({ ClientSocketEvent::ProtocolFailure {} });
                return;
            }
            // A failed send means that the Member has dropped its receiver, so no one is left to
            // report to.
            if (events.send(ClientSocketEvent { ClientSocketEvent::Message { std::move(*message) } })
                != platform::SendStatus::Sent)
                return;
            break;
        }
        // These count as protocol faults, not network ones: room messages travel as text, and a
        // WebSocket server must not mask its frames.
        case ReadKind::Binary:
        case ReadKind::MaskedFrame:
            report({ ClientSocketEvent::ProtocolFailure {} });
            return;
        // Sleeps only when nothing was waiting, so a burst of frames is not slowed to one per
        // pause.
        case ReadKind::Nothing:
            std::this_thread::sleep_for(SOCKET_IDLE_PAUSE);
            break;
        default:
            report({ ClientSocketEvent::Closed {} });
            return;
        }
    }
}

// Tries to connect up to CONNECT_ATTEMPTS times, then stays in the Member's loop until the session
// ends. The attempts cover only the first opening; a connection lost later is not reopened here.
void run_client(
    std::string handle, CollaborationInvite invite, CommandReceiver& commands, EventSender& events)
{
    std::optional<Connection> connection;
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS && !connection; ++attempt) {
        // The shift doubles the pause: 250 ms, 500 ms and 1 s before the second, third and fourth
        // attempts, 1.75 s in all.
        if (attempt > 0)
            std::this_thread::sleep_for(FIRST_RETRY_PAUSE * (1 << (attempt - 1)));
        emit(events,
            Event { Event::Status { "Connecting to collaboration room over trusted WSS",
                attempt == 0 ? CollaborationPhase::Connecting : CollaborationPhase::Retrying } });
        if (auto opened = connect_once(invite.public_wss_endpoint))
            connection = Connection { std::move(opened->first), std::move(opened->second) };
    }
    if (!connection) {
        constexpr std::string_view failed = "could not connect to the collaboration WSS endpoint";
        emit(events, Event { Event::Error { std::string(failed), true } });
        emit(events, Event { Event::Closed { std::string(failed) } });
        return;
    }
    Member member(std::move(handle), std::move(invite), commands, events, std::move(*connection));
    // Every way out tells the UI that this peer is out of the room, so it never stays in a dead one.
    if (member.run() == Ending::Silent)
        emit(events, Event { Event::Closed { std::string(CONNECTION_CLOSED) } });
}

} // namespace collaboration::runtime
