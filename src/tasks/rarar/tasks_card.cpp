/*
 * Turns an agent's growing event log into a live task card. Each tick feeds the unread events to
 * the task board, pumps the workers, then updates the notice, identity and running count that
 * status() and render() read. The subject, log generation and consumed count together mark how far
 * the log was read. Changes made in the panel come back through one shared callback, which edits
 * the card and asks for a redraw.
 */
#include "tasks/rarar/tasks_card.hpp"

#include "shell/frame_trace.hpp"
#include "ui/agent_line.hpp"

namespace rarar::tasks_card {

namespace {

ui::agent_line::Label identity_label(const hud::HudWho& who)
{
    hud::WhoLabel shown = hud::who_label(who);
    ui::agent_line::Label label;
    if (shown.icon)
        label.icon = gui::SharedString::from_static(*shown.icon);
    label.colour = shown.colour;
    if (shown.name)
        label.name = gui::SharedString(**shown.name);
    label.text = gui::SharedString(std::move(shown.text));
    if (shown.badge)
        label.badge = gui::SharedString(std::move(*shown.badge));
    label.badge_accent = shown.badge_accent;
    return label;
}

} // namespace

namespace transcript = live_diff::transcript;

TasksCardBody::TasksCardBody(std::shared_ptr<tasks::procs::ProcessSystem> processes)
    : tasks(std::move(processes))
{
}

bool TasksCardBody::tick(const std::optional<lanes::LaneKey>& next, hud::HudWho identity, uint64_t generation,
    std::span<const transcript::SessionEvent> log, bool visible, Instant now)
{
    bool changed = false;
    // A log that shrank is not a continuation either: with consumed at 40, a log of 12 events
    // under the same generation starts over, and all 12 are read into an emptied board.
    const bool same = next == subject && generation == log_generation && log.size() >= consumed;
    if (!same) {
        subject = next;
        log_generation = generation;
        consumed = 0;
        // Only a Claude lane supplies a path; for another lane or no subject the board is reset
        // without one.
        std::optional<std::filesystem::path> folder;
        if (subject)
            if (const auto* claude = subject->get<lanes::LaneKey::Claude>())
                folder = claude->path;
        tasks.reset(folder);
        changed = true;
    }
    for (size_t index = consumed; index < log.size(); ++index) {
        const transcript::SessionEvent& event = log[index];
        if (event.get<transcript::SessionEvent::Shell>() || event.get<transcript::SessionEvent::Task>())
            tasks.board.observe(event);
    }
    // Events skipped above count too, since this is an index into the whole log.
    consumed = log.size();
    // Pumping after the events are in lets new tasks reach the workers within this tick. Notices
    // come oldest first and the card shows one, so the last wins.
    std::vector<std::string> notices = tasks.pump(visible, now);
    if (!notices.empty()) {
        notice.emplace(std::move(notices.back()), now);
        changed = true;
    }
    if (notice && now.duration_since(notice->second) >= NOTICE_SECONDS) {
        notice.reset();
        changed = true;
    }
    if (identity != who) {
        who = std::move(identity);
        changed = true;
    }
    // A new build time stands for new rows, which saves comparing the rows themselves.
    if (tasks.view.built_at != seen_built_at) {
        seen_built_at = tasks.view.built_at;
        running_count = tasks.view.running.size();
        changed = true;
    }
    return changed;
}

std::optional<std::string> TasksCardBody::status() const
{
    if (notice)
        return notice->first;
    if (running_count > 0)
        return std::to_string(running_count) + " RUNNING";
    return std::nullopt;
}

void TasksCardBody::tasks_notice(std::string text)
{
    notice.emplace(std::move(text), Instant::now());
}

gui::AnyElement TasksCardBody::render(gui::Window&, gui::Context<TasksCardBody>& cx)
{
    auto timed = frame_trace::span("card.tasks");
    if (!m_access) {
        // Built once and shared by later frames. It holds the card weakly because the card stores
        // it: a strong handle would be a cycle that keeps the card alive.
        m_access = std::make_shared<const tasks_panel::TasksAccess>(
            [weak = cx.weak_entity()](
                gui::App& app, gui::Window& window, const tasks_panel::TasksChange& change) {
                (void)weak.update(app, [&](TasksCardBody& self, gui::Context<TasksCardBody>& vcx) {
                    change(self, window, vcx);
                    vcx.notify();
                });
            });
    }
    std::optional<std::string> text = status();
    gui::Div root = gui::div()
                        .size_full()
                        .overflow_hidden()
                        .flex()
                        .flex_col()
                        .child(ui::agent_line::line(identity_label(who),
                            text ? std::optional(gui::SharedString(std::move(*text))) : std::nullopt))
                        .child(tasks_panel::render_tasks_body(tasks, m_access));
    if (std::optional<gui::AnyElement> dialog = tasks_panel::render_stop_dialog(tasks, m_access))
        root.child(std::move(*dialog));
    return root;
}

} // namespace rarar::tasks_card
