/*
 * Pins down the rules for server addresses, profile fields, server and task identities, and the
 * shortened form of an ID. The validator tests run tables of inputs through one function each and
 * compare the exact error text, with an empty text standing for success. The JSON tests write
 * values in compact form, read them back through a shared helper, and also feed hand-written
 * objects and arrays to the readers. No state passes from one test to another.
 */
#include "wire/compact_id.hpp"
#include "wire/server.hpp"

#include "codex/tests/test_json.hpp"
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace codex::server {
namespace {

// Flattens a result to text so that one table column covers both outcomes: "" for success, the
// message for a failure. A failed comparison then prints the actual message.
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
        // An owning string is needed because one row is built at run time; a view would outlive
        // that temporary.
        std::string url;
        std::string_view error;
    };
    // The long row is 6 + 2043 = 2049 bytes, one over the limit. Three spaces count as empty,
    // while a leading space before a real address gets past that check and then fails as a URL. A
    // bare "?" with nothing after it already counts as a query.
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
    // The input is 9 bytes: two spaces, five letters and a two-byte no-break space. It fits a
    // limit of 5 because the length is measured after trimming, which removes the no-break space
    // too.
    EXPECT_TRUE(validate_bounded_text("  label\u00a0", 5, "label"));
    // The message is put together from the caller's label and limit, so both must show up in it.
    EXPECT_EQ(error_of(validate_bounded_text("a\tb", 96, "remote profile ID")),
        "remote profile ID must be non-empty, printable, and at most 96 bytes");
    // U+0085 is a control character outside ASCII. It sits in the middle here, so trimming cannot
    // remove it and the printable check has to catch it.
    EXPECT_FALSE(validate_bounded_text("a\u0085b", 96, "x"));
    // The limit counts bytes, not characters: three letters of two bytes each exceed 5.
    EXPECT_FALSE(validate_bounded_text("\u00e9\u00e9\u00e9", 5, "x")); // 6 bytes
}

