/*
 * Drives the room's hosting functions directly on a HostRoom, with no socket behind the
 * connections. The fixture keeps the receiving end of each connection's queue, so a test reads
 * what that peer would have been sent, while a second channel collects the events raised for the
 * host's own window. The usual path is accept, authenticate, act, then drain. Queues keep earlier
 * frames until they are read, so a test empties them before the step it wants to observe. Lease
 * and rate checks take the time as an argument, which lets deadlines pass without sleeping.
 */
#include "collaboration/runtime_host.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace collaboration::runtime {
namespace {

using namespace std::chrono_literals;
using Event = CollaborationEvent;

// A room with fake connections: each connection's outgoing queue is read by the test instead of a worker.
class RoomFixture {
public:
    // Delegates because both halves must come from one channel, and a member initialiser can take
    // just one half. The capacity of 4096 leaves ample room for the test that publishes 500 texts
    // without draining the events.
    RoomFixture()
        : RoomFixture(platform::bounded_channel<CollaborationEvent>(4096))
    {
    }

    explicit RoomFixture(platform::Channel<CollaborationEvent> channel)
        : events(std::move(channel.sender))
        , ui(std::move(channel.receiver))
    {
        room.room_id = "room-test";
        // Has the 43 characters that 32 random bytes take as a token, though authentication here
        // merely compares it with what a peer presents.
        room.token = std::string(43, 'T');
        room.host_peer_id = "host-1";
        room.host_handle = "Host";
        // The host is a peer from the start but has no connection, so it takes one of the room's
        // places and its own notices are looked for among the events.
        room.peers[room.host_peer_id] = { room.host_peer_id, room.host_handle, true };
    }

    // An accepted, not yet admitted connection; its queue holds `capacity` frames.
    uint64_t accept(size_t capacity = OUTGOING_CAPACITY)
    {
        uint64_t id = room.next_connection_id++;
        auto [sender, receiver] = platform::bounded_channel<Wire>(capacity);
        // The sender moves into the room, so dropping the connection closes the queue. Frames sent
        // before that can still be read from the receiver kept below.
        room.connections.emplace(id, HostConnection { std::move(sender), {}, {}, {}, {}, {} });
        outgoing.emplace(id, std::move(receiver));
        return id;
    }

    // Accepts and authenticates with the right credentials, then discards the newcomer's welcome
    // and own presence. Peers admitted earlier still have this arrival in their queues, and the
    // events keep it too, so tests clear those themselves.
    uint64_t admit(const std::string& handle)
    {
        uint64_t id = accept();
        authenticate_host_connection(room, id, { 1, room.room_id, room.token, handle }, events);
        frames(id);
        return id;
    }

    // Needs a connection that is still in the room and already admitted: at() throws once it has
    // been dropped, and before admission there is no peer id to read. Take the id before
    // disconnecting a peer if it is needed later.
    std::string peer_of(uint64_t id) { return *room.connections.at(id).peer_id; }

    // Empties the queue without waiting. It also works after the room has dropped the connection,
    // which is how the tests read a refusal or a final notice.
    std::vector<Wire> frames(uint64_t id)
    {
        std::vector<Wire> out;
        while (auto frame = outgoing.at(id).try_recv())
            out.push_back(std::move(*frame.take()));
        return out;
    }

    std::vector<Event> drain_events()
    {
        std::vector<Event> out;
        while (auto event = ui.try_recv())
            out.push_back(std::move(*event.take()));
        return out;
    }

