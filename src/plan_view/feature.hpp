// What the plan feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace plan_view::feature {

/// The plan window's kind, the plan panel ("plan") that the brain window hosts, and the canvas's plan card.
void offers(registry::Registry& registry);

} // namespace plan_view::feature
