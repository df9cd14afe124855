#include "git_view/window/kind.hpp"

#include "git_view/window/view.hpp"
#include "shell/app_paths.hpp"

namespace git_view::window {

namespace {

thread_local RuntimeHandle GIT_RUNTIME;

} // namespace

const window_host::Kind KIND {
    .key = "git",
    .flag = "--git",
    .place = { .file = PLACE_FILE, .least_size = { 640, 480 } },
    .title = WINDOW_TITLE,
    .tour = &TOUR,
    .inspector_mode = "GIT",
    .make_record = window_host::shared_record<shared_handle>,
    .body = window_host::body<GitRuntime, GitWindow>,
};

RuntimeHandle shared_handle()
{
    if (!GIT_RUNTIME)
        GIT_RUNTIME = std::make_shared<GitRuntime>(app_paths::data_root());
    return GIT_RUNTIME;
}

} // namespace git_view::window
