// The agents' access settings: who may do what, the blocked sites, and the file and token they are kept in.
#include "canvas/access.hpp"

#include "fake_tokens.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/secret_store.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace canvas::access {
namespace {

using testing::FakeTokens;

TEST(AccessTest, TheKindOfAClientFollowsItsName)
{
    // Case is ignored and the name may stand anywhere in the client's. The second case contains
    // two of the names and pins which one wins; an unknown or empty name falls to Who::Other.
    const std::pair<std::string_view, Who> cases[] = {
        { "claude-code", Who::Claude },
        { "Claude-Codex", Who::Claude },
        { "codex-mcp-client", Who::Codex },
        { "MyRd Agent", Who::Myrd },
        { "cursor", Who::Other },
        { "", Who::Other },
    };
    for (const auto& [client, who] : cases)
        EXPECT_EQ(who_of(client), who) << client;
}

// The whole sentence is compared, so a new wording in `said` has to be made here as well. The
// three Off cases go through each Right once, and the name spoken for Who::Myrd is not the
// enumerator's.
TEST(AccessTest, RefusalsSayWhatIsOffAndForWhom)
{
    EXPECT_EQ((Refusal { Refusal::Blocked { "ads.example.com" } }).said(),
        "ads.example.com is on this canvas's blocked list: agents do not read or use it.");
    EXPECT_EQ((Refusal { Refusal::Off { Right::Read, Who::Other } }).said(),
        "Reading (pages, and the canvas itself) is switched off for Other agents on this canvas. Its user "
        "can "
        "switch it on in the canvas's agent access panel.");
    EXPECT_EQ((Refusal { Refusal::Off { Right::Act, Who::Codex } }).said(),
        "Acting on pages (opening, clicking, typing, scrolling) is switched off for Codex on this canvas. "
        "Its "
        "user can switch it on in the canvas's agent access panel.");
    EXPECT_EQ((Refusal { Refusal::Off { Right::Draw, Who::Myrd } }).said(),
        "Drawing on the canvas (making, changing and moving nodes) is switched off for MYRDcode on this "
        "canvas. "
        "Its user can switch it on in the canvas's agent access panel.");
}

TEST(AccessTest, HostsOfAddresses)
{
    // User info, port, letter case and a final dot fall away, and the last @ is the one that ends
    // the user info. A backslash ends the host as a slash does, percent escapes and the fullwidth
    // letter are folded to plain ones, and a name outside ASCII turns into its xn-- form. Other
    // schemes and addresses without a host give none. The literal with the umlaut is split because
    // the "c" after \xbc would otherwise be read as another hex digit of the escape.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        { "https://User:Pw@Docs.Example.COM:8443/a/b?q=1#top", "docs.example.com" },
        { "http://example.org.", "example.org" },
        { "https://[::1]:8080/x", "[::1]" },
        { "https://[fe80::1", "[fe80::1]" },
        { "https://a@b@c.test/", "c.test" },
        { "HTTPS://example.com", "example.com" },
        { " \thttp://example.com", "example.com" },
        { "https://example.com\\@other.test/", "example.com" },
        { "https://%65xample.com/", "example.com" },
        { "https://\xef\xbd\x85xample.com/", "example.com" },
        { "https://b\xc3\xbc"
          "cher.de/",
            "xn--bcher-kva.de" },
        { "ftp://example.com", std::nullopt },
        { "about:blank", std::nullopt },
        { "https://...", std::nullopt },
        { "https:///path", std::nullopt },
    };
    for (const auto& [address, host] : cases)
        EXPECT_EQ(host_of(address), host) << address;
}

