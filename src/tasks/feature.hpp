// What the tasks feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace tasks::feature {

/// The tasks panel ("tasks") that the brain window hosts, and the canvas's tasks card, over the agent the
/// canvas view follows.
void offers(registry::Registry& registry);

} // namespace tasks::feature
