/*
 * Holds the text of two tours as constant step tables and publishes each through a `Tour` object
 * that refers to its table. The workbench tour also points at the welcome tour, which links the
 * two. Nothing here runs: the data is read by whatever walks the tours.
 */
#include "discovery/discovery_view/tours.hpp"

namespace onboarding::tour {

namespace {

// These steps leave the fourth value empty, as they introduce the application and point at no
// control. The workbench steps below name a "workbench." control there instead.
constexpr Step WELCOME_STEPS[] {
    { "activity/plan-sparkles.svg", "Welcome to ORVILAN",
        "ORVILAN watches your AI coding agents work and shows you their brain, their edits and their plans, "
        "live.",
        "", 1, true },
    { "activity/plan-eye.svg", "Everything stays on this PC",
        "It reads the session files Claude Code, Codex and MYRDcode already write. Nothing is uploaded.", "",
        1, true },
    { "activity/tour-help.svg", "Take the quick tour",
        "We'll point out the main controls. Press Esc to skip; the ? button replays any tour.", "", 1, true },
};

// The last step is the only one here whose final flag is false.
constexpr Step WORKBENCH_STEPS[] {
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
};

} // namespace

const Tour WELCOME { .key = "welcome", .steps = WELCOME_STEPS };
const Tour WORKBENCH { .key = "workbench", .steps = WORKBENCH_STEPS, .welcome = &WELCOME };

} // namespace onboarding::tour