TEST(AccessTest, TheBlockedListIsCleanedLikeWhatTheUserTypes)
{
    // Commas, semicolons and blanks all part the names, and each piece is reduced to its host:
    // scheme, user info, port, path and a leading "*." go.
    EXPECT_EQ(blocked_from("https://Me:pw@Ads.Example.COM:443/path?q=1, *.tracker.net;alpha  beta"),
        (std::vector<std::string> { "ads.example.com", "tracker.net", "alpha", "beta" }));
    // The wide space U+3000 parts names too, a repeated name is kept once, at its first place, and
    // pieces made only of separators leave nothing.
    EXPECT_EQ(blocked_from("a.com a.com\u3000.b.org.\tc.net/x/y ,,; "),
        (std::vector<std::string> { "a.com", "b.org", "c.net" }));
    // A name with an underscore is dropped, and so is one of 254 characters; 253, the longest a
    // DNS name can be, still passes.
    EXPECT_EQ(blocked_from("under_score.com " + std::string(254, 'x') + " " + std::string(253, 'y')),
        (std::vector<std::string> { std::string(253, 'y') }));

    // A list read back from its file is the list that was saved.
    for (std::string_view typed :
        { "http://....Ads.Example..", "https://[::1]:80 ]..x", "HTTPS://%61.b/ .c." }) {
        // Cleaning a cleaned list must change nothing. Otherwise a name could turn into another
        // with each save and load, and the list would no longer block what the user typed.
        std::vector<std::string> once = blocked_from(typed);
        std::string saved;
        for (const std::string& name : once)
            saved += name + " ";
        EXPECT_EQ(blocked_from(saved), once) << typed;
    }
    EXPECT_EQ(blocked_from("http://....ads.example"), (std::vector<std::string> { "ads.example" }));

    std::string many;
    // One name more than the list takes: site0 to site199 are 200 names, so the last one, site200,
    // is cut and the earlier ones stay.
    for (int i = 0; i < 201; ++i)
        many += "site" + std::to_string(i) + ".test ";
    auto names = blocked_from(many);
    ASSERT_EQ(names.size(), MAX_BLOCKED);
    EXPECT_EQ(names.back(), "site199.test");
}

TEST(AccessTest, PageOperationsAreCheckedAgainstTheGrantThenTheBlockedList)
{
    Access access;
    access.blocked = { "example.com" };
    access.codex.act = false;

    // `allows` gives the refusal, or nothing if the operation may go on, so EXPECT_FALSE below
    // means permitted.
    auto refused = access.allows(Who::Codex, Right::Act, "https://news.site/a");
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (Refusal { Refusal::Off { Right::Act, Who::Codex } }));
    // Switching off one right leaves the client's others alone.
    EXPECT_FALSE(access.allows(Who::Codex, Right::Read, "https://news.site/a"));

    // An entry covers its subdomains as well, and the refusal names the cleaned host that was
    // asked for, not the entry that matched.
    auto blocked = access.allows(Who::Claude, Right::Read, "https://Docs.Example.com./page");
    ASSERT_TRUE(blocked);
    EXPECT_EQ(*blocked, (Refusal { Refusal::Blocked { "docs.example.com" } }));
    // The match needs a dot before the entry, so a name that merely ends in the same letters
    // passes. The address after it has no host for an entry to match.
    EXPECT_FALSE(access.allows(Who::Claude, Right::Read, "https://badexample.com/"));
    EXPECT_FALSE(access.allows(Who::Claude, Right::Read, "about:blank"));
    // However an agent spells it, the web engine goes to the same site, and so the list refuses it.
    for (std::string_view spelled : { "HTTPS://EXAMPLE.COM/", "https://example.com\\@elsewhere.test/",
             "https://%65xample.com", "https://\xef\xbd\x85xample.com" })
        EXPECT_TRUE(access.allows(Who::Claude, Right::Act, spelled)) << spelled;

    // Here both the grant and the list would refuse; the answer must be the grant's, which shows
    // the order of the checks.
    access.claude.read = false;
    EXPECT_EQ(access.allows(Who::Claude, Right::Read, "https://example.com"),
        (Refusal { Refusal::Off { Right::Read, Who::Claude } }));
}

