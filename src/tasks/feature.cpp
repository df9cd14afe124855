/*
 * Registers the tasks panel and the tasks canvas card. Both are handed over as callbacks, so
 * nothing is built here: a panel or card comes into being when its callback is run.
 */
#include "tasks/feature.hpp"

#include "brain/rarar/followed.hpp"
#include "registry/canvas_cards.hpp"
#include "registry/panel_card.hpp"
#include "registry/panels.hpp"
#include "registry/registry.hpp"
#include "tasks/rarar/tasks_card.hpp"
#include "tasks/rarar/tasks_panel_offer.hpp"

#include <memory>
#include <utility>

namespace tasks::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::PanelOffer { .kind = "tasks", .make = [](gui::App&, registry::PanelHost host) {
                                           return rarar::tasks_panel::make_hosted(std::move(host));
                                       } });
    namespace cards = canvas::view::cards;
    using rarar::tasks_card::TasksCardBody;
    registry.add(registry::CardOffer {
        .slot = cards::Slot::Tasks, .plug = [](cards::Cards& plugged, const cards::CardContext& context) {
            // Without a followed agent there is no task log to read, so this offer leaves the slot
            // alone.
            if (!context.followed)
                return;
            // The lambda captures its own copy of followed, because it runs on later beats, when
            // context may be gone.
            plugged.plug(cards::Slot::Tasks,
                std::make_shared<cards::OnePanel<TasksCardBody>>([](auto&) { return TasksCardBody(); },
                    [agents = context.followed](TasksCardBody& body, gui::Context<TasksCardBody>&,
                        cards::Instant beat, float, float, bool, bool live) {
                        // The tick comes before the reads, so the card gets this beat's log and
                        // time.
                        agents->tick(beat);
                        const auto [resets, events] = agents->task_log();
                        return body.tick(
                            agents->subject_key(), agents->who(), resets, events, live, agents->now());
                    },
                    /*hidden_too=*/true));
        } });
}

} // namespace tasks::feature