    HostRoom room;
    EventSender events;
    platform::Receiver<CollaborationEvent> ui;
    // Keyed by connection id. Entries are not removed with the room's connection, so the last
    // frames of a dropped peer stay readable.
    std::map<uint64_t, platform::Receiver<Wire>> outgoing;
};

LeaseKey task(std::string thread, std::optional<std::string> profile = std::nullopt)
{
    return { profile ? codex::server::CodexServerId::remote(*profile) : codex::server::CodexServerId::local(),
        std::move(thread) };
}

// Joins the kinds with single spaces, so one comparison checks the number, types and order of the
// frames at once. No frames give an empty string.
std::string kinds(const std::vector<Wire>& frames)
{
    std::string out;
    for (const Wire& frame : frames)
        out += std::string(out.empty() ? "" : " ") + std::string(frame.kind());
    return out;
}

// Ten messages at 0 to 9 ms fill the window. At 10 s the first still counts, and 1 ns later it
// alone has dropped out, leaving nine and room for one. The final size of ten also shows that the
// two refused attempts were not recorded; had they been, they would have used up places.
TEST(HostRules, SlidingWindowKeepsAnInstantExactlyTenSecondsOld)
{
    std::deque<Clock::time_point> times;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(allow_rate_limited_message(times, start + i * 1ms));
    EXPECT_FALSE(allow_rate_limited_message(times, start + 5s));
    EXPECT_FALSE(allow_rate_limited_message(times, start + 10s)); // the first is exactly 10 s old
    EXPECT_TRUE(allow_rate_limited_message(times, start + 10s + 1ns));
    EXPECT_EQ(times.size(), 10u);
}

TEST(HostRules, AdmissionChecksTokenRoomAndPlaces)
{
    RoomFixture f;
    std::string near_token = f.room.token;
    // Differs from the real token in the last character alone, so a comparison that stopped early
    // would let it in.
    near_token.back() = 'U';
    uint64_t wrong = f.accept();
    authenticate_host_connection(f.room, wrong, { 1, f.room.room_id, near_token, "Eve" }, f.events);
    auto refused = f.frames(wrong);
    ASSERT_EQ(kinds(refused), "error");
    EXPECT_EQ(refused[0].as<Wire::Error>()->code, "authentication_failed");
    EXPECT_EQ(refused[0].as<Wire::Error>()->message, "Room authentication failed or the room is full");
    EXPECT_FALSE(f.room.connections.contains(wrong));
    EXPECT_TRUE(f.drain_events().empty());

    // The host and seven guests make eight, which fills the room. The next one is refused with the
    // right token, and gets in once a guest has left.
    std::vector<uint64_t> guests;
    for (int i = 0; i < 7; ++i)
        guests.push_back(f.admit("Guest " + std::to_string(i)));
    uint64_t eighth = f.accept();
    authenticate_host_connection(f.room, eighth, { 1, f.room.room_id, f.room.token, "Late" }, f.events);
    EXPECT_EQ(kinds(f.frames(eighth)), "error");

    disconnect_host_connection(f.room, guests[0], f.events);
    uint64_t again = f.accept();
    authenticate_host_connection(f.room, again, { 1, f.room.room_id, f.room.token, "Late" }, f.events);
    auto welcomed = f.frames(again);
    ASSERT_EQ(kinds(welcomed), "welcome presence");
    // The newcomer's own arrival follows its welcome with the next sequence number.
    EXPECT_EQ(welcomed[1].as<Wire::Presence>()->sequence, welcomed[0].as<Wire::Welcome>()->sequence + 1);
    // The eight include the host and the newcomer itself, so the list is built after the newcomer
    // has been added.
    EXPECT_EQ(welcomed[0].as<Wire::Welcome>()->peers.size(), 8u);
}

TEST(HostRules, WelcomeCarriesTheNewestHistoryThatFitsOneFrame)
{
    RoomFixture f;
    // The leading number makes every text distinct, and together they are too long for one frame,
    // which forces the welcome to leave some out.
    for (int i = 0; i < 500; ++i)
        publish_text(f.room, f.room.host_peer_id, f.room.host_handle,
            std::to_string(i) + std::string(300, 'x'), std::nullopt, f.events);
    // A held lease must still reach the newcomer when the history is cut to fit.
    handle_lease_acquire(
        f.room, f.room.host_peer_id, f.room.host_handle, task("t1"), false, 0, Clock::now(), f.events);
    uint64_t id = f.accept();
    authenticate_host_connection(f.room, id, { 1, f.room.room_id, f.room.token, "Bea" }, f.events);
    auto frames = f.frames(id);
    ASSERT_FALSE(frames.empty());
    const auto* welcome = frames[0].as<Wire::Welcome>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_LE(protocol::write_wire_message(frames[0]).size(), protocol::MAX_FRAME_BYTES);
    ASSERT_GT(welcome->history.size(), 50u);
    ASSERT_LT(welcome->history.size(), 500u);
    EXPECT_EQ(welcome->history.back().sequence, f.room.history.back().sequence);
    // Consecutive numbers up to the newest message show that the cut is made at the old end and
    // leaves no gap.
    for (size_t i = 1; i < welcome->history.size(); ++i)
        EXPECT_EQ(welcome->history[i].sequence, welcome->history[i - 1].sequence + 1);
    // One more message would not have fitted.
    Wire::Welcome bigger = *welcome;
    // Picks the newest message that was left out. With 500 kept and 200 sent, the index is 500 -
    // 200 - 1 = 299, just before the first one sent at 300.
    bigger.history.insert(
        bigger.history.begin(), f.room.history[f.room.history.size() - welcome->history.size() - 1]);
    EXPECT_GT(protocol::write_wire_message(Wire { bigger }).size(), protocol::MAX_FRAME_BYTES);
    ASSERT_EQ(welcome->leases.size(), 1u);
    EXPECT_EQ(welcome->leases.begin()->second.as_held()->holder_peer_id, f.room.host_peer_id);
    EXPECT_TRUE(frames[0].validate_server_message());
}

TEST(HostRules, LeasesGrantDenyRenewAndExpire)
{
    RoomFixture f;
    uint64_t ada = f.admit("Ada");
    uint64_t bea = f.admit("Bea");
    // Ada's queue still holds Bea's arrival, which would otherwise show up in the first
    // comparison.
    f.frames(ada);
    f.drain_events();
    Clock::time_point start = Clock::now();
    LeaseKey key = task("t1");

    handle_lease_acquire(f.room, f.peer_of(ada), "Ada", key, true, ada, start, f.events);
    EXPECT_EQ(kinds(f.frames(ada)), "lease_updated");
    EXPECT_EQ(kinds(f.frames(bea)), "lease_updated");

    // Bea is refused while Ada's lease runs, and only Bea hears of it.
    handle_lease_acquire(f.room, f.peer_of(bea), "Bea", key, true, bea, start + 1s, f.events);
    auto denied = f.frames(bea);
    ASSERT_EQ(kinds(denied), "lease_denied");
    EXPECT_EQ(denied[0].as<Wire::LeaseDenied>()->message,
        "Another ORVILAN peer holds this task lease; continue mirroring or fork");
    EXPECT_TRUE(f.frames(ada).empty());

    // A renewal or release by someone else changes nothing.
    renew_one_lease(f.room, f.peer_of(bea), key, start + 2s, f.events);
    handle_lease_release(f.room, f.peer_of(bea), key, f.events);
    EXPECT_TRUE(f.frames(ada).empty());

    renew_one_lease(f.room, f.peer_of(ada), key, start + 10s, f.events);
    EXPECT_EQ(f.room.leases.at(key).expires_at, start + 10s + LEASE_LIFETIME);
    // The deadline runs from the renewal at 10 s, not from the acquisition. Surviving a sweep at
    // 24 s and falling to one at 25 s puts the lifetime between 14 and 15 s.
    EXPECT_TRUE(expire_leases(f.room.leases, start + 24s).empty());
    EXPECT_EQ(expire_leases(f.room.leases, start + 25s), std::vector<LeaseKey> { key });

    // After the deadline, Bea takes it over even before a sweep.
    f.frames(ada);
    handle_lease_acquire(f.room, f.peer_of(bea), "Bea", key, true, bea, start + 26s, f.events);
    auto taken = f.frames(ada);
    ASSERT_EQ(kinds(taken), "lease_updated");
    EXPECT_EQ(taken[0].as<Wire::LeaseUpdated>()->lease.as_held()->holder_peer_id, f.peer_of(bea));

    // A late renewal publishes the expiry at once.
    renew_one_lease(f.room, f.peer_of(bea), key, start + 50s, f.events);
    auto expired = f.frames(ada);
    ASSERT_EQ(kinds(expired), "lease_updated");
    // Bea took the lease at 26 s for at most 15 s, so it had lapsed well before 50 s. The peers
    // are told expired, unlike the free state that follows a holder's departure, and the entry
    // leaves the table.
    EXPECT_EQ(expired[0].as<Wire::LeaseUpdated>()->lease, LeaseState::expired());
    EXPECT_TRUE(f.room.leases.empty());
}

TEST(HostRules, LeaseLimitAndTheHostsOwnDenials)
{
    RoomFixture f;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 32; ++i)
        handle_lease_acquire(
            f.room, f.room.host_peer_id, "Host", task("t" + std::to_string(i)), false, 0, now, f.events);
    f.drain_events();
    // Keys t0 to t31 use up the 32 leases, so t32 is one too many. The host has no outgoing queue,
    // so its refusal comes as an event.
    handle_lease_acquire(f.room, f.room.host_peer_id, "Host", task("t32"), false, 0, now, f.events);
    auto events = f.drain_events();
    ASSERT_EQ(events.size(), 1u);
    const auto* denied = std::get_if<Event::LeaseDenied>(&events[0].value);
    ASSERT_NE(denied, nullptr);
    // The pointer looks into the events vector, so the message has to be checked before that
    // vector is assigned again below.
    EXPECT_EQ(denied->message, "The collaboration room has reached its controller lease limit");
    // The holder of one of the 32 renews it by acquiring again.
    handle_lease_acquire(f.room, f.room.host_peer_id, "Host", task("t5"), false, 0, now + 1s, f.events);
    events = f.drain_events();
    ASSERT_EQ(events.size(), 1u);
    // Acquiring a key one already holds adds no entry, so the limit does not stand in its way.
    EXPECT_TRUE(std::holds_alternative<Event::LeaseUpdated>(events[0].value));
}

