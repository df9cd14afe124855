/*
 * These tests pin the arithmetic of two estimators that turn finished durations into the time
 * still to go. The step estimator works from the median of the current run or of earlier runs,
 * while the phase estimator gives low and high bounds with a median once it has enough samples.
 * Both credit running work with the time already spent, and return nothing when no work is left or
 * no usable sample exists.
 */
#include "plan_view/eta.hpp"
#include "plan_view/phase_eta.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace plan_view {
namespace {

constexpr int64_t MINUTE = 60'000;

TEST(StepEstimate, MedianRangeAndConfidence)
{
    const std::vector<int64_t> two { 60'000, 120'000 };
    // The median of two samples is 90'000, times 3 pending steps. Two samples are too few for a
    // range.
    auto small = eta::estimate(two, {}, std::nullopt, 3);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->expected, 270'000);
    EXPECT_FALSE(small->range);
    EXPECT_EQ(small->confidence, 0);
    EXPECT_EQ(small->samples, 2u);

    const std::vector<int64_t> four { 40'000, 10'000, 30'000, 20'000 };
    // The median is 25'000, so 20'000 remains of the running step plus 25'000 for the pending one.
    // The range does the same with the quartiles 17'500 and 32'500: 12'500 + 17'500 and 27'500 +
    // 32'500.
    auto running = eta::estimate(four, {}, 5'000, 1);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->expected, 45'000);
    EXPECT_EQ(running->range, (std::pair<int64_t, int64_t>(30'000, 60'000)));
    EXPECT_EQ(running->confidence, 1);

    // A step past typical still gets a fifth of a typical step; nothing pending still estimates it.
    const std::vector<int64_t> thirty { 30'000, 30'000 };
    auto over = eta::estimate(thirty, {}, 40'000, 0);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->expected, 6'000);
}

TEST(StepEstimate, FallsBackToEarlierRunsOrGivesUp)
{
    const std::vector<int64_t> one { 1'000 };
    const std::vector<int64_t> many { 1'000, 2'000, 3'000, 4'000, 5'000, 6'000, 7'000 };
    // One sample is not enough, so the median of the earlier runs, 4'000, is used for both steps.
    // Confidence stays 0 however many earlier samples there are.
    auto earlier = eta::estimate(one, many, std::nullopt, 2);
    ASSERT_TRUE(earlier);
    EXPECT_TRUE(earlier->from_earlier);
    EXPECT_EQ(earlier->confidence, 0);
    EXPECT_EQ(earlier->expected, 8'000);

    const std::vector<int64_t> negative { -5, 1'000 };
    // The negative time is dropped, which leaves a single sample.
    EXPECT_FALSE(eta::estimate(negative, {}, std::nullopt, 2));
    EXPECT_FALSE(eta::estimate(many, {}, std::nullopt, 0));
    // The two lists are not pooled: one sample in each is still too few.
    EXPECT_FALSE(eta::estimate(one, one, std::nullopt, 2));
}

TEST(PhaseEstimate, RangesMediansAndConfidence)
{
    const std::vector<int64_t> one { 10 * MINUTE };
    // From one sample the total of 20 minutes is spread to half and double, with no median
    // claimed.
    auto single = phase_eta::estimate(one, {}, 2);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->low_ms, 10 * MINUTE);
    EXPECT_EQ(single->high_ms, 40 * MINUTE);
    EXPECT_FALSE(single->median_ms);
    EXPECT_EQ(single->confidence, 0);
    EXPECT_EQ(single->finished, 1u);

    const std::vector<int64_t> three { 30 * MINUTE, 10 * MINUTE, 20 * MINUTE };
    auto middle = phase_eta::estimate(three, {}, 1);
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->low_ms, 10 * MINUTE);
    EXPECT_EQ(middle->median_ms, 20 * MINUTE);
    EXPECT_EQ(middle->high_ms, 30 * MINUTE);
    EXPECT_EQ(middle->confidence, 1);

    const std::vector<int64_t> four { 10 * MINUTE, 20 * MINUTE, 30 * MINUTE, 40 * MINUTE };
    // Quartiles are interpolated: the lower one lies at position 0.75 of the sorted values, so 10
    // + 0.75 * 10 = 17.5 minutes.
    auto quartiles = phase_eta::estimate(four, {}, 1);
    EXPECT_EQ(quartiles->low_ms, 17 * MINUTE + 30'000);
    EXPECT_EQ(quartiles->median_ms, 25 * MINUTE);
    EXPECT_EQ(quartiles->high_ms, 32 * MINUTE + 30'000);

    const std::vector<int64_t> five { 1, 2, 3, 4, 5 };
    auto exact = phase_eta::estimate(five, {}, 1);
    EXPECT_EQ(exact->low_ms, 2);
    EXPECT_EQ(exact->median_ms, 3);
    EXPECT_EQ(exact->high_ms, 4);

    const std::vector<int64_t> six { 1, 2, 3, 4, 5, 6 };
    EXPECT_EQ(phase_eta::estimate(six, {}, 1)->confidence, 2);
}

TEST(PhaseEstimate, RunningPhasesAndEmptyInputs)
{
    const std::vector<int64_t> thirty { 30 * MINUTE, 30 * MINUTE, 30 * MINUTE };
    const std::vector<int64_t> running { 50 * MINUTE, -5 };
    auto late = phase_eta::estimate(thirty, running, 0);
    ASSERT_TRUE(late);
    // A fifth of 30 minutes for the late one, all 30 for the one with a negative time.
    EXPECT_EQ(late->median_ms, 36 * MINUTE);

    const std::vector<int64_t> zeros { 0, 0 };
    EXPECT_FALSE(phase_eta::estimate(zeros, {}, 3));
    EXPECT_FALSE(phase_eta::estimate(thirty, {}, 0));
}

} // namespace
} // namespace plan_view
