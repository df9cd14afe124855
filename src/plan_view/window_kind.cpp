/*
 * Describes the plan window to the shared window host through a table of constants and hooks,
 * whose record hook hands out one PlanRuntime per thread, built on first use.
 */
#include "plan_view/window.hpp"
#include "shell/app_paths.hpp"

namespace plan_view::window {

const window_host::Kind KIND {
    .key = "plan",
    .place = { .file = PLACE_FILE, .least_size = MIN_SIZE },
    .title = WINDOW_TITLE,
    .tour = &TOUR,
    .inspector_mode = "PLAN",
    .make_record = window_host::shared_record<shared_handle>,
    .body = window_host::body<PlanRuntime, PlanWindow>,
};

RuntimeHandle shared_handle()
{
    thread_local RuntimeHandle shared = std::make_shared<PlanRuntime>(app_paths::data_root());
    return shared;
}

} // namespace plan_view::window
