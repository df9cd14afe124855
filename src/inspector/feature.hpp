// What the inspector and runtime log feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace inspector::feature {

/// The runtime log window's kind, and the inspector's share of the main window.
void offers(registry::Registry& registry);

} // namespace inspector::feature
