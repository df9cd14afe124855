#include "ui/glass.hpp"

#include <array>
#include <utility>

namespace ui::glass {
namespace {

thread_local std::optional<GlassPrefs> t_prefs;
thread_local uint32_t t_scope_depth = 0;
thread_local bool t_backdrop = false;

constexpr std::array<std::pair<uint32_t, uint32_t>, 6> WASHES = { {
    { 0x0a0a0b, 0x00000000 },
    { 0x121214, 0xffffff08 },
    { 0x17171a, 0xffffff12 },
    { 0x1d1d21, 0xffffff1a },
    { 0x232327, 0xffffff14 },
    { 0x34343a, 0x50505066 },
} };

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
