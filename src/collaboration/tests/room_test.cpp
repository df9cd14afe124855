/*
 * Runs whole collaboration runtimes and checks what their users would see. Commands go in through
 * a RoomPeer, events come back, and pumping folds them into that peer's state and log, on which
 * the tests assert. Neither changes unless the peer is pumped, which here happens inside wait, so
 * each expectation about another peer first waits on that peer. The room test is one long
 * scenario: its stages share the peers, leases and history left by the earlier ones, so their
 * order matters. RawPeer supplies the frames that a real member would not send.
 */
#include "collaboration/tests/room_peer.hpp"
#include "collaboration/tests/tls_proxy.hpp"

#include <gtest/gtest.h>

namespace collaboration::test {
namespace {

using runtime::CollaborationCommand;
using runtime::CollaborationEvent;
using runtime::CollaborationPhase;
using Command = CollaborationCommand;
using Event = CollaborationEvent;
using Wire = protocol::CollaborationWireMessageV1;
using codex::server::CodexServerId;
using protocol::LeaseKey;
using protocol::LeaseState;

// Gives an empty string while the history is empty, so a wait can poll it before the first message
// has arrived.
std::string last_text(const RoomPeer& peer)
{
    return peer.state.history.empty() ? std::string() : peer.state.history.back().text;
}

// Null covers both a key the peer has not heard of and a lease that is free or expired. The result
// points into the peer's state, so callers look it up again after each pump instead of keeping it.
const LeaseState::Held* held_lease(const RoomPeer& peer, const LeaseKey& key)
{
    auto found = peer.state.leases.find(key);
    return found == peer.state.leases.end() ? nullptr : found->second.as_held();
}

TEST(CollaborationSupervisor, ChecksBeforeAnyRoomStarts)
{
    RoomPeer peer;
    // The runtime reports its idle status unasked. Waiting for it here also makes sure that
    // front() below has an event to read.
    ASSERT_TRUE(peer.wait([&] { return !peer.log.empty(); }));
    const auto* first = std::get_if<Event::Status>(&peer.log.front().value);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->message, "Human collaboration is idle");
    EXPECT_EQ(first->phase, CollaborationPhase::Idle);

    // Counts the errors already logged before sending and waits for one more, so the error
    // returned answers this command and not an earlier one.
    auto next_error = [&](Command command) {
        size_t seen = peer.events_of<Event::Error>().size();
        EXPECT_TRUE(peer.send(std::move(command)));
        EXPECT_TRUE(peer.wait([&] { return peer.events_of<Event::Error>().size() > seen; }));
        return peer.events_of<Event::Error>().back();
    };
    auto idle = next_error({ Command::SendText { "hi", std::nullopt } });
    EXPECT_EQ(idle.message, "Start or join a collaboration room before using room controls");
    EXPECT_TRUE(idle.retryable);
    auto incomplete = next_error({ Command::Join { "Ada", { "room-1", "wss://example.org", "" } } });
    EXPECT_EQ(incomplete.message, "collaboration invitation is incomplete");
    EXPECT_FALSE(incomplete.retryable);
    // The handle is checked first.
    auto handle
        = next_error({ Command::Join { std::string(41, 'x'), { "room-1", "wss://example.org", "" } } });
    EXPECT_EQ(handle.message, "display handle is invalid");
    auto endpoint = next_error({ Command::Host { "Ada", "ws://example.org" } });
    EXPECT_EQ(endpoint.message, "remote App Server endpoints must use trusted wss:// TLS");
}

TEST(CollaborationSupervisor, UnreachableRoomRetriesThenLetsTheUserGoOn)
{
    RoomPeer peer;
    uint16_t nothing_there = 9; // discard: nothing listens on a test machine
    // Each field of the invitation is filled, so the command gets past the checks of the previous
    // test and fails only at the connection.
    ASSERT_TRUE(peer.send({ Command::Join { "Ada",
        { "room-1", "wss://127.0.0.1:" + std::to_string(nothing_there) + "/", std::string(43, 'A') } } }));
    // Closed comes only after the retries have run out, hence 30 s in place of the default 10 s.
    ASSERT_TRUE(peer.wait([&] { return !peer.events_of<Event::Closed>().empty(); }, 30s));
    std::vector<CollaborationPhase> phases;
    for (const auto& status : peer.events_of<Event::Status>())
        phases.push_back(status.phase);
    // One first attempt and three retries are announced. No Status follows for the return to idle,
    // so the Idle phase checked below reaches the state through another event.
    EXPECT_EQ(phases,
        (std::vector<CollaborationPhase> { CollaborationPhase::Idle, CollaborationPhase::Connecting,
            CollaborationPhase::Retrying, CollaborationPhase::Retrying, CollaborationPhase::Retrying }));
    // The failed attempts together give a single error, not one each.
    ASSERT_EQ(peer.events_of<Event::Error>().size(), 1u);
    EXPECT_EQ(
        peer.events_of<Event::Error>()[0].message, "could not connect to the collaboration WSS endpoint");
    EXPECT_EQ(peer.state.phase, CollaborationPhase::Idle);
    // The supervisor is idle again: a room command is answered as outside a room.
    ASSERT_TRUE(peer.send({ Command::Leave {} }));
    EXPECT_TRUE(peer.wait([&] { return peer.events_of<Event::Error>().size() == 2; }));
}

TEST(CollaborationRoom, HostAndThreeMembersOverATlsProxy)
{
    TlsProxy proxy;
    ORVILAN_REQUIRE_TLS_PROXY(proxy);
    TrustedCa trust(proxy.ca_file());

    // The order is forced: hosting needs the public address, but the upstream address to forward
    // to is known only once the room is up. So the endpoint is reserved first and connected
    // afterwards, and members can join only after that.
    std::string endpoint = proxy.reserve_endpoint();
    RoomPeer host;
    ASSERT_TRUE(host.send({ Command::Host { "Hana", endpoint } }));
    ASSERT_TRUE(host.wait([&] { return host.state.in_room(); }));
    ASSERT_TRUE(host.state.upstream_url);
    ASSERT_TRUE(proxy.forward(endpoint, *host.state.upstream_url)) << proxy.failure();
    // The invite travels as text, as a person would hand it on.
    auto invite_text = invite::CollaborationInvite::encode(*host.state.invite);
    ASSERT_TRUE(invite_text);
    auto invite = invite::CollaborationInvite::decode(*invite_text);
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->public_wss_endpoint, endpoint);

