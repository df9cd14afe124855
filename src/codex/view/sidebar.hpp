// The Codex task sidebar: server tabs, runtime status, recovery, task commands, the attached tasks and
// the stored tasks with their paging. Every label and enabled state comes from task control at render
// time; every control calls one of its operations.
#pragma once

#include "codex/control/control.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/kit/input.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace codex::view {

/// The sidebar's two text fields, bound to control's `task_search` and `remote_cwd`: typing updates
/// control, Enter in the search field submits the search.
struct SidebarFields {
    std::weak_ptr<control::TaskControl> control;
    gui::EntityId owner = 0;
    gui::Entity<gui::kit::InputState> task_search;
    gui::Entity<gui::kit::InputState> remote_cwd;
    /// The stored list scrolls with the first while no search is active and with the second while one
    /// is, so each keeps its own place.
    gui::ScrollHandle task_list_scroll;
    gui::ScrollHandle task_search_scroll;
    std::vector<gui::Subscription> subscriptions;
};

/// What the sidebar asks of the window: the prompts that follow NEW TASK and SELECT CODEX.EXE, which
/// default to `ask_workspace` and `pick_executable`, and the fields once Codex is initialised.
struct SidebarHost {
    std::function<void(control::TaskControl::WorkspaceChoice, gui::Window&, gui::App&)> workspace_prompt;
    std::function<void(gui::Window&, gui::App&)> executable_picker;
    /// After every action: what must redraw besides `owner`.
    std::function<void(gui::App&)> changed;
    std::optional<gui::Entity<SidebarFields>> fields;
};

/// Makes the search and REMOTE CWD fields; without them the sidebar leaves their blocks out.
gui::Entity<SidebarFields> make_sidebar_fields(
    std::shared_ptr<control::TaskControl> control, gui::EntityId owner, gui::Window& window, gui::App& app);

/// NEW TASK on the LOCAL server: asks "Use the last workspace?" when one is remembered ("USE LAST
/// WORKSPACE", "CHOOSE ANOTHER", "CANCEL"), else opens the folder picker; the answer starts the task.
void ask_workspace(std::weak_ptr<control::TaskControl> control, control::TaskControl::WorkspaceChoice choice,
    gui::Window& window, gui::App& app, std::function<void(gui::App&)> changed);
/// SELECT CODEX.EXE: one file from the picker goes to control, which accepts only a direct ".exe".
void pick_executable(
    std::weak_ptr<control::TaskControl> control, gui::App& app, std::function<void(gui::App&)> changed);

/// The capacity rule: attached tasks, starts in flight and a pending takeover reach eight.
bool capacity_full(const control::TaskControl& control);
/// "Task " and the first 12 characters of an unknown id, with "…" when it is longer.
std::string compact_task_title(std::string_view id);

gui::AnyElement task_sidebar(std::shared_ptr<control::TaskControl> control, std::shared_ptr<SidebarHost> host,
    gui::EntityId owner, gui::Window& window, gui::App& app);

} // namespace codex::view
