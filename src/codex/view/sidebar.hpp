// The Codex task sidebar: server tabs, runtime status, recovery, task commands, the attached tasks and
// the stored tasks with their paging. Every label and enabled state comes from task control at render
// time; every control calls one of its operations.
#pragma once

#include "codex/control/control.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"

#include <functional>
#include <memory>

namespace codex::view {

/// What the sidebar asks of the window: the prompts that follow NEW TASK and SELECT CODEX.EXE.
struct SidebarHost {
    std::function<void(control::TaskControl::WorkspaceChoice, gui::App&)> workspace_prompt;
    std::function<void(gui::App&)> executable_picker;
    /// After every action: what must redraw besides `owner`.
    std::function<void(gui::App&)> changed;
};

/// The capacity rule: attached tasks, starts in flight and a pending takeover reach eight.
bool capacity_full(const control::TaskControl& control);
/// "Task " and the first 12 characters of an unknown id, with "…" when it is longer.
std::string compact_task_title(std::string_view id);

gui::AnyElement task_sidebar(
    std::shared_ptr<control::TaskControl> control, std::shared_ptr<SidebarHost> host, gui::EntityId owner);

} // namespace codex::view
