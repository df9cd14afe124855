// Any bytes as what a room's peers and people hand us: a wire frame (read, checked both ways, and written
// back, which must read as the same message), an invitation or a controller grant pasted as text, and the
// records carried inside frames.
#include "collaboration/invite.hpp"
#include "collaboration/protocol.hpp"

#include "platform/fuzz/seeds.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace protocol = collaboration::protocol;
namespace invite = collaboration::invite;

namespace {

using Wire = protocol::CollaborationWireMessageV1;
using codex::server::CodexServerId;
using protocol::LeaseKey;
using protocol::LeaseState;

// Seeds: a frame of every kind as we write it, and an invitation and grant of each form.
std::vector<std::string> seeds()
{
    const std::string token(43, 'A');
    LeaseKey local { CodexServerId::local(), "t1" };
    LeaseKey remote { CodexServerId::remote("box"), "t2" };
    Wire::Welcome welcome { 1, "room-1", "peer-b", 9,
        { protocol::CollaborationMessage { 3, 4, "host-1", "Host", "hi", std::nullopt } },
        { { "host-1", "Host", true }, { "peer-b", "Bea", true } },
        { { remote, LeaseState::held("host-1", "Host", 99) }, { local, LeaseState::expired() } } };
    // Text appears twice, once filled in with an attribution and non-ASCII letters, once with its
    // leading fields left at their defaults and no attribution, so that both shapes are among the
    // starting inputs.
    const Wire messages[] = {
        { Wire::Authenticate { 1, "room-1", token, "Bea" } },
        { welcome },
        { Wire::Presence { 4, 5, { "peer-b", "Bea", false } } },
        { Wire::Typing { 6, 7, "peer-b", true } },
        { Wire::Text { 8, 9, "peer-b", "Bea", "ünïcode",
            protocol::SharedCodexAttribution { CodexServerId::local(), "t", "i" } } },
        { Wire::Text { {}, {}, {}, {}, "from a member", std::nullopt } },
        { Wire::LeaseAcquire { local } },
        { Wire::LeaseRenew { remote } },
        { Wire::LeaseRelease { local } },
        { Wire::LeaseUpdated { 10, 11, remote, LeaseState::held("peer-b", "Bea", 12) } },
        { Wire::LeaseDenied { local, "no" } },
        { Wire::Disconnect {} },
        { Wire::RoomEnded { 12, 13 } },
        { Wire::Error { "authentication_failed", "Room authentication failed or the room is full", false } },
    };
    std::vector<std::string> made;
    for (const Wire& message : messages)
        made.push_back(protocol::write_wire_message(message));
    // An invitation the encoder refuses is left out without a word, so a stricter encoder would
    // show up only as fewer seeds.
    if (auto text
        = invite::CollaborationInvite::encode({ "room-abc", "wss://collab.example.org:8443/room", token }))
        made.push_back(*text);
    // Taken by value because the elements of an initializer list are const; the copy can then be
    // moved into the grant.
    for (CodexServerId server : { CodexServerId::local(), CodexServerId::remote("studio_1") }) {
        if (auto text = invite::ControllerGrant::encode(
                { std::move(server), "Studio box", "wss://codex.example.org/app", token }))
            made.push_back(*text);
    }
    return made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer calls this once before the first input. The function itself is handed over, not a
    // finished list.
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes are not null-terminated, so the length has to travel with them; zero bytes inside
    // the input are kept.
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto message = protocol::read_wire_message(text)) {
        (void)message->validate_client_message();
        (void)message->validate_server_message();
        (void)message->kind();
        // Messages are compared, not bytes: an input may be spelled differently from what the
        // writer produces, as long as both read as equal messages.
        auto again = protocol::read_wire_message(protocol::write_wire_message(*message));
        if (!again || !(*again == *message))
            std::abort(); // what we write must read back as what we read
    }

    if (auto decoded = invite::CollaborationInvite::decode(text)) {
        auto encoded = invite::CollaborationInvite::encode(*decoded);
        // The encoder may refuse what was decoded, and that is accepted. Once it does encode, a
        // second decode that fails gives an empty result, which differs from `decoded` and aborts
        // just like a changed value.
        if (encoded && invite::CollaborationInvite::decode(*encoded) != decoded)
            std::abort();
    }
    // Tried whether or not the earlier readers accepted the input, under the same round-trip rule
    // as the invitation.
    if (auto decoded = invite::ControllerGrant::decode(text)) {
        auto encoded = invite::ControllerGrant::encode(*decoded);
        if (encoded && invite::ControllerGrant::decode(*encoded) != decoded)
            std::abort();
    }

    // Reading the records on their own lets inputs reach these readers without a valid frame
    // around them. The verdicts are dropped because a rejected record is an ordinary outcome; what
    // counts here is that reading and checking finish without a crash.
    if (auto key = protocol::read_lease_key(text))
        (void)protocol::validate_lease_key(*key);
    if (auto lease = protocol::read_lease_state(text))
        (void)protocol::validate_lease_state(*lease);
    if (auto peer = protocol::read_peer(text))
        (void)protocol::validate_peer(*peer);
    if (auto record = protocol::read_collaboration_message(text))
        (void)protocol::validate_collaboration_message(*record);
    (void)protocol::validate_message_text(text);
    (void)protocol::validate_handle(text);
    return 0;
}