TEST(HostRules, LeavingPeerFreesItsLeasesInKeyOrderThenLeaves)
{
    RoomFixture f;
    uint64_t ada = f.admit("Ada");
    uint64_t bea = f.admit("Bea");
    Clock::time_point now = Clock::now();
    // The remote task is taken first and the local one second, so the order of the frames below
    // can come from the keys and not from the order of acquisition.
    handle_lease_acquire(f.room, f.peer_of(ada), "Ada", task("t2", "box"), true, ada, now, f.events);
    handle_lease_acquire(f.room, f.peer_of(ada), "Ada", task("t9"), true, ada, now, f.events);
    f.frames(bea);
    uint64_t before = f.room.sequence;
    disconnect_host_connection(f.room, ada, f.events);
    auto frames = f.frames(bea);
    // Bea watches because Ada's connection is gone. The leases are freed before the departure is
    // announced, and the three notices take consecutive sequence numbers.
    ASSERT_EQ(kinds(frames), "lease_updated lease_updated presence");
    EXPECT_EQ(frames[0].as<Wire::LeaseUpdated>()->key, task("t9")); // local before remote
    EXPECT_EQ(frames[0].as<Wire::LeaseUpdated>()->lease, LeaseState::free());
    EXPECT_EQ(frames[0].as<Wire::LeaseUpdated>()->sequence, before + 1);
    EXPECT_EQ(frames[1].as<Wire::LeaseUpdated>()->sequence, before + 2);
    EXPECT_EQ(frames[2].as<Wire::Presence>()->sequence, before + 3);
    EXPECT_FALSE(frames[2].as<Wire::Presence>()->peer.connected);
    EXPECT_TRUE(f.room.leases.empty());
}

