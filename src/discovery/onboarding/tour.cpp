/*
 * Holds the step tables of the tours and the logic that walks them. `TOURS` ties each table to a
 * version and an id, and `TourId` is the index into both `TOURS` and `KEYS`. A `Run` stores
 * indexes into a tour's table instead of copies of the steps: `full` or `automatic` fills them,
 * `without` thins them out, and `missing` moves the position when a control cannot be found.
 * `current` resolves that position back to a step.
 */
#include "discovery/onboarding/tour.hpp"

#include <algorithm>

namespace onboarding::tour {
namespace {

// None of these steps has an anchor, so `Run::without` can never shorten this tour. The array
// length is written out in each table and has to grow with it; a length larger than the list would
// leave blank steps at the end.
constexpr std::array<Step, 3> WELCOME { {
    { "activity/plan-sparkles.svg", "Welcome to ORVILAN",
        "ORVILAN watches your AI coding agents work and shows you their brain, their edits and their plans, "
        "live.",
        "", 1, true },
    { "activity/plan-eye.svg", "Everything stays on this PC",
        "It reads the session files Claude Code, Codex and MYRDcode already write. Nothing is uploaded.", "",
        1, true },
    { "activity/tour-help.svg", "Take the quick tour",
        "We'll point out the main controls. Press Esc to skip; the ? button replays any tour.", "", 1, true },
} };

constexpr std::array<Step, 5> WORKBENCH { {
    { "activity/mode-brain.svg", "Is it awake?",
        "These lights show whether the brain simulation is running and the backend is connected.",
        "workbench.status", 1, true },
    { "activity/plan-sparkles.svg", "Pick a brain",
        "Swap brain models anytime, from a neural net to a human atlas. M cycles through them.",
        "workbench.model", 1, true },
    { "activity/plan-play.svg", "Give it a poke",
        "Send a visual, auditory, language or attention signal and watch it spread. Keys 1 to 5 do the same.",
        "workbench.presets", 1, true },
    { "activity/plan-external-link.svg", "A window for every job",
        "Watch the code, the brain, Git, the plan and memory. Ctrl+Shift with D, B, G, P or M opens each.",
        "workbench.open", 1, true },
    { "activity/observability.svg", "The numbers",
        "Live readings for the selected preset: region load, signals and how fast it draws.",
        "workbench.telemetry", 1, false },
} };

// The third and fifth steps are optional. A forward walk that cannot find "brain.lanes" goes from
// position 2 to 3, while one that cannot find "brain.panel" ends, as nothing follows it.
constexpr std::array<Step, 5> BRAIN { {
    { "activity/mode-brain.svg", "Your agent's mind",
        "Regions light up as it plans, reads, codes or hits an error. Drag to turn it, scroll to zoom.",
        "brain.stage", 1, true },
    { "activity/plan-eye.svg", "Any angle", "Jump to the front, a side or the top, or let it orbit (O).",
        "brain.views", 1, true },
    { "activity/plan-bot.svg", "Every live agent",
        "Each chip is an agent working right now. Click one to follow it; K colours signals by agent.",
        "brain.lanes", 1, false },
    { "activity/chat-thinking.svg", "How it feels",
        "What it's doing, its mood, its latest thought and its output. S shows, masks or hides thoughts.",
        "brain.hud", 1, true },
    { "activity/plan-list-checks.svg", "Numbers and tasks",
        "Context use, session totals and background tasks. H hides every control for a clean recording.",
        "brain.panel", 1, false },
} };

constexpr std::array<Step, 5> IDE { {
    { "activity/mode-brain.svg", "Meet your agent",
        "It breathes when idle, thinks with a hand on its chin and types when it codes. A hides it.",
        "ide.stage", 1, true },
    { "activity/plan-history.svg", "Choose what to watch",
        "Pick a Claude Code session, or let FOLLOW LATEST jump to whichever one is working.", "ide.session",
        1, true },
    { "activity/plan-play.svg", "Rewind and replay",
        "Edits replay like a timelapse. Space pauses; the arrows step; [ and ] change the speed.",
        "ide.playback", 1, true },
    { "activity/plan-git-branch.svg", "Jump around",
        "BRAIN (B) opens the agent's brain and OPEN GIT (G) its Git history.", "ide.links", 1, true },
    { "activity/plan-file-text.svg", "The score",
        "Edits, files and lines changed this session, and the branch they're on.", "ide.footer", 1, true },
} };

constexpr std::array<Step, 3> GIT { {
    { "activity/plan-git-branch.svg", "Where the work lives",
        "The worktrees, branches and stashes of your agent's repository.", "git.side", 1, true },
    { "activity/plan-git-pull-request.svg", "The history",
        "Every commit as a graph. Select one to see what changed and why.", "git.commits", 1, true },
    { "activity/plan-locate.svg", "Jump to now",
        "F jumps to the agent's current commit; R reads the repository again.", "git.head", 1, true },
} };

constexpr std::array<Step, 3> PLAN { {
    { "activity/plan-folder-open.svg", "Every recent session",
        "Agent sessions with a plan, grouped by project. Click one to peek without leaving live.",
        "plan.tree", 1, true },
    { "activity/plan-list-checks.svg", "Step by step",
        "The plan's steps tick off as the agent works, with each step's tools and timing.", "plan.steps", 1,
        true },
    { "activity/plan-circle-dot.svg", "Back to live",
        "L brings you back to the plan the agent is working on now.", "plan.live", 1, false },
} };

constexpr std::array<Step, 2> MEMORY { {
    { "activity/memory-brain.svg", "What agents remember",
        "Every memory your coding agents keep on this PC, by agent and project.", "memory.sources", 1, true },
    { "activity/memory-user.svg", "Read it in full",
        "Notes about you and your projects, exactly as the agents will read them. ORVILAN only reads.",
        "memory.content", 1, true },
} };

constexpr std::array<Step, 6> CANVAS { {
    { "activity/canvas-board.svg", "One endless board",
        "Your agents' panels as cards on one board. The wheel pans, Ctrl + wheel zooms, and Space with a "
        "drag "
        "moves the view.",
        "canvas.stage", 1, true },
    { "activity/canvas-terminal.svg", "Add a card",
        "Click a card to add it, or drag it where you want it: panels, the chat, a browser, a terminal, "
        "Claude "
        "Code or Codex.",
        "canvas.palette", 1, true },
    { "activity/plan-pencil.svg", "Coding and Design",
        "Coding keeps the cards live. Design adds shapes, text, notes and a pen. Connect a terminal to a "
        "note or "
        "a card to link them.",
        "canvas.toolbar", 1, true },
    { "activity/plan-plug.svg", "Let agents in",
        "Switch on agent access and agents can read pages, click and draw here. You choose who may read, act "
        "and "
        "draw.",
        "canvas.access", 1, true },
    { "activity/canvas-prefs.svg", "Find your way",
        "Zoom, show everything, or open the canvas's settings: the grid, lining up, and opening ORVILAN in "
        "Canvas.",
        "canvas.zoom", 1, true },
    { "activity/canvas-board.svg", "Canvas or columns",
        "Ctrl+Shift+K switches this window between the canvas and the columns. The next button gives the "
        "canvas "
        "its own window.",
        "canvas.layout", 1, false },
} };

// Must stay in `TourId` order, because `key` looks names up by the enum's value alone.
constexpr std::array<std::string_view, TOUR_COUNT> KEYS { "welcome", "workbench", "brain", "ide", "git",
    "plan", "memory", "canvas" };

} // namespace

// Each entry must sit at the index of its id, since `tour_of` does not compare ids. The spans
// point at the static tables above, so they stay valid for the whole program. A step added later
// needs a higher `since` and the tour a matching version here; otherwise `automatic` does not
// offer it to users who have seen version 1.
const std::array<Tour, TOUR_COUNT> TOURS { {
    { WELCOME, 1, TourId::Welcome },
    { WORKBENCH, 1, TourId::Workbench },
    { BRAIN, 1, TourId::Brain },
    { IDE, 1, TourId::Ide },
    { GIT, 1, TourId::Git },
    { PLAN, 1, TourId::Plan },
    { MEMORY, 1, TourId::Memory },
    { CANVAS, 1, TourId::Canvas },
} };

// The cast is not range-checked, so the value must be one of the enumerators.
std::string_view key(TourId tour)
{
    return KEYS[size_t(tour)];
}

const Tour& tour_of(TourId tour)
{
    return TOURS[size_t(tour)];
}

// Lists every index from 0 upwards and leaves `pos` at 0 and `whats_new` false.
Run Run::full(TourId tour)
{
    Run run;
    run.tour = tour;
    for (size_t i = 0; i < tour_of(tour).steps.size(); ++i)
        run.steps.push_back(i);
    return run;
}

// Compares the version the user has seen with the tour's own. For a tour at version 3 with steps
// since 1, 2 and 3, a `seen` of 1 gives a run over indexes 1 and 2, a `seen` of 0 gives the full
// tour, and 3 or more gives none.
std::optional<Run> Run::automatic(TourId tour, uint16_t seen)
{
    const Tour& entry = tour_of(tour);
    if (seen >= entry.version)
        return std::nullopt;
    // Handled apart from the filter below, which would select the same steps but mark the run as
    // news for someone who never saw the tour.
    if (seen == 0)
        return full(tour);
    Run run;
    run.tour = tour;
    run.whats_new = true;
    for (size_t i = 0; i < entry.steps.size(); ++i)
        if (entry.steps[i].since > seen)
            run.steps.push_back(i);
    // A version can rise without a step carrying a newer `since`; an empty run must not be
    // returned, because `current` needs a step to read.
    if (run.steps.empty())
        return std::nullopt;
    return run;
}

// Removes matching steps whether or not they are required. Erasing keeps the remaining indexes in
// ascending order.
void Run::without(std::span<const std::string_view> anchors)
{
    const Tour& entry = tour_of(tour);
    std::erase_if(steps, [&](size_t index) {
        std::string_view anchor = entry.steps[index].anchor;
        return !anchor.empty() && std::find(anchors.begin(), anchors.end(), anchor) != anchors.end();
    });
    // Pulls the position back onto the last remaining step. A full brain run at position 4 that
    // loses "brain.lanes" and "brain.panel" keeps indexes 0, 1 and 3, so the position becomes 2.
    // The empty case is separate because `size() - 1` would wrap around.
    if (pos >= steps.size())
        pos = steps.empty() ? 0 : steps.size() - 1;
}

// Needs a run with at least one step, as it reads the current one first. The step passed over
// stays in `steps`; only `pos` changes, and it is left alone for `Stays` and `Ended`.
Missing Run::missing(bool forward)
{
    if (current().required)
        return Missing::Stays;
    if (!forward && pos > 0) {
        --pos;
        return Missing::Moved;
    }
    // Also reached when going back from position 0, where the only way past the step is forwards.
    if (pos + 1 < steps.size()) {
        ++pos;
        return Missing::Moved;
    }
    return Missing::Ended;
}

// Two lookups: with `steps` {1, 3} and `pos` 1, the result is the tour's step 3. Neither index is
// checked, so the run must not be empty.
const Step& Run::current() const
{
    return tour_of(tour).steps[steps[pos]];
}

} // namespace onboarding::tour
