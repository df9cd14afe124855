/*
 * Runs the brain window, turning session and lane events into glowing regions and moving signals
 * on a stage with panels around it. The centre is tick: it drains the feeds, advances lanes,
 * simulation and slides, then compares digests of what is shown with earlier ones and asks for the
 * smallest repaint that covers the change, through refresh_parts or else a whole build. Keys,
 * drags and scrolling change state and call wake, so that the next tick draws it. make_view sets
 * the runtime and the stage view before it starts the ticks.
 */
#include "brain/rarar/brain_window.hpp"

#include "brain/inspector/target.hpp"
#include "brain/rarar/inspect.hpp"
#include "gui/platform/inspector.hpp"
#include "window_host/onboarding_view/window_tour.hpp"

#include "agents/plan_view/claude.hpp"
#include "brain/rarar/vitals.hpp"
#include "brain/rarar/window.hpp"
#include "gui/core/executor.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "plan_view/hub.hpp"
#include "registry/links.hpp"
#include "shell/frame_trace.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>

namespace palette = gui::kit::palette;

namespace rarar::window {

namespace transcript = live_diff::transcript;

using Cx = gui::Context<BrainWindow>;
using transcript::SessionEvent;

namespace {

constexpr float SLIDE_SECONDS = 0.18f;

float seconds_of(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<float>(duration).count();
}

/// (glow, tint) of one region in one lane, with Memory lit by the context and a compaction.
std::pair<float, uint32_t> lane_region_glow(const lanes::Lane& lane, agent::Region region)
{
    const agent::AgentBrain& brain = lane.brain;
    if (region != agent::Region::Memory)
        return brain.glows[agent::index(region)];
    const float fill = window::context_fill(brain.context_tokens, brain.model);
    const float flash = brain.compaction_flash;
    // The context alone lights Memory to four fifths of its fill, so events and compactions can
    // still stand out: with fill 0.5 it gives 0.4, and an event glow of 0.6 wins.
    const float glow = std::max({ 0.8f * fill, brain.glows[agent::index(region)].first, flash });
    // The colour compares the flash with the plain fill, not with the scaled one. With fill 0.7, a
    // flash of 0.75 shows the compacting colour, and once it fades to 0.65 the context colour
    // returns although the flash still sets the glow.
    return { glow, flash > fill ? palette::ACTIVITY_COMPACTING : palette::CONTEXT };
}

std::optional<transcript::SharedText> shared_or_none(const std::optional<std::string>& text)
{
    // An empty text counts as none, so a session with a blank title gives its lane no title at
    // all.
    if (!text || text->empty())
        return std::nullopt;
    return transcript::shared_text(*text);
}

/// One slide moved toward its flag by a frame.
float slide_towards(float value, bool open, float dt)
{
    // The limits make a slide land exactly on 0 or 1. covered_sides and refresh_parts compare with
    // 1 and would not see a slide that stopped just short of it.
    return open ? std::min(value + dt / SLIDE_SECONDS, 1.0f) : std::max(value - dt / SLIDE_SECONDS, 0.0f);
}

uint64_t mix_digest(uint64_t digest, uint64_t value)
{
    // FNV-1a over the value's bytes: cheap and stable within a run, which is all a repaint test needs.
    for (int shift = 0; shift < 64; shift += 8) {
        // Takes the lowest byte first and folds in all eight. The result depends on the order of
        // the values, so a digest has to add its fields in the same order each time.
        digest ^= (value >> shift) & 0xFF;
        digest *= 0x100000001B3ull;
    }
    return digest;
}

uint64_t quantised(float value, float steps)
{
    // Changes smaller than a step mostly vanish: with 256 steps, 0.500 and 0.501 both give 128.
    // The signed integer in between keeps negative values such as a pitch of -12 defined, which a
    // direct cast from a negative float to unsigned is not.
    return uint64_t(int64_t(std::lround(double(value) * double(steps))));
}

} // namespace

Instant clock_now(const gui::App& app)
{
    // Wraps the application's own time as an Instant, so that the view's times follow that clock;
    // make_view uses it to replace the start times the constructor took from Instant::now.
    return Instant(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(app.now())));
}

bool BrainWindow::notice_shown() const
{
    // Shown while fewer than 4 whole seconds have passed since it was posted.
    return notice && current_time.duration_since(notice->second) < NOTICE_TIME;
}

// The switch has no default, so a compiler that checks enum switches can report a kind added
// later. Until it gets a case, such a kind takes Claude's colour.
uint32_t agent_colour(AgentKind agent)
{
    switch (agent) {
    case AgentKind::Codex:
        return palette::CODEX;
    case AgentKind::Myrd:
        return palette::MYRD;
    case AgentKind::Claude:
        break;
    }
    return palette::CLAUDE;
}

// Cubic ease-out: quick at first and slow at the end, so t = 0.5 is already 1 - 0.125 = 0.875 of
// the way. Values outside 0 to 1 are clamped.
float ease(float t)
{
    const float rest = 1.0f - std::clamp(t, 0.0f, 1.0f);
    return 1.0f - rest * rest * rest;
}

BrainSources BrainSources::thread_hubs()
{
    BrainSources sources;
    sources.session_hub = live_diff::hub::shared();
    sources.lanes_hub = lanes_hub::shared();
    sources.plan_hub = plan_view::hub::shared();
    return sources;
}

// Members are initialised in the order of their declaration, so hud has to be declared before
// settings: hud reads and copies the store that settings then moves away. In the same way
// opened_at comes before the two times copied from it. Without a store the card starts from
// default settings.
BrainWindow::BrainWindow(models::SharedModel model,
    std::optional<settings::BrainSettingsStore> settings_store, gui::FocusHandle focus, bool standalone_in,
    BrainSources sources)
    : stage(std::move(model))
    , lanes(Instant::now())
    , hud(settings_store ? settings_store->load().hud : settings::HudSettings {}, settings_store)
    , settings(std::move(settings_store))
    , opened_at(Instant::now())
    , last_tick(opened_at)
    , current_time(opened_at)
    , focus_handle(std::move(focus))
    , standalone(standalone_in)
    , m_sources(std::move(sources))
{
    // A missing hub leaves its feed empty, and the matching take function then returns at once, so
    // the window also runs without hubs.
    if (m_sources.session_hub)
        m_session_feed = m_sources.session_hub->subscribe();
    if (m_sources.lanes_hub)
        m_lane_feed = m_sources.lanes_hub->subscribe();
}

// --- Lifecycle and commands

void BrainWindow::start_refresh(Cx& cx)
{
    m_ticks.start(cx);
}

void BrainWindow::wake(Cx& cx)
{
    // Makes the next tick ask for a whole build even when no digest moved; the tick clears the
    // flag when it has used it.
    m_fast_ticks_due = true;
    m_ticks.wake(cx);
}

// Closes the picker even when the chosen model is already shown. A failed load posts a notice and
// leaves the stage and the saved choice as they were; a good one is put on the stage first and
// saved after, so a failed save costs no more than the memory of the choice.
void BrainWindow::switch_model(models::BrainModelId id)
{
    picker_open = false;
    if (id == stage.model->id)
        return;
    auto loaded = m_sources.load_model ? m_sources.load_model(id) : models::load(id);
    if (!loaded) {
        notice.emplace(std::string(models::caption(id)) + " COULD NOT LOAD (" + loaded.error().text() + ")",
            current_time);
        return;
    }
    stage.switch_to(*loaded);
    // The hovered index was picked in the old model's scene and would point at something else in
    // the new one.
    hover.reset();
    notice.emplace("MODEL \u00b7 " + std::string(models::caption(id)), current_time);
    if (!settings)
        return;
    // Loads before saving, so that the other stored fields, such as the card's settings, are
    // written back with the new model.
    settings::BrainSettingsV2 saved = settings->load();
    saved.model = id;
    saved.version = 2;
    if (Result<void> written = settings->save(saved); !written)
        std::cerr << "orvilan-desktop: brain settings could not save: " << written.error().text() << "\n";
}

void BrainWindow::cycle_model()
{
    const auto current = size_t(stage.model->id);
    // Uses the id as a position, so ids have to match the order of ALL_MODELS; the last model is
    // followed by the first.
    switch_model(models::ALL_MODELS[(current + 1) % models::ALL_MODELS.size()]);
}

