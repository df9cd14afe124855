/*
 * Hands the registry three offers in one call: the window kind by address, the panel's maker as a
 * function, and a callback that plugs the git card kind into the canvas's slot.
 */
#include "git_view/feature.hpp"

#include "git_view/card/git_kind.hpp"
#include "git_view/card/git_panel.hpp"
#include "git_view/window/kind.hpp"
#include "registry/canvas_cards.hpp"
#include "registry/panels.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace git_view::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &git_view::window::KIND });
    registry.add(registry::PanelOffer { .kind = "git", .make = rarar::git_card::make_hosted });
    registry.add(registry::CardOffer { .slot = canvas::view::cards::Slot::Git,
        .plug = [](canvas::view::cards::Cards& cards, const canvas::view::cards::CardContext&) {
            // Runs when the callback is given a set of cards, not during offers.
            cards.plug(canvas::view::cards::Slot::Git, rarar::git_card::canvas_kind());
        } });
}

} // namespace git_view::feature
