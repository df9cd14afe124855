/*
 * Checks the workbench layout at two levels. The transition tests call the navigation state with
 * explicit instants, so they need no window or clock, and compare widths, insets and glyph weights
 * with the easing worked out by hand. The shell, glyph and rail tests draw a scene and measure
 * elements found by id. A presentation is the link between them: the state produces one for an
 * instant, and the shell lays itself out from it.
 */
#include "chrome/workbench.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"
#include "ui/activity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ui::workbench {
namespace {

using namespace std::chrono_literals;
using gui::px;

TEST(NavigationTransition, PresentationFollowsTheEasedCurves)
{
    // A settled state has no running transition, so any instant gives the plain layout of its
    // density.
    auto idle = NavigationTransitionState::settled_at(NavigationDensity::SidebarOnly).presentation(5s);
    EXPECT_EQ(static_cast<NavigationLayout>(idle), layout_of(NavigationDensity::SidebarOnly));
    EXPECT_TRUE(idle.settled);

    NavigationTransitionState state = NavigationTransitionState::settled_at(NavigationDensity::Full);
    state.target = NavigationDensity::Focus;
    state.started_at = 10s;
    // 85 ms is half of the 170 ms layout time, and the quintic ease-out gives 1 - 0.5^5 = 0.96875.
    // The rail keeps 36 * 0.03125 = 1.125 px, the sidebar 224 * 0.03125 = 7 px, and the inset has
    // grown to 8 * 0.96875 = 7.75 px.
    auto half = state.presentation(10s + 85ms);
    EXPECT_NEAR(half.rail_width, 36 * (1 - 0.96875f), 1e-3);
    EXPECT_NEAR(half.sidebar_width, 7, 1e-3);
    EXPECT_NEAR(half.workspace_inset, 7.75f, 1e-3);
    // Glyphs use the same curve over 140 ms, so at 85 ms they are further along, at about 0.991.
    float g = 1 - std::pow(1 - 0.085f / 0.14f, 5.0f);
    EXPECT_NEAR(half.focus_glyph, g, 1e-4);
    EXPECT_FALSE(half.settled);

    // The glyphs have finished but the layout has 30 ms left. The sidebar is still about 0.04 px
    // wide, so the state must not report itself as settled yet.
    auto glyphs_done = state.presentation(10s + 140ms);
    EXPECT_FLOAT_EQ(glyphs_done.focus_glyph, 1);
    EXPECT_FLOAT_EQ(glyphs_done.full_glyph, 0);
    EXPECT_GT(glyphs_done.sidebar_width, 0);
    EXPECT_FALSE(glyphs_done.settled);
    EXPECT_TRUE(state.presentation(10s + 170ms).settled);
    EXPECT_EQ(state.presentation(9s).rail_width, 36) << "an instant before the start counts as no time";
}

TEST(NavigationTransition, ARetargetStartsFromWhatIsOnScreen)
{
    NavigationTransitionState state = NavigationTransitionState::settled_at(NavigationDensity::Full);
    state.target = NavigationDensity::Focus;
    state.started_at = 0s;
    auto on_screen = state.presentation(50ms);
    // The new start has to be what is on screen, about 39 px of sidebar at 50 ms. Had it stayed at
    // the Full layout, the sidebar would jump to 224 px at once.
    state.from = on_screen;
    state.target = NavigationDensity::Full;
    state.started_at = 50ms;
    auto next = state.presentation(50ms);
    EXPECT_FLOAT_EQ(next.sidebar_width, on_screen.sidebar_width);
    EXPECT_FLOAT_EQ(next.rail_opacity, on_screen.rail_opacity);
    // A retarget gets the full duration again: 50 ms + 170 ms = 220 ms.
    EXPECT_EQ(state.presentation(220ms).sidebar_width, 224);
}

TEST(NavigationTransition, NarrowThresholdsPerDensity)
{
    struct Case {
        float width;
        NavigationDensity density;
        bool narrow;
    };
    // The limit itself counts as narrow. The limits fit a constant 928 px left beside the
    // navigation: 1188 - 36 - 224, 1152 - 224 and 936 - 8. Infinity and NaN must be narrow too,
    // which a bare width <= limit would not give, as it is false for both.
    const Case cases[] = {
        { 1189, NavigationDensity::Full, false },
        { 1188, NavigationDensity::Full, true },
        { 1153, NavigationDensity::SidebarOnly, false },
        { 1152, NavigationDensity::SidebarOnly, true },
        { 937, NavigationDensity::Focus, false },
        { 936, NavigationDensity::Focus, true },
        { std::numeric_limits<float>::infinity(), NavigationDensity::Focus, true },
        { std::numeric_limits<float>::quiet_NaN(), NavigationDensity::Full, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_narrow(c.width, c.density), c.narrow) << c.width;
}

// Draws a whole shell once for a given presentation, with the rail and sidebar each present or
// left out.
struct Shell {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;

    Shell(NavigationPresentation presentation, bool stacked, bool rail, bool sidebar)
    {
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        // Captures by copy, because the window keeps the callback after the constructor's
        // arguments are gone.
        window = gui::test::open_scene(app, { 1400, 800 }, [=](gui::Window&, gui::App&) -> gui::AnyElement {
            // Built anew on each draw, since it is moved into the shell.
            WorkbenchNavigation navigation;
            if (rail)
                navigation.rail = gui::div().id("rail-content").size_full();
            if (sidebar)
                navigation.sidebar = navigation_panel(gui::div().id("sidebar-content"), 224);
            return shell(stacked, presentation, gui::div().id("bar").h(px(34)).w_full(),
                std::move(navigation),
                stage(gui::div().id("stage-content").size_full(), std::nullopt, std::nullopt),
                responsive_panel(stacked, gui::div().id("panel-content"), false), std::nullopt);
        });
        window->draw();
    }
    // A missing id fails the test by name and yields empty bounds, so the caller can go on without
    // reading an empty probe.
    gui::Bounds bounds(std::string_view id) const
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? probe->bounds() : gui::Bounds {};
    }
};

TEST(Shell, MidTransitionClipsAndFadesTheRail)
{
    NavigationPresentation p;
    // Assigns only the layout part of the presentation. The rail is then overridden to 18 px, half
    // its full 36, as in the middle of a transition.
    static_cast<NavigationLayout&>(p) = layout_of(NavigationDensity::Full);
    p.rail_width = 18;
    p.rail_opacity = 0.5f;
    Shell s(p, false, true, true);
    EXPECT_EQ(s.bounds("navigation-transition-activity-rail").size.width, 18);
    EXPECT_FLOAT_EQ(s.window->find("navigation-transition-activity-rail")->style().opacity, 0.5f);
    // The workspace follows the clipped rail width, so it starts at 18 + 224 = 242 px, and below
    // the 34 px bar.
    EXPECT_EQ(s.bounds("workspace-inset").origin.x, 18 + 224);
    EXPECT_EQ(s.bounds("workspace-inset").origin.y, 34);
}

TEST(Shell, FocusInsetAndPanelPlacement)
{
    NavigationPresentation focus;
    static_cast<NavigationLayout&>(focus) = layout_of(NavigationDensity::Focus);
    {
        // With no rail and no sidebar the wrapper is left out altogether, and only the 8 px inset
        // remains on the left.
        Shell s(focus, false, false, false);
        EXPECT_FALSE(s.window->find("navigation-transition-wrapper"));
        EXPECT_EQ(s.bounds("workspace-inset").origin.x, 8);
        // Unstacked, the panel content starts 16 px into its column, at 1400 - 288 + 16 = 1128.
        gui::Bounds panel = s.bounds("panel-content");
        EXPECT_NEAR(panel.origin.x, 1400 - 288 + 16, 1) << "a 288 px column right of the stage";
    }
    {
        // Stacked, the panel moves below the stage, at 800 - 300 + 16 = 516, and the stage gets
        // the width that the column took.
        Shell s(focus, true, false, false);
        gui::Bounds panel = s.bounds("panel-content");
        EXPECT_NEAR(panel.origin.y, 800 - 300 + 16, 1) << "a 300 px strip under the stage";
        EXPECT_EQ(s.bounds("stage-content").size.width, 1400 - 8 - 1);
    }
}

TEST(Glyphs, WeightsAndProgressAreClamped)
{
    gui::test::TestApp app;
    app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
    float weight = 3, progress = 0.5f;
    // Captures by reference, so changing weight or progress and drawing again shows the new
    // values.
    auto window = gui::test::open_scene(app, { 200, 100 }, [&](gui::Window&, gui::App&) -> gui::AnyElement {
        return gui::div()
            .child(ui::chrome::navigation_glyph_layer("layer", "activity/navigation-full.svg", weight))
            .child(ui::chrome::layout_switch_glyph(progress));
    });
    window.draw();
    EXPECT_FLOAT_EQ(window.find("layer")->style().opacity, 1);
    // 1 px inside the track's border, then 22 px per unit of progress.
    EXPECT_EQ(window.find("layout-switch-thumb")->bounds().origin.x
            - window.find("layout-switch-track")->bounds().origin.x,
        1 + 1 + 11);
    // Values beyond the other ends: a weight of -1 becomes 0, and a progress of 7 becomes 1, which
    // stops the thumb after 22 px.
    weight = -1;
    progress = 7;
    window.draw();
    EXPECT_FLOAT_EQ(window.find("layer")->style().opacity, 0);
    EXPECT_EQ(window.find("layout-switch-thumb")->bounds().origin.x
            - window.find("layout-switch-track")->bounds().origin.x,
        1 + 1 + 22);
}

TEST(ActivityRail, EmptyGroupsKeepTheDivider)
{
    gui::test::TestApp app;
    auto window = gui::test::open_scene(app, { 100, 400 },
        [&](gui::Window&, gui::App&) -> gui::AnyElement { return activity_rail({}, {}, {}); });
    window.draw();
    auto divider = window.find("activity-mode-divider");
    ASSERT_TRUE(divider);
    // The divider and the 36 px rail width must not depend on there being any buttons to hold them
    // open.
    EXPECT_EQ(divider->bounds().size, (gui::Size { 20, 1 }));
    EXPECT_EQ(window.find("activity-rail")->bounds().size.width, 36);
    EXPECT_EQ(window.find("activity-modes")->role(), int(gui::Role::TabList));
}

} // namespace
} // namespace ui::workbench
