/*
 * Feeds events one at a time into the client's picture of a collaboration room and checks its
 * fields after each step. `apply` returns false for an event it drops as stale, and events that
 * carry a sequence must go above the last one taken. Most tests start from `joined_as`, which sets
 * that starting point, so the sequences they pass afterwards have to rise. Leases change in two
 * ways: through events, and through `expire_leases`, which takes the time as an argument so that
 * tests need not sleep.
 */
#include "collaboration/state.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace collaboration::state {
namespace {

using Event = CollaborationEvent;
using codex::server::CodexServerId;
using protocol::CollaborationMessage;
using protocol::LeaseKey;
using protocol::LeaseState;

CollaborationMessage numbered(uint64_t sequence)
{
    return { sequence, 1, "peer-a", "Ada", "m" + std::to_string(sequence), std::nullopt };
}

// `own` becomes this client's peer ID, and `sequence` is the floor for what follows: after joining
// at 1, the first numbered event that counts is 2.
CollaborationState joined_as(std::string own, uint64_t sequence = 5)
{
    CollaborationState state;
    state.apply({ Event::Joined { "room-1", std::move(own), sequence, {}, {}, {} } });
    return state;
}

TEST(CollaborationClientState, FreshStateIsOutsideAnyRoom)
{
    CollaborationState state;
    EXPECT_FALSE(state.in_room());
    EXPECT_EQ(state.status, "Human collaboration is idle");
    EXPECT_FALSE(state.lease_held_by_self({ CodexServerId::local(), "t" }));
}

TEST(CollaborationClientState, JoinedKeepsTheNewest500AndTheLastPresencePerPeer)
{
    std::vector<CollaborationMessage> history;
    for (uint64_t i = 1; i <= 750; ++i)
        history.push_back(numbered(i));
    CollaborationState state;
    // Planted so that the check below can show that joining clears an old error.
    state.last_error = "old";
    // Of sequences 1 to 750 the newest 500 stay, which are 251 to 750. `peer-a` is listed twice,
    // and the later entry wins.
    state.apply({ Event::Joined {
        "room-1", "peer-b", 750, history, { { "peer-a", "Ada", true }, { "peer-a", "Ada 2", true } }, {} } });
    EXPECT_TRUE(state.in_room());
    ASSERT_EQ(state.history.size(), 500u);
    EXPECT_EQ(state.history.front().sequence, 251u);
    EXPECT_EQ(state.history.back().sequence, 750u);
    EXPECT_EQ(state.peers.at("peer-a").handle, "Ada 2");
    EXPECT_FALSE(state.last_error);
    EXPECT_EQ(state.last_sequence, 750u);
}

TEST(CollaborationClientState, SequenceGateDropsStaleEvents)
{
    // Joined at 7, so message 7 is stale and 8 is taken. The presence event with 8 is then dropped
    // too, because all numbered kinds tested here share one counter.
    CollaborationState state = joined_as("peer-b", 7);
    EXPECT_FALSE(state.apply({ Event::Message { numbered(7) } }));
    EXPECT_TRUE(state.history.empty());
    EXPECT_TRUE(state.apply({ Event::Message { numbered(8) } }));
    EXPECT_EQ(state.last_sequence, 8u);
    EXPECT_FALSE(state.apply({ Event::Presence { { "peer-c", "Cy", true }, 8 } }));
    EXPECT_TRUE(state.apply({ Event::Error { "boom", true } })); // not gated
}

TEST(CollaborationClientState, HistoryCapAndUnreadCounting)
{
    // Message 1 falls out of the history when 501 arrives, yet `unread` still counts it: the
    // counter is kept apart from the list and may exceed the cap.
    CollaborationState state = joined_as("peer-b", 0);
    for (uint64_t i = 1; i <= 501; ++i)
        state.apply({ Event::Message { numbered(i) } });
    EXPECT_EQ(state.history.size(), 500u);
    EXPECT_EQ(state.history.front().sequence, 2u);
    EXPECT_EQ(state.unread, 501u);
    // With the popup open, message 502 is not counted, but setting the flag does not reset the 501
    // already there.
    state.popup_open = true;
    state.apply({ Event::Message { numbered(502) } });
    EXPECT_EQ(state.unread, 501u);
    state.popup_open = false;
    // At the largest value the counter stays put; wrapping round to 0 would show nothing unread.
    state.unread = std::numeric_limits<uint64_t>::max();
    state.apply({ Event::Message { numbered(503) } });
    EXPECT_EQ(state.unread, std::numeric_limits<uint64_t>::max());
}

TEST(CollaborationClientState, LeavingPeerStopsTypingAndClosedKeepsTheError)
{
    CollaborationState state = joined_as("peer-b", 1);
    state.apply({ Event::Presence { { "peer-c", "Cy", true }, 2 } });
    state.apply({ Event::Typing { "peer-c", 3, true } });
    EXPECT_TRUE(state.typing.contains("peer-c"));
    // A presence event with `connected` false removes the peer and its typing mark together, so
    // nobody who has left still appears to be typing.
    state.apply({ Event::Presence { { "peer-c", "Cy", false }, 4 } });
    EXPECT_FALSE(state.peers.contains("peer-c"));
    EXPECT_FALSE(state.typing.contains("peer-c"));

    // Closing empties the room and sets its own status, but keeps this error so the user can still
    // read why the connection ended.
    state.apply({ Event::Error { "Collaboration connection closed", false } });
    state.apply({ Event::Closed { "Left the collaboration room" } });
    EXPECT_EQ(state.status, "Left the collaboration room");
    EXPECT_EQ(state.phase, CollaborationPhase::Idle);
    EXPECT_TRUE(state.peers.empty() && state.history.empty() && state.leases.empty());
    EXPECT_EQ(state.last_error, "Collaboration connection closed");
    // Sequences belong to one room. If 4 were kept, the gate would drop the first events of a next
    // room that numbers from 1.
    EXPECT_EQ(state.last_sequence, 0u);

    // Hosting enters a room without a `Joined` event and, like joining, clears the old error.
    state.apply({ Event::HostReady { "room-2", "host-1", "Me", "ws://127.0.0.1:1", {} } });
    EXPECT_TRUE(state.in_room());
    EXPECT_TRUE(state.is_host);
    EXPECT_FALSE(state.last_error);
    EXPECT_EQ(state.peers.size(), 1u);
}

TEST(CollaborationClientState, ARefusedLeaseStandsUntilThatLeaseOrTheRoomEnds)
{
    const LeaseKey key { CodexServerId::local(), "t1" };
    const LeaseKey other { CodexServerId::local(), "t2" };
    const std::string refused = "Another ORVILAN peer holds this task lease; continue mirroring or fork";
    // A minute ahead, so that the leases granted in the table cannot run out while the test runs.
    const uint64_t later = runtime::unix_time_ms() + 60'000;
    struct Case {
        const char* name;
        // Empty means that no event arrives and the lease ends by the clock alone.
        std::optional<Event> next;
        bool stands;
    };
    const std::vector<Case> cases {
        { "the holder renews it",
            Event { Event::LeaseUpdated { key, LeaseState::held("peer-a", "Ada", later), 3 } }, true },
        { "another lease is freed", Event { Event::LeaseUpdated { other, LeaseState::free(), 3 } }, true },
        { "the holder gives it up", Event { Event::LeaseUpdated { key, LeaseState::free(), 3 } }, false },
        { "it runs out", Event { Event::LeaseUpdated { key, LeaseState::expired(), 3 } }, false },
        { "this peer wins it",
            Event { Event::LeaseUpdated { key, LeaseState::held("peer-b", "Bea", later), 3 } }, false },
        { "the room ends", Event { Event::RoomEnded {} }, false },
        { "the connection closes", Event { Event::Closed { "Left the collaboration room" } }, false },
        { "the holder's lease lapses here", std::nullopt, false },
    };
    for (const Case& c : cases) {
        CollaborationState state = joined_as("peer-b", 1);
        // This lease ends 500 ms from now and takes sequence 2, which lets the table's updates
        // with 3 pass the gate.
        state.apply({ Event::LeaseUpdated {
            key, LeaseState::held("peer-a", "Ada", runtime::unix_time_ms() + 500), 2 } });
        state.apply({ Event::LeaseDenied { key, refused } });
        ASSERT_TRUE(state.denial) << c.name;
        EXPECT_EQ(state.status, refused);
        // Without an event, the clock handed over is 1,000 ms ahead, past the 500 ms the lease had
        // left.
        if (c.next)
            state.apply(*c.next);
        else
            state.expire_leases(runtime::unix_time_ms() + 1'000);
        EXPECT_EQ(state.denial.has_value(), c.stands) << c.name;
        // The refusal is also the last error, and both must go together; otherwise the popup would
        // go on showing a reason that no longer holds.
        EXPECT_EQ(state.last_error == refused, c.stands) << c.name;
        // Still in the room, the status goes back to the connected text. Leaving the room sets a
        // status of its own, so that case is not compared.
        if (!c.stands && state.in_room()) {
            EXPECT_EQ(state.status, "Connected to human collaboration room") << c.name;
        }
    }

    // An error after the refusal is what the popup says, and it outlives the room.
    CollaborationState state = joined_as("peer-b", 1);
    state.apply({ Event::LeaseDenied { key, refused } });
    state.apply({ Event::Error { "The collaboration socket is overloaded; retry the message", true } });
    // The newer error has taken the refusal's place. With no denial left to clear, closing keeps
    // the error, whereas in the table closing removed the refusal's text.
    EXPECT_FALSE(state.denial);
    state.apply({ Event::Closed { "Collaboration connection closed" } });
    EXPECT_EQ(state.last_error, "The collaboration socket is overloaded; retry the message");
}

TEST(CollaborationClientState, LeaseCheckAndExpiryAgreeOnTheBoundary)
{
    CollaborationState state = joined_as("peer-b", 1);
    uint64_t now = runtime::unix_time_ms();
    LeaseKey mine { CodexServerId::remote("box"), "t1" };
    LeaseKey theirs { CodexServerId::local(), "t2" };
    LeaseKey lapsed { CodexServerId::local(), "t3" };
    // `mine` has a minute left, `theirs` ended 1 ms ago and `lapsed` ends at exactly `now`, which
    // already counts as over.
    state.apply({ Event::LeaseUpdated { mine, LeaseState::held("peer-b", "Bea", now + 60'000), 2 } });
    state.apply({ Event::LeaseUpdated { theirs, LeaseState::held("peer-a", "Ada", now - 1), 3 } });
    state.apply({ Event::LeaseUpdated { lapsed, LeaseState::held("peer-b", "Bea", now), 4 } });
    EXPECT_TRUE(state.lease_held_by_self(mine));
    // The same thread ID on another server is a different lease.
    EXPECT_FALSE(state.lease_held_by_self({ CodexServerId::remote("other"), "t1" }));
    EXPECT_FALSE(state.lease_held_by_self(theirs));
    EXPECT_FALSE(state.lease_held_by_self(lapsed));

    // Both overdue leases turn to expired, but only the one this peer held is returned; `theirs`
    // changes without being reported.
    EXPECT_EQ(state.expire_leases(now), std::vector<LeaseKey> { lapsed });
    EXPECT_EQ(state.leases.at(theirs), LeaseState::expired());
    EXPECT_EQ(state.leases.at(lapsed), LeaseState::expired());
    EXPECT_TRUE(state.leases.at(mine).as_held());
}

} // namespace
} // namespace collaboration::state
