// The slots of the detached windows that are built, one source each, named in the window table.
#pragma once

#include "app/window_host.hpp"

namespace app::windows {

std::unique_ptr<DetachedWindowSlot> runtime_log_slot(const WindowServices& services);
std::unique_ptr<DetachedWindowSlot> memory_slot(const WindowServices& services);
/// "--memory".
Result<int> run_memory_alone();

} // namespace app::windows
