/*
 * A small blocking HTTP/1.1 client on plain sockets, which lets a test choose how the bytes are
 * cut up and when the sending side closes. A request is built as text, sent over a new connection
 * and read back until the server closes it, and only then split into status, headers and body. The
 * server therefore has to close the connection, or reading goes on until the receive timeout. A
 * failed connection does not throw; it ends as an answer with no raw text.
 */
#include "http_client.hpp"

#include "platform/json/reader.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace canvas::testing {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because `equal` reads as many characters of b as a has. The
    // casts matter since `tolower` is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

Answer parsed(std::string raw)
{
    Answer answer;
    answer.raw = std::move(raw);
    size_t end = answer.raw.find("\r\n\r\n");
    // Without a full head or with another version only `raw` is filled in, so a test can still
    // look at what came.
    if (end == std::string::npos || !answer.raw.starts_with("HTTP/1.1 "))
        return answer;
    std::string_view head(answer.raw.data(), end);
    size_t line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    // "HTTP/1.1 " is nine characters: in "HTTP/1.1 200 OK" the status is at 9 to 11 and the reason
    // starts at 13. The `min` below keeps `substr` from throwing when there is no reason.
    answer.status = std::stoi(std::string(status_line.substr(9, 3)));
    answer.reason = std::string(status_line.substr(std::min<size_t>(13, status_line.size())));
    // `line_end` is the line break before the next header, hence the + 2. The last header has no
    // break after it, so it is read before the loop ends.
    while (line_end != std::string_view::npos) {
        size_t next = head.find("\r\n", line_end + 2);
        std::string_view line
            = head.substr(line_end + 2, next == std::string_view::npos ? head.npos : next - line_end - 2);
        size_t colon = line.find(": ");
        if (colon != std::string_view::npos)
            answer.headers.emplace_back(
                std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
        line_end = next;
    }
    // Everything after the blank line as it came: Content-Length is not compared and chunks are
    // not joined.
    answer.body = answer.raw.substr(end + 4);
    return answer;
}

} // namespace

std::optional<std::string> Answer::header(std::string_view name) const
{
    // With a repeated header the first one wins.
    for (const auto& [key, value] : headers)
        if (same_ignoring_case(key, name))
            return value;
    return std::nullopt;
}

platform::json::Value Answer::json() const
{
    auto value = platform::json::parse(body);
    return value ? *value : platform::json::Value();
}

Connection::Connection(uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        // Marks the connection as not open: sends and reads then fail at once, and the destructor
        // does not close the number again.
        m_fd = -1;
        return;
    }
    // Keeps the system from gathering small writes, so pieces can leave one by one.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Ten seconds without data end a read, so a silent server cannot hang the test.
    timeval wait { 10, 0 };
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

Connection::Connection(Connection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

Connection::~Connection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Connection::send(std::string_view bytes, Send how)
{
    // `pieces` is the size of a piece in bytes, not their number; 0 offers everything at once.
    size_t piece = how.pieces == 0 ? bytes.size() : how.pieces;
    for (size_t at = 0; at < bytes.size();) {
        // May take fewer bytes than offered, so the loop moves on by what was sent. The flag turns
        // a closed peer into an error instead of a signal that ends the process.
        ssize_t sent = ::send(m_fd, bytes.data() + at, std::min(piece, bytes.size() - at), MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        at += size_t(sent);
        if (how.pieces != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Closes the sending side alone; the answer can still be read.
    if (how.half_close)
        ::shutdown(m_fd, SHUT_WR);
}

Answer Connection::receive()
{
    std::string raw;
    char block[16384];
    for (;;) {
        ssize_t got = ::recv(m_fd, block, sizeof block, 0);
        // A close, an error and the timeout all end the reading alike, with what has come so far.
        if (got <= 0)
            break;
        raw.append(block, size_t(got));
    }
    return parsed(std::move(raw));
}

bool Connection::answered() const
{
    pollfd one { m_fd, POLLIN, 0 };
    // Does not wait. A hang-up or an error counts too, so true does not promise that there is
    // data.
    return ::poll(&one, 1, 0) > 0;
}

Answer round_trip(uint16_t port, std::string_view bytes, Send how)
{
    Connection connection(port);
    connection.send(bytes, how);
    return connection.receive();
}

std::string request(uint16_t port, std::string_view method, std::string_view token, std::string_view body,
    std::string_view extra)
{
    std::string text = std::string(method) + " /canvas/rpc HTTP/1.1\r\n";
    text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    text += "Authorization: Bearer " + std::string(token) + "\r\n";
    text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Goes in just before the blank line, so each header in it has to bring its own line break.
    text += extra;
    text += "\r\n";
    text += body;
    return text;
}

Answer post(uint16_t port, std::string_view token, std::string_view body, std::optional<std::string> session)
{
    std::string extra = session ? "Mcp-Session-Id: " + *session + "\r\n" : "";
    return round_trip(port, request(port, "POST", token, body, extra));
}

} // namespace canvas::testing
