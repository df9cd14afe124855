/*
 * Holds the five steps of the brain window's tour, with their icons, texts and target names, and
 * publishes them as the constant TOUR.
 */
#include "brain/rarar/brain_window.hpp"

namespace rarar::window {

namespace {

using onboarding::tour::Step;

// The texts name the keys O, K, S and H, which BrainWindow::key_down handles; a key changed there
// needs its text changed here as well.
constexpr Step STEPS[] {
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
};

} // namespace

const onboarding::tour::Tour TOUR { .key = "brain", .steps = STEPS };

} // namespace rarar::window
