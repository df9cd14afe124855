/*
 * Describes the runtime log window to the window host: its place file and size limits, how its
 * record is built from the host's services, and its body.
 */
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
    .body = window_host::body<RuntimeLogRuntime, RuntimeLogWindow>,
};

} // namespace runtime_log
