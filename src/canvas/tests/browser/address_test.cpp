// The web-address rules against typed text and hostile addresses: what opens, what is searched, what a
// card may show, and what counts as local or secure.
#include "canvas/browser/address.hpp"
#include "canvas/browser/request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace canvas::browser::address {
namespace {

// Takes the query already encoded. Writing the expected escapes by hand keeps the table from
// checking the encoder against itself.
std::string searched(std::string_view q)
{
    return std::string(SEARCH_PREFIX) + std::string(q);
}

TEST(AddressResolveTest, TypedTextOpensOrSearches)
{
    struct Case {
        std::string typed;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "\t\u3000", std::nullopt },
        { std::string(8193, 'a'), std::nullopt },
        { "ABOUT:Blank", "about:blank" },
        { "example.com", "https://example.com" },
        { "  example.com/path?x=1  ", "https://example.com/path?x=1" },
        { "localhost", "http://localhost" },
        { "localhost:3000", "http://localhost:3000" },
        { "127.0.0.1:5500", "http://127.0.0.1:5500" },
        { "foo.localhost", "http://foo.localhost" },
        { "192.168.1.1", "http://192.168.1.1" },
        { "10.0.0.1:8080", "http://10.0.0.1:8080" },
        { "172.16.0.5", "http://172.16.0.5" },
        { "172.32.0.5", "https://172.32.0.5" },
        { "203.0.113.5", "https://203.0.113.5" },
        { "printer.local", "http://printer.local" },
        { "app.test", "http://app.test" },
        { "[::1]:8080", "http://[::1]:8080" },
        { "[2001:db8::1]", "http://[2001:db8::1]" },
        { "bücher.example", "https://bücher.example" },
        { "intranet", searched("intranet") },
        { "intranet:8080", "http://intranet:8080" },
        { "localhost:+80", "http://localhost:+80" },
        { "café", searched("caf%C3%A9") },
        { "foo bar", searched("foo+bar") },
        { "a@b", searched("a%40b") },
        { "file:///x", searched("file%3A%2F%2F%2Fx") },
        { "javascript:alert(1)", searched("javascript%3Aalert%281%29") },
        { "about:config", searched("about%3Aconfig") },
        { "a.b", searched("a.b") },
        { "example.123", searched("example.123") },
        { "example.org.", searched("example.org.") },
        { "localhost:", searched("localhost%3A") },
        { "localhost:99999", searched("localhost%3A99999") },
        { "HTTP://Example.org", "HTTP://Example.org" },
        { "http://", searched("http%3A%2F%2F") },
        { "http://:80", searched("http%3A%2F%2F%3A80") },
        { "https://exa mple.org", searched("https%3A%2F%2Fexa+mple.org") },
        { "http://name@host", "http://name@host" },
        // Hostile shapes: user information hiding the real host, IDN look-alikes, broken IPv6,
        // control characters and symbols in labels.
        { "user:pass@bank.example", searched("user%3Apass%40bank.example") },
        { "bank.example@evil.example", searched("bank.example%40evil.example") },
        { "xn--bcher-kva.example", "https://xn--bcher-kva.example" },
        { "раураl.com", "https://раураl.com" },
        { "ex\u2044ample.com", searched("ex%E2%81%84ample.com") },
        { "[::1", searched("%5B%3A%3A1") },
        { "[::1]x", searched("%5B%3A%3A1%5Dx") },
        { "[]", searched("%5B%5D") },
        { "exa\x01mple.com", searched("exa%01mple.com") },
        { "example.com\x7f", searched("example.com%7F") },
        { "data:text/html,<b>", searched("data%3Atext%2Fhtml%2C%3Cb%3E") },
        { "vbscript:msgbox", searched("vbscript%3Amsgbox") },
        { "1.2.3", searched("1.2.3") },
        { "1.2.3.256", searched("1.2.3.256") },
        { "\xff\xfe.com", searched("%FF%FE.com") },
        { "-.-", searched("-.-") },
        // A public name dressed as loopback is neither local nor plain http.
        { "127.0.0.1.evil.example", "https://127.0.0.1.evil.example" },
    };
    // Expectations instead of assertions, so one wrong row does not hide the rows after it; the
    // typed text is printed to find it.
    for (const Case& c : cases)
        EXPECT_EQ(resolve(c.typed), c.want) << "typed: " << c.typed;
}