    RoomPeer ada, bea, cy;
    RoomPeer* members[] = { &ada, &bea, &cy };
    const char* handles[] = { "Ada", "Bea", "Cy" };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(members[i]->send({ Command::Join { handles[i], *invite } }));
        ASSERT_TRUE(members[i]->wait([&] { return members[i]->state.in_room(); }))
            << members[i]->state.status;
    }
    // Four is the host and three members. The comparison is exact, so this has to come before the
    // raw peers below are admitted.
    ASSERT_TRUE(host.wait([&] { return host.state.peers.size() == 4; }));
    for (RoomPeer* member : members)
        ASSERT_TRUE(member->wait([&] { return member->state.peers.size() == 4; }));
    // Copied now, because Ada leaves and rejoins later under a new id, and the old one is still
    // needed to see her gone.
    std::string ada_id = *ada.state.own_peer_id;

    // A lease holder that never renews, started early so its 15 s run alongside the rest.
    LeaseKey abandoned { CodexServerId::local(), "thread-abandoned" };
    auto quiet = RawPeer::open(endpoint);
    ASSERT_TRUE(quiet);
    // A raw peer must do the handshake by hand: authenticate, wait for the welcome, and only then
    // send requests.
    quiet->send({ Wire::Authenticate { 1, invite->room_id, invite->token, "Quiet" } });
    ASSERT_TRUE(quiet->next([](const Wire& m) { return m.as<Wire::Welcome>() != nullptr; }));
    quiet->send({ Wire::LeaseAcquire { abandoned } });
    ASSERT_TRUE(host.wait([&] { return held_lease(host, abandoned) != nullptr; }));

    // Chat and typing reach everyone, under the sender's admitted identity.
    ASSERT_TRUE(ada.send({ Command::SendText { "  hello from Ada  ", std::nullopt } }));
    // The sender is in the list too, since her own message comes back to her through the room. The
    // blanks around the text are gone by then.
    for (RoomPeer* peer : { &host, &ada, &bea, &cy }) {
        ASSERT_TRUE(peer->wait([&] { return last_text(*peer) == "hello from Ada"; }));
        EXPECT_EQ(peer->state.history.back().sender_peer_id, ada_id);
        EXPECT_EQ(peer->state.history.back().sender_handle, "Ada");
    }
    ASSERT_TRUE(bea.send({ Command::Typing { true } }));
    for (RoomPeer* peer : { &host, &ada, &cy })
        EXPECT_TRUE(peer->wait([&] { return peer->state.typing.contains(*bea.state.own_peer_id); }));

    // A lease taken, refused to another, renewed, and handed over.
    LeaseKey task { CodexServerId::local(), "thread-1" };
    ASSERT_TRUE(ada.send({ Command::AcquireLease { task } }));
    // Bea must already see Ada as holder before she asks below, so that her request meets a taken
    // lease. The null check comes first because the lease may not have arrived yet.
    for (RoomPeer* peer : { &host, &ada, &bea, &cy })
        ASSERT_TRUE(peer->wait(
            [&] { return held_lease(*peer, task) && held_lease(*peer, task)->holder_peer_id == ada_id; }));
    EXPECT_TRUE(ada.state.lease_held_by_self(task));
    EXPECT_FALSE(bea.state.lease_held_by_self(task));
    ASSERT_TRUE(bea.send({ Command::AcquireLease { task } }));
    ASSERT_TRUE(bea.wait([&] { return !bea.events_of<Event::LeaseDenied>().empty(); }));
    EXPECT_EQ(bea.state.last_error, "Another ORVILAN peer holds this task lease; continue mirroring or fork");
    uint64_t first_expiry = held_lease(host, task)->expires_at_ms;
    // The test sends no renewal, so a later expiry shows that Ada's runtime renews by itself. The
    // 8 s limit is shorter than the 15 s a lease lives, so the renewal has to come well before it
    // runs out.
    ASSERT_TRUE(host.wait(
        [&] { return held_lease(host, task) && held_lease(host, task)->expires_at_ms > first_expiry; }, 8s));
    EXPECT_EQ(held_lease(host, task)->holder_peer_id, ada_id);

    ASSERT_TRUE(ada.send({ Command::ReleaseLease { task } }));
    // Bea waits to see the lease free before asking; an earlier request could be refused like her
    // first one.
    ASSERT_TRUE(bea.wait([&] { return bea.state.leases[task] == LeaseState::free(); }));
    ASSERT_TRUE(bea.send({ Command::AcquireLease { task } }));
    ASSERT_TRUE(bea.wait([&] { return bea.state.lease_held_by_self(task); }));

    // The silent holder's lease runs out, and another member takes the task.
    ASSERT_TRUE(cy.wait([&] { return cy.state.leases[abandoned] == LeaseState::expired(); }, 20s));
    ASSERT_TRUE(cy.send({ Command::AcquireLease { abandoned } }));
    ASSERT_TRUE(cy.wait([&] { return cy.state.lease_held_by_self(abandoned); }));

    // A frame that claims another peer's identity costs the sender its connection, and nothing is published.
    auto forger = RawPeer::open(endpoint);
    ASSERT_TRUE(forger);
    // The forger logs in properly first, so what ends its connection is the identity claimed in
    // the text frame and not a failed login.
    forger->send({ Wire::Authenticate { 1, invite->room_id, invite->token, "Mallory" } });
    ASSERT_TRUE(forger->next([](const Wire& m) { return m.as<Wire::Welcome>() != nullptr; }));
    forger->send({ Wire::Text { {}, {}, ada_id, std::string("Ada"), "forged", std::nullopt } });
    EXPECT_TRUE(forger->ends());
    // This message serves as a marker: it is sent after the forger's connection has ended, so once
    // the host shows it, a published forgery would already be in the history.
    ASSERT_TRUE(ada.send({ Command::SendText { "after the forgery", std::nullopt } }));
    ASSERT_TRUE(host.wait([&] { return last_text(host) == "after the forgery"; }));
    for (const auto& message : host.state.history)
        EXPECT_NE(message.text, "forged");

    // A wrong token is refused with the protocol's error, then the connection closes.
    auto intruder = RawPeer::open(endpoint);
    ASSERT_TRUE(intruder);
    std::string wrong = invite->token;
    // Changes only the last character and is certain to differ: a final "A" becomes "B", and
    // anything else becomes "A". The token keeps its length.
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    intruder->send({ Wire::Authenticate { 1, invite->room_id, wrong, "Eve" } });
    // The error frame has to arrive before the close, because next gives nothing once the
    // connection has ended.
    auto refusal = intruder->next([](const Wire& m) { return m.as<Wire::Error>() != nullptr; });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->as<Wire::Error>()->code, "authentication_failed");
    EXPECT_TRUE(intruder->ends());

    // A browser page cannot even open a connection.
    EXPECT_FALSE(RawPeer::open(endpoint, { { "Origin", "https://evil.example" } }));

    // A member leaves and comes back without restarting anything.
    ASSERT_TRUE(ada.send({ Command::Leave {} }));
    ASSERT_TRUE(ada.wait([&] { return !ada.state.in_room(); }));
    EXPECT_EQ(ada.state.status, "Left the collaboration room");
    // Waits until the host has dropped the old id, so the rejoin below starts from a room without
    // Ada. The same invitation serves a second time.
    ASSERT_TRUE(host.wait([&] { return !host.state.peers.contains(ada_id); }));
    ASSERT_TRUE(ada.send({ Command::Join { "Ada", *invite } }));
    ASSERT_TRUE(ada.wait([&] { return ada.state.in_room(); }));
    EXPECT_NE(*ada.state.own_peer_id, ada_id);
    EXPECT_EQ(last_text(ada), "after the forgery"); // the welcome carries the history

    // The host ends the room; every member hears it and is out.
    ASSERT_TRUE(host.send({ Command::EndRoom {} }));
    for (RoomPeer* member : members) {
        ASSERT_TRUE(member->wait([&] { return !member->state.in_room(); }));
        EXPECT_EQ(member->state.status, "The host ended the collaboration room");
    }
    // Quiet has not been read since its welcome; ends skips whatever has piled up until it reaches
    // the close.
    EXPECT_TRUE(quiet->ends());
}

} // namespace
} // namespace collaboration::test
