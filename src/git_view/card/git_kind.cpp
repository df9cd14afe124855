#include "git_view/card/git_kind.hpp"

#include "git_view/card/git_card.hpp"
#include "gui/core/app.hpp"
#include "gui/element/element.hpp"

#include <memory>
#include <optional>

namespace rarar::git_card {
namespace {

namespace cards = canvas::view::cards;

// One body for the one live git card; its lease on the git hub is held only while it is drawn live.
class GitKind final : public cards::CardKind {
public:
    void sync(const cards::Frame& frame) override
    {
        remember(frame.app);
        const bool live = !frame.live.empty();
        if (!m_body && !live)
            return;
        if (!m_body)
            m_body = frame.app.new_entity<GitCardBody>(
                [](gui::Context<GitCardBody>&) { return GitCardBody(false); });
        m_body->update(
            frame.app, [&](GitCardBody& body, gui::Context<GitCardBody>&) { body.set_live(live); });
    }

    std::optional<gui::AnyElement> body(
        cards::NodeId, const orvilan_canvas_core::scene::Node&, gui::Window&, gui::App&) override
    {
        if (!m_body)
            return std::nullopt;
        return gui::AnyElement(*m_body);
    }

    bool tick(cards::Instant, bool, gui::App& app) override
    {
        if (m_body)
            m_body->update(app, [](GitCardBody& body, gui::Context<GitCardBody>& cx) { body.tick(cx); });
        return false;
    }

    void hide() override
    {
        if (m_body && m_app)
            m_body->update(
                *m_app, [](GitCardBody& body, gui::Context<GitCardBody>&) { body.set_live(false); });
    }
    bool bodies_are_views() const override { return true; }

private:
    void remember(gui::App& app)
    {
        if (!m_app)
            m_app.emplace(app);
    }
    std::optional<gui::Entity<GitCardBody>> m_body;
    /// A handle on the application: a render's own is a context that ends with it.
    std::optional<gui::App> m_app;
};

} // namespace

std::shared_ptr<cards::CardKind> canvas_kind()
{
    return std::make_shared<GitKind>();
}

} // namespace rarar::git_card
