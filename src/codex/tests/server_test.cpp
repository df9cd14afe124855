#include "codex/server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace codex::server {
namespace {

std::string error_of(const Result<void>& result)
{
    return result ? std::string() : result.error().text();
}

TEST(ValidateLocalWsUrl, OnlyLoopbackAddresses)
{
    struct Case {
        std::string_view url;
        std::string_view error;
    };
    const Case cases[] = {
        { "ws://127.0.0.1:4500", "" },
        { "ws://127.8.9.10:1/path?query=1", "" },
        { "ws://[::1]:4500", "" },
        { "ws://[0:0:0:0:0:0:0:1]", "" },
        { "ws://localhost:4500", "plaintext WebSockets are permitted only on loopback" },
        { "ws://[::ffff:127.0.0.1]:4500", "plaintext WebSockets are permitted only on loopback" },
        { "ws://10.0.0.1:4500", "plaintext WebSockets are permitted only on loopback" },
        { "wss://127.0.0.1:4500", "the owned App Server must use ws:// on loopback" },
        { "WS://127.0.0.1:4500", "the owned App Server must use ws:// on loopback" },
        { "ws:127.0.0.1", "the owned App Server endpoint must include a host" },
        { "", "owned App Server endpoint is invalid" },
        { "ws://127.0.0.1 :1", "owned App Server endpoint is invalid" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(error_of(validate_local_ws_url(c.url)), c.error);
    }
}

TEST(ValidateRemoteWssUrl, TrustedTlsWithoutCredentials)
{
    struct Case {
        std::string url;
        std::string_view error;
    };
    const Case cases[] = {
        { "wss://codex.example.com:8443/app", "" },
        { "wss://user:pw@codex.example.com:8443/app",
            "remote App Server endpoints must not embed credentials or query parameters" },
        { "wss://codex.example.com:8443/app?",
            "remote App Server endpoints must not embed credentials or query parameters" },
        { "ws://codex.example.com:8443/app", "remote App Server endpoints must use trusted wss:// TLS" },
        { "wss:codex", "remote App Server endpoint must include a host" },
        { "wss://" + std::string(2043, 'a'),
            "remote WSS endpoint must be non-empty, printable, and at most 2048 bytes" },
        { "   ", "remote WSS endpoint must be non-empty, printable, and at most 2048 bytes" },
        { " wss://codex.example.com", "remote App Server endpoint must be a valid WSS URL" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(error_of(validate_remote_wss_url(c.url)), c.error);
    }
}

TEST(ValidateBoundedText, TrimsThenChecks)
{
    EXPECT_TRUE(validate_bounded_text("  label\u00a0", 5, "label"));
    EXPECT_EQ(error_of(validate_bounded_text("a\tb", 96, "remote profile ID")),
        "remote profile ID must be non-empty, printable, and at most 96 bytes");
    EXPECT_FALSE(validate_bounded_text("a\u0085b", 96, "x"));
    EXPECT_FALSE(validate_bounded_text("\u00e9\u00e9\u00e9", 5, "x")); // 6 bytes
}

} // namespace
} // namespace codex::server
