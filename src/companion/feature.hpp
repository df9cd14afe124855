// What the companion feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace avatar::feature {

/// The companion that the live diff window lays over its stage ("companion"), and the cable between the
/// live diff and brain windows that the brain window switches ("cable").
void offers(registry::Registry& registry);

} // namespace avatar::feature