// Has to follow each change of the lane focus. It clears the card's refresh mark, so that the next
// tick samples the card even when the followed lane has no key, and tells the plan hub which plan
// to peek at.
void BrainWindow::focus_changed()
{
    hud.refreshed.reset();
    if (!m_sources.plan_hub)
        return;
    std::optional<plan_view::peek::PeekTarget> target;
    const std::optional<LaneKey>& focus = lanes.focus();
    // The first lane is the one the session hub feeds, so focusing it asks for no peek; another
    // lane does so if it has a plan path.
    if (focus && focus != lanes.lanes().front().key)
        if (std::optional<std::filesystem::path> path = focus->plan_path())
            target = plan_view::peek::PeekTarget { *path, focus->kind() };
    // With no target and nothing peeked the hub is left alone. If something is peeked, the empty
    // target is still passed on to replace it.
    if (!target && !m_sources.plan_hub->peeked())
        return;
    m_sources.plan_hub->peek(std::move(target));
}

void BrainWindow::toggle_lane_focus(std::optional<LaneKey> key)
{
    // The key that already has the focus clears it, and so does an empty key: it either equals an
    // empty focus or is itself the new, empty one.
    std::optional<LaneKey> next = key == lanes.focus() ? std::nullopt : std::move(key);
    lanes.set_focus(std::move(next));
    focus_changed();
}

void BrainWindow::toggle_cable(gui::App& app)
{
    const registry::LinkOffer* cable = registry::find_link(app, "cable");
    if (!cable)
        return;
    if (cable->shown()) {
        cable->close(app);
    } else if (auto opened = open_cable(runtime.lock(), app); !opened) {
        std::cerr << "orvilan-desktop: cable overlay could not open: " << opened.error().text() << "\n";
    }
    // Asks again after the attempt, so what is remembered is what really shows: a cable that
    // failed to open is remembered as not shown.
    cable->remember(cable->shown());
}

bool BrainWindow::inspecting(const gui::Window& window, gui::App& app) const
{
    return window_host::inspecting(window, app);
}

void BrainWindow::toggle_inspector(gui::Window& window, gui::Context<BrainWindow>& cx)
{
    std::shared_ptr<BrainRuntime> record = runtime.lock();
    if (!record)
        return;
    // The stage's objects are named by the atlas brain's own pick.
    using CanvasPick = std::function<std::optional<inspector::InspectTarget>(gui::Point)>;
    // Sets the pick just before the inspector is turned on, not when it is about to be turned off.
    // The pick captures the shared scene and the model's cell rather than this view or the present
    // model, so it reads whichever model the cell holds when the pointer picks.
    if (!inspecting(window, cx))
        window_host::canvas_pick(window.id(),
            CanvasPick([scene = stage.scene, model = stage.model_cell](
                           gui::Point at) -> std::optional<inspector::InspectTarget> {
                std::optional<inspector::InspectTarget> target;
                model->read([&](const models::SharedModel& shown) {
                    if (shown)
                        scene->read([&](const render::RararScene& drawn) {
                            target = inspect::rarar_target(drawn, *shown, { at.x, at.y });
                        });
                });
                return target;
            }),
            cx);
    // A returned text is the reason the inspector did not toggle, and it goes to the user as a
    // notice.
    if (auto failed = window_host::toggle_inspector(*record, window, cx))
        notice = std::pair(std::move(*failed), current_time);
}

void BrainWindow::show_git(gui::App& app)
{
    std::shared_ptr<BrainRuntime> record = runtime.lock();
    // A view without a living runtime, or a runtime without show_window, gives an error here, so
    // both cases end in the same notice as a window that failed to open.
    Result<void> shown = record && record->show_window
        ? record->show_window("git", app)
        : Result<void>(Error("the git window cannot open from here"));
    if (!shown)
        notice.emplace("GIT COULD NOT OPEN: " + shown.error().text(), current_time);
}

std::optional<registry::PanelSubject> BrainWindow::shown_subject(const lanes::Lane& lane) const
{
    // A lane without a key follows no session yet, so the panels get no subject.
    if (!lane.key)
        return std::nullopt;
    registry::PanelSubject subject;
    subject.agent = lane.kind == AgentKind::Codex ? "codex"
        : lane.kind == AgentKind::Myrd            ? "myrd"
                                                  : "claude";
    // Myrd lanes carry their session id in the key. For the others it is the transcript's file
    // name without its extension: a path ending in "1234.jsonl" gives "1234". Without a path both
    // fields stay empty.
    if (const auto* myrd = lane.key->get<LaneKey::Myrd>()) {
        subject.session_id = *myrd->id;
    } else {
        subject.transcript = lane.key->plan_path().value_or(std::filesystem::path());
        subject.session_id = subject.transcript.stem().string();
    }
    // Only the followed Claude Code session tells its working folder; a lane knows its folder's name alone.
    if (followed_session && followed_session->cwd && subject.transcript == followed_session->path)
        subject.working_folder = *followed_session->cwd;
    return subject;
}

// Gives two answers: whether the plan panel is moving, which keeps the ticks at frame pace, and
// whether the git or tasks panel changed what this window draws, which makes tick build the whole
// window.
std::pair<bool, bool> BrainWindow::tick_panels(const lanes::Lane& shown, Cx& cx)
{
    if (!panels_asked) {
        // Marked before the panels are made, so that one which cannot be made is not asked for
        // again on each tick.
        panels_asked = true;
        registry::PanelHost host;
        // The panels belong to this view and keep these functions, so the functions hold the view
        // weakly; a strong handle would keep both alive for good.
        host.hide = [weak = cx.weak_entity()](gui::App& app) {
            (void)weak.update(app, [](BrainWindow& self, gui::Context<BrainWindow>& bcx) {
                self.plan_open = false;
                self.wake(bcx);
            });
        };
        host.notice = [weak = cx.weak_entity()](std::string text, gui::App& app) {
            (void)weak.update(app, [&](BrainWindow& self, gui::Context<BrainWindow>& bcx) {
                self.notice.emplace(std::move(text), self.current_time);
                self.wake(bcx);
            });
        };
        host.show_window = [runtime = this->runtime](std::string_view key, gui::App& app) -> Result<void> {
            std::shared_ptr<BrainRuntime> record = runtime.lock();
            if (!record || !record->show_window)
                return Error("the " + std::string(key) + " window cannot open from here");
            return record->show_window(key, app);
        };
        host.standalone = standalone;
        plan_panel = registry::make_panel(cx, "plan", host);
        registry::PanelHost tasks_host = host;
        // The tasks panel sits in the side panel, so its copy of the host closes that one instead
        // of the plan panel.
        tasks_host.hide = [weak = cx.weak_entity()](gui::App& app) {
            (void)weak.update(app, [](BrainWindow& self, gui::Context<BrainWindow>& bcx) {
                self.side_open = false;
                self.wake(bcx);
            });
        };
        hosted_tasks = registry::make_panel(cx, "tasks", std::move(tasks_host));
        git_panel = registry::make_panel(cx, "git", std::move(host));
    }
    bool drawn_changed = git_panel && git_panel->tick(cx);
    if (hosted_tasks) {
        hosted_tasks->set_shown(side_open && tasks_tab, cx);
        // The call stands left of the operator so that the tasks panel ticks even when the git
        // panel has already reported a change.
        drawn_changed = hosted_tasks->tick(cx) || drawn_changed;
    }
    if (!plan_panel)
        return { false, drawn_changed };
    // Made of the lane's key and agent and the followed session alone: made again when one of them moves,
    // not every tick (a path, its stem and the names).
    if (!m_subject_made || m_subject_session != m_sessions_followed || m_subject_made->second != shown.kind
        || m_subject_made->first != shown.key) {
        // The marks are stored before the subject is compared, so a key or session that changes
        // but yields the same subject is worked out once and does not restart the plan panel.
        m_subject_made.emplace(shown.key, shown.kind);
        m_subject_session = m_sessions_followed;
        std::optional<registry::PanelSubject> subject = shown_subject(shown);
        if (subject != plan_subject) {
            plan_subject = std::move(subject);
            plan_panel->follow(plan_subject, cx);
        }
    }
    // Active while shown and until its slide out ends, so that its leases go with it.
    plan_panel->set_shown(plan_open || plan_slide > 0.0f, cx);
    return { plan_panel->tick(cx), drawn_changed };
}

