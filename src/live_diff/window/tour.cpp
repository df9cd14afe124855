/*
 * A compile-time table holds the ide tour's five steps in order, and one exported constant pairs
 * that table with the tour's key.
 */
#include "live_diff/window/runtime.hpp"

namespace live_diff::window {

namespace {

using onboarding::tour::Step;

// The key names in these texts are plain words, so a changed shortcut must be changed here by hand
// as well.
constexpr Step STEPS[] {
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
};

} // namespace

// A namespace-scope const is internal by default; the extern declaration in runtime.hpp is what
// lets other files link to this one.
const onboarding::tour::Tour TOUR { .key = "ide", .steps = STEPS };

} // namespace live_diff::window
