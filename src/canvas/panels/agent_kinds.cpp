#include "canvas/panels/agent_kinds.hpp"

#include "brain/rarar/lanes_hub.hpp"
#include "brain/rarar/lanes_set.hpp"
#include "brain/rarar/panel_cards.hpp"
#include "brain/rarar/stage_card.hpp"
#include "gui/core/app.hpp"
#include "gui/element/element.hpp"
#include "live_diff/card.hpp"
#include "orvilan_canvas_core/scene.hpp"
#include "plan_view/claude.hpp"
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

class Roster {
public:
    explicit Roster(std::shared_ptr<rarar::lanes_hub::LanesHub> hub)
        : m_hub(std::move(hub))
    {
    }

    /// Once per beat of the canvas's clock, whichever card asks first.
    void tick(canvas::view::Instant beat)
    {
        if (m_beat && *m_beat == beat)
            return;
        m_dt = m_beat ? std::chrono::duration<float>(beat - *m_beat).count() : 0.0f;
        m_dt = std::clamp(m_dt, 0.0f, 0.25f);
        if (!m_first_beat)
            m_first_beat.emplace(beat, platform::time::Instant::now());
        m_beat = beat;
        const platform::time::Instant now = this->now();
        m_stimuli.clear();
        take_reports(now);
        const auto step
            = std::chrono::duration_cast<platform::time::Duration>(std::chrono::duration<float>(m_dt));
        const size_t followed = m_lanes.primary();
        for (size_t index = 0; index < m_lanes.lanes().size(); ++index) {
            std::vector<rarar::agent::Stimulus> fired = m_lanes.lanes()[index].brain.tick(step);
            if (index == followed)
                m_stimuli.insert(m_stimuli.end(), fired.begin(), fired.end());
        }
        m_lanes.sweep(now);
    }

    float dt() const { return m_dt; }
    /// The monotonic instant of the current beat: the cards' clocks follow the view's.
    platform::time::Instant now() const
    {
        if (!m_first_beat || !m_beat)
            return platform::time::Instant::now();
        return m_first_beat->second
            + std::chrono::duration_cast<platform::time::Duration>(*m_beat - m_first_beat->first);
    }
    lanes::Lane& subject() { return m_lanes.lanes()[m_lanes.primary()]; }
    rarar::hud::HudWho who()
    {
        rarar::hud::HudWho who;
        who.agent = subject().kind;
        who.focused = m_lanes.focus().has_value();
        for (const lanes::Lane& lane : m_lanes.lanes())
            if (lane.key && !lane.gone_at)
                ++who.lanes;
        return who;
    }
    const std::vector<rarar::agent::Stimulus>& stimuli() const { return m_stimuli; }

    /// A lane's events since it was born, for the tasks card; its generation grows whenever the log
    /// starts again (a rebirth or a trim), so that a reader knows its place is lost.
    struct TaskLog {
        uint64_t generation = 0;
        std::vector<rarar::lanes::SessionEvent> events;
    };
    /// The agents' edits as the IDE card replays them, oldest first, the newest 300.
    const std::vector<live_diff::card::EditNote>& edits() const { return m_edits; }

