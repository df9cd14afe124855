/*
 * Keeps one view for each browser card that has been live and brings the card registry in step
 * with the scene. sync() borrows the registry from the frame, and the other methods work with that
 * pointer until the next sync() replaces it. body() hands out the stored views, and tick() asks
 * those whose state is dirty to redraw.
 */
#include "canvas/browser/view/kind.hpp"

#include "canvas/browser/card.hpp"
#include "canvas/browser/view/card_view.hpp"
#include "gui/element/element.hpp"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace canvas::browser::view {
namespace {

namespace cards = canvas::view::cards;
namespace scene = orvilan_canvas_core::scene;
using cards::NodeId;

// The registry follows the scene and learns which cards are live at each render; its jobs move on in
// the view's tick, whose changes only the view can apply.
class BrowserKind final : public cards::CardKind {
public:
    void sync(const cards::Frame& frame) override
    {
        m_registry = frame.browsers;
        if (!m_registry) {
            // The views hold a pointer to the registry, so they go when it does.
            m_views.clear();
            return;
        }
        // The order matters: the registry first takes in the scene's cards, then learns which are
        // live, and only then can find() tell which views have lost their card.
        m_registry->sync(frame.scene);
        std::vector<uint64_t> live;
        live.reserve(frame.live.size());
        for (NodeId id : frame.live)
            live.push_back(id.value);
        m_registry->set_live(live);
        // Tested against the registry, not the live list: a card that is merely out of the live
        // set keeps its view, and with it the text in its address input.
        std::erase_if(m_views, [&](const auto& entry) { return !m_registry->find(entry.first); });
        for (NodeId id : frame.live) {
            auto found = m_views.find(id.value);
            if (found == m_views.end()) {
                card::Browsers* registry = m_registry;
                m_views.emplace(id.value,
                    frame.app.new_entity<BrowserCardView>(
                        [&](gui::Context<BrowserCardView>&) { return BrowserCardView(id.value, registry); }));
            } else {
                // The registry may be a different object than at the last frame, so views that
                // already exist are given the current one.
                found->second.update(frame.app, [&](BrowserCardView& view, gui::Context<BrowserCardView>&) {
                    view.set_registry(m_registry);
                });
            }
        }
    }

    std::optional<gui::AnyElement> body(NodeId id, const scene::Node&, gui::Window&, gui::App&) override
    {
        auto found = m_views.find(id.value);
        if (found == m_views.end())
            return std::nullopt;
        return gui::AnyElement(found->second);
    }

    bool takes_pointer(NodeId id, orvilan_canvas_core::geom::V2) const override
    {
        // The frame keeps the bar for the card; the page takes the pointer only while it is interactive.
        return m_registry && m_registry->takes_pointer(id.value);
    }

    bool tick(canvas::view::Instant, bool, gui::App& app) override
    {
        if (!m_registry)
            return false;
        bool drawn = false;
        for (auto& [id, view] : m_views) {
            const card::BrowserBody* state = m_registry->find(id);
            // Rendering clears the flag, so a view that has not been rendered yet is asked again
            // at the next tick.
            if (state && state->dirty) {
                view.update(app, [](BrowserCardView&, gui::Context<BrowserCardView>& cx) { cx.notify(); });
                drawn = true;
            }
        }
        return drawn;
    }

    void hide() override
    {
        // No card counts as live while hidden, but the views stay for when the canvas is shown
        // again.
        if (m_registry)
            m_registry->set_live({});
    }

    // The next sync() builds new views for the live cards; text not yet entered in an address
    // input is lost.
    void rehome() override { m_views.clear(); }

private:
    card::Browsers* m_registry = nullptr;
    std::map<uint64_t, gui::Entity<BrowserCardView>> m_views;
};

} // namespace

void plug_browsers(cards::Cards& plugged)
{
    plugged.plug(cards::Slot::Browser, std::make_shared<BrowserKind>());
}

} // namespace canvas::browser::view
