// What the tasks feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace tasks::feature {

/// The tasks panel ("tasks") that the brain window hosts.
void offers(registry::Registry& registry);

} // namespace tasks::feature