    const TaskLog* task_log(const std::optional<lanes::LaneKey>& key) const
    {
        if (!key)
            return nullptr;
        for (const auto& [owner, log] : m_logs)
            if (owner == *key)
                return &log;
        return nullptr;
    }
    bool ambient() const
    {
        return std::any_of(m_lanes.lanes().begin(), m_lanes.lanes().end(),
            [](const lanes::Lane& lane) { return lane.is_active(); });
    }

private:
    void take_reports(platform::time::Instant now)
    {
        if (!m_hub)
            return;
        if (!m_feed)
            m_feed.emplace(m_hub->subscribe());
        m_hub->pump();
        const size_t followed = m_lanes.primary();
        for (const lanes::LaneReport& report : m_feed->take()) {
            if (const auto* born = report.get<lanes::LaneReport::Born>()) {
                m_lanes.born(born->key, born->meta, born->backlog, now);
                TaskLog& log = log_of(born->key);
                log.generation = ++m_generations;
                log.events.assign(born->backlog.begin(), born->backlog.end());
                if (const std::optional<size_t> found = m_lanes.index(born->key))
                    for (const auto& event : born->backlog)
                        note_edit(m_lanes.lanes()[*found], event, false);
            } else if (const auto* events = report.get<lanes::LaneReport::Events>()) {
                const std::optional<size_t> found = m_lanes.index(events->key);
                if (!found)
                    continue;
                TaskLog& log = log_of(events->key);
                log.events.insert(log.events.end(), events->events.begin(), events->events.end());
                if (log.events.size() > MAX_LOG) {
                    log.events.erase(log.events.begin(), log.events.end() - std::ptrdiff_t(MAX_LOG / 2));
                    log.generation = ++m_generations;
                }
                for (const auto& event : events->events) {
                    lanes::Lane& lane = m_lanes.lanes()[*found];
                    note_edit(lane, event, true);
                    plan_view::claude::observe(*lane.tracker, event);
                    std::vector<rarar::agent::Stimulus> fired = lane.brain.observe(event);
                    if (*found == followed)
                        m_stimuli.insert(m_stimuli.end(), fired.begin(), fired.end());
                }
            } else if (const auto* gone = report.get<lanes::LaneReport::Gone>()) {
                m_lanes.gone(gone->key, now);
                std::erase_if(m_logs, [&](const auto& entry) { return entry.first == gone->key; });
            }
        }
    }

    void note_edit(const lanes::Lane& lane, const rarar::lanes::SessionEvent& event, bool live)
    {
        const auto* edit = event.get<rarar::lanes::SessionEvent::Edit>();
        if (!edit || !lane.key)
            return;
        std::string key = std::visit(
            [](const auto& value) {
                if constexpr (requires { value.path; })
                    return value.path.string();
                else
                    return std::string(*value.id);
            },
            lane.key->value);
        std::string name(*lane.label());
        if (edit->edit->stamp.sidechain) {
            key += "#helper";
            name += " helper";
        }
        // A catch-up can hand over an edit the log already holds.
        for (const live_diff::card::EditNote& note : m_edits)
            if (note.key == key && *note.edit == *edit->edit)
                return;
        const auto agent = live_diff::card::AgentKind(uint8_t(lane.key->kind()));
        m_edits.push_back(live_diff::card::EditNote { .key = std::move(key),
            .name = std::move(name),
            .edit = edit->edit,
            .seq = ++m_edit_seq,
            .live = live,
            .agent = agent });
        if (m_edits.size() > MAX_EDITS)
            m_edits.erase(m_edits.begin());
    }

    TaskLog& log_of(const lanes::LaneKey& key)
    {
        for (auto& [owner, log] : m_logs)
            if (owner == key)
                return log;
        return m_logs.emplace_back(key, TaskLog {}).second;
    }

    // Past this a log keeps its newer half.
    static constexpr size_t MAX_LOG = 8000;
    static constexpr size_t MAX_EDITS = 300;

    std::shared_ptr<rarar::lanes_hub::LanesHub> m_hub;
    std::optional<rarar::lanes_hub::LaneFeed> m_feed;
    std::vector<std::pair<lanes::LaneKey, TaskLog>> m_logs;
    uint64_t m_generations = 0;
    std::vector<live_diff::card::EditNote> m_edits;
    uint64_t m_edit_seq = 0;
    lanes::Lanes m_lanes;
    std::optional<canvas::view::Instant> m_beat;
    std::optional<std::pair<canvas::view::Instant, platform::time::Instant>> m_first_beat;
    float m_dt = 0;
    std::vector<rarar::agent::Stimulus> m_stimuli;
};

