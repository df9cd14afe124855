// A WebSocket server for transport tests, written on plain sockets (and OpenSSL for TLS) so that a test
// can script every byte: refusals, silence, binary, masked and oversized frames, abrupt ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace codex::test {

struct Frame {
    uint8_t opcode;
    std::string payload;
};

/// One accepted connection, used by the script on the server's thread.
class ScriptedConnection {
public:
    ScriptedConnection(int fd, SSL* ssl);
    ~ScriptedConnection();

    /// Completes the TLS handshake when there is one; false when the client gave up.
    bool start_tls();
    /// The HTTP request head, up to its blank line; empty when the client went away.
    std::string read_request();
    /// The value of a header of the last request, or empty.
    std::string header(std::string_view name) const;
    /// Answers the last request with "101 Switching Protocols".
    void accept_upgrade();
    void write(std::string_view bytes);
    void send_frame(uint8_t opcode, std::string_view payload, bool masked = false);
    /// The next client frame, unmasked; none on a time-out or a closed connection.
    std::optional<Frame> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Ends the TCP connection without a close frame.
    void drop();

private:
    bool read_exact(char* out, size_t count, std::chrono::steady_clock::time_point deadline);
    int m_fd;
    SSL* m_ssl;
    std::string m_request;
    std::string m_pending;
};

/// Listens on 127.0.0.1 and runs `script` on its own thread for the first connection.
class ScriptedServer {
public:
    struct Tls {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    explicit ScriptedServer(std::function<void(ScriptedConnection&, ScriptedServer&)> script,
        std::optional<Tls> tls = std::nullopt);
    ~ScriptedServer();

    uint16_t port() const { return m_port; }
    std::string url(std::string_view scheme = "ws") const;
    /// True once a TCP connection was accepted.
    bool accepted() const { return m_accepted; }
    /// For scripts that hold a connection open: waits until the server is being destroyed.
    void wait_until_stopped();

private:
    void run(std::function<void(ScriptedConnection&, ScriptedServer&)> script);
    int m_listener = -1;
    uint16_t m_port = 0;
    SSL_CTX* m_tls = nullptr;
    std::atomic<bool> m_accepted { false };
    std::mutex m_mutex;
    std::condition_variable m_stopped_changed;
    bool m_stopped = false;
    std::thread m_thread;
};

/// Runs the `openssl` command; false (with the reason in `failure`) when it is missing or fails.
bool run_openssl(const std::vector<std::string>& arguments, std::string& failure);

} // namespace codex::test
