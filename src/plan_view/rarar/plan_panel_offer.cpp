/*
 * Puts the plan panel's PlanBody entity into two kinds of host: HostedPlan is a registry panel and
 * PlanCards a canvas card kind. Both make the entity lazily from a make_state callback and keep it
 * from then on. Their ticks pass the time step, the visibility and the agent to
 * PlanState::refresh, and its answer leads to either a repaint of the marks alone or a notify for
 * the whole body. Showing, hiding and following just set members, which take effect at the next
 * tick.
 */
#include "plan_view/rarar/plan_panel_offer.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace rarar::plan_panel {

namespace {

/// Seconds since the previous tick (at most one; none before the first), and `now` becomes the previous.
float step_seconds(std::optional<gui::Instant>& last, gui::Instant now)
{
    // An instant that has not moved past the previous one also gives zero, so no animation runs
    // backwards. After a pause of 5 seconds the step is 1.0.
    const float dt
        = last && now > *last ? std::min(std::chrono::duration<float>(now - *last).count(), 1.0f) : 0.0f;
    last = now;
    return dt;
}

// The match is exact and case-sensitive; any other name gives nullopt, and follow then leaves the
// panel without an agent.
std::optional<AgentKind> agent_kind(std::string_view agent)
{
    if (agent == "claude")
        return AgentKind::Claude;
    if (agent == "codex")
        return AgentKind::Codex;
    if (agent == "myrd")
        return AgentKind::Myrd;
    return std::nullopt;
}

// Moves the callbacks out of the registry host, so that host cannot be called through afterwards.
// Without show_window, show_memory is not set and open_memory_window reports that it cannot open.
PanelHost body_host(registry::PanelHost& host)
{
    PanelHost body;
    body.hide = std::move(host.hide);
    body.notice = std::move(host.notice);
    if (auto show_window = std::move(host.show_window))
        body.show_memory = [show_window = std::move(show_window)](std::optional<std::filesystem::path> file,
                               bool, gui::Window&, gui::App& app) -> Result<void> {
            // The memory window reveals a file its hub was asked for when it next ticks.
            if (file)
                memory_view::hub::shared().set_pending_focus(std::move(*file));
            return show_window("memory", app);
        };
    return body;
}

class HostedPlan final : public registry::Panel {
public:
    HostedPlan(registry::PanelHost host, std::function<PlanState(gui::Instant)> make_state)
        : m_standalone(host.standalone)
        , m_host(body_host(host))
        , m_make_state(std::move(make_state))
    {
    }

    gui::AnyElement element(gui::Window&, gui::App& app) override { return gui::AnyElement(body(app)); }

    // The agent is cleared first, so a missing subject or an unknown agent name leaves none rather
    // than the previous one. An empty working folder becomes no folder, which limits the memory
    // section to its ABOUT YOU rows.
    void follow(const std::optional<registry::PanelSubject>& subject, gui::App&) override
    {
        m_agent.reset();
        if (!subject)
            return;
        if (std::optional<AgentKind> kind = agent_kind(subject->agent)) {
            std::optional<gui::SharedString> folder;
            if (!subject->working_folder.empty())
                folder = gui::SharedString(subject->working_folder.string());
            m_agent = ShownAgent(*kind, std::move(folder));
        }
    }

    void set_shown(bool shown, gui::App&) override { m_shown = shown; }

    // Refreshes a hidden panel too: with m_shown false, refresh drops the leases and returns
    // false. The result tells the host whether this tick asked for a repaint.
    bool tick(gui::App& app) override
    {
        const gui::Instant now = app.now();
        const float dt = step_seconds(m_last_tick, now);
        bool repaint = false;
        body(app).update(app, [&](PlanBody& self, gui::Context<PlanBody>& cx) {
            repaint = self.state.refresh(now, app.reduced_motion(), m_shown, m_agent, dt);
            // A beat that only turns the marks repaints them, not the panel (nor the window about it).
            if (repaint && self.marks_alone())
                self.move_marks(cx);
            else if (repaint)
                cx.notify();
        });
        return repaint;
    }

private:
    // Makes the entity for whichever of element and tick comes first. The host callbacks are moved
    // into it, so this can work just once for each panel.
    gui::Entity<PlanBody>& body(gui::App& app)
    {
        if (!m_body)
            m_body = app.new_entity<PlanBody>([&](gui::Context<PlanBody>&) {
                return PlanBody(m_make_state(app.now()), std::move(m_host), m_standalone);
            });
        return *m_body;
    }

