/*
 * Adds two offers to the registry: a window kind and a card for the IDE slot. The card's plug
 * function builds a panel from two callables: one makes the body, the other moves the feed on,
 * hands its edits to the body and tells the feed which files the body lists and where. Data so
 * runs both ways, edits from feed to body and list geometry from body to feed.
 */
#include "live_diff/feature.hpp"

#include "agents/live_diff/card_feed.hpp"
#include "live_diff/card.hpp"
#include "live_diff/window/runtime.hpp"
#include "registry/canvas_cards.hpp"
#include "registry/panel_card.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

#include <memory>
#include <utility>

namespace live_diff::feature {

void offers(registry::Registry& registry)
{
    namespace cards = canvas::view::cards;
    registry.add(registry::WindowOffer { &live_diff::window::KIND });
    registry.add(registry::CardOffer {
        .slot = cards::Slot::Ide, .plug = [](cards::Cards& plugged, const cards::CardContext& context) {
            // Without an edit feed the slot stays unplugged, so the update callable can use its
            // captured `feed` unchecked.
            if (!context.edits)
                return;
            plugged.plug(cards::Slot::Ide,
                std::make_shared<cards::OnePanel<card::IdeCardBody>>(
                    [](gui::Context<card::IdeCardBody>& cx) { return card::IdeCardBody(cx.now()); },
                    [feed = context.edits](card::IdeCardBody& body, gui::Context<card::IdeCardBody>& cx,
                        cards::Instant beat, float width, float height, bool, bool live) {
                        // The order matters: the feed moves on before its edits are taken, and the
                        // body ticks with the new size before its size, scroll offset and caret
                        // are read for the list.
                        feed->tick(beat);
                        body.take(feed->edits(), live);
                        // The body asks for its own repaints.
                        body.tick(gui::Size { width, height }, cx.now(), cx);
                        if (!live) {
                            // A card that is not live hands over no list in place of the last one.
                            feed->ide_list(std::nullopt);
                        } else {
                            card::IdeList list;
                            for (const auto* file : body.player.stats.files_by_recent())
                                list.files.push_back(file->path);
                            list.width = body.size.width;
                            list.height = body.size.height;
                            // The list moves its entries up by its offset.
                            list.scroll = -body.files_scroll.offset().y;
                            list.caret = body.caret();
                            feed->ide_list(std::move(list));
                        }
                        return false;
                    }));
        } });
}

} // namespace live_diff::feature
