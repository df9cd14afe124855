/*
 * Checks the conversions between UTF-8 bytes and the UTF-16 units that Qt counts in, for whole
 * strings, offsets and ranges. Offsets inside a character fall back to its start, and invalid
 * bytes must count alike in each function.
 */
#include "gui/text/utf.hpp"

#include <gtest/gtest.h>

namespace {

using namespace gui;

// "aé€😀": 1 + 2 + 3 + 4 bytes; 1 + 1 + 1 + 2 UTF-16 units.
constexpr std::string_view MIXED = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(Utf, RoundTripsEveryCharacterWidth)
{
    std::u16string units = to_utf16(MIXED);
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[3], 0xD83D);
    EXPECT_EQ(units[4], 0xDE00);
    EXPECT_EQ(to_utf8(units), MIXED);
}

TEST(Utf, OffsetsAgreeInBothDirections)
{
    struct Case {
        size_t byte, utf16;
    };
    const Case cases[] = { { 0, 0 }, { 1, 1 }, { 3, 2 }, { 6, 3 }, { 10, 5 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(utf16_offset(MIXED, c.byte), c.utf16);
        EXPECT_EQ(byte_offset(MIXED, c.utf16), c.byte);
    }
    // Inside a character: the character's start; inside a surrogate pair: the pair's start.
    EXPECT_EQ(utf16_offset(MIXED, 2), 1u);
    // Byte 8 lies inside the emoji, which starts at byte 6, after three units.
    EXPECT_EQ(utf16_offset(MIXED, 8), 3u);
    EXPECT_EQ(byte_offset(MIXED, 4), 6u);
    EXPECT_EQ(to_byte_range(MIXED, to_utf16_range(MIXED, { 1, 6 })), (ByteRange { 1, 6 }));
    auto table = byte_offsets_by_utf16(MIXED);
    // One entry for each unit and one for the end; both halves of the surrogate pair map to byte
    // 6.
    EXPECT_EQ(table, (std::vector<size_t> { 0, 1, 3, 6, 6, 10 }));
}

TEST(Utf, InvalidBytesCountAsOneReplacementEach)
{
    // A lone continuation byte, a truncated sequence and an overlong "/".
    std::string bad = "x\x80y\xE2\x82z\xC0\xAF";
    std::u16string units = to_utf16(bad);
    // The cut-off sequence gives two replacements, one for each of its bytes.
    EXPECT_EQ(units, u"x\uFFFDy\uFFFD\uFFFDz\uFFFD\uFFFD");
    EXPECT_EQ(byte_offsets_by_utf16(bad).size(), units.size() + 1);
    EXPECT_EQ(utf16_offset(bad, bad.size()), units.size());
    EXPECT_EQ(to_utf8(u"\xD800!"), "\xEF\xBF\xBD!");
}

TEST(Utf, CharacterBoundariesAndPrefixes)
{
    // Byte 5 is the last byte of "€", which starts at 3.
    EXPECT_EQ(floor_char_boundary(MIXED, 5), 3u);
    EXPECT_EQ(floor_char_boundary(MIXED, 6), 6u);
    EXPECT_EQ(floor_char_boundary(MIXED, 99), MIXED.size());
    EXPECT_EQ(prefix_bytes(MIXED, 3), 6u);
    EXPECT_EQ(prefix_bytes(MIXED, 99), MIXED.size());
}

} // namespace
