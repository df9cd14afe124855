// Our windows as assistive technology sees them: each window's elements with a role or a label, answered
// from the last frame's records through Qt's accessibility bridge (AT-SPI on Linux).
#pragma once

#include <memory>
#include <vector>

class QAccessibleEvent;
class QWindow;

namespace gui {
class Window;
}

namespace gui::detail {

/// Once per process, with the application: our windows answer through their own interfaces.
void install_accessibility();
/// Makes `native` answer accessibility queries for `window`.
void enable_accessibility(QWindow& native, Window& window);
/// The window is going away: its interfaces answer nothing from now on.
void disable_accessibility(QWindow& native);
/// After each presented frame: while assistive technology listens, the window records its elements and
/// a focus moved to another element is reported.
void accessibility_frame(QWindow& native, Window& window);
/// The name and state changes of the elements assistive technology has asked about, since the last call
/// (the first call only notes them); what `accessibility_frame` sends while it listens.
std::vector<std::unique_ptr<QAccessibleEvent>> accessibility_changes(QWindow& native);

} // namespace gui::detail
