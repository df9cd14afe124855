// The slots of the detached windows that are built, one source each, named in the window table.
#pragma once

#include "app/window_host.hpp"

namespace app::windows {

std::unique_ptr<DetachedWindowSlot> runtime_log_slot(const WindowServices& services);
std::unique_ptr<DetachedWindowSlot> git_slot(const WindowServices& services);
Result<int> run_git_alone();

} // namespace app::windows