TEST(HostRules, PeerFramesActUnderTheAdmittedIdentityAndRates)
{
    RoomFixture f;
    uint64_t ada = f.admit("Ada");
    uint64_t bea = f.admit("Bea");
    f.frames(ada);
    f.drain_events();
    Clock::time_point now = Clock::now();
    // The frame leaves its sender fields empty. The room fills them from the admitted connection
    // and trims the text before passing it on.
    handle_ingress(f.room,
        { HostIngress::Kind::Frame, ada, Wire { Wire::Text { {}, {}, {}, {}, "  hello \n", {} } } }, now,
        f.events);
    auto frames = f.frames(bea);
    ASSERT_EQ(kinds(frames), "text");
    const auto* text = frames[0].as<Wire::Text>();
    EXPECT_EQ(*text->sender_peer_id, f.peer_of(ada));
    EXPECT_EQ(*text->sender_handle, "Ada");
    EXPECT_EQ(text->text, "hello");

    // Typing: a second notice within 500 ms is dropped, even one that stops typing.
    handle_ingress(
        f.room, { HostIngress::Kind::Frame, ada, Wire { Wire::Typing { {}, {}, {}, true } } }, now, f.events);
    handle_ingress(f.room, { HostIngress::Kind::Frame, ada, Wire { Wire::Typing { {}, {}, {}, false } } },
        now + 499ms, f.events);
    EXPECT_EQ(kinds(f.frames(bea)), "typing");

    // The eleventh chat message within 10 s costs the connection.
    for (int i = 0; i < 9; ++i)
        handle_ingress(f.room,
            { HostIngress::Kind::Frame, ada, Wire { Wire::Text { {}, {}, {}, {}, "m", {} } } }, now + 1s,
            f.events);
    EXPECT_TRUE(f.room.connections.contains(ada));
    // The greeting and the nine messages make ten. The greeting is now exactly 10 s old and still
    // counts, so this is the eleventh. Too much chat ends the connection, whereas the early typing
    // notice was merely dropped.
    handle_ingress(f.room, { HostIngress::Kind::Frame, ada, Wire { Wire::Text { {}, {}, {}, {}, "m", {} } } },
        now + 10s, f.events);
    EXPECT_FALSE(f.room.connections.contains(ada));

    // A second authenticate from an admitted peer, or a first frame that is not one, disconnects.
    handle_ingress(f.room,
        { HostIngress::Kind::Frame, bea,
            Wire { Wire::Authenticate { 1, f.room.room_id, f.room.token, "Bea" } } },
        now, f.events);
    EXPECT_FALSE(f.room.connections.contains(bea));
    uint64_t fresh = f.accept();
    handle_ingress(f.room, { HostIngress::Kind::Frame, fresh, Wire { Wire::Typing { {}, {}, {}, true } } },
        now, f.events);
    EXPECT_FALSE(f.room.connections.contains(fresh));
}

