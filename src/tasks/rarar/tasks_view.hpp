// The background tasks on screen: the list of task cards (running first, then the fold of finished ones),
// the open card's output and actions, and the stop confirmation. The same views serve the brain window's
// TASKS panel and the canvas tasks card; the host owns the `TasksState` and applies clicks through
// `TasksAccess`.
#pragma once

#include "gui/core/element_id.hpp"
#include "gui/element/div.hpp"
#include "tasks/rarar/tasks_panel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace rarar::tasks_panel {

/// A change a click makes, given the host (whose state it changes).
using TasksChange = std::function<void(TasksHost&, gui::Window&, gui::App&)>;
/// Runs a change inside an update of the host, which then draws again; holds the host weakly, so a click
/// after the host has gone does nothing.
using TasksAccess = std::function<void(gui::App&, gui::Window&, const TasksChange&)>;

/// The status pill of a card.
gui::Div status_chip(gui::SharedString label, uint32_t colour);
/// A small bordered button, in `accent` when given; the caller adds its click.
gui::Div row_button(gui::ElementId id, std::string_view label, std::optional<uint32_t> accent);

/// The whole list, "brain-tasks-body".
gui::Div render_tasks_body(const TasksState& state, std::shared_ptr<const TasksAccess> access);
/// One card; open when `expanded` names its task.
gui::Div render_task_row(const std::optional<platform::SharedString>& expanded, const TaskRowView& row,
    std::shared_ptr<const TasksAccess> access);
/// The open part of a card: output, command and actions.
gui::Div render_task_detail(const TaskRowView& row, std::shared_ptr<const TasksAccess> access);
/// The stop confirmation while one is open.
std::optional<gui::AnyElement> render_stop_dialog(
    const TasksState& state, std::shared_ptr<const TasksAccess> access);

} // namespace rarar::tasks_panel
