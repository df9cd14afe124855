/*
 * Checks text helpers by tables of input and expected output: repairing broken UTF-8, splitting
 * and trimming at Unicode white space, masking words that look like credentials, and shortening
 * task text to one line.
 */
#include "git_view/text_detail.hpp"

#include <gtest/gtest.h>

namespace git_view::detail {
namespace {

// U+FFFD, the replacement character, as UTF-8 bytes.
constexpr std::string_view FFFD = "\xEF\xBF\xBD";

// Joins by appending: GCC 12 warns wrongly about operator+ on long temporaries.
std::string cat(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

TEST(TextDetail, ReplacesEachMaximalInvalidSequence)
{
    struct Case {
        std::string_view bytes;
        std::string text;
    };
    // Bytes that begin a valid sequence are replaced together, others one by one. ED may be
    // followed only by 80 to 9F, so ED A0 80 gives three replacements; F4 90 would pass U+10FFFF,
    // so that case gives four.
    const Case cases[] = {
        { "plain ü", "plain ü" },
        { "\xF0\x9F\x98", std::string(FFFD) }, // a cut four-byte sequence is one replacement
        { "\xC0\x80", std::string(FFFD) + std::string(FFFD) }, // overlong
        { "\xED\xA0\x80", std::string(FFFD) + std::string(FFFD) + std::string(FFFD) }, // a surrogate
        { "a\xFF"
          "b",
            "a" + std::string(FFFD) + "b" },
        { "\xF4\x90\x80\x80", std::string(FFFD) + std::string(FFFD) + std::string(FFFD) + std::string(FFFD) },
    };
    for (const Case& c : cases) {
        // PrintToString escapes the invalid bytes, keeping the trace readable.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(utf8_lossy(c.bytes), c.text);
        // Input is valid exactly when the repair leaves it unchanged.
        EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.text);
    }
    // Covers U+00A0 and U+3000 besides ASCII. The literal is split because a hex escape would take
    // the following "a" or "b" as another digit.
    EXPECT_EQ(split_white_space("\xC2\xA0"
                                "a\xE3\x80\x80"
                                "b\t\n c "),
        (std::vector<std::string_view> { "a", "b", "c" }));
    EXPECT_EQ(trim("\xE2\x80\x83 x y\xC2\x85"), "x y");
}

TEST(TextDetail, MasksCredentialLookingWords)
{
    // The mask has a fixed width, so it does not show how long the word was.
    const std::string mask = "••••";
    struct Case {
        std::string text;
        std::string masked;
    };
    // The rules meet at their limits: a prefixed word needs 16 characters, a name needs "=" and a
    // value, and a long run needs both letters and digits, unbroken by a dot. In the three-part
    // form a middle part of 7 characters is too short, while 10 is enough.
    const Case cases[] = {
        { "sk-abcdefghijkl", "sk-abcdefghijkl" }, // 15 characters
        { "sk-abcdefghijklm", mask },
        { "TOKEN=abc123 token=", "TOKEN=" + mask + " token=" },
        { "password: hunter2", "password: hunter2" },
        { "Api_Key=x", "Api_Key=" + mask },
        { cat({ std::string(20, 'a'), std::string(20, '1') }), mask },
        { cat({ std::string(20, 'a'), ".", std::string(19, '1') }),
            cat({ std::string(20, 'a'), ".", std::string(19, '1') }) },
        { std::string(40, 'a'), std::string(40, 'a') },
        { "eyJhbGciOi.eyJzdWIiOi.abcdefgh", mask },
        { "eyJhbGciOi.eyJzdWI.abcdefgh", "eyJhbGciOi.eyJzdWI.abcdefgh" },
        { "(ghp_abcdefghijklmnopé)", "(" + mask + "é)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scrub_credentials(c.text), c.masked);
    }
    EXPECT_EQ(task_text("  a \n\t b  "), "a b");
    // The input has 201 characters, so 200 are kept, the space included, and the ellipsis is
    // added.
    EXPECT_EQ(task_text(cat({ std::string(199, 'x'), " é" })), cat({ std::string(199, 'x'), " …" }));
    EXPECT_EQ(task_text(""), "");
}

} // namespace
} // namespace git_view::detail
