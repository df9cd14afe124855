#include "plan_view/feature.hpp"

#include "plan_view/rarar/plan_panel_offer.hpp"
#include "plan_view/window.hpp"
#include "registry/canvas_cards.hpp"
#include "registry/panels.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

#include <utility>

namespace plan_view::feature {

void offers(registry::Registry& registry)
{
    namespace cards = canvas::view::cards;
    registry.add(registry::WindowOffer { &plan_view::window::KIND });
    registry.add(registry::PanelOffer { .kind = "plan", .make = [](gui::App& app, registry::PanelHost host) {
                                           return rarar::plan_panel::make_hosted(app, std::move(host));
                                       } });
    registry.add(registry::CardOffer {
        .slot = cards::Slot::Plan, .plug = [](cards::Cards& plugged, const cards::CardContext& context) {
            plugged.plug(cards::Slot::Plan, rarar::plan_panel::plan_cards(context.standalone));
        } });
}

} // namespace plan_view::feature
