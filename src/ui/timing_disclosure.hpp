// The "Response timing" group under a reply: one line per measurement (worked, then thought) that opens
// to list the measurement's details. The native chat, the Codex task transcript and Velk draw it; each
// keeps its lines' open state, height animation and focus handles itself and is told of toggles.
#pragma once

#include "gui/element/div.hpp"
#include "gui/input/focus.hpp"
#include "platform/time.hpp"
#include "transcript/response_timing.hpp"

#include <functional>
#include <string>

namespace ui::timing {

/// One line as its owner keeps it.
struct LineState {
    gui::FocusHandle focus;
    bool open = false;
    /// 0 closed to 1 open, along the height animation.
    float progress = 0;
};

struct Hooks {
    /// The state of the line keyed "{base}:{worked|thought}".
    std::function<LineState(const std::string& key)> line;
    /// A click, Enter or Space on that line's header.
    std::function<void(const std::string& key, gui::Window&, gui::App&)> toggle;
};

/// "timing-disclosure-group-{base}", labelled "Response timing". A line whose measurement has no label
/// at `now` is left out. `details` lists the measurement's own detail lines, then its start, end and
/// source.
gui::AnyElement disclosure(const std::string& base_key, const response_timing::ResponseTiming& timing,
    platform::time::Instant now, const Hooks& hooks);

} // namespace ui::timing
