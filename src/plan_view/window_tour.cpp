/*
 * Defines the plan window's tour as constant data: three steps, each joining an icon and its text
 * to a named part of the window, gathered in TOUR under one key.
 */
#include "plan_view/window.hpp"

namespace plan_view::window {

namespace {

using onboarding::tour::Step;

// The last text promises the L key, which PlanWindow::key_down handles.
constexpr Step STEPS[] {
    { "activity/plan-folder-open.svg", "Every recent session",
        "Agent sessions with a plan, grouped by project. Click one to peek without leaving live.",
        "plan.tree", 1, true },
    { "activity/plan-list-checks.svg", "Step by step",
        "The plan's steps tick off as the agent works, with each step's tools and timing.", "plan.steps", 1,
        true },
    { "activity/plan-circle-dot.svg", "Back to live",
        "L brings you back to the plan the agent is working on now.", "plan.live", 1, false },
};

} // namespace

const onboarding::tour::Tour TOUR { .key = "plan", .steps = STEPS };

} // namespace plan_view::window
