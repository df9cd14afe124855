/*
 * Feeds five panel kinds from one roster of agents, which the canvas view reads as well. The
 * roster's tick does its work once per beat, for whoever asks first: it pumps the agents, picks
 * the lane to follow and refreshes the edit list, and the cards then step their bodies from those
 * results. The panel template makes a kind's body at its first live card, steps it on each tick
 * and hands it out for drawing. Data also flows back: the IDE card's step leaves its file list in
 * the roster, where the view looks up an agent's spot on the card.
 */
#include "canvas/panels/agent_kinds.hpp"

#include "agents/plan_view/claude.hpp"
#include "agents/rarar/lanes_hub.hpp"
#include "brain/rarar/lanes_set.hpp"
#include "brain/rarar/panel_cards.hpp"
#include "brain/rarar/stage_card.hpp"
#include "canvas/agents/roster.hpp"
#include "gui/core/app.hpp"
#include "gui/element/element.hpp"
#include "live_diff/card.hpp"
#include "orvilan_canvas_core/scene.hpp"
#include "tasks/rarar/tasks_card.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace canvas::panels {

namespace cards = canvas::view::cards;
namespace lanes = rarar::lanes;
using live_diff::card::IdeCardBody;
using rarar::agent_card::AgentCardBody;
using rarar::stage_card::BrainCardBody;
using rarar::tasks_card::TasksCardBody;
using rarar::telemetry_card::TelemetryCardBody;

// The chosen subject, the time step and the edits are stored by tick and only read by the getters,
// so all cards stepped within one beat agree on them.
class Roster final : public canvas::view::agents::Roster {
public:
    Roster(
        std::shared_ptr<live_diff::hub::SessionHub> sessions, std::shared_ptr<rarar::lanes_hub::LanesHub> hub)
        : m_agents(std::move(sessions), std::move(hub), platform::time::Instant::now())
    {
    }

    // What the view reads.
    std::vector<canvas::agents::Member> members() const override { return m_agents.roster.members(); }
    // Ticks first, so the view gets this beat's moves even when no card has asked yet. A second
    // call with the same beat returns an empty list: the exchange emptied it and tick does nothing
    // again.
    std::vector<canvas::agents::Move> take_moves(canvas::view::Instant beat) override
    {
        tick(beat);
        return std::exchange(m_moves, {});
    }
    std::vector<canvas::agents::TrailRow> trail(orvilan_canvas_core::scene::PanelKind kind) const override
    {
        // The caller gets its own vector, which later pumps of the roster do not alter.
        const auto& rows = m_agents.roster.trail(uint8_t(kind));
        return { rows.begin(), rows.end() };
    }
    // Only stores the choice; the subject changes at the next new beat, when tick passes the pin
    // to card_subject.
    void pin(const std::optional<std::string>& agent) override { m_pinned = agent; }
    std::optional<orvilan_canvas_core::geom::V2> ide_spot(
        const std::string& agent, const std::string& file) const override
    {
        // Empty until a step of the IDE card has left its list here.
        if (!m_ide)
            return std::nullopt;
        // The agent whose edit plays sits on its caret; the others on their file's entry.
        if (const auto& caret = m_ide->caret;
            caret && caret->who == agent && live_diff::card::same_file(caret->file, file))
            return orvilan_canvas_core::geom::V2 { caret->at.x, caret->at.y };
        // The first match gives the row; a file the card does not list has no spot.
        for (size_t index = 0; index < m_ide->files.size(); ++index)
            if (live_diff::card::same_file(m_ide->files[index], file))
                return canvas::view::agents::file_spot(
                    index, m_ide->files.size(), m_ide->width, m_ide->height, m_ide->scroll);
        return std::nullopt;
    }

    /// The live IDE card's file list as it was last laid out: paths by recency, size and list scroll.
    struct IdeList {
        // A path's position here is the row index handed to file_spot, so the order must be that
        // of the card's own list.
        std::vector<std::string> files;
        double width = 0.0;
        double height = 0.0;
        // How far the list has moved up, as a positive number: a body offset of -40 is stored as
        // 40.
        double scroll = 0.0;
        std::optional<live_diff::card::Caret> caret;
    };
    /// Set while the IDE card is live, from its last step.
    void ide_list(std::optional<IdeList> list) { m_ide = std::move(list); }

