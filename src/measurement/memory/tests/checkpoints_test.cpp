/*
 * Pins down how MemoryCollector accepts or refuses checkpoints and how KnownAllocationSnapshot
 * adds up storage. The collector tests go through record, which supplies a real process snapshot
 * and leaves label, time and allocations to the test. Error texts are compared in full, so
 * rewording a message breaks these tests.
 */
#include "measurement/memory/checkpoints.hpp"

#include "brain/fixture/fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace memory {
namespace {

// Returns the result unjudged, so that tests can expect refusals as well. The process figures
// differ from run to run and are not compared.
Result<void> record(MemoryCollector& collector, std::string_view label, double elapsed_ms,
    KnownAllocationSnapshot allocations = {})
{
    return collector.checkpoint(
        label, system_info::ProcessMemorySnapshot::capture(), allocations, elapsed_ms);
}

TEST(MemoryCollector, RefusalsLeaveTheLedgerAsItWas)
{
    MemoryCollector collector;
    // Two checkpoints at the same time are accepted. They also set the previous time of 12.0 that
    // the regression case below falls short of with 11.5.
    ASSERT_TRUE(record(collector, "process_start", 12.0));
    ASSERT_TRUE(record(collector, "fixture_loaded", 12.0));
    struct Case {
        const char* label;
        double elapsed_ms;
        const char* error;
        const char* diagnostic;
    };
    // 18446744073709551616 is 2^64, the first whole number too large for a uint64_t. The label "a"
    // can recur because a refused checkpoint does not take it.
    const Case cases[] = {
        { "process_start", 20.0, "memory checkpoint label \"process_start\" was recorded twice",
            "DuplicateLabel { label: \"process_start\" }" },
        { "a", std::nan(""), "memory checkpoint elapsed time NaN is not finite",
            "NonFiniteElapsed { elapsed_ms: NaN }" },
        { "a", INFINITY, "memory checkpoint elapsed time inf is not finite",
            "NonFiniteElapsed { elapsed_ms: inf }" },
        { "a", -1.0, "memory checkpoint elapsed time -1.0 is negative",
            "NegativeElapsed { elapsed_ms: -1.0 }" },
        { "a", 18446744073709551616.0, "memory checkpoint elapsed time 1.8446744073709552e19 overflowed",
            "ElapsedOverflow { elapsed_ms: 1.8446744073709552e19 }" },
        { "a", 11.5, "memory checkpoint elapsed time regressed from 12.000 to 11.500 ms",
            "ElapsedRegression { previous_ms: 12.0, current_ms: 11.5 }" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        KnownAllocationSnapshot none;
        // Asks for the refusal alone first, then tries to record the same values: both must agree,
        // and the ledger must still hold two entries.
        auto refusal = collector.refusal(c.label, none, c.elapsed_ms);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->diagnostic(), c.diagnostic);
        auto recorded = record(collector, c.label, c.elapsed_ms);
        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error().text(), c.error);
        EXPECT_EQ(collector.checkpoints().size(), 2u);
    }
    KnownAllocationSnapshot huge;
    // The sum exceeds UINT64_MAX by one. With the 1 taken away below, the total just fits and "b"
    // is accepted, which also shows that the refused attempt left the label free.
    huge.fixture_bytes = UINT64_MAX;
    huge.benchmark_evidence_bytes = 1;
    EXPECT_EQ(record(collector, "b", 13.0, huge).error().text(), "known allocation byte total overflowed");
    huge.static_path_curve_count = 5; // capacities are not the collector's business
    huge.benchmark_evidence_bytes = 0;
    EXPECT_TRUE(record(collector, "b", 13.0, huge));
    EXPECT_TRUE(record(collector, "negative zero is zero", -0.0 + 13.0));
}

TEST(MemoryCollector, HoldsThirtyTwoCheckpoints)
{
    MemoryCollector collector;
    // Taken after the first checkpoint and compared after the last: growing storage would have
    // moved.
    const MemoryCheckpoint* storage = nullptr;
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(record(collector, "c" + std::to_string(i), double(i)));
        if (i == 0)
            storage = collector.checkpoints().data();
    }
    EXPECT_EQ(collector.checkpoints().data(), storage); // never reallocated
    EXPECT_EQ(record(collector, "new", 40.0).error().text(), "memory checkpoint limit of 32 was exceeded");
    // In a full ledger a known label is still reported as a duplicate, so that check comes before
    // the limit.
    EXPECT_EQ(
        record(collector, "c3", 40.0).error().text(), "memory checkpoint label \"c3\" was recorded twice");
    MemoryCollector fresh;
    // Negative zero compares equal to 0 and is not refused as negative.
    EXPECT_TRUE(record(fresh, "first", -0.0));
}

TEST(KnownAllocations, TheFixturePartCountsCapacities)
{
    // Lengths and capacities alternate: 10 of 16 source vertices, 30 of 32 neurons, 1 of 32 axons.
    auto small = KnownAllocationSnapshot::from_fixture_storage(10, 16, 30, 32, 1, 32);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->fixture_bytes, 152128u);
    EXPECT_EQ(small->fixture_signal_pool_count, 4096u);
    EXPECT_EQ(small->fixture_signal_pool_capacity, 4096u);
    EXPECT_EQ(small->fixture_axon_count, 1u);
    EXPECT_TRUE(small->is_consistent());

    // 2^57 entries pass the 64-bit range once an entry takes 128 bytes or more.
    EXPECT_EQ(KnownAllocationSnapshot::from_fixture_storage(0, 0, 0, 0, 0, uint64_t(1) << 57).error().text(),
        "fixture axon capacity overflowed");
    EXPECT_EQ(KnownAllocationSnapshot::from_fixture_storage(0, UINT64_MAX / 6, 0, 0, 0, 0).error().text(),
        "fixture source-vertex capacity overflowed");
    EXPECT_EQ(KnownAllocationSnapshot::from_fixture_storage(0, 0, 0, UINT64_MAX / 6, 0, 0).error().text(),
        "fixture neuron capacity overflowed");
    // Here each product fits by itself and only their sum overflows, hence the text about the
    // total and not about one capacity.
    EXPECT_EQ(KnownAllocationSnapshot::from_fixture_storage(0, UINT64_MAX / 12, 0, UINT64_MAX / 12, 0, 0)
                  .error()
                  .text(),
        "fixture allocation byte total overflowed");

    auto fixture = fixture::Fixture::embedded();
    ASSERT_TRUE(fixture) << fixture.error().text();
    auto snapshot = KnownAllocationSnapshot::from_fixture(*fixture);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->fixture_source_vertex_count, 14481u);
    EXPECT_EQ(snapshot->fixture_neuron_count, 1811u);
    EXPECT_EQ(snapshot->fixture_axon_count, 2312u);
    // Adds three counts that must be 0, as a fixture alone fills none of them.
    EXPECT_EQ(snapshot->static_path_curve_count + snapshot->frame_snapshot_count
            + snapshot->benchmark_evidence_bytes,
        0u);

    KnownAllocationSnapshot inconsistent = *small;
    // One count changed by itself no longer agrees with the rest of the snapshot.
    inconsistent.frame_signal_count = 3;
    EXPECT_FALSE(inconsistent.is_consistent());
    KnownAllocationSnapshot channel_only = *small;
    channel_only.frame_channel_len = 2; // the frame channel is not judged
    EXPECT_TRUE(channel_only.is_consistent());
}

} // namespace
} // namespace memory