TEST(ValidateProfileId, LettersDigitsDashAndUnderscore)
{
    struct Case {
        std::string id;
        std::string_view error;
    };
    const std::string_view charset = "remote profile IDs may contain only letters, digits, '-' and '_'";
    const Case cases[] = {
        { "office-2_B", "" },
        { std::string(96, 'a'), "" },
        { std::string(97, 'a'), "remote profile ID must be non-empty, printable, and at most 96 bytes" },
        { "my office", charset },
        { "b\u00fcro", charset },
        { " office", charset },
        { "off\tice", "remote profile ID must be non-empty, printable, and at most 96 bytes" },
        { "", "remote profile ID must be non-empty, printable, and at most 96 bytes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(error_of(validate_profile_id(c.id)), c.error);
    }
}

TEST(ValidateRemoteAbsolutePath, RootedOrDriveLetter)
{
    struct Case {
        std::string path;
        std::string_view error;
    };
    const std::string_view relative = "remote working directory must be an absolute path on the server";
    // A drive letter needs a slash or backslash after it, so "C:" alone is relative. The long row
    // is 1 + 4096 = 4097 bytes, one over the limit. A leading space makes the path relative, since
    // the root test sees the untrimmed text.
    const Case cases[] = {
        { "/srv/work", "" },
        { "C:\\work", "" },
        { "d:/work", "" },
        { "work/project", relative },
        { " /srv/work", relative },
        { "C:", relative },
        { "/" + std::string(4096, 'a'),
            "remote working directory must be non-empty, printable, and at most 4096 bytes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(error_of(validate_remote_absolute_path(c.path)), c.error);
    }
}

TEST(CodexServerProfile, ReportsOnlyTheFirstFailingField)
{
    // Each case below copies this valid profile and spoils chosen fields, so an error can come
    // from those fields alone.
    const CodexServerProfile valid { .id = "office",
        .label = "Office server",
        .wss_url = "wss://codex.example.com/app",
        .credential_target = "office-token",
        .default_remote_cwd = "/srv/work" };
    EXPECT_TRUE(valid.validate());
    CodexServerProfile id_and_label = valid;
    id_and_label.id = "bad id";
    id_and_label.label = "";
    EXPECT_EQ(error_of(id_and_label.validate()),
        "remote profile IDs may contain only letters, digits, '-' and '_'");
    // Two fields are bad at once, and the credential target must be reported ahead of the address.
    // Reordering the checks in validate() would change the message the user gets.
    CodexServerProfile target_and_url = valid;
    target_and_url.credential_target = std::string(257, 'x');
    target_and_url.wss_url = "ws://codex.example.com";
    EXPECT_EQ(error_of(target_and_url.validate()),
        "credential target must be non-empty, printable, and at most 256 bytes");
    CodexServerProfile label = valid;
    label.label = std::string(97, 'l');
    EXPECT_EQ(
        error_of(label.validate()), "remote server label must be non-empty, printable, and at most 96 bytes");
}

// Reads a T from text, passing on either a syntax error or an error from T::read. The callback
// returns no value, so the result leaves through the captured optional; dereferencing it relies on
// a successful read having run the callback.
template <typename T> Result<T> read_json(std::string_view text)
{
    std::optional<T> out;
    auto read = platform::json::read(text, [&](platform::json::Reader reader) -> Result<void> {
        out = ORVILAN_TRY(T::read(reader));
        return {};
    });
    if (!read)
        return read.error();
    return std::move(*out);
}

TEST(CodexServerId, DisplayAndJsonForms)
{
    EXPECT_EQ(CodexServerId::local().display(), "LOCAL");
    EXPECT_EQ(CodexServerId::remote("office").display(), "REMOTE:office");
    EXPECT_EQ(test::compact(CodexServerId::local().to_json()), R"({"kind":"local"})");
    EXPECT_EQ(test::compact(CodexServerId::remote("office").to_json()),
        R"({"kind":"remote","profile_id":"office"})");
    // The kind takes part in equality, so a remote ID with an empty profile is still not the local
    // server.
    EXPECT_NE(CodexServerId::local(), CodexServerId::remote(""));

    struct Case {
        std::string_view json;
        std::optional<CodexServerId> expected; // none: an error
    };
    // Keys may come in any order and the unknown key "other" is skipped, but a repeated key is an
    // error. A local ID tolerates a null profile and refuses a real one. The array form needs both
    // positions: ["local"] fails although {"kind":"local"} passes.
    const Case cases[] = {
        { R"({"kind":"local"})", CodexServerId::local() },
        { R"({"kind":"local","profile_id":null})", CodexServerId::local() },
        { R"({"kind":"local","profile_id":"office"})", std::nullopt },
        { R"({"kind":"remote"})", std::nullopt },
        { R"({"kind":"remote","profile_id":7})", std::nullopt },
        { R"({"profile_id":"office","other":1,"kind":"remote"})", CodexServerId::remote("office") },
        { R"({"kind":"remote","kind":"remote","profile_id":"office"})", std::nullopt },
        { R"({"profile_id":"office"})", std::nullopt },
        { R"({"kind":"cloud"})", std::nullopt },
        { R"(["remote","office"])", CodexServerId::remote("office") },
        { R"(["local",null])", CodexServerId::local() },
        { R"(["local"])", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto id = read_json<CodexServerId>(c.json);
        // This must be an ASSERT: the comparison below dereferences the expected value, which is
        // empty in the error rows.
        ASSERT_EQ(id.has_value(), c.expected.has_value()) << (id ? id->display() : id.error().text());
        if (id) {
            EXPECT_EQ(*id, *c.expected);
        }
    }
}

TEST(CodexTaskKey, JsonForms)
{
    CodexTaskKey key { .server_id = CodexServerId::remote("office"), .thread_id = "t-1" };
    std::string written = test::compact(key.to_json());
    EXPECT_EQ(written, R"({"server_id":{"kind":"remote","profile_id":"office"},"thread_id":"t-1"})");
    auto read = read_json<CodexTaskKey>(written);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, key);
    // An array holds the same values by position: server ID first, then thread ID. The nested
    // server ID may still be an object.
    auto array = read_json<CodexTaskKey>(R"([{"kind":"local"},"t-2"])");
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(array->thread_id, "t-2");
    // Task keys are stricter than server IDs: an unknown key fails here, whereas CodexServerId
    // skips one.
    EXPECT_FALSE(read_json<CodexTaskKey>(R"({"server_id":{"kind":"local"},"thread_id":"t","extra":1})"));
    EXPECT_FALSE(read_json<CodexTaskKey>(R"({"thread_id":"t"})"));

    // Positional initialisation ties this line to the order of the struct's fields; the array form
    // below uses the same order.
    CodexServerProfile profile { "office", "Office", "wss://x.example", "target", "/srv" };
    auto profile_read = read_json<CodexServerProfile>(test::compact(profile.to_json()));
    ASSERT_TRUE(profile_read) << profile_read.error().text();
    EXPECT_EQ(*profile_read, profile);
    EXPECT_TRUE(read_json<CodexServerProfile>(R"(["office","Office","wss://x.example","target","/srv"])"));
    // Four of the five values are given, and the missing last one is an error rather than an empty
    // path.
    EXPECT_FALSE(read_json<CodexServerProfile>(R"(["office","Office","wss://x.example","target"])"));
}

} // namespace
} // namespace codex::server

namespace app {
namespace {

TEST(CompactCodexId, KeepsTwelveCharactersNotBytes)
{
    struct Case {
        std::string id, expected;
    };
    // The ellipsis is added on top of the twelve kept characters, so a shortened ID has thirteen.
    // In the last row the input is 12 * 2 + 1 = 25 bytes and the cut falls after byte 24, on a
    // character boundary.
    const Case cases[] = {
        { "", "" },
        { "0123456789ab", "0123456789ab" },
        { "0123456789abc", "0123456789ab\u2026" },
        // Twelve two-byte letters stay whole; a cut never splits one.
        { "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" },
        { "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x",
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(compact_codex_id(c.id), c.expected) << c.id;
}

} // namespace
} // namespace app