TEST(AccessTest, TokensHaveOneForm)
{
    auto made = new_token();
    ASSERT_TRUE(made);
    // 48 hex digits carry 24 bytes. New tokens are in lower case, while `is_token` below accepts
    // upper case too and refuses one digit less, one more, or a letter past f.
    EXPECT_EQ(made->size(), 48u);
    EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*made, new_token().value());

    EXPECT_TRUE(is_token(std::string(48, 'F')));
    for (std::string token :
        { std::string(47, 'a'), std::string(49, 'a'), std::string(47, 'a') + "g", std::string() })
        EXPECT_FALSE(is_token(token)) << token;
}

TEST(AccessTest, TheFileIsReadStrictlyOrNotAtAll)
{
    // A key that is absent keeps its default, so a file with one setting is complete.
    auto only_enabled = parse(R"({"enabled": true})");
    ASSERT_TRUE(only_enabled);
    Access expected;
    expected.enabled = true;
    EXPECT_EQ(*only_enabled, expected);

    // Unknown keys are passed over, and inside a grant only the right that is named changes.
    // Blocked entries go through the same cleaning as typed text, which is why "a b" gives two
    // names.
    auto partial
        = parse(R"({"port": 4100, "codex": {"draw": true}, "extra": [1], "blocked": ["*.Ads.net", "a b"]})");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->port, 4100);
    EXPECT_EQ(partial->codex, (Grant { .read = true, .act = false, .draw = true }));
    EXPECT_EQ(partial->blocked, (std::vector<std::string> { "ads.net", "a", "b" }));

    // One bad value refuses the whole file, with nothing taken from its good parts: a port out of
    // range or with a fraction, a wrong type, a root that is not an object, no text at all. A key
    // given twice is refused even if it is unknown.
    for (std::string_view invalid : { R"({"port": 70000})", R"({"port": 1.5})", R"({"claude": true})",
             R"({"enabled": true, "enabled": false})", R"({"x": 1, "x": 2})", R"({"claude": {"read": 1}})",
             R"({"blocked": [3]})", R"([])", R"({"token": 5})", "" })
        EXPECT_FALSE(parse(invalid)) << invalid;
}

TEST(AccessTest, TheFileIsWrittenWithoutTheToken)
{
    Access access;
    access.enabled = true;
    access.port = 4100;
    // Set so that a token slipping into the output would break the comparison below.
    access.token = "secret";
    access.other.draw = true;
    access.blocked = { "a.com" };
    EXPECT_EQ(to_json(access),
        "{\n  \"enabled\": true,\n  \"port\": 4100,\n"
        "  \"claude\": {\n    \"read\": true,\n    \"act\": false,\n    \"draw\": false\n  },\n"
        "  \"codex\": {\n    \"read\": true,\n    \"act\": false,\n    \"draw\": false\n  },\n"
        "  \"myrd\": {\n    \"read\": true,\n    \"act\": false,\n    \"draw\": false\n  },\n"
        "  \"other\": {\n    \"read\": true,\n    \"act\": false,\n    \"draw\": true\n  },\n"
        "  \"blocked\": [\n    \"a.com\"\n  ]\n}");
    // The text does not carry the token, so the round trip can only be equal once it is empty.
    access.token.clear();
    EXPECT_EQ(parse(to_json(access)), access);
}

class AccessFileTest : public ::testing::Test {
protected:
    void SetUp() override { m_file = m_folder.path() / FILE_NAME; }
    void write(std::string_view text) { std::ofstream(m_file, std::ios::binary) << text; }
    std::string read() const
    {
        // The limit is twice the one for settings so that a file somewhat over that size could
        // still be read here. The fallback text tells a file that cannot be read from an empty
        // one.
        return platform::files::read_bytes(m_file, MAX_FILE_BYTES * 2).value_or("<none>");
    }

    platform::TempFolder m_folder;
    std::filesystem::path m_file;
    FakeTokens m_tokens;
};

