/*
 * Holds the JSON reader to exact results: text goes through read_object, read or parse, and the
 * tests compare the filled targets or the whole error text, place included. Fields ties a key to a
 * variable or to a callback, and a callback receives a Reader for that key's value, which is how
 * nested objects and arrays are walked. read_settings and error_of serve the tests that can share
 * one set of fields; the others bind locals of their own. ReadOptions carries the caps on depth
 * and string length, the treatment of duplicate keys and whether unread values are checked.
 */
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

namespace platform::json {
namespace {

struct Settings {
    uint32_t version = 0;
    double scale = 0;
    std::string name;
    // Starts as text, not empty, so that a test can tell an absent key (still "unset") from an
    // explicit null (std::nullopt).
    std::optional<std::string> monitor = "unset";
    std::vector<int64_t> sizes;
    bool grid = false;
};

// Only version and scale are required. A refusal returns from ORVILAN_TRY with the error alone, so
// a caller never sees a half-filled Settings.
Result<Settings> read_settings(std::string_view text, ReadOptions options = {})
{
    Settings settings;
    ORVILAN_TRY(read_object(text,
        Fields()
            .field("version", settings.version)
            .field("scale", settings.scale)
            .optional("name", settings.name)
            .optional("monitor", settings.monitor)
            .optional("sizes", settings.sizes)
            .optional("grid", settings.grid),
        options));
    return settings;
}

// Gives success a text of its own, so that input accepted by mistake shows up as a mismatch
// against the expected error instead of asking a good result for its error.
std::string error_of(const Result<Settings>& result)
{
    return result ? std::string("(read)") : result.error().text();
}

TEST(JsonReader, ReadsDeclaredFields)
{
    // The raw literal hands the escapes to the reader undecoded. The keys come in another order
    // than they are declared, "unlisted" has no target, and 3 without a fraction must do for a
    // double.
    auto settings = read_settings(R"({"grid": true, "version": 2, "unlisted": {"deep": [1, {"x": null}]},
        "scale": 3, "name": "caf\u00e9 \ud83d\ude00\n", "monitor": null, "sizes": [-1, 9223372036854775807]})");
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_EQ(settings->version, 2u);
    EXPECT_EQ(settings->scale, 3.0);
    EXPECT_EQ(settings->name, "caf\xC3\xA9 \xF0\x9F\x98\x80\n");
    EXPECT_EQ(settings->monitor, std::nullopt);
    EXPECT_EQ(settings->sizes, (std::vector<int64_t> { -1, INT64_MAX }));
    EXPECT_TRUE(settings->grid);

