/*
 * Keeps the state the plan panel draws from and decides when it has to be drawn again. A host
 * calls refresh on its ticks: it pumps the hubs, takes or drops their leases, rebuilds the view
 * and tree rows when due, advances the animations by dt and returns whether to repaint.
 * rebuild_view compares the new view with the old to find steps just finished and tool rows just
 * arrived, and the times it notes drive the flashes and entrances. clock and entrance read the
 * instant of the last refresh, so one draw sees one time.
 */
#include "plan_view/rarar/plan_panel.hpp"

#include "platform/time.hpp"

#include <algorithm>
#include <cmath>

namespace rarar::plan_panel {

namespace {

using namespace std::chrono_literals;
using plan_view::hub::Selection;

// The shortest gap between builds while the hub keeps changing, so a burst of changes costs at
// most about four builds a second.
constexpr std::chrono::nanoseconds PANEL_REBUILD_CHANGED = 250ms;
// Builds go on without any hub change because the view is also built from the wall time.
constexpr std::chrono::nanoseconds PANEL_REBUILD_IDLE = 1s;
constexpr std::chrono::nanoseconds PANEL_FLASH = 300ms;
// Has to agree with the 0.2 seconds in entrance: a shorter value here would stop the repaints
// before the rows are fully in.
constexpr std::chrono::nanoseconds PANEL_ENTRANCE = 200ms;
constexpr std::chrono::nanoseconds PANEL_FRESH = 60s;
// The size at which old entries are pruned, not a hard limit.
constexpr size_t PANEL_ENTERED_LIMIT = 2000;
constexpr float DETAIL_OPEN_SECONDS = 0.18f;
constexpr float DETAIL_CLOSE_SECONDS = 0.14f;
constexpr float FADE_SECONDS = 0.15f;
// Time constant of an exponential approach: after 0.12 seconds about 63% of the remaining way is
// covered.
constexpr float DONE_TIME_CONSTANT = 0.12f;

float panel_seconds(gui::Instant later, gui::Instant earlier)
{
    return later > earlier ? std::chrono::duration<float>(later - earlier).count() : 0.0f;
}

// The folder counts too, so the same agent in another folder is a change and repaints the memory
// section.
bool same_agent(const std::optional<ShownAgent>& a, const std::optional<ShownAgent>& b)
{
    if (bool(a) != bool(b))
        return false;
    if (!a)
        return true;
    return a->first == b->first && a->second == b->second;
}

} // namespace

PlanState PlanState::make(gui::Instant now)
{
    memory_view::hub::MemoryHub& memory = memory_view::hub::shared();
    // The memory hub finds its project roots in this feature's session index.
    memory.set_sessions([] { return plan_view::hub::shared()->index(); });
    return PlanState(plan_view::hub::shared(), &memory, now);
}

// last_now starts at the same instant as started, so clock() is zero until the first refresh. The
// memory hub is held as a plain pointer that refresh dereferences, so it must not be null and must
// outlive this state.
PlanState::PlanState(std::shared_ptr<plan_view::hub::PlanHub> plan_hub_in,
    memory_view::hub::MemoryHub* memory_hub_in, gui::Instant now)
    : started(now)
    , last_notify(now)
    , last_now(now)
    , m_plan_hub(std::move(plan_hub_in))
    , m_memory_hub(memory_hub_in)
{
}

// Uses the wall_clock callback when one is set, else the platform time; a negative time becomes 0.
int64_t PlanState::wall_ms() const
{
    return std::max<int64_t>(wall_clock ? wall_clock() : platform::time::unix_time_ms(), 0);
}

float PlanState::clock() const
{
    return panel_seconds(last_now, started);
}

// How far a tool row has come in, from 0 to 1 on a cubic ease-out: 0.1 seconds after its stamp, t
// is 0.5 and the result 0.875. An id with no stamp counts as fully in, so it is never left
// invisible.
float PlanState::entrance(const gui::SharedString& id) const
{
    auto found = entered.find(id);
    if (reduce_motion || found == entered.end())
        return 1.0f;
    float t = std::min(panel_seconds(last_now, found->second) / 0.2f, 1.0f);
    float u = 1.0f - t;
    return 1.0f - u * u * u;
}

// The user's choice goes before the current step of the last run. CLOSED_STEP records that the
// user closed the detail, so it gives no step instead of falling back to the current one.
std::optional<size_t> PlanState::open_step() const
{
    if (selected_step)
        return *selected_step == CLOSED_STEP ? std::nullopt : selected_step;
    if (view.runs.empty())
        return std::nullopt;
    return view.runs.back().current();
}

// The live tracker's agent decides which of the hub's followed sessions counts; nullopt means none
// is followed for that agent.
std::optional<std::filesystem::path> PlanState::followed_path() const
{
    switch (m_plan_hub->live_tracker().agent()) {
    case AgentKind::Claude:
        return m_plan_hub->followed_claude();
    case AgentKind::Codex:
        return m_plan_hub->followed_codex();
    case AgentKind::Myrd:
        if (m_plan_hub->followed_myrd())
            return std::filesystem::path(*m_plan_hub->followed_myrd());
        return std::nullopt;
    }
    return std::nullopt;
}

bool PlanState::rebuild_view(gui::Instant now)
{
    // A rebuild that draws what is shown already asks for no repaint: an idle panel costs none.
    plan_view::view::PlanViewModel built = plan_view::view::build(*m_plan_hub, wall_ms());
    // The first build counts as changed even if it equals the default view, so the panel gets its
    // first repaint.
    const bool changed = !last_build || !(built == view);
    view = std::move(built);
    last_build = now;
    view_revision = m_plan_hub->revision();
    // Forgetting the key makes the next run count as a new plan, so steps already done in it do
    // not flash.
    if (view.runs.empty()) {
        plan_key.reset();
        step_states.clear();
        return changed;
    }
    const plan_view::view::RunView& run = view.runs.back();
    std::optional<std::filesystem::path> peeked;
    if (view.peek)
        peeked = view.peek->path;
    // A plan is known by its peeked path and run number together; a change in either makes the
    // step indexes below belong to another plan.
    auto key = std::pair(std::move(peeked), run.number);
    const bool same = plan_key && *plan_key == key;
    if (same) {
        for (size_t j = 0; j < run.steps.size(); ++j) {
            // With old statuses {2, 1} and new ones {2, 2, 2}, steps 1 and 2 are recorded: one has
            // just turned to 2, the other was added already at 2.
            if (run.steps[j].status == 2 && (j >= step_states.size() || step_states[j] != 2))
                completions.push_back({ j, now });
        }
    } else {
        // Step indexes mean nothing across plans, so the choice and the flashes go. Steps already
        // at 2 start at 1.0 and do not animate.
        selected_step.reset();
        completions.clear();
        step_done.clear();
        for (const plan_view::view::StepRow& step : run.steps)
            step_done.push_back(step.status == 2 ? 1.0f : 0.0f);
    }
    // Rows present when a plan first appears are stamped a second back, beyond the 200 ms
    // entrance, so they stand still; rows arriving later get the present time and ease in. The
    // guard keeps the stamp from falling below the clock's zero.
    gui::Instant stamp = same ? now : (now > gui::Instant(1s) ? now - 1s : now);
    // try_emplace keeps the first stamp, so a row does not enter again at each rebuild.
    auto enter = [&](const plan_view::view::ToolRow& row) { entered.try_emplace(row.id, stamp); };
    for (const plan_view::view::StepRow& step : run.steps)
        std::for_each(step.tools.begin(), step.tools.end(), enter);
    std::for_each(view.tools.begin(), view.tools.end(), enter);
    if (entered.size() > PANEL_ENTERED_LIMIT) {
        gui::Instant cutoff = now > gui::Instant(10s) ? now - 10s : gui::Instant(0);
        std::erase_if(entered, [&](const auto& entry) { return entry.second < cutoff; });
    }
    // Saved after the comparison above, as the basis for the next one.
    step_states.clear();
    for (const plan_view::view::StepRow& step : run.steps)
        step_states.push_back(step.status);
    plan_key = std::move(key);
    return changed;
}

// Advances everything by one tick, in an order that matters: the view is rebuilt before the tree
// and the step animations that read it, and the repaint is decided last. An inactive panel still
// goes through the steps but holds no lease and asks for no repaint.
bool PlanState::refresh(
    gui::Instant now, bool reduce_motion_in, bool active, std::optional<ShownAgent> agent, float dt)
{
    reduce_motion = reduce_motion_in;
    last_now = now;

    m_plan_hub->pump();
    if (active && !plan_lease)
        plan_lease.emplace(m_plan_hub->lease());
    else if (!active)
        plan_lease.reset();

    // With a new revision 100 ms after the last build nothing happens yet; the first tick at 250
    // ms or later builds. An inactive panel keeps to the one-second pace whatever the revision.
    bool rebuild = !last_build;
    if (last_build) {
        gui::Instant since = now > *last_build ? now - *last_build : gui::Instant(0);
        if (active && m_plan_hub->revision() != view_revision)
            rebuild = since >= PANEL_REBUILD_CHANGED;
        else
            rebuild = since >= PANEL_REBUILD_IDLE;
    }
    const bool rebuilt = rebuild && rebuild_view(now);

    const bool tree_moving = expansions.advance(dt);
    bool tree_rebuilt = false;
    // Built just while the tree is in view. A moving fold needs new rows on every tick, since the
    // rows are built from the expansions.
    if (active && section == PlanSection::Projects
        && (tree_moving || m_plan_hub->revision() != tree_revision || rebuilt)) {
        const Selection& chosen = m_plan_hub->selection();
        std::optional<std::filesystem::path> selected_path;
        std::optional<size_t> selected_run;
        if (const auto* plan = std::get_if<Selection::Plan>(&chosen.value))
            selected_path = plan->path;
        else if (const auto* phases = std::get_if<Selection::Phases>(&chosen.value))
            selected_path = phases->path;
        else if (const auto* run = std::get_if<Selection::Run>(&chosen.value))
            selected_run = run->index;
        std::optional<std::filesystem::path> peeked;
        if (m_plan_hub->peeked())
            peeked = m_plan_hub->peeked()->path;
        plan_view::tree::TreeInputs inputs { *m_plan_hub->index(), m_plan_hub->plan_files(), view.runs, "",
            followed_path(), std::move(peeked), std::move(selected_path), selected_run,
            std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_ms())), false };
        rows = plan_view::tree::build_rows(inputs, expansions);
        tree_revision = m_plan_hub->revision();
        tree_rebuilt = true;
    }

    memory_view::hub::MemoryHub& memory = *m_memory_hub;
    if (active && !memory_lease)
        memory_lease.emplace(memory.lease());
    else if (!active)
        memory_lease.reset();
    memory.pump();
    std::optional<std::chrono::steady_clock::time_point> changed_at = memory.last_change();
    bool fresh = changed_at && std::chrono::steady_clock::now() - *changed_at < PANEL_FRESH;
    bool memory_changed = false;
    // The new values are stored just while active, so a change that came while the panel was
    // hidden is still noticed on the first active tick.
    if (active
        && (memory_index != memory.generation() || !same_agent(agent, memory_agent)
            || fresh != memory_fresh)) {
        memory_index = memory.generation();
        memory_agent = std::move(agent);
        memory_fresh = fresh;
        memory_changed = true;
    }

    std::optional<size_t> target = open_step();
    // The same step stays open and unfolds further: a dt of 0.09 adds half of the 0.18 seconds.
    if (detail && target && *detail == *target) {
        detail_open = std::min(detail_open + dt / DETAIL_OPEN_SECONDS, 1.0f);
    } else if (detail != target) {
        // The step being left starts closing from the openness it had reached, so one that was
        // half open does not jump to full first. This has to be read before detail_open is reset.
        closing = reduce_motion ? std::nullopt : detail;
        closing_progress = detail_open;
        detail = target;
        detail_open = reduce_motion ? 1.0f : 0.0f;
        if (target)
            detail_open = std::min(detail_open + dt / DETAIL_OPEN_SECONDS, 1.0f);
    }
    if (closing) {
        closing_progress = std::max(closing_progress - dt / DETAIL_CLOSE_SECONDS, 0.0f);
        if (closing_progress <= 0)
            closing.reset();
    }

    // The value before the step is what counts below, so the tick on which the fade reaches 1 is
    // still painted.
    const float fade_before = fade;
    fade = std::min(fade + dt / FADE_SECONDS, 1.0f);

    bool steps_moving = false;
    if (!view.runs.empty()) {
        const plan_view::view::RunView& run = view.runs.back();
        // Steps added since the last tick start at 0 and ease towards their goal.
        step_done.resize(run.steps.size(), 0.0f);
        for (size_t i = 0; i < run.steps.size(); ++i) {
            float goal = run.steps[i].status == 2 ? 1.0f : 0.0f;
            float value = step_done[i];
            // The exponential makes the result independent of the tick rate: two steps of 50 ms
            // cover as much as one of 100 ms.
            float next
                = reduce_motion ? goal : value + (goal - value) * (1.0f - std::exp(-dt / DONE_TIME_CONSTANT));
            // The approach by itself would creep on in ever smaller steps and keep asking for
            // repaints; the snap ends it.
            if (std::abs(next - goal) < 0.0001f)
                next = goal;
            steps_moving |= next != value;
            step_done[i] = next;
        }
    }

    std::erase_if(completions, [&](const Completion& c) { return now - c.at >= PANEL_FLASH; });
    bool entering = std::any_of(entered.begin(), entered.end(),
        [&](const auto& entry) { return now - entry.second < PANEL_ENTRANCE; });

    // Comes after the animations have advanced, so a panel shown again does not replay what ran
    // out while it was hidden.
    if (!active)
        return false;
    const bool animating = fade_before < 1.0f || steps_moving || (detail_open < 1.0f && target) || closing
        || !completions.empty() || entering;
    const bool changed = animating || tree_moving || rebuilt || tree_rebuilt || memory_changed;
    bool repaint = false;
    if (reduce_motion) {
        // With reduced motion just a change repaints; the paced repaints below, which serve moving
        // marks, are left out.
        repaint = changed;
    } else if (changed) {
        repaint = true;
    } else {
        bool live = false;
        // About 15 repaints a second for the projects and memory sections; the live section halves
        // the gap to 33 ms.
        std::chrono::nanoseconds pace = 66ms;
        if (section == PlanSection::Live) {
            pace = 33ms;
            live = view.status == 1 || (view.peek && view.peek->loading)
                || (!view.runs.empty() && view.runs.back().current());
            // Looks at the first 10 tool rows at most, so a running tool further down does not
            // keep the panel repainting.
            for (size_t i = 0; i < view.tools.size() && i < 10 && !live; ++i)
                live = view.tools[i].running;
        } else if (section == PlanSection::Projects) {
            live = std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.stirring(); });
        } else {
            live = memory_fresh;
        }
        repaint = live && now - last_notify >= pace;
    }
    if (repaint)
        last_notify = now;
    // Marks a repaint that the clock alone asked for, with no change behind it.
    paced = repaint && !changed;
    return repaint;
}

} // namespace rarar::plan_panel
