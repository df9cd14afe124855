// The workbench shell of the main window: title bar over a body of navigation column (activity rail and
// sidebar) and workspace (stage and context panel), the animated change of navigation density, the rail,
// and the two small title-bar glyphs that show the density and the layout.
#pragma once

#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "shell/desktop_ui_settings.hpp"
#include <chrono>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ui::workbench {

using desktop_ui_settings::NavigationDensity;

/// The eight values that move between densities, in table order.
struct NavigationLayout {
    float rail_width = 0, sidebar_width = 0, rail_opacity = 0, sidebar_opacity = 0, workspace_inset = 0;
    float full_glyph = 0, sidebar_only_glyph = 0, focus_glyph = 0;
    bool operator==(const NavigationLayout&) const = default;
};

/// The resting layout of a density.
NavigationLayout layout_of(NavigationDensity density);

struct NavigationPresentation : NavigationLayout {
    uint64_t generation = 0;
    NavigationDensity density = NavigationDensity::Full;
    bool settled = true;
};

inline constexpr std::chrono::milliseconds LAYOUT_DURATION { 170 };
inline constexpr std::chrono::milliseconds GLYPH_DURATION { 140 };

/// The running density transition of one main window.
struct NavigationTransitionState {
    std::optional<std::chrono::nanoseconds> started_at; ///< on the application clock
    uint64_t generation = 0;
    NavigationLayout from;
    bool transition_frame_scheduled = false;
    NavigationDensity target = NavigationDensity::Full;

    static NavigationTransitionState settled_at(NavigationDensity density);
    NavigationPresentation presentation(std::chrono::nanoseconds now) const;
    /// Ends the transition at its target's resting layout.
    void complete();
};

/// The navigation column handed to the shell; either part may be absent.
struct WorkbenchNavigation {
    std::optional<gui::AnyElement> rail;
    std::optional<gui::AnyElement> sidebar;
};

gui::Div shell(bool stacked, const NavigationPresentation& presentation, gui::AnyElement titlebar,
    WorkbenchNavigation navigation, gui::AnyElement stage, gui::AnyElement context_panel,
    std::optional<gui::AnyElement> backdrop);
gui::Div navigation_panel(gui::AnyElement body, float width);
gui::Div responsive_panel(bool stacked, gui::AnyElement body, bool leading);
gui::Div stage(
    gui::AnyElement content, std::optional<gui::AnyElement> footer, std::optional<gui::AnyElement> overlay);

/// The rail: views and modes at the top, divided by a hairline, global controls at the bottom.
gui::Div activity_rail(std::vector<gui::AnyElement> views, std::vector<gui::AnyElement> modes,
    std::vector<gui::AnyElement> globals);

/// Whether the right-hand panel must go under the stage: the window is narrower than the navigation of
/// `density`, the workspace offset, the 288 px panel and a 640 px stage (or its width is not finite).
bool is_narrow(float viewport_width, NavigationDensity density);

} // namespace ui::workbench

namespace ui::chrome {
gui::Div navigation_density_glyph(const ui::workbench::NavigationPresentation& presentation);
gui::Div navigation_glyph_layer(gui::SharedString id, gui::SharedString icon, float weight);
gui::Div layout_switch_glyph(float progress);
gui::Div layout_switch_mark(gui::SharedString id, gui::SharedString icon, bool active, float left);
} // namespace ui::chrome
