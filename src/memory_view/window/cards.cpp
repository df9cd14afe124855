/*
 * Keeps one MemoryBody entity behind the card kind. The first frame with a live card makes it in
 * sync, tick updates it only while it is live, and hide and rehome switch it off through the
 * application handle that sync stored. The body survives hide, so the next live frame reuses it,
 * while rehome drops it.
 */
#include "memory_view/window/cards.hpp"

#include "gui/element/div.hpp"

#include <optional>
#include <utility>

namespace memory_view::window {

namespace {

namespace cards = canvas::view::cards;

class MemoryCards final : public cards::CardKind {
public:
    MemoryCards(BodyServices services, bool standalone)
        : m_services(std::move(services))
        , m_standalone(standalone)
    {
    }

    void sync(const cards::Frame& frame) override
    {
        const bool live = !frame.live.empty();
        if (live && !m_body)
            m_body = frame.app.new_entity<MemoryBody>([&](gui::Context<MemoryBody>& cx) {
                return MemoryBody(m_services, m_standalone, false, cx.now());
            });
        set_live(live, frame.app);
    }

    std::optional<gui::AnyElement> body(
        cards::NodeId, const orvilan_canvas_core::scene::Node&, gui::Window&, gui::App&) override
    {
        if (!m_body)
            return std::nullopt;
        return gui::AnyElement(gui::div().size_full().child(*m_body));
    }

    bool tick(cards::Instant, bool reduced_motion, gui::App& app) override
    {
        if (m_body && m_live)
            m_body->update(app, [&](MemoryBody& self, gui::Context<MemoryBody>& cx) {
                self.reduced_motion = reduced_motion;
                self.tick(cx);
            });
        return false;
    }

    void hide() override
    {
        if (m_app)
            set_live(false, *m_app);
    }

    // The body belongs to the window it was made in; the next live frame makes another.
    void rehome() override
    {
        // The body must hear set_live(false) while it still exists, so this comes before the
        // reset.
        if (m_app)
            set_live(false, *m_app);
        m_body.reset();
        m_live = false;
    }

private:
    void set_live(bool live, gui::App& app)
    {
        // Stored on the first sync because hide and rehome are given no App; before that they have
        // nothing to switch off.
        if (!m_app)
            m_app.emplace(app);
        // Only a change of state reaches the body. With no body yet, m_live stays false, so the
        // first live frame still counts as a change.
        if (live == m_live || !m_body)
            return;
        m_live = live;
        m_body->update(app, [&](MemoryBody& self, gui::Context<MemoryBody>&) { self.set_live(live); });
    }

    BodyServices m_services;
    bool m_standalone;
    std::optional<gui::Entity<MemoryBody>> m_body;
    bool m_live = false;
    /// A handle on the application: a render's own is a context that ends with it.
    std::optional<gui::App> m_app;
};

} // namespace

std::shared_ptr<cards::CardKind> memory_cards(BodyServices services, bool standalone)
{
    return std::make_shared<MemoryCards>(std::move(services), standalone);
}

} // namespace memory_view::window
