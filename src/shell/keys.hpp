// Display text of keyboard shortcuts, which the system writes as "Ctrl+Shift+E".
#pragma once

#include "platform/shared_string.hpp"

#include <string>
#include <string_view>

namespace keys {

/// The shortcut as shown on this platform. Linux keys are labelled as written, so the text comes
/// back unchanged (a literal stays uncopied).
platform::SharedString label(platform::SharedString text);

/// The macOS form: "Ctrl+Shift+" and "Ctrl+Shift" become "⌘⇧", "Ctrl+" "⌘", "Ctrl + " "⌘ + ".
std::string mac_label(std::string_view text);

} // namespace keys
