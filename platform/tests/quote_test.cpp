/*
 * Checks that quoted wraps text in double quotes and escapes what would be invisible or ambiguous,
 * while printable Unicode stays readable.
 */
#include "platform/quote.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <string>

namespace {

TEST(Quoted, EscapesLikeADebugPrintedString)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // Bytes that are not UTF-8 become replacement characters: the two bytes of the cut sequence
    // give two. The raw strings show the expected backslashes as they are printed.
    const Case cases[] = {
        { "plain", R"("plain")" },
        { "", R"("")" },
        { "say \"hi\"", R"("say \"hi\"")" },
        { "back\\slash", R"("back\\slash")" },
        { "line\nbreak\r\ttab", R"("line\nbreak\r\ttab")" },
        { std::string_view("nul\0byte", 8), R"("nul\0byte")" },
        { "\x1b[31mred", R"("\u{1b}[31mred")" },
        { "del\x7f", R"("del\u{7f}")" },
        { "zero\u200bwidth", R"("zero\u{200b}width")" },
        { "caf\u00e9 \u65e5\u672c \U0001F600", "\"caf\u00e9 \u65e5\u672c \U0001F600\"" },
        { "it's", R"("it's")" },
        { "bad\xff", "\"bad\uFFFD\"" },
        { "cut\xe6\x97", "\"cut\uFFFD\uFFFD\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(quoted(c.input), c.expected);
    }
}

// A std::string argument makes the compiler consider std::quoted as well, and iomanip is included
// so that it exists. The calls must still compile and choose ours.
TEST(Quoted, UnqualifiedCallsPickOursOverStdQuoted)
{
    std::string owned = "a\"b";
    std::string_view view = owned;
    EXPECT_EQ(quoted(owned), R"("a\"b")");
    EXPECT_EQ(quoted(view), R"("a\"b")");
    EXPECT_EQ(quoted("x\ty"), R"("x\ty")");
}

} // namespace