    // Optional keys that are absent leave their targets alone.
    auto minimal = read_settings(R"({"version": 1, "scale": 0.5})");
    ASSERT_TRUE(minimal) << minimal.error().text();
    EXPECT_EQ(minimal->monitor, "unset");
}

TEST(JsonReader, RefusesWithKeyAndPlace)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        // The complete message. Rewording an error or moving the place it points to breaks the
        // row.
        std::string_view error;
    };
    const Case cases[] = {
        { "listed key twice", "{\n  \"version\": 1,\n  \"scale\": 1,\n  \"version\": 2\n}",
            R"(duplicate key "version" at line 4, column 3)" },
        { "listed key twice, once escaped", R"({"version": 1, "scale": 1, "ver\u0073ion": 1})",
            R"(duplicate key "version" at line 1, column 28)" },
        { "fraction for an integer", R"({"version": 2.0, "scale": 1})",
            R"(expected an integer for "version" at line 1, column 13)" },
        { "exponent for an integer", R"({"version": 2e0, "scale": 1})",
            R"(expected an integer for "version" at line 1, column 13)" },
        { "integer past u32", R"({"version": 4294967296, "scale": 1})",
            R"(expected an integer from 0 to 4294967295 for "version" at line 1, column 13)" },
        { "negative for unsigned", R"({"version": -1, "scale": 1})",
            R"(expected an integer from 0 to 4294967295 for "version" at line 1, column 13)" },
        { "string for a number", R"({"version": 1, "scale": "1"})",
            R"(expected a number for "scale" at line 1, column 25)" },
        { "null for a required string", R"({"version": 1, "scale": 1, "name": null})",
            R"(expected a string for "name" at line 1, column 36)" },
        { "misspelt null for an optional", R"({"version": 1, "scale": 1, "monitor": nul})",
            "invalid JSON at line 1, column 39" },
        { "wrong element", R"({"version": 1, "scale": 1, "sizes": [1, 2.5]})",
            R"(expected an integer for an element of "sizes" at line 1, column 41)" },
        { "missing required key", R"({"scale": 1})",
            R"(missing key "version" in the object at line 1, column 1)" },
        { "root not an object", "[1]", "expected an object at line 1, column 1" },
        { "trailing comma", R"({"version": 1, "scale": 1,})", "invalid JSON at line 1, column 27" },
        { "unclosed object", R"({"version": 1, "scale": 1)",
            "unexpected end of an object or array at line 1, column 26" },
        { "text after the value", R"({"version": 1, "scale": 1} {})",
            "unexpected text after the JSON value at line 1, column 28" },
        { "invalid UTF-8", "{\"version\": 1,\n \"scale\": 1, \"name\": \"a\xFF\"}",
            "invalid UTF-8 at line 2, column 24" },
        { "raw control character", "{\"name\": \"a\tb\"}",
            "unescaped control character in a string at line 1, column 12" },
        { "unterminated string", "{\"version\": 1, \"name\": \"abc}",
            "unterminated string at line 1, column 24" },
        { "lone surrogate", R"({"version": 1, "scale": 1, "name": "\ud83d"})",
            "invalid escape in a string at line 1, column 36" },
        { "empty text", " \n ", "no JSON value at line 2, column 2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(read_settings(c.text)), c.error);
    }
}

// Reads each text twice with the same fields: checked, it must fail with the given error; skipped,
// it must succeed.
TEST(JsonReader, UnreadValuesAreCheckedUnlessSkipped)
{
    // Values of undeclared keys and values a callback leaves unread: checked by default, passed over by
    // their brackets when a hot reader asks for it.
    const auto read_ignoring = [](std::string_view text, ReadOptions options) {
        // The callback reports success without touching its Reader, which leaves the value of "a"
        // unread. Other keys are undeclared, so both ways of ignoring a value go through here.
        return read_object(text, Fields().field("a", [](Reader) { return Result<void>(); }), options);
    };
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view checked_error;
    };
    // The brackets balance in each row, which is all that skipping needs to find the end of a
    // value. In the "too deep" row the root object is level 1 and the brackets at columns 7, 8 and
    // 9 are levels 2, 3 and 4, so a cap of 3 refuses the one at column 9.
    const Case cases[] = {
        { "value left unread", "{\"a\":\n [1, tru]}", "invalid JSON at line 2, column 6" },
        { "undeclared key", R"({"a": 1, "b": {"c": nul}})", "invalid JSON at line 1, column 21" },
        { "bad number", R"({"a": 1, "b": [01]})", "invalid number at line 1, column 16" },
        { "bad escape", R"({"a": 1, "b": "\x"})", "invalid escape in a string at line 1, column 15" },
        { "bad escape in a key", R"({"a": 1, "b": {"\x": 1}})",
            "invalid escape in a string at line 1, column 16" },
        { "too deep", R"({"a": [[[1]]]})", "nesting deeper than 3 levels at line 1, column 9" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = read_ignoring(c.text, { .max_depth = 3 });
        EXPECT_EQ(checked ? std::string("(read)") : checked.error().text(), c.checked_error);
        // The depth cap is still 3 here, yet the deep row must pass: levels inside a skipped value
        // are not held against it.
        auto skipped = read_ignoring(c.text, { .max_depth = 3, .unread = Unread::Skipped });
        EXPECT_TRUE(skipped) << skipped.error().text();
    }
    // Declared keys are read, and so checked, either way.
    EXPECT_EQ(error_of(read_settings(
                  R"({"version": 1.5, "scale": 1, "other": [1, tru]})", { .unread = Unread::Skipped })),
        R"(expected an integer for "version" at line 1, column 13)");
}

