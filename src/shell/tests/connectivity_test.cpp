/*
 * Drives a connectivity monitor through its checks and compares the returned flags, the status and
 * the recorded log lines. Time is passed in as instants computed from one start, so ten minutes go
 * by without waiting. Each test starts the monitor first and hands the generation it gets back to
 * the later checks.
 */
#include "shell/connectivity.hpp"

#include "shell/runtime_log/store.hpp"

#include <gtest/gtest.h>

namespace connectivity {
namespace {

using namespace std::chrono_literals;
using platform::time::Instant;

std::vector<std::string> network_lines(const runtime_log::RuntimeLogStore& log)
{
    std::vector<std::string> lines;
    for (const auto& entry : log.snapshot())
        if (entry.category == runtime_log::RuntimeLogCategory::Network
            && entry.level == runtime_log::RuntimeLogLevel::Info)
            lines.push_back(entry.message);
    return lines;
}

TEST(Connectivity, WithNoProbeTheStatusStaysOfflineAndNothingIsRecorded)
{
    auto log = runtime_log::RuntimeLogStore::create();
    Monitor monitor(log);
    Instant start = Instant::now();
    // Tests for an empty optional: a result holding false would count as true here and fail.
    EXPECT_FALSE(monitor.check(0, start)) << "not started: the task ends";
    uint64_t generation = monitor.start(start);
    for (auto at : { 0s, 1s, 15s, 31s, 600s })
        EXPECT_EQ(monitor.check(generation, start + at), std::optional(false));
    EXPECT_EQ(monitor.status(), BackendStatus::Unavailable);
    EXPECT_EQ(label(monitor.status()), "OFFLINE");
    EXPECT_TRUE(network_lines(*log).empty());
}

TEST(Connectivity, AnAnswerHoldsFifteenSecondsThenTheStatusFallsBackToOffline)
{
    auto log = runtime_log::RuntimeLogStore::create();
    Monitor monitor(log);
    Instant start = Instant::now();
    uint64_t generation = monitor.start(start);
    auto answers = monitor.answers();
    ASSERT_EQ(answers.try_send(Answer { generation, BackendStatus::Online }), platform::SendStatus::Sent);
    // An answer asked in another generation is dropped.
    ASSERT_EQ(
        answers.try_send(Answer { generation + 1, BackendStatus::Checking }), platform::SendStatus::Sent);
    // Both answers are already queued, so had the second been taken, the status would read
    // Checking.
    EXPECT_EQ(monitor.check(generation, start + 1s), std::optional(true));
    EXPECT_EQ(monitor.status(), BackendStatus::Online);
    EXPECT_EQ(monitor.check(generation, start + 15s), std::optional(false)) << "held";
    // The hold counts from the check that took the answer: taken at 1 s, it is 14 s old at 15 s
    // and lapses at exactly 15 s old.
    EXPECT_EQ(monitor.check(generation, start + 16s), std::optional(true));
    EXPECT_EQ(monitor.status(), BackendStatus::Unavailable);
    EXPECT_FALSE(monitor.set_status(BackendStatus::Unavailable));
    EXPECT_EQ(network_lines(*log),
        (std::vector<std::string> {
            "backend reachability status=ONLINE", "backend reachability status=OFFLINE" }));
    EXPECT_EQ(label(BackendStatus::Checking), "CHECKING");
    // Shares its label with Unavailable, so the text alone cannot tell the two apart.
    EXPECT_EQ(label(BackendStatus::Offline), "OFFLINE");
}

} // namespace
} // namespace connectivity
