// What the codex feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace codex::feature {

/// The human room's share of the main window (its rail button and popup), and task control's say at quitting.
void offers(registry::Registry& registry);

} // namespace codex::feature
