#include "tasks/feature.hpp"

#include "registry/panels.hpp"
#include "registry/registry.hpp"
#include "tasks/rarar/tasks_panel_offer.hpp"

#include <utility>

namespace tasks::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::PanelOffer { .kind = "tasks", .make = [](gui::App&, registry::PanelHost host) {
                                           return rarar::tasks_panel::make_hosted(std::move(host));
                                       } });
}

} // namespace tasks::feature
