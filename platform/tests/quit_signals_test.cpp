// Each signal that asks the application to end: the first one reaches the watcher, which quits its own
// way; one more while that quit runs ends the process at once.
#include "platform/quit_signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace platform::quit_signals {
namespace {

std::atomic<bool> s_quitting = false;

TEST(QuitSignals, TheFirstIsHandedOverAndASecondEndsTheProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                auto watched = watch([signal](int seen) { std::_Exit(seen == signal ? 3 : 4); });
                if (!watched)
                    std::_Exit(2);
                ::raise(signal);
                for (;;)
                    ::pause();
            },
            ::testing::ExitedWithCode(3), "");
        EXPECT_EXIT(
            {
                auto watched = watch([](int) {
                    s_quitting = true;
                    for (;;)
                        ::pause(); // a quit that takes long
                });
                if (!watched)
                    std::_Exit(2);
                ::raise(SIGTERM);
                while (!s_quitting)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ::raise(signal);
                for (;;)
                    ::pause();
            },
            ::testing::KilledBySignal(signal), "");
    }
}

TEST(QuitSignals, WatchingTwiceIsAnError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!watch([](int) {}))
                std::_Exit(2);
            auto again = watch([](int) {});
            std::_Exit(again ? 4 : 3);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace
} // namespace platform::quit_signals
