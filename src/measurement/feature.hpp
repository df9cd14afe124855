// What the measurement feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace benchmark::feature {

/// A measurement run's share of the main window.
void offers(registry::Registry& registry);

} // namespace benchmark::feature
