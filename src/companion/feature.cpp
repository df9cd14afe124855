/*
 * Registers the companion panel and the cable link as sets of callbacks, so that users of the
 * registry need no knowledge of the code behind them. For the cable, `shown` asks whether its
 * window is open now, while `wanted` reads the saved switch, so the two can differ.
 */
#include "companion/feature.hpp"

#include "companion/cable/prefs.hpp"
#include "companion/view/companion_panel.hpp"
#include "companion/view/overlay.hpp"
#include "registry/links.hpp"
#include "registry/panels.hpp"
#include "registry/registry.hpp"

#include <utility>

namespace avatar::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::PanelOffer { .kind = "companion",
        .make = [](gui::App& app, registry::PanelHost) { return avatar::companion::make_hosted(app); } });
    registry.add(registry::LinkOffer {
        .kind = "cable",
        .open = [](gui::App& app,
                    registry::LinkedWindows linked) { return cable::overlay::open(app, std::move(linked)); },
        .close = [](gui::App& app) { cable::overlay::close(app); },
        .shown = [] { return cable::overlay::open_window().has_value(); },
        .wanted = [] { return cable::prefs::cache().get().prefs.enabled; },
        .remember = [](bool enabled) { cable::prefs::set_enabled(enabled); },
    });
}

} // namespace avatar::feature
