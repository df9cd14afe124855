/*
 * Runs the host's side of a room on one thread, with a detached worker thread for each accepted
 * connection. run_host_with accepts sockets, applies workers' frames and the host user's commands,
 * and keeps leases up to date; it alone touches HostRoom, which therefore has no lock. Workers
 * pass checked frames into one shared ingress queue and take outgoing messages from a queue of
 * their own. Removing a connection from the room closes its queue and so ends its worker. A
 * published change takes a sequence number, is broadcast to admitted members and is then emitted
 * locally.
 */
#include "collaboration/runtime_host.hpp"

#include "platform/unique_fd.hpp"
#include "wire/transport/websocket.hpp"

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace collaboration::runtime {

using Event = CollaborationEvent;
using Command = CollaborationCommand;
using namespace std::chrono_literals;

namespace {

constexpr size_t MAX_OPEN_CONNECTIONS = 16;
// The host counts among the peers, so with this many connected one more admission brings the room
// to exactly MAX_PEERS.
constexpr size_t MAX_CONNECTED_BEFORE_ADMISSION = protocol::MAX_PEERS - 1;
// Bounds the frames handled in one turn, so that commands, renewals and the sweep get theirs.
constexpr size_t INGRESS_PER_PASS = 64;
constexpr size_t FRAMES_PER_WRITE_PASS = 16;
// This wait also paces the host loop: in a quiet room, new connections and ingress are looked at
// again after about 10 ms.
constexpr auto COMMAND_WAIT = 10ms;
constexpr auto HOST_RENEWAL_PERIOD = 5s;
constexpr auto SWEEP_PERIOD = 250ms;
constexpr auto TYPING_INTERVAL = 500ms;
constexpr auto HANDSHAKE_LIMIT = 5s;
constexpr auto FIRST_FRAME_LIMIT = 5s;
constexpr auto WORKER_IDLE_PAUSE = 5ms;
constexpr auto CLOSING_GRACE = 1s;
constexpr codex::transport::WebSocketLimits HOST_SOCKET_LIMITS { protocol::MAX_FRAME_BYTES, 8'192, 65'536 };

constexpr std::string_view LEASE_HELD_ELSEWHERE
    = "Another ORVILAN peer holds this task lease; continue mirroring or fork";
constexpr std::string_view LEASE_LIMIT = "The collaboration room has reached its controller lease limit";
constexpr std::string_view LEAVE_FIRST = "leave the active room before starting another";

// Gives the expiry shown to peers, in Unix milliseconds; the host itself judges by
// HeldLease::expires_at. A clock that reads 0 yields just the lifetime, and a sum that would
// overflow is held at UINT64_MAX.
uint64_t wire_expiry()
{
    uint64_t now = unix_time_ms();
    if (now == 0)
        return LEASE_LIFETIME_MS;
    return now > UINT64_MAX - LEASE_LIFETIME_MS ? UINT64_MAX : now + LEASE_LIFETIME_MS;
}

Wire::Error wire_error(std::string code, std::string message)
{
    return Wire::Error { std::move(code), std::move(message), false };
}

// Whatever kept a connection out, it hears the same words, so that a member tells a refusal from a fault
// of the network.
Wire admission_refused()
{
    return Wire { wire_error("authentication_failed", "Room authentication failed or the room is full") };
}

// Writes one message as a text frame; a frame over the limit is never sent.
bool send_wire(codex::transport::WebSocketClient& socket, const Wire& message)
{
    std::string text = protocol::write_wire_message(message);
    if (text.size() > protocol::MAX_FRAME_BYTES)
        return false;
    return socket.send_text(std::move(text));
}

// Tests the size before parsing, so an oversized text costs no parse, and then requires a message
// of a kind that clients may send.
std::optional<Wire> accepted_frame(const std::string& text)
{
    if (text.size() > protocol::MAX_FRAME_BYTES)
        return std::nullopt;
    auto message = protocol::read_wire_message(text);
    if (!message || !message->validate_client_message())
        return std::nullopt;
    return std::move(*message);
}

// Does the WebSocket handshake, then alternates between writing queued messages and reading one
// frame. It checks only the form of frames and passes them on with the connection id; admission is
// the room's decision. Apart from a failed ingress send, each way out reports to the room, so that
// the entry there is removed.
void peer_worker(platform::UniqueFd socket, uint64_t id, platform::Receiver<Wire> outgoing,
    platform::Sender<HostIngress> ingress)
{
    auto report = [&](HostIngress::Kind kind) { (void)ingress.send(HostIngress { kind, id, std::nullopt }); };
    auto accepted = codex::transport::accept_websocket(socket.release(), HOST_SOCKET_LIMITS, HANDSHAKE_LIMIT);
    if (!accepted) {
        report(HostIngress::Kind::Closed);
        return;
    }
    codex::transport::WebSocketClient& ws = *accepted;
    auto first_frame_deadline = Clock::now() + FIRST_FRAME_LIMIT;
    bool handed_over = false;
    // A first frame that cannot be an admissible "authenticate" is refused as a wrong token is.
    auto refuse = [&] {
        // After a frame was handed over, the room may have admitted this peer, so the refusal no
        // longer fits and the worker only reports.
        if (!handed_over && send_wire(ws, admission_refused()))
            ws.close(CLOSING_GRACE);
        report(HostIngress::Kind::Invalid);
    };
    while (true) {
        bool wrote = false;
        for (size_t i = 0; i < FRAMES_PER_WRITE_PASS; ++i) {
            auto frame = outgoing.try_recv();
            // The room closes the queue when it drops the connection. Messages queued before that,
            // such as a refusal or RoomEnded, are written first.
            if (frame.is_closed()) {
                ws.close(CLOSING_GRACE);
                report(HostIngress::Kind::Closed);
                return;
            }
            if (!frame)
                break;
            if (!send_wire(ws, *frame)) {
                report(HostIngress::Kind::Closed);
                return;
            }
            wrote = true;
        }
        if (!ws.flush()) {
            report(HostIngress::Kind::Closed);
            return;
        }
        auto read = ws.try_read();
        using ReadKind = codex::transport::WebSocketClient::ReadKind;
        switch (read.kind) {
        case ReadKind::Text: {
            auto frame = accepted_frame(read.text);
            if (!frame) {
                refuse();
                return;
            }
            // A failed send means that the host loop has gone, so nobody is left to tell.
            if (ingress.send(HostIngress { HostIngress::Kind::Frame, id, std::move(frame) })
                != platform::SendStatus::Sent)
                return;
            // From here the first-frame deadline no longer applies, whatever the room decides
            // about the frame.
            handed_over = true;
            break;
        }
        case ReadKind::Binary:
            refuse();
            return;
        case ReadKind::Nothing:
            // Tested only when nothing is waiting to be read, so a frame that has already arrived
            // is still taken. The connection ends without a refusal message.
            if (!handed_over && Clock::now() >= first_frame_deadline) {
                report(HostIngress::Kind::Closed);
                return;
            }
            // Pausing while frames wait would cap a busy room at 16 frames per pause, and a peer whose
            // queue then fills loses its connection through no fault of its own.
            if (!wrote)
                std::this_thread::sleep_for(WORKER_IDLE_PAUSE);
            break;
        default:
            report(HostIngress::Kind::Closed);
            return;
        }
    }
}

bool spawn_host_peer_worker(platform::UniqueFd& socket, uint64_t id, platform::Receiver<Wire> outgoing,
    const platform::Sender<HostIngress>& ingress)
{
    // Empties the caller's UniqueFd, whether or not the thread starts. The lambda holds a plain
    // number that closes nothing by itself, so a failed start has to close it by hand below.
    int fd = socket.release();
    auto thread = platform::NamedThread::spawn("orvilan-collab-peer-" + std::to_string(id),
        [fd, id, outgoing = std::move(outgoing), ingress]() mutable {
            peer_worker(platform::UniqueFd(fd), id, std::move(outgoing), std::move(ingress));
        });
    if (!thread) {
        ::close(fd);
        return false;
    }
    thread->detach();
    return true;
}

// The host is counted too, because run_host_with lists it among the peers as connected.
size_t connected_peers(const HostRoom& room)
{
    size_t count = 0;
    for (const auto& [id, peer] : room.peers)
        count += peer.connected ? 1 : 0;
    return count;
}

// The welcome with the newest history that fits one frame; none when even an empty history does not.
std::optional<Wire::Welcome> fitted_welcome(const HostRoom& room, const std::string& peer_id)
{
    // Peers and leases go in whole, and only the history may shrink. The joining peer must already
    // be in room.peers, because the client rejects a welcome that does not list it.
    Wire::Welcome welcome { protocol::PROTOCOL_VERSION, room.room_id, peer_id, room.sequence, {}, {},
        room.wire_leases() };
    for (const auto& [id, peer] : room.peers)
        welcome.peers.push_back(peer);
    // Measures by writing the whole message with the newest entries, so the encoding and the other
    // fields count towards the limit.
    auto fits = [&](size_t count) {
        welcome.history.assign(room.history.end() - ptrdiff_t(count), room.history.end());
        return protocol::write_wire_message(Wire { welcome }).size() <= protocol::MAX_FRAME_BYTES;
    };
    if (!fits(0))
        return std::nullopt;
    size_t low = 0;
    size_t high = room.history.size();
    // Searches for the largest count that fits. With 10 entries of which 3 fit, it tries 5 (too
    // big), 2 (fits), 3 (fits) and 4 (too big), and stops at 3. The middle is rounded up because
    // with low 3 and high 4 rounding down would try 3 for ever.
    while (low < high) {
        size_t middle = (low + high + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    // The last probe may have been one that did not fit, so the history is set again to the size
    // that did.
    welcome.history.assign(room.history.end() - ptrdiff_t(low), room.history.end());
    return welcome;
}

// The bound loopback listener, or the sentence of the step that failed.
struct Listener {
    platform::UniqueFd fd;
    std::string address;
};

Result<Listener> bind_listener()
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd.get(), SOMAXCONN) != 0)
        return Error("could not bind the loopback collaboration host");
    // Non-blocking, so that accept4 in the host loop returns at once when nobody is waiting and
    // the loop can go on to its other work.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return Error("could not configure the loopback collaboration host");
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0
        || !::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return Error("could not read the collaboration host address");
    return Listener { std::move(fd), std::string(text) + ":" + std::to_string(ntohs(address.sin_port)) };
}

// Handles one of the host user's commands; false when the room ends.
bool handle_host_command(HostRoom& room, Command command, Clock::time_point now, EventSender& events)
{
    return std::visit(
        [&](auto& c) -> bool {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Command::SendText>) {
                // Validation comes first and short-circuits, so a text that fails it uses up no
                // place in the rate window.
                if (!protocol::validate_message_text(c.text)
                    || !allow_rate_limited_message(room.host_message_times, now,
                        room.limits.chat_messages_per_window, room.limits.rate_window)) {
                    emit(events,
                        Event { Event::TextRejected {
                            std::move(c.text), "Chat message was empty, oversized, or rate limited" } });
                } else {
                    publish_text(room, room.host_peer_id, room.host_handle, c.text,
                        std::move(c.codex_attribution), events);
                }
            } else if constexpr (std::is_same_v<T, Command::Typing>) {
                // Only a published notice moves the time: of notices at 0, 300 and 600 ms, the
                // second is dropped and the third goes out.
                if (!room.last_host_typing || now - *room.last_host_typing >= TYPING_INTERVAL) {
                    room.last_host_typing = now;
                    publish_typing(room, room.host_peer_id, c.active, events);
                }
            } else if constexpr (std::is_same_v<T, Command::AcquireLease>) {
                // The host user has no connection. With remote false a denial goes to the local
                // UI, and the id 0 is not looked at.
                handle_lease_acquire(room, room.host_peer_id, room.host_handle, c.key, false, 0, now, events);
            } else if constexpr (std::is_same_v<T, Command::ReleaseLease>) {
                handle_lease_release(room, room.host_peer_id, c.key, events);
            } else if constexpr (std::is_same_v<T, Command::Host> || std::is_same_v<T, Command::Join>) {
                emit(events, Event { Event::Error { std::string(LEAVE_FIRST), true } });
            } else {
                // Commands not named above end the room. False then makes run_host_with return
                // directly, so the room is not ended twice.
                end_host_room(room, events);
                return false;
            }
            return true;
        },
        command.value);
}

} // namespace

