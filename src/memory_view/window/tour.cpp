/*
 * Supplies the memory window's tour as constant data: two steps, first what is remembered and then
 * how to read it, joined under the key "memory" in the TOUR that window.hpp declares.
 */
#include "memory_view/window/window.hpp"

namespace memory_view::window {

namespace {

using onboarding::tour::Step;

constexpr Step STEPS[] {
    { "activity/memory-brain.svg", "What agents remember",
        "Every memory your coding agents keep on this PC, by agent and project.", "memory.sources", 1, true },
    { "activity/memory-user.svg", "Read it in full",
        "Notes about you and your projects, exactly as the agents will read them. ORVILAN only reads.",
        "memory.content", 1, true },
};

} // namespace

const onboarding::tour::Tour TOUR { .key = "memory", .steps = STEPS };

} // namespace memory_view::window
