/*
 * Runs the plan window between frames. Each tick pumps the hub, decides whether the cached view
 * model and tree rows are stale, advances the animations and asks for a repaint only when
 * something drawn changed or pulses. The selection lives in the hub: keys and phase actions change
 * it there and clear built_at, which makes the next tick rebuild at once. Order matters inside a
 * tick, because rebuild reads phase_path and rebuild_rows reads the runs that rebuild just stored.
 */
#include "gui/core/executor.hpp"
#include "gui/platform/window.hpp"
#include "plan_view/window.hpp"
#include "platform/time.hpp"
#include "shell/app_paths.hpp"
#include "ui/motion.hpp"
#include "window_host/onboarding_view/window_tour.hpp"

#include <algorithm>
#include <cctype>

namespace plan_view::window {

namespace {

using namespace std::chrono_literals;

// How old the view must be before a new hub revision rebuilds it, so a burst of revisions costs at
// most about four builds a second.
constexpr std::chrono::nanoseconds REBUILD_CHANGED = 250ms;
// With no new revision the view is still rebuilt once a second, because view::build also depends
// on the wall clock.
constexpr std::chrono::nanoseconds REBUILD_IDLE = 1s;
constexpr std::chrono::nanoseconds FLASH_LIFE = 300ms;
constexpr std::chrono::nanoseconds NOTICE_LIFE = 4s;
// Has to agree with the 0.2 s in PlanWindow::entrance: tick stops asking for frames after this
// time, so a longer fade there would freeze part-way.
constexpr std::chrono::nanoseconds ENTRANCE = 200ms;
constexpr std::chrono::nanoseconds LIVE_REPAINT = 33ms;
// Not a hard cap: past this size rebuild drops only stamps more than ten seconds old.
constexpr size_t ENTERED_LIMIT = 4000;

// Trims and lowercases the filter text byte by byte, so "  Plan A " becomes "plan a" and blank
// text becomes empty. The casts are needed because isspace and tolower are undefined for negative
// char values.
std::string window_query(std::string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string lowered(text.substr(start, end - start));
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// A reversed or equal pair gives 0, so callers never see a negative age.
float plan_seconds_between(gui::Instant later, gui::Instant earlier)
{
    return later > earlier ? std::chrono::duration<float>(later - earlier).count() : 0.0f;
}

/// Moves phase rows one frame towards their state; true while any still moves.
bool advance_phase_expansions(std::vector<phases_view::PhaseExpansion>& expansions, float dt)
{
    bool moving = false;
    for (phases_view::PhaseExpansion& entry : expansions) {
        // A full travel takes OPEN_SECONDS or CLOSE_SECONDS whatever the frame rate. The clamps
        // land exactly on 1 or 0, which is what lets the test below report that the row has
        // stopped.
        if (entry.open)
            entry.progress = std::min(entry.progress + dt / ui::motion::OPEN_SECONDS, 1.0f);
        else
            entry.progress = std::max(entry.progress - dt / ui::motion::CLOSE_SECONDS, 0.0f);
        moving |= entry.open ? entry.progress < 1.0f : entry.progress > 0.0f;
    }
    return moving;
}

bool plan_recent_press(platform::time::Instant now)
{
    for (std::string_view key : { "plan-source", "plan-phases-toggle", "plan-phases-refresh" }) {
        if (ui::motion::flash(key, now) > 0)
            return true;
    }
    return false;
}

} // namespace

std::shared_ptr<hub::PlanHub> PlanRuntime::plan_hub() const
{
    return hub ? hub : hub::shared();
}

int64_t PlanRuntime::now_ms() const
{
    int64_t ms = wall_clock ? wall_clock() : platform::time::unix_time_ms();
    return std::max<int64_t>(ms, 0);
}

// When the window goes while the hub still shows a phases page, the hub falls back to the plan at
// the same path, so whoever uses the hub next does not inherit that page.
PlanWindow::PhasesHandBack::~PhasesHandBack()
{
    if (!hub)
        return;
    if (const auto* phases = std::get_if<Selection::Phases>(&hub->selection().value))
        hub->select(Selection { Selection::Plan { phases->path } });
}

// Members initialise in declaration order, so focus must be declared before runtime, which takes
// over the handle it reads. In turn runtime must precede standalone and m_hub, and m_hub must
// precede m_lease and m_hand_back.
PlanWindow::PlanWindow(RuntimeHandle runtime_in, gui::Window& window, Cx& cx)
    : shown_step_since(cx.now())
    , phase_path_since(cx.now())
    , opened_at(cx.now())
    , last_tick(cx.now())
    , last_repaint(cx.now())
    , focus(*runtime_in->focus)
    , filter(cx.new_entity<gui::kit::InputState>([&](gui::Context<gui::kit::InputState>& icx) {
        return gui::kit::InputState::single_line(window, icx).placeholder("Filter projects, sessions, plans");
    }))
    , runtime(std::move(runtime_in))
    , standalone(runtime->standalone)
    , m_hub(runtime->plan_hub())
    , m_lease(m_hub->lease())
    , m_hand_back(m_hub)
{
}

void PlanWindow::start_refresh(Cx& cx)
{
    ticks.start(cx);
}

PlanWindow::Selection PlanWindow::selection() const
{
    return m_hub->selection();
}

void PlanWindow::select(Selection chosen, Cx&)
{
    m_hub->select(std::move(chosen));
    // A hand-picked step belongs to the run shown before; without it current_step follows the run
    // again.
    selected_step.reset();
    // No build time means stale: the next tick rebuilds without waiting out REBUILD_CHANGED.
    built_at.reset();
}

// The pointer leads into view.runs and dies with the next rebuild, so do not keep it. A selected
// run whose index is past the list gives null; any other selection gives the newest run.
const view::RunView* PlanWindow::shown_run() const
{
    if (const auto* run = std::get_if<Selection::Run>(&m_hub->selection().value))
        return run->index < view.runs.size() ? &view.runs[run->index] : nullptr;
    return view.runs.empty() ? nullptr : &view.runs.back();
}

std::optional<size_t> PlanWindow::current_step() const
{
    if (selected_step)
        return selected_step;
    const view::RunView* run = shown_run();
    return run ? run->current() : std::nullopt;
}

// Measured to the last tick, not to the present, so everything drawn between two ticks sees the
// same time.
float PlanWindow::clock() const
{
    return plan_seconds_between(last_tick, opened_at);
}

// Cubic ease-out over 200 ms: at 100 ms x and u are both 0.5, giving 1 - 0.125 = 0.875. A row
// without a stamp, or any row under reduced motion, is fully shown.
float PlanWindow::entrance(const gui::SharedString& id) const
{
    auto found = entered.find(id);
    if (found == entered.end() || reduce_motion)
        return 1.0f;
    float x = std::min(plan_seconds_between(last_tick, found->second) / 0.2f, 1.0f);
    float u = 1.0f - x;
    return 1.0f - u * u * u;
}

std::optional<std::filesystem::path> PlanWindow::followed_path() const
{
    switch (m_hub->live_tracker().agent()) {
    case model::AgentKind::Claude:
        return m_hub->followed_claude();
    case model::AgentKind::Codex:
        return m_hub->followed_codex();
    case model::AgentKind::Myrd:
        if (m_hub->followed_myrd())
            return std::filesystem::path(*m_hub->followed_myrd());
        return std::nullopt;
    }
    return std::nullopt;
}

// Replaces the view model and what is derived from it, and returns whether anything drawn differs.
bool PlanWindow::rebuild(gui::Instant now)
{
    view::PlanViewModel built = view::build(*m_hub, runtime->now_ms());
    // A rebuild that changes nothing draws nothing: the idle window stays still.
    bool changed = built != view;
    view = std::move(built);
    built_at = now;
    seen_revision = m_hub->revision();

    if (!view.runs.empty()) {
        const view::RunView& run = view.runs.back();
        std::optional<std::filesystem::path> peeked;
        if (view.peek)
            peeked = view.peek->path;
        // The peeked path is part of the key because runs of two different plans can carry the
        // same number.
        auto key = std::pair(std::move(peeked), run.number);
        bool same = tracked_run && *tracked_run == key;
        std::vector<uint8_t> states;
        states.reserve(run.steps.size());
        for (const view::StepRow& step : run.steps)
            states.push_back(step.status);
        if (same) {
            for (size_t j = 0; j < states.size(); ++j) {
                // Status 2 flashes only on the build where it first appears. If the states go from
                // {2, 1} to {2, 2, 2}, steps 1 and 2 flash, the latter because it is new.
                if (states[j] == 2 && (j >= step_states.size() || step_states[j] != 2))
                    step_flashes.push_back({ j, now });
            }
        } else {
            // Flashes hold step indices, which would point at unrelated steps of the new run.
            step_flashes.clear();
        }
        // Rows of a run shown for the first time appear whole; later ones fade in.
        gui::Instant stamp = same ? now : (now > gui::Instant(1s) ? now - 1s : now);
        // try_emplace keeps the first stamp, so a row already known does not fade again at each
        // rebuild. The stamp set one second back is well past the 200 ms entrance.
        auto enter = [&](const view::ToolRow& row) { entered.try_emplace(row.id, stamp); };
        for (const view::StepRow& step : run.steps)
            std::for_each(step.tools.begin(), step.tools.end(), enter);
        std::for_each(view.tools.begin(), view.tools.end(), enter);
        if (entered.size() > ENTERED_LIMIT) {
            // At 25 s, stamps before 15 s go. During the first ten seconds the cutoff stays at
            // zero instead of going below it.
            gui::Instant cutoff = now > gui::Instant(10s) ? now - 10s : gui::Instant(0);
            std::erase_if(entered, [&](const auto& entry) { return entry.second < cutoff; });
        }
        tracked_run = std::move(key);
        step_states = std::move(states);
    } else {
        // Forgetting the key makes the next run count as new, so its rows appear whole and nothing
        // flashes.
        tracked_run.reset();
        step_states.clear();
    }

    const phase_evidence::SharedState& state = m_hub->phases();
    // The pointer serves only as an identity to compare: a different state object rebuilds phases,
    // the same one leaves them alone. A state for another path counts as none.
    const void* shown_state = phase_path && state && state->path == *phase_path ? state.get() : nullptr;
    if (shown_state != m_phases_built || bool(phases) != bool(shown_state)) {
        phases.reset();
        if (shown_state)
            phases = phases_view::build(*state);
        m_phases_built = shown_state;
        changed = true;
    }
    const auto* plan = std::get_if<Selection::Plan>(&m_hub->selection().value);
    // Stays 0 unless a plan is selected; key_down needs it above 0 before P opens the phases page.
    uint64_t count = plan ? m_hub->phase_count(plan->path) : 0;
    changed = changed || count != phase_count;
    phase_count = count;
    return changed;
}

// Reads view.runs, so it must follow rebuild in the same tick. At most one of selected_path and
// selected_run is set, and a live selection sets neither.
bool PlanWindow::rebuild_rows(const std::string& query)
{
    const Selection& chosen = m_hub->selection();
    std::optional<std::filesystem::path> selected_path;
    std::optional<size_t> selected_run;
    if (const auto* plan = std::get_if<Selection::Plan>(&chosen.value))
        selected_path = plan->path;
    else if (const auto* shown = std::get_if<Selection::Phases>(&chosen.value))
        selected_path = shown->path;
    else if (const auto* run = std::get_if<Selection::Run>(&chosen.value))
        selected_run = run->index;
    std::optional<std::filesystem::path> peeked;
    if (m_hub->peeked())
        peeked = m_hub->peeked()->path;
    auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(runtime->now_ms()));
    tree::TreeInputs inputs { *m_hub->index(), m_hub->plan_files(), view.runs, query, followed_path(),
        std::move(peeked), std::move(selected_path), selected_run, now, false };
    std::vector<tree::TreeRow> built = tree::build_rows(inputs, expansions);
    bool changed = built != rows;
    rows = std::move(built);
    // tick compares these two marks with the hub and the filter field to see whether the rows are
    // stale.
    rows_revision = m_hub->revision();
    rows_filter = query;
    return changed;
}

window_host::Pace PlanWindow::tick(Cx& cx)
{
    const gui::Instant now = cx.now();
    // Must come before last_tick is overwritten, or the elapsed time would be zero.
    const float dt = std::chrono::duration<float>(ticks.step(now - last_tick)).count();
    last_tick = now;
    reduce_motion = cx.reduced_motion();
    const std::string query = window_query(filter.read(cx).text());

    // Pumped first, so the revision and selection read below are those that hold after it.
    m_hub->pump();
    bool rebuilding = !built_at;
    if (built_at) {
        gui::Instant since = now > *built_at ? now - *built_at : gui::Instant(0);
        // A new revision seen 100 ms after the last build waits until 250 ms; with the same
        // revision the wait is one second.
        rebuilding = m_hub->revision() != seen_revision ? since >= REBUILD_CHANGED : since >= REBUILD_IDLE;
    }

    std::optional<std::filesystem::path> wanted;
    if (const auto* shown = std::get_if<Selection::Phases>(&m_hub->selection().value))
        wanted = shown->path;
    // Expansions and the cursor are row numbers of the old page, so they go when the path changes.
    // This has to precede rebuild, which matches the hub's state against phase_path; the null mark
    // makes it build the phases afresh.
    if (wanted != phase_path) {
        phase_path = std::move(wanted);
        phase_path_since = now;
        phase_expansions.clear();
        phase_cursor.reset();
        phases.reset();
        m_phases_built = nullptr;
    }

    const bool view_changed = rebuilding && rebuild(now);
    const bool tree_moving = expansions.advance(dt);
    bool rows_changed = false;
    // Rows follow the filter at once, without waiting for the view's own rebuild interval.
    if (rebuilding || tree_moving || m_hub->revision() != rows_revision || query != rows_filter)
        rows_changed = rebuild_rows(query);

    std::erase_if(step_flashes, [&](const StepFlash& flash) { return now - flash.at >= FLASH_LIFE; });
    std::optional<size_t> wanted_step = current_step();
    // A new step restarts the 200 ms during which tick keeps drawing for its entrance.
    if (wanted_step != shown_step) {
        shown_step = wanted_step;
        shown_step_since = now;
    }
    // A notice stands still while it shows: a frame when it goes, not every frame until then.
    bool notice_gone = false;
    if (notice && now - notice->second >= NOTICE_LIFE) {
        notice.reset();
        notice_gone = true;
    }
    const bool phases_moving = advance_phase_expansions(phase_expansions, dt);

    bool animating = phases_moving;
    if (!animating && phase_path && !reduce_motion) {
        // The page's entrance lasts 25 ms longer for each row, up to 40 rows: 12 rows take 0.5 s,
        // and 40 or more take 1.2 s.
        float entrance_seconds
            = 0.2f + (phases ? 0.025f * float(std::min<size_t>(phases->rows.size(), 40)) : 0.0f);
        animating = plan_seconds_between(now, phase_path_since) < entrance_seconds || tree_moving;
    } else if (!animating) {
        animating = tree_moving;
    }
    animating = animating || !step_flashes.empty() || now - shown_step_since < ENTRANCE;
    // The stamps can run to thousands, so they are searched only when nothing else already calls
    // for frames.
    if (!animating) {
        for (const auto& entry : entered) {
            if (now - entry.second < ENTRANCE) {
                animating = true;
                break;
            }
        }
    }
    animating = animating || plan_recent_press(platform::time::Instant::now());

    const bool changed = view_changed || rows_changed || animating;
    bool repaint = false;
    bool pulsing = false;
    // Under reduced motion pulsing stays false, so live dots neither repaint the window nor hold
    // it at frame pace.
    if (reduce_motion) {
        repaint = changed || notice_gone;
    } else {
        // Something is live while the view's status is 1, a peek is loading, or an open phases
        // page is missing, checking or has a live row.
        bool live = view.status == 1 || (view.peek && view.peek->loading)
            || (phase_path
                && (!phases || phases->checking
                    || std::any_of(
                        phases->rows.begin(), phases->rows.end(), [](const auto& row) { return row.live; })));
        pulsing = live
            || std::any_of(rows.begin(), rows.end(), [](const tree::TreeRow& row) { return row.stirring(); });
        // In whole nanoseconds this means at least 33 ms, so a tick landing exactly on the
        // interval still repaints.
        bool throttle_due = now - last_repaint > LIVE_REPAINT - 1ns;
        // Real changes are drawn on this tick; only pulsing waits for the throttle.
        if (changed || notice_gone)
            repaint = true;
        else if (pulsing)
            repaint = throttle_due;
    }
    if (repaint) {
        last_repaint = now;
        ++repaints;
        cx.notify();
    }
    // A live dot pulses and a spinner turns every 33 ms.
    return animating || pulsing ? window_host::Pace::Frame : window_host::Pace::Idle;
}

bool PlanWindow::is_open_window(const gui::Window& window) const
{
    return runtime && runtime->open && runtime->window == window.id();
}

// Keys are offered in a fixed order: the tour, the inspector, the filter field, then the window's
// own shortcuts. A key that nobody takes returns without stop_propagation.
void PlanWindow::key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    if (tour && onboarding::layer::offer_key(*tour, event, cx)) {
        cx.stop_propagation();
        return;
    }
    const gui::Keystroke& keystroke = event.keystroke;
    const gui::Modifiers& mods = keystroke.modifiers;
    // I inspects unless the filter holds the key, where it is a letter.
    const bool letter = !filter.read(cx).focus_handle().is_focused(window);
    if (auto inspect = window_host::inspector_key(*runtime, keystroke, window, cx, letter); inspect.taken) {
        if (inspect.notice)
            notice = std::pair(std::move(*inspect.notice), cx.now());
        cx.stop_propagation();
        cx.notify();
        return;
    }
    if (mods.control || mods.alt || mods.platform)
        return;
    auto handled = [&] {
        cx.stop_propagation();
        cx.notify();
    };
    // While the filter has the focus, letters and arrows are left to it; Escape only moves the
    // focus back to the window, and a second Escape closes it.
    if (filter.read(cx).focus_handle().is_focused(window)) {
        if (keystroke.key == "escape") {
            window.focus(focus);
            handled();
        }
        return;
    }
    const std::string& key = keystroke.key;
    // A copy, because select replaces the hub's selection while plan and shown_phases still point
    // into this one.
    const Selection chosen = m_hub->selection();
    const auto* plan = std::get_if<Selection::Plan>(&chosen.value);
    const auto* shown_phases = std::get_if<Selection::Phases>(&chosen.value);
    if (key == "l") {
        select(Selection { Selection::Live {} }, cx);
        handled();
    } else if (key == "p") {
        // P flips between a plan and its phases; the way back needs no phase count.
        if (plan && phase_count > 0) {
            select(Selection { Selection::Phases { plan->path } }, cx);
            handled();
        } else if (shown_phases) {
            select(Selection { Selection::Plan { shown_phases->path } }, cx);
            handled();
        }
    } else if (key == "up" || key == "down") {
        const bool up = key == "up";
        if (shown_phases) {
            size_t count = phases ? phases->rows.size() : 0;
            if (count > 0) {
                // The first press of either arrow lands on the top row. After that the cursor
                // stops at both ends.
                if (!phase_cursor)
                    phase_cursor = 0;
                else if (up)
                    phase_cursor = *phase_cursor > 0 ? *phase_cursor - 1 : 0;
                else
                    phase_cursor = std::min(*phase_cursor + 1, count - 1);
            }
            handled();
            return;
        }
        const view::RunView* run = shown_run();
        if (!run || run->steps.empty())
            return;
        std::optional<size_t> from = current_step();
        // With no current step either arrow picks the first. In a run of five steps, Down from
        // index 4 stays at 4 and Up from 0 stays at 0.
        if (!from)
            selected_step = 0;
        else if (up)
            selected_step = *from > 0 ? *from - 1 : 0;
        else
            selected_step = std::min(*from + 1, run->steps.size() - 1);
        if (std::holds_alternative<Selection::Live>(chosen.value)
            || std::holds_alternative<Selection::Run>(chosen.value))
            reveal_step = selected_step;
        handled();
    } else if (key == "enter") {
        // Enter outside the phases page is not consumed.
        if (!shown_phases)
            return;
        if (phase_cursor)
            phase_action(
                phases_view::PhaseAction { phases_view::PhaseAction::Toggle { *phase_cursor } }, window, cx);
        handled();
    } else if (key == "escape") {
        close(window, cx);
    }
}

