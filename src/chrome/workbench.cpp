/*
 * Lays out the main window's body and animates its navigation between densities. A density maps to
 * a fixed layout; the transition state blends from the old layout to the new one by elapsed time,
 * and the shell and the navigation glyphs draw the resulting presentation. The same two tests, a
 * see-through window and active panel glass, decide throughout whether a surface paints a solid
 * fill. A fill left on in either case would cover what should show through, so new surfaces need
 * the same tests.
 */
#include "chrome/workbench.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace palette = gui::kit::palette;

namespace ui::workbench {

using gui::px;
using gui::rgb;
using gui::rgba;

namespace {

// Shared by the navigation boxes and the side panel, so their frost matches.
const ui::glass::FrostSpec SHELL_FROST { {}, palette::tint(palette::WINDOW, 0xc8), 0 };

// Missing preferences and a forced-off run both count as not see-through, whatever material is
// stored.
bool see_through()
{
    auto prefs = ui::glass::prefs();
    return prefs && !prefs->forced_off && prefs->material != desktop_ui_settings::WindowMaterial::Solid;
}

bool panel_glass()
{
    return ui::glass::backdrop() && ui::glass::is_active();
}

// A fifth-power ease-out: fast at first, slow at the end. Halfway through, p is 0.5 and the result
// is 1 - 0.03125 = 0.96875. The upper limit holds the result at 1 after the end; there is no lower
// limit, so t must not be negative.
float ease(float t, float duration)
{
    float p = std::min(t / duration, 1.0f);
    float rest = 1.0f - p;
    return 1.0f - rest * rest * rest * rest * rest;
}

float lerp(float from, float to, float e)
{
    return from + (to - from) * e;
}

} // namespace

// The values are positional and must follow the field order of NavigationLayout. The last three
// are glyph weights, of which exactly one is 1 for each density.
NavigationLayout layout_of(NavigationDensity density)
{
    switch (density) {
    case NavigationDensity::Full:
        return { 36, 224, 1, 1, 0, 1, 0, 0 };
    case NavigationDensity::SidebarOnly:
        return { 0, 224, 0, 1, 0, 0, 1, 0 };
    case NavigationDensity::Focus:
        return { 0, 0, 0, 0, 8, 0, 0, 1 };
    }
    return {};
}

// The start layout equals the target's and no start time is set, so nothing is left to animate.
NavigationTransitionState NavigationTransitionState::settled_at(NavigationDensity density)
{
    NavigationTransitionState state;
    state.target = density;
    state.from = layout_of(density);
    return state;
}

NavigationPresentation NavigationTransitionState::presentation(std::chrono::nanoseconds now) const
{
    NavigationPresentation result;
    result.generation = generation;
    result.density = target;
    NavigationLayout to = layout_of(target);
    // No start time means no transition is running, and the target's layout is used exactly,
    // without rounding from the blend.
    if (!started_at) {
        // The cast assigns only the layout base, so the generation and density set above survive.
        static_cast<NavigationLayout&>(result) = to;
        result.settled = true;
        return result;
    }
    // A time before the start counts as zero, which yields the old layout and keeps ease from
    // getting a negative t.
    auto elapsed = now > *started_at ? now - *started_at : std::chrono::nanoseconds::zero();
    // Whole seconds and the rest are converted apart, because a float cannot hold a large
    // nanosecond count exactly: 1.25 s becomes 1 plus 250,000,000 / 1e9.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    float t = float(whole.count()) + float((elapsed - whole).count()) / 1e9f;
    // The layout takes 0.17 s and the glyphs 0.14 s, so the glyph change ends first. From Full to
    // Focus at 0.085 s, e is 0.96875: the rail is down to 1.125 px, the sidebar to 7 px, and the
    // inset is up to 7.75 px.
    float e = ease(t, 0.17f);
    float g = ease(t, 0.14f);
    result.rail_width = lerp(from.rail_width, to.rail_width, e);
    result.sidebar_width = lerp(from.sidebar_width, to.sidebar_width, e);
    result.rail_opacity = lerp(from.rail_opacity, to.rail_opacity, e);
    result.sidebar_opacity = lerp(from.sidebar_opacity, to.sidebar_opacity, e);
    result.workspace_inset = lerp(from.workspace_inset, to.workspace_inset, e);
    result.full_glyph = lerp(from.full_glyph, to.full_glyph, g);
    result.sidebar_only_glyph = lerp(from.sidebar_only_glyph, to.sidebar_only_glyph, g);
    result.focus_glyph = lerp(from.focus_glyph, to.focus_glyph, g);
    // This only reports the end. The method is const, so the start time stays until complete()
    // clears it.
    result.settled = elapsed >= LAYOUT_DURATION;
    return result;
}

// Makes the reached layout the start of the next transition; the target itself stays.
void NavigationTransitionState::complete()
{
    from = layout_of(target);
    started_at.reset();
}

bool is_narrow(float viewport_width, NavigationDensity density)
{
    // An infinite or NaN width cannot be compared usefully, so it is treated as narrow.
    if (!std::isfinite(viewport_width))
        return true;
    // Each number is one more than the widths and inset in layout_of: 36 + 224 + 1, 224 + 1 and 8
    // + 1. Change them together.
    float navigation = density == NavigationDensity::Full ? 261
        : density == NavigationDensity::SidebarOnly       ? 225
                                                          : 9;
    // 288 is the side panel's width in responsive_panel. The limits come to 1189, 1153 and 937 px,
    // so a 1024 px window is narrow in Full but not in Focus. A width equal to the limit is not
    // narrow.
    return viewport_width < navigation + 288 + 640;
}

gui::Div shell(bool stacked, const NavigationPresentation& presentation, gui::AnyElement titlebar,
    WorkbenchNavigation navigation, gui::AnyElement stage, gui::AnyElement context_panel,
    std::optional<gui::AnyElement> backdrop)
{
    bool clear = see_through();
    // Active glass is not enough: without a backdrop element to show through, the shell keeps its
    // other fills.
    bool shell_glass = backdrop.has_value() && panel_glass();
    // The content is clipped to the box, so while the width animates it is cut off and does not
    // spill into its neighbour.
    auto navigation_box = [&](const char* id, float width, float opacity, gui::AnyElement content) {
        gui::Div box = gui::div()
                           .id(std::string(id))
                           .h_full()
                           .w(px(width))
                           .flex_none()
                           .overflow_hidden()
                           .opacity(opacity);
        if (!clear)
            box.bg(rgb(palette::CHROME));
        if (shell_glass) {
            box = ui::glass::frosted(std::move(box), SHELL_FROST);
            box.occlude();
        }
        box.child(std::move(content));
        return box;
    };

    gui::Div body = gui::div().relative().flex_1().min_h_0().flex().flex_row();
    if (!clear)
        body.bg(rgb(palette::CHROME));
    // Added before the navigation and the workspace so that both are drawn over it.
    if (backdrop)
        body.child(std::move(*backdrop));
    // The wrapper's width is the sum of both parts, 260 px in Full, even if only one is supplied.
    // With neither there is no wrapper and the workspace starts at the left edge.
    if (navigation.rail || navigation.sidebar) {
        gui::Div wrapper = gui::div()
                               .id("navigation-transition-wrapper")
                               .h_full()
                               .w(px(presentation.rail_width + presentation.sidebar_width))
                               .flex_none()
                               .flex()
                               .flex_row()
                               .overflow_hidden();
        if (navigation.rail)
            wrapper.child(navigation_box("navigation-transition-activity-rail", presentation.rail_width,
                presentation.rail_opacity, std::move(*navigation.rail)));
        if (navigation.sidebar)
            wrapper.child(navigation_box("navigation-transition-sidebar", presentation.sidebar_width,
                presentation.sidebar_opacity, std::move(*navigation.sidebar)));
        body.child(std::move(wrapper));
    }
    gui::Div workspace = gui::div()
                             .id("workspace-inset")
                             .flex_1()
                             .h_full()
                             .min_w_0()
                             .min_h_0()
                             .flex()
                             .overflow_hidden()
                             .rounded_tl(px(8))
                             .border_t(px(1))
                             .border_l(px(1))
                             .border_color(rgb(palette::RULE));
    if (stacked)
        workspace.flex_col();
    else
        workspace.flex_row();
    // Glass is tested first because it can be on together with a see-through window; a tint here
    // would then lie over the backdrop.
    if (shell_glass) {
        // the backdrop shows through
    } else if (clear) {
        workspace.bg(rgba(palette::tint(palette::STAGE, 0x90)));
    } else {
        workspace.bg(rgb(palette::STAGE));
    }
    workspace.child(std::move(stage)).child(std::move(context_panel));
    // The inset is padding on a box around the workspace, so the rounded corner and the border
    // move with it. It is 8 px in Focus and 0 in the other two densities.
    body.child(gui::div()
                   .id("workspace-inset-gutter")
                   .flex_1()
                   .h_full()
                   .min_w_0()
                   .min_h_0()
                   .flex()
                   .pl(px(presentation.workspace_inset))
                   .child(std::move(workspace)));

    gui::Div frame = gui::div().size_full().flex().flex_col();
    frame.bg(clear ? rgba(palette::tint(palette::CHROME, 0xa8)) : rgb(palette::CHROME));
    frame.child(std::move(titlebar)).child(std::move(body));
    return frame;
}

gui::Div navigation_panel(gui::AnyElement body, float width)
{
    gui::Div panel = gui::div()
                         .w(px(width))
                         .h_full()
                         .flex_shrink_0()
                         .min_w_0()
                         .min_h_0()
                         .flex()
                         .flex_col()
                         .gap(px(10))
                         .p(px(16))
                         .text_color(rgb(palette::TEXT));
    if (!see_through() && !panel_glass())
        panel.bg(rgb(palette::CHROME));
    panel.child(std::move(body));
    return panel;
}

gui::Div responsive_panel(bool stacked, gui::AnyElement body, bool leading)
{
    gui::Div panel = gui::div()
                         .flex()
                         .flex_col()
                         .gap(px(10))
                         .p(px(16))
                         .min_w_0()
                         .min_h_0()
                         .overflow_x_hidden()
                         .text_color(rgb(palette::TEXT));
    // Frosting replaces the panel, so it comes before the size and border are set and the body is
    // added.
    if (panel_glass()) {
        panel = ui::glass::frosted(std::move(panel), SHELL_FROST);
        panel.occlude();
    } else if (!see_through())
        panel.bg(rgb(palette::STAGE));
    // Stacked, the panel spans the full width at a fixed 300 px height and `leading` has no
    // effect. Otherwise it is a 288 px column with its border on the side facing the stage: right
    // when leading, left when not.
    if (stacked)
        panel.w_full().h(px(300)).flex_none().overflow_hidden().border_t(px(1));
    else if (leading)
        panel.w(px(288)).h_full().flex_shrink_0().border_r(px(1));
    else
        panel.w(px(288)).h_full().flex_shrink_0().border_l(px(1));
    panel.border_color(rgb(palette::RULE));
    panel.child(std::move(body));
    return panel;
}

gui::Div stage(
    gui::AnyElement content, std::optional<gui::AnyElement> footer, std::optional<gui::AnyElement> overlay)
{
    bool fill = !see_through() && !panel_glass();
    // One decision serves all three nested boxes, so none of them can stay filled while the others
    // let the background through.
    auto filled = [fill](gui::Div element) {
        if (fill)
            element.bg(rgb(palette::STAGE));
        return element;
    };
    gui::Div inner = filled(gui::div().size_full().min_w_0().min_h_0().flex().flex_col().overflow_hidden());
    inner.child(std::move(content));
    if (footer)
        inner.child(std::move(*footer));
    gui::Div outer = filled(gui::div().relative().flex_1().h_full().min_w_0().min_h_0().flex().flex_col());
    outer.child(filled(gui::div().id("brain-stage").flex_1().h_full().min_w_0().min_h_0().overflow_hidden())
                    .child(std::move(inner)));
    // The overlay goes into the outer box, after the clipped one, so it lies over the content and
    // footer and is not cut off by their clipping.
    if (overlay)
        outer.child(std::move(*overlay));
    return outer;
}

gui::Div activity_rail(std::vector<gui::AnyElement> views, std::vector<gui::AnyElement> modes,
    std::vector<gui::AnyElement> globals)
{
    auto group = [](const char* id, gui::Role role, const char* label, std::vector<gui::AnyElement> items) {
        return gui::div()
            .id(std::string(id))
            .role(role)
            .aria_label(gui::SharedString(std::string(label)))
            .flex()
            .flex_col()
            .items_center()
            .gap(px(0))
            .children(std::move(items));
    };
    // The rail has just two children, so justify_between puts the navigation at the top and the
    // global controls at the bottom. Its 36 px match the rail width in layout_of; the padding
    // leaves 28 px for the items.
    gui::Div rail = gui::div()
                        .id("activity-rail")
                        .w(px(36))
                        .h_full()
                        .flex_shrink_0()
                        .flex()
                        .flex_col()
                        .items_center()
                        .justify_between()
                        .p(px(4));
    if (!see_through() && !panel_glass())
        rail.bg(rgb(palette::CHROME));
    rail.child(gui::div()
                   .id("activity-navigation")
                   .flex()
                   .flex_col()
                   .items_center()
                   .gap(px(0))
                   .child(group("activity-workbench-views", gui::Role::TabList, "Workbench activities",
                       std::move(views)))
                   .child(gui::div()
                              .id("activity-mode-divider")
                              .w(px(20))
                              .h(px(1))
                              .m_y(px(4))
                              .flex_none()
                              .bg(rgb(palette::RULE)))
                   .child(group("activity-modes", gui::Role::TabList, "Desktop modes", std::move(modes))));
    rail.child(group("activity-global-controls", gui::Role::Group, "Global controls", std::move(globals)));
    return rail;
}

} // namespace ui::workbench

