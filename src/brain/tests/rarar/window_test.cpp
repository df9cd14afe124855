/*
 * Pins the short texts, fill fractions and colours that the window helpers return, mostly at the
 * values where a result changes. Cases sit in small tables and run through one expectation, with
 * the input streamed out in most of them so that a failure names its row. The current time is
 * passed in as an argument, so the age labels do not depend on a clock.
 */
#include "brain/rarar/window.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace rarar::window {
namespace {

TEST(GroupThousands, PutsACommaBeforeEachGroupOfThreeFromTheRight)
{
    struct Case {
        uint64_t value;
        const char* text;
    };
    for (auto [value, text] : { Case { 0, "0" }, Case { 999, "999" }, Case { 1000, "1,000" },
             Case { 1811, "1,811" }, Case { 100000, "100,000" }, Case { 1234567, "1,234,567" },
             Case { std::numeric_limits<uint64_t>::max(), "18,446,744,073,709,551,615" } })
        EXPECT_EQ(group_thousands(value), text) << value;
}

TEST(AgoLabel, CountsWholeUnitsAndCallsTheFutureNow)
{
    constexpr int64_t NOW = 1'700'000'000'000;
    struct Case {
        int64_t elapsed;
        const char* text;
    };
    // Units are cut off, not rounded: 59'999 ms is still 59s, and 86'399'999 ms, one short of a
    // day, is 23h. Under five seconds, or with a stamp ahead of NOW, the label is plain "now".
    for (auto [elapsed, text] :
        { Case { 0, "now" }, Case { 4999, "now" }, Case { 5000, "5s ago" }, Case { 59'999, "59s ago" },
            Case { 60'000, "1m ago" }, Case { 3'599'999, "59m ago" }, Case { 3'600'000, "1h ago" },
            Case { 86'399'999, "23h ago" }, Case { 86'400'000, "1d ago" }, Case { -60'000, "now" } })
        EXPECT_EQ(ago_label(NOW, NOW - elapsed), text) << elapsed;
    // Stamps far apart do not wrap around.
    EXPECT_EQ(ago_label(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()),
        "213503982334d ago");
}

TEST(RowTokens, ShortensByThousandsAndWholeMillions)
{
    struct Case {
        uint64_t tokens;
        const char* text;
    };
    // 9999 rounds to one decimal and shows 10.0k, while 10'000 drops the decimal. The M form needs
    // an exact multiple of a million, so 3'000'001 falls back to 3000k.
    for (auto [tokens, text] : { Case { 999, "999" }, Case { 1000, "1.0k" }, Case { 1500, "1.5k" },
             Case { 9999, "10.0k" }, Case { 10'000, "10k" }, Case { 2'500'000, "2500k" },
             Case { 3'000'000, "3M" }, Case { 3'000'001, "3000k" } })
        EXPECT_EQ(row_tokens(tokens), text) << tokens;
}

TEST(ContextFill, WindowFollowsTheModelAndTheSize)
{
    struct Case {
        std::optional<uint64_t> tokens;
        std::optional<std::string_view> model;
        float fill;
    };
    // 150'000 of 200'000 is 0.75, and of a million 0.15. A count above 200'000 also implies the
    // larger window: 250'000 gives 0.25, while exactly 200'000 is still full.
    for (auto [tokens, model, fill] : {
             Case { std::nullopt, "claude", 0.0f },
             Case { 150'000, std::nullopt, 0.75f },
             Case { 150'000, "claude-opus[1m]", 0.15f },
             Case { 150'000, "myrd-glm-5", 0.15f },
             Case { 200'000, "claude", 1.0f },
             Case { 250'000, "claude", 0.25f },
         })
        EXPECT_FLOAT_EQ(context_fill(tokens, model), fill);
}

TEST(FillColour, TurnsAmberAtFourFifthsAndRedNearTheEnd)
{
    EXPECT_EQ(fill_colour(0.79f), 0x7FD3FFu);
    EXPECT_EQ(fill_colour(0.8f), 0xF0B35Cu);
    EXPECT_EQ(fill_colour(0.95f), 0xFF4D4Du);
    EXPECT_EQ(fill_percent(0.954f), "95%");
    EXPECT_EQ(fill_percent(0.0f), "0%");
}

TEST(FillPercent, ItsKeyIsEqualExactlyWhenTheTextsAre)
{
    // Ties on either side of each whole percent, both zeros, past the ends and the values that print
    // no number.
    std::vector<float> fills = { -0.0f, 0.0f, -0.004f, 0.004f, 0.005f, 0.015f, 0.025f, 0.125f, 0.135f, 0.5f,
        0.955f, 0.945f, 1.0f, 1.5f, -1.0f, std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
    for (int step = 0; step <= 2000; ++step)
        fills.push_back(float(step) / 2000.0f);
    // Rounding turns at (whole + 0.5) / 100, so the floats directly below and above that point are
    // tried as well.
    for (float whole = 0; whole <= 100; ++whole)
        for (float near : { std::nextafter((whole + 0.5f) / 100.0f, 0.0f), (whole + 0.5f) / 100.0f,
                 std::nextafter((whole + 0.5f) / 100.0f, 2.0f) })
            fills.push_back(near);
    // Comparing the two equalities checks both directions at once. NaN is unequal to itself as a
    // float, yet its text equals itself, so its key must too.
    for (float a : fills)
        for (float b :
            { a, std::nextafter(a, 2.0f), std::nextafter(a, -2.0f), a + 0.005f, a + 0.01f, 0.0f, 0.5f })
            EXPECT_EQ(fill_percent_key(a) == fill_percent_key(b), fill_percent(a) == fill_percent(b))
                << a << " and " << b << ": " << fill_percent(a) << " and " << fill_percent(b);
}

} // namespace
} // namespace rarar::window
