#include "canvas/terminal/self_test.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace canvas::terminal::self_test {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

TEST(PtySelfTest, ShellPrintsTheMarkerThroughTheTerminal)
{
    auto result = run();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_THAT(
        *result, MatchesRegex("/bin/sh printed orvilan-pty-42, 80x24 and exited Some\\(0\\) in [0-9]+ ms"));
}

TEST(PtySelfTest, FailuresSayWhatWasSeen)
{
    auto missing = check("/nonexistent/sh", 15s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "could not start /nonexistent/sh: No such file or directory");

    // A program that takes "-c" for something else prints no marker: the check waits out its time.
    auto silent = check("/bin/sleep", 2s);
    ASSERT_FALSE(silent);
    EXPECT_THAT(silent.error().text(), StartsWith("no orvilan-pty-42 in 2 s: \"/bin/sleep: invalid"));
}

} // namespace
} // namespace canvas::terminal::self_test
