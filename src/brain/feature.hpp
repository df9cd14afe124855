// What the brain feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace rarar::feature {

/// The brain window's kind and the canvas's Agent, Telemetry and brain cards.
void offers(registry::Registry& registry);

} // namespace rarar::feature