    bool m_standalone;
    PanelHost m_host;
    std::function<PlanState(gui::Instant)> m_make_state;
    std::optional<gui::Entity<PlanBody>> m_body;
    std::optional<ShownAgent> m_agent;
    std::optional<gui::Instant> m_last_tick;
    bool m_shown = false;
};

namespace cards = canvas::view::cards;

class PlanCards final : public cards::CardKind {
public:
    PlanCards(bool standalone, std::function<PlanState(gui::Instant)> make_state)
        : m_standalone(standalone)
        , m_make_state(std::move(make_state))
    {
    }

    // The body is made when a card first goes live and is kept when it stops being live, so its
    // state survives until the next time.
    void sync(const cards::Frame& frame) override
    {
        m_live = !frame.live.empty();
        if (m_live && !m_body)
            m_body = frame.app.new_entity<PlanBody>([&](gui::Context<PlanBody>& cx) {
                return PlanBody(m_make_state(cx.now()), PanelHost {}, m_standalone);
            });
    }

    // Returns the same entity whichever node asks, and nothing until a sync has seen a live card.
    std::optional<gui::AnyElement> body(
        cards::NodeId, const orvilan_canvas_core::scene::Node&, gui::Window&, gui::App&) override
    {
        if (!m_body)
            return std::nullopt;
        return gui::AnyElement(gui::div().size_full().child(*m_body));
    }

    // Returns false even after a refresh, because repaints are asked for through the entity's own
    // context.
    bool tick(cards::Instant now, bool reduced_motion, gui::App& app) override
    {
        if (!m_body)
            return false;
        // Taken before the early return so that m_last_tick keeps up while the card rests;
        // otherwise the first live tick would get a step of up to a second and skip through its
        // animations.
        const float dt = step_seconds(m_last_tick, now);
        // A card that is not live gives its leases back and asks for nothing.
        if (!m_live && !m_was_live)
            return false;
        // The first tick after going dark still gets past the test above and calls refresh with
        // active false, which drops the leases. The ticks after that return early.
        m_was_live = m_live;
        m_body->update(app, [&](PlanBody& self, gui::Context<PlanBody>& cx) {
            if (!self.state.refresh(now, reduced_motion, m_live, std::nullopt, dt))
                return;
            if (self.marks_alone())
                self.move_marks(cx);
            else
                cx.notify();
        });
        return false;
    }

    // Leaves the leases alone; the next tick gives them back.
    void hide() override { m_live = false; }
    bool bodies_are_views() const override { return true; }

private:
    bool m_standalone;
    std::function<PlanState(gui::Instant)> m_make_state;
    std::optional<gui::Entity<PlanBody>> m_body;
    std::optional<gui::Instant> m_last_tick;
    bool m_live = false;
    bool m_was_live = false;
};

} // namespace

std::shared_ptr<cards::CardKind> plan_cards(bool standalone)
{
    return plan_cards(standalone, [](gui::Instant now) { return PlanState::make(now); });
}

std::shared_ptr<cards::CardKind> plan_cards(
    bool standalone, std::function<PlanState(gui::Instant now)> make_state)
{
    return std::make_shared<PlanCards>(standalone, std::move(make_state));
}

std::unique_ptr<registry::Panel> make_hosted(gui::App&, registry::PanelHost host)
{
    return make_hosted(std::move(host), [](gui::Instant now) { return PlanState::make(now); });
}

std::unique_ptr<registry::Panel> make_hosted(
    registry::PanelHost host, std::function<PlanState(gui::Instant now)> make_state)
{
    return std::make_unique<HostedPlan>(std::move(host), std::move(make_state));
}

} // namespace rarar::plan_panel
