/*
 * Exercises Result and Error through small digit parsers. ORVILAN_TRY hands on a value or returns
 * early with the error, and context puts an outer sentence before the cause.
 */
#include "platform/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

Result<int> parse_digit(char character)
{
    if (character < '0' || character > '9')
        return Error("not a digit");
    // The digits are consecutive, so '7' - '0' gives 7.
    return character - '0';
}

// For '1' and 'y' the first step yields 1 and the second returns early with "second digit: not a
// digit". A failure of the first digit passes through with no context added.
Result<int> sum_of_digits(char first, char second)
{
    int a = ORVILAN_TRY(parse_digit(first));
    int b = ORVILAN_TRY(parse_digit(second).context("second digit"));
    return a + b;
}

Result<void> check_digit(char character)
{
    // The value is dropped here; the macro also has to work as a plain statement and turn a
    // Result<int> error into a Result<void>.
    ORVILAN_TRY(parse_digit(character));
    return {};
}

TEST(Result, TryYieldsValuesAndReturnsErrorsWithTheirContext)
{
    EXPECT_EQ(*sum_of_digits('3', '4'), 7);

    auto failed_first = sum_of_digits('x', '4');
    ASSERT_TRUE(failed_first.is_error());
    EXPECT_EQ(failed_first.error().text(), "not a digit");

    auto failed_second = sum_of_digits('1', 'y');
    ASSERT_TRUE(failed_second.is_error());
    EXPECT_EQ(failed_second.error().message(), "second digit");
    EXPECT_EQ(failed_second.error().text(), "second digit: not a digit");

    EXPECT_TRUE(check_digit('5').has_value());
    EXPECT_EQ(check_digit('z').error().text(), "not a digit");
}

TEST(Result, ChainsJoinOutermostFirst)
{
    Error inner("file is larger than 1048576 bytes");
    // Each wrapping adds a link in front, so the chain has three links, printed from the newest to
    // the original cause.
    Error outer = Error("cannot read plan \"notes/plan.md\"", inner).context("cannot open the plan window");
    EXPECT_EQ(outer.text(),
        "cannot open the plan window: cannot read plan \"notes/plan.md\": file is larger than 1048576 bytes");
    EXPECT_EQ(outer.chain().size(), 3u);
}

TEST(Result, HoldsMoveOnlyValues)
{
    Result<std::unique_ptr<int>> boxed = std::make_unique<int>(9);
    ASSERT_TRUE(boxed);
    // A unique_ptr cannot be copied, so value is called on an rvalue to move it out.
    std::unique_ptr<int> taken = std::move(boxed).value();
    EXPECT_EQ(*taken, 9);
    Result<std::string> fallback = Error("missing");
    EXPECT_EQ(fallback.value_or("default"), "default");
}

} // namespace
