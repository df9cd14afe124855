// The slots of the detached windows that are built, one source each, named in the window table.
#pragma once

#include "app/window_host.hpp"

namespace app::windows {

std::unique_ptr<DetachedWindowSlot> runtime_log_slot(const WindowServices& services);
std::unique_ptr<DetachedWindowSlot> canvas_slot(const WindowServices& services);
/// "--canvas": the canvas window as the whole application.
Result<int> run_canvas_alone();

} // namespace app::windows