TEST(AddressResolveTest, LongTextAtTheLimitStillResolves)
{
    // The name and the four characters of ".com" make exactly 8192, the longest text accepted; the
    // table above has 8193 giving nothing.
    std::string name(8192 - 4, 'a');
    EXPECT_EQ(resolve(name + ".com"), "https://" + name + ".com");
    // Four blanks bring the raw text to 8196, so this passes only if the limit is applied after
    // trimming.
    EXPECT_EQ(resolve("  " + name + ".com  "), "https://" + name + ".com");
}

TEST(AddressRulesTest, AllowedAddresses)
{
    struct Case {
        std::string address;
        bool want;
    };
    const Case cases[] = {
        { "  HTTPS://x", true },
        { "about:blank", true },
        { "about:blank#top", true },
        { "about:srcdoc", true },
        { "blob:https://a/b", true },
        { "blob:http://a/b", true },
        { "http://", true },
        { "https:/", false },
        { "about:blank ", false },
        { "data:text/plain,x", false },
        { "", false },
        { "   ", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "JavaScript:http://x", false },
        { "about:config", false },
        { "chrome://settings", false },
        { "view-source:https://x", false },
        { "blob:file:///x", false },
        { "\u00a0http://x", true },
        { "\x01http://x", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(allowed(c.address), c.want) << "address: " << c.address;
}

TEST(AddressRulesTest, SecureAndLocal)
{
    EXPECT_TRUE(is_secure("https://x"));
    EXPECT_TRUE(is_secure("  hTTps://x"));
    EXPECT_TRUE(is_secure("http://localhost:3000"));
    EXPECT_TRUE(is_secure("http://[::1]:8080"));
    EXPECT_TRUE(is_secure("http://foo.localhost"));
    EXPECT_FALSE(is_secure("http://192.168.1.1"));
    EXPECT_FALSE(is_secure("about:blank"));
    EXPECT_FALSE(is_secure("http://127.0.0.1.evil.example"));
    EXPECT_FALSE(is_secure("http://localhost.evil.example"));

    // Two answers for each host: local covers the private network as well, machine only this
    // computer. In each row where machine is true, local is true too.
    struct Case {
        std::string_view host;
        bool local;
        bool machine;
    };
    const Case cases[] = {
        { "intranet", true, false },
        { "172.31.0.1", true, false },
        { "172.15.0.1", false, false },
        { "192.169.0.1", false, false },
        { "example.org", false, false },
        { "[2001:db8::1]", true, false },
        { "LOCALHOST", true, true },
        { "x.LocalHost", true, true },
        { "[::1]", true, true },
        { "127.9.9.9", true, true },
        { "::", true, false },
        { "127", true, false },
        { "127.0.0.1.evil.example", false, false },
        { "10.0.0.256", false, false },
        { "Printer.LOCAL", true, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_local(c.host), c.local) << c.host;
        EXPECT_EQ(is_local_machine(c.host), c.machine) << c.host;
    }
}

TEST(AddressRulesTest, HostAndPort)
{
    // User information ends at the last @, so the host is srv and not b@srv; stopping at the first
    // would report a wrong host.
    auto parts = host_port("a@b@srv:81/x");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->host, "srv");
    EXPECT_EQ(parts->port, 81);
    // After a closing bracket only a port, a path or the end may follow. A port must be digits
    // with a value up to 65535, and a colon with nothing after it fails too.
    EXPECT_FALSE(host_port("[::1]x"));
    EXPECT_FALSE(host_port("[::1"));
    EXPECT_FALSE(host_port("srv:-1"));
    EXPECT_FALSE(host_port("srv:65536"));
    EXPECT_FALSE(host_port("srv:"));
    // An empty host is not an error at this level, so a caller that needs one has to check for it.
    parts = host_port(":80");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->host, "");
    EXPECT_EQ(parts->port, 80);
    EXPECT_EQ(host_port("srv:0")->port, 0);
    // The port is judged by its value and not by the number of its digits.
    EXPECT_EQ(host_port("srv:00065535")->port, 65535);
    EXPECT_EQ(host_port("[::1]:8443/x?y#z")->host, "[::1]");
    // The colon stands after the question mark and belongs to the query, so no port is found.
    EXPECT_EQ(host_port("srv?a:b")->port, std::nullopt);

    // Unlike host_port, host_of drops the brackets of an IPv6 address and puts the name in lower
    // case. It also needs a scheme, and an empty host gives nothing instead of an empty string.
    EXPECT_EQ(host_of("HTTPS://[::1]:8443/x"), "::1");
    EXPECT_EQ(host_of("http://Who@Example.ORG:8/"), "example.org");
    EXPECT_EQ(host_of("example.org"), std::nullopt);
    EXPECT_EQ(host_of("http://"), std::nullopt);

    // A blank page leaves the address field empty, whatever its letter case; with a fragment it is
    // shown as it stands.
    EXPECT_EQ(shown("About:Blank"), "");
    EXPECT_EQ(shown("about:blank#x"), "about:blank#x");
}

