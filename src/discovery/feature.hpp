// What the discovery feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace discovery::feature {

/// The palette, the attention center, find in chat, the settings dialog and the tours as a part of the
/// main window.
void offers(registry::Registry& registry);

} // namespace discovery::feature