// --- The frame step

size_t BrainWindow::followed_lane() const
{
    // A focused lane that has gone, or is no longer in the list, gives way to the primary one. The
    // result is an index, good only until lanes are added or swept.
    if (const std::optional<LaneKey>& focus = lanes.focus())
        if (std::optional<size_t> found = lanes.index(*focus); found && !lanes.lanes()[*found].gone_at)
            return *found;
    return lanes.primary();
}

std::pair<float, uint32_t> BrainWindow::region_glow(agent::Region region) const
{
    if (lanes.focus())
        return lane_region_glow(lanes.lanes()[followed_lane()], region);
    std::pair<float, uint32_t> best { 0.0f, 0u };
    for (const lanes::Lane& lane : lanes.lanes()) {
        if (lane.gone_at)
            continue;
        auto [glow, colour] = lane_region_glow(lane, region);
        if (colour_by_agent && glow > 0.0f)
            colour = agent_colour(lane.kind);
        if (glow > best.first)
            best = { glow, colour };
    }
    return best;
}

void BrainWindow::apply_stimuli(size_t lane, const std::vector<agent::Stimulus>& stimuli)
{
    if (stimuli.empty())
        return;
    const float weight = lanes.weight(lane);
    const uint32_t own = agent_colour(lanes.lanes()[lane].kind);
    for (const agent::Stimulus& stimulus : stimuli) {
        // The budget is shared by all the lanes within a tick, which resets the counter. What goes
        // beyond it is dropped, so a burst of events cannot flood the simulation.
        if (stimuli_applied >= MAX_STIMULI)
            return;
        ++stimuli_applied;
        if (stage.morph_clock < 1.0f)
            continue; // the morph freezes the simulation; the stimulus still counts
        // The lane's weight scales the number of nodes, with one as the least: weight 0.5 on 5
        // nodes gives 2.5, rounded to 3, and weight 0.25 on 1 node would round to 0 but still
        // lights one.
        const auto nodes = std::max<size_t>(1, size_t(std::lround(double(weight) * double(stimulus.nodes))));
        const uint32_t colour = colour_by_agent ? own : stimulus.colour;
        for (const auto& [region, members] : stage.regions) {
            if (region != stimulus.region)
                continue;
            stage.sim.stimulate(members, nodes, colour, weight * stimulus.strength);
            break;
        }
    }
}

void BrainWindow::take_session_events(Instant now)
{
    if (!m_session_feed || m_session_feed->empty())
        return;
    // Takes the whole queue out before handling it, so the loop walks a container of its own while
    // the subscription stays in place with an empty queue.
    live_diff::hub::SubscriberQueue queued = std::exchange(*m_session_feed, {});
    for (const live_diff::tailer::TailEvent& message : queued) {
        if (const auto* following = message.get<live_diff::tailer::TailEvent::Following>()) {
            const live_diff::sessions::SessionSummary& summary = following->summary;
            lanes::LaneMeta meta;
            meta.title = shared_or_none(summary.title);
            meta.project = shared_or_none(summary.project);
            lanes.reset_hub(LaneKey { LaneKey::Claude { summary.path } }, std::move(meta), now);
            followed_session = summary;
            // Counted apart from the lane's key, so that tick_panels works out its subject again
            // even when the same path is followed anew.
            ++m_sessions_followed;
            ++lane_generation;
        } else if (const auto* history = message.get<live_diff::tailer::TailEvent::History>()) {
            // History fills the lane's tracker and brain without stimuli, so opening a long
            // session does not replay its past as signals. Live events below go one by one through
            // observe, and what they stir is applied to the stage.
            lanes::Lane& hub_lane = lanes.lanes().front();
            for (const SessionEvent& event : *history->events)
                plan_view::claude::observe(*hub_lane.tracker, event);
            hub_lane.brain.absorb_history(*history->events);
            ++lane_generation;
        } else if (const auto* events = message.get<live_diff::tailer::TailEvent::Events>()) {
            for (const SessionEvent& event : events->events) {
                lanes::Lane& hub_lane = lanes.lanes().front();
                plan_view::claude::observe(*hub_lane.tracker, event);
                apply_stimuli(0, hub_lane.brain.observe(event));
            }
            ++lane_generation;
        }
    }
}

void BrainWindow::take_lane_reports(Instant now)
{
    if (!m_lane_feed)
        return;
    for (const lanes::LaneReport& report : m_lane_feed->take()) {
        if (const auto* born = report.get<lanes::LaneReport::Born>()) {
            lanes.born(born->key, born->meta, born->backlog, now);
        } else if (const auto* events = report.get<lanes::LaneReport::Events>()) {
            // Events for a lane that is not in the list are dropped, and the continue also skips
            // the generation count, since nothing shown has changed.
            std::optional<size_t> found = lanes.index(events->key);
            if (!found)
                continue;
            for (const SessionEvent& event : events->events) {
                lanes::Lane& lane = lanes.lanes()[*found];
                plan_view::claude::observe(*lane.tracker, event);
                apply_stimuli(*found, lane.brain.observe(event));
            }
        } else if (const auto* gone = report.get<lanes::LaneReport::Gone>()) {
            // Marks the lane as gone at this moment. It stays in the list until sweep takes it
            // out, which is why readers of the list test gone_at.
            lanes.gone(gone->key, now);
        }
        ++lane_generation;
    }
}

void BrainWindow::refresh_recent()
{
    // The merged list depends on the lanes' generation and the focus alone, so equal marks mean it
    // still holds. Code that changes a lane's timeline has to raise lane_generation, or the list
    // goes stale.
    if (recent_mark && recent_mark->first == lane_generation && recent_mark->second == lanes.focus())
        return;
    recent_mark.emplace(lane_generation, lanes.focus());
    recent.clear();
    size_t with_entries = 0;
    for (const lanes::Lane& lane : lanes.lanes())
        if (!lane.gone_at && !lane.brain.timeline.empty())
            ++with_entries;
    // Merging pays off from two lanes with entries and without a focus. Otherwise the list stays
    // empty, which recent_all reports and recent_count takes as a sign to count the followed
    // lane's own timeline.
    if (with_entries < 2 || lanes.focus())
        return;
    for (const lanes::Lane& lane : lanes.lanes()) {
        if (lane.gone_at)
            continue;
        for (const agent::TimelineEntry& entry : lane.brain.timeline)
            recent.emplace_back(lane.kind, entry);
    }
    // A stable sort keeps entries of the same time in lane order. Entries without a time count as
    // 0 and go to the front, so they are the first to be cut when the list is too long.
    std::stable_sort(recent.begin(), recent.end(),
        [](const auto& a, const auto& b) { return a.second.at.value_or(0) < b.second.at.value_or(0); });
    // The newest entries are at the end, so the surplus is cut from the front: 5 over the limit
    // removes the 5 oldest.
    if (recent.size() > MAX_RECENT)
        recent.erase(recent.begin(), recent.end() - std::ptrdiff_t(MAX_RECENT));
}

bool BrainWindow::recent_all() const
{
    return !recent.empty();
}

size_t BrainWindow::recent_count() const
{
    return recent.empty() ? lanes.lanes()[followed_lane()].brain.timeline.size() : recent.size();
}

