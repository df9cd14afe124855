// The slots of the detached windows that are built, one source each, named in the window table.
#pragma once

#include "app/window_host.hpp"

namespace app::windows {

std::unique_ptr<DetachedWindowSlot> live_diff_slot(const WindowServices& services);
/// "--live-diff": the live diff window as the whole application.
Result<int> run_live_diff_alone();
std::unique_ptr<DetachedWindowSlot> plan_slot(const WindowServices& services);
Result<int> run_plan_alone();

std::unique_ptr<DetachedWindowSlot> brain_slot(const WindowServices& services);
/// "--brain"; "--studio" opens the live diff window beside it.
Result<int> run_brain_alone();
Result<int> run_studio_alone();

std::unique_ptr<DetachedWindowSlot> git_slot(const WindowServices& services);
Result<int> run_git_alone();

std::unique_ptr<DetachedWindowSlot> canvas_slot(const WindowServices& services);
/// "--canvas": the canvas window as the whole application.
Result<int> run_canvas_alone();

} // namespace app::windows
