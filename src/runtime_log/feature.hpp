// What the runtime log feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace runtime_log::feature {

/// The runtime log window's kind.
void offers(registry::Registry& registry);

} // namespace runtime_log::feature
