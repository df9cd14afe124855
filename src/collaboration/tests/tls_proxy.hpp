// A TLS proxy made for one test: a test CA and a certificate for 127.0.0.1, made with openssl, and socat
// terminating TLS in front of a loopback WebSocket listener, as a user's own proxy would.
#pragma once

#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collaboration::test {

class TlsProxy {
public:
    /// Makes the certificates; `failure()` says why when that fails.
    TlsProxy();
    ~TlsProxy();

    const std::string& failure() const { return m_failure; }
    /// A public endpoint on a free port, "wss://127.0.0.1:{port}/room", served once `forward` runs.
    std::string reserve_endpoint();
    /// Serves `endpoint` by forwarding to the loopback `ws://host:port` upstream; false when socat does not
    /// listen.
    bool forward(const std::string& endpoint, const std::string& upstream_url);
    /// The CA that members must trust, for SSL_CERT_FILE.
    std::string ca_file() const;

private:
    platform::TempFolder m_folder;
    std::string m_failure;
    std::vector<platform::process::Child> m_socats;
};

/// Skips (or fails under CI=true) when the proxy cannot be made.
#define ORVILAN_REQUIRE_TLS_PROXY(proxy)                                                                     \
    do {                                                                                                     \
        if (!(proxy).failure().empty()) {                                                                    \
            if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")                               \
                FAIL() << "TLS proxy unavailable: " << (proxy).failure();                                    \
            GTEST_SKIP() << "TLS proxy unavailable: " << (proxy).failure();                                  \
        }                                                                                                    \
    } while (false)

/// Points the process's OpenSSL default trust at `file` for one test.
class TrustedCa {
public:
    explicit TrustedCa(const std::string& file);
    ~TrustedCa();

private:
    std::optional<std::string> m_old;
};

} // namespace collaboration::test
