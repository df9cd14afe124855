/*
 * Copies the canvas window's kind and wraps its record maker, so each record gets `view_options`
 * before it is handed on.
 */
#include "canvas/panels/window_kind.hpp"

namespace canvas::panels {

const window_host::Kind WINDOW_KIND = [] {
    window_host::Kind kind = canvas::window::KIND;
    kind.make_record = [](const window_host::Services& services) -> window_host::RecordHandle {
        auto record = std::static_pointer_cast<canvas::window::CanvasRuntime>(
            canvas::window::KIND.make_record(services));
        record->view_options = view_options;
        return record;
    };
    return kind;
}();

} // namespace canvas::panels
