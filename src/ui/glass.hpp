// Frosted-glass preferences and the colour rule of surfaces inside a glass scope. Glass needs
// window backdrop materials that this platform lacks, so it is forced off; the user's choices are
// still kept and saved. All state is per thread: the UI thread's.
#pragma once

#include "gui/core/color.hpp"
#include "shell/desktop_ui_settings.hpp"

#include <cstdint>
#include <optional>

namespace ui::glass {

struct GlassPrefs {
    bool glass { true }; ///< the user's switch ("glass_ui")
    bool forced_off { true }; ///< glass is off for this run whatever the switch says
    desktop_ui_settings::WindowMaterial material { desktop_ui_settings::WindowMaterial::Solid };

    bool operator==(const GlassPrefs&) const = default;
};

enum class RunKind : uint8_t { Normal, Measurement };

/// This thread's preferences, read once from the desktop UI settings on the first call (a file
/// that is missing or cannot be used gives glass on, material solid); later calls return them
/// unchanged and read nothing.
const GlassPrefs& ensure_initialized(RunKind run);
/// This thread's preferences; none before `ensure_initialized`.
std::optional<GlassPrefs> prefs();
/// Initialised, switched on and not forced off.
bool is_active();

/// Open around the building of a frosted surface's content, and only while glass is active.
class GlassScope {
public:
    GlassScope();
    ~GlassScope();
    GlassScope(const GlassScope&) = delete;
    GlassScope& operator=(const GlassScope&) = delete;
};
/// How many glass scopes are open on this thread.
uint32_t scope_depth();

/// Whether the main window paints a shared glass backdrop in the current frame; its render sets it.
bool backdrop();
void set_backdrop(bool painted);

/// The fill of a surface whose solid colour is 0xRRGGBB: the colour itself, or inside a glass
/// scope a white wash for the kit's six surface greys (#0a0a0b becomes transparent).
gui::Color surface_fill(uint32_t rrggbb);

} // namespace ui::glass
