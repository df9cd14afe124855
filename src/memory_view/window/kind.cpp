/*
 * Describes the memory window to the window host and makes its runtime. make_record takes the
 * runtime from new_runtime, then links it to the plan window if there is one.
 */
#include "memory_view/window/window.hpp"

namespace memory_view::window {

const window_host::Kind KIND {
    .key = "memory",
    .place = { .file = PLACE_FILE, .least_size = { 720, 480 } },
    .title = WINDOW_TITLE,
    .tour = &TOUR,
    .inspector_mode = "MEMORY",
    .make_record = [](const window_host::Services& services) -> window_host::RecordHandle {
        MemoryHandle runtime = new_runtime(services.data_root);
        // Without a plan neighbour show_plan is left as it was. The lambda holds its own copy of
        // plan.
        if (auto plan = window_host::neighbour(services, "plan", runtime))
            runtime->services.show_plan = [plan = *plan](gui::Window& caller, gui::App& app, bool) {
                return plan.show(app, window_host::display_of(caller, app));
            };
        return runtime;
    },
    .body = window_host::body<MemoryRuntime, MemoryWindow>,
};

MemoryHandle new_runtime(std::optional<std::filesystem::path> data_root)
{
    auto runtime = std::make_shared<MemoryRuntime>(std::move(data_root));
    // A plain address of the shared hub.
    runtime->services.memory = &hub::shared();
    return runtime;
}

} // namespace memory_view::window
