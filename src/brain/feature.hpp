// What the brain feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace rarar::feature {

/// The brain window's kind.
void offers(registry::Registry& registry);

} // namespace rarar::feature
