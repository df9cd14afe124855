/*
 * Describes the git window to the window host as one constant and supplies the record that
 * make_record leads to.
 */
#include "git_view/window/kind.hpp"

#include "git_view/window/view.hpp"
#include "shell/app_paths.hpp"

namespace git_view::window {

const window_host::Kind KIND {
    .key = "git",
    .place = { .file = PLACE_FILE, .least_size = { 640, 480 } },
    .title = WINDOW_TITLE,
    .tour = &TOUR,
    .inspector_mode = "GIT",
    .make_record = window_host::shared_record<shared_handle>,
    .body = window_host::body<GitRuntime, GitWindow>,
};

RuntimeHandle shared_handle()
{
    // Built on a thread's first call; later calls there return the same record.
    thread_local RuntimeHandle shared = std::make_shared<GitRuntime>(app_paths::data_root());
    return shared;
}

} // namespace git_view::window
