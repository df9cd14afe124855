#include "collaboration/runtime_host.hpp"
#include "collaboration/tests/room_peer.hpp"
#include "collaboration/tests/tls_proxy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <limits>

namespace collaboration::test {
namespace {

using runtime::CollaborationCommand;
using runtime::CollaborationEvent;
using Command = CollaborationCommand;
using Event = CollaborationEvent;
using codex::server::CodexServerId;
using protocol::LeaseKey;

constexpr int ROOMS = 2;
constexpr int PEERS_PER_ROOM = 8; // the host and seven members: a full room
constexpr int MESSAGES_PER_PEER = 1000;
constexpr int IN_FLIGHT = 4;
constexpr auto SEND_INTERVAL = 20ms; // 1,000 messages then take 20 s, longer than a lease lives
// A peer that falls behind by a full outgoing queue is dropped by design, however fast the machine: the
// room as a whole keeps at most half a queue of messages that some peer has not received yet, so the
// load asks for what the design promises and a slow machine only takes longer.
constexpr int ROOM_BACKLOG = int(runtime::OUTGOING_CAPACITY / 2);
// The load fails when nothing arrives anywhere for this long, not when a busy machine is slow.
constexpr auto STALL_LIMIT = 60s;

// One peer of the load, host or member, seen through the events and commands the main window would use.
struct LoadPeer {
    std::string handle;
    std::function<bool(Command)> send;
    std::function<std::optional<Event>()> receive;
    state::CollaborationState state;
    LeaseKey lease;
    int sent = 0;
    int echoed = 0;
    std::chrono::steady_clock::time_point next_send;
    std::map<std::string, int> next_from; // sender handle -> the number expected next
    int received = 0;
    int faults = 0;
    int leases_lost = 0;
};

// A host loop on a thread of the test, with the chat rate raised: the room's own 10 in 10 s would make
// 1,000 messages take 17 minutes.
class LoadHost {
public:
    explicit LoadHost(const std::string& endpoint)
        : LoadHost(endpoint, platform::bounded_channel<Command>(runtime::COMMAND_CAPACITY),
            platform::bounded_channel<Event>(runtime::EVENT_CAPACITY))
    {
    }
    ~LoadHost()
    {
        (void)m_commands.try_send(Command { Command::Shutdown {} });
        // The host may wait on a full event queue before it sees the command: drain until it has returned.
        while (!*m_finished) {
            if (!m_events.try_recv())
                std::this_thread::sleep_for(1ms);
        }
        m_thread.join();
    }
    bool send(Command command)
    {
        return m_commands.try_send(std::move(command)) == platform::SendStatus::Sent;
    }
    std::optional<Event> receive()
    {
        auto event = m_events.try_recv();
        return event ? event.take() : std::nullopt;
    }

private:
    LoadHost(
        const std::string& endpoint, platform::Channel<Command> commands, platform::Channel<Event> events)
        : m_commands(std::move(commands.sender))
        , m_events(std::move(events.receiver))
        , m_finished(std::make_shared<std::atomic<bool>>(false))
    {
        runtime::HostLimits limits;
        limits.chat_messages_per_window = 1'000'000;
        m_thread
            = std::thread([endpoint, limits, finished = m_finished, receiver = std::move(commands.receiver),
                              sender = std::move(events.sender)]() mutable {
                  runtime::run_host_with("Host", endpoint, limits, receiver, sender);
                  *finished = true;
              });
    }

    platform::Sender<Command> m_commands;
    platform::Receiver<Event> m_events;
    std::shared_ptr<std::atomic<bool>> m_finished;
    std::thread m_thread;
};

void pump(LoadPeer& peer)
{
    while (auto event = peer.receive()) {
        if (const auto* message = std::get_if<Event::Message>(&event->value)) {
            const auto& text = message->message.text;
            // The text names its sender: both hosts go by the same handle.
            std::string sender = text.substr(0, text.rfind(':'));
            int number = std::stoi(text.substr(text.rfind(':') + 1));
            int& expected = peer.next_from[sender];
            if (number != expected)
                ++peer.faults;
            expected = number + 1;
            ++peer.received;
            if (sender == peer.handle)
                ++peer.echoed;
        } else if (const auto* lease = std::get_if<Event::LeaseUpdated>(&event->value)) {
            if (!lease->lease.as_held())
                ++peer.leases_lost;
        } else if (std::holds_alternative<Event::TextRejected>(event->value)
            || std::holds_alternative<Event::Closed>(event->value)) {
            ++peer.faults;
        }
        peer.state.apply(std::move(*event));
    }
}

TEST(CollaborationLoad, SixteenPeersThousandMessagesEach)
{
    TlsProxy proxy;
    ORVILAN_REQUIRE_TLS_PROXY(proxy);
    TrustedCa trust(proxy.ca_file());

    std::vector<std::unique_ptr<LoadHost>> hosts;
    std::vector<std::unique_ptr<RoomPeer>> members;
    std::vector<LoadPeer> peers;
    peers.reserve(ROOMS * PEERS_PER_ROOM);
    auto wait_for = [&](LoadPeer& peer, const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pump(peer);
            std::this_thread::sleep_for(2ms);
        }
        return done();
    };

