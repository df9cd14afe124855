/*
 * Checks the text helpers used for searching and display: folding with a map back to the source
 * bytes, lowering, trimming, shortening, converting UTF-16 ranges and hashing text to a key. The
 * two kinds of lowering are kept apart: fold_text takes each character alone, so its bytes can be
 * mapped back, while unicode_lowercase looks at the whole text. Folding has a fast path without
 * the map, which must give the same text as the mapped one, and the mapped one is compared with
 * ICU. Most expectations are written as bytes or offsets, because callers use the results to index
 * into the original string.
 */
#include "discovery/desktop_discovery/text.hpp"
#include "discovery/desktop_discovery/text_detail.hpp"

#include <gtest/gtest.h>

#include <unicode/ustring.h>

#include <string>
#include <vector>

namespace {

using desktop_discovery::bounded_single_line;
using desktop_discovery::fold_text;
using desktop_discovery::opaque_key_fragment;
using desktop_discovery::utf16_range_to_byte_range;

TEST(FoldText, MapsEveryFoldedByteBackToItsCharacter)
{
    auto folded = fold_text("A\u0130\u00C9");
    // Folding can lengthen a text: İ becomes an i followed by a combining dot, three bytes from
    // two.
    EXPECT_EQ(folded.text, "ai\u0307\u00E9");
    // A at 0, İ (two bytes) at 1 gives three folded bytes, É (two bytes) at 3.
    EXPECT_EQ(folded.byte_map, (std::vector<uint32_t> { 0, 1, 1, 1, 3, 3, 5 }));
    // An empty text still has the closing entry.
    EXPECT_EQ(fold_text("").byte_map, std::vector<uint32_t> { 0 });
    // No context: a final capital sigma folds to the ordinary small sigma.
    EXPECT_EQ(fold_text("\u039F\u03A3").text, "\u03BF\u03C3");
}

// The search folds eight ASCII bytes at a time; every ASCII byte, in and out of those blocks, must fold as
// the character-by-character path does.
TEST(FoldText, WordAtATimeFoldingAgreesWithTheByteMapPath)
{
    std::string text;
    // Starts at 1, so the NUL byte is not part of this text.
    for (int c = 1; c < 128; ++c)
        text.push_back(char(c));
    // Adds characters whose folded form is longer, the neighbours of A to Z and a to z that must
    // stay unchanged, and a byte that is not valid UTF-8.
    text += "\u0130\u023A ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{ \xFF tail";
    // Dropping 0 to 7 leading bytes moves each character through all eight positions of a block.
    // The dropped bytes are ASCII, so no character is split.
    for (size_t start = 0; start < 8; ++start) {
        std::string_view part = std::string_view(text).substr(start);
        std::string fast;
        desktop_discovery::detail::fold_text_only(part, fast);
        EXPECT_EQ(fast, fold_text(part).text) << start;
    }
}

// The per-character mapping must equal ICU's full root-locale lowering of that character alone.
TEST(FoldText, AgreesWithIcuFullLoweringOfEachCharacter)
{
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters and have no UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // Two units are needed for characters above U+FFFF, which UTF-16 writes as a surrogate
        // pair.
        UChar in[2];
        int32_t in_length = 0;
        U16_APPEND_UNSAFE(in, in_length, c);
        UChar lowered[8];
        UErrorCode status = U_ZERO_ERROR;
        int32_t lowered_length = u_strToLower(lowered, 8, in, in_length, "", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        char expected[32];
        int32_t expected_length = 0;
        // ICU functions do nothing when they are handed a failed status, so it is reset before
        // each call.
        status = U_ZERO_ERROR;
        u_strToUTF8(expected, 32, &expected_length, lowered, lowered_length, &status);
        char source[8];
        int32_t source_length = 0;
        status = U_ZERO_ERROR;
        u_strToUTF8(source, 8, &source_length, in, in_length, &status);
        // Lengths are passed explicitly because the loop starts at U+0000, which would otherwise
        // read as an empty string.
        ASSERT_EQ(fold_text(std::string_view(source, size_t(source_length))).text,
            std::string_view(expected, size_t(expected_length)))
            << "U+" << std::hex << c;
    }
}

TEST(BoundedSingleLine, JoinsWordsAndCutsByCharacters)
{
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    };
    // The limit counts characters, not bytes: three é with a limit of 2 keep two of them, four
    // bytes. The ellipsis comes on top of the limit, so 161 x become 160 and the mark, while
    // exactly 160 stay as they are. A cut may leave a space before the ellipsis, and wide or
    // no-break spaces alone give an empty text.
    const Case cases[] = {
        { "  a\n\tb  ", 160, "a b" },
        { std::string(161, 'x'), 160, std::string(160, 'x') + "\u2026" },
        { std::string(160, 'x'), 160, std::string(160, 'x') },
        { "\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9\u2026" },
        { "a b", 2, "a \u2026" },
        { "a b", 1, "a\u2026" },
        { "\u3000\u00A0", 5, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(bounded_single_line(c.text, c.max), c.expected) << c.text;
}

TEST(Utf16Range, ConvertsOnlyWholeCharacterBoundaries)
{
    using Range = std::optional<std::pair<size_t, size_t>>;
    // The emoji is two UTF-16 units but four bytes, so units 2 to 3 are bytes 4 to 5, the letter
    // a. Unit 1 lies inside the surrogate pair and gives no range, whether it is the start or the
    // end.
    const std::string emoji_a = "\U0001F600a";
    EXPECT_EQ(utf16_range_to_byte_range(emoji_a, 2, 3), (Range { { 4, 5 } }));
    EXPECT_EQ(utf16_range_to_byte_range(emoji_a, 1, 3), Range {});
    EXPECT_EQ(utf16_range_to_byte_range(emoji_a, 0, 1), Range {});
    // An empty range at the very end is valid; an end past the text, or before the start, is not.
    EXPECT_EQ(utf16_range_to_byte_range("ab", 2, 2), (Range { { 2, 2 } }));
    EXPECT_EQ(utf16_range_to_byte_range("ab", 1, 3), Range {});
    EXPECT_EQ(utf16_range_to_byte_range("ab", 2, 1), Range {});
    EXPECT_EQ(utf16_range_to_byte_range("\u00E9b", 1, 2), (Range { { 2, 3 } }));
}

TEST(OpaqueKeyFragment, IsStableSixteenHexDigits)
{
    // The Velk failure's key must stay the same across runs, or a dismissal would not hold.
    EXPECT_EQ(opaque_key_fragment("VELK is not in this build."), "6993a84a2d16c44b");
    // Lengths of 0, 1, 8 and more than 8 bytes: an empty block, a partial one, an exact one and
    // several.
    for (std::string_view text : { "", "a", "exactly8", "longer than one sip block of eight bytes" }) {
        std::string fragment = opaque_key_fragment(text);
        EXPECT_EQ(fragment.size(), 16u);
        EXPECT_EQ(fragment.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(opaque_key_fragment("a"), opaque_key_fragment("b"));
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAndLowersWithContext)
{
    // Only the ends are trimmed; the space between x and y stays.
    EXPECT_EQ(desktop_discovery::trim_unicode("\u3000 x y\u00A0\n"), "x y");
    EXPECT_EQ(desktop_discovery::trim_unicode("\u2003"), "");
    EXPECT_FALSE(desktop_discovery::has_non_space(" \t\u2028"));
    EXPECT_EQ(desktop_discovery::unicode_lowercase("Open BRAIN"), "open brain");
    // Whole-text lowering knows a final sigma.
    EXPECT_EQ(desktop_discovery::unicode_lowercase("\u039F\u03A3"), "\u03BF\u03C2");
    // Bytes outside ASCII are left alone, so É keeps its case while A is lowered.
    EXPECT_EQ(desktop_discovery::ascii_lowercase("\u00C9A"), "\u00C9a");
}

} // namespace
