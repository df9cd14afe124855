/*
 * Compares the fast text searches with plain standard library searches or with lists of positions
 * worked out by hand. Random texts come from generators with fixed seeds, so a failing round comes
 * back on the next run. The tests build up from one text, to several texts in one pass, to a JSON
 * key with the value after its colon, and last to a scan that walks such keys and remembers some
 * of them. For that scan the key search serves as the reference.
 */
#include "agents/live_diff/transcript_scan.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace live_diff::transcript {
namespace {

// A small alphabet makes near misses common.
std::string scan_alphabet_text(std::mt19937& random, size_t length)
{
    std::string text(length, 'a');
    // The remainder of 5 picks one of the five characters and leaves out the literal's terminating
    // zero.
    for (char& byte : text)
        byte = "ab\"y:"[random() % 5];
    return text;
}

TEST(Needle, FindsWhatAPlainSearchFinds)
{
    // Lengths around 16, 32, 64 and 1024 cross the vector widths and the step from one to the other.
    std::mt19937 random(11);
    auto text_of = [&random](size_t length) { return scan_alphabet_text(random, length); };
    for (int round = 0; round < 3000; ++round) {
        const std::string haystack = text_of(random() % 1300);
        const std::string needle_text = text_of(1 + random() % 12);
        const Needle needle(needle_text);
        // The start ranges from 0 to one past the haystack's size, so searches from the very end
        // and from beyond it are compared too.
        const size_t from = haystack.empty() ? 0 : random() % (haystack.size() + 2);
        SCOPED_TRACE(
            testing::Message() << "needle " << needle_text << " in " << haystack << " from " << from);
        // Failed searches are compared as well, so the needle's npos must have the same value as
        // the standard one.
        ASSERT_EQ(needle.find(haystack, from), std::string_view(haystack).find(needle_text, from));
    }
}

TEST(Needle, FindsEveryOccurrenceInALongText)
{
    const Needle needle(R"("type":")");
    std::string text(5000, 'x');
    // The places are written in order and the needle is 8 bytes long, so the write at 16 spoils
    // the one at 15, and 33 spoils 31 and 32. The last, 4992, ends exactly at byte 5000.
    const std::vector<size_t> places { 0, 15, 16, 31, 32, 33, 1000, 4992 };
    for (const size_t place : places)
        text.replace(place, 8, R"("type":")");
    std::vector<size_t> found;
    // Searching on from the next byte, not from the end of the match, would also find overlapping
    // occurrences.
    for (size_t at = needle.find(text); at != Needle::npos; at = needle.find(text, at + 1))
        found.push_back(at);
    EXPECT_EQ(found, (std::vector<size_t> { 0, 16, 33, 1000, 4992 })) << "later writes overlap earlier ones";
    // An empty needle matches where the search starts, as in the standard search.
    EXPECT_EQ(Needle("").find("abc", 2), 2u);
    EXPECT_EQ(Needle("abc").find("ab"), Needle::npos);
}

TEST(NeedleSet, FindsWhatPlainSearchesFind)
{
    // Texts of different lengths whose anchors often match where the text does not; haystacks long enough for
    // several vector blocks, with texts near the blocks' and the end's edges.
    std::mt19937 random(5);
    auto text_of = [&random](size_t length) { return scan_alphabet_text(random, length); };
    for (int round = 0; round < 2000; ++round) {
        const std::string texts[]
            = { text_of(1 + random() % 3), text_of(4 + random() % 6), text_of(12 + random() % 10) };
        std::string haystack = text_of(random() % 1400);
        for (int planted = int(random() % 3); planted > 0; --planted) {
            const std::string& text = texts[random() % 3];
            // The sizes are unsigned, so without this test a text longer than the haystack would
            // wrap the difference below. The added 1 lets a text be planted flush with the end.
            if (haystack.size() >= text.size())
                haystack.replace(random() % (haystack.size() - text.size() + 1), text.size(), text);
        }
        const NeedleSet set { texts[0], texts[1], texts[2] };
        // Bit n stands for text n. It is worked out from the finished haystack, because a later
        // planting may overwrite an earlier one.
        uint32_t expected = 0;
        for (size_t index = 0; index < 3; ++index)
            expected |= haystack.find(texts[index]) != std::string::npos ? uint32_t(1) << index : 0;
        SCOPED_TRACE(
            testing::Message() << texts[0] << " | " << texts[1] << " | " << texts[2] << " in " << haystack);
        ASSERT_EQ(set.find_all(haystack), expected);
    }
}

TEST(NeedleSet, NotesEachOccurrenceOnceInOrder)
{
    // Every haystack length across the first blocks and their ends, so that the last windows, read again
    // from a block that ends with the haystack, are neither lost nor noted twice.
    std::mt19937 random(17);
    auto text_of = [&random](size_t length) { return scan_alphabet_text(random, length); };
    for (size_t length = 0; length < 200; ++length) {
        for (int round = 0; round < 20; ++round) {
            // The first two texts use the small alphabet. The third has letters outside it, so it
            // can never occur and its bit must stay clear.
            const std::string texts[] = { text_of(3 + random() % 3), text_of(6 + random() % 8), "zq" };
            std::string haystack = text_of(length);
            for (int planted = int(random() % 4); planted > 0; --planted) {
                const std::string& text = texts[random() % 2];
                if (haystack.size() >= text.size())
                    haystack.replace(random() % (haystack.size() - text.size() + 1), text.size(), text);
            }
            const NeedleSet set { texts[0], texts[1], texts[2] };
            std::array<NeedleSet::Occurrence, 256> room;
            // The mask asks for the places of texts 0 and 1. Text 2 is searched for, but its
            // places are not asked for.
            NeedleSet::Occurrences noted { .room = room, .every = 0b011 };
            const uint32_t found = set.find_each(haystack, noted);
            // The notes are sorted by text, so what is checked is the order within each text, not
            // the order between the two.
            std::vector<std::vector<size_t>> places(2);
            for (size_t index = 0; index < noted.count; ++index)
                places[room[index].text].push_back(room[index].at);
            SCOPED_TRACE(testing::Message() << texts[0] << " | " << texts[1] << " in " << haystack);
            for (size_t index = 0; index < 2; ++index) {
                std::vector<size_t> expected;
                for (size_t at = haystack.find(texts[index]); at != std::string::npos;
                     at = haystack.find(texts[index], at + 1))
                    expected.push_back(at);
                // Comparing whole lists catches a place that is lost, noted twice or out of order.
                ASSERT_EQ(places[index], expected);
                ASSERT_EQ(bool(found & (1u << index)), !expected.empty());
            }
            ASSERT_FALSE(found & 0b100);
        }
    }
}

TEST(KeyNeedle, FindsTheValueWhateverWhiteSpaceStandsAroundTheColon)
{
    const KeyNeedle type(R"("type")");
    struct Case {
        std::string_view line;
        bool user;
    };
    // The needle includes both quotes. In an escaped key a backslash stands before the closing
    // quote, so it does not match. A first key with another value does not end the search, as the
    // nested user shows.
    const Case cases[] = {
        { R"({"type":"user"})", true },
        { R"({"type": "user"})", true },
        { R"({"type" :"user"})", true },
        { "{\"type\"\t:\r\n \"user\"}", true },
        // The key's text as a value, or quoted inside a string, is no key.
        { R"({"name":"type","kind":"user"})", false },
        { R"({"text":"{\"type\": \"user\"}"})", false },
        { R"({"type" , "user"})", false },
        { R"({"type":"assistant","content":[{"type": "user"}]})", true },
        { R"({"type")", false },
        { R"({"type": )", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(type.has_value(c.line, R"("user")"), c.user);
    }
    // The line is 9 bytes long, so the value's position is the end of the line and not npos. A
    // caller must check it against the size before reading there.
    EXPECT_EQ(type.find_value(R"({"type": )"), 9u);
}

TEST(KeyScan, WalksTheKeysAsRepeatedSearchesDo)
{
    // Keys with and without colons and white space, overlapping, near the 64-byte blocks' edges and past the
    // kept ones; each walk is also cut off at a limit and then taken again from the start.
    std::mt19937 random(17);
    const KeyNeedle type(R"("type")");
    const std::string_view pieces[] = { R"("type")", R"("type":)", R"("type" : )", R"(\"type\":)", "\"", "a",
        "\n", " ", ":", "\\", "pe\"", "\t:" };
    for (int round = 0; round < 3000; ++round) {
        std::string line;
        for (size_t count = random() % 120; count > 0; --count)
            line += pieces[random() % std::size(pieces)];
        std::vector<KeyScan::Key> walked;
        size_t key_at = 0;
        // Each search goes on from the value just found, which lies past the colon, so the walk
        // moves forward. The colon is looked for 6 bytes after the key's start, the length of the
        // key with its quotes.
        for (size_t at = type.find_value(line, 0, &key_at); at != KeyNeedle::npos;
             at = type.find_value(line, at, &key_at))
            walked.push_back({ key_at, line.find(':', key_at + 6), at });
        const size_t limit = line.empty() ? 0 : random() % (line.size() + 1);
        SCOPED_TRACE(testing::Message() << line << " up to " << limit);
        KeyScan scan(type, line);
        // Counts the keys that start before the limit. What decides is where the key starts, not
        // where its value stands.
        size_t before_limit = 0;
        while (before_limit < walked.size() && walked[before_limit].key < limit)
            ++before_limit;
        // Goes one index past the last key before the limit, where null is due, but stays within
        // the keys that the scan keeps.
        for (size_t index = 0; index <= std::min(before_limit, KeyScan::KEPT - 1); ++index) {
            const KeyScan::Key* key = scan.key(index, limit);
            ASSERT_EQ(key != nullptr, index < before_limit) << "key " << index;
            if (key) {
                ASSERT_EQ(key->value, walked[index].value);
            }
        }
        // The same scan is used again without a limit, so having stopped at one must not hide
        // later keys. The last index is one past the end and must give null.
        for (size_t index = 0; index <= walked.size(); ++index) {
            const KeyScan::Key* key = scan.key(index);
            ASSERT_EQ(key != nullptr, index < walked.size()) << "key " << index;
            if (!key)
                break;
            ASSERT_EQ(key->key, walked[index].key);
            ASSERT_EQ(key->colon, walked[index].colon);
            ASSERT_EQ(key->value, walked[index].value);
        }
    }
}

} // namespace
} // namespace live_diff::transcript
