/*
 * Pins the exact text that numbers, optional values and fixed-point figures take in report text
 * and failure sentences, plus which strings count as blank.
 */
#include "measurement/benchmark/metrics/text_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace metrics {
namespace {

TEST(TextForms, NumbersReadAsTheReportsWriteThem)
{
    // Positional form holds below 1e16 and down to 0.0001; beyond either end an exponent appears.
    // Zero keeps its sign.
    const std::pair<double, const char*> numbers[] = {
        { 12.0, "12.0" },
        { -3.5, "-3.5" },
        { 18446744073709551616.0, "1.8446744073709552e19" },
        { 1e16, "1e16" },
        { 9999999999999998.0, "9999999999999998.0" },
        { 0.0001, "0.0001" },
        { 0.00001, "1e-5" },
        { 9800.0, "9800.0" },
        { 100.5, "100.5" },
        { 0.1, "0.1" },
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { std::nan(""), "NaN" },
        { INFINITY, "inf" },
        { -INFINITY, "-inf" },
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(number_form(value), text);
    EXPECT_EQ(optional_number(41.0), "Some(41.0)");
    EXPECT_EQ(optional_number(std::nullopt), "None");
    EXPECT_EQ(optional_text(std::string("a \"b\"")), "Some(\"a \\\"b\\\"\")");
    EXPECT_EQ(fixed3(2000.5), "2000.500");
    EXPECT_EQ(fixed3(0.0005), "0.001"); // 0.0005 is a little above one half in binary
    EXPECT_EQ(fixed3(0.125), "0.125");
    // Exact ties go to the even digit: 9899.5 gives 9900 and 2.5 gives 2, not 3.
    EXPECT_EQ(fixed(9899.5, 0), "9900");
    EXPECT_EQ(fixed(2.5, 0), "2");
    // The bytes are a no-break space and an ideographic space in UTF-8.
    EXPECT_TRUE(is_blank(" \t\xC2\xA0\xE3\x80\x80"));
    EXPECT_FALSE(is_blank(" x "));
}

} // namespace
} // namespace metrics
