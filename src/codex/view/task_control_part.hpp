// Codex task control's say in the main window: while Codex still works, quitting asks "Codex is still
// working" first, and the agreed quit interrupts and shuts Codex down. Offered to the main window as one of
// its parts; it follows the task control the window made, once there is one. UI thread only.
#pragma once

#include "registry/main_window.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace codex::control {
class TaskControl;
}

namespace codex::view {

class TaskControlPart final : public registry::MainPart {
public:
    /// The task control whose work holds the quit; the part never keeps it alive.
    void follow(const std::shared_ptr<control::TaskControl>& control) { m_control = control; }
    /// Whether Codex still works; none: the followed control says. Tests give their own.
    std::function<bool()> active_work;

    std::optional<registry::QuitQuestion> quit_question(gui::App& app) override;
    void quitting(gui::App& app) override;

private:
    std::weak_ptr<control::TaskControl> m_control;
};

/// The part among the main window's parts; null when none was offered.
TaskControlPart* task_control_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts);

/// The part's key among the main window's parts.
inline constexpr std::string_view TASK_CONTROL_PART = "codex";

} // namespace codex::view
