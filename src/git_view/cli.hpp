// The program's only way of running `git`: fixed leading options and environment, no prompts,
// output captured within caps, a 20-second limit, and every failure turned into one GitError.
#pragma once

#include <cassert>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::process {
class StopSwitch;
}

namespace git_view::cli {

/// The failure of one git run. `text()` is what views and the plan evidence show.
struct GitError {
    enum class Kind : uint8_t {
        NotInstalled,
        Failed, ///< git ran and reported failure; `message` is its cleaned first error line
        TimedOut,
        CouldNotRun, ///< `message` is the system's description
        FolderGone, ///< the folder to run in no longer exists; `message` is its path
    };

    static GitError not_installed() { return { Kind::NotInstalled, {} }; }
    static GitError failed(std::string message) { return { Kind::Failed, std::move(message) }; }
    static GitError timed_out() { return { Kind::TimedOut, {} }; }
    static GitError could_not_run(std::string message) { return { Kind::CouldNotRun, std::move(message) }; }
    static GitError folder_gone(std::string folder) { return { Kind::FolderGone, std::move(folder) }; }

    std::string text() const;
    bool operator==(const GitError&) const = default;

    Kind kind;
    std::string message;
};

/// A value or the GitError of the run that should have produced it.
template <typename T> class [[nodiscard]] GitResult {
public:
    GitResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    GitResult(GitError error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() &
    {
        assert(has_value() && "value() of a failed git run");
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(has_value() && "value() of a failed git run");
        return std::get<0>(m_state);
    }
    T&& value() && { return std::move(value()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const GitError& error() const
    {
        assert(!has_value() && "error() of a successful git run");
        return std::get<1>(m_state);
    }

private:
    std::variant<T, GitError> m_state;
};

/// The options that go before every caller's arguments.
inline const std::vector<std::string> FIXED_ARGUMENTS { "--no-pager", "-c", "core.quotepath=off",
    "--no-optional-locks" };

/// Runs git in `folder` with the fixed options followed by `arguments`; blocks until git has
/// ended or was killed. Background threads only. Gives standard output, invalid UTF-8 replaced.
GitResult<std::string> run(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

/// Git runs on the calling thread from now on end (git killed, a `CouldNotRun` error) once `stop` is
/// thrown: a worker's owner then never waits on git. Null: no longer stopped by anything.
void stop_thread_runs_with(std::shared_ptr<const platform::process::StopSwitch> stop);

inline constexpr std::chrono::seconds TIME_LIMIT { 20 };
/// `run` with another limit than `TIME_LIMIT`, so that tests need not wait 20 seconds.
GitResult<std::string> run_with_time_limit(const std::filesystem::path& folder,
    const std::vector<std::string>& arguments, std::chrono::milliseconds limit);

} // namespace git_view::cli
