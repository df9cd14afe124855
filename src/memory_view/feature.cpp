/*
 * Registers the memory window's kind and a plug for the canvas's memory card. The card's services
 * are put together when the plug runs, around the calling thread's hub.
 */
#include "memory_view/feature.hpp"

#include "memory_view/window/cards.hpp"
#include "memory_view/window/window.hpp"
#include "registry/canvas_cards.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

#include <utility>

namespace memory_view::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &memory_view::window::KIND });
    // The plug keeps a reference to the registry and searches it when called, so the registry must
    // outlive it.
    registry.add(registry::CardOffer { .slot = canvas::view::cards::Slot::Memory,
        .plug
        = [&registry](canvas::view::cards::Cards& cards, const canvas::view::cards::CardContext& context) {
              memory_view::window::BodyServices services;
              services.memory = &memory_view::hub::shared();
              memory_view::window::find_sessions(services, registry);
              cards.plug(canvas::view::cards::Slot::Memory,
                  memory_view::window::memory_cards(std::move(services), context.standalone));
          } });
}

} // namespace memory_view::feature
