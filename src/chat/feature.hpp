// What the chat feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace chat::feature {

/// The main window's Chat mode.
void offers(registry::Registry& registry);

} // namespace chat::feature