// Builds the chips for the lanes, works out how many fit between the side panels, and hands them
// to the strip. The strip's answer is kept in two flags that tick reads later: a changed strip
// needs a build of the stage's part, while turning spinners repaint alone.
void BrainWindow::refresh_lane_strip(Cx& cx, Instant now)
{
    const int64_t now_ms = std::max<int64_t>(platform::time::unix_time_ms(), 0);
    const bool reduce = cx.reduced_motion();
    std::vector<lane_strip::LaneChip>& chips = m_chip_room;
    {
        std::shared_ptr<const plan_view::sessions::SessionIndex> index;
        if (m_sources.plan_hub)
            index = m_sources.plan_hub->index();
        lane_strip::build_chips_into(chips, lanes, followed_lane(), index.get(), now, now_ms, reduce);
    }
    // With a single chip there is no lane to choose between, so the strip is left empty.
    if (chips.size() < 2)
        chips.clear();
    const float left = RECENT_WIDTH * ease(recent_slide) + 14 + 280 + 12;
    const float right = PANEL_WIDTH * ease(side_slide) + PANEL_WIDTH * ease(plan_slide);
    const float room = viewport_width - left - right - 14;
    // Counts whole chips of 236 px: 500 px of room gives 2. A narrow window or wide panels can
    // make the room negative, and then one chip is still allowed.
    const size_t fit = room <= 0 ? 1 : std::max<size_t>(1, size_t(std::floor(room / 236.0f)));
    if (!lane_strip) {
        lane_strip = cx.new_entity<lane_strip::LaneStrip>(
            [](gui::Context<lane_strip::LaneStrip>&) { return lane_strip::LaneStrip(); });
        // The strip is owned by this view, so its callback holds the view weakly. Choosing a chip
        // notifies and also wakes the ticks, which may be resting.
        lane_strip->update(cx, [weak = cx.weak_entity()](lane_strip::LaneStrip& strip, auto&) {
            strip.on_chip = [weak](gui::App& app, const LaneKey& key) {
                (void)weak.update(app, [&](BrainWindow& self, Cx& vcx) {
                    self.toggle_lane_focus(key);
                    vcx.notify();
                    self.wake(vcx);
                });
            };
        });
    }
    const float open_for = seconds_of(now.duration_since(opened_at));
    // Fading or spinning chips need the next frame even when nothing else moves.
    m_strip_animating = lane_strip::animating(chips, fit, reduce);
    // No notify of the strip: that would draw the whole window. The strip lies over the stage's part, which
    // this tick builds when the strip changed (`m_strip_changed`).
    const lane_strip::Redraw redraw = lane_strip->update(cx, [&](lane_strip::LaneStrip& strip, auto&) {
        // The chips are moved away here, so animating had to read them before this call.
        return strip.refresh(std::move(chips), fit, reduce, now, open_for);
    });
    if (redraw == lane_strip::Redraw::Strip)
        m_strip_changed = true;
    else if (redraw == lane_strip::Redraw::Spinners)
        m_strip_spun = true;
}

bool BrainWindow::stage_moving() const
{
    // Motion that repaints the stage whatever its digest says: a morph or travelling signals
    // change the picture while camera and glows stand still. Hover is not among them, as
    // panel_signature carries it.
    return stage.morph_clock < 1.0f || !stage.sim.signals().empty() || orbit || dragging;
}

render::FrameInput BrainWindow::frame_input(std::vector<render::SignalDot> dots) const
{
    render::FrameInput input;
    // Uses the vector passed in for its storage and fills it with this frame's signals. The glows
    // come from m_tick_glows, so the tick has to have worked them out before this is called.
    input.hover = hover;
    stage.signal_dots_into(dots);
    input.signals = std::move(dots);
    input.glows = m_tick_glows;
    input.camera.fov_y_degrees = fov;
    input.camera.yaw_degrees = yaw;
    input.camera.pitch_degrees = pitch;
    input.camera.distance = distance;
    input.camera.zoom = zoom;
    return input;
}

