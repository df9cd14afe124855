// The room link: what the room's events do to chat, leases and task control, and the popup's actions.
#include "codex/control/room_link.hpp"
#include "codex/tests/control/control_support.hpp"

#include "collaboration/invite.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace codex::test {
namespace {

using Cmd = collaboration::runtime::CollaborationCommand;
using Ev = collaboration::runtime::CollaborationEvent;
using collaboration::protocol::LeaseKey;
using collaboration::protocol::LeaseState;
using Names = std::vector<std::string>;

// Plays the room's runtime from memory: commands the link sends pile up in `sent`, and events a
// test queues come back out oldest first. No command produces an answer by itself, so a test must
// deliver each grant, denial or echo it wants the link to see.
struct FakeRoom final : control::RoomPort {
    // A refused command is dropped without a trace, so counts taken over `sent` cover only
    // commands the room accepted.
    bool try_send(Cmd command) override
    {
        if (refuse)
            return false;
        sent.push_back(std::move(command));
        return true;
    }
    // Hands over one event per call. The empty check must come first because `front()` on an empty
    // deque is undefined; the event is moved out before the pop destroys its slot.
    std::optional<Ev> try_receive() override
    {
        if (events.empty())
            return std::nullopt;
        Ev event = std::move(events.front());
        events.pop_front();
        return event;
    }
    std::vector<Cmd> sent;
    std::deque<Ev> events;
    // Read afresh on each send, so a test can flip it between two calls: true makes one command
    // fail, and false again lets the next one through.
    bool refuse = false;
};

// Milliseconds since the epoch on the system clock. Lease expiries here are offsets from it: plus
// 60'000 is a minute ahead, minus 1 has already passed. Typing is measured on the rig's
// `monotonic` instead.
uint64_t link_wall_ms()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

// A default argument is evaluated at each call, so the expiry lies ten minutes (600'000 ms) after
// that call, well past the end of a test. The id "me" is the one `LinkRig::join` gives this
// window; another id counts as a different peer.
LeaseState held_by(const std::string& peer, uint64_t expires = link_wall_ms() + 600'000)
{
    return LeaseState::held(peer, peer == "me" ? "Me" : "Other", expires);
}

std::vector<std::string> link_notices(const state::CodexViewState& view)
{
    std::vector<std::string> lines;
    for (const auto& entry : view.diagnostics.entries())
        lines.push_back(entry.text);
    return lines;
}

// Compares the whole text, not a part of it, so rewording a notice in the program breaks the tests
// that look for it.
bool link_noticed(const state::CodexViewState& view, std::string_view text)
{
    for (const std::string& line : link_notices(view))
        if (line == text)
            return true;
    return false;
}

// Counts commands of one kind: `holds_alternative` yields a bool that adds 0 or 1. The tests also
// use it to prove that a command was not sent.
template <typename T> size_t count_sent(const FakeRoom& room)
{
    size_t n = 0;
    for (const Cmd& c : room.sent)
        n += std::holds_alternative<T>(c.value);
    return n;
}

// A control rig whose room is a link over a fake supervisor.
struct LinkRig {
    using LeaseTable = collaboration::protocol::LeaseTable;
    // The raw `room` pointer is taken before the port moves into the link, which owns it from then
    // on. The clock lambda captures `this` and reads `monotonic` on each call, so moving that
    // field moves the link's time. `monotonic` is declared after `link` but is already initialised
    // when this body runs.
    explicit LinkRig(bool with_remote = false, settings::CodexClientSettings base = {})
        : rig(with_remote, std::move(base))
    {
        auto port = std::make_unique<FakeRoom>();
        room = port.get();
        link = std::make_unique<control::RoomLink>(
            std::move(port), std::nullopt, control::RoomLink::Clocks { {}, [this] { return monotonic; } });
        link->attach(rig.control.get());
    }
    // Detaches while link and control both still exist. The members are destroyed afterwards in
    // reverse order, the link before the rig that owns the control.
    ~LinkRig() { link->attach(nullptr); }

    // Queues one event and polls at once, so its effects can be checked on the next line. The poll
    // also does the link's timed work, such as retrying owed releases and expiring leases, so a
    // delivery may change more than its event says.
    template <typename Payload> void deliver(Payload payload)
    {
        room->events.push_back(Ev { std::move(payload) });
        link->consume();
    }
    // Enters "room-1" as "me" beside the peer "p2". `leases` is the table the room already holds
    // on arrival; left empty, no task has a holder yet.
    void join(LeaseTable leases = {})
    {
        deliver(Ev::Joined { "room-1", "me", ++sequence, {},
            { { "me", "Me", true }, { "p2", "Other", true } }, std::move(leases) });
    }
    // `key` is the name the room uses for the task, which for a published owned server differs
    // from the window's own LOCAL key.
    void lease(const LeaseKey& key, LeaseState state)
    {
        deliver(Ev::LeaseUpdated { key, std::move(state), ++sequence });
    }
    // Passing "me" as the sender makes the message this window's own echo; another id makes it
    // someone else's chat, even with the same text.
    void message(const std::string& sender, const std::string& text)
    {
        collaboration::protocol::CollaborationMessage m;
        m.sequence = ++sequence;
        m.timestamp_ms = 1;
        m.sender_peer_id = sender;
        m.sender_handle = sender == "me" ? "Me" : "Other";
        m.text = text;
        deliver(Ev::Message { m });
    }

    ControlRig rig;
    // Not owned: it points into `link` and is valid only as long as the link lives.
    FakeRoom* room = nullptr;
    std::unique_ptr<control::RoomLink> link;
    // Typing lapses four seconds after the state's own clock saw it: this one starts at the same moment.
    std::chrono::steady_clock::time_point monotonic = std::chrono::steady_clock::now();
    // One counter for joins, leases, messages and typing, raised before use: the first event
    // carries 1 and each later one a higher number, as if a single room had ordered them all.
    uint64_t sequence = 0;
};

// Follows one text at a time through its three ends: echoed by the room, rejected by the room, or
// refused before it leaves. Only an echo from this peer may empty the composer, and only if the
// composer still holds that text.
TEST(RoomLink, ChatTextIsPendingUntilEchoedOrRejected)
{
    LinkRig t;
    t.join();
    // Outer blanks are trimmed before sending, so "  hello  " is pending as "hello", the form the
    // echo must match.
    t.link->composer = "  hello  ";
    EXPECT_TRUE(t.link->send_message());
    EXPECT_EQ(t.link->pending_text(), "hello");
    t.link->composer = "hello";
    EXPECT_FALSE(t.link->send_message()) << "one message in flight at a time";
    EXPECT_EQ(count_sent<Cmd::SendText>(*t.room), 1u);

    // The composer now differs from the pending "hello" only in outer blanks. The echo still
    // clears it, so that comparison ignores them as well.
    t.link->composer = " hello\n";
    t.message("p2", "hello");
    EXPECT_EQ(t.link->pending_text(), "hello") << "another peer's equal text is no echo";
    t.message("me", "hello");
    EXPECT_FALSE(t.link->pending_text());
    EXPECT_EQ(t.link->composer, "");

    // An edited composer survives the echo; a rejected text stays in the composer for a retry.
    t.link->composer = "second";
    ASSERT_TRUE(t.link->send_message());
    // By the time "second" is echoed the user has typed on. Clearing the composer here would lose
    // the new words.
    t.link->composer = "second, edited";
    t.message("me", "second");
    EXPECT_EQ(t.link->composer, "second, edited");
    t.link->composer = "third";
    ASSERT_TRUE(t.link->send_message());
    // A rejection ends the pending state just as an echo does, but leaves the composer alone and
    // puts the room's reason in `last_error`.
    t.deliver(Ev::TextRejected { "third", "The collaboration socket is overloaded; retry the message" });
    EXPECT_FALSE(t.link->pending_text());
    EXPECT_EQ(t.link->composer, "third");
    EXPECT_EQ(t.link->state().last_error, "The collaboration socket is overloaded; retry the message");

    // Blank or refused texts leave nothing pending.
    t.link->composer = "   ";
    EXPECT_FALSE(t.link->send_message());
    // From here the port itself turns commands down. The failed send must not mark "x" as pending,
    // or no later message could go out while the link waited for an echo.
    t.room->refuse = true;
    t.link->composer = "x";
    EXPECT_FALSE(t.link->send_message());
    EXPECT_FALSE(t.link->pending_text());
}

// Tasks controlled before the join have no lease in the room yet, so joining must ask for one per
// task, in the order they were controlled. If the request cannot even be sent, control is given up
// rather than kept without a lease.
TEST(RoomLink, JoiningRequestsTheLeasesOfControlledTasksOrDemotes)
{
    LinkRig t;
    t.rig.control_task("t1");
    t.rig.control_task("t2");
    t.join();
    ASSERT_EQ(count_sent<Cmd::AcquireLease>(*t.room), 2u);
    EXPECT_EQ(std::get<Cmd::AcquireLease>(t.room->sent[0].value).key.thread_id, "t1");
    EXPECT_EQ(std::get<Cmd::AcquireLease>(t.room->sent[1].value).key.thread_id, "t2");
    EXPECT_TRUE(t.rig.control->lease_requested({ server::CodexServerId::local(), "t1" }));

    // The grant ends the request; a lease granted to another peer demotes the task.
    t.lease({ server::CodexServerId::local(), "t1" }, held_by("me"));
    EXPECT_FALSE(t.rig.control->lease_requested({ server::CodexServerId::local(), "t1" }));
    // "t2" is still controlled and its request still open when "p2" wins it, so the task is
    // demoted while "t1" stays in the list.
    t.lease({ server::CodexServerId::local(), "t2" }, held_by("p2"));
    EXPECT_EQ(t.rig.control->servers()->controlled_thread_ids, Names { "t1" });
    EXPECT_TRUE(link_noticed(*t.rig.control->servers(),
        "The new task was returned to mirror mode because another peer acquired its controller lease"));

    // A request for a task that is not controlled ends too when another peer gets the lease.
    const LeaseKey t3 { server::CodexServerId::local(), "t3" };
    // "t3" was never put under control here, so there is nothing to demote. What must go is the
    // open request, which would otherwise outlast the decision.
    t.rig.control->request_lease_or_demote(t3, "unused");
    ASSERT_TRUE(t.rig.control->lease_requested(t3));
    t.lease(t3, held_by("p2"));
    EXPECT_FALSE(t.rig.control->lease_requested(t3));

    LinkRig refused;
    refused.rig.control_task("t1");
    refused.rig.control_task("t2");
    // Set before the join, because the lease requests are made while the join event is being
    // consumed.
    refused.room->refuse = true;
    refused.join();
    EXPECT_TRUE(refused.rig.control->servers()->controlled_thread_ids.empty());
    EXPECT_TRUE(link_noticed(*refused.rig.control->servers(),
        "Task control returned to read-only mirror mode because its room lease could not be requested"));
}

// Runs a table of before and after lease states for one task and checks three effects together:
// whether control stays, which notice appears, and how many releases go back to the room.
TEST(RoomLink, LeaseUpdatesFollowTheRoomsRule)
{
    const LeaseKey t1 { server::CodexServerId::local(), "t1" };
    struct Case {
        const char* name;
        LeaseState before;
        LeaseState after;
        bool controlled;
        bool stays_controlled;
        // A null notice means the notices are not checked in that case, not that none may appear.
        const char* notice;
        size_t releases;
    };
    const std::vector<Case> cases {
        { "another peer takes a controlled task", held_by("me"), held_by("p2"), true, false,
            "Task control returned to read-only mirror mode because another ORVILAN peer holds its "
            "controller lease",
            0 },
        { "a held lease freed in a room", held_by("me"), LeaseState::free(), true, false,
            "Task control returned to read-only mirror mode after its controller lease expired or was "
            "released",
            0 },
        { "an unwanted lease is given back", LeaseState::free(), held_by("me"), false, false, nullptr, 1 },
        { "a held lease renewed", held_by("me"), held_by("me"), true, true, nullptr, 0 },
    };
    for (const Case& c : cases) {
        // A fresh rig per case, so a notice or lease left by an earlier row cannot satisfy a later
        // one.
        LinkRig t;
        if (c.controlled)
            t.rig.control_task("t1");
        t.join({ { t1, c.before } });
        // Drops what the join itself sent, so the release count below belongs to the lease update
        // alone.
        t.room->sent.clear();
        t.lease(t1, c.after);
        EXPECT_EQ(t.rig.control->task_controlled(t1), c.stays_controlled) << c.name;
        if (c.notice) {
            EXPECT_TRUE(link_noticed(*t.rig.control->servers(), c.notice)) << c.name;
        }
        EXPECT_EQ(count_sent<Cmd::ReleaseLease>(*t.room), c.releases) << c.name;
    }
}

// Covers the ways a wait for a lease can end: granted, timed out or denied. A grant goes on to
// attach the thread and keeps the lease; the other two clear the pending takeover.
TEST(RoomLink, TakeControlResumesOnItsLeaseOrGivesUp)
{
    const LeaseKey t1 { server::CodexServerId::local(), "t1" };
    LinkRig t;
    t.join();
    t.rig.control->request_takeover("t1");
    t.rig.control->request_takeover("t1");
    ASSERT_TRUE(t.rig.control->takeover_record());
    // Cleared so that "AttachThread" can be required as the only command the grant causes.
    t.rig.local->sent.clear();
    t.lease(t1, held_by("me"));
    EXPECT_EQ(command_names(t.rig.local->sent), Names { "AttachThread" });
    EXPECT_TRUE(t.rig.control->takeover_in_progress());
    EXPECT_EQ(count_sent<Cmd::ReleaseLease>(*t.room), 0u) << "the lease is kept for the task";

    // No answer for ten seconds: the next poll gives the request back.
    LinkRig waiting;
    waiting.join();
    waiting.rig.control->request_takeover("t2");
    waiting.rig.control->request_takeover("t2");
    // Checks both sides of the limit: at 9'999 ms a poll reports no change, and one millisecond
    // later, at 10'000, it gives up. `now_ms` is the control rig's clock, separate from the link's
    // `monotonic`.
    waiting.rig.now_ms += 9'999;
    EXPECT_FALSE(waiting.link->consume());
    waiting.rig.now_ms += 1;
    EXPECT_TRUE(waiting.link->consume());
    EXPECT_FALSE(waiting.rig.control->pending_takeover());
    // The release is sent although no grant arrived, which withdraws the request from the room.
    EXPECT_EQ(count_sent<Cmd::ReleaseLease>(*waiting.room), 1u);
    EXPECT_TRUE(link_noticed(*waiting.rig.control->servers(),
        "Take Control timed out while waiting for the collaboration lease; retry or fork"));

    // A denial abandons the wait and demotes a requested task even when it is not controlled.
    LinkRig denied;
    denied.join();
    denied.rig.control->request_takeover("t3");
    denied.rig.control->request_takeover("t3");
    denied.deliver(Ev::LeaseDenied { { server::CodexServerId::local(), "t3" }, "lease denied" });
    EXPECT_FALSE(denied.rig.control->pending_takeover());
    EXPECT_FALSE(denied.rig.control->lease_requested({ server::CodexServerId::local(), "t3" }));
}

// A refused Take Control says why in the task's server's diagnostics and in the task view, until the
// lease it was refused is given up, runs out or is won, or the room ends.
TEST(RoomLink, ARefusedTakeControlSaysWhyUntilThatLeaseOrTheRoomEnds)
{
    const std::string refused = "Another ORVILAN peer holds this task lease; continue mirroring or fork";
    const LeaseKey m1 { server::CodexServerId::local(), "m1" };
    struct Case {
        const char* name;
        std::function<void(LinkRig&)> then;
        // Whether the refusal is still shown after `then` has run.
        bool stands;
    };
    const std::vector<Case> cases {
        { "nothing else happens", [](LinkRig&) {}, true },
        { "the holder renews", [&](LinkRig& t) { t.lease(m1, held_by("p2")); }, true },
        { "another task's lease is freed",
            [&](LinkRig& t) {
                t.lease({ server::CodexServerId::local(), "m2" }, LeaseState::free());
            },
            true },
        { "the holder detaches the task", [&](LinkRig& t) { t.lease(m1, LeaseState::free()); }, false },
        { "the holder's lease runs out", [&](LinkRig& t) { t.lease(m1, LeaseState::expired()); }, false },
        { "the host ends the room", [](LinkRig& t) { t.deliver(Ev::RoomEnded {}); }, false },
        { "the connection closes",
            [](LinkRig& t) { t.deliver(Ev::Closed { "Left the collaboration room" }); }, false },
    };
    for (const Case& c : cases) {
        LinkRig t;
        // "p2" holds the lease from the start, so the later renewal, release and expiry act on the
        // very hold that caused the refusal.
        t.join({ { m1, held_by("p2") } });
        t.rig.control->mirror_task("m1");
        t.rig.control->request_takeover("m1");
        t.rig.control->request_takeover("m1");
        ASSERT_TRUE(t.rig.control->takeover_record()) << c.name;
        t.deliver(Ev::LeaseDenied { m1, refused });
        EXPECT_FALSE(t.rig.control->pending_takeover()) << c.name;
        EXPECT_TRUE(link_noticed(*t.rig.control->servers(), refused)) << c.name;
        EXPECT_EQ(t.rig.control->lease_refusal("m1"), refused) << c.name;
        // Refusals are kept per task: the denial of "m1" must not show up on "m2".
        EXPECT_FALSE(t.rig.control->lease_refusal("m2")) << c.name;
        c.then(t);
        EXPECT_EQ(t.rig.control->lease_refusal("m1").has_value(), c.stands) << c.name;
        EXPECT_EQ(t.link->state().last_error == refused, c.stands) << c.name;
    }

    // The refusal of another server's task is not this one's.
    LinkRig t(true);
    t.join();
    // The lookup takes only a thread id and answers for the selected server. With "team" selected,
    // a denial keyed to LOCAL "m1" must not match its thread of the same name.
    t.rig.control->select_server(server::CodexServerId::remote("team"));
    t.deliver(Ev::LeaseDenied { m1, refused });
    EXPECT_FALSE(t.rig.control->lease_refusal("m1"));
}

// The owned server, published with a controller grant, is the server its members reach as REMOTE under
// the grant's profile id; the host asks the room for its tasks' leases by that name, so host and members
// contend for one lease per task. Unpublished, it stays LOCAL.
TEST(RoomLink, APublishedOwnedServerIsLeasedUnderTheNameItsMembersUse)
{
    const std::string endpoint = "wss://codex.example.test/app";
    // The id is computed from the server's own id and the endpoint, so the expected key follows
    // from the same two inputs the host has in its settings.
    const server::CodexServerId shared
        = server::CodexServerId::remote(control::remote_profile_id(server::CodexServerId::local(), endpoint));
    const LeaseKey local_t1 { server::CodexServerId::local(), "t1" };
    const LeaseKey shared_t1 { shared, "t1" };
    // Gathers the lease keys asked for, in sending order. `get_if` gives null for commands of
    // another kind, which are skipped.
    auto acquired = [](const FakeRoom& room) {
        std::vector<LeaseKey> keys;
        for (const Cmd& c : room.sent)
            if (auto* a = std::get_if<Cmd::AcquireLease>(&c.value))
                keys.push_back(a->key);
        return keys;
    };
    auto released = [](const FakeRoom& room) {
        std::vector<LeaseKey> keys;
        for (const Cmd& c : room.sent)
            if (auto* r = std::get_if<Cmd::ReleaseLease>(&c.value))
                keys.push_back(r->key);
        return keys;
    };

    settings::CodexClientSettings published;
    published.local.public_wss_endpoint = endpoint;
    LinkRig host(false, published);
    host.join();
    host.rig.control->mirror_task("t1");
    host.rig.control->request_takeover("t1");
    host.rig.control->request_takeover("t1");
    // Comparing the whole list also proves that no second request went out under the LOCAL name,
    // which would have made two leases for one task.
    EXPECT_EQ(acquired(*host.room), std::vector<LeaseKey> { shared_t1 });
    host.rig.local->sent.clear();
    host.lease(shared_t1, held_by("me"));
    EXPECT_TRUE(host.link->state().lease_held_by_self(local_t1)) << "the window keeps its own names";
    EXPECT_EQ(command_names(host.rig.local->sent), Names { "AttachThread" });
    // Released by the window's own key, yet the room must see the shared one; otherwise the lease
    // it granted would stay held.
    host.rig.control->release_lease(local_t1);
    EXPECT_EQ(released(*host.room), std::vector<LeaseKey> { shared_t1 });

    // A member's hold on the shared name is another peer's hold on the host's task.
    LinkRig held(false, published);
    held.rig.control_task("t1");
    // The join table already shows this peer as holder under the shared name. Control surviving
    // the join means the table was matched to the LOCAL task.
    held.join({ { shared_t1, held_by("me") } });
    ASSERT_TRUE(held.rig.control->task_controlled(local_t1));
    held.lease(shared_t1, held_by("p2"));
    EXPECT_FALSE(held.rig.control->task_controlled(local_t1));
    EXPECT_TRUE(link_noticed(*held.rig.control->servers(),
        "Task control returned to read-only mirror mode because another ORVILAN peer holds its controller "
        "lease"));

    // A refusal under the shared name is the host's task's refusal.
    LinkRig refused(false, published);
    refused.join();
    refused.rig.control->mirror_task("t1");
    refused.rig.control->request_takeover("t1");
    refused.rig.control->request_takeover("t1");
    refused.deliver(Ev::LeaseDenied {
        shared_t1, "Another ORVILAN peer holds this task lease; continue mirroring or fork" });
    EXPECT_TRUE(refused.rig.control->lease_refusal("t1"));
    EXPECT_FALSE(refused.rig.control->pending_takeover());

    LinkRig unpublished;
    unpublished.join();
    unpublished.rig.control->mirror_task("t1");
    unpublished.rig.control->request_takeover("t1");
    unpublished.rig.control->request_takeover("t1");
    EXPECT_EQ(acquired(*unpublished.room), std::vector<LeaseKey> { local_t1 });
}

// Ending the room must undo what depended on membership: REMOTE control, the pending text and the
// owed releases. LOCAL control stays, since the owned server needs no room.
TEST(RoomLink, TheRoomsEndUnwindsRemoteControlAndOwedReleases)
{
    LinkRig t(true);
    const server::CodexServerId remote = server::CodexServerId::remote("team");
    // `control_task` acts on the selected server, so the order matters: "l1" lands on LOCAL, and
    // after the switch "r1" and "r2" land on "team".
    t.rig.control_task("l1");
    t.rig.control->select_server(remote);
    t.rig.control_task("r1");
    t.rig.control_task("r2");
    // All three tasks enter with their leases held by this peer, so the later loss of control
    // comes from the room's end and not from the join.
    t.join({ { { server::CodexServerId::local(), "l1" }, held_by("me") }, { { remote, "r1" }, held_by("me") },
        { { remote, "r2" }, held_by("me") } });
    t.link->composer = "bye";
    ASSERT_TRUE(t.link->send_message());
    t.room->refuse = true;
    t.link->release_lease({ remote, "r9" });
    EXPECT_EQ(t.link->pending_releases().size(), 1u) << "a refused release is owed while in a room";
    t.room->refuse = false;
    t.rig.remote->sent.clear();

    t.deliver(Ev::Closed { "The host ended the collaboration room" });
    EXPECT_FALSE(t.link->pending_text());
    EXPECT_TRUE(t.link->pending_releases().empty());
    // `servers()->` reads the selected server, here "team", while `servers().local` on the next
    // line reads the owned one whichever is selected.
    EXPECT_TRUE(t.rig.control->servers()->controlled_thread_ids.empty());
    EXPECT_EQ(t.rig.control->servers().local.controlled_thread_ids, Names { "l1" });
    // The saved settings are emptied too, so the remote tasks are no longer listed there as
    // attached.
    EXPECT_TRUE(t.rig.control->settings().remote->tasks.attached_task_keys.empty());
    // Both tasks are detached, but only one mirror starts. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(command_names(t.rig.remote->sent), (Names { "DetachThread", "DetachThread", "StartMirror" }));
    EXPECT_TRUE(link_noticed(*t.rig.control->servers(),
        "REMOTE control returned to read-only mirror mode because collaboration membership ended"));
    EXPECT_EQ(t.link->state().status, "The host ended the collaboration room");
}

// Exercises the work a poll does without a new event: resending a release the room refused,
// dropping a typing mark that has aged out, and demoting a task whose lease time has passed.
TEST(RoomLink, OwedReleasesAreRetriedAndLapsedLeasesAndTypingExpire)
{
    const LeaseKey t1 { server::CodexServerId::local(), "t1" };
    LinkRig t;
    t.rig.control_task("t1");
    t.join({ { t1, held_by("me", link_wall_ms() + 60'000) } });
    t.room->refuse = true;
    t.link->release_lease({ server::CodexServerId::local(), "gone" });
    t.room->refuse = false;
    t.link->consume();
    EXPECT_TRUE(t.link->pending_releases().empty());
    // The refused attempt was not recorded, so the single release counted here is the retry made
    // by the poll.
    EXPECT_EQ(count_sent<Cmd::ReleaseLease>(*t.room), 1u);

    t.deliver(Ev::Typing { "p2", ++t.sequence, true });
    ASSERT_EQ(t.link->state().typing.size(), 1u);
    // Typing was stamped just before this, so its age is about 3'000 ms and it stays. The further
    // 1'001 ms bring it past 4'000 and the next poll removes it.
    t.monotonic = std::chrono::steady_clock::now() + std::chrono::milliseconds(3'000);
    EXPECT_FALSE(t.link->consume());
    t.monotonic += std::chrono::milliseconds(1'001);
    EXPECT_TRUE(t.link->consume());
    EXPECT_TRUE(t.link->state().typing.empty());

    LinkRig lapsed;
    lapsed.rig.control_task("t1");
    // Held by this peer on paper, but 1 ms past its expiry. The poll inside the join already
    // demotes the task, with no lease update from the room.
    lapsed.join({ { t1, held_by("me", link_wall_ms() - 1) } });
    EXPECT_FALSE(lapsed.rig.control->task_controlled(t1));
    EXPECT_TRUE(link_noticed(*lapsed.rig.control->servers(),
        "Task control returned to read-only mirror mode after its cooperative lease expired"));
}

// Feeds bad and good popup inputs to one link. Bad input must set the matching error and send
// nothing; good input sends exactly one command built from the trimmed fields.
TEST(RoomLink, PopupActionsCheckTheirInputs)
{
    LinkRig t;
    struct Case {
        const char* handle;
        const char* endpoint;
        const char* invite;
        bool host;
        std::optional<std::string_view> error;
    };
    collaboration::invite::CollaborationInvite invite { "room-1", "wss://proxy.example.test/room",
        std::string(42, 'a') + "A" };
    // The table below keeps `c_str()` of this string, so it must outlive `cases` and stay
    // unchanged.
    const std::string invite_text = collaboration::invite::CollaborationInvite::encode(invite).value_or("");
    const std::vector<Case> cases {
        { "  ", "wss://proxy.example.test/room", "", true, control::INVALID_HANDLE_TEXT },
        { "Ann", "http://proxy.example.test/room", "", true, control::INVALID_ENDPOINT_TEXT },
        { "Ann", "", "not an invite", false, control::INVALID_INVITE_TEXT },
        { " Ann ", " wss://proxy.example.test/room ", "", true, std::nullopt },
        { "Ann", "", invite_text.c_str(), false, std::nullopt },
    };
    for (const Case& c : cases) {
        // The link is shared by all rows, so the last row's error and commands are cleared first.
        t.link->state().last_error.reset();
        t.room->sent.clear();
        t.link->handle_input = c.handle;
        t.link->endpoint_input = c.endpoint;
        t.link->invite_input = c.invite;
        // True comes back for rejected input as well, so the result does not say that a command
        // went out; `last_error` and `sent` do.
        EXPECT_TRUE(c.host ? t.link->host_room() : t.link->join_room());
        if (c.error) {
            EXPECT_EQ(t.link->state().last_error, std::string(*c.error))
                << c.handle << c.endpoint << c.invite;
            EXPECT_TRUE(t.room->sent.empty());
        } else {
            ASSERT_EQ(t.room->sent.size(), 1u) << t.link->state().last_error.value_or("");
            if (c.host) {
                EXPECT_EQ(std::get<Cmd::Host>(t.room->sent[0].value).public_wss_endpoint,
                    "wss://proxy.example.test/room");
            } else {
                EXPECT_EQ(std::get<Cmd::Join>(t.room->sent[0].value).invite.room_id, "room-1");
            }
            EXPECT_EQ(t.link->settings().display_handle, "Ann");
        }
    }

    // Sharing needs a room; the preview is gone whatever happens.
    t.link->share_preview = control::SharePreview { "done", { server::CodexServerId::local(), "t1", "i1" } };
    // Also true though nothing is shared: the call used up the preview and set an error to show.
    EXPECT_TRUE(t.link->share());
    EXPECT_EQ(t.link->state().last_error, std::string(control::SHARE_OUTSIDE_ROOM_TEXT));
    EXPECT_FALSE(t.link->share_preview);
    t.join();
    t.room->sent.clear();
    t.link->share_preview = control::SharePreview { "done", { server::CodexServerId::local(), "t1", "i1" } };
    t.link->share();
    ASSERT_EQ(t.room->sent.size(), 1u);
    // The attribution carries the item id the preview was made from, tying the chat text to its
    // source item.
    EXPECT_EQ(std::get<Cmd::SendText>(t.room->sent[0].value).codex_attribution->item_id, "i1");

    // The composer tells the room whether this peer types.
    t.room->sent.clear();
    // Each change sends a command. Blanks alone count as not typing, so the three texts give
    // false, true, false.
    for (const char* text : { "   ", "x", "" })
        t.link->composer_changed(text);
    ASSERT_EQ(t.room->sent.size(), 3u);
    EXPECT_FALSE(std::get<Cmd::Typing>(t.room->sent[0].value).active);
    EXPECT_TRUE(std::get<Cmd::Typing>(t.room->sent[1].value).active);
    EXPECT_FALSE(std::get<Cmd::Typing>(t.room->sent[2].value).active);
}

// Where the focus goes on closing depends on how the popup was opened as well as on the argument:
// toggled open and closed with true gives RailButton, while toggled and false, or `open_popup` and
// true, both give ActiveStage.
TEST(RoomLink, PopupOpensAndClosesWithItsFocusAndSavedChoice)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orvilan-room-link-popup";
    // A choice saved by an earlier run would reopen the popup at construction and turn the first
    // toggle into a close.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        control::RoomLink link(
            std::make_unique<FakeRoom>(), collaboration::settings::CollaborationSettingsStore(dir));
        link.state().unread = 3;
        EXPECT_TRUE(link.toggle_popup());
        EXPECT_EQ(link.state().unread, 0u);
        EXPECT_EQ(link.collapse_popup(true), control::CollapseFocus::RailButton);
        EXPECT_FALSE(link.collapse_popup(true)) << "already closed";
        link.toggle_popup();
        EXPECT_EQ(link.collapse_popup(false), control::CollapseFocus::ActiveStage);
        link.open_popup();
        EXPECT_EQ(link.collapse_popup(true), control::CollapseFocus::ActiveStage);
        // Left open on purpose: the block then destroys this link, and the next one must learn the
        // choice from the folder alone.
        link.open_popup();
    }
    control::RoomLink reopened(
        std::make_unique<FakeRoom>(), collaboration::settings::CollaborationSettingsStore(dir));
    EXPECT_TRUE(reopened.state().popup_open) << "a popup left open reopens";

    // Without a runtime nothing opens; a store that cannot save shows why and keeps the user's choice.
    control::RoomLink measuring(nullptr, std::nullopt);
    EXPECT_FALSE(measuring.open_popup());
    EXPECT_FALSE(measuring.state().popup_open);
    std::filesystem::remove_all(dir);
    // A plain file now stands where the store expects its folder, so saving fails. The temporary
    // stream closes at the end of this statement, before the next link is built.
    std::ofstream(dir.string()) << "not a folder";
    control::RoomLink unsaved(
        std::make_unique<FakeRoom>(), collaboration::settings::CollaborationSettingsStore(dir));
    unsaved.open_popup();
    // The popup opens even though the choice could not be saved; the failure shows only in
    // `last_error`.
    EXPECT_TRUE(unsaved.state().popup_open);
    EXPECT_TRUE(unsaved.state().last_error.has_value());
    std::filesystem::remove(dir);
}

} // namespace
} // namespace codex::test
