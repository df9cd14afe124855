// What the live diff feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace live_diff::feature {

/// The live diff window's kind.
void offers(registry::Registry& registry);

} // namespace live_diff::feature
