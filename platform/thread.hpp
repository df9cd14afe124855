// Named worker threads, the registry of their full names, and a thread-affinity check.
#pragma once

#include "platform/result.hpp"
#include "platform/unique_fn.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform {

namespace detail {
struct ThreadGroupState;
}

/// A thread with a full name ("orvilan-live-diff-tailer") kept in the registry for logs and crash
/// reports; the OS gets its 15-byte form. The body runs inside a top-level catch: an exception or
/// an error result ends the thread and is reported through the failure hook, the process goes on.
/// The body may be move-only. Destroying a NamedThread joins it.
class NamedThread {
public:
    template <typename Body> static Result<NamedThread> spawn(std::string name, Body body)
    {
        if constexpr (std::is_same_v<std::invoke_result_t<Body&>, void>) {
            return spawn_checked(std::move(name), [body = std::move(body)]() mutable -> Result<void> {
                body();
                return {};
            });
        } else {
            return spawn_checked(std::move(name), UniqueFn<Result<void>()>(std::move(body)));
        }
    }

    NamedThread() = default;
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&& other) noexcept;
    ~NamedThread();

    const std::string& name() const { return m_name; }
    bool joinable() const { return m_thread.joinable(); }
    void join();
    /// Lets the thread run on alone: for workers that end by themselves when their channels close and
    /// that nobody waits for. Such a thread may still run while the process exits, so it must own what
    /// it uses (shared_ptr, channels) and never touch an object that static destruction ends.
    void detach();

private:
    friend class ThreadGroup;
    static Result<NamedThread> spawn_checked(std::string name, UniqueFn<Result<void>()> body);
    static Result<NamedThread> spawn_checked(
        std::string name, UniqueFn<Result<void>()> body, std::shared_ptr<detail::ThreadGroupState> group);
    std::string m_name;
    std::thread m_thread;
};

/// The registered full name of the calling thread, or "unnamed".
std::string current_thread_name();
/// Registers the calling thread (the UI thread calls this with "main").
void register_current_thread(std::string name);
/// The full names of every registered thread that is running now, sorted.
std::vector<std::string> running_thread_names();
/// The name given to the OS: without the "orvilan-" prefix, cut to 15 bytes on a UTF-8 boundary.
std::string os_thread_name(std::string_view full_name);

/// Gives the calling thread a smaller share of a busy core than the threads at the normal priority
/// (on Linux a thread's nice value is its own). For workers whose output the UI thread draws: when
/// they and the UI thread share one core, the frame goes first. A refusal leaves the normal share.
void lower_current_thread_priority();

/// The failure's text when a thread throws something that is not a std::exception.
inline constexpr std::string_view THROWN_WITHOUT_MESSAGE = "(a panic without a message)";

/// Called on the failing thread with its full name and the failure's text.
using ThreadFailureHook = void (*)(std::string_view thread_name, std::string_view failure);
/// Replaces the hook and returns the one it replaces; the default prints one line on standard
/// error. Null restores the default.
ThreadFailureHook set_thread_failure_hook(ThreadFailureHook hook);
/// The calling thread's registered name, readable inside a signal handler: a fixed per-thread
/// buffer (the name cut to 63 bytes), empty when the thread is not registered.
const char* current_thread_name_signal_safe();

/// A thread and the named threads it starts, and they in turn, counted together, so that an owner of
/// detached workers can wait until all of them have ended. A worker still running while the process
/// exits may call into a library whose static objects are already destroyed. Copies share the count.
class ThreadGroup {
public:
    ThreadGroup();
    /// Starts a thread in this group.
    template <typename Body> Result<NamedThread> spawn(std::string name, Body body)
    {
        return NamedThread::spawn_checked(
            std::move(name),
            [body = std::move(body)]() mutable -> Result<void> {
                if constexpr (std::is_same_v<std::invoke_result_t<Body&>, void>) {
                    body();
                    return {};
                } else {
                    return body();
                }
            },
            m_state);
    }
    /// Waits up to `timeout` for every thread of the group, and what it held, to be gone; true when they
    /// are.
    bool wait_until_ended(std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<detail::ThreadGroupState> m_state;
};

/// Remembers the thread that created it; `assert_here()` checks it in debug builds.
class ThreadChecker {
public:
    ThreadChecker()
        : m_owner(std::this_thread::get_id())
    {
    }
    bool is_here() const { return std::this_thread::get_id() == m_owner; }
    void assert_here() const;

private:
    std::thread::id m_owner;
};

} // namespace platform