TEST(HostRules, SlowPeerLosesItsConnectionNotTheRoom)
{
    RoomFixture f;
    uint64_t ada = f.admit("Ada");
    uint64_t slow = f.accept(2);
    authenticate_host_connection(f.room, slow, { 1, f.room.room_id, f.room.token, "Slow" }, f.events);
    // The welcome and its own presence fill the queue; the next broadcast drops the peer.
    publish_text(f.room, f.room.host_peer_id, "Host", "one", std::nullopt, f.events);
    EXPECT_FALSE(f.room.connections.contains(slow));
    // Ada sees the slow peer arrive, the text, and then the departure. Losing a peer in the middle
    // of a broadcast neither repeats nor loses the text for the others.
    EXPECT_EQ(kinds(f.frames(ada)), "presence text presence");
}

TEST(HostRules, SequenceWrapsToOneAndRoomEndReachesEveryPeer)
{
    RoomFixture f;
    uint64_t ada = f.admit("Ada");
    f.frames(ada);
    // The next number after the maximum is 1, not 0, so the notice that ends the room below
    // carries 2.
    f.room.sequence = std::numeric_limits<uint64_t>::max();
    publish_typing(f.room, f.room.host_peer_id, true, f.events);
    EXPECT_EQ(*f.frames(ada)[0].as<Wire::Typing>()->sequence, 1u);

    f.drain_events();
    end_host_room(f.room, f.events);
    auto frames = f.frames(ada);
    ASSERT_EQ(kinds(frames), "room_ended");
    EXPECT_EQ(frames[0].as<Wire::RoomEnded>()->sequence, 2u);
    EXPECT_TRUE(f.room.connections.empty());
    EXPECT_TRUE(f.room.token.empty());
    // The queue reports closed after the final notice has been read, so a peer gets the notice
    // before its connection ends.
    EXPECT_TRUE(f.outgoing.at(ada).try_recv().is_closed());
    auto events = f.drain_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Event::RoomEnded>(events[0].value));
}

TEST(HostRules, TokensCompareWholeAndEqualLength)
{
    EXPECT_TRUE(tokens_equal("abcdef", "abcdef"));
    // The pairs differ at the last character, at the first, and in length alone, where the shorter
    // one is a prefix of the other.
    EXPECT_FALSE(tokens_equal("abcdeg", "abcdef"));
    EXPECT_FALSE(tokens_equal("bbcdef", "abcdef"));
    EXPECT_FALSE(tokens_equal("abcde", "abcdef"));
    EXPECT_FALSE(tokens_equal("", "")); // an ended room admits nobody
    auto id = short_random_id(32);
    ASSERT_TRUE(id);
    // 32 bytes are 256 bits, and at six bits a character they need 43 characters without padding.
    EXPECT_EQ(id->size(), 43u);
    EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
}

} // namespace
} // namespace collaboration::runtime
