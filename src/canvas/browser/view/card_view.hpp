// A browser card's body on the canvas: the bar (back, forward, reload, the address input, the page
// size, whose the pointer is), the page area and the footer, drawn from the card's state in the
// registry. On this platform the page area shows why there is no page, with "Try again". UI thread only.
#pragma once

#include "canvas/browser/card.hpp"

#include "gui/core/app.hpp"
#include "gui/core/subscription.hpp"
#include "gui/element/element.hpp"

#include <optional>
#include <vector>

namespace gui::kit {
class InputState;
}

namespace canvas::browser::view {

class BrowserCardView : public gui::Render<BrowserCardView> {
public:
    BrowserCardView(uint64_t card, card::Browsers* registry);

    /// The registry lives with the view's agent bridge; the kind hands it over at every render.
    void set_registry(card::Browsers* registry) { m_registry = registry; }
    uint64_t card() const { return m_card; }
    card::BrowserBody* body();
    const std::optional<gui::Entity<gui::kit::InputState>>& input() const { return m_input; }

    gui::AnyElement render(gui::Window& window, gui::Context<BrowserCardView>& cx) override;

    /// "Try again" starts the card anew; "Reload" of a stopped page clears the stop.
    void retry_or_revive();
    /// Asks the canvas for the next page size, growing the card to fit it.
    void next_size();

private:
    void prepare(card::BrowserBody& body, gui::Window& window, gui::Context<BrowserCardView>& cx);
    gui::AnyElement bar(const card::BrowserBody& body, gui::Context<BrowserCardView>& cx);
    gui::AnyElement page(const card::BrowserBody& body, gui::Context<BrowserCardView>& cx);
    gui::AnyElement footer(const card::BrowserBody& body);

    uint64_t m_card = 0;
    card::Browsers* m_registry = nullptr;
    std::optional<gui::Entity<gui::kit::InputState>> m_input;
    std::vector<gui::Subscription> m_subscriptions;
};

} // namespace canvas::browser::view
