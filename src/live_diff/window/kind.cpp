/*
 * Describes the live diff window to the window host; its record factory creates the runtime first,
 * since the brain and git lookups take it, then stores both links before handing the record over.
 */
#include "live_diff/window/live_diff_window.hpp"

namespace live_diff::window {

const window_host::Kind KIND {
    .key = "live diff",
    .place = { .file = LIVE_DIFF_PLACE_FILE },
    .title = "ORVILAN IDE",
    .tour = &TOUR,
    .inspector_mode = "IDE",
    .make_record = [](const window_host::Services& services) -> window_host::RecordHandle {
        RuntimeHandle runtime = new_runtime(services.data_root);
        runtime->brain = window_host::neighbour(services, "brain", runtime);
        runtime->git = window_host::neighbour(services, "git", runtime);
        return runtime;
    },
    .body = window_host::body<LiveDiffRuntime, LiveDiffWindow>,
};

} // namespace live_diff::window
