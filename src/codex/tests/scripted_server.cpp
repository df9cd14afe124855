/*
 * Plays the server side of a single WebSocket connection under the control of a test script. The
 * constructor opens a loopback listener and starts a thread, which accepts one client, wraps it in
 * a connection and runs the script on it. A script calls start_tls() first when TLS is used, then
 * read_request(), then accept_upgrade(), which needs the stored request, and after that exchanges
 * frames. Reads of the head and of frames share one buffer of surplus bytes. The destructor
 * signals the stop and joins the thread, so a script has to return by then.
 */
#include "codex/tests/scripted_server.hpp"

#include "platform/crypto.hpp"
#include "platform/encoding.hpp"
#include "platform/process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace codex::test {
namespace {

// Fixed value from the WebSocket protocol (RFC 6455) that both sides append to the client's key.
constexpr std::string_view WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string lower(std::string_view text)
{
    std::string out(text);
    // The lambda takes unsigned char because tolower is undefined for negative values. Bytes are
    // changed one for one, so positions in the result also hold in the original, which header()
    // relies on.
    std::transform(
        out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string accept_key(std::string_view key)
{
    std::string input = std::string(key) + std::string(WEBSOCKET_GUID);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // The raw 20 digest bytes are encoded, not their hexadecimal form, which gives 28 characters.
    return platform::encoding::base64_encode(
        std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
        platform::encoding::Base64::Standard);
}

bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry { fd, POLLIN, 0 };
    // A deadline in the past becomes a time-out of 0, a plain check without waiting. A negative
    // value would make poll wait without limit. A hang-up also counts as readable, and the read
    // that follows then reports the end.
    return ::poll(&entry, 1, int(std::max<int64_t>(left.count(), 0))) > 0;
}

} // namespace

// Takes over both the descriptor and the TLS session, which drop() releases.
ScriptedConnection::ScriptedConnection(int fd, SSL* ssl)
    : m_fd(fd)
    , m_ssl(ssl)
{
}

ScriptedConnection::~ScriptedConnection()
{
    drop();
}

bool ScriptedConnection::start_tls()
{
    return !m_ssl || SSL_accept(m_ssl) == 1;
}

bool ScriptedConnection::read_exact(char* out, size_t count, std::chrono::steady_clock::time_point deadline)
{
    while (count > 0) {
        // Surplus bytes from an earlier read are used up before the socket is touched. On failure,
        // bytes already copied to the output are gone from the buffer.
        if (!m_pending.empty()) {
            size_t take = std::min(count, m_pending.size());
            std::memcpy(out, m_pending.data(), take);
            m_pending.erase(0, take);
            out += take;
            count -= take;
            continue;
        }
        // Decrypted bytes may already wait inside OpenSSL, where poll can't see them. Waiting on
        // the socket then could time out although data is there, so the wait is skipped.
        if (m_fd < 0 || ((!m_ssl || SSL_pending(m_ssl) == 0) && !wait_readable(m_fd, deadline)))
            return false;
        char buffer[65536];
        int got = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : int(::read(m_fd, buffer, sizeof buffer));
        if (got <= 0)
            return false;
        m_pending.append(buffer, size_t(got));
    }
    return true;
}

std::string ScriptedConnection::read_request()
{
    // One deadline covers the whole head, so a client that sends slowly can't extend it byte by
    // byte.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    m_request.clear();
    char c;
    // Going byte by byte stops exactly after the blank line. Frames that arrived in the same read
    // stay in m_pending for read_frame().
    while (!m_request.ends_with("\r\n\r\n")) {
        if (!read_exact(&c, 1, deadline))
            return {};
        m_request.push_back(c);
    }
    return m_request;
}

std::string ScriptedConnection::header(std::string_view name) const
{
    // The leading line break ties the name to the start of a line: asking for "Key" doesn't match
    // inside "Sec-WebSocket-Key:".
    std::string wanted = "\r\n" + lower(name) + ":";
    std::string lowered = lower(m_request);
    size_t at = lowered.find(wanted);
    if (at == std::string::npos)
        return {};
    // The position comes from the lowered copy but the value is cut from the original, because the
    // case of a Base64 key matters.
    size_t start = at + wanted.size();
    size_t end = m_request.find("\r\n", start);
    std::string value = m_request.substr(start, end - start);
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

void ScriptedConnection::accept_upgrade()
{
    write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
          "Upgrade\r\nSec-WebSocket-Accept: "
        + accept_key(header("Sec-WebSocket-Key")) + "\r\n\r\n");
}

void ScriptedConnection::write(std::string_view bytes)
{
    // A send may take only part of the bytes, so the loop goes on with the rest. An error ends it
    // silently, and a script notices only through a later read.
    while (!bytes.empty() && m_fd >= 0) {
        int wrote = m_ssl ? SSL_write(m_ssl, bytes.data(), int(bytes.size()))
                          : int(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        if (wrote <= 0)
            return;
        bytes.remove_prefix(size_t(wrote));
    }
}

void ScriptedConnection::send_frame(uint8_t opcode, std::string_view payload, bool masked)
{
    std::string frame;
    // 0x80 marks the frame as final, so each call sends one complete message unless the opcode
    // says otherwise.
    frame.push_back(char(0x80 | opcode));
    uint8_t mask_bit = masked ? 0x80 : 0;
    // Up to 125 the length fits in seven bits. The values 126 and 127 announce two or eight length
    // bytes, high byte first: 300 is sent as 126, 0x01, 0x2C.
    if (payload.size() < 126) {
        frame.push_back(char(mask_bit | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.push_back(char(mask_bit | 126));
        frame.push_back(char(payload.size() >> 8));
        frame.push_back(char(payload.size() & 0xFF));
    } else {
        frame.push_back(char(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(char((uint64_t(payload.size()) >> shift) & 0xFF));
    }
    // A server must not mask its frames, so masked is for testing how the client refuses one. The
    // fixed key keeps the bytes the same in each run.
    const char key[4] = { 0x12, 0x34, 0x56, 0x78 };
    if (masked)
        frame.append(key, 4);
    size_t start = frame.size();
    frame.append(payload);
    if (masked) {
        for (size_t i = start; i < frame.size(); ++i)
            frame[i] = char(frame[i] ^ key[(i - start) % 4]);
    }
    write(frame);
}

std::optional<Frame> ScriptedConnection::read_frame(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned char head[2];
    if (!read_exact(reinterpret_cast<char*>(head), 2, deadline))
        return std::nullopt;
    uint64_t length = head[1] & 0x7F;
    if (length >= 126) {
        unsigned char extended[8];
        size_t bytes = length == 126 ? 2 : 8;
        if (!read_exact(reinterpret_cast<char*>(extended), bytes, deadline))
            return std::nullopt;
        length = 0;
        // Rebuilds the length from the high byte down: 0x01, 0x2C gives 1 * 256 + 44 = 300.
        for (size_t i = 0; i < bytes; ++i)
            length = (length << 8) | extended[i];
    }
    char key[4] = {};
    if ((head[1] & 0x80) && !read_exact(key, 4, deadline))
        return std::nullopt;
    std::string payload(length, '\0');
    if (!read_exact(payload.data(), length, deadline))
        return std::nullopt;
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ key[i % 4]);
    // The final bit is dropped and fragments are not joined: each comes back as its own frame,
    // with opcode 0 for a continuation.
    return Frame { uint8_t(head[0] & 0x0F), std::move(payload) };
}

void ScriptedConnection::drop()
{
    // Freed without SSL_shutdown, so the client sees no TLS close notice either. SSL_free leaves a
    // descriptor set by SSL_set_fd open, which is why it is closed separately. Resetting both
    // members lets a script call this before the destructor does.
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

ScriptedServer::ScriptedServer(
    std::function<void(ScriptedConnection&, ScriptedServer&)> script, std::optional<Tls> tls)
{
    platform::crypto::init_openssl();
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and tests can run side by side. getsockname
    // below writes the chosen port into the same structure.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listener, 8) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        std::abort();
    m_port = ntohs(address.sin_port);
    if (tls) {
        m_tls = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(m_tls, tls->certificate.c_str()) != 1
            || SSL_CTX_use_PrivateKey_file(m_tls, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
            std::abort();
    }
    // Started last, because run() reads the listener and the TLS context without a lock.
    m_thread = std::thread([this, script = std::move(script)]() mutable { run(std::move(script)); });
}

ScriptedServer::~ScriptedServer()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that a script between its check and its wait can't miss the
        // notification.
        m_stopped = true;
    }
    m_stopped_changed.notify_all();
    ::shutdown(m_listener, SHUT_RDWR);
    // The shutdown before this wakes a thread still blocked in accept when no client came. The
    // listener is closed only after the join, so the thread can't use a descriptor number that has
    // been given out again.
    m_thread.join();
    ::close(m_listener);
    if (m_tls)
        SSL_CTX_free(m_tls);
}

std::string ScriptedServer::url(std::string_view scheme) const
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port);
}

void ScriptedServer::wait_until_stopped()
{
    std::unique_lock lock(m_mutex);
    m_stopped_changed.wait(lock, [&] { return m_stopped; });
}

void ScriptedServer::run(std::function<void(ScriptedConnection&, ScriptedServer&)> script)
{
    int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Set before any TLS handshake, so it is true even when the handshake fails later.
    m_accepted = true;
    SSL* ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(m_tls);
        SSL_set_fd(ssl, fd);
    }
    // Lives on this thread's stack, so the connection is closed as soon as the script returns. A
    // script that wants it open has to wait.
    ScriptedConnection connection(fd, ssl);
    script(connection, *this);
}

bool run_openssl(const std::vector<std::string>& arguments, std::string& failure)
{
    platform::process::Command command { .program = "openssl", .arguments = arguments };
    auto output = platform::process::run(command, { .timeout = std::chrono::seconds(60) });
    if (!output) {
        // Reached when no result came from the process at all. A command that ran and failed is
        // reported below with its error output.
        failure = output.error().text();
        return false;
    }
    if (!output->status.success()) {
        failure = "openssl " + output->status.text() + ": " + output->standard_error;
        return false;
    }
    return true;
}

} // namespace codex::test
