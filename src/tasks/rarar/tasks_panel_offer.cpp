/*
 * Hosts the task list as a panel inside another window. Each tick pumps the session hub, moves the
 * queued shell and task events into the task board, lets the state refresh its view and folds what
 * the screen depends on into a digest; a changed digest redraws the body and is reported to the
 * host. Clicks go the other way: the access closure updates the body entity, runs the change on it
 * and then hands a notice to the host. Body, overlay and tick share one lazily made entity, so
 * whichever runs first creates it.
 */
#include "tasks/rarar/tasks_panel_offer.hpp"

#include "gui/core/app.hpp"
#include "tasks/rarar/tasks_view.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rarar::tasks_panel {

namespace {

namespace transcript = live_diff::transcript;
using live_diff::tailer::TailEvent;
using platform::time::Instant;

Instant instant_of(const gui::App& app)
{
    return Instant(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(app.now())));
}

bool is_task_event(const transcript::SessionEvent& event)
{
    return event.get<transcript::SessionEvent::Shell>() || event.get<transcript::SessionEvent::Task>();
}

// One FNV-1a step over a whole 64-bit word instead of a byte; the product wraps modulo 2^64. The
// result depends on order, so tick must mix its values in the same sequence each time.
uint64_t mix(uint64_t digest, uint64_t value)
{
    return (digest ^ value) * 0x100000001B3ull;
}

/// The body on screen: the task list over the state it owns. A click's notice goes to the host once the
/// click's change is done.
class TasksBody : public gui::Render<TasksBody>, public TasksHost {
public:
    explicit TasksBody(std::shared_ptr<tasks::procs::ProcessSystem> processes)
        : state(std::move(processes))
    {
    }

    void tasks_notice(std::string text) override { pending.push_back(std::move(text)); }
    TasksState& tasks_state() override { return state; }

    gui::AnyElement render(gui::Window&, gui::Context<TasksBody>&) override
    {
        return gui::AnyElement(render_tasks_body(state, access));
    }

    TasksState state;
    std::vector<std::string> pending;
    // Empty until body() fills it just after the entity is made, because the closure needs the
    // entity's weak handle.
    std::shared_ptr<const TasksAccess> access;
};

class HostedTasks final : public registry::Panel {
public:
    HostedTasks(registry::PanelHost host, std::shared_ptr<live_diff::hub::SessionHub> hub,
        std::shared_ptr<tasks::procs::ProcessSystem> processes)
        : m_host(std::move(host))
        , m_hub(std::move(hub))
        , m_processes(std::move(processes))
    {
    }

    gui::AnyElement element(gui::Window&, gui::App& app) override { return gui::AnyElement(body(app)); }

    std::optional<gui::AnyElement> overlay(gui::Window&, gui::App& app) override
    {
        const TasksBody& shown = body(app).read(app);
        return render_stop_dialog(shown.state, shown.access);
    }

    size_t count() const override { return m_running; }

    void set_shown(bool shown, gui::App&) override { m_shown = shown; }

