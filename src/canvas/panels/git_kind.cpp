/*
 * Keeps one git card body per plugged kind and builds the functions that plug the card kinds into
 * a canvas view. A sync makes the body at the first live card and tells it whether one is live;
 * ticks step it, and hiding marks it as not live. The plug functions differ in their roster: one
 * makes it when called, without a session hub, while live_cards makes it up front and gives the
 * same one to cards and view.
 */
#include "canvas/panels/git_kind.hpp"
#include "agents/live_diff/hub.hpp"

#include "agents/rarar/lanes_hub.hpp"
#include "canvas/browser/view/kind.hpp"
#include "canvas/panels/agent_kinds.hpp"
#include "canvas/terminal/card/kind.hpp"
#include "git_view/card/git_card.hpp"
#include "gui/core/app.hpp"
#include "gui/element/element.hpp"

#include <memory>
#include <optional>

namespace canvas::panels {
namespace {

namespace cards = canvas::view::cards;
using rarar::git_card::GitCardBody;

// One body for the one live git card; its lease on the git hub is held only while it is drawn live.
class GitKind final : public cards::CardKind {
public:
    void sync(const cards::Frame& frame) override
    {
        // Comes before the body is made, because hide is given no application and needs this
        // handle.
        remember(frame.app);
        const bool live = !frame.live.empty();
        // Once a body exists, a frame without live cards must still go on, to switch the body off.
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

    bool tick(canvas::view::Instant, bool, gui::App& app) override
    {
        // Runs while hidden too; the body gets its context and can ask for its own redraw.
        if (m_body)
            m_body->update(app, [](GitCardBody& body, gui::Context<GitCardBody>& cx) { body.tick(cx); });
        return false;
    }

    void hide() override
    {
        // Does nothing if no card has ever been live.
        if (m_body && m_app)
            m_body->update(
                *m_app, [](GitCardBody& body, gui::Context<GitCardBody>&) { body.set_live(false); });
    }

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

void plug_panels(cards::Cards& plugged)
{
    // A new kind on each call, so two views do not share a body.
    plugged.plug(cards::panel_slot(orvilan_canvas_core::scene::PanelKind::Git), std::make_shared<GitKind>());
}

} // namespace canvas::panels

namespace canvas::panels {

void plug_all(cards::Cards& plugged)
{
    plug_all_in(std::nullopt)(plugged);
}

std::function<void(cards::Cards&)> plug_all_in(std::optional<std::filesystem::path> data_root)
{
    return [data_root](cards::Cards& plugged) {
        canvas::terminal::card::plug_terminals(plugged);
        canvas::browser::view::plug_browsers(plugged);
        plug_panels(plugged);
        // Made inside the function, so each view plugged gets a roster of its own.
        plug_agent_panels(plugged, make_roster(nullptr, rarar::lanes_hub::shared()), data_root);
    };
}

LiveCards live_cards(std::optional<std::filesystem::path> data_root)
{
    // Made outside the function below, so that pins set by the view reach the roster the cards
    // read. Calling that function twice would plug the same roster twice.
    std::shared_ptr<Roster> roster = make_roster(live_diff::hub::shared(), rarar::lanes_hub::shared());
    return LiveCards { [data_root, roster](cards::Cards& plugged) {
                          canvas::terminal::card::plug_terminals(plugged);
                          canvas::browser::view::plug_browsers(plugged);
                          plug_panels(plugged);
                          plug_agent_panels(plugged, roster, data_root);
                      },
        as_view_roster(roster) };
}

} // namespace canvas::panels
