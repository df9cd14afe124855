/*
 * Puts a TLS listener in front of a plain loopback server by running command-line tools. The
 * constructor has openssl write a CA and a server certificate into a temporary folder, `forward`
 * starts a socat child that uses them, and the destructor stops the children. Errors are not
 * thrown but kept as text, so `failure()` has to be checked after construction and again when
 * `forward` returns false.
 */
#include "collaboration/tests/tls_proxy.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace collaboration::test {

using namespace std::chrono_literals;

namespace {

// A port the system had free a moment ago.
uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the system choose one; getsockname then tells which.
    // The result stays 0 when any of these calls fails.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool accepts_connections(uint16_t port)
{
    // Connects and closes without a TLS handshake, so success shows only that something listens on
    // the port.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

} // namespace

TlsProxy::TlsProxy()
{
    auto path = [&](std::string_view name) { return (m_folder.path() / name).string(); };
    // The second command signs with the `ca.pem` and `ca.key` the first one wrote, so the order
    // matters. `-nodes` leaves the keys without a passphrase that socat would have to ask for.
    // Clients connect to an IP address, so the certificate names it as an IP in subjectAltName.
    const std::vector<std::vector<std::string>> steps = {
        { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
            "-subj", "/CN=ORVILAN collaboration test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", path("ca.key"), "-out",
            path("ca.pem") },
        { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-CA", path("ca.pem"),
            "-CAkey", path("ca.key"), "-keyout", path("server.key"), "-out", path("server.pem") },
    };
    for (const auto& step : steps) {
        auto output = platform::process::run({ .program = "openssl", .arguments = step });
        // An error here means openssl could not be run; a bad exit status below means it ran and
        // refused, and then its own output is kept.
        if (!output) {
            m_failure = output.error().text();
            return;
        }
        if (!output->status.success()) {
            m_failure = "openssl " + step[0] + " failed: " + output->standard_error;
            return;
        }
    }
    // Asked for now, so that a missing socat shows in `failure()` before a test has started
    // anything.
    auto probe = platform::process::run({ .program = "socat", .arguments = { "-V" } });
    if (!probe || !probe->status.success()) {
        m_failure = "socat is not installed";
        return;
    }
}

TlsProxy::~TlsProxy()
{
    // socat forks a process for each connection, so the signal goes to the whole group. This runs
    // before the members are destroyed, so the certificate folder outlasts the processes using it.
    for (auto& socat : m_socats) {
        (void)socat.kill_group(SIGTERM);
        if (auto ended = socat.wait_for(2000ms); !ended || !*ended) {
            (void)socat.kill_group(SIGKILL);
            (void)socat.wait_for(2000ms);
        }
    }
}

std::string TlsProxy::reserve_endpoint()
{
    return "wss://127.0.0.1:" + std::to_string(free_port()) + "/room";
}

std::string TlsProxy::ca_file() const
{
    return (m_folder.path() / "ca.pem").string();
}

bool TlsProxy::forward(const std::string& endpoint, const std::string& upstream_url)
{
    size_t port_start = endpoint.rfind(':') + 1;
    uint16_t port
        = uint16_t(std::stoi(endpoint.substr(port_start, endpoint.find('/', port_start) - port_start)));
    std::string upstream = upstream_url.substr(upstream_url.find("://") + 3);
    auto folder = m_folder.path();
    auto child = platform::process::Child::spawn({
        .program = "socat",
        .arguments
        = { "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert="
                + (folder / "server.pem").string() + ",key=" + (folder / "server.key").string(),
            "TCP:" + upstream },
        .standard_output = platform::process::Stdio::Null,
        .standard_error = platform::process::Stdio::Null,
        // In a session of its own, socat waited seconds for a core while the test's own threads ran (two
        // busy cores): members' frames sat unread in its socket past the room's lease deadlines.
        .detach = platform::process::Detach::Group,
    });
    if (!child) {
        m_failure = child.error().text();
        return false;
    }
    // Stored before the wait, so the destructor stops the child even when it never listens.
    m_socats.push_back(std::move(*child));
    // 200 tries with 25 ms between them give socat about 5 seconds.
    for (int i = 0; i < 200; ++i) {
        if (accepts_connections(port))
            return true;
        std::this_thread::sleep_for(25ms);
    }
    m_failure = "socat did not listen";
    return false;
}

TrustedCa::TrustedCa(const std::string& file)
{
    // The old value is copied first, since setenv may invalidate the pointer. The object has to
    // exist before a client loads OpenSSL's default certificates.
    if (const char* old = std::getenv("SSL_CERT_FILE"))
        m_old = old;
    setenv("SSL_CERT_FILE", file.c_str(), 1);
}

TrustedCa::~TrustedCa()
{
    if (m_old)
        setenv("SSL_CERT_FILE", m_old->c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

} // namespace collaboration::test
