/*
 * Backs the view's agents, the panel cards and the IDE card's replay with one shared object, so
 * all three show the same moment. `follow_agents` stores that object in three option fields, and
 * `view_options` puts it together with the profile's options, the card kinds and the shared hubs.
 * The first call with a new beat time pumps the agents and refreshes the cached moves, subject and
 * edits; further calls with the same time change nothing. The getters read what that pump left
 * behind, so a beat has to be ticked before its results are read.
 */
#include "canvas/panels/live_agents.hpp"

#include "agents/live_diff/card_feed.hpp"
#include "agents/live_diff/hub.hpp"
#include "agents/rarar/lanes_hub.hpp"
#include "brain/rarar/followed.hpp"
#include "canvas/agents/roster.hpp"
#include "canvas/browser/view/kind.hpp"
#include "canvas/terminal/card/kind.hpp"
#include "canvas/view/agents.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace canvas::panels {

namespace {

namespace lanes = rarar::lanes;

// One roster for the view's agents, the agent its panel cards follow and the edits its IDE card replays,
// pumped once per beat of the canvas's clock: by the view first, else by whichever card asks first.
class Roster final : public canvas::view::agents::Roster,
                     public rarar::lanes::Followed,
                     public live_diff::card::EditFeed {
public:
    Roster(
        std::shared_ptr<live_diff::hub::SessionHub> sessions, std::shared_ptr<rarar::lanes_hub::LanesHub> hub)
        : m_agents(std::move(sessions), std::move(hub), platform::time::Instant::now())
    {
    }

    // What the view reads.
    std::vector<canvas::agents::Member> members() const override { return m_agents.roster.members(); }
    std::vector<canvas::agents::Move> take_moves(canvas::view::Instant beat) override
    {
        // Does nothing when a card has already ticked this beat; the moves of that pump are then
        // still waiting here.
        tick(beat);
        // Leaves an empty list behind, so a second call within the beat gets no moves and none is
        // played twice.
        return std::exchange(m_moves, {});
    }
    std::vector<canvas::agents::TrailRow> trail(orvilan_canvas_core::scene::PanelKind kind) const override
    {
        const auto& rows = m_agents.roster.trail(uint8_t(kind));
        return { rows.begin(), rows.end() };
    }
    // Takes effect at the next new beat, since only `tick` asks the roster for a subject.
    void pin(const std::optional<std::string>& agent) override { m_pinned = agent; }
    std::optional<orvilan_canvas_core::geom::V2> ide_spot(
        const std::string& agent, const std::string& file) const override
    {
        if (!m_ide)
            return std::nullopt;
        // The agent whose edit plays sits on its caret; the others on their file's entry.
        if (const auto& caret = m_ide->caret;
            caret && caret->who == agent && live_diff::card::same_file(caret->file, file))
            return orvilan_canvas_core::geom::V2 { caret->x, caret->y };
        // The first listed file that matches wins, and its index, with the card's size and scroll,
        // gives the spot. A file that is not in the list has no spot.
        for (size_t index = 0; index < m_ide->files.size(); ++index)
            if (live_diff::card::same_file(m_ide->files[index], file))
                return canvas::view::agents::file_spot(
                    index, m_ide->files.size(), m_ide->width, m_ide->height, m_ide->scroll);
        return std::nullopt;
    }

    // What the IDE card is fed.
    std::span<const live_diff::card::EditNote> edits() const override { return m_edits; }
    // An empty `list` clears the stored one, after which `ide_spot` finds nothing.
    void ide_list(std::optional<live_diff::card::IdeList> list) override { m_ide = std::move(list); }

    // What the panel cards follow. Moves nobody takes within their beat are dropped.
    void tick(std::chrono::nanoseconds beat) override
    {
        // A second pump in the same beat would overwrite `m_moves` before the view had taken them.
        if (m_beat && *m_beat == beat)
            return;
        // Seconds since the last beat, 0 on the first. The clamp keeps animations from jumping:
        // beats 3 s apart give 0.25, and a beat earlier than the last gives 0.
        m_dt = m_beat ? std::chrono::duration<float>(beat - *m_beat).count() : 0.0f;
        m_dt = std::clamp(m_dt, 0.0f, 0.25f);
        // Set once and kept: the pair ties the canvas's clock to the platform's, and `now`
        // measures from it.
        if (!m_first_beat)
            m_first_beat.emplace(beat, platform::time::Instant::now());
        // Has to come before the pump, whose `now()` reads `m_beat`; otherwise the agents would be
        // pumped with the previous beat's time.
        m_beat = beat;
        m_moves = m_agents.pump(now());
        // Chosen after the pump, from the updated roster. The previous subject goes in beside the
        // pinned agent.
        canvas::agents::CardSubject chosen = m_agents.roster.card_subject(m_pinned, m_subject);
        m_subject = chosen.key;
        m_who = chosen.who;
        // Copies the notes only when their sequence number has moved. The copy invalidates spans
        // that `edits` gave out earlier, so a span must not be held across beats.
        if (m_edits_seq != m_agents.roster.edits.seq) {
            m_edits_seq = m_agents.roster.edits.seq;
            m_edits.assign(m_agents.roster.edits.notes.begin(), m_agents.roster.edits.notes.end());
        }
    }
    float dt() const override { return m_dt; }
    platform::time::Instant now() const override
    {
        if (!m_first_beat || !m_beat)
            return platform::time::Instant::now();
        // Follows the beat, not the wall clock: if the first beat was 10 s at instant T, a beat of
        // 12.5 s gives T plus 2.5 s, and the result stands still within a beat.
        return m_first_beat->second
            + std::chrono::duration_cast<platform::time::Duration>(*m_beat - m_first_beat->first);
    }
    lanes::Lane& subject() override
    {
        auto& all = m_agents.roster.lanes.lanes();
        // The key may name a lane that is no longer there, so it is looked up at each call. The
        // fallback to the first lane relies on the list never being empty.
        if (m_subject)
            if (std::optional<size_t> index = m_agents.roster.lanes.index(*m_subject))
                return all[*index];
        return all.front();
    }
    const std::optional<lanes::LaneKey>& subject_key() const override { return m_subject; }
    rarar::hud::HudWho who() const override { return m_who; }
    std::pair<uint64_t, std::span<const live_diff::transcript::SessionEvent>> task_log() const override
    {
        return m_agents.roster.task_log(m_subject);
    }
    const std::vector<rarar::agent::Stimulus>& stimuli() const override { return m_agents.roster.stimuli; }
    rarar::agent::Glows glows() const override { return m_agents.roster.glows(); }
    bool ambient() const override { return m_agents.roster.working() > 0; }

private:
    canvas::agents::Agents m_agents;
    std::vector<canvas::agents::Move> m_moves;
    std::optional<std::string> m_pinned;
    std::optional<lanes::LaneKey> m_subject;
    rarar::hud::HudWho m_who;
    std::vector<live_diff::card::EditNote> m_edits;
    uint64_t m_edits_seq = 0;
    std::optional<canvas::view::Instant> m_beat;
    std::optional<std::pair<canvas::view::Instant, platform::time::Instant>> m_first_beat;
    float m_dt = 0;
    std::optional<live_diff::card::IdeList> m_ide;
};

} // namespace

void follow_agents(canvas::view::ViewOptions& options, std::shared_ptr<live_diff::hub::SessionHub> sessions,
    std::shared_ptr<rarar::lanes_hub::LanesHub> lanes)
{
    // One object behind all three fields: separate rosters would each pump the hubs and choose a
    // subject of their own.
    auto roster = std::make_shared<Roster>(std::move(sessions), std::move(lanes));
    options.roster = roster;
    options.followed = roster;
    options.edits = roster;
}

void plug_own(canvas::view::cards::Cards& cards)
{
    canvas::terminal::card::plug_terminals(cards);
    canvas::browser::view::plug_browsers(cards);
}

canvas::view::ViewOptions view_options(bool standalone, const std::optional<std::filesystem::path>& data_root)
{
    canvas::view::ViewOptions options = canvas::view::CanvasView::profile_options(standalone);
    // Without a folder of its own the view keeps whatever the profile's options hold.
    if (data_root)
        options.data_root = data_root;
    options.cards = plug_own;
    follow_agents(options, live_diff::hub::shared(), rarar::lanes_hub::shared());
    return options;
}

} // namespace canvas::panels
