/*
 * Adapts the companion view to the panel interface of a host window by passing each call on to the
 * one entity it holds.
 */
#include "companion/view/companion_panel.hpp"

#include <string_view>
#include <utility>

namespace avatar::companion {

CompanionPanel::CompanionPanel(gui::Entity<Companion> entity_in)
    : entity(std::move(entity_in))
{
}

gui::AnyElement CompanionPanel::element(gui::Window&, gui::App&)
{
    return gui::AnyElement(entity);
}

void CompanionPanel::stage(const registry::PanelStage& stage, gui::App& app)
{
    entity.update(app, [&](Companion& shown, gui::Context<Companion>& cx) {
        // Borrows the text held by `stage`, so it must not be kept beyond this call. A missing
        // caption stays empty, which tells the view to show none.
        std::optional<std::string_view> caption;
        if (stage.caption)
            caption = *stage.caption;
        shown.set_host(stage.replaying, stage.inset, caption, stage.canvas_open, cx);
    });
}

void CompanionPanel::toggle_hidden(gui::App& app)
{
    entity.update(app, [](Companion& shown, gui::Context<Companion>& cx) { shown.toggle_hidden(cx); });
}

std::unique_ptr<registry::Panel> make_hosted(gui::App& app, std::shared_ptr<live_diff::hub::SessionHub> hub)
{
    // The hub may be null here; `spawn` then takes the shared one.
    std::optional<gui::Entity<Companion>> spawned = Companion::spawn(app, std::move(hub));
    if (!spawned)
        return nullptr;
    return std::make_unique<CompanionPanel>(std::move(*spawned));
}

} // namespace avatar::companion