// A row has no entry until its first toggle, and no entry means closed. A new entry therefore
// starts open at progress 0 for advance_phase_expansions to move, or at 1 under reduced motion.
void PlanWindow::toggle_phase(size_t row, gui::Instant)
{
    auto found = std::find_if(phase_expansions.begin(), phase_expansions.end(),
        [&](const phases_view::PhaseExpansion& entry) { return entry.row == row; });
    if (found != phase_expansions.end()) {
        found->open = !found->open;
        if (reduce_motion)
            found->progress = found->open ? 1.0f : 0.0f;
    } else {
        phase_expansions.push_back({ row, true, reduce_motion ? 1.0f : 0.0f });
    }
    phase_cursor = row;
}

void PlanWindow::phase_action(const phases_view::PhaseAction& action, gui::Window&, Cx& cx)
{
    using Action = phases_view::PhaseAction;
    if (const auto* toggle = std::get_if<Action::Toggle>(&action.value)) {
        toggle_phase(toggle->row, cx.now());
    } else if (const auto* open = std::get_if<Action::OpenUrl>(&action.value)) {
        // A link with any other scheme is ignored silently.
        if (open->url.starts_with("https://"))
            (void)cx.open_url(open->url);
    } else if (const auto* peek = std::get_if<Action::Peek>(&action.value)) {
        // Peeking does not pass through select, so it repeats the same resets itself.
        m_hub->peek(peek::PeekTarget { peek->key, peek->agent });
        selected_step.reset();
        built_at.reset();
        // A value unlikely to equal any revision, which marks the tree rows stale as well.
        rows_revision = UINT64_MAX;
    } else if (std::holds_alternative<Action::Refresh>(action.value)) {
        m_hub->refresh_phases();
    } else if (std::holds_alternative<Action::ShowText>(action.value)) {
        if (const auto* shown = std::get_if<Selection::Phases>(&m_hub->selection().value))
            select(Selection { Selection::Plan { shown->path } }, cx);
    }
    cx.notify();
}

// The sink holds the window weakly, so elements that keep it do not keep the window alive. The
// result of the update is dropped, since a press has nobody to report to.
phases_view::ActionSink PlanWindow::action_sink(Cx& cx) const
{
    return std::make_shared<
        const std::function<void(const phases_view::PhaseAction&, gui::Window&, gui::App&)>>(
        [weak = cx.weak_entity()](
            const phases_view::PhaseAction& action, gui::Window& window, gui::App& app) {
            (void)weak.update(
                app, [&](PlanWindow& self, Cx& vcx) { self.phase_action(action, window, vcx); });
        });
}

// A returned text says why the toggle failed and is shown as a notice for NOTICE_LIFE.
void PlanWindow::toggle_inspector(gui::Window& window, Cx& cx)
{
    if (auto failed = window_host::toggle_inspector(*runtime, window, cx))
        notice = std::pair(std::move(*failed), cx.now());
    cx.notify();
}

void PlanWindow::close(gui::Window& window, gui::App& app)
{
    window.request_close(app);
}

} // namespace plan_view::window
