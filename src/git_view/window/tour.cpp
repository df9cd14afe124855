/*
 * Holds the git window's tour as constant data, where a step joins a picture, a title, a text and
 * the name of a place in the window.
 */
#include "git_view/window/kind.hpp"

namespace git_view::window {

namespace {

using onboarding::tour::Step;

constexpr Step STEPS[] {
    { "activity/plan-git-branch.svg", "Where the work lives",
        "The worktrees, branches and stashes of your agent's repository.", "git.side", 1, true },
    { "activity/plan-git-pull-request.svg", "The history",
        "Every commit as a graph. Select one to see what changed and why.", "git.commits", 1, true },
    { "activity/plan-locate.svg", "Jump to now",
        "F jumps to the agent's current commit; R reads the repository again.", "git.head", 1, true },
};

} // namespace

// Built from STEPS, which lives at namespace scope and so lasts as long as the tour.
const onboarding::tour::Tour TOUR { .key = "git", .steps = STEPS };

} // namespace git_view::window
