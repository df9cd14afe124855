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

} // namespace
} // namespace rarar::window
