#include "live_diff/window/live_diff_window.hpp"

namespace live_diff::window {

namespace {

/// A neighbour the window opens through the application's record of it, as part of its own run.
WindowLink link_to(
    const window_host::Services& services, std::string_view key, std::weak_ptr<LiveDiffRuntime> owner)
{
    return { [neighbour = services.neighbour, key] {
                window_host::RecordHandle record = neighbour(key);
                return record && record->open;
            },
        window_host::neighbour_opener(services, key, std::move(owner)) };
}

} // namespace

const window_host::Kind KIND {
    .key = "live diff",
    .flag = "--live-diff",
    .place = { .file = LIVE_DIFF_PLACE_FILE },
    .title = "ORVILAN IDE",
    .tour = &TOUR,
    .inspector_mode = "IDE",
    .make_record = [](const window_host::Services& services) -> window_host::RecordHandle {
        RuntimeHandle runtime = new_runtime(services.data_root);
        if (services.neighbour) {
            runtime->brain = link_to(services, "brain", runtime);
            runtime->git = link_to(services, "git", runtime);
        }
        return runtime;
    },
    .body = window_host::body<LiveDiffRuntime, LiveDiffWindow>,
};

} // namespace live_diff::window