// One step of the window, in an order that counts: feeds first, then the lanes' clocks and the
// sweep, then what is derived from the lanes, then slides and easing, and last the choice of
// repaint. Returns Frame while something still moves or waits to be drawn, else Idle so that the
// ticks can slow down.
Pace BrainWindow::tick(Cx& cx, Instant now)
{
    auto timed = frame_trace::span("brain.tick");
    const Instant started = Instant::now();
    const std::chrono::nanoseconds elapsed = now.duration_since(last_tick);
    // The agents' clocks count every moment; after a rest, a slide or reveal that starts now steps a
    // frame at most, not the whole idle wait.
    const float dt = std::min(seconds_of(m_ticks.step(elapsed)), 1.0f);
    const auto dt_duration = std::chrono::duration_cast<agent::AgentBrain::Duration>(elapsed);
    last_tick = now;
    current_time = now;
    const bool reduce = cx.reduced_motion();

    // Pumped before its feed is read, so that what the hub delivers now is shown by this tick and
    // not the next.
    if (m_sources.session_hub)
        m_sources.session_hub->pump();
    stimuli_applied = 0;
    // Kept because handling reports and sweeping may move the focus by themselves; the comparison
    // below then tells the plan hub and the card.
    const std::optional<LaneKey> focus_before = lanes.focus();
    take_session_events(now);
    if (m_sources.lanes_hub)
        m_sources.lanes_hub->pump();
    take_lane_reports(now);

    // Uses the full elapsed time, not the capped dt, so decays and timers inside the brains stay
    // true after a long rest.
    for (size_t index = 0; index < lanes.lanes().size(); ++index)
        apply_stimuli(index, lanes.lanes()[index].brain.tick(dt_duration));
    const size_t lane_count = lanes.lanes().size();
    lanes.sweep(now);
    // A smaller list means that sweep removed lanes, so the generation moves on and the merged
    // recent list is made again.
    if (lanes.lanes().size() != lane_count)
        ++lane_generation;
    if (lanes.focus() != focus_before)
        focus_changed();

    refresh_recent();
    refresh_lane_strip(cx, now);

    // Taken after the sweep, since removing lanes can shift or move the elements that this
    // reference points into.
    lanes::Lane& followed = lanes.lanes()[followed_lane()];
    // A window that follows no session keeps the card as it is: sampling an empty brain would only move it.
    if (followed.key || followed.key != hud.key || !hud.refreshed) {
        hud::HudWho who;
        who.agent = followed.kind;
        who.focused = lanes.focus().has_value();
        for (const lanes::Lane& lane : lanes.lanes())
            if (lane.key && !lane.gone_at)
                ++who.lanes;
        hud.refresh_hud(followed.brain, followed.key, std::move(who), now);
    }
    std::array<float, agent::REGION_COUNT> glows {};
    for (agent::Region region : agent::ALL_REGIONS) {
        m_tick_glows[agent::index(region)] = region_glow(region);
        glows[agent::index(region)] = m_tick_glows[agent::index(region)].first;
    }
    // Comes after the loop that fills the glows, which the telemetry cards show beside the
    // followed lane's figures.
    telemetry.refresh(followed.brain, glows);
    const auto [plan_moving, hosted_changed] = tick_panels(followed, cx);

    bool ambient = false;
    for (const lanes::Lane& lane : lanes.lanes())
        ambient = ambient || lane.is_active();
    stage.advance_with(ambient, dt);

    recent_slide = slide_towards(recent_slide, recent_open, dt);
    side_slide = slide_towards(side_slide, side_open, dt);
    plan_slide = slide_towards(plan_slide, plan_open, dt);
    hud.advance(reduce, dt);
    telemetry.advance(reduce, dt);

    const float target = window::context_fill(followed.brain.context_tokens, followed.brain.model);
    // Covers a share of the remaining distance that depends on time and not on the frame rate:
    // after 0.12 s about 63 % is done, in one step or in ten. Since such a curve never quite
    // arrives, the last 0.0001 is jumped; otherwise the easing would go on without end.
    context_fill += (1.0f - std::exp(-dt / 0.12f)) * (target - context_fill);
    if (std::abs(target - context_fill) < 0.0001f)
        context_fill = target;

    const float reveal_target = picker_open ? 1.0f : 0.0f;
    // Opening takes 0.15 s and closing 0.11 s, timed by the picker's own mark. The first tick
    // after a change moves nothing and just stamps the time, so an idle wait before it is not
    // counted: 30 ms later an opening picker stands at 0.2. Reduced motion jumps to the end.
    if (reduce || picker_reveal == reveal_target) {
        picker_reveal = reveal_target;
        picker_moving_since.reset();
    } else {
        const float step = picker_moving_since ? seconds_of(now.duration_since(*picker_moving_since)) : 0.0f;
        picker_reveal = picker_open ? std::min(picker_reveal + step / 0.15f, 1.0f)
                                    : std::max(picker_reveal - step / 0.11f, 0.0f);
        picker_moving_since = picker_reveal == reveal_target ? std::nullopt : std::optional(now);
    }
    // 8 degrees a second, a full turn in 45 seconds, wrapped so that the angle does not grow for
    // as long as the orbit runs.
    if (orbit)
        yaw = std::fmod(yaw + 8.0f * dt, 360.0f);

    perf->write([&](perf::PerfMeter& meter) {
        meter.spend(Instant::now().duration_since(started));
        meter.roll(perf::PerfMeter::Clock::now(), std::nullopt);
    });

    // From here on the tick sorts changes by how little has to be redrawn for them. The m_tick_
    // marks move on at once, while the m_drawn_ marks move when something was really drawn, so a
    // change that was put off stays due.
    const uint64_t signature = panel_signature();
    const uint64_t easing = panel_easing();
    m_parity = !m_parity;
    // The git card and the tasks panel's count and confirmation are drawn by this window: their change
    // redraws the panels. Numbers that ease go in on every other tick, their bars repainting alone.
    bool changed = !m_tick_signature || *m_tick_signature != signature || hosted_changed;
    m_tick_signature = signature;
    // The telemetry's cards turn over with the regions' glows, several times a second while agents work:
    // with nothing else changed they rebuild the side panel alone, not the whole window.
    const uint64_t telemetry_drawn = telemetry_signature();
    const bool telemetry_changed = !m_tick_telemetry || *m_tick_telemetry != telemetry_drawn;
    m_tick_telemetry = telemetry_drawn;
    const bool panel_eased = (!m_drawn_easing || *m_drawn_easing != easing) && m_parity;
    const uint64_t drawn_stage = stage_signature();
    // The agent card and the lane strip lie within the stage's part of the window: a change of what they
    // show builds the window for the stage's repaint; what they animate (the card's reveals and eased
    // numbers, the strip's spinners) repaints from the last build, as a tick that moves the stage does.
    const uint64_t over = over_stage_signature();
    const uint64_t over_easing = over_stage_easing();
    const uint64_t reveals = hud.revealing();
    const uint64_t tab_fill = tab_fill_shown();
    const bool over_changed = !m_over_stage_signature || *m_over_stage_signature != over || m_strip_changed
        || (m_drawn_tab_fill != tab_fill && m_parity);
    const bool over_eased = (!m_drawn_over_easing || *m_drawn_over_easing != over_easing) && m_parity;
    const bool revealing = !m_drawn_reveals || *m_drawn_reveals != reveals;
    const bool stage_moves = stage_moving() || !m_stage_signature || *m_stage_signature != drawn_stage;
    // While the camera holds, what the stage draws moves only where its last paint drew what may change
    // and where the signals go: that is all it repaints.
    const uint64_t camera = camera_signature();
    // Compares with the previous tick's camera, and turning or dragging rules it out. Just then
    // may the stage repaint where its signals and changing spots are, as any camera move shifts
    // the whole picture.
    const bool camera_held = m_stage_camera == camera && !orbit && !dragging;
    m_stage_camera = camera;
    const bool spun = m_strip_spun;
    m_stage_signature = drawn_stage;
    m_over_stage_signature = over;
    m_strip_changed = false;
    m_strip_spun = false;
    // The status line counts the signals drawn: it follows them with the panels, at least every 250 ms.
    const size_t signals = drawn_count->read([](const size_t& count) { return count; });
    // A count that is behind but not yet due still keeps the ticks at frame pace, so the status
    // line catches up when its 250 ms are over instead of stopping on an old number.
    const bool status_behind = signals != m_status_signals;
    const bool status_due = status_behind
        && (!m_status_at || now.duration_since(*m_status_at) >= std::chrono::milliseconds(250));
    const uint64_t recent_counted = recent_tab_shown();
    const bool recent_counts = recent_counted != m_drawn_recent_tab;
    const bool repaint = changed || m_fast_ticks_due || stage_moves || over_changed || over_eased || revealing
        || spun || panel_eased || status_due || telemetry_changed || recent_counts;
    if (repaint && stage_view)
        stage_view->update(cx, [&](stage_view::BrainStage& shown, auto&) {
            // Thousands of dots a frame: they go into the room the last frame's took.
            std::vector<render::SignalDot> dots;
            if (*shown.live)
                dots = std::move((*shown.live)->signals);
            *shown.live = frame_input(std::move(dots));
        });
    Parts parts;
    parts.stage = stage_moves;
    parts.stage_in_place = camera_held;
    parts.build = over_changed;
    parts.card_eased = over_eased;
    parts.card_reveals = revealing;
    parts.spinners = spun;
    parts.panel_bars = panel_eased;
    parts.status = status_due;
    parts.telemetry = telemetry_changed;
    parts.recent_count = recent_counts;
    auto take_status = [&] {
        m_status_at = now;
        m_status_signals = signals;
        m_status_meter = perf->read([](const perf::PerfMeter& m) { return perf::perf_label(m); });
    };
    // Taken before the parts are asked for: the status line repaints alone with what it shows now.
    if (repaint && status_due)
        take_status();
    // A whole build is forced by changed panels or by wake. Otherwise refresh_parts tries first,
    // and when it answers false the branch below builds the whole window instead.
    if (repaint && stage_view && !changed && !m_fast_ticks_due && refresh_parts(cx, parts)) {
        // What moved goes in without a redraw of the rest: a build of the stage's part when what lies over
        // it changed, else repaints of the last build that read the numbers published here.
        if (parts.build || over_eased)
            m_drawn_over_easing = over_easing;
        // A build draws the bars at their present numbers as well, so it counts as having drawn
        // the easing even on a tick whose parity put it off.
        if (parts.build || panel_eased)
            m_drawn_easing = easing;
        if (parts.build)
            m_drawn_tab_fill = tab_fill;
        m_drawn_reveals = reveals;
        m_drawn_recent_tab = recent_counted;
    } else if (repaint) {
        m_build_publishes = true;
        m_drawn_easing = easing;
        m_drawn_over_easing = over_easing;
        m_drawn_reveals = reveals;
        m_drawn_tab_fill = tab_fill;
        m_drawn_recent_tab = recent_counted;
        take_status();
        if (stage_view)
            stage_view->update(cx,
                [&](stage_view::BrainStage&, gui::Context<stage_view::BrainStage>& scx) { scx.notify(); });
        cx.notify();
    }
    // The comparisons with the m_drawn_ marks matter on the ticks that skip easing: without them
    // the window could go idle with the last eased number undrawn.
    const bool busy = repaint || m_strip_animating || plan_moving || m_drawn_easing != easing
        || m_drawn_over_easing != over_easing || m_drawn_tab_fill != tab_fill || status_behind || revealing;
    m_fast_ticks_due = false;
    return busy ? Pace::Frame : Pace::Idle;
}

namespace {

gui::Bounds padded(float x, float y, float width, float height)
{
    // A pixel around, for the antialiased edges of what was painted there.
    return { { x - 1, y - 1 }, { width + 2, height + 2 } };
}

} // namespace