TEST(JsonReader, UnlistedKeysCanBeRefusedOrCollected)
{
    int64_t a = 0;
    // The refusal is placed at the unknown key, not at its value: the quote of "b" is column 10.
    auto refused = read_object(R"({"a": 1, "b": 2})", Fields().field("a", a).refuse_others());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), R"(unknown key "b" at line 1, column 10)");

    Object kept;
    // The callback gets only keys without a field of their own, in document order and already
    // decoded: the raw literal's c\n arrives as a c and a line break.
    auto collected = read_object(R"({"b": [true], "a": 1, "c\n": null})",
        Fields().field("a", a).others([&](std::string_view key, Reader value) -> Result<void> {
            // The key comes as a view, so it is copied into a string that the collected object
            // owns. A value that cannot be read ends the callback with its error.
            kept.push_back(std::string(key), ORVILAN_TRY(value.value()));
            return {};
        }));
    ASSERT_TRUE(collected) << collected.error().text();
    EXPECT_EQ(kept, (Object { { "b", Array { true } }, { "c\n", nullptr } }));
}

TEST(JsonReader, NestedObjectsArraysAndRawValues)
{
    struct Block {
        std::string type;
        std::string text;
        // Receives the value's source text instead of a parsed form.
        RawJson input;
    };
    std::string role;
    std::vector<Block> blocks;
    Value usage;
    const std::string_view text = R"({"message": {"role": "assistant", "content": [
        {"type": "text", "text": "hi"},
        {"type": "tool_use", "input": {"command" : "ls",  "n": [1, 2.5]} }
    ]}, "usage": {"in": 1, "out": 2.0}})";
    // Each level is a callback that opens the next one: the root's "message" is read as an object,
    // its "content" as an array, and each element as an object again. An error inside is handed
    // back through the return values.
    auto nested = read_object(text,
        Fields()
            .field("message",
                [&](Reader message) {
                    return message.object(Fields().field("role", role).field("content", [&](Reader content) {
                        return content.elements([&](Reader element) {
                            // The reference is good only until the next emplace_back, which may
                            // move the blocks. Each element is read to its end before the next one
                            // is added, so the fields bound to it stay valid.
                            Block& block = blocks.emplace_back();
                            return element.object(Fields()
                                                      .field("type", block.type)
                                                      .optional("text", block.text)
                                                      .optional("input", block.input));
                        });
                    }));
                })
            .field("usage", usage));
    ASSERT_TRUE(nested) << nested.error().text();
    EXPECT_EQ(role, "assistant");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, "hi");
    // Spacing inside the value is kept as written, even the double space after the comma, while
    // the space between its closing brace and the outer one is left out.
    EXPECT_EQ(blocks[1].input.text, R"({"command" : "ls",  "n": [1, 2.5]})");
    EXPECT_EQ(usage, Value(Object { { "in", 1 }, { "out", 2.0 } }));

    // The same raw text when unread values are skipped rather than checked.
    RawJson input;
    // Finding the end of a raw value must not depend on checking it: the text again stops at the
    // matching brace, before the space and the comma.
    auto skipped = read(R"({"input": {"a" : [1, 2]} , "b": 3})",
        [&](Reader root) { return root.object(Fields().field("input", input)); },
        { .unread = Unread::Skipped });
    ASSERT_TRUE(skipped) << skipped.error().text();
    EXPECT_EQ(input.text, R"({"a" : [1, 2]})");

    // The error names the key that holds the incomplete object and points at that object's opening
    // brace, column 13. For the root, which has no key, the message says "the object" instead.
    auto missing = read_object(R"({"message": {"content": []}, "usage": 1})",
        Fields().field(
            "message", [&](Reader message) { return message.object(Fields().field("role", role)); }));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), R"(missing key "role" in "message" at line 1, column 13)");
}

