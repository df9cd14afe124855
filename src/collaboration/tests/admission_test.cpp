// The room's door, spoken to on the host's loopback listener as the TLS proxy forwards to it: connections
// that never authenticate cannot keep a member out, every refused authentication is answered in words, and
// so is a browser page.
#include "collaboration/tests/room_peer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace collaboration::test {
namespace {

using Command = runtime::CollaborationCommand;
using Wire = protocol::CollaborationWireMessageV1;

// A room hosted by a whole runtime; members reach its listener directly.
class HostedRoom {
public:
    HostedRoom()
    {
        EXPECT_TRUE(host.send({ Command::Host { "Hana", "wss://127.0.0.1:9/room" } }));
        EXPECT_TRUE(host.wait([&] { return host.state.in_room(); }));
    }

    std::string upstream() const { return host.state.upstream_url.value_or(""); }
    const invite::CollaborationInvite& invite() const { return *host.state.invite; }

    std::optional<RawPeer> join(const std::string& handle)
    {
        auto peer = RawPeer::open(upstream());
        if (!peer)
            return std::nullopt;
        peer->send({ Wire::Authenticate { 1, invite().room_id, invite().token, handle } });
        if (!peer->next([](const Wire& m) { return m.as<Wire::Welcome>() != nullptr; }))
            return std::nullopt;
        return peer;
    }

    RoomPeer host;
};

bool is_refusal(const std::optional<Wire>& frame)
{
    const auto* error = frame ? frame->as<Wire::Error>() : nullptr;
    return error && error->code == "authentication_failed"
        && error->message == "Room authentication failed or the room is full" && !error->retryable;
}

TEST(CollaborationAdmission, SilentConnectionsGiveWayToMembers)
{
    HostedRoom room;
    ASSERT_TRUE(room.host.state.in_room());
    // Every open slot taken by a connection that finished its handshake and says nothing.
    std::vector<RawPeer> silent;
    for (int i = 0; i < 16; ++i) {
        auto peer = RawPeer::open(room.upstream());
        ASSERT_TRUE(peer) << "silent connection " << i;
        silent.push_back(std::move(*peer));
    }

    auto ada = room.join("Ada");
    ASSERT_TRUE(ada) << "a member was kept out by silent connections";
    // The oldest silent connection made way.
    EXPECT_TRUE(silent.front().ends(2s));

    // More silent connections take the places of other silent ones, never of the admitted member.
    for (int i = 0; i < 16; ++i) {
        auto peer = RawPeer::open(room.upstream());
        ASSERT_TRUE(peer) << "second wave " << i;
        silent.push_back(std::move(*peer));
    }
    auto bea = room.join("Bea");
    ASSERT_TRUE(bea);
    ASSERT_TRUE(room.host.wait([&] { return room.host.state.peers.size() == 3; }));
    ASSERT_TRUE(ada->send({ Wire::Text { {}, {}, {}, {}, "still here", std::nullopt } }));
    EXPECT_TRUE(room.host.wait([&] {
        return !room.host.state.history.empty() && room.host.state.history.back().text == "still here";
    }));
}

TEST(CollaborationAdmission, EveryRefusedFirstFrameIsAnsweredBeforeTheClose)
{
    HostedRoom room;
    ASSERT_TRUE(room.host.state.in_room());
    const std::string& room_id = room.invite().room_id;
    const std::string& token = room.invite().token;
    auto authenticate = [&](uint8_t version, const std::string& id, const std::string& presented,
                            const std::string& handle) {
        return protocol::write_wire_message(Wire { Wire::Authenticate { version, id, presented, handle } });
    };
    std::string wrong_token = token;
    wrong_token.back() = wrong_token.back() == 'A' ? 'B' : 'A';
    const std::pair<std::string_view, std::string> rows[] = {
        { "wrong token", authenticate(1, room_id, wrong_token, "Eve") },
        { "empty token", authenticate(1, room_id, "", "Eve") },
        { "missing token",
            R"({"type":"authenticate","version":1,"room_id":")" + room_id + R"(","handle":"Eve"})" },
        { "unknown version", authenticate(2, room_id, token, "Eve") },
        { "oversized handle", authenticate(1, room_id, token, std::string(41, 'x')) },
        { "invalid JSON", R"({"type":"authenticate",)" },
        { "not an authentication", protocol::write_wire_message(Wire { Wire::Typing { {}, {}, {}, true } }) },
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        auto peer = RawPeer::open(room.upstream());
        ASSERT_TRUE(peer);
        ASSERT_TRUE(peer->send_text(text));
        EXPECT_TRUE(is_refusal(peer->next([](const Wire&) { return true; }, 5s)));
        EXPECT_TRUE(peer->ends(5s));
    }
    // None of them got in.
    EXPECT_EQ(room.host.state.peers.size(), 1u);
}

// Sends one HTTP request to a ws://127.0.0.1:port/… listener and returns all it answers until it closes.
std::string admission_http_exchange(const std::string& upstream, const std::string& request)
{
    size_t colon = upstream.rfind(':');
    int port = std::stoi(upstream.substr(colon + 1, upstream.find('/', colon) - colon - 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, size_t(n));
    }
    ::close(fd);
    return answer;
}

TEST(CollaborationAdmission, BrowserPagesAreToldNoAndTheRoomServesOn)
{
    HostedRoom room;
    ASSERT_TRUE(room.host.state.in_room());
    auto ada = room.join("Ada");
    ASSERT_TRUE(ada);
    // Any Origin, even an empty one, is refused before the token is looked at.
    for (const char* origin : { "https://evil.example", "" }) {
        SCOPED_TRACE(origin);
        std::string answer = admission_http_exchange(room.upstream(),
            "GET /room HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: "
                + std::string(origin) + "\r\n\r\n");
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 403 Forbidden");
        EXPECT_TRUE(answer.ends_with("\r\n\r\nrequests from web pages are not answered")) << answer;
    }
    // The member admitted before still talks, and a new one still gets in.
    ASSERT_TRUE(ada->send({ Wire::Text { {}, {}, {}, {}, "after the page", std::nullopt } }));
    EXPECT_TRUE(room.host.wait([&] {
        return !room.host.state.history.empty() && room.host.state.history.back().text == "after the page";
    }));
    EXPECT_TRUE(room.join("Bea"));
}

} // namespace
} // namespace collaboration::test
