#include "gui/kit/input.hpp"
#include "plan_view/window.hpp"
#include "shell/app_paths.hpp"

namespace plan_view::window {

const window_host::Kind KIND {
    .key = "plan",
    .flag = "--plan",
    .place = { .file = PLACE_FILE, .least_size = MIN_SIZE },
    .title = WINDOW_TITLE,
    .tour = &TOUR,
    .inspector_mode = "PLAN",
    .make_record = window_host::shared_record<shared_handle>,
};

RuntimeHandle shared_handle()
{
    thread_local RuntimeHandle shared = std::make_shared<PlanRuntime>(app_paths::data_root());
    return shared;
}

gui::Entity<gui::kit::Root> PlanRuntime::make_root(gui::Window& window, gui::App& app)
{
    auto self = std::static_pointer_cast<PlanRuntime>(shared_from_this());
    auto filter = app.new_entity<gui::kit::InputState>([&](gui::Context<gui::kit::InputState>& icx) {
        return gui::kit::InputState::single_line(window, icx).placeholder("Filter projects, sessions, plans");
    });
    gui::Instant now = app.now();
    auto made = app.new_entity<PlanWindow>(
        [&](gui::Context<PlanWindow>&) { return PlanWindow(self, *focus, filter, standalone, now); });
    view = made.downgrade();
    return window_host::carry(made, *this, window, app);
}

} // namespace plan_view::window