    bool tick(gui::App& app) override
    {
        // Subscribing comes before the pump, so the queue is already in place for whatever this
        // first pump delivers. Without a hub the feed stays null and no events are taken.
        if (m_hub && !m_feed)
            m_feed = m_hub->subscribe();
        if (m_hub)
            m_hub->pump();
        const Instant now = instant_of(app);
        // If a pump yields several notices, only the last one reaches the host.
        std::vector<std::string> notices;
        uint64_t digest = 0xCBF29CE484222325ull;
        body(app).update(app, [&](TasksBody& self, gui::Context<TasksBody>& cx) {
            TasksState& state = self.state;
            // Events go in before state.pump, so this tick's pump already sees them.
            if (m_feed)
                take_events(state, now);
            notices = state.pump(m_shown, now);
            digest = mix(digest, state.view.revision);
            // The build time counts as well as the revision, so a rebuilt view redraws even when
            // the board itself did not change, as when only the elapsed times moved on.
            digest = mix(digest,
                state.view.built_at ? uint64_t(state.view.built_at->time_point().time_since_epoch().count())
                                    : 0);
            digest = mix(digest, state.expanded ? std::hash<std::string_view>()(state.expanded->view()) : 0);
            // Two flags in one word: the open fold is bit 0 and a pending confirmation is bit 1,
            // so both together give 3.
            digest = mix(digest, uint64_t(state.finished_open) | uint64_t(state.confirming.has_value()) << 1);
            // Kept in a member because count() is given no app and so cannot read the entity.
            m_running = state.view.running.size();
            // m_digest still holds the last tick's value here, and an empty optional differs from
            // every number, so the first tick notifies.
            if (digest != m_digest)
                cx.notify();
        });
        // The host is in its own tick: its notice waits until that is done.
        if (!notices.empty() && m_host.notice)
            app.defer([notice = m_host.notice, text = std::move(notices.back())](
                          gui::App& cx) mutable { notice(std::move(text), cx); });
        const bool changed = !m_digest || *m_digest != digest;
        m_digest = digest;
        return changed;
    }

private:
    void take_events(TasksState& state, Instant now)
    {
        if (m_feed->empty())
            return; // a queue swapped out would be a queue made and freed every tick
        // The whole queue is taken and an empty one left behind, so the loop walks a local that
        // later deliveries cannot touch.
        live_diff::hub::SubscriberQueue queued = std::exchange(*m_feed, {});
        for (const TailEvent& message : queued) {
            // Queue order matters: events ahead of this message reach the board before the reset,
            // those behind it after.
            if (const auto* following = message.get<TailEvent::Following>()) {
                state.reset(following->summary.path);
            } else if (const auto* history = message.get<TailEvent::History>()) {
                for (const transcript::SessionEvent& event : *history->events)
                    if (is_task_event(event))
                        state.board.observe(event, now);
            } else if (const auto* events = message.get<TailEvent::Events>()) {
                for (const transcript::SessionEvent& event : events->events)
                    if (is_task_event(event))
                        state.board.observe(event, now);
            }
        }
    }

    gui::Entity<TasksBody>& body(gui::App& app)
    {
        if (!m_body) {
            m_body
                = app.new_entity<TasksBody>([&](gui::Context<TasksBody>&) { return TasksBody(m_processes); });
            m_body->update(app, [&](TasksBody& self, gui::Context<TasksBody>& made) {
                // The body owns this closure, so it holds only a weak handle; a strong one would
                // make the entity keep itself alive.
                self.access = std::make_shared<const TasksAccess>(
                    [weak = made.weak_entity(), notice = m_host.notice](
                        gui::App& cx, gui::Window& window, const TasksChange& change) {
                        std::vector<std::string> said;
                        (void)weak.update(cx, [&](TasksBody& shown, gui::Context<TasksBody>& bcx) {
                            change(shown, window, bcx);
                            // Notices are lifted out inside the update but sent after it, so the
                            // host's callback runs when the body is no longer being changed.
                            said = std::exchange(shown.pending, {});
                            bcx.notify();
                        });
                        if (!said.empty() && notice)
                            notice(std::move(said.back()), cx);
                    });
            });
        }
        return *m_body;
    }

    registry::PanelHost m_host;
    std::shared_ptr<live_diff::hub::SessionHub> m_hub;
    std::shared_ptr<tasks::procs::ProcessSystem> m_processes;
    std::shared_ptr<live_diff::hub::SubscriberQueue> m_feed;
    std::optional<gui::Entity<TasksBody>> m_body;
    std::optional<uint64_t> m_digest;
    size_t m_running = 0;
    bool m_shown = false;
};

} // namespace

std::unique_ptr<registry::Panel> make_hosted(registry::PanelHost host)
{
    return make_hosted(std::move(host), live_diff::hub::shared(), tasks::procs::system_processes());
}

std::unique_ptr<registry::Panel> make_hosted(registry::PanelHost host,
    std::shared_ptr<live_diff::hub::SessionHub> hub, std::shared_ptr<tasks::procs::ProcessSystem> processes)
{
    return std::make_unique<HostedTasks>(std::move(host), std::move(hub), std::move(processes));
}

} // namespace rarar::tasks_panel
