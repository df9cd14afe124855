/*
 * Checks Needle, a substring search, against std::string_view::find on random texts and against
 * worked positions in a long one. The random engine has a fixed seed, so each run tries the same
 * cases.
 */
#include "live_diff/transcript_scan.hpp"

#include <gtest/gtest.h>

#include <random>

namespace live_diff::transcript {
namespace {

TEST(Needle, FindsWhatAPlainSearchFinds)
{
    // A small alphabet makes near misses common, and lengths around 16 and 32 cross the vector widths.
    std::mt19937 random(11);
    auto text_of = [&random](size_t length) {
        std::string text(length, 'a');
        for (char& byte : text)
            byte = "ab\"y:"[random() % 5];
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string haystack = text_of(random() % 130);
        const std::string needle_text = text_of(1 + random() % 12);
        const Needle needle(needle_text);
        // The start runs from 0 to one past the haystack's end, where a plain search finds
        // nothing.
        const size_t from = haystack.empty() ? 0 : random() % (haystack.size() + 2);
        SCOPED_TRACE(
            testing::Message() << "needle " << needle_text << " in " << haystack << " from " << from);
        ASSERT_EQ(needle.find(haystack, from), std::string_view(haystack).find(needle_text, from));
    }
}

TEST(Needle, FindsEveryOccurrenceInALongText)
{
    const Needle needle(R"("type":")");
    std::string text(5000, 'x');
    // The needle is 8 bytes, so the write at 16 spoils the one at 15, and 33 spoils 31 and 32. The
    // match at 4992 ends exactly at byte 5000.
    const std::vector<size_t> places { 0, 15, 16, 31, 32, 33, 1000, 4992 };
    for (const size_t place : places)
        text.replace(place, 8, R"("type":")");
    std::vector<size_t> found;
    for (size_t at = needle.find(text); at != Needle::npos; at = needle.find(text, at + 1))
        found.push_back(at);
    EXPECT_EQ(found, (std::vector<size_t> { 0, 16, 33, 1000, 4992 })) << "later writes overlap earlier ones";
    EXPECT_EQ(Needle("").find("abc", 2), 2u);
    EXPECT_EQ(Needle("abc").find("ab"), Needle::npos);
}

} // namespace
} // namespace live_diff::transcript
