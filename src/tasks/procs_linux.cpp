// The process list from /proc and termination through pidfds, so that a pid is only ever signalled
// while it still names the process that was confirmed.
#include "tasks/procs.hpp"

#include "platform/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace tasks::procs {

namespace {

using namespace std::chrono_literals;

// How long a process has to end after SIGTERM before it gets SIGKILL, and to end after that.
constexpr auto TERM_GRACE = 1000ms;
constexpr auto KILL_WAIT = 1000ms;
constexpr uint64_t UNIX_EPOCH_AFTER_1601 = 116'444'736'000'000'000; // in 100 ns units
constexpr size_t MAX_STAT_BYTES = 4096;
constexpr size_t MAX_CMDLINE_BYTES = 256 * 1024;

int pidfd_open(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfd_send_signal(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

bool read_whole(int dir, const char* name, size_t limit, std::string& out)
{
    int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    platform::UniqueFd owned(fd);
    out.resize(limit);
    size_t filled = 0;
    while (filled < limit) {
        ssize_t got = ::read(fd, out.data() + filled, limit - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += size_t(got);
        // procfs hands a small file over in one read: a short read is its end, which saves a call.
        if (size_t(got) < 4096 && filled < limit)
            break;
    }
    out.resize(filled);
    return filled > 0;
}

uint64_t ticks_per_second()
{
    static const uint64_t ticks = [] {
        long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? uint64_t(value) : uint64_t(100);
    }();
    return ticks;
}

// Read once: the kernel's btime can drift by a second between reads, which would make one process seem
// to have two start times.
uint64_t boot_time_seconds()
{
    static const uint64_t boot = [] {
        std::string text;
        int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        platform::UniqueFd owned(dir);
        if (dir < 0 || !read_whole(dir, "stat", 64 * 1024, text))
            return uint64_t(0);
        size_t at = text.find("\nbtime ");
        if (at == std::string::npos)
            return uint64_t(0);
        uint64_t value = 0;
        std::from_chars(text.data() + at + 7, text.data() + text.size(), value);
        return value;
    }();
    return boot;
}

uint64_t ticks_to_100ns(uint64_t ticks)
{
    return ticks * (10'000'000 / ticks_per_second());
}

struct Stat {
    std::string name;
    uint32_t parent = 0;
    uint32_t group = 0;
    uint64_t cpu_ticks = 0;
    uint64_t start_ticks = 0;
    uint64_t rss_pages = 0;
};

// /proc/PID/stat: "pid (comm) state ppid pgrp ... utime(14) stime(15) ... starttime(22) vsize rss(24)".
std::optional<Stat> parse_stat(std::string_view text)
{
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    Stat stat;
    stat.name = std::string(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    std::array<uint64_t, 22> fields {};
    size_t index = 0;
    size_t at = 0;
    while (index < fields.size() && at < rest.size()) {
        while (at < rest.size() && rest[at] == ' ')
            ++at;
        size_t end = rest.find(' ', at);
        if (end == std::string_view::npos)
            end = rest.size();
        if (index > 0) // field 3, the state, is a letter
            std::from_chars(rest.data() + at, rest.data() + end, fields[index]);
        ++index;
        at = end;
    }
    if (index < fields.size())
        return std::nullopt;
    stat.parent = uint32_t(fields[1]);
    stat.group = uint32_t(fields[2]);
    stat.cpu_ticks = fields[11] + fields[12];
    stat.start_ticks = fields[19];
    stat.rss_pages = fields[21];
    return stat;
}

uint64_t start_time(uint64_t start_ticks)
{
    return UNIX_EPOCH_AFTER_1601 + boot_time_seconds() * 10'000'000 + ticks_to_100ns(start_ticks);
}

std::optional<uint64_t> start_time_of(uint32_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::string text;
    if (!read_whole(AT_FDCWD, path.c_str(), MAX_STAT_BYTES, text))
        return std::nullopt;
    auto stat = parse_stat(text);
    if (!stat)
        return std::nullopt;
    return start_time(stat->start_ticks);
}

ProcEntry entry_of(uint32_t pid, Stat stat)
{
    static const uint64_t page = uint64_t(std::max(1L, ::sysconf(_SC_PAGESIZE)));
    ProcEntry process;
    process.pid = pid;
    process.parent = stat.parent;
    process.group = stat.group;
    process.started = start_time(stat.start_ticks);
    process.cpu_time = ticks_to_100ns(stat.cpu_ticks);
    process.memory = stat.rss_pages * page;
    process.name = std::move(stat.name);
    return process;
}

bool is_shell_name(std::string_view name)
{
    return name == "sh" || name == "bash" || name == "dash" || name == "zsh";
}

void read_arguments(int proc_fd, const std::string& path, ProcEntry& entry, std::string& buffer)
{
    if (!read_whole(proc_fd, path.c_str(), MAX_CMDLINE_BYTES, buffer))
        return;
    std::string_view rest(buffer);
    if (rest.ends_with('\0'))
        rest.remove_suffix(1);
    std::string joined;
    while (true) {
        size_t end = rest.find('\0');
        entry.arguments.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    for (const std::string& argument : entry.arguments) {
        if (!joined.empty())
            joined.push_back(' ');
        joined.append(argument);
    }
    entry.command_line = std::move(joined);
}

// Waits until every pidfd in `open` whose process ends is closed, or the time runs out.
void wait_for_exits(std::vector<std::pair<size_t, platform::UniqueFd>>& open, std::vector<bool>& ended,
    std::chrono::milliseconds budget)
{
    auto deadline = std::chrono::steady_clock::now() + budget;
    while (!open.empty()) {
        std::vector<pollfd> fds;
        for (auto& [index, fd] : open)
            fds.push_back(pollfd { fd.get(), POLLIN, 0 });
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return;
        int ready = ::poll(fds.data(), fds.size(), int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents != 0) {
                ended[open[i].first] = true;
                open.erase(open.begin() + std::ptrdiff_t(i));
            }
        }
    }
}

class LinuxProcesses final : public ProcessSystem {
public:
    std::vector<ProcEntry> snapshot() override
    {
        std::vector<ProcEntry> processes;
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return processes;
        int proc_fd = ::dirfd(proc);
        std::string buffer;
        while (dirent* entry = ::readdir(proc)) {
            uint32_t pid = 0;
            std::string_view name(entry->d_name);
            auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (error != std::errc() || end != name.data() + name.size())
                continue;
            std::string stat_path = std::string(name) + "/stat";
            if (!read_whole(proc_fd, stat_path.c_str(), MAX_STAT_BYTES, buffer))
                continue; // the process ended meanwhile
            auto stat = parse_stat(buffer);
            if (!stat)
                continue;
            ProcEntry process = entry_of(pid, std::move(*stat));
            // Only shells are matched by their command line; reading every other one would double the cost.
            if (is_shell_name(process.name))
                read_arguments(proc_fd, std::string(name) + "/cmdline", process, buffer);
            processes.push_back(std::move(process));
        }
        ::closedir(proc);
        return processes;
    }

    std::optional<ProcEntry> process(uint32_t pid) override
    {
        std::string text;
        const std::string path = "/proc/" + std::to_string(pid) + "/stat";
        if (!read_whole(AT_FDCWD, path.c_str(), MAX_STAT_BYTES, text))
            return std::nullopt;
        std::optional<Stat> stat = parse_stat(text);
        if (!stat)
            return std::nullopt;
        ProcEntry entry = entry_of(pid, std::move(*stat));
        // The kernel's run time to the nanosecond: counted in clock ticks, a process at rest would read
        // nothing, then a whole tick, then nothing again.
        clockid_t clock {};
        timespec spent {};
        if (::clock_getcpuclockid(pid_t(pid), &clock) == 0 && ::clock_gettime(clock, &spent) == 0)
            entry.cpu_time = (uint64_t(spent.tv_sec) * 1'000'000'000 + uint64_t(spent.tv_nsec)) / 100;
        return entry;
    }

    std::vector<Victim> terminate(const std::vector<Victim>& victims) override
    {
        std::vector<std::pair<size_t, platform::UniqueFd>> open;
        for (size_t index = 0; index < victims.size(); ++index) {
            const Victim& victim = victims[index];
            platform::UniqueFd fd(pidfd_open(pid_t(victim.pid)));
            // The pidfd pins the process; checking its start time after opening it proves it is the one
            // meant.
            if (!fd || start_time_of(victim.pid) != victim.started)
                continue;
            if (pidfd_send_signal(fd.get(), SIGTERM))
                open.emplace_back(index, std::move(fd));
        }
        std::vector<bool> ended(victims.size(), false);
        wait_for_exits(open, ended, TERM_GRACE);
        // SIGKILL cannot be caught: once it is delivered (or the process is already gone) the process is
        // stopped, though on a busy machine it may not be scheduled to end within the wait below.
        for (auto& [index, fd] : open) {
            if (pidfd_send_signal(fd.get(), SIGKILL) || errno == ESRCH)
                ended[index] = true;
        }
        wait_for_exits(open, ended, KILL_WAIT);
        std::vector<Victim> stopped;
        for (size_t index = 0; index < victims.size(); ++index) {
            if (ended[index])
                stopped.push_back(victims[index]);
        }
        return stopped;
    }

    uint32_t own_pid() const override { return uint32_t(::getpid()); }

    uint32_t parallelism() const override { return std::max(1u, std::thread::hardware_concurrency()); }
};

} // namespace

std::shared_ptr<ProcessSystem> system_processes()
{
    static const std::shared_ptr<ProcessSystem> system = std::make_shared<LinuxProcesses>();
    return system;
}

} // namespace tasks::procs
