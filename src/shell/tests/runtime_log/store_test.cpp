/*
 * Checks the in-memory runtime log: how an entry is laid out as a line, how a long message is cut,
 * and how the store numbers, drops, clears and exports entries. The store tests write through
 * record and look at the outcome through snapshot or export_text. The last test does this from
 * several threads on one shared store.
 */
#include "shell/runtime_log/store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace runtime_log {
namespace {

std::string repeat(std::string_view piece, size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

TEST(RuntimeLogFormat, LinesHaveFixedColumns)
{
    struct Case {
        RuntimeLogEntry entry;
        std::string_view line;
    };
    // The time is right-aligned in eight places: 123 gets five spaces, while the nine digits of
    // 123456789 push the rest of the line right. The level is padded to five characters and the
    // category to nine, even when the message is empty.
    const Case cases[] = {
        { { "desktop mode selected CHAT", 1, 123, RuntimeLogLevel::Info, RuntimeLogCategory::Ui },
            "T+     123ms INFO  UI        desktop mode selected CHAT" },
        { { "x", 2, 123456789, RuntimeLogLevel::Error, RuntimeLogCategory::Inspector },
            "T+123456789ms ERROR INSPECTOR x" },
        { { "", 3, 0, RuntimeLogLevel::Debug, RuntimeLogCategory::Network },
            "T+       0ms DEBUG NETWORK   " },
        { { "a\nb", 4, 12345678, RuntimeLogLevel::Warn, RuntimeLogCategory::Worker },
            "T+12345678ms WARN  WORKER    a\nb" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(format_entry(c.entry), c.line);
    }
}

TEST(RuntimeLogFormat, MessagesAreCutAfter512Characters)
{
    struct Case {
        std::string_view name;
        std::string message;
        std::string expected;
    };
    const std::string two_byte = "\u00e9";
    // The limit counts characters, not bytes: 600 two-byte characters keep 512 of them, which is
    // 1,024 bytes, before the ellipsis. The mixed case is cut inside a group, at 3 + 169 * 3 + 2 =
    // 512.
    const Case cases[] = {
        { "empty", "", "" },
        { "exactly 512", repeat("a", 512), repeat("a", 512) },
        { "513", repeat("a", 513), repeat("a", 512) + "\u2026" },
        { "600 two-byte characters", repeat(two_byte, 600), repeat(two_byte, 512) + "\u2026" },
        { "512 two-byte characters stay whole", repeat(two_byte, 512), repeat(two_byte, 512) },
        { "four-byte characters", repeat("\U0001F600", 513), repeat("\U0001F600", 512) + "\u2026" },
        { "mixed widths", "abc" + repeat("\u20ac" + two_byte + "x", 200),
            "abc" + repeat("\u20ac" + two_byte + "x", 169) + "\u20ac" + two_byte + "\u2026" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(truncate_message(c.message), c.expected);
        // The store has to apply the same cut when recording, so a snapshot already holds the
        // shortened message.
        RuntimeLogStore store;
        store.record(RuntimeLogLevel::Info, RuntimeLogCategory::App, c.message);
        EXPECT_EQ(store.snapshot().at(0).message, c.expected);
    }
}

TEST(RuntimeLogStore, KeepsTheNewest2048AndNumbersOnAfterClear)
{
    RuntimeLogStore store;
    EXPECT_TRUE(store.snapshot().empty());
    EXPECT_EQ(store.record(RuntimeLogLevel::Info, RuntimeLogCategory::App, "first"), 1u);
    // With "first" this makes 2,049 entries, one more than the store holds, so number 1 drops out
    // and number 2 becomes the front.
    for (int index = 2; index <= 2049; ++index)
        store.record(RuntimeLogLevel::Debug, RuntimeLogCategory::Brain, "entry " + std::to_string(index));

    auto entries = store.snapshot();
    ASSERT_EQ(entries.size(), CAPACITY);
    EXPECT_EQ(entries.front().sequence, 2u);
    EXPECT_EQ(entries.front().message, "entry 2");
    EXPECT_EQ(entries.back().sequence, 2049u);
    for (size_t index = 1; index < entries.size(); ++index)
        ASSERT_EQ(entries[index].sequence, entries[index - 1].sequence + 1);

    // Clearing must not restart the clock, so the next entry may not show an earlier time than
    // this one.
    uint64_t elapsed_before = entries.back().elapsed_ms;
    store.clear();
    EXPECT_TRUE(store.snapshot().empty());
    EXPECT_EQ(store.record(RuntimeLogLevel::Warn, RuntimeLogCategory::Camera, "after clear"), 2050u);
    entries = store.snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sequence, 2050u);
    EXPECT_GE(entries[0].elapsed_ms, elapsed_before);
}

TEST(RuntimeLogStore, ExportTextHasTheHeadingThenOneLinePerEntry)
{
    const std::string heading = "ORVILAN RUNTIME LOG\n"
                                "Native C++/Qt diagnostics; chat content and credentials are excluded.\n"
                                "\n";
    RuntimeLogStore store;
    EXPECT_EQ(store.export_text(), heading);

    store.record(RuntimeLogLevel::Info, RuntimeLogCategory::App, "one");
    store.record(RuntimeLogLevel::Error, RuntimeLogCategory::Render, "two");
    std::string expected = heading;
    // The elapsed times are not known beforehand, so the expected text is built from the snapshot.
    // The two searches below then pin the columns that follow the time.
    for (const RuntimeLogEntry& entry : store.snapshot())
        expected += format_entry(entry) + "\n";
    EXPECT_EQ(store.export_text(), expected);
    EXPECT_NE(expected.find(" INFO  APP       one\n"), std::string::npos);
    EXPECT_NE(expected.find(" ERROR RENDER    two\n"), std::string::npos);
}

TEST(RuntimeLogStore, ConcurrentRecordsGetDistinctOrderedNumbers)
{
    auto store = RuntimeLogStore::create();
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 500;
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run. The store can be captured by reference, as the threads are joined before it
    // goes away.
    for (int thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&store, thread] {
            for (int index = 0; index < PER_THREAD; ++index)
                store->record(
                    RuntimeLogLevel::Info, RuntimeLogCategory::Worker, "thread " + std::to_string(thread));
        });
    for (std::thread& thread : threads)
        thread.join();

    auto entries = store->snapshot();
    // 8 * 500 = 4,000 records are more than the store holds, so only the newest remain and the
    // last number is 4,000.
    ASSERT_EQ(entries.size(), CAPACITY);
    EXPECT_EQ(entries.back().sequence, uint64_t(THREADS * PER_THREAD));
    for (size_t index = 1; index < entries.size(); ++index) {
        // The number and the time must be taken as one step: otherwise a thread could get the
        // later number with the earlier time.
        ASSERT_EQ(entries[index].sequence, entries[index - 1].sequence + 1);
        ASSERT_GE(entries[index].elapsed_ms, entries[index - 1].elapsed_ms);
    }
}

} // namespace
} // namespace runtime_log
