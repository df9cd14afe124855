// What the plan feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace plan_view::feature {

/// The plan window's kind and the plan panel ("plan"), which the brain window hosts.
void offers(registry::Registry& registry);

} // namespace plan_view::feature