    /// Once per beat of the canvas's clock: the view first, else whichever card asks first. Moves nobody
    /// takes within their beat are dropped.
    void tick(canvas::view::Instant beat)
    {
        // The view and several cards pass the same instant. Without this return the second caller
        // would pump again, overwrite moves not yet taken and leave a time step of 0.
        if (m_beat && *m_beat == beat)
            return;
        // The first beat gives 0 and one 16 ms after the last gives 0.016. The clamp below cuts a
        // 2 s stall to 0.25 and turns an instant before the last one into 0, so no card is stepped
        // by a huge or negative time.
        m_dt = m_beat ? std::chrono::duration<float>(beat - *m_beat).count() : 0.0f;
        m_dt = std::clamp(m_dt, 0.0f, 0.25f);
        // Pairs the view's clock with the monotonic one, once; every later now() is measured from
        // this pair.
        if (!m_first_beat)
            m_first_beat.emplace(beat, platform::time::Instant::now());
        // Must be set before the pump, because now() computes from it and would otherwise return
        // the previous beat's time.
        m_beat = beat;
        m_moves = m_agents.pump(now());
        // Chosen after the pump, so that it is picked from the lanes as they now stand. The
        // previous subject goes in beside the pin.
        canvas::agents::CardSubject chosen = m_agents.roster.card_subject(m_pinned, m_subject);
        m_subject = chosen.key;
        m_who = chosen.who;
        // The notes are copied only when the sequence number has moved, so a beat without new
        // edits costs no copy.
        if (m_edits_seq != m_agents.roster.edits.seq) {
            m_edits_seq = m_agents.roster.edits.seq;
            m_edits.assign(m_agents.roster.edits.notes.begin(), m_agents.roster.edits.notes.end());
        }
    }

    float dt() const { return m_dt; }
    /// The monotonic instant of the current beat: the cards' clocks follow the view's.
    platform::time::Instant now() const
    {
        // Before the first tick there is no pair to measure from, so the real clock answers.
        if (!m_first_beat || !m_beat)
            return platform::time::Instant::now();
        // If the first beat was 10.0 s on the view's clock and 500.0 s on the monotonic one, a
        // beat at 10.5 s gives 500.5 s.
        return m_first_beat->second
            + std::chrono::duration_cast<platform::time::Duration>(*m_beat - m_first_beat->first);
    }
    /// The lane the panel cards follow: the pinned agent, else the working or newest one.
    lanes::Lane& subject()
    {
        // The key is looked up on every call, since a lane's index may change as lanes come and
        // go; do not keep the reference across ticks.
        auto& all = m_agents.roster.lanes.lanes();
        if (m_subject)
            if (std::optional<size_t> index = m_agents.roster.lanes.index(*m_subject))
                return all[*index];
        // Reached when no subject is chosen or its lane is gone. The list of lanes must not be
        // empty here.
        return all.front();
    }
    const std::optional<lanes::LaneKey>& subject_key() const { return m_subject; }
    rarar::hud::HudWho who() const { return m_who; }
    const std::vector<rarar::agent::Stimulus>& stimuli() const { return m_agents.roster.stimuli; }
    rarar::agent::Glows glows() const { return m_agents.roster.glows(); }
    bool ambient() const { return m_agents.roster.working() > 0; }
    /// The agents' edits as the IDE card replays them, oldest first, the newest 300.
    const std::vector<live_diff::card::EditNote>& edits() const { return m_edits; }
    // The span is a view and not a copy: read it before the roster is pumped again.
    std::pair<uint64_t, std::span<const rarar::lanes::SessionEvent>> task_log() const
    {
        return m_agents.roster.task_log(m_subject);
    }

private:
    canvas::agents::Agents m_agents;
    std::vector<canvas::agents::Move> m_moves;
    std::optional<std::string> m_pinned;
    // A key and not an index, so it still names the same lane after the list changes.
    std::optional<lanes::LaneKey> m_subject;
    rarar::hud::HudWho m_who;
    std::vector<live_diff::card::EditNote> m_edits;
    uint64_t m_edits_seq = 0;
    std::optional<canvas::view::Instant> m_beat;
    // The view's instant first, the monotonic one second; never changed once set.
    std::optional<std::pair<canvas::view::Instant, platform::time::Instant>> m_first_beat;
    float m_dt = 0;
    std::optional<IdeList> m_ide;
};

