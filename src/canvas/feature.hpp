// What the canvas feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace canvas::feature {

/// The canvas window's kind.
void offers(registry::Registry& registry);

} // namespace canvas::feature
