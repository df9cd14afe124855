// The owned App Server's process group: killing it ends every process the server started. A guard
// process ends the group too when this process dies without cleaning up (a crash or SIGKILL).
#pragma once

#include "platform/process.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace codex::process_group {

/// A process group that the owner kills as a whole; dropping it kills the group.
class JobObject {
public:
    /// `pid` must lead a group of its own: "the Codex process id is out of range", "the Codex process
    /// does not lead a process group of its own", or the system's error of `getpgid`.
    static Result<JobObject> for_leader(int64_t pid);

    JobObject(JobObject&& other) noexcept;
    JobObject& operator=(JobObject&& other) noexcept;
    JobObject(const JobObject&) = delete;
    ~JobObject();

    pid_t group() const { return m_group; }
    /// SIGKILL to the whole group; a group that is gone already counts as success.
    Result<void> terminate();

private:
    explicit JobObject(pid_t group)
        : m_group(group)
    {
    }
    pid_t m_group { -1 };
};

/// A small shell in a session of its own that kills `group` as soon as its input closes without the
/// word "release" first: when this process ends in any way, the kernel closes our end for us.
class GroupGuard {
public:
    static Result<GroupGuard> start(pid_t group);

    GroupGuard(GroupGuard&&) noexcept = default;
    GroupGuard& operator=(GroupGuard&&) noexcept;
    GroupGuard(const GroupGuard&) = delete;
    /// Releases the guard: the group has been dealt with by its owner.
    ~GroupGuard();

private:
    explicit GroupGuard(::platform::process::Child shell)
        : m_shell(std::move(shell))
    {
    }
    void release();
    std::optional<::platform::process::Child> m_shell;
};

} // namespace codex::process_group

namespace codex {

/// Starts a shell that starts a grandchild, kills the shell's group and checks that the grandchild is
/// gone: "group {} ended with its child {}", or why not.
Result<std::string> process_tree_self_test();

} // namespace codex