// Turns the changed parts into repaint requests for the window. They are gathered first and made
// at the end, so a false answer means that none was made and the caller can build the whole window
// instead.
bool BrainWindow::refresh_parts(Cx& cx, const Parts& parts)
{
    std::shared_ptr<BrainRuntime> record = runtime.lock();
    gui::Window* window = record && record->open && record->window ? cx.window(*record->window) : nullptr;
    // While the picker shows, or during an inspection, repainting by parts is given up and the
    // whole window is built. A running or announced tour does the same below.
    if (!window || picker_reveal > 0.0f || window_host::inspecting(*window, cx))
        return false;
    if (tour && (tour->read(cx).run() || tour->read(cx).announcement()))
        return false;
    const stage_view::StagePlacement place
        = placement->read([](const stage_view::StagePlacement& p) { return p; });
    if (!place.shown)
        return false;
    // Cuts away what fully opened side panels hide. If they cover the whole width, the width
    // becomes zero or less, and the stage is left out further down.
    const auto [left, right] = covered_sides();
    const gui::Bounds& clip = place.clip;
    const float width = clip.size.width - left - right;
    const gui::Bounds shown { { clip.origin.x + left, clip.origin.y }, { width, clip.size.height } };

    // Each part that repaints alone, by the key of a canvas it holds.
    std::vector<std::pair<uint64_t, gui::Bounds>> canvases;
    bool build = parts.build;
    // Every build paints the status line too, so that its texts can repaint from that build.
    const std::optional<gui::Bounds> status
        = status_line->read([](const std::optional<gui::Bounds>& line) { return line; });
    if (parts.status) {
        if (!status)
            return false;
        // A status line that cannot repaint by itself turns the request into a build, which also
        // refreshes the line's area.
        if (status_repaints_alone(cx))
            canvases.push_back({ STATUS_CANVAS, *status });
        else
            build = true;
    }
    if (parts.recent_count) {
        // Where the last build placed the tab, over the stage: it joins the stage's part.
        const std::optional<gui::Bounds> tab
            = recent_tab->read([](const std::optional<gui::Bounds>& placed) { return placed; });
        if (!tab)
            return false;
        if (recent_count_repaints_alone(cx))
            canvases.push_back({ RECENT_TAB_CANVAS,
                padded(tab->origin.x, tab->origin.y, tab->size.width, tab->size.height) });
        else
            build = true;
    }
    std::optional<gui::Bounds> side;
    if (parts.telemetry) {
        // Where the last build placed the panel, unless it has moved since.
        side = side_panel->read([](const std::optional<gui::Bounds>& panel) { return panel; });
        // A panel that is still sliding, or that no build has placed, has no fixed area to
        // repaint, so the whole window is built.
        if (!side || side_slide < 1.0f)
            return false;
        build = true;
    }
    // Bars whose pixels hold repaint only with a build, which must paint them to keep them placed: one
    // that left them out would need another build for the side panel on the next tick they ease.
    std::vector<gui::Bounds> held_bars;
    if (parts.panel_bars || telemetry_shown()) {
        const telemetry::TelemetryLive& live = *telemetry.live;
        const bool asked = parts.panel_bars || build;
        bool placed = false;
        for (size_t bar = 0; bar < telemetry::TelemetryLive::BARS; ++bar)
            if (const auto& at = live.painted[bar]) {
                placed = true;
                const gui::Bounds area = padded(at->x, at->y, at->width, at->height);
                // A bar that was asked for and would look different gets a repaint of its own. The
                // others are set aside in held_bars, which the build branch alone uses.
                if (asked && telemetry::draws_anew(telemetry, bar))
                    canvases.push_back({ live.key(bar), area });
                else
                    held_bars.push_back(area);
            }
        // Bars that no frame placed since the cards were built (a build for another part of the window
        // left the panel out) cannot repaint alone: the panel is built with the stage's part.
        if (parts.panel_bars && !placed) {
            if (!side)
                side = side_panel->read([](const std::optional<gui::Bounds>& panel) { return panel; });
            if (!side || side_slide < 1.0f)
                return false;
            build = true;
        }
        if (parts.panel_bars)
            telemetry.publish();
    }
    if (parts.card_eased || parts.card_reveals) {
        // One area about the card's parts: frames clipped to several areas across the card would draw the
        // edges of its borders unlike a whole frame.
        const hud::HudLive& live = *hud.live;
        std::optional<gui::Bounds> area;
        std::optional<uint64_t> key;
        // Grows one rectangle about the parts that move; a part that was not painted has no area
        // and adds nothing.
        auto add = [&](const std::optional<hud::HudLive::Area>& at) {
            if (!at)
                return;
            const gui::Bounds part = padded(at->x, at->y, at->width, at->height);
            if (!area) {
                area = part;
                return;
            }
            const float x0 = std::min(area->left(), part.left()), y0 = std::min(area->top(), part.top());
            const float x1 = std::max(area->right(), part.right()),
                        y1 = std::max(area->bottom(), part.bottom());
            area = gui::Bounds { { x0, y0 }, { x1 - x0, y1 - y0 } };
        };
        // Only the parts whose numbers or reveals move: the badge's ripple and ring lie outside the stage's
        // part and would stretch the frame's area about them.
        bool painted = false;
        for (size_t part = 0; part < hud::HudLive::PARTS; ++part)
            if (live.painted[part]) {
                painted = true;
                // Keeps the key of the first painted part. One key is enough, since the whole area
                // is asked for as a single canvas.
                key = key.value_or(live.key(part));
                if ((parts.card_eased && hud.publish_moves(part) && hud::draws_anew(hud, part))
                    || (parts.card_reveals && hud.reveal_moves(part) && hud::draws_anew(hud, part)))
                    add(live.painted[part]);
            }
        if (parts.card_reveals)
            for (size_t at = 0; at < live.revealed.size(); ++at)
                if (hud.revealed_moves(at))
                    add(live.revealed[at]);
        if (parts.card_eased)
            hud.publish();
        if (parts.card_reveals)
            hud.publish_reveals();
        // What fades in over the card repaints with a canvas of the card: none painted, it is built.
        if (area && key)
            canvases.push_back({ *key, *area });
        else if (area || !painted)
            build = true;
    }
    if (parts.spinners && lane_strip) {
        const lane_strip::Spin& spin = *lane_strip->read(cx).spin;
        bool any = false;
        // A width of zero marks a spinner that was not painted. If none was, there is no canvas to
        // repaint and the stage's part is built instead.
        for (size_t index = 0; index < spin.painted.size(); ++index)
            if (spin.painted[index].size.width > 0) {
                canvases.push_back({ spin.key(index), spin.painted[index] });
                any = true;
            }
        build = build || !any;
    }
    m_build_publishes = build;
    // A build asks for plain areas instead of canvases. The areas of parts that repaint alone are
    // included too, together with the status line, the side panel and the bars that hold, so that
    // this build paints and places them again.
    if (build) {
        if (width > 0)
            window->refresh_area(shown);
        for (const auto& [key, area] : canvases)
            window->refresh_area(area);
        if (status)
            window->refresh_area(*status);
        if (side)
            window->refresh_area(*side);
        for (const gui::Bounds& area : held_bars)
            window->refresh_area(area);
        return true;
    }
    std::optional<gui::Bounds> over;
    // Joins areas into the smallest rectangle about them and skips empty ones: parts from x 10 to
    // 20 and from 50 to 60 give one from 10 to 60.
    auto join = [&](gui::Bounds part) {
        if (part.size.width <= 0 || part.size.height <= 0)
            return;
        if (!over) {
            over = part;
            return;
        }
        const float x0 = std::min(over->left(), part.left()), y0 = std::min(over->top(), part.top());
        const float x1 = std::max(over->right(), part.right()), y1 = std::max(over->bottom(), part.bottom());
        over = gui::Bounds { { x0, y0 }, { x1 - x0, y1 - y0 } };
    };
    if (parts.stage && width > 0) {
        gui::Bounds area = shown;
        // While the camera holds, only where the last paint drew what may change and where the signals go.
        if (parts.stage_in_place && stage_view) {
            const stage_view::BrainStage& drawn = stage_view->read(cx);
            if (*drawn.live) {
                const std::vector<render::SignalDot>& next = (**drawn.live).signals;
                // Weighs what the last paint kept against the scene and the coming signals, which
                // tick has already put into the live input. Without an answer the whole visible
                // stage is repainted, and a result is cut to the part that is not covered.
                if (std::optional<gui::Bounds> damage
                    = drawn.scene->read([&](const render::RararScene& scene) {
                          return render::damage_for(drawn.kept, scene, next);
                      }))
                    area = damage->intersect(shown);
            }
        }
        join(area);
    }
    // What repaints over the stage goes in one part with it: a frame clipped to several parts there would
    // blend the stage's discs through scratch strips, not as a whole frame blends them.
    std::vector<uint64_t> over_keys;
    if (over)
        over_keys.push_back(STAGE_CANVAS);
    // A canvas that touches the visible stage joins the shared area and may widen it; one that
    // lies wholly outside is asked for at once with its own area.
    for (const auto& [key, area] : canvases)
        if (width > 0 && area.intersects(shown)) {
            join(area);
            over_keys.push_back(key);
        } else {
            window->refresh_canvas(key, area);
        }
    // Waits until the loop is done, because a later canvas can still widen the area and the joined
    // canvases have to be asked for with the same final one.
    if (over)
        for (uint64_t key : over_keys)
            window->refresh_canvas(key, *over);
    return true;
}

std::pair<float, float> BrainWindow::covered_sides() const
{
    // The side panels are opaque once they have slid in: the stage under them does not show.
    const float left = recent_slide >= 1.0f ? RECENT_WIDTH : 0.0f;
    const float right = (side_slide >= 1.0f ? PANEL_WIDTH : 0.0f) + (plan_slide >= 1.0f ? PANEL_WIDTH : 0.0f);
    return { left, right };
}

