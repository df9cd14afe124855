#include "registry/panels.hpp"

#include "registry/registry.hpp"

namespace registry {

std::unique_ptr<Panel> make_panel(gui::App& app, std::string_view kind)
{
    const PanelOffer* offer
        = of(app).find<PanelOffer>([kind](const PanelOffer& candidate) { return candidate.kind == kind; });
    return offer ? offer->make(app) : nullptr;
}

} // namespace registry
