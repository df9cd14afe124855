// The application's end for its children: those that stop when asked are asked, those that do not are
// forced, whether their owners wait for them or only hold them.
#include "platform/process.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

namespace platform::process {
namespace {

using namespace std::chrono_literals;

Command script_of(std::string script)
{
    return Command { .program = "sh", .arguments = { "-c", std::move(script) } };
}

bool comes_within_10s(const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(EndChildren, AsksEveryGroupToStopThenForcesWhatIgnoresIt)
{
    TempFolder marks;
    // Each touches its mark once its signal setting is in place; the sleepers in the background stand
    // for the programs a child starts in its own group.
    auto ready = [&](std::string_view name) { return (marks.path() / name).string(); };
    std::string polite = "sleep 30 & touch " + ready("polite") + "; wait";
    std::string stubborn = "trap '' TERM; sleep 30 & touch " + ready("stubborn") + "; wait";
    std::optional<Result<Output>> politely, stubbornly;
    // Owners that wait, as the workers that run git do.
    std::thread first([&] { politely = run(script_of(polite)); });
    std::thread second([&] { stubbornly = run(script_of(stubborn)); });
    // And one that holds its child without waiting for it.
    auto held = Child::spawn(script_of("trap '' TERM; touch " + ready("held") + "; sleep 30"));
    ASSERT_TRUE(held) << held.error().text();
    ASSERT_TRUE(comes_within_10s([&] {
        for (const char* name : { "polite", "stubborn", "held" })
            if (!std::filesystem::exists(marks.path() / name))
                return false;
        return true;
    }));

    EXPECT_EQ(end_children(300ms), 3u);
    first.join();
    second.join();
    ASSERT_TRUE(politely && *politely) << (politely ? politely->error().text() : "");
    EXPECT_EQ((*politely)->status.signal, SIGTERM) << (*politely)->status.text();
    ASSERT_TRUE(stubbornly && *stubbornly) << (stubbornly ? stubbornly->error().text() : "");
    EXPECT_EQ((*stubbornly)->status.signal, SIGKILL) << (*stubbornly)->status.text();
    auto status = held->wait_for(5s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->signal, SIGKILL) << (*status)->text();
    // Reaped, none of them is reached again.
    EXPECT_EQ(end_children(0ms), 0u);
}

TEST(EndChildren, AnEndHookIsCalledUntilItIsDropped)
{
    std::vector<bool> calls;
    EndHook hook([&](bool force) { calls.push_back(force); });
    EXPECT_EQ(end_children(0ms), 1u);
    EXPECT_EQ(calls, (std::vector<bool> { false, true }));
    EndHook moved = std::move(hook);
    hook.reset();
    EXPECT_EQ(end_children(0ms), 1u) << "a move keeps it held";
    moved.reset();
    EXPECT_EQ(end_children(0ms), 0u);
    EXPECT_EQ(calls.size(), 4u);
}

} // namespace
} // namespace platform::process
