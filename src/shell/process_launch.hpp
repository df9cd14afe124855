// The process-wide lock around child-process launches, and whether a child still runs.
#pragma once

#include <mutex>
#include <sys/types.h>

namespace process_launch {

/// Hold it while creating a child process, and only then, so that no two launches overlap. It is
/// the platform layer's launch lock: `platform::process::Child::spawn` takes it too.
[[nodiscard]] std::unique_lock<std::recursive_mutex> child_launch_guard();

/// True when the process is alive and not a zombie.
bool running(pid_t pid);

} // namespace process_launch
