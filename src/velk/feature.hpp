// What the velk feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace velk::feature {

/// The Velk panel as a chat source ("velk").
void offers(registry::Registry& registry);

} // namespace velk::feature