std::shared_ptr<Roster> make_roster(
    std::shared_ptr<live_diff::hub::SessionHub> sessions, std::shared_ptr<rarar::lanes_hub::LanesHub> hub)
{
    return std::make_shared<Roster>(std::move(sessions), std::move(hub));
}

std::shared_ptr<canvas::view::agents::Roster> as_view_roster(std::shared_ptr<Roster> roster)
{
    // The conversion has to happen where the class is complete: the header only declares it, so
    // its users cannot see the base. Both pointers share one object.
    return roster;
}

namespace {

// One body for the one live card of a panel kind, made when it first goes live and kept while the view
// lives; `Body` is the card's view, made by `make` and stepped by `step` on every beat.
template <class Body> class OnePanel final : public cards::CardKind {
public:
    using Make = std::function<Body(gui::Context<Body>&)>;
    /// Steps the body for a card `width` × `height` (world units of its body); true when it must be drawn.
    using Step = std::function<bool(
        Body&, gui::Context<Body>&, Roster&, float width, float height, bool reduce, bool live)>;

    /// `hidden_too`: the body keeps stepping while its card is not live; it is drawn again only while live.
    OnePanel(std::shared_ptr<Roster> roster, Make make, Step step, bool hidden_too = false)
        : m_roster(std::move(roster))
        , m_make(std::move(make))
        , m_step(std::move(step))
        , m_hidden_too(hidden_too)
    {
    }

    void sync(const cards::Frame& frame) override
    {
        if (!m_app)
            m_app.emplace(frame.app);
        // Cleared first, so an empty frame or a node missing from the scene leaves no card live.
        // The body and its last size stay.
        m_live.reset();
        if (frame.live.empty())
            return;
        // Only the first live card counts. Its height is taken without the title bar and never
        // below 0, so a card shorter than its title gives a body height of 0.
        if (const auto* node = frame.scene.get(frame.live.front())) {
            m_live = frame.live.front();
            m_size = { float(node->rect.w), float(std::max(node->rect.h - cards::TITLE_HEIGHT, 0.0)) };
        }
        // Made only here, after the empty-frame return: even a kind that steps while hidden has no
        // body until a card first goes live.
        if (!m_body)
            m_body = frame.app.new_entity<Body>([&](gui::Context<Body>& cx) { return m_make(cx); });
    }

    std::optional<gui::AnyElement> body(
        cards::NodeId id, const orvilan_canvas_core::scene::Node&, gui::Window&, gui::App&) override
    {
        // Any node but the live one gets nothing, as there is a single body to draw.
        if (!m_body || m_live != id)
            return std::nullopt;
        return gui::AnyElement(*m_body);
    }

    bool tick(canvas::view::Instant now, bool reduced_motion, gui::App& app) override
    {
        const bool live = m_live.has_value();
        if (!m_body || !(live || m_hidden_too))
            return false;
        // Before the step, so the body never reads the previous beat's subject or time step.
        m_roster->tick(now);
        m_body->update(app, [&](Body& body, gui::Context<Body>& cx) {
            // The step stands first in the condition, so it runs for a hidden card too; only its
            // wish to be drawn is dropped then.
            if (m_step(body, cx, *m_roster, m_size[0], m_size[1], reduced_motion, live) && live)
                cx.notify();
        });
        // Redraws are asked for through the body's own context, so this stays false even after a
        // change.
        return false;
    }

    // Forgets only which card is live; the body keeps its state for the next sync.
    void hide() override { m_live.reset(); }

private:
    std::shared_ptr<Roster> m_roster;
    Make m_make;
    Step m_step;
    std::optional<gui::Entity<Body>> m_body;
    std::optional<cards::NodeId> m_live;
    std::array<float, 2> m_size {};
    bool m_hidden_too = false;
    std::optional<gui::App> m_app;
};

} // namespace

