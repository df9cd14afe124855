/*
 * Registers the plan feature's window, session source, panel and canvas card with the
 * application's registry. Apart from the window, the offers carry lambdas, so a hub or panel is
 * made when one of them is called and not during registration. The session source wraps the plan
 * hub and forwards to it, so it keeps no index of its own.
 */
#include "plan_view/feature.hpp"

#include "memory_view/sessions.hpp"
#include "plan_view/hub.hpp"
#include "plan_view/rarar/plan_panel_offer.hpp"
#include "plan_view/window.hpp"
#include "registry/canvas_cards.hpp"
#include "registry/panels.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

#include <utility>

namespace plan_view::feature {

namespace {

/// The plan hub's session index as the memory views read it.
class HubSessions final : public memory_view::sessions::Sessions {
public:
    explicit HubSessions(std::shared_ptr<hub::PlanHub> plans)
        : m_plans(std::move(plans))
    {
    }
    std::shared_ptr<const sessions::SessionIndex> index() const override { return m_plans->index(); }
    platform::Lease lease() override { return m_plans->lease(); }
    void pump() override { m_plans->pump(); }
    // PlanHub::peek also accepts no target, which closes a peek; this interface has a target to
    // pass each time.
    void peek(peek::PeekTarget target) override { m_plans->peek(std::move(target)); }

private:
    std::shared_ptr<hub::PlanHub> m_plans;
};

} // namespace

void offers(registry::Registry& registry)
{
    namespace cards = canvas::view::cards;
    registry.add(registry::WindowOffer { &plan_view::window::KIND });
    // hub::shared() is per thread, so the adapter holds the hub of the thread that runs this
    // lambda.
    registry.add(memory_view::sessions::SessionsOffer {
        .shared = [] { return std::make_shared<HubSessions>(plan_view::hub::shared()); } });
    registry.add(registry::PanelOffer { .kind = "plan", .make = [](gui::App& app, registry::PanelHost host) {
                                           return rarar::plan_panel::make_hosted(app, std::move(host));
                                       } });
    registry.add(registry::CardOffer {
        .slot = cards::Slot::Plan, .plug = [](cards::Cards& plugged, const cards::CardContext& context) {
            plugged.plug(cards::Slot::Plan, rarar::plan_panel::plan_cards(context.standalone));
        } });
}

} // namespace plan_view::feature