namespace ui::chrome {

using gui::px;
using gui::rgb;

gui::Div navigation_glyph_layer(gui::SharedString id, gui::SharedString icon, float weight)
{
    // The clamped weight drives both opacity and size: 0 is invisible at 14 px, 0.5 is half
    // visible at 15 px, and 1 is opaque at 16 px.
    float w = std::clamp(weight, 0.0f, 1.0f);
    return gui::div()
        .id(std::move(id))
        .absolute()
        .top(px(0))
        .left(px(0))
        .size_full()
        .flex()
        .items_center()
        .justify_center()
        .opacity(w)
        .child(ui::activity::compact_icon_sized(std::move(icon), palette::TEXT_SECONDARY, 14 + 2 * w));
}

gui::Div navigation_density_glyph(const ui::workbench::NavigationPresentation& presentation)
{
    // All three glyphs are present at all times, stacked in one 18 px box, so a density change
    // cross-fades them and the layout does not move.
    return gui::div()
        .id("navigation-glyph-transition")
        .relative()
        .size(px(18))
        .flex_none()
        .child(navigation_glyph_layer(
            "navigation-glyph-full", "activity/navigation-full.svg", presentation.full_glyph))
        .child(navigation_glyph_layer("navigation-glyph-sidebar-only", "activity/navigation-sidebar.svg",
            presentation.sidebar_only_glyph))
        .child(navigation_glyph_layer(
            "navigation-glyph-focus", "activity/navigation-focus.svg", presentation.focus_glyph));
}

gui::Div layout_switch_mark(gui::SharedString id, gui::SharedString icon, bool active, float left)
{
    // Each mark covers one 22 px half of the track, which is why the callers pass 0 and 22 as the
    // left edge.
    return gui::div()
        .id(std::move(id))
        .absolute()
        .top(px(0))
        .left(px(left))
        .w(px(22))
        .h_full()
        .flex()
        .items_center()
        .justify_center()
        .child(ui::activity::compact_icon_sized(
            std::move(icon), active ? palette::TEXT : palette::TEXT_MUTED, 14));
}

gui::Div layout_switch_glyph(float progress)
{
    // The limit keeps the thumb inside the track: its left edge runs from 1 px at 0 to 23 px at 1.
    // The marks switch colour at the midpoint, and exactly 0.5 already counts as canvas, so one of
    // them is active at a time.
    float p = std::clamp(progress, 0.0f, 1.0f);
    return gui::div()
        .id("layout-switch-track")
        .relative()
        .w(px(46))
        .h(px(22))
        .flex_none()
        .rounded(px(6))
        .border_1()
        .border_color(rgb(palette::BORDER))
        .bg(rgb(palette::BACKGROUND))
        .child(gui::div()
                   .id("layout-switch-thumb")
                   .absolute()
                   .top(px(1))
                   .left(px(1 + 22 * p))
                   .w(px(20))
                   .h(px(18))
                   .rounded(px(4))
                   .border_1()
                   .border_color(rgb(palette::BORDER))
                   .bg(rgb(palette::RAISED)))
        .child(layout_switch_mark("layout-switch-columns", "activity/layout-columns.svg", p < 0.5f, 0))
        .child(layout_switch_mark("layout-switch-canvas", "activity/canvas-board.svg", p >= 0.5f, 22));
}

} // namespace ui::chrome
