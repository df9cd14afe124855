/*
 * Pins the exact results of stepping, splitting and parsing ordered text keys. A key is an integer
 * part, whose first letter fixes its number of digits, then an optional fraction; the digits 0-9,
 * A-Z and a-z are worth 0 to 61. Beyond the expected texts, new keys are checked to sort strictly
 * against the keys they came from and to parse again.
 */
#include "orvilan_canvas_core/zindex.hpp"

#include <gtest/gtest.h>

namespace orvilan_canvas_core::zindex {
namespace {

ZKey key(std::string_view text)
{
    auto parsed = ZKey::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(ZKey());
}

const std::string SMALLEST = "A" + std::string(26, '0');
const std::string LARGEST = "z" + std::string(26, 'z');

TEST(ZKey, AfterAndBefore)
{
    struct Case {
        std::string from, after, before;
    };
    // Past z the integer part gains a digit, so az steps to b00. A step from a0V drops the
    // fraction and gives a1 or a0. At the ends no integer is left to step to, so the fraction
    // moves instead: LARGEST gains V (31), and SMALLEST with V halves to F (15).
    const Case cases[] = {
        { "a0", "a1", "Zz" },
        { "a1", "a2", "a0" },
        { "az", "b00", "ay" },
        { "Zz", "a0", "Zy" },
        { "Yzz", "Z0", "Yzy" },
        { "b00", "b01", "az" },
        { "Z0", "Z1", "Yzz" },
        { "a0V", "a1", "a0" },
        { LARGEST, LARGEST + "V", "z" + std::string(25, 'z') + "y" },
        { SMALLEST.substr(0, 26) + "1", SMALLEST.substr(0, 26) + "2", SMALLEST + "V" },
        { SMALLEST + "V", SMALLEST.substr(0, 26) + "1", SMALLEST + "F" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        ZKey k = key(c.from);
        EXPECT_EQ(k.after().text(), c.after);
        EXPECT_EQ(k.before().text(), c.before);
        EXPECT_LT(k, k.after());
        EXPECT_GT(k, k.before());
        EXPECT_TRUE(ZKey::parse(k.after().text()));
        EXPECT_TRUE(ZKey::parse(k.before().text()));
    }
}

TEST(ZKey, Between)
{
    struct Case {
        std::string lower, upper, expected;
    };
    // The midpoint rounds down: between V (31) and the end (62) lies k (46). Neighbouring digits
    // leave no room, so a digit is added: a0V and a0W give a0VV.
    const Case cases[] = {
        { "a0", "a1", "a0V" },
        { "a0", "a2", "a1" },
        { "a0", "a0V", "a0F" },
        { "a0V", "a1", "a0k" },
        { "Zz", "a0", "ZzV" },
        { "a0", "b00", "a1" },
        { "a0z", "a1", "a0zV" },
        { "a01", "a02", "a01V" },
        { "a0V", "a0W", "a0VV" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower + " " + c.upper);
        ZKey a = key(c.lower), b = key(c.upper);
        auto mid = ZKey::between(&a, &b);
        ASSERT_TRUE(mid);
        EXPECT_EQ(mid->text(), c.expected);
        EXPECT_LT(a, *mid);
        EXPECT_LT(*mid, b);
    }
    EXPECT_EQ(ZKey::between(nullptr, nullptr)->text(), "a0");
    ZKey a1 = key("a1"), a2 = key("a2");
    EXPECT_EQ(ZKey::between(nullptr, &a1)->text(), "a0");
    EXPECT_EQ(ZKey::between(&a1, nullptr)->text(), "a2");
    EXPECT_FALSE(ZKey::between(&a1, &a1));
    EXPECT_FALSE(ZKey::between(&a2, &a1));
}

TEST(ZKey, RepeatedSplittingStaysOrderedAndValid)
{
    ZKey low = key("a0"), high = key("a1");
    // Even rounds lower the upper bound and odd rounds raise the lower one, so the gap closes from
    // both sides.
    for (int i = 0; i < 200; ++i) {
        auto mid = ZKey::between(&low, &high);
        ASSERT_TRUE(mid);
        ASSERT_TRUE(ZKey::parse(mid->text())) << mid->text();
        ASSERT_LT(low, *mid);
        ASSERT_LT(*mid, high);
        (i % 2 ? low : high) = *mid;
    }
}

TEST(ZKey, Parse)
{
    for (std::string_view valid : { "a0", "a0V", "a00V", "Zz", "b00", "z00000000000000000000000000" }) {
        SCOPED_TRACE(valid);
        EXPECT_TRUE(ZKey::parse(valid));
    }
    // a00 is refused because its fraction ends in 0, which would spell a0 a second way; b0 is one
    // digit short.
    for (std::string_view invalid : { "", "0a", "a", "a00", "a0_", "b0", "Z", "a0 " }) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(ZKey::parse(invalid));
    }
    EXPECT_FALSE(ZKey::parse(SMALLEST));
    EXPECT_TRUE(ZKey::parse(SMALLEST + "1"));
}

TEST(ZKey, IncrementAndMidpoint)
{
    EXPECT_EQ(increment("a0"), "a1");
    EXPECT_EQ(increment("az"), "b00");
    EXPECT_EQ(increment("Zz"), "a0");
    EXPECT_EQ(increment(LARGEST), std::nullopt);
    const uint8_t one[] = { 1 };
    EXPECT_EQ(midpoint({}, std::nullopt), Digits { 31 });
    EXPECT_EQ(midpoint({}, std::span<const uint8_t>(one)), (Digits { 0, 31 }));
}

} // namespace
} // namespace orvilan_canvas_core::zindex
