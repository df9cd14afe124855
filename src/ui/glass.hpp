// Frosted-glass preferences and the colour rule of surfaces inside a glass scope. Glass needs
// window backdrop materials that this platform lacks, so it is forced off; the user's choices are
// still kept and saved. All state is per thread: the UI thread's.
#pragma once

#include "gui/core/color.hpp"
#include "gui/element/div.hpp"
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
/// Replaces this thread's preferences (none: uninitialised). Glass is never in effect on this platform,
/// so only tests reach the glass paths, through this.
void set_prefs(std::optional<GlassPrefs> prefs);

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

/// Stores the user's switch and material (the settings file is saved separately) and redraws every
/// window. Windows stay opaque here whatever the choice, since glass is forced off.
void set(bool glass, desktop_ui_settings::WindowMaterial material, gui::App& app);

/// Drops the background of the window's kit root, so that only the window's own content paints;
/// a window that has gone, or has no kit root, is skipped.
void clear_root(gui::WindowId window, gui::App& app);

/// What a window paints behind its content.
enum class Backdrop : uint8_t { Opaque, Mica, Blurred };
/// Opaque when glass is forced off or the material is solid; the switch does not enter into it.
Backdrop window_backdrop(const GlassPrefs& prefs);

/// The glass switch and material to save: off and solid while this thread has no preferences.
std::pair<bool, desktop_ui_settings::WindowMaterial> saved_choice();

/// The look of one frosted surface: corner radii (px), a tint 0xRRGGBBAA, and how far (px) the tint
/// reaches beyond the box on every side, to lie under a border of that width.
struct FrostSpec {
    gui::Corners<float> corner_radii;
    uint32_t tint = 0;
    float edge = 0;
};

/// A paint-only element: one rounded rectangle of the tint over its whole bounds.
gui::AnyElement layer(const FrostSpec& spec);
/// An absolute element over the surface (out by `edge`) that washes white while `group` is hovered.
gui::Div hover_wash(const FrostSpec& spec, gui::SharedString group);
/// While glass is active: drops the element's own fill and appends the tint layer, so apply it before
/// adding the content. Otherwise the element unchanged.
gui::Div frosted(gui::Div element, const FrostSpec& spec);
/// `frosted`, plus the hover group and its wash.
gui::Div frosted_hover(gui::Div element, const FrostSpec& spec, gui::SharedString group);
/// The window material shows through (Mica or Acrylic, not forced off): surfaces leave their fill out.
bool see_through();
/// Drops the element's fill when the window material shows through.
gui::Div see_through_clear(gui::Div element);

/// The fill of a surface whose solid colour is 0xRRGGBB: the colour itself, or inside a glass
/// scope a white wash for the kit's six surface greys (#0a0a0b becomes transparent).
gui::Color surface_fill(uint32_t rrggbb);

} // namespace ui::glass
