/*
 * Runs the memory scan worker on real threads over a test home folder and checks which indexes it
 * sends. The fixture tests drive run_loop with a short rescan, sending commands through one
 * channel and reading indexes from another; the other two cover run without a home folder and the
 * life of a MemoryWorker handle. Timing matters throughout: an expected index is awaited up to a
 * limit, and a few silent rescans count as proof that none comes.
 */
#include "memory_view/scan.hpp"
#include "platform/thread.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace memory_view::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The silence check waits eight of these, 160 ms, so each one costs little while still spanning
// several rescans.
constexpr auto RESCAN = 20ms;

/// The worker loop on a thread of its own with a short rescan, driven through its channels.
class WorkerLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto [command_sender, command_receiver] = platform::unbounded_channel<MemoryCommand>();
        auto [index_sender, index_receiver] = platform::unbounded_channel<SharedIndex>();
        m_commands.emplace(std::move(command_sender));
        m_indexes.emplace(std::move(index_receiver));
        // The loop's ends of both channels move into the thread, while the fixture keeps the
        // opposite ends.
        m_thread = std::thread(
            [homes = m_home.homes(), commands = std::move(command_receiver),
                indexes = std::move(index_sender)]() mutable { run_loop(homes, commands, indexes, RESCAN); });
    }
    void TearDown() override
    {
        // Stop has to be sent first, because join waits for the loop to return. A std::thread
        // destroyed while still joinable would end the program.
        m_commands->send(MemoryCommand { MemoryCommand::Stop {} });
        m_thread.join();
    }

    void send(MemoryCommand command) { m_commands->send(std::move(command)); }
    /// The next index, waiting at most two seconds.
    SharedIndex next()
    {
        platform::Received<SharedIndex> index = m_indexes->recv_timeout(2s);
        // When no index was received the result is a null pointer, so a test must assert it before
        // reading files.
        return index ? *index : nullptr;
    }
    /// Whether an index comes within a few rescans.
    bool quiet() { return !m_indexes->recv_timeout(RESCAN * 8).has_value(); }
    void put(std::string_view relative, std::string_view text)
    {
        test::write(m_home.path() / relative, text);
    }

    test::Home m_home;
    std::optional<platform::Sender<MemoryCommand>> m_commands;
    std::optional<platform::Receiver<SharedIndex>> m_indexes;
    std::thread m_thread;
};

TEST_F(WorkerLoop, ScansOnlyWhileActiveAndSendsOnlyChanges)
{
    // The file exists before the worker is activated, so the silence shows that nothing was
    // scanned, not that nothing was found.
    put(".claude/CLAUDE.md", "# One\n");
    EXPECT_TRUE(quiet()) << "an idle worker scans nothing";
    send(MemoryCommand { MemoryCommand::Active { true } });
    SharedIndex first = next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->files.size(), 1U);
    EXPECT_TRUE(quiet()) << "rescans of an unchanged tree send nothing";
    put(".claude/rules/r.md", "rule");
    SharedIndex second = next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->files.size(), 2U);
    send(MemoryCommand { MemoryCommand::Active { false } });
    // Let the worker take the command before the tree changes again.
    std::this_thread::sleep_for(RESCAN * 2);
    // This file stays unseen until the next Active command, whose scan then finds all three.
    put(".claude/rules/s.md", "rule");
    EXPECT_TRUE(quiet()) << "an idle worker does not rescan on its timeouts";
    send(MemoryCommand { MemoryCommand::Active { true } });
    SharedIndex third = next();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->files.size(), 3U);
}

TEST_F(WorkerLoop, KeepsProjectsSentWhileIdleForTheNextScan)
{
    put("work/app/AGENTS.md", "# App\n");
    // An idle worker answers nothing but must keep the list, since the scan after Active finds the
    // project through it.
    send(MemoryCommand { MemoryCommand::Projects { { m_home.project("app") } } });
    EXPECT_TRUE(quiet());
    send(MemoryCommand { MemoryCommand::Active { true } });
    SharedIndex index = next();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->files.size(), 2U);
    // A new list replaces the old one and does not add to it. The empty list removes the project,
    // and the active worker reports the change.
    send(MemoryCommand { MemoryCommand::Projects { {} } });
    index = next();
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->files.empty());
}

TEST(MemoryWorkerThread, EndsAtOnceWithoutHome)
{
    // With HOME unset, run returns by itself, which is why the join below can finish without a
    // Stop command.
    platform::testing::ScopedEnv env({ { "HOME", std::nullopt } });
    auto [command_sender, command_receiver] = platform::unbounded_channel<MemoryCommand>();
    auto [index_sender, index_receiver] = platform::unbounded_channel<SharedIndex>();
    std::thread thread([commands = std::move(command_receiver), indexes = std::move(index_sender)]() mutable {
        run(std::move(commands), std::move(indexes));
    });
    thread.join();
    // Once the thread has ended its channel ends are gone: receiving reports closed without
    // waiting, and sending is refused.
    EXPECT_TRUE(index_receiver.recv_timeout(0ms).is_closed());
    EXPECT_EQ(
        command_sender.send(MemoryCommand { MemoryCommand::Active { true } }), platform::SendStatus::Closed);
}

TEST(MemoryWorkerThread, SpawnsTheNamedThreadAndStopsWhenDropped)
{
    test::Home home;
    test::write(home.path() / ".claude" / "CLAUDE.md", "# Hi\n");
    {
        // The inner block bounds the life of this handle; the loop after the block checks that the
        // thread goes away with it.
        Result<MemoryWorker> worker = MemoryWorker::spawn();
        ASSERT_TRUE(worker) << worker.error().text();
        worker->send(MemoryCommand { MemoryCommand::Active { true } });
        std::optional<SharedIndex> index;
        // Looks up to 400 times with 5 ms between, about two seconds in all, because try_recv does
        // not wait.
        for (int wait = 0; wait < 400 && !index; ++wait) {
            index = worker->try_recv();
            if (!index)
                std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(index);
        EXPECT_EQ((*index)->files.size(), 1U);
        // The thread has to be seen under this name first, or its absence after the block would
        // prove nothing.
        const std::vector<std::string> threads = platform::running_thread_names();
        EXPECT_NE(std::ranges::find(threads, "orvilan-memory-index"), threads.end());
    }
    // The thread gets about two seconds to vanish from the list. The first look that misses it
    // passes the test.
    for (int wait = 0; wait < 400; ++wait) {
        const std::vector<std::string> threads = platform::running_thread_names();
        if (std::ranges::find(threads, "orvilan-memory-index") == threads.end())
            return;
        std::this_thread::sleep_for(5ms);
    }
    FAIL() << "the worker still runs after its handle was dropped";
}

} // namespace
} // namespace memory_view::scan
