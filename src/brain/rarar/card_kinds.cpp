/*
 * Registers three canvas cards, agent, telemetry and brain, that all show the same followed
 * object. Registration stores a plug callback per slot; when it later runs with a card context, it
 * builds a card kind from two functions, one creating the body and one run on each beat. The beat
 * function first ticks the shared followed object, then passes its current state to the body, so
 * that order must be kept.
 */
#include "brain/rarar/card_kinds.hpp"

#include "brain/rarar/followed.hpp"
#include "brain/rarar/panel_cards.hpp"
#include "brain/rarar/stage_card.hpp"
#include "registry/canvas_cards.hpp"
#include "registry/panel_card.hpp"
#include "registry/registry.hpp"

#include <memory>

namespace rarar::card_kinds {

namespace {

namespace cards = canvas::view::cards;
using agent_card::AgentCardBody;
using stage_card::BrainCardBody;
using telemetry_card::TelemetryCardBody;

std::shared_ptr<cards::CardKind> agent_kind(const cards::CardContext& context)
{
    // Both lambdas copy what they need from the context, so neither depends on it after this call.
    return std::make_shared<cards::OnePanel<AgentCardBody>>(
        [data_root = context.data_root](
            auto&) { return AgentCardBody(agent_card::CANVAS_SURFACE, data_root); },
        [agents = context.followed](AgentCardBody& body, gui::Context<AgentCardBody>& cx, cards::Instant beat,
            float width, float height, bool reduce, bool) {
            agents->tick(beat);
            // Fetched after the tick, so the body gets the subject as it stands on this beat.
            lanes::Lane& lane = agents->subject();
            return body.tick(lane.brain, agents->subject_key(), agents->who(), agents->now(), reduce,
                agents->dt(), width, height, cx);
        });
}

std::shared_ptr<cards::CardKind> telemetry_kind(const cards::CardContext& context)
{
    return std::make_shared<cards::OnePanel<TelemetryCardBody>>([](auto&) { return TelemetryCardBody(); },
        [agents = context.followed](TelemetryCardBody& body, gui::Context<TelemetryCardBody>&,
            cards::Instant beat, float, float, bool reduce, bool) {
            // Ticked here too, so this card does not rely on another one being present to advance
            // the shared state.
            agents->tick(beat);
            return body.tick(agents->subject().brain, agents->who(), agents->now(), reduce, agents->dt());
        });
}

std::shared_ptr<cards::CardKind> brain_kind(const cards::CardContext& context)
{
    return std::make_shared<cards::OnePanel<BrainCardBody>>(
        [data_root = context.data_root](auto&) { return BrainCardBody(data_root); },
        [agents = context.followed](BrainCardBody& body, gui::Context<BrainCardBody>& cx, cards::Instant beat,
            float width, float height, bool reduce, bool) {
            agents->tick(beat);
            // The body asks for its own repaints.
            (void)body.tick(agents->glows(), agents->stimuli(), agents->ambient(), reduce, width, height,
                agents->dt(), cx);
            return false;
        });
}

// slot and make are captured by value because the callback outlives this call.
void offer_kind(registry::Registry& registry, cards::Slot slot,
    std::shared_ptr<cards::CardKind> (*make)(const cards::CardContext&))
{
    registry.add(registry::CardOffer {
        .slot = slot, .plug = [slot, make](cards::Cards& plugged, const cards::CardContext& context) {
            // The beat functions dereference followed without checking it, so with nothing to
            // follow the slot is left unplugged.
            if (context.followed)
                plugged.plug(slot, make(context));
        } });
}

} // namespace

void offer(registry::Registry& registry)
{
    offer_kind(registry, cards::Slot::Agent, agent_kind);
    offer_kind(registry, cards::Slot::Telemetry, telemetry_kind);
    offer_kind(registry, cards::Slot::Brain, brain_kind);
}

} // namespace rarar::card_kinds
