/*
 * Checks `platform::uri::parse` on a URI with every part, on a table of short accepted and refused
 * forms, and on a URI without an authority. Each test makes sure a value came back before it reads
 * the parts. The parts are expected just as they stand in the text, with percent escapes kept.
 */
#include "platform/uri.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Uri, SplitsTheParts)
{
    auto uri = platform::uri::parse("wss://user:pw@example.com:8443/a/b?x=1&y#frag");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->scheme, "wss");
    ASSERT_TRUE(uri->authority);
    EXPECT_EQ(uri->authority->user_info, "user:pw");
    EXPECT_EQ(uri->authority->host, "example.com");
    EXPECT_EQ(uri->authority->port, "8443");
    EXPECT_EQ(uri->path, "/a/b");
    EXPECT_EQ(uri->query, "x=1&y");
    EXPECT_EQ(uri->fragment, "frag");
}

TEST(Uri, Forms)
{
    struct Case {
        std::string_view text;
        bool valid;
        std::string_view host;
        std::optional<std::string> port;
        std::string_view path;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        { "ws://127.0.0.1:4500", true, "127.0.0.1", "4500", "", std::nullopt },
        { "ws://[::1]:80/x", true, "[::1]", "80", "/x", std::nullopt },
        { "ws://[::1]", true, "[::1]", std::nullopt, "", std::nullopt },
        { "wss://host/?", true, "host", std::nullopt, "/", "" },
        { "wss://host:", true, "host", "", "", std::nullopt },
        { "ws://h%41st/p%20q", true, "h%41st", std::nullopt, "/p%20q", std::nullopt },
        { "", false, "", std::nullopt, "", std::nullopt },
        { " wss://host", false, "", std::nullopt, "", std::nullopt },
        { "wss://ho st", false, "", std::nullopt, "", std::nullopt },
        { "wss://host/%zz", false, "", std::nullopt, "", std::nullopt },
        { "wss://host/%4", false, "", std::nullopt, "", std::nullopt },
        { "wss://host:80x", false, "", std::nullopt, "", std::nullopt },
        { "ws://[::1", false, "", std::nullopt, "", std::nullopt },
        { "ws://[::1]x", false, "", std::nullopt, "", std::nullopt },
        { "1ws://host", false, "", std::nullopt, "", std::nullopt },
        { "//host", false, "", std::nullopt, "", std::nullopt },
    };
    for (const Case& c : cases) {
        // The rows share the checks below, so the trace puts the row's text into a failure
        // message.
        SCOPED_TRACE(c.text);
        auto uri = platform::uri::parse(c.text);
        // A mismatch ends the whole test here, so past this line an empty result belongs to a row
        // that expects refusal.
        ASSERT_EQ(uri.has_value(), c.valid);
        if (!uri)
            continue;
        ASSERT_TRUE(uri->authority);
        EXPECT_EQ(uri->authority->host, c.host);
        EXPECT_EQ(uri->authority->port, c.port);
        EXPECT_EQ(uri->path, c.path);
        EXPECT_EQ(uri->query, c.query);
    }
}

TEST(Uri, WithoutAuthority)
{
    // No `//` follows the scheme, so the `@` splits off no user info and the rest is all path.
    auto uri = platform::uri::parse("mailto:someone@example.com");
    ASSERT_TRUE(uri);
    EXPECT_FALSE(uri->authority);
    EXPECT_EQ(uri->path, "someone@example.com");
}

} // namespace