// Converts the host's table to the form sent in a welcome, leaving out expires_at, which is a
// reading of this process's own clock.
LeaseTable HostRoom::wire_leases() const
{
    LeaseTable table;
    for (const auto& [key, lease] : leases)
        table.emplace(key, LeaseState::held(lease.holder_peer_id, lease.holder_handle, lease.expires_at_ms));
    return table;
}

// Numbers published changes. After UINT64_MAX it goes on at 1, so 0 is never given out.
uint64_t HostRoom::next_sequence()
{
    sequence = sequence == UINT64_MAX ? 1 : sequence + 1;
    return sequence;
}

// The sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both. Its
// time does not depend on where the first difference lies. An empty expected token matches
// nothing, which also holds once end_host_room has cleared it.
bool tokens_equal(std::string_view given, std::string_view expected)
{
    if (given.size() != expected.size() || expected.empty())
        return false;
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Keeps a sliding window of accepted times, oldest first; refused attempts are not recorded. An
// entry exactly one window old still counts. With a limit of 3, a window of 10 s and messages at
// 0, 4 and 8 s, one at 10 s is refused and one just after 10 s passes.
bool allow_rate_limited_message(std::deque<Clock::time_point>& times, Clock::time_point now, size_t limit,
    std::chrono::milliseconds window)
{
    while (!times.empty() && now - times.front() > window)
        times.pop_front();
    if (times.size() >= limit)
        return false;
    times.push_back(now);
    return true;
}

bool allow_peer_message(HostRoom& room, uint64_t connection_id, Clock::time_point now)
{
    auto found = room.connections.find(connection_id);
    return found != room.connections.end()
        && allow_rate_limited_message(
            found->second.message_times, now, room.limits.chat_messages_per_window, room.limits.rate_window);
}

// Uses a window apart from the chat one, so lease renewals do not eat into a peer's allowance for
// text. Acquire, renew and release all draw on it, and an unknown connection is answered with
// false.
bool allow_peer_lease_message(HostRoom& room, uint64_t connection_id, Clock::time_point now)
{
    auto found = room.connections.find(connection_id);
    return found != room.connections.end()
        && allow_rate_limited_message(found->second.lease_message_times, now,
            room.limits.lease_messages_per_window, room.limits.rate_window);
}

// Serves the host user and members alike. Number, time and sender are set here, so a member's
// frame cannot choose them. The text is trimmed once, and the same message goes to the history,
// the wire and the local UI.
void publish_text(HostRoom& room, const std::string& peer_id, const std::string& handle,
    std::string_view text, std::optional<SharedCodexAttribution> attribution, EventSender& events)
{
    CollaborationMessage message { room.next_sequence(), unix_time_ms(), peer_id, handle,
        std::string(protocol::trim_white_space(text)), std::move(attribution) };
    room.history.push_back(message);
    while (room.history.size() > protocol::MAX_HISTORY)
        room.history.pop_front();
    broadcast(room,
        Wire { Wire::Text { message.sequence, message.timestamp_ms, message.sender_peer_id,
            message.sender_handle, message.text, message.codex_attribution } },
        events);
    emit(events, Event { Event::Message { std::move(message) } });
}

void publish_typing(HostRoom& room, const std::string& peer_id, bool active, EventSender& events)
{
    uint64_t sequence = room.next_sequence();
    broadcast(room, Wire { Wire::Typing { sequence, unix_time_ms(), peer_id, active } }, events);
    emit(events, Event { Event::Typing { peer_id, sequence, active } });
}

// Announces the state of a key but does not touch room.leases; callers change the table first.
void publish_lease(HostRoom& room, const LeaseKey& key, LeaseState state, EventSender& events)
{
    uint64_t sequence = room.next_sequence();
    broadcast(room, Wire { Wire::LeaseUpdated { sequence, unix_time_ms(), key, state } }, events);
    emit(events, Event { Event::LeaseUpdated { key, std::move(state), sequence } });
}

// Grants a lease that is free, expired or already the caller's own, so asking again extends it.
// One that another peer still holds is denied. The room limit applies only to keys not yet in the
// table: at MAX_LEASES a known key can still change hands.
void handle_lease_acquire(HostRoom& room, const std::string& peer_id, const std::string& handle,
    const LeaseKey& key, bool remote, uint64_t connection_id, Clock::time_point now, EventSender& events)
{
    auto found = room.leases.find(key);
    std::string_view denial;
    if (found == room.leases.end() && room.leases.size() >= protocol::MAX_LEASES)
        denial = LEASE_LIMIT;
    else if (found != room.leases.end() && found->second.expires_at > now
        && found->second.holder_peer_id != peer_id)
        denial = LEASE_HELD_ELSEWHERE;
    if (!denial.empty()) {
        if (remote)
            send_to_connection(
                room, connection_id, Wire { Wire::LeaseDenied { key, std::string(denial) } }, events);
        else
            emit(events, Event { Event::LeaseDenied { key, std::string(denial) } });
        return;
    }
    uint64_t expires_at_ms = wire_expiry();
    // Replaces any entry that was there. A lapsed holder gets no separate expiry notice, as the
    // update names the new holder.
    room.leases[key] = HeldLease { peer_id, handle, now + LEASE_LIFETIME, expires_at_ms };
    publish_lease(room, key, LeaseState::held(peer_id, handle, expires_at_ms), events);
}

// A lease past its time is removed and announced as expired even when its holder asks; the holder
// has to acquire it again. A request for an unknown key, or one held by another peer, changes
// nothing.
void renew_one_lease(HostRoom& room, const std::string& peer_id, const LeaseKey& key, Clock::time_point now,
    EventSender& events)
{
    auto found = room.leases.find(key);
    if (found != room.leases.end() && found->second.expires_at <= now) {
        room.leases.erase(found);
        publish_lease(room, key, LeaseState::expired(), events);
        return;
    }
    if (found == room.leases.end() || found->second.holder_peer_id != peer_id)
        return;
    found->second.expires_at = now + LEASE_LIFETIME;
    found->second.expires_at_ms = wire_expiry();
    HeldLease lease = found->second;
    publish_lease(
        room, key, LeaseState::held(lease.holder_peer_id, lease.holder_handle, lease.expires_at_ms), events);
}

// Only the holder can release. Other requests are ignored without an answer, which covers a
// release that arrives after the lease has expired.
void handle_lease_release(
    HostRoom& room, const std::string& peer_id, const LeaseKey& key, EventSender& events)
{
    auto found = room.leases.find(key);
    if (found == room.leases.end() || found->second.holder_peer_id != peer_id)
        return;
    room.leases.erase(found);
    publish_lease(room, key, LeaseState::free(), events);
}

// Lists the keys and leaves the removal to the caller, so that nothing is erased while the map is
// being walked. A lease ends at the very instant expires_at is reached, the boundary that
// acquiring and renewing also use.
std::vector<LeaseKey> expire_leases(const std::map<LeaseKey, HeldLease>& leases, Clock::time_point now)
{
    std::vector<LeaseKey> keys;
    for (const auto& [key, lease] : leases) {
        if (lease.expires_at <= now)
            keys.push_back(key);
    }
    return keys;
}

// Renews nothing itself: it copies out the keys one peer holds, and callers go on to renew or free
// them. The copy lets them change the table as they go.
std::vector<LeaseKey> renew_holder_leases(
    const std::map<LeaseKey, HeldLease>& leases, std::string_view peer_id)
{
    std::vector<LeaseKey> keys;
    for (const auto& [key, lease] : leases) {
        if (lease.holder_peer_id == peer_id)
            keys.push_back(key);
    }
    return keys;
}

// A queue that cannot take the message at once costs the peer its connection, so one slow reader
// does not hold up the room. Afterwards the connection may be gone, and iterators or references to
// it with it.
void send_to_connection(HostRoom& room, uint64_t connection_id, Wire message, EventSender& events)
{
    auto found = room.connections.find(connection_id);
    if (found == room.connections.end())
        return;
    if (found->second.outgoing.try_send(std::move(message)) != platform::SendStatus::Sent)
        disconnect_host_connection(room, connection_id, events);
}

// Reaches admitted connections only. Those that cannot take the message are collected first,
// because disconnecting erases from room.connections and would upset the loop over it.
void broadcast(HostRoom& room, const Wire& message, EventSender& events)
{
    std::vector<uint64_t> refused;
    for (auto& [id, connection] : room.connections) {
        if (connection.peer_id && connection.outgoing.try_send(message) != platform::SendStatus::Sent)
            refused.push_back(id);
    }
    // Disconnecting broadcasts in turn and may already have removed a later id on this list; the
    // call for that id then does nothing.
    for (uint64_t id : refused)
        disconnect_host_connection(room, id, events);
}

// Removes a connection and, if it was admitted, its presence and leases, and tells the others. The
// entry is erased before anything is broadcast, so nested calls cannot reach it again. Each level
// removes one connection, which is why the recursion ends.
void disconnect_host_connection(HostRoom& room, uint64_t connection_id, EventSender& events)
{
    auto found = room.connections.find(connection_id);
    if (found == room.connections.end())
        return;
    // Taken out before the erase destroys the entry. A connection without a peer id was never
    // announced, so its departure is not announced either.
    std::optional<std::string> peer_id = std::move(found->second.peer_id);
    std::string handle = found->second.handle.value_or("Peer");
    room.connections.erase(found); // closes its queue: the worker ends after what is queued
    if (!peer_id)
        return;
    room.peers.erase(*peer_id);
    for (const LeaseKey& key : renew_holder_leases(room.leases, *peer_id)) {
        room.leases.erase(key);
        publish_lease(room, key, LeaseState::free(), events);
    }
    uint64_t sequence = room.next_sequence();
    PeerPresence gone { *peer_id, handle, false };
    broadcast(room, Wire { Wire::Presence { sequence, unix_time_ms(), gone } }, events);
    emit(events, Event { Event::Presence { std::move(gone), sequence } });
}

void authenticate_host_connection(
    HostRoom& room, uint64_t connection_id, const Wire::Authenticate& frame, EventSender& events)
{
    auto found = room.connections.find(connection_id);
    if (found == room.connections.end())
        return;
    // Every check runs, so the answer takes as long whichever fails.
    bool version_ok = frame.version == protocol::PROTOCOL_VERSION;
    bool room_ok = frame.room_id == room.room_id;
    bool token_ok = tokens_equal(frame.token, room.token);
    bool place_ok = connected_peers(room) <= MAX_CONNECTED_BEFORE_ADMISSION;
    if (!(version_ok && room_ok && token_ok && place_ok)) {
        (void)found->second.outgoing.try_send(admission_refused());
        // The refusal is queued before this erase closes the queue, so the worker still gets to
        // send it.
        room.connections.erase(found);
        return;
    }
    auto random = short_random_id(8);
    // Without a random part the connection id keeps peer ids distinct, as in "peer-7", since ids
    // count up.
    std::string peer_id = "peer-" + (random ? *random : std::to_string(connection_id));
    found->second.peer_id = peer_id;
    found->second.handle = frame.handle;
    // Only eviction needs the duplicate descriptor, and an admitted peer is no longer a candidate.
    // Left open, it could keep the connection alive after the worker closes its own.
    found->second.unadmitted_socket.reset();
    room.peers[peer_id] = PeerPresence { peer_id, frame.handle, true };

    auto welcome = fitted_welcome(room, peer_id);
    if (!welcome) {
        (void)found->second.outgoing.try_send(Wire {
            wire_error("room_state_too_large", "Room state cannot be represented within the wire limit") });
        // Both entries are taken back directly. The peer has not been announced yet, so the others
        // need no notice of a departure.
        room.connections.erase(found);
        room.peers.erase(peer_id);
        return;
    }
    // The welcome must be queued ahead of the presence broadcast, which also reaches the new peer:
    // a client drops the connection if room traffic comes first. The send itself may remove the
    // connection, hence the look-up before the join is announced.
    send_to_connection(room, connection_id, Wire { std::move(*welcome) }, events);
    if (!room.connections.contains(connection_id))
        return;
    uint64_t sequence = room.next_sequence();
    PeerPresence joined { peer_id, frame.handle, true };
    broadcast(room, Wire { Wire::Presence { sequence, unix_time_ms(), joined } }, events);
    emit(events, Event { Event::Presence { std::move(joined), sequence } });
}

// Drops the unadmitted connection with the lowest id, which is the oldest because ids count up.
// False means that there is none, and the caller then turns the newcomer away.
bool evict_unadmitted_connection(HostRoom& room)
{
    auto oldest = room.connections.end();
    for (auto it = room.connections.begin(); it != room.connections.end(); ++it) {
        if (!it->second.peer_id && (oldest == room.connections.end() || it->first < oldest->first))
            oldest = it;
    }
    if (oldest == room.connections.end())
        return false;
    // Its worker may wait in the handshake or for the first frame for seconds yet; at the end of input it
    // gives up at once, and what is queued still goes out.
    if (oldest->second.unadmitted_socket)
        ::shutdown(oldest->second.unadmitted_socket.get(), SHUT_RD);
    (void)oldest->second.outgoing.try_send(admission_refused());
    room.connections.erase(oldest);
    return true;
}

// Applies one report from a worker. Entries for a connection already removed are ignored, since
// its worker may have queued them before it noticed. Until the connection has a peer id, only an
// Authenticate frame is accepted.
void handle_ingress(HostRoom& room, HostIngress entry, Clock::time_point now, EventSender& events)
{
    auto found = room.connections.find(entry.connection_id);
    if (found == room.connections.end())
        return;
    // Closed and Invalid are treated alike; the worker has already sent any refusal that was due.
    if (entry.kind != HostIngress::Kind::Frame || !entry.frame) {
        disconnect_host_connection(room, entry.connection_id, events);
        return;
    }
    HostConnection& connection = found->second;
    Wire& frame = *entry.frame;
    if (!connection.peer_id) {
        if (const auto* authenticate = frame.as<Wire::Authenticate>()) {
            authenticate_host_connection(room, entry.connection_id, *authenticate, events);
        } else {
            (void)connection.outgoing.try_send(admission_refused());
            room.connections.erase(found);
        }
        return;
    }
    // Copies: publishing may remove this connection.
    std::string peer_id = *connection.peer_id;
    std::string handle = connection.handle.value_or("Peer");
    uint64_t id = entry.connection_id;
    if (const auto* typing = frame.as<Wire::Typing>()) {
        if (connection.last_typing && now - *connection.last_typing < TYPING_INTERVAL)
            return;
        // Written before publishing, because publish_typing may remove this connection and leave
        // the reference dangling.
        connection.last_typing = now;
        publish_typing(room, peer_id, typing->active, events);
    } else if (auto* text = std::get_if<Wire::Text>(&frame.value)) {
        // Going over the limit costs a member the connection, where the host user only gets
        // TextRejected.
        if (!allow_peer_message(room, id, now))
            disconnect_host_connection(room, id, events);
        else
            publish_text(room, peer_id, handle, text->text, std::move(text->codex_attribution), events);
    } else if (const auto* acquire = frame.as<Wire::LeaseAcquire>()) {
        if (!allow_peer_lease_message(room, id, now))
            disconnect_host_connection(room, id, events);
        else
            handle_lease_acquire(room, peer_id, handle, acquire->key, true, id, now, events);
    } else if (const auto* renew = frame.as<Wire::LeaseRenew>()) {
        if (!allow_peer_lease_message(room, id, now))
            disconnect_host_connection(room, id, events);
        else
            renew_one_lease(room, peer_id, renew->key, now, events);
    } else if (const auto* release = frame.as<Wire::LeaseRelease>()) {
        if (!allow_peer_lease_message(room, id, now))
            disconnect_host_connection(room, id, events);
        else
            handle_lease_release(room, peer_id, release->key, events);
    } else {
        // Anything not named above ends the connection, be it a Disconnect or a second
        // Authenticate.
        disconnect_host_connection(room, id, events);
    }
}

// RoomEnded has to be queued before the connections are cleared. Clearing closes their queues, and
// each worker then writes out what is left and closes its socket.
void end_host_room(HostRoom& room, EventSender& events)
{
    uint64_t sequence = room.next_sequence();
    broadcast(room, Wire { Wire::RoomEnded { sequence, unix_time_ms() } }, events);
    room.connections.clear();
    room.token.clear();
    emit(events, Event { Event::RoomEnded {} });
}

void run_host(
    std::string handle, std::string public_wss_endpoint, CommandReceiver& commands, EventSender& events)
{
    run_host_with(std::move(handle), std::move(public_wss_endpoint), HostLimits {}, commands, events);
}

// Prepares the listener, the ids and the token, announces the room with HostReady, and then loops
// until the room ends. A failure before HostReady is reported as an error and leaves no room to
// close.
void run_host_with(std::string handle, std::string public_wss_endpoint, HostLimits limits,
    CommandReceiver& commands, EventSender& events)
{
    emit(events,
        Event { Event::Status { "Starting loopback collaboration host", CollaborationPhase::StartingHost } });
    auto listener = bind_listener();
    if (!listener) {
        emit(events, Event { Event::Error { listener.error().text(), true } });
        return;
    }
    auto room_part = short_random_id(16);
    auto token = short_random_id(32);
    if (!room_part || !token) {
        emit(events,
            Event { Event::Error { (!room_part ? room_part.error() : token.error()).text(), false } });
        return;
    }
    // Unlike the room id and the token, this part may fail: "host-local" still differs from
    // members' ids, which begin with "peer-".
    auto host_part = short_random_id(8);

    HostRoom room;
    room.room_id = "room-" + *room_part;
    room.token = std::move(*token);
    room.host_peer_id = "host-" + (host_part ? *host_part : std::string("local"));
    room.host_handle = std::move(handle);
    room.last_host_renewal = Clock::now();
    room.limits = limits;
    room.peers[room.host_peer_id] = PeerPresence { room.host_peer_id, room.host_handle, true };

    // The invite carries the public endpoint for members, while the address given beside it is the
    // loopback listener's own.
    emit(events,
        Event {
            Event::HostReady { room.room_id, room.host_peer_id, room.host_handle, "ws://" + listener->address,
                CollaborationInvite { room.room_id, std::move(public_wss_endpoint), room.token } } });

    // Workers share this queue through copies of the sender. The receiver belongs to this
    // function, so once it returns their sends fail and they stop.
    auto [ingress_sender, ingress] = platform::bounded_channel<HostIngress>(INGRESS_CAPACITY);
    Clock::time_point last_sweep = Clock::now();
    while (true) {
        platform::UniqueFd accepted(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted) {
            // Connections that never authenticate must not keep members out: the newest comes in, and the
            // oldest of them goes. Admitted members are at most seven, so one of the sixteen always can.
            if (room.connections.size() >= MAX_OPEN_CONNECTIONS && !evict_unadmitted_connection(room))
                continue; // closed before any handshake
            // A second descriptor for the same socket: the worker owns the first, and eviction
            // uses this one to end the worker's input. If duplicating fails, eviction does without
            // that step.
            platform::UniqueFd watch(::fcntl(accepted.get(), F_DUPFD_CLOEXEC, 0));
            uint64_t id = room.next_connection_id++;
            auto [outgoing_sender, outgoing] = platform::bounded_channel<Wire>(OUTGOING_CAPACITY);
            room.connections.emplace(
                id, HostConnection { std::move(outgoing_sender), {}, {}, {}, {}, {}, std::move(watch) });
            // When the start fails the worker's descriptor is already closed, and erasing the
            // entry closes the duplicate as well.
            if (!spawn_host_peer_worker(accepted, id, std::move(outgoing), ingress_sender))
                room.connections.erase(id);
            continue;
        }
        // EAGAIN and EWOULDBLOCK are the ordinary case of nobody waiting, and EINTR and
        // ECONNABORTED concern a single attempt. Other errors mean that the listener no longer
        // works, so the room ends.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            end_host_room(room, events);
            emit(events, Event { Event::Error { "collaboration listener failed", true } });
            return;
        }
        for (size_t i = 0; i < INGRESS_PER_PASS; ++i) {
            auto entry = ingress.try_recv();
            if (!entry)
                break;
            handle_ingress(room, std::move(*entry.take()), Clock::now(), events);
        }
        auto command = commands.recv_timeout(COMMAND_WAIT);
        if (command.is_closed()) {
            end_host_room(room, events);
            return;
        }
        if (command && !handle_host_command(room, std::move(*command.take()), Clock::now(), events))
            return;
        Clock::time_point now = Clock::now();
        // The host user has no client loop to renew their leases, so it is done here. One that has
        // already lapsed is not revived: renew_one_lease expires it instead.
        if (now - room.last_host_renewal >= HOST_RENEWAL_PERIOD) {
            room.last_host_renewal = now;
            for (const LeaseKey& key : renew_holder_leases(room.leases, room.host_peer_id))
                renew_one_lease(room, room.host_peer_id, key, now, events);
        }
        // Ends the leases of a member that stays connected but stops renewing. The notice may come
        // about 250 ms late, but handle_lease_acquire checks the time itself, so another peer can
        // take an expired lease before the sweep.
        if (now - last_sweep >= SWEEP_PERIOD) {
            last_sweep = now;
            for (const LeaseKey& key : expire_leases(room.leases, now)) {
                room.leases.erase(key);
                publish_lease(room, key, LeaseState::expired(), events);
            }
        }
    }
}

} // namespace collaboration::runtime
