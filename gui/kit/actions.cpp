/*
 * Gives the kit's menus, dialogs and popovers their keyboard bindings, using a global in the app
 * to make repeated calls harmless.
 */
#include "gui/kit/actions.hpp"

#include "gui/input/keymap.hpp"

#include <cassert>

namespace gui::kit {

namespace {
// Carries no data; its presence among the app's globals is the whole record.
struct OverlayKeysBound { };
} // namespace

void bind_overlay_keys(App& app)
{
    if (app.has_global<OverlayKeysBound>())
        return;
    app.set_global(OverlayKeysBound {});
    auto bound = app.bind_keys({
        KeyBinding::make<SelectNext>("down", "PopupMenu"),
        KeyBinding::make<SelectPrevious>("up", "PopupMenu"),
        KeyBinding::make<Confirm>("enter", "PopupMenu"),
        KeyBinding::make<Cancel>("escape", "PopupMenu"),
        KeyBinding::make<Confirm>("enter", "Dialog"),
        KeyBinding::make<Cancel>("escape", "Dialog"),
        KeyBinding::make<Cancel>("escape", "Popover"),
    });
    // A failure here would mean a mistake in the literals above.
    assert(bound && "the overlays' own bindings parse");
    (void)bound;
}

} // namespace gui::kit
