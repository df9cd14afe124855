/*
 * Pins the exact output of the functions that clean text, method names and JSON values, and the
 * behaviour of the bounded ring that stores diagnostic entries. Text loses escape sequences and
 * control characters, has credentials replaced by fixed markers and is cut to a byte limit. The
 * JSON test expects the same markers inside nested values, and the ring test expects a long entry
 * to be stored already cut. The tests share no mutable state, so their order does not matter.
 */
#include "wire/diagnostics.hpp"

#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace codex::diagnostics {
namespace {

using test::compact;
using test::json_value;

// A std::string, so that ESC + "[31m" concatenates; two plain literals cannot be joined with +.
const std::string ESC = "\x1b";

// A credential word costs its whole line, while a recognised token is replaced in place and the
// text around it stays. An unfinished escape sequence runs on across the line break, because no
// character in "12; 3\n45 ! 6" can end it.
TEST(SanitizeText, FiltersControlsAndRedactsCredentials)
{
    struct Case {
        std::string_view name;
        std::string text;
        std::string expected;
    };
    // Several cases sit on either side of a threshold: sk-abcdefghi has 12 characters with its
    // prefix and is redacted, sk-abcdefgh has 11 and stays. The literals are split after \x7f and
    // \xff because a hex escape would swallow the following c or b as another digit. The string
    // containing \0 is given its length, 5, or it would end at that NUL.
    const Case cases[] = {
        { "ANSI colour around a word", ESC + "[31mred" + ESC + "[0m", "red" },
        { "carriage return inside a line", "one\rtwo", "onetwo" },
        { "tab stays", "a\tb", "a\tb" },
        { "unfinished CSI eats the rest", "keep" + ESC + "[12; 3\n45 ! 6", "keep" },
        { "lone ESC dropped, next character kept", ESC + "x" + ESC, "x" },
        { "C1 controls and DEL dropped",
            "a\u0085b\x7f"
            "c",
            "abc" },
        { "other C0 controls dropped", std::string("a\x01\x02\0b", 5), "ab" },
        { "authorization header line", "ok\nAuthorization: Bearer abc\nok",
            "ok\n[redacted sensitive line]\nok" },
        { "password in capitals", "Your PASSWORD is x", "[redacted sensitive line]" },
        { "bearer at the end of a line", "token type bearer", "token type bearer" },
        { "bearer followed by a space", "use bearer now", "[redacted sensitive line]" },
        { "each line word", "client_secret=1", "[redacted sensitive line]" },
        { "cookie needs its colon", "cookie jar", "cookie jar" },
        { "set-cookie header", "Set-Cookie: a=b", "[redacted sensitive line]" },
        { "OpenAI key of 12", "key sk-abcdefghi here", "key [redacted credential] here" },
        { "OpenAI key of 11", "key sk-abcdefgh here", "key sk-abcdefgh here" },
        { "GitHub token", "(ghp_12345678)", "([redacted credential])" },
        { "JWT of three 8-character parts", "t=eyJabcde.12345678.abcdefgh;", "t=[redacted credential];" },
        { "JWT with a 7-character part", "eyJabcde.1234567.abcdefgh", "eyJabcde.1234567.abcdefgh" },
        { "JWT with two parts", "eyJabcdefgh.12345678", "eyJabcdefgh.12345678" },
        { "JWT with four parts", "eyJabcde.12345678.abcdefgh.12345678",
            "eyJabcde.12345678.abcdefgh.12345678" },
        { "two lines with a final newline", "one\ntwo\n", "one\ntwo" },
        { "empty lines kept between", "a\n\nb", "a\n\nb" },
        { "empty text", "", "" },
        { "malformed UTF-8 becomes a replacement",
            "a\xff"
            "b",
            "a\uFFFD"
            "b" },
        { "accented text kept", "caf\u00e9 \u2014 \U0001F600", "caf\u00e9 \u2014 \U0001F600" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is far above the length of each case, so truncation plays no part in these
        // results.
        EXPECT_EQ(sanitize_text(c.text, 4096), c.expected);
    }
}

TEST(SanitizeText, Limits)
{
    // The lengths below rest on this size: a limit of 2048 leaves 2048 - 29 = 2019 bytes for text.
    EXPECT_EQ(TRUNCATION_NOTE.size(), 29u);

    std::string long_line(5000, 'x');
    std::string cut = sanitize_text(long_line, 2048);
    EXPECT_EQ(cut, std::string(2019, 'x') + std::string(TRUNCATION_NOTE));

    // The cut moves back to the start of a character.
    std::string accented = std::string(2018, 'x') + std::string(3000, 'y').replace(0, 2, "\u00e9");
    // The accented letter takes bytes 2018 and 2019, so a cut at 2019 would split it. Backing up
    // gives 2018 + 29 = 2047 bytes, one under the limit.
    std::string accented_cut = sanitize_text(accented, 2048);
    EXPECT_EQ(accented_cut, std::string(2018, 'x') + std::string(TRUNCATION_NOTE));
    EXPECT_LE(accented_cut.size(), 2048u);

    // Exactly the limit at a line end: the rest is dropped without the note.
    EXPECT_EQ(sanitize_text("0123456789\nmore", 10), "0123456789");
    EXPECT_EQ(sanitize_text("0123456789", 10), "0123456789");
    EXPECT_EQ(sanitize_text("short\nlines", 20), "short\nlines");
    // Below the note's own length only the note is left.
    EXPECT_EQ(sanitize_text(std::string(21, 'a'), 20), std::string(TRUNCATION_NOTE));
    // A redaction can push a line over the limit.
    EXPECT_EQ(sanitize_text("password", 30), "[redacted sensitive line]");
    // The marker is 25 bytes long and fills the limit exactly, so the next line is dropped without
    // the note.
    EXPECT_EQ(sanitize_text("password\nnext", 25), "[redacted sensitive line]");
}

// Here the closing line break survives, where sanitize_text drops it. It still counts towards the
// limit: ten digits use up a limit of 10 and the break is lost.
TEST(SanitizeStreamedText, KeepsTheFinalLineBreakWhenThereIsRoom)
{
    EXPECT_EQ(sanitize_streamed_text("one\ntwo\n", 64), "one\ntwo\n");
    EXPECT_EQ(sanitize_streamed_text("\n", 64), "\n");
    EXPECT_EQ(sanitize_streamed_text("para\n\n", 64), "para\n\n");
    EXPECT_EQ(sanitize_streamed_text("\u001b[1mbold\u001b[0m\r\n", 64), "bold\n");
    EXPECT_EQ(sanitize_streamed_text("no break", 64), "no break");
    EXPECT_EQ(sanitize_streamed_text("0123456789\n", 10), "0123456789");
}

TEST(CredentialKey, FoldsCaseAndSeparators)
{
    for (std::string_view key : { "access_token", "X-Api-Key", "Set-Cookie", "myPasswordHint",
             "AUTHORIZATION", "client.secret", "private-key", "refreshToken", "apikey" })
        EXPECT_TRUE(credential_key(key)) << key;
    // Generic words are not enough alone; they match only as part of a longer name such as
    // access_token or client.secret.
    for (std::string_view key : { "token", "note", "api", "key", "secret" })
        EXPECT_FALSE(credential_key(key)) << key;
}

TEST(SanitizeMethod, KeepsOnlyMethodCharacters)
{
    EXPECT_EQ(sanitize_method("thread/start"), "thread/start");
    EXPECT_EQ(sanitize_method("item/ started\u00e9\n"), "item/started");
    EXPECT_EQ(sanitize_method("!"), "unknown");
    EXPECT_EQ(sanitize_method(""), "unknown");
    EXPECT_EQ(sanitize_method(std::string(200, 'a')), std::string(128, 'a'));
    // The limit of 128 counts characters kept, not characters read, so the 100 dropped spaces take
    // no room from the b's.
    EXPECT_EQ(sanitize_method(std::string(100, ' ') + std::string(200, 'b')), std::string(128, 'b'));
}

TEST(SafeProtocolMetadata, CountsCompactBytes)
{
    // The size is that of the JSON without spaces: {"a":[1,2]} is 11 bytes, though the input has
    // 13. A null value counts as 4.
    EXPECT_EQ(
        safe_protocol_metadata("x/y z", json_value(R"({"a": [1, 2]})")), "method=x/yz payload_bytes=11");
    EXPECT_EQ(safe_protocol_metadata("m", platform::json::Value()), "method=m payload_bytes=4");
}

TEST(SanitizeValue, MasksCredentialMembersAndKeepsPreservedStrings)
{
    // A credential key masks its whole value whatever the type, so an object and a number both
    // become the marker string.
    auto value = json_value(R"({
        "access_token": {"nested": 1},
        "X-Api-Key": 5,
        "note": "first line\nthe password is x",
        "list": ["sk-abcdefghijkl", 3, null, true],
        "nextCursor": "sk-abcdefghijkl",
        "other": {"nextCursor": {"deep": "sk-abcdefghijkl"}}
    })");
    // The exemption covers a string held directly by the listed key. Under "other" the same key
    // holds an object, so "deep" inside it is still redacted.
    std::string_view preserved[] = { "nextCursor" };
    auto sanitized = sanitize_value_preserving_string_keys(std::move(value), 1000, preserved);
    EXPECT_EQ(compact(sanitized),
        R"({"access_token":"[redacted sensitive value]","X-Api-Key":"[redacted sensitive value]",)"
        R"("note":"first line\n[redacted sensitive line]","list":["[redacted credential]",3,null,true],)"
        R"("nextCursor":"sk-abcdefghijkl","other":{"nextCursor":{"deep":"[redacted credential]"}}})");
}

TEST(DiagnosticRing, KeepsTheNewestAndSanitises)
{
    DiagnosticRing ring(128);
    for (int i = 1; i <= 129; ++i)
        ring.push("runtime", "entry " + std::to_string(i));
    // Fatal on failure, because front() and back() below must not be called on an empty container.
    ASSERT_EQ(ring.entries().size(), 128u);
    EXPECT_EQ(ring.entries().front().text, "entry 2");
    EXPECT_EQ(ring.entries().back().text, "entry 129");

    std::string long_entry(3000, 'z');
    long_entry += "\npassword";
    ring.push("process", long_entry);
    EXPECT_EQ(ring.entries().back().category, "process");
    // The first line alone is over the limit, so the text ends up at exactly 2019 + 29 = 2048
    // bytes.
    EXPECT_EQ(ring.entries().back().text.size(), 2048u);

    DiagnosticRing none(0);
    none.push("runtime", "dropped");
    EXPECT_TRUE(none.entries().empty());
}

} // namespace
} // namespace codex::diagnostics