TEST(JsonReader, IntegerLimitsAreExact)
{
    struct Case {
        std::string_view text;
        std::optional<int64_t> as_i64;
        std::optional<uint64_t> as_u64;
    };
    // Rows stand on both sides of each limit: 9223372036854775808 is one past INT64_MAX and so
    // fits only the unsigned type, and 18446744073709551616 is one past UINT64_MAX and fits
    // neither. "-0" is a plain zero even for the unsigned type, while "1.0" is no integer although
    // its value is whole.
    const Case cases[] = {
        { "-9223372036854775808", INT64_MIN, std::nullopt },
        { "9223372036854775807", INT64_MAX, uint64_t(INT64_MAX) },
        { "9223372036854775808", std::nullopt, uint64_t(INT64_MAX) + 1 },
        { "18446744073709551615", std::nullopt, UINT64_MAX },
        { "18446744073709551616", std::nullopt, std::nullopt },
        { "-9223372036854775809", std::nullopt, std::nullopt },
        { "-0", 0, 0 },
        { "1.0", std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<int64_t> signed_value;
        auto as_i64 = read(c.text, [&](Reader root) -> Result<void> {
            // The assignment is reached only when the number fits; otherwise ORVILAN_TRY returns
            // the error first.
            signed_value = ORVILAN_TRY(root.integer());
            return {};
        });
        // A refused read counts as std::nullopt, so one comparison covers both the value and the
        // refusal.
        EXPECT_EQ(as_i64 ? signed_value : std::nullopt, c.as_i64);
        std::optional<uint64_t> unsigned_value;
        auto as_u64 = read(c.text, [&](Reader root) -> Result<void> {
            unsigned_value = ORVILAN_TRY(root.unsigned_integer());
            return {};
        });
        EXPECT_EQ(as_u64 ? unsigned_value : std::nullopt, c.as_u64);
    }
    // context puts its own text in front: message() gives "x", and the reader's message with range
    // and place moves to the second entry of the chain.
    auto big = read("18446744073709551616", [](Reader root) -> Result<void> {
        ORVILAN_TRY(root.unsigned_integer().context("x"));
        return {};
    });
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "x");
    EXPECT_EQ(
        big.error().chain()[1], "expected an integer from 0 to 18446744073709551615 at line 1, column 1");
}

TEST(JsonReader, CapsDepthAndStringLength)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        ReadOptions options;
        std::string_view error; // empty: accepted
    };
    const Case cases[] = {
        { "depth at the cap", "[[[1]]]", { .max_depth = 3 }, "" },
        { "depth past the cap", "[[[1]]]", { .max_depth = 2 },
            "nesting deeper than 2 levels at line 1, column 3" },
        { "string at the cap", R"({"name": "abcde"})", { .max_string_bytes = 5 }, "" },
        { "string past the cap", R"({"name": "abcdef"})", { .max_string_bytes = 5 },
            R"(string longer than 5 bytes for "name" at line 1, column 10)" },
        { "escapes count unescaped", R"({"name": "\u00e9\u00e9\u00e9"})", { .max_string_bytes = 5 },
            R"(string longer than 5 bytes for "name" at line 1, column 10)" },
        { "key past the cap", R"({"abcdef": 1})", { .max_string_bytes = 5 },
            "key longer than 5 bytes at line 1, column 2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = parse(c.text, c.options);
        EXPECT_EQ(value ? std::string() : value.error().text(), c.error);
    }
    // Unread values count too, when they are checked.
    EXPECT_EQ(error_of(read_settings(R"({"version": 1, "scale": 1, "x": [[{}]]})", { .max_depth = 3 })),
        "nesting deeper than 3 levels at line 1, column 35");
}