TEST_F(AccessFileTest, WhatCannotBeReadGivesTheDefaults)
{
    // No path at all and a path with no file behind it both count as nothing saved yet.
    EXPECT_EQ(load(std::nullopt, m_tokens), Access {});
    EXPECT_EQ(load(m_file, m_tokens), Access {});

    std::string large = R"({"enabled": true})";
    // Blanks after the object keep the JSON valid, so size alone decides: one byte over
    // MAX_FILE_BYTES gives the defaults, and exactly that many bytes, after the pop, are read.
    large += std::string(MAX_FILE_BYTES + 1 - large.size(), ' ');
    write(large);
    EXPECT_EQ(load(m_file, m_tokens), Access {});
    large.pop_back();
    write(large);
    EXPECT_TRUE(load(m_file, m_tokens).enabled);

    // The byte 0xFF cannot occur in UTF-8; it costs the whole file, the valid `enabled` included.
    write("{\"enabled\": true, \"blocked\": [\"\xff\"]}");
    EXPECT_EQ(load(m_file, m_tokens), Access {});
}

TEST_F(AccessFileTest, TheTokenComesFromTheStoreAndAFilesOldTokenMovesThere)
{
    write(R"({"enabled": true, "token": "from-the-file"})");
    // The store is still empty here, so the file's token is used; it moves to the store only with
    // the save that follows.
    Access loaded = load(m_file, m_tokens);
    EXPECT_EQ(loaded.token, "from-the-file");

    ASSERT_TRUE(save(m_file, loaded, m_tokens));
    EXPECT_EQ(m_tokens.kept, "from-the-file");
    EXPECT_EQ(read().find("token"), std::string::npos);
    EXPECT_EQ(m_tokens.writes, 1);

    // The store already holds this token, so saving again must not write it a second time.
    ASSERT_TRUE(save(m_file, loaded, m_tokens));
    EXPECT_EQ(m_tokens.writes, 1);

    // With a token in both places the store's wins.
    m_tokens.kept = "from-the-store";
    write(R"({"enabled": true, "token": "from-the-file"})");
    EXPECT_EQ(load(m_file, m_tokens).token, "from-the-store");
}

TEST_F(AccessFileTest, AFailedSaveLeavesTheFileAsItWas)
{
    write(R"({"enabled": false})");
    Access access;
    access.enabled = true;
    access.token = std::string(48, 'a');

    // With the store failing, the save must give up before it touches the file, or new settings
    // would stand there without their token.
    m_tokens.broken = true;
    auto refused = save(m_file, access, m_tokens);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().text(), "the token could not be kept in the Secret Service: the keyring is locked");
    EXPECT_EQ(read(), R"({"enabled": false})");

    m_tokens.broken = false;
    // A plain file stands where the path needs a folder, so the folders below it cannot be made,
    // whatever rights the test runs with.
    std::filesystem::path blocked = m_folder.path() / "plain-file";
    std::ofstream(blocked) << "x";
    EXPECT_FALSE(save(blocked / "deeper" / FILE_NAME, access, m_tokens));
    EXPECT_EQ(read(), R"({"enabled": false})");
}

TEST(SecretTokensTest, TheTokenIsKeptInTheSecretService)
{
    // The process id keeps runs side by side from sharing an entry.
    std::string service = "ORVILAN test canvas " + std::to_string(getpid());
    SecretTokens tokens(service, "bearer-token");
    auto probe = tokens.read();
    // Only a service that does not answer skips the test; another error, such as a locked keyring,
    // fails at the assertion below.
    if (!probe && probe.error().text().find("the Secret Service is not available") != std::string::npos)
        GTEST_SKIP()
            << "no Secret Service answers; run inside dbus-run-session with an unlocked gnome-keyring";
    ASSERT_TRUE(probe) << probe.error().text();
    // A token that was never stored reads as an empty value, not as an error.
    EXPECT_EQ(*probe, std::nullopt);
    std::string token = new_token().value();
    ASSERT_TRUE(tokens.write(token));
    EXPECT_EQ(tokens.read().value(), token);
    // The entry would outlive the process in the user's keyring, so the test takes it out again.
    EXPECT_TRUE(platform::secret_store::remove(service, "bearer-token"));
}

} // namespace
} // namespace canvas::access
