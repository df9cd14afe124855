#include "inspector/runtime_log/runtime.hpp"

#include "inspector/runtime_log/window.hpp"

namespace runtime_log {

const window_host::Kind KIND {
    .key = "runtime log",
    .place = { PLACE_FILE, PLACE_LIMITS, DEFAULT_SIZE, MIN_SIZE },
    .title = WINDOW_TITLE,
    .tool_options = false,
    .make_record = [](const window_host::Services& services) -> window_host::RecordHandle {
        return new_runtime(services.runtime_log, services.data_root);
    },
};

gui::Entity<gui::kit::Root> RuntimeLogRuntime::make_root(gui::Window& window, gui::App& app)
{
    auto self = std::static_pointer_cast<RuntimeLogRuntime>(shared_from_this());
    auto view = app.new_entity<RuntimeLogWindow>(
        [&](gui::Context<RuntimeLogWindow>&) { return RuntimeLogWindow(self, *focus); });
    return window_host::carry(view, *this, window, app);
}

} // namespace runtime_log
