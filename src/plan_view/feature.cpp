#include "plan_view/feature.hpp"

#include "plan_view/rarar/plan_panel_offer.hpp"
#include "plan_view/window.hpp"
#include "registry/panels.hpp"
#include "registry/registry.hpp"

#include "registry/windows.hpp"
#include <utility>

namespace plan_view::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &plan_view::window::KIND });
    registry.add(registry::PanelOffer { .kind = "plan", .make = [](gui::App& app, registry::PanelHost host) {
                                           return rarar::plan_panel::make_hosted(app, std::move(host));
                                       } });
}

} // namespace plan_view::feature
