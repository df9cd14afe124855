/*
 * Pins the JSON writer to exact bytes, in the compact layout and the pretty one, and checks that
 * it refuses strings that are not valid UTF-8. Single values are compared with literals first;
 * after that, text is parsed by the reader and written back, and must come out unchanged. Those
 * round trips work only for input already in the pretty layout, since a parsed Value does not
 * record the original spacing.
 */
#include "platform/json/writer.hpp"

#include "platform/json/reader.hpp"

#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace platform::json {
namespace {

// A refused value comes back as marked text, so a table row fails with the reason in view instead
// of reading a missing result.
std::string compact(const Value& value)
{
    auto text = write(value);
    return text ? *text : "(error) " + text.error().text();
}

TEST(JsonWriter, WritesExactBytes)
{
    struct Case {
        std::string_view name;
        Value value;
        std::string_view text;
    };
    // A double keeps a ".0" or an exponent, so 3.0 is not written like the integer 3 and reads
    // back as a fraction. NaN and infinity have no JSON form and become null. Widening 0.1f to a
    // double exposes its rounding, 0.10000000149011612, whereas from_f32 keeps the short 0.1. In
    // the control character row, the 7F byte and the slash are written as they are; the expected
    // text adds 7F in an ordinary literal because a raw one would not decode \x7f.
    const Case cases[] = {
        { "whole fraction", 3.0, "3.0" },
        { "whole fraction in exponent form", 1e300, "1e300" },
        { "small exponent", 1.5e-7, "1.5e-7" },
        { "exponent shorter than digits", 1e15, "1e15" },
        { "large whole fraction", 1500.0, "1500.0" },
        { "shortest round trip", 0.1, "0.1" },
        { "sum with rounding", 0.1 + 0.2, "0.30000000000000004" },
        { "negative zero", -0.0, "-0.0" },
        { "smallest subnormal", 5e-324, "5e-324" },
        { "NaN", std::nan(""), "null" },
        { "infinity", std::numeric_limits<double>::infinity(), "null" },
        { "f32 widened", 0.1f, "0.10000000149011612" },
        { "f32 shortest", Value::from_f32(0.1f), "0.1" },
        { "f32 whole", Value::from_f32(1280.0f), "1280.0" },
        { "integer", 3, "3" },
        { "i64 min", INT64_MIN, "-9223372036854775808" },
        { "u64 max", UINT64_MAX, "18446744073709551615" },
        { "booleans and null", Array { true, false, nullptr }, "[true,false,null]" },
        { "control characters", "\x01\x1f\b\f\n\r\t\"\\/\x7f",
            R"("\u0001\u001f\b\f\n\r\t\"\\/)"
            "\x7f\"" },
        { "non-ASCII as UTF-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"" },
        { "members in written order", Object { { "z", 1 }, { "a", Object {} }, { "m", Array {} } },
            R"({"z":1,"a":{},"m":[]})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compact(c.value), c.text);
    }
}

TEST(JsonWriter, WritesThePrettyLayout)
{
    // Covers empty containers both as members and inside an array: they stay on one line at any of
    // these depths, while the others open a new level of two spaces. No line break follows the
    // last brace.
    const Value value = Object { { "version", 1 }, { "empty", Object {} }, { "list", Array {} },
        { "nested", Object { { "a", Array { 1, Array {}, Object { { "b", nullptr } } } } } } };
    auto text = write(value, Layout::Pretty);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text,
        "{\n"
        "  \"version\": 1,\n"
        "  \"empty\": {},\n"
        "  \"list\": [],\n"
        "  \"nested\": {\n"
        "    \"a\": [\n"
        "      1,\n"
        "      [],\n"
        "      {\n"
        "        \"b\": null\n"
        "      }\n"
        "    ]\n"
        "  }\n"
        "}");
    EXPECT_EQ(write(Array {}, Layout::Pretty).value(), "[]");
    EXPECT_EQ(write(7, Layout::Pretty).value(), "7");
}

TEST(JsonWriter, RefusesInvalidUtf8)
{
    // In order: a byte that UTF-8 never uses, a lead byte without its continuation, an encoded
    // surrogate (U+D800), and an overlong form of "/".
    const std::string_view bad_strings[] = { "a\xFF", "\xC3", "\xED\xA0\x80", "\xC0\xAF" };
    for (std::string_view bad : bad_strings) {
        SCOPED_TRACE(bad);
        auto as_value = write(Value(bad));
        EXPECT_FALSE(as_value);
        // Keys take the same check as values, so each string is tried in both places.
        auto as_key = write(Object { { std::string(bad), 1 } });
        EXPECT_FALSE(as_key);
    }
    // The message shows the bad byte as U+FFFD (EF BF BD), which keeps the error text itself valid
    // UTF-8.
    EXPECT_EQ(write(Value("a\xFF")).error().text(), "\"a\xEF\xBF\xBD\" is not valid UTF-8");
}

TEST(JsonWriter, RoundTripsThroughTheReader)
{
    const std::string_view text = "{\n"
                                  "  \"id\": 18446744073709551615,\n"
                                  "  \"min\": -9223372036854775808,\n"
                                  "  \"x\": 1500.0,\n"
                                  "  \"y\": -0.0,\n"
                                  "  \"tiny\": 1e-7,\n"
                                  "  \"s\": \"\\u0000\\\"\xC3\xA9\",\n"
                                  "  \"kept\": [\n"
                                  "    {},\n"
                                  "    true\n"
                                  "  ]\n"
                                  "}";
    auto value = parse(text);
    ASSERT_TRUE(value) << value.error().text();
    auto written = write(*value, Layout::Pretty);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, text);
    auto again = parse(*written);
    ASSERT_TRUE(again) << again.error().text();
    // Comparing the values as well shows that the second parse loses nothing, such as the sign of
    // the smallest integer or the order of members.
    EXPECT_EQ(*again, *value);
}

TEST(JsonWriter, RewritesRealDocumentsByteForByte)
{
    // The Codex app-server schema files are pretty-printed JSON in the same layout: parsing and writing
    // them back must give the same bytes.
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/codex-app-server-0.149.1-schema");
    // Counts the files compared, so that a folder without any .json file fails the test instead of
    // passing it unseen.
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".json")
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The writer ends at the last brace, so line breaks at the end of the file are dropped
        // before comparing.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        auto value = parse(text);
        ASSERT_TRUE(value) << value.error().text();
        auto written = write(*value, Layout::Pretty);
        ASSERT_TRUE(written) << written.error().text();
        EXPECT_EQ(*written, text);
        ++files;
    }
    EXPECT_GT(files, 0u);
}

} // namespace
} // namespace platform::json
