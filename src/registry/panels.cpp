/*
 * Turns a panel kind into a new, caller-owned panel through the matching offer's factory.
 */
#include "registry/panels.hpp"

#include "registry/registry.hpp"

#include <utility>

namespace registry {

std::unique_ptr<Panel> make_panel(gui::App& app, std::string_view kind, PanelHost host)
{
    const PanelOffer* offer
        = of(app).find<PanelOffer>([kind](const PanelOffer& candidate) { return candidate.kind == kind; });
    // A matching offer must have `make` set: calling an empty std::function throws.
    return offer ? offer->make(app, std::move(host)) : nullptr;
}

} // namespace registry
