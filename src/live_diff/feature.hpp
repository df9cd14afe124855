// What the live diff feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace live_diff::feature {

/// The live diff window's kind and the canvas's IDE card, over the edits of the agents the canvas view
/// follows.
void offers(registry::Registry& registry);

} // namespace live_diff::feature
