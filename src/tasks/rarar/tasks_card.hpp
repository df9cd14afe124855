// The canvas tasks card's body: the background tasks of the agent the canvas puts forward, with that agent's
// identity line and, for 4 s after something happened, a notice in place of the running count. Ticked by
// the canvas's live panels; it reports whether anything shown changed.
#pragma once

#include "agents/rarar/lanes.hpp"
#include "brain/rarar/hud.hpp"
#include "gui/core/app.hpp"
#include "tasks/rarar/tasks_panel.hpp"
#include "tasks/rarar/tasks_view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace rarar::tasks_card {

inline constexpr std::chrono::seconds NOTICE_SECONDS { 4 };

class TasksCardBody : public gui::Render<TasksCardBody>, public tasks_panel::TasksHost {
public:
    using Instant = platform::time::Instant;

    explicit TasksCardBody(
        std::shared_ptr<tasks::procs::ProcessSystem> processes = tasks::procs::system_processes());

    /// One canvas tick with the subject's identity and task log; true when something shown changed.
    bool tick(const std::optional<lanes::LaneKey>& subject, hud::HudWho identity, uint64_t generation,
        std::span<const live_diff::transcript::SessionEvent> log, bool visible, Instant now);
    /// The identity line's text on the right: the notice, else "{} RUNNING", else none.
    std::optional<std::string> status() const;

    void tasks_notice(std::string text) override;
    tasks_panel::TasksState& tasks_state() override { return tasks; }
    gui::AnyElement render(gui::Window& window, gui::Context<TasksCardBody>& cx) override;

    tasks_panel::TasksState tasks;
    std::optional<lanes::LaneKey> subject;
    std::optional<Instant> seen_built_at;
    std::optional<std::pair<std::string, Instant>> notice;
    hud::HudWho who;
    uint64_t log_generation = 0;
    size_t consumed = 0;
    size_t running_count = 0;

private:
    std::shared_ptr<const tasks_panel::TasksAccess> m_access;
};

} // namespace rarar::tasks_card
