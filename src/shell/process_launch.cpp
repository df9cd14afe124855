#include "shell/process_launch.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"

#include <csignal>
#include <string>

namespace process_launch {
namespace {

constexpr size_t STAT_LIMIT = 64 * 1024;

} // namespace

std::unique_lock<std::recursive_mutex> child_launch_guard()
{
    return platform::process::launch_lock();
}

bool running(pid_t pid)
{
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    auto stat = platform::files::read_bytes("/proc/" + std::to_string(pid) + "/stat", STAT_LIMIT);
    // Gone between the two reads (a zombie reaped meanwhile) unless it still answers.
    if (!stat)
        return ::kill(pid, 0) == 0;
    size_t end = stat->rfind(") ");
    if (end == std::string::npos || end + 2 >= stat->size())
        return true;
    return (*stat)[end + 2] != 'Z';
}

} // namespace process_launch