    for (int r = 0; r < ROOMS; ++r) {
        std::string endpoint = proxy.reserve_endpoint();
        hosts.push_back(std::make_unique<LoadHost>(endpoint));
        LoadHost* host = hosts.back().get();
        LoadPeer& hosting = peers.emplace_back();
        hosting.handle = "r" + std::to_string(r) + "-host";
        hosting.send = [host](Command c) { return host->send(std::move(c)); };
        hosting.receive = [host] { return host->receive(); };
        ASSERT_TRUE(wait_for(hosting, [&] { return hosting.state.in_room(); })) << hosting.state.status;
        ASSERT_TRUE(proxy.forward(endpoint, *hosting.state.upstream_url)) << proxy.failure();
        invite::CollaborationInvite invite = *hosting.state.invite;
        for (int m = 1; m < PEERS_PER_ROOM; ++m) {
            members.push_back(std::make_unique<RoomPeer>());
            RoomPeer* member = members.back().get();
            LoadPeer& joining = peers.emplace_back();
            joining.handle = "r" + std::to_string(r) + "-m" + std::to_string(m);
            joining.send = [member](Command c) { return member->send(std::move(c)); };
            joining.receive = [member] { return member->runtime.try_receive(); };
            ASSERT_TRUE(joining.send({ Command::Join { joining.handle, invite } }));
            ASSERT_TRUE(wait_for(joining, [&] { return joining.state.in_room(); })) << joining.state.status;
        }
    }
    // Every peer holds the lease of a task of its own through the whole load.
    for (size_t i = 0; i < peers.size(); ++i) {
        LoadPeer& peer = peers[i];
        peer.lease = LeaseKey { CodexServerId::local(), "task-" + peer.handle };
        ASSERT_TRUE(peer.send({ Command::AcquireLease { peer.lease } }));
        ASSERT_TRUE(wait_for(peer, [&] { return peer.state.lease_held_by_self(peer.lease); })) << peer.handle;
    }

    auto started = std::chrono::steady_clock::now();
    auto last_progress = started;
    size_t delivered_so_far = 0;
    auto room_of = [](size_t index) { return index / PEERS_PER_ROOM; };
    const int expected_per_peer = PEERS_PER_ROOM * MESSAGES_PER_PEER;
    // What a room has sent that its slowest peer has not received yet.
    auto room_backlog = [&](size_t room) {
        int sent = 0;
        int slowest = std::numeric_limits<int>::max();
        for (size_t i = room * PEERS_PER_ROOM; i < (room + 1) * PEERS_PER_ROOM; ++i) {
            sent += peers[i].sent;
            slowest = std::min(slowest, peers[i].received);
        }
        return sent - slowest;
    };
    bool finished = false;
    bool stalled = false;
    while (!finished && !stalled) {
        finished = true;
        auto now = std::chrono::steady_clock::now();
        size_t delivered_now = 0;
        for (LoadPeer& peer : peers)
            pump(peer);
        for (size_t i = 0; i < peers.size(); ++i) {
            LoadPeer& peer = peers[i];
            if (peer.sent < MESSAGES_PER_PEER && now >= peer.next_send && peer.sent - peer.echoed < IN_FLIGHT
                && room_backlog(room_of(i)) < ROOM_BACKLOG) {
                std::string text = peer.handle + ":" + std::to_string(peer.sent);
                if (peer.send({ Command::SendText { text, std::nullopt } })) {
                    ++peer.sent;
                    peer.next_send = now + SEND_INTERVAL;
                }
            }
            finished = finished && peer.received >= expected_per_peer;
            delivered_now += size_t(peer.received);
        }
        if (delivered_now != delivered_so_far) {
            delivered_so_far = delivered_now;
            last_progress = now;
        }
        stalled = now - last_progress > STALL_LIMIT;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(stalled) << "nothing was delivered for " << STALL_LIMIT.count() << " s";
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    size_t delivered = 0;
    for (size_t i = 0; i < peers.size(); ++i) {
        const LoadPeer& peer = peers[i];
        SCOPED_TRACE(peer.handle + ": " + peer.state.status);
        delivered += size_t(peer.received);
        EXPECT_EQ(peer.received, expected_per_peer);
        EXPECT_EQ(peer.faults, 0);
        EXPECT_EQ(peer.next_from.size(), size_t(PEERS_PER_ROOM));
        for (const auto& [sender, next] : peer.next_from)
            EXPECT_EQ(next, MESSAGES_PER_PEER) << "from " << sender;
        EXPECT_EQ(peer.leases_lost, 0);
        EXPECT_TRUE(peer.state.lease_held_by_self(peer.lease));
        // The host's view agrees on every lease of its room.
        const LoadPeer& host = peers[room_of(i) * PEERS_PER_ROOM];
        auto found = host.state.leases.find(peer.lease);
        ASSERT_NE(found, host.state.leases.end());
        ASSERT_TRUE(found->second.as_held());
        EXPECT_EQ(found->second.as_held()->holder_peer_id, *peer.state.own_peer_id);
    }
    std::cout << "collaboration load: " << peers.size() << " peers in " << ROOMS << " rooms sent "
              << peers.size() * MESSAGES_PER_PEER << " messages; " << delivered << " deliveries in "
              << seconds << " s (" << size_t(double(delivered) / seconds) << " deliveries/s)" << std::endl;
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("deliveries", std::to_string(delivered));
}

} // namespace
} // namespace collaboration::test
