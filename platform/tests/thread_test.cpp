/*
 * Exercises named threads, their failure hook, the list of running threads and thread groups. Most
 * tests steer a thread with atomic flags: its body loops until the test releases it, so the state
 * being checked holds while it is looked at. A handle that goes out of scope waits for its thread
 * unless it was detached, and several tests rely on that wait before they read results. The last
 * test runs in a child process, where static and thread-local destructors signal each other during
 * exit.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace {

struct Failure {
    std::string thread;
    std::string text;
};
// Guards s_failures, since two failing threads may reach the hook at the same time.
std::mutex s_failures_mutex;
std::vector<Failure> s_failures;

// Installed as the failure hook. It copies both views into strings, so the record does not depend
// on how long the caller's text lives.
void record_failure(std::string_view thread, std::string_view text)
{
    std::lock_guard lock(s_failures_mutex);
    s_failures.push_back({ std::string(thread), std::string(text) });
}

// Armed only in a death test's child. Built before main, so destroyed after every static made later,
// the thread registry among them: a detached thread released here ends after those are gone.
std::atomic<bool> s_late_exit_armed { false };
// Set by the late thread once its ThreadGone exists; the child calls exit only after seeing it.
std::atomic<bool> s_late_thread_started { false };
std::atomic<bool> s_late_exit_released { false };
std::atomic<bool> s_late_thread_gone { false };

// Its destructor runs during exit. When armed, it lets the late thread go and keeps the process
// alive until that thread's thread-locals are destroyed; otherwise it returns at once.
struct LateExit {
    ~LateExit()
    {
        if (!s_late_exit_armed)
            return;
        s_late_exit_released = true;
        // The limit of 5000 sleeps, about five seconds, keeps a stuck thread from hanging the
        // child.
        for (int i = 0; i < 5000 && !s_late_thread_gone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
} s_late_exit;

// Thread-local, so destroyed only once the thread's body and its clean-up have finished.
struct ThreadGone {
    ~ThreadGone() { s_late_thread_gone = true; }
};

TEST(NamedThread, KeepsTheFullNameAndGivesTheOsAShortOne)
{
    std::string seen_name;
    std::string signal_safe_name;
    char os_name[32] = {};
    {
        // The body writes to locals by reference, which holds because the handle waits for the
        // thread at the end of this block.
        auto thread = platform::NamedThread::spawn("orvilan-live-diff-tailer", [&] {
            seen_name = platform::current_thread_name();
            signal_safe_name = platform::current_thread_name_signal_safe();
            pthread_getname_np(pthread_self(), os_name, sizeof os_name);
        });
        ASSERT_TRUE(thread);
    }
    EXPECT_EQ(seen_name, "orvilan-live-diff-tailer");
    EXPECT_EQ(signal_safe_name, "orvilan-live-diff-tailer");
    // Without its "orvilan-" prefix the name has 16 bytes, and Linux keeps 15 and a terminator, so
    // the last "r" goes.
    EXPECT_STREQ(os_name, "live-diff-taile");
    // The test's own thread was not given a name, and the two getters report that differently.
    EXPECT_EQ(platform::current_thread_name(), "unnamed");
    EXPECT_STREQ(platform::current_thread_name_signal_safe(), "");
}

TEST(NamedThread, OsNames)
{
    EXPECT_EQ(platform::os_thread_name("orvilan-git"), "git");
    EXPECT_EQ(platform::os_thread_name("canvas-mcp-request"), "canvas-mcp-requ");
    // The prefix alone is kept, as removing it would leave an empty name.
    EXPECT_EQ(platform::os_thread_name("orvilan-"), "orvilan-");
    // Fourteen letters and a two-byte é make 16 bytes. A cut at 15 would split the é, so it is
    // dropped whole.
    EXPECT_EQ(platform::os_thread_name("orvilan-abcdefghijklmn\u00e9"), "abcdefghijklmn");
}

TEST(NamedThread, FailuresAreReportedAndTheProcessGoesOn)
{
    {
        std::lock_guard lock(s_failures_mutex);
        s_failures.clear(); // a repeated run starts afresh
    }
    // The hook is shared by the whole process, so the previous one is kept and put back below.
    platform::ThreadFailureHook previous = platform::set_thread_failure_hook(record_failure);
    {
        auto throwing
            = platform::NamedThread::spawn("orvilan-test-throw", [] { throw std::runtime_error("boom"); });
        // A returned Error is reported just like an exception, with its cause joined on after a
        // colon.
        auto failing = platform::NamedThread::spawn(
            "orvilan-test-error", []() -> Result<void> { return Error("cannot read", Error("gone")); });
        auto fine = platform::NamedThread::spawn("orvilan-test-fine", [] {});
    }
    // Setting a hook returns the one it replaces. By now the three handles have waited for their
    // threads, so both reports are in.
    EXPECT_EQ(platform::set_thread_failure_hook(previous), record_failure);
    std::lock_guard lock(s_failures_mutex);
    ASSERT_EQ(s_failures.size(), 2u);
    // The threads may fail in either order, so sort by name before comparing.
    std::sort(s_failures.begin(), s_failures.end(),
        [](const Failure& a, const Failure& b) { return a.thread < b.thread; });
    EXPECT_EQ(s_failures[0].thread, "orvilan-test-error");
    EXPECT_EQ(s_failures[0].text, "cannot read: gone");
    EXPECT_EQ(s_failures[1].thread, "orvilan-test-throw");
    EXPECT_EQ(s_failures[1].text, "boom");
}

TEST(NamedThread, RegistryListsRunningThreads)
{
    // Declared before the handle, so the flags outlive the thread that reads them.
    std::atomic<bool> release { false };
    std::atomic<bool> started { false };
    auto thread = platform::NamedThread::spawn("orvilan-test-registry", [&] {
        started = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!started)
        std::this_thread::yield();
    auto names = platform::running_thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "orvilan-test-registry"), names.end());
    release = true;
    thread->join();
    names = platform::running_thread_names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "orvilan-test-registry"), names.end());
}

TEST(NamedThread, AThreadIsListedAsSoonAsItsSpawnReturns)
{
    // The new thread may not have run at all yet; it is listed all the same, and gone once joined.
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> release { false };
        auto thread = platform::NamedThread::spawn("orvilan-test-listed", [&] {
            while (!release)
                std::this_thread::yield();
        });
        ASSERT_TRUE(thread);
        auto names = platform::running_thread_names();
        // A failure here must not leave the test early: the handle would then wait for a thread
        // that was never released.
        EXPECT_NE(std::find(names.begin(), names.end(), "orvilan-test-listed"), names.end()) << round;
        release = true;
        thread->join();
        names = platform::running_thread_names();
        ASSERT_EQ(std::find(names.begin(), names.end(), "orvilan-test-listed"), names.end()) << round;
    }
}

TEST(NamedThread, DetachedThreadRunsOnAfterItsHandleIsGone)
{
    // Shared ownership, because a detached thread may outlive this function's locals.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    {
        auto thread = platform::NamedThread::spawn("orvilan-test-detached", [done, release] {
            while (!*release)
                std::this_thread::yield();
            *done = true;
        });
        ASSERT_TRUE(thread);
        thread->detach();
        EXPECT_FALSE(thread->joinable());
    } // dropping a detached handle does not wait
    // The body cannot have finished before its release, so reaching this line shows that the
    // handle did not wait for it.
    EXPECT_FALSE(*done);
    *release = true;
    // A detached thread cannot be joined, so poll for up to about five seconds.
    for (int i = 0; i < 5000 && !*done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*done);
}

// A worker's owner waits for it and for every worker it started, down to what their bodies held: those
// may use libraries that the process's exit takes down.
TEST(ThreadGroup, CountsTheThreadsItsThreadsStartUntilWhatTheyHeldIsGone)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Set only at the end of Held's slow destructor. A group that counted a thread as ended when
    // its body returned would be caught with this still false.
    auto held_gone = std::make_shared<std::atomic<bool>>(false);
    struct Held {
        std::shared_ptr<std::atomic<bool>> gone;
        ~Held()
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a slow teardown
            *gone = true;
        }
    };
    platform::ThreadGroup group;
    // A group without threads counts as ended, even with no time to wait.
    EXPECT_TRUE(group.wait_until_ended(std::chrono::milliseconds(0)));
    auto first = group.spawn("orvilan-test-group", [release, held_gone] {
        // Started without naming the group, yet counted in it, because the thread that starts it
        // belongs to the group.
        auto inner = platform::NamedThread::spawn(
            "orvilan-test-group-inner", [release, held = std::make_shared<Held>(held_gone)] {
                while (!*release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        if (inner)
            inner->detach();
    });
    ASSERT_TRUE(first);
    // Once the first thread is joined, only the inner one can keep the group from ending.
    first->join();
    EXPECT_FALSE(group.wait_until_ended(std::chrono::milliseconds(50))) << "the inner thread still runs";
    *release = true;
    EXPECT_TRUE(group.wait_until_ended(std::chrono::seconds(10)));
    EXPECT_TRUE(*held_gone) << "counted as ended before its body's captures were destroyed";
    // Threads started outside the group are not its own.
    auto outside = platform::NamedThread::spawn("orvilan-test-outside", [release] {});
    ASSERT_TRUE(outside);
    outside->join();
    EXPECT_TRUE(group.wait_until_ended(std::chrono::milliseconds(0)));
}

TEST(NamedThread, DetachedThreadMayEndWhileTheProcessExits)
{
    // This style runs the test binary afresh for the child instead of carrying on from a fork, so
    // its statics are built anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child starts the thread, detaches it and calls exit(0); s_late_exit's destructor then
    // releases it and waits. A crash in the thread's clean-up during that wait would end the child
    // by a signal and fail the exit code check. Code 2 means the thread could not be started.
    EXPECT_EXIT(
        {
            s_late_exit_armed = true;
            auto thread = platform::NamedThread::spawn("orvilan-test-late", [] {
                // Built before the started flag is set, so its destructor is sure to be due when
                // the thread ends.
                thread_local ThreadGone gone;
                s_late_thread_started = true;
                while (!s_late_exit_released)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            if (!thread)
                std::_Exit(2);
            thread->detach();
            while (!s_late_thread_started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
