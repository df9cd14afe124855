/*
 * Decides whether surfaces are drawn as glass and supplies the tints and washes for it. The
 * preferences, scope depth and backdrop flag are kept per thread, so values set on one thread are
 * not seen on another. The element helpers ask is_active or see_through and hand the element back
 * unchanged when the answer is no. Separately from those, surface_fill depends on whether a
 * GlassScope is open.
 */
#include "ui/glass.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"

#include <array>
#include <utility>

namespace palette = gui::kit::palette;

namespace ui::glass {
namespace {

// Empty until ensure_initialized, set or set_prefs fills it; until then is_active and see_through
// both answer false.
thread_local std::optional<GlassPrefs> t_prefs;
thread_local uint32_t t_scope_depth = 0;
thread_local bool t_backdrop = false;

// Pairs an opaque colour with the translucent one that replaces it inside a GlassScope. Lookup is
// by exact value and the first match wins.
constexpr std::array<std::pair<uint32_t, uint32_t>, 6> WASHES = { {
    { palette::BACKGROUND, palette::TRANSPARENT },
    { palette::STAGE, palette::GLASS_FILL },
    { palette::SURFACE, palette::WASH },
    { palette::RAISED, palette::WASH_STRONG },
    { palette::RULE, palette::HAIRLINE },
    { palette::BORDER, palette::GLASS_BORDER },
} };

// A store that won't open, a failed load and absent settings all end in the default preferences.
GlassPrefs saved_prefs()
{
    GlassPrefs loaded;
    auto store = desktop_ui_settings::DesktopUiSettingsStore::open();
    if (!store)
        return loaded;
    auto settings = store->load();
    if (!settings || !*settings)
        return loaded; // the settings dialog reports a bad file; glass stays at its defaults here
    loaded.glass = (*settings)->glass_ui;
    loaded.material = (*settings)->window_material;
    return loaded;
}

} // namespace

// Reads the store when the thread has no preferences yet; later calls return the held ones. The
// reference points into that thread's storage, so it must not be used after set_prefs clears it.
const GlassPrefs& ensure_initialized(RunKind)
{
    if (!t_prefs) {
        t_prefs = saved_prefs();
        // Mica and Acrylic are Windows materials: glass is off for every run here, so the
        // environment switches (ORVILAN_DISABLE_GLASS, ORVILAN_BENCHMARK_GLASS) cannot change it.
        t_prefs->forced_off = true;
    }
    return *t_prefs;
}

std::optional<GlassPrefs> prefs()
{
    return t_prefs;
}

bool is_active()
{
    return t_prefs && t_prefs->glass && !t_prefs->forced_off;
}

// Replaces everything, forced_off included, and refreshes no window. Passing an empty value makes
// the next ensure_initialized load again.
void set_prefs(std::optional<GlassPrefs> prefs)
{
    t_prefs = prefs;
}

// Scopes are counted, so an inner one ending leaves the outer one in force.
GlassScope::GlassScope()
{
    ++t_scope_depth;
}

GlassScope::~GlassScope()
{
    if (t_scope_depth > 0)
        --t_scope_depth;
}

uint32_t scope_depth()
{
    return t_scope_depth;
}

bool backdrop()
{
    return t_backdrop;
}

void set_backdrop(bool painted)
{
    t_backdrop = painted;
}

// Preferences that already exist keep their forced_off value. The change is made in memory and the
// open windows are redrawn.
void set(bool glass, desktop_ui_settings::WindowMaterial material, gui::App& app)
{
    // Forced off from the first moment, as `ensure_initialized` would have it.
    if (!t_prefs)
        t_prefs = GlassPrefs { .glass = glass, .forced_off = true, .material = material };
    t_prefs->glass = glass;
    t_prefs->material = material;
    // The element layer's windows are opaque and glass is forced off here, so the backdrop never
    // changes; only what the surfaces draw does.
    for (gui::WindowId id : app.windows()) {
        if (gui::Window* window = app.window(id))
            window->refresh();
    }
}

// Does nothing when the window is gone or has no kit root.
void clear_root(gui::WindowId id, gui::App& app)
{
    gui::Window* window = app.window(id);
    if (window == nullptr)
        return;
    if (auto root = gui::kit::Root::of(*window, app)) {
        root->update(app, [](gui::kit::Root& view, gui::Context<gui::kit::Root>& cx) {
            view.set_background(gui::TRANSPARENT_BLACK);
            cx.notify();
        });
    }
}

// The glass flag plays no part here: material and forced_off decide, and a material other than
// Solid or Mica gives Blurred.
Backdrop window_backdrop(const GlassPrefs& prefs)
{
    using desktop_ui_settings::WindowMaterial;
    if (prefs.forced_off || prefs.material == WindowMaterial::Solid)
        return Backdrop::Opaque;
    return prefs.material == WindowMaterial::Mica ? Backdrop::Mica : Backdrop::Blurred;
}

// Reports the held choice even while glass is forced off, and does not read the store itself.
std::pair<bool, desktop_ui_settings::WindowMaterial> saved_choice()
{
    if (!t_prefs)
        return { false, desktop_ui_settings::WindowMaterial::Solid };
    return { t_prefs->glass, t_prefs->material };
}

// The negative inset grows the tint past its container by spec.edge on each side.
gui::AnyElement layer(const FrostSpec& spec)
{
    return gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [spec](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            window.paint_quad(gui::fill(bounds, gui::rgba(spec.tint)).corners(spec.corner_radii));
        })
        .absolute()
        .inset(gui::px(-spec.edge));
}

gui::Div hover_wash(const FrostSpec& spec, gui::SharedString group)
{
    gui::Div wash = gui::div().absolute().inset(gui::px(-spec.edge));
    wash.style().corner_radii = spec.corner_radii;
    return wash.group_hover(std::move(group), [](gui::Style& s) { s.bg(gui::rgba(palette::WASH_STRONG)); });
}

// The element's own fill is cleared first, since an opaque one would hide what the tint should let
// through. The tint is appended as a child, after those already present.
gui::Div frosted(gui::Div element, const FrostSpec& spec)
{
    if (!is_active())
        return element;
    element.style().background.reset();
    return element.child(layer(spec));
}

// The element and the wash must carry the same group name, so it is copied to the first and moved
// into the second.
gui::Div frosted_hover(gui::Div element, const FrostSpec& spec, gui::SharedString group)
{
    if (!is_active())
        return element;
    element = frosted(std::move(element), spec);
    element.group(group);
    return element.child(hover_wash(spec, std::move(group)));
}

// Unlike is_active, this tests the window material and ignores the glass flag.
bool see_through()
{
    return t_prefs && t_prefs->material != desktop_ui_settings::WindowMaterial::Solid && !t_prefs->forced_off;
}

gui::Div see_through_clear(gui::Div element)
{
    if (see_through())
        element.style().background.reset();
    return element;
}

// Inside a scope SURFACE becomes WASH, for example; a colour missing from the table stays opaque,
// as does any colour outside a scope.
gui::Color surface_fill(uint32_t rrggbb)
{
    if (t_scope_depth > 0) {
        for (auto [solid, wash] : WASHES) {
            if (solid == rrggbb)
                return gui::rgba(wash);
        }
    }
    return gui::rgb(rrggbb);
}

} // namespace ui::glass