uint64_t BrainWindow::telemetry_signature() const
{
    // Drawn only in the side panel's telemetry tab, with the agents card above its cards.
    return telemetry_shown() ? mix_digest(telemetry.steady(), agents_card_signature()) : 0;
}

// A digest of the state whose change needs a whole build. Something new that the panels draw has
// to be added here or to one of the narrower digests, or it stays stale until another change
// redraws it.
uint64_t BrainWindow::panel_signature() const
{
    uint64_t digest = 0xCBF29CE484222325ull;
    auto add = [&](uint64_t value) { digest = mix_digest(digest, value); };
    for (float value : { recent_slide, side_slide, plan_slide, picker_reveal })
        add(quantised(value, 256));
    // The recent sidebar lists the lanes' timelines: while it shows, every batch of events rebuilds. The
    // agent card, the lane strip, the recent tab and the agents card have digests of their own.
    if (recent_slide > 0.0f)
        add(lane_generation);
    add(lanes.lanes().size());
    add(followed_lane());
    // All bits set stands for no hover, since 0 is an index like the others.
    add(hover ? uint64_t(*hover) : ~uint64_t(0));
    add(notice ? std::hash<std::string> {}(notice->first) : 0);
    // The notice's text does not change when its time runs out. This flag does, and so brings the
    // build that takes the notice off the window.
    add(notice_shown());
    add(followed_live());
    add(followed_session ? std::hash<std::string> {}(followed_session->project) : 0);
    // The added 1 keeps a title whose hash is 0 apart from having no title.
    add(followed_session && followed_session->title ? std::hash<std::string> {}(*followed_session->title) + 1
                                                    : 0);
    // Packs one flag into each bit, so a new flag needs a bit of its own. An open side panel on
    // its tasks tab, with the rest off, gives 4 + 64 = 68.
    add(uint64_t(hide_controls) | uint64_t(recent_open) << 1 | uint64_t(side_open) << 2
        | uint64_t(plan_open) << 3 | uint64_t(orbit) << 4 | uint64_t(picker_open) << 5
        | uint64_t(tasks_tab) << 6 | uint64_t(colour_by_agent) << 7);
    add(uint64_t(stage.model->id));
    // The ages the panels show ("5m ago") move on with the wall clock: each label the last build showed,
    // as it would read now. Those under a minute turn every second and wait for the minute, as before.
    const int64_t now_ms = std::max<int64_t>(platform::time::unix_time_ms(), 0);
    // Hashes the label rather than the time, so an age causes a build when its text changes and
    // not as each second passes. Ages under 60,000 ms add 0.
    for (const std::vector<int64_t>* ages : { recent_ages.get(), &telemetry.live->ages })
        for (int64_t at : *ages)
            add(now_ms - at < 60'000 ? 0 : std::hash<std::string> {}(ago_label(now_ms, at)));
    return digest;
}

uint64_t BrainWindow::panel_easing() const
{
    return telemetry_shown() ? telemetry.easing() : 0;
}

uint64_t BrainWindow::over_stage_signature() const
{
    return mix_digest(hud.fixed(), recent_tab_signature());
}

uint64_t BrainWindow::over_stage_easing() const
{
    // Kept apart from over_stage_signature, so that numbers still easing on the card repaint from
    // the last build instead of asking for a new one.
    return hud.easing();
}

uint64_t BrainWindow::tab_fill_shown() const
{
    // The telemetry tab shows the fill while the panel is not all the way in.
    return !hide_controls && side_slide < 1.0f ? quantised(context_fill, 256) + 1 : 0;
}

bool BrainWindow::telemetry_shown() const
{
    return side_slide > 0.0f && !tasks_tab;
}

// Rounds to steps of 1/64, about 0.016. A wheel line of 20 px moves the zoom by 0.02, more than a
// step, so it counts as a camera move unless the zoom is at its limit.
uint64_t BrainWindow::camera_signature() const
{
    uint64_t digest = 0xCBF29CE484222325ull;
    for (float value : { fov, yaw, pitch, distance, zoom })
        digest = mix_digest(digest, quantised(value, 64));
    return digest;
}

// Covers the camera and the glows of the regions. Signals, morph and orbit are answered by
// stage_moving, and the model and the hover by panel_signature, so this digest holds still while
// nothing lights up and the camera rests.
uint64_t BrainWindow::stage_signature() const
{
    uint64_t digest = 0xCBF29CE484222325ull;
    auto add = [&](uint64_t value) { digest = mix_digest(digest, value); };
    for (float value : { fov, yaw, pitch, distance, zoom })
        add(quantised(value, 64));
    for (const auto& [glow, colour] : m_tick_glows) {
        add(quantised(glow, 256));
        add(colour);
    }
    return digest;
}

// --- Input

bool BrainWindow::over_panels(gui::Point point) const
{
    // Goes by the open flags and not by the slides, so a panel takes the pointer over its full
    // width from the moment it starts to open and gives it back as soon as it starts to close.
    if (recent_open && point.x < RECENT_WIDTH)
        return true;
    const float right = PANEL_WIDTH * float(int(side_open) + int(plan_open));
    if (right > 0 && point.x > viewport_width - right)
        return true;
    // The card's bounds count their left and top edges but not the right and bottom ones. Without
    // a placed card the pointer is over the stage.
    return hud_column->read([&](const std::optional<gui::Bounds>& column) {
        return column && point.x >= column->origin.x && point.y >= column->origin.y
            && point.x < column->origin.x + column->size.width
            && point.y < column->origin.y + column->size.height;
    });
}

void BrainWindow::key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    // The tour is offered the key before anything else; one that it takes neither reaches the
    // shortcuts below nor goes on to other handlers.
    if (tour && onboarding::layer::offer_key(*tour, event, cx)) {
        cx.stop_propagation();
        return;
    }
    const gui::Keystroke& keystroke = event.keystroke;
    const gui::Modifiers& held = keystroke.modifiers;
    // Leaves combinations with control, alt or the platform key to others. Shift is not tested,
    // and the key is lowered below, so "F" works like "f".
    if (held.control || held.alt || held.platform)
        return;
    std::string key = keystroke.key;
    // Goes through unsigned char because std::tolower is undefined for negative values, which the
    // bytes of non-ASCII characters can have as plain char.
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    bool handled = true;
    if (key == "escape") {
        // Escape closes one thing per press, in this order: inspector, picker, recent sidebar,
        // side panel, plan panel. With none of them open it counts as unhandled and goes on to
        // other handlers.
        if (inspecting(window, cx)) {
            toggle_inspector(window, cx);
        } else if (picker_open) {
            picker_open = false;
            picker_closed_at = current_time;
        } else if (recent_open)
            recent_open = false;
        else if (side_open)
            side_open = false;
        else if (plan_open)
            plan_open = false;
        else
            handled = false;
    } else if (key == "[" || key == "]") {
        lanes.cycle(key == "[" ? -1 : 1);
        focus_changed();
    } else if (key == "\\") {
        toggle_lane_focus(std::nullopt);
    } else if (key == "a") {
        recent_open = !recent_open;
    } else if (key == "i") {
        toggle_inspector(window, cx);
    } else if (key == "c") {
        toggle_cable(cx);
    } else if (key == "f" || key == "r") {
        fov = 36;
        // Both keys share distance and zoom and differ in the angles. The orbit is stopped as
        // well, or the next tick would start to turn the chosen view away.
        yaw = key == "f" ? 180.0f : 145.0f;
        pitch = key == "f" ? 0.0f : -12.0f;
        distance = 3.3f;
        zoom = 1.0f;
        orbit = false;
    } else if (key == "g") {
        show_git(cx);
    } else if (key == "h") {
        hide_controls = !hide_controls;
    } else if (key == "k") {
        colour_by_agent = !colour_by_agent;
    } else if (key == "l") {
        plan_open = !plan_open;
    } else if (key == "m") {
        cycle_model();
    } else if (key == "o") {
        orbit = !orbit;
    } else if (key == "p") {
        // Closes the panel when it already shows the tasks. If it is closed or on the other tab,
        // it ends up open on the tasks. The "t" key mirrors this for the telemetry tab.
        if (side_open && tasks_tab)
            side_open = false;
        else
            tasks_tab = side_open = true;
    } else if (key == "t") {
        if (side_open && !tasks_tab)
            side_open = false;
        else {
            tasks_tab = false;
            side_open = true;
        }
    } else if (key == "s") {
        // Steps through the three modes and back to the first, then saves, so the choice holds for
        // later windows that have a store.
        hud.settings.thought = settings::ThoughtMode((uint8_t(hud.settings.thought) + 1) % 3);
        hud.save_hud();
    } else if (key == "u") {
        hud.settings.collapsed = !hud.settings.collapsed;
        hud.save_hud();
    } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '7') {
        // "1" is index 0 and "7" is index 6, so ALL_MODELS has to hold at least seven entries; a
        // shorter list would be read past its end.
        switch_model(models::ALL_MODELS[size_t(key[0] - '1')]);
    } else {
        handled = false;
    }
    // An unhandled key is neither stopped nor drawn for, so other handlers still receive it and a
    // resting window stays at rest.
    if (!handled)
        return;
    cx.stop_propagation();
    cx.notify();
    wake(cx);
}