std::shared_ptr<Roster> make_roster(std::shared_ptr<rarar::lanes_hub::LanesHub> hub)
{
    return std::make_shared<Roster>(std::move(hub));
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
        m_live.reset();
        if (frame.live.empty())
            return;
        if (const auto* node = frame.scene.get(frame.live.front())) {
            m_live = frame.live.front();
            m_size = { float(node->rect.w), float(std::max(node->rect.h - cards::TITLE_HEIGHT, 0.0)) };
        }
        if (!m_body)
            m_body = frame.app.new_entity<Body>([&](gui::Context<Body>& cx) { return m_make(cx); });
    }

    std::optional<gui::AnyElement> body(
        cards::NodeId id, const orvilan_canvas_core::scene::Node&, gui::Window&, gui::App&) override
    {
        if (!m_body || m_live != id)
            return std::nullopt;
        return gui::AnyElement(*m_body);
    }

    bool tick(canvas::view::Instant now, bool reduced_motion, gui::App& app) override
    {
        const bool live = m_live.has_value();
        if (!m_body || !(live || m_hidden_too))
            return false;
        m_roster->tick(now);
        m_body->update(app, [&](Body& body, gui::Context<Body>& cx) {
            if (m_step(body, cx, *m_roster, m_size[0], m_size[1], reduced_motion, live) && live)
                cx.notify();
        });
        return false;
    }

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

rarar::stage_card::RegionGlows roster_glows(Roster& roster)
{
    const rarar::agent::AgentBrain& brain = roster.subject().brain;
    rarar::stage_card::RegionGlows glows = brain.glows;
    const auto memory = rarar::agent::index(rarar::agent::Region::Memory);
    glows[memory].first = rarar::telemetry_card::region_glows(brain)[memory];
    return glows;
}

} // namespace

void plug_agent_panels(
    cards::Cards& plugged, std::shared_ptr<Roster> roster, std::optional<std::filesystem::path> data_root)
{
    using orvilan_canvas_core::scene::PanelKind;
    plugged.plug(cards::panel_slot(PanelKind::Agent),
        std::make_shared<OnePanel<AgentCardBody>>(
            roster,
            [data_root](auto&) { return AgentCardBody(rarar::agent_card::CANVAS_SURFACE, data_root); },
            [](AgentCardBody& body, gui::Context<AgentCardBody>&, Roster& agents, float width, float height,
                bool reduce, bool) {
                lanes::Lane& lane = agents.subject();
                return body.tick(
                    lane.brain, lane.key, agents.who(), agents.now(), reduce, agents.dt(), width, height);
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
                (void)body.tick(roster_glows(agents), agents.stimuli(), agents.ambient(), reduce, width,
                    height, agents.dt(), cx);
                return false;
            }));
    plugged.plug(cards::panel_slot(PanelKind::Tasks),
        std::make_shared<OnePanel<TasksCardBody>>(
            roster, [](auto&) { return TasksCardBody(); },
            [](TasksCardBody& body, gui::Context<TasksCardBody>&, Roster& agents, float, float, bool,
                bool live) {
                const lanes::Lane& lane = agents.subject();
                const Roster::TaskLog* log = agents.task_log(lane.key);
                const std::span<const rarar::lanes::SessionEvent> events = log
                    ? std::span<const rarar::lanes::SessionEvent>(log->events)
                    : std::span<const rarar::lanes::SessionEvent>();
                return body.tick(
                    lane.key, agents.who(), log ? log->generation : 0, events, live, agents.now());
            },
            true));
    plugged.plug(cards::panel_slot(PanelKind::Ide),
        std::make_shared<OnePanel<IdeCardBody>>(
            roster, [](gui::Context<IdeCardBody>& cx) { return IdeCardBody(cx.now()); },
            [](IdeCardBody& body, gui::Context<IdeCardBody>& cx, Roster& agents, float width, float height,
                bool, bool live) {
                body.take(agents.edits(), live);
                // The body asks for its own repaints.
                body.tick(gui::Size { width, height }, cx.now(), cx);
                return false;
            }));
}

} // namespace canvas::panels