void plug_agent_panels(
    cards::Cards& plugged, std::shared_ptr<Roster> roster, std::optional<std::filesystem::path> data_root)
{
    using orvilan_canvas_core::scene::PanelKind;
    // The folder is captured by copy because the body is made later, when a card first goes live.
    plugged.plug(cards::panel_slot(PanelKind::Agent),
        std::make_shared<OnePanel<AgentCardBody>>(
            roster,
            [data_root](auto&) { return AgentCardBody(rarar::agent_card::CANVAS_SURFACE, data_root); },
            [](AgentCardBody& body, gui::Context<AgentCardBody>&, Roster& agents, float width, float height,
                bool reduce, bool) {
                lanes::Lane& lane = agents.subject();
                return body.tick(lane.brain, agents.subject_key(), agents.who(), agents.now(), reduce,
                    agents.dt(), width, height);
            }));
    plugged.plug(cards::panel_slot(PanelKind::Telemetry),
        std::make_shared<OnePanel<TelemetryCardBody>>(
            roster, [](auto&) { return TelemetryCardBody(); },
            [](TelemetryCardBody& body, gui::Context<TelemetryCardBody>&, Roster& agents, float, float,
                bool reduce, bool) {
                return body.tick(agents.subject().brain, agents.who(), agents.now(), reduce, agents.dt());
            }));
    plugged.plug(cards::panel_slot(PanelKind::Brain),
        std::make_shared<OnePanel<BrainCardBody>>(
            roster, [data_root](auto&) { return BrainCardBody(data_root); },
            [](BrainCardBody& body, gui::Context<BrainCardBody>& cx, Roster& agents, float width,
                float height, bool reduce, bool) {
                // The body asks for its own repaints.
                (void)body.tick(agents.glows(), agents.stimuli(), agents.ambient(), reduce, width, height,
                    agents.dt(), cx);
                // False keeps the panel from notifying a second time.
                return false;
            }));
    // The only kind here that steps on while hidden; the live flag tells its body which case it is
    // in.
    plugged.plug(cards::panel_slot(PanelKind::Tasks),
        std::make_shared<OnePanel<TasksCardBody>>(
            roster, [](auto&) { return TasksCardBody(); },
            [](TasksCardBody& body, gui::Context<TasksCardBody>&, Roster& agents, float, float, bool,
                bool live) {
                const auto [resets, events] = agents.task_log();
                return body.tick(agents.subject_key(), agents.who(), resets, events, live, agents.now());
            },
            true));
    plugged.plug(cards::panel_slot(PanelKind::Ide),
        std::make_shared<OnePanel<IdeCardBody>>(
            roster, [](gui::Context<IdeCardBody>& cx) { return IdeCardBody(cx.now()); },
            [](IdeCardBody& body, gui::Context<IdeCardBody>& cx, Roster& agents, float width, float height,
                bool, bool live) {
                // The whole list goes in on every beat, notes handed over before included.
                body.take(agents.edits(), live);
                // The body asks for its own repaints.
                body.tick(gui::Size { width, height }, cx.now(), cx);
                if (!live) {
                    agents.ide_list(std::nullopt);
                } else {
                    // Filled after the body's tick, so it carries the size, scroll and caret which
                    // that tick left.
                    Roster::IdeList list;
                    for (const auto* file : body.player.stats.files_by_recent())
                        list.files.push_back(file->path);
                    list.width = body.size.width;
                    list.height = body.size.height;
                    // The list moves its entries up by its offset.
                    list.scroll = -body.files_scroll.offset().y;
                    list.caret = body.caret();
                    agents.ide_list(std::move(list));
                }
                return false;
            }));
}

} // namespace canvas::panels