TEST(JsonReader, ParsesOpenShapedValues)
{
    auto value = parse(R"({"b": 1, "a": [1.5, 2, -3, 1e2, "x", true, null, {}], "u": 18446744073709551615})");
    ASSERT_TRUE(value) << value.error().text();
    // This and the array below refer into value, which has to outlive them.
    const Object& object = *value->as_object();
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object.begin()->key, "b"); // insertion order, not sorted
    const Array& array = *value->find("a")->as_array();
    // The spelling decides the kind, not the size: 1e2 is a Fraction although it equals 100, and
    // therefore as_i64 gives nothing for it further down.
    const Kind kinds[] = { Kind::Fraction, Kind::Integer, Kind::Integer, Kind::Fraction, Kind::String,
        Kind::Bool, Kind::Null, Kind::Object };
    ASSERT_EQ(array.size(), std::size(kinds));
    for (size_t index = 0; index < array.size(); ++index)
        EXPECT_EQ(array[index].kind(), kinds[index]) << index;
    EXPECT_EQ(value->find("u")->as_u64(), UINT64_MAX);
    EXPECT_EQ(array[1].as_i64(), 2);
    EXPECT_EQ(array[3].as_i64(), std::nullopt);

    // Duplicates: refused by default, the last kept on request; large objects take the indexed path.
    std::string wide = "{";
    // Builds 10 members of 9 characters and 90 of 11, 1080 in all. With the opening brace before
    // them, the repeated "k7" starts at column 1082, so changing this format moves the expected
    // place.
    for (int index = 0; index < 100; ++index)
        wide += "\"k" + std::to_string(index) + "\": " + std::to_string(index) + ", ";
    wide += "\"k7\": \"again\"}";
    auto refused = parse(wide);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), R"(duplicate key "k7" at line 1, column 1082)");
    // KeepLast replaces the value but not the position: there are still 100 members, and "k7"
    // stays at index 7.
    auto kept = parse(wide, { .duplicates = Duplicates::KeepLast });
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ(kept->as_object()->size(), 100u);
    EXPECT_EQ(*kept->find("k7"), Value("again"));
    EXPECT_EQ((kept->as_object()->begin() + 7)->key, "k7");
    // KeepAll stores both, 101 members; find returns the first, and the repeat is at the end.
    auto all = parse(wide, { .duplicates = Duplicates::KeepAll });
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(all->as_object()->size(), 101u);
    EXPECT_EQ(*all->find("k7"), Value(7));
    EXPECT_EQ((all->as_object()->end() - 1)->value, Value("again"));
}

TEST(JsonReader, ScalarRootsAndKinds)
{
    struct Case {
        std::string_view text;
        Kind kind;
    };
    const Case cases[] = { { " 3 ", Kind::Integer }, { "3.0", Kind::Fraction }, { "-1E5", Kind::Fraction },
        { "\"s\"", Kind::String }, { "null", Kind::Null }, { "false", Kind::Bool }, { "[]", Kind::Array },
        { "{}", Kind::Object } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Kind kind {};
        RawJson raw;
        auto read_kind = read(c.text, [&](Reader root) {
            // Asking for the kind does not use up the value: the raw read after it must still get
            // the whole text.
            kind = root.kind();
            return root.read(raw);
        });
        ASSERT_TRUE(read_kind) << read_kind.error().text();
        EXPECT_EQ(kind, c.kind);
        // Raw text excludes blanks around the root. For " 3 " the first and last other characters
        // are both at index 1, so the length is 1 + 1 - 1 = 1.
        EXPECT_EQ(raw.text,
            c.text.substr(c.text.find_first_not_of(' '),
                c.text.find_last_not_of(' ') + 1 - c.text.find_first_not_of(' ')));
    }
    // The callback itself succeeds; read then finds the 4 left over at column 3 and turns the
    // result into an error.
    auto trailing = read("3 4", [](Reader root) -> Result<void> {
        ORVILAN_TRY(root.integer());
        return {};
    });
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().text(), "unexpected text after the JSON value at line 1, column 3");
}

} // namespace
} // namespace platform::json
