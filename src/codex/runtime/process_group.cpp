/*
 * Holds a process group by its id and gets it killed, either by the owner or by a watching shell
 * if the owner dies. JobObject checks the group once in for_leader, then sends SIGKILL on
 * terminate, when it is replaced and when it is destroyed. GroupGuard's shell kills the group at
 * end of input unless release has written the word first, so the owner deals with the group before
 * it drops the guard. The self test runs the job path on a real shell with a child.
 */
#include "codex/runtime/process_group.hpp"

#include "platform/files.hpp"
#include "platform/quote.hpp"
#include "shell/process_launch.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>
#include <unistd.h>

namespace codex::process_group {

namespace process = platform::process;
using platform::Error;

Result<JobObject> JobObject::for_leader(int64_t pid)
{
    if (pid < 0 || pid > std::numeric_limits<int32_t>::max())
        return Error("the Codex process id is out of range");
    pid_t group = ::getpgid(pid_t(pid));
    if (group < 0)
        return Error(std::strerror(errno));
    // A pid of 0 ends here: getpgid(0) gives the caller's own group, say 4200, which differs from
    // 0. Groups below 2 must not be held, because killpg takes 0 as the caller's own group and
    // POSIX leaves 1 undefined.
    if (group != pid_t(pid) || group < 2)
        return Error("the Codex process does not lead a process group of its own");
    return JobObject(group);
}

// The source is left at -1, so its destructor kills nothing.
JobObject::JobObject(JobObject&& other) noexcept
    : m_group(std::exchange(other.m_group, -1))
{
}

JobObject& JobObject::operator=(JobObject&& other) noexcept
{
    if (this != &other) {
        if (m_group > 1)
            ::killpg(m_group, SIGKILL);
        m_group = std::exchange(other.m_group, -1);
    }
    return *this;
}

JobObject::~JobObject()
{
    if (m_group > 1)
        ::killpg(m_group, SIGKILL);
}

Result<void> JobObject::terminate()
{
    if (m_group < 2)
        return {};
    if (::killpg(m_group, SIGKILL) != 0 && errno != ESRCH)
        return Error(std::strerror(errno));
    return {};
}

Result<GroupGuard> GroupGuard::start(pid_t group)
{
    // For group 4200 the shell runs kill -9 -4200 unless it reads "release". At end of input read
    // leaves the word empty, so the test fails and the kill runs.
    process::Command command {
        .program = "/bin/sh",
        .arguments = { "-c", "read word; [ \"$word\" = release ] || kill -9 -" + std::to_string(group) },
        .standard_input = process::Stdio::Pipe,
        .standard_output = process::Stdio::Null,
        .standard_error = process::Stdio::Null,
    };
    auto shell = process::Child::spawn(command);
    if (!shell)
        return shell.error();
    return GroupGuard(std::move(*shell));
}

GroupGuard& GroupGuard::operator=(GroupGuard&& other) noexcept
{
    if (this != &other) {
        release();
        m_shell = std::move(other.m_shell);
        other.m_shell.reset();
    }
    return *this;
}

GroupGuard::~GroupGuard()
{
    release();
}

void GroupGuard::release()
{
    if (!m_shell)
        return;
    (void)process::write_all(m_shell->standard_input().get(), "release\n");
    // The pipe closes only after the word is written; the other way round the shell would see end
    // of input and kill the group.
    m_shell->standard_input().reset();
    (void)m_shell->wait_for(std::chrono::milliseconds(500));
    m_shell.reset();
}

} // namespace codex::process_group

namespace codex {

Result<std::string> process_tree_self_test()
{
    using namespace std::chrono_literals;
    namespace process = platform::process;
    process::Command command {
        .program = "/bin/sh",
        .arguments = { "-c", "sleep 60 & echo $!; wait" },
        .standard_input = process::Stdio::Inherit,
        .standard_output = process::Stdio::Pipe,
        .standard_error = process::Stdio::Null,
    };
    auto shell = process::Child::spawn(command);
    if (!shell)
        return platform::Error(shell.error().chain().back());
    pid_t group_id = shell->pid();
    // Every path from here sends the group a last SIGKILL, so no "sleep 60" outlives the test.
    struct FinalKill {
        pid_t group;
        ~FinalKill() { ::killpg(group, SIGKILL); }
    } final_kill { group_id };

    auto job = process_group::JobObject::for_leader(shell->pid());
    if (!job)
        return job.error();
    if (!shell->standard_output())
        return platform::Error("no output");
    std::string line;
    char byte;
    // Stops at the line feed and does not wait for end of file: the sleeping child holds the
    // pipe's write end open for as long as it runs.
    while (line.size() < 8192) {
        ssize_t count = ::read(shell->standard_output().get(), &byte, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return platform::Error(std::strerror(errno));
        if (count == 0)
            break;
        line.push_back(byte);
        if (byte == '\n')
            break;
    }
    if (!platform::files::is_valid_utf8(line))
        return platform::Error("stream did not contain valid UTF-8");
    std::string_view trimmed = line;
    while (!trimmed.empty() && std::isspace(uint8_t(trimmed.front())))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(uint8_t(trimmed.back())))
        trimmed.remove_suffix(1);
    // from_chars accepts neither leading blanks nor a plus sign, so both are removed first. The
    // check on end then refuses text such as "42x".
    if (!trimmed.empty() && trimmed.front() == '+')
        trimmed.remove_prefix(1);
    int32_t child = 0;
    auto [end, parse_error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), child);
    if (trimmed.empty() || parse_error != std::errc() || end != trimmed.data() + trimmed.size())
        return platform::Error("no pid in " + platform::quoted(line));
    if (auto killed = job->terminate(); !killed)
        return killed.error();
    (void)shell->wait();
    // The shell has been reaped, but its child is not ours to wait for, so its end is polled every
    // 20 ms for about 5 seconds.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (process_launch::running(child)) {
        if (std::chrono::steady_clock::now() > deadline)
            return platform::Error("process " + std::to_string(child) + " outlived its group");
        std::this_thread::sleep_for(20ms);
    }
    return "group " + std::to_string(group_id) + " ended with its child " + std::to_string(child);
}

} // namespace codex