void BrainWindow::mouse_down(const gui::MouseDownEvent& event, gui::Window& window, Cx& cx)
{
    if (event.button != gui::MouseButton::Left)
        return;
    window.focus(focus_handle);
    dragging = true;
    last_pointer = event.position;
    // A press ends the orbit, which would otherwise keep adding to the yaw while the pointer drags
    // it.
    orbit = false;
    wake(cx);
}

void BrainWindow::mouse_up(const gui::MouseUpEvent& event, gui::Window&, Cx&)
{
    if (event.button == gui::MouseButton::Left)
        dragging = false;
}

void BrainWindow::mouse_move(const gui::MouseMoveEvent& event, gui::Window&, Cx& cx)
{
    if (event.pressed_button == gui::MouseButton::Left && dragging) {
        // A quarter of a degree per pixel: 100 px turn the view by 25 degrees. The pitch stops at
        // 80 either way, short of looking straight down or up, while the yaw has no limit.
        yaw += (event.position.x - last_pointer.x) * 0.25f;
        pitch = std::clamp(pitch + (event.position.y - last_pointer.y) * 0.25f, -80.0f, 80.0f);
        last_pointer = event.position;
        hover.reset();
        cx.notify();
        wake(cx);
        return;
    }
    // A move without the left button held ends a drag whose release did not arrive here, as when
    // the button was let go outside the window.
    dragging = false;
    std::optional<uint32_t> under;
    // Over a panel nothing is picked, so a node hidden beneath it does not light up and an earlier
    // hover is cleared.
    if (!over_panels(event.position))
        under = stage.scene->read([&](const render::RararScene& scene) {
            return scene.pick({ event.position.x, event.position.y });
        });
    if (under == hover)
        return; // nothing new under the pointer: no frame
    hover = under;
    cx.notify();
    wake(cx);
}

void BrainWindow::scroll(const gui::ScrollWheelEvent& event, gui::Window&, Cx& cx)
{
    if (over_panels(event.position))
        return;
    // A wheel notch in lines counts as lines of 20 px.
    const float dy = event.delta.pixel_delta(20.0f).y;
    // One line is 20 px and so 0.02 of zoom: from 1.0 it takes 50 lines to reach the upper limit
    // of 2.0.
    const float next = std::clamp(zoom + 0.001f * dy, 0.6f, 2.0f);
    // At a limit the clamped value stays the same, and further scrolling then asks for no frames.
    if (next == zoom)
        return;
    zoom = next;
    cx.notify();
    wake(cx);
}

Result<models::SharedModel> startup_model(const std::optional<settings::BrainSettingsStore>& store,
    const std::function<Result<models::SharedModel>(models::BrainModelId)>& load)
{
    const models::BrainModelId wanted = store ? store->load().model : models::BrainModelId::RararParticle;
    Result<models::SharedModel> model = load(wanted);
    // If the wanted model is already the fallback, its error is the answer; a further load would
    // be of the same model. Without a store the fallback is also the first choice, so one call to
    // the loader is made.
    if (model || wanted == models::BrainModelId::RararParticle)
        return model;
    std::cerr << "orvilan-desktop: brain model " << models::debug_name(wanted)
              << " could not load: " << model.error().text() << "\n";
    return load(models::BrainModelId::RararParticle);
}

// Builds the view, its stage and the shell around them, and returns the shell. The runtime's focus
// handle and sources are dereferenced without a test, so both have to be set before this is
// called; BrainRuntime::prepare fills in the sources.
gui::Entity<stage_view::BrainShell> make_view(const RuntimeHandle& self, models::SharedModel model,
    std::optional<settings::BrainSettingsStore> store, gui::App& app)
{
    auto made = app.new_entity<BrainWindow>([&](gui::Context<BrainWindow>&) {
        return BrainWindow(
            std::move(model), std::move(store), *self->focus, self->standalone, *self->sources);
    });
    // The runtime keeps a weak handle, while the shell's window closure holds the strong one, so
    // the view lives as long as its shell.
    self->view = made.downgrade();
    std::optional<gui::Entity<stage_view::BrainStage>> stage_entity;
    made.update(app, [&](BrainWindow& shown, gui::Context<BrainWindow>& vcx) {
        shown.runtime = self;
        shown.opened_at = shown.last_tick = shown.current_time = clock_now(vcx);
        stage_entity = vcx.new_entity<stage_view::BrainStage>([&](gui::Context<stage_view::BrainStage>&) {
            stage_view::BrainStage stage;
            // Shares these with the view rather than copying their contents: the number of signals
            // the stage draws comes back through drawn_count, where tick reads it for the status
            // line.
            stage.scene = shown.stage.scene;
            stage.painted = shown.drawn_count;
            stage.meter = shown.perf;
            // Starts with an empty input, which tick replaces before it asks for a repaint. The
            // key below is the one under which refresh_parts asks for the stage's canvas, so the
            // two have to stay equal.
            stage.live = std::make_shared<std::optional<render::FrameInput>>();
            stage.kept.key = BrainWindow::STAGE_CANVAS;
            return stage;
        });
        shown.stage_view = stage_entity;
        shown.tour = self->tour;
        // Comes last, so that the first tick finds the runtime, the stage view and the tour in
        // place.
        shown.start_refresh(vcx);
    });
    auto shell = app.new_entity<stage_view::BrainShell>([&](gui::Context<stage_view::BrainShell>&) {
        stage_view::BrainShell built;
        built.window = [made](gui::Window&, gui::App&) { return gui::AnyElement(made); };
        built.stage = stage_entity;
        built.placement = made.read(app).placement;
        // Asks the view afresh at each call, as the panels slide. The handle is weak, and once the
        // view has gone nothing counts as covered.
        built.covered = [view = made.downgrade()](gui::App& a) -> std::pair<float, float> {
            auto window = view.upgrade();
            return window ? window->read(a).covered_sides() : std::pair { 0.0f, 0.0f };
        };
        built.glass = ui::glass::is_active();
        return built;
    });
    return shell;
}

Result<void> open_cable(const std::shared_ptr<BrainRuntime>& runtime, gui::App& app)
{
    const registry::LinkOffer* cable = registry::find_link(app, "cable");
    if (!cable)
        return Error("this build has no cable");
    // The link keeps this function, so a weak handle lets the runtime end with its window. Each
    // call looks both windows up again and gives their present bounds, the live diff's first, or
    // nothing when either has gone.
    std::weak_ptr<BrainRuntime> weak = runtime;
    registry::LinkedWindows linked
        = [weak](gui::App& a) -> std::optional<std::pair<gui::Bounds, gui::Bounds>> {
        auto record = weak.lock();
        if (!record || !record->window || !record->live_diff || !record->live_diff->window)
            return std::nullopt;
        std::optional<gui::WindowId> ide = record->live_diff->window();
        gui::Window* brain = a.window(*record->window);
        gui::Window* live_diff = ide ? a.window(*ide) : nullptr;
        if (!brain || !live_diff)
            return std::nullopt;
        return std::pair { live_diff->bounds(), brain->bounds() };
    };
    return cable->open(app, std::move(linked));
}

} // namespace rarar::window