// The results are thrown away because returning normally is all that is asked of these calls. The
// last text is built with an explicit length: without it, the leading zero byte would end the
// string at once.
TEST(AddressRulesTest, MultiByteTextNeverBreaksARule)
{
    // Schemes cut inside a character, lone continuation bytes and truncated sequences.
    const std::string texts[] = { "https:/\xc3\xa9", "http:/\xc3", "\x80\x80", "\xe2\x80", "é:é@é:80",
        "[é]:1", std::string("\0http://x", 8) };
    for (const std::string& t : texts) {
        (void)resolve(t);
        (void)allowed(t);
        (void)host_of(t);
        (void)is_secure(t);
        (void)agent::web_address(t);
    }
    EXPECT_FALSE(strip_web_scheme("https:/\xc3\xa9"));
    // Escaping works byte by byte, so a lone lead byte still gives a valid query.
    EXPECT_EQ(search("\xc3"), searched("%C3"));
}

// Where typed text falls back to a search, an address given by an agent is refused with a
// sentence. The rules are also tighter: bücher.example opens when typed but is refused here, and
// so is user information. Another scheme written with "://" gets its own sentence, so the agent
// can tell it from a malformed address.
TEST(AgentAddressTest, WhatBrowserOpenAccepts)
{
    constexpr std::string_view REFUSED = "url must be one http or https address";
    constexpr std::string_view OTHER_SCHEME = "a browser card goes to http and https addresses only";
    struct Case {
        std::string url;
        std::string want;
        std::string_view error;
    };
    const Case cases[] = {
        { "example.org/docs?x=1", "https://example.org/docs?x=1", {} },
        { "  localhost:5173/app ", "http://localhost:5173/app", {} },
        { "[::1]:8080/", "http://[::1]:8080/", {} },
        { "HTTPS://Example.org", "HTTPS://Example.org", {} },
        { "192.168.0.4", "http://192.168.0.4", {} },
        { "example.org:", "", REFUSED },
        { "example.org:80a", "", REFUSED },
        { "exa mple.org", "", REFUSED },
        { std::string(2001, 'a'), "", REFUSED },
        { "", "", REFUSED },
        { ":8080", "", REFUSED },
        { "bücher.example", "", REFUSED },
        { "user@example.org", "", REFUSED },
        { "ftp://example.org", "", OTHER_SCHEME },
        { "javascript://%0aalert(1)", "", OTHER_SCHEME },
        { "file:///etc/passwd", "", OTHER_SCHEME },
    };
    for (const Case& c : cases) {
        auto got = agent::web_address(c.url);
        // An empty error marks a row that must succeed; want is compared only in that case.
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.url << ": " << got.error().message();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got) << c.url;
            EXPECT_EQ(got.error().message(), c.error) << c.url;
        }
    }
    // 1992 letters and the eight characters of ".example" make 2000, the longest address taken;
    // the table refuses one of 2001.
    EXPECT_TRUE(agent::web_address(std::string(2000 - 8, 'a') + ".example"));
}

} // namespace
} // namespace canvas::browser::address
