/*
 * Checks the liveness probe against real processes, and that the launch guard holds the platform
 * layer's own lock.
 */
#include "shell/process_launch.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace process_launch {
namespace {

TEST(ProcessLaunch, RunningTellsLiveFromGoneAndZombie)
{
    EXPECT_TRUE(running(::getpid()));
    EXPECT_FALSE(running(0));
    EXPECT_FALSE(running(-1));

    // The child leaves through _exit, so it runs none of the parent's exit handlers and flushes
    // none of its buffered output.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Not yet reaped: a zombie until waitpid below.
    bool became_zombie = false;
    for (int attempt = 0; attempt < 500 && !became_zombie; ++attempt) {
        became_zombie = !running(child);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(became_zombie);
    // Signal 0 only asks whether the pid exists, which is still true of a zombie, so running has
    // to look further than kill.
    EXPECT_EQ(::kill(child, 0), 0) << "still signalable while a zombie";
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(running(child));
}

TEST(ProcessLaunch, TheGuardIsThePlatformLaunchLock)
{
    auto guard = child_launch_guard();
    EXPECT_TRUE(guard.owns_lock());
    std::atomic<bool> other_holds { false };
    std::thread other([&] {
        auto lock = platform::process::launch_lock();
        other_holds = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(other_holds) << "the other thread must wait for the guard";
    // The unlock must come before join, or the two threads would wait for each other forever.
    guard.unlock();
    other.join();
    EXPECT_TRUE(other_holds);
}

} // namespace
} // namespace process_launch
