/*
 * Checks where overlays are placed and in which order they are painted and clicked. Placement is
 * tested twice: as plain arithmetic on a table of positions, and through anchored elements laid
 * out in an offscreen window. The layering tests render a tree of deferred boxes, then compare
 * pixels and the log that their click handlers write. A harness owns the app and window, and hands
 * its shared log to the function that builds the tree.
 */
#include "gui/element/anchored.hpp"
#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;
using Log = std::shared_ptr<std::vector<std::string>>;

// The app is declared before the window so that it is destroyed after it.
struct OverlayHarness {
    test::TestApp app;
    std::optional<test::TestWindow> window;
    Log log = std::make_shared<std::vector<std::string>>();

    OverlayHarness(std::function<AnyElement(Log)> build, Size size)
    {
        // The scene gets its own copy of the pointer, so the click handlers and the test write and
        // read one and the same vector.
        window = test::open_scene(app, size, [build, log = log](Window&, App&) { return build(log); });
        window->draw();
    }
};

TEST(Anchored, PlacesAndFitsIntoTheWindow)
{
    struct Case {
        const char* name;
        Point position;
        Size size;
        Corner corner;
        AnchoredFitMode fit;
        float margin;
        // The expected top-left of the placed box, whichever corner was asked to lie at the
        // position.
        Point origin;
    };
    const Bounds window { { 0, 0 }, { 400, 300 } };
    using enum AnchoredFitMode;
    // Switching is judged by how far each side runs out. At x 350 a box 100 wide would end at 450,
    // past 400, so its right edge goes to the point and it starts at 250. At y 150 a box 200 high
    // passes the bottom by 50 and, switched, the top by 50, so it stays. Snapping moves the box
    // instead: with a margin of 8 it may start at most at 400 - 8 - 100 = 292.
    const Case cases[] = {
        { "fits as asked", { 10, 10 }, { 100, 50 }, Corner::TopLeft, SwitchAnchor, 0, { 10, 10 } },
        { "bottom-right corner at the point", { 200, 200 }, { 100, 50 }, Corner::BottomRight, SwitchAnchor, 0,
            { 100, 150 } },
        { "switches left at the right edge", { 350, 10 }, { 100, 50 }, Corner::TopLeft, SwitchAnchor, 0,
            { 250, 10 } },
        { "switches up at the bottom edge", { 10, 280 }, { 100, 50 }, Corner::TopLeft, SwitchAnchor, 0,
            { 10, 230 } },
        { "switches down at the top edge", { 10, 20 }, { 100, 50 }, Corner::BottomLeft, SwitchAnchor, 0,
            { 10, 20 } },
        { "keeps the side when the other fits no better", { 10, 150 }, { 100, 200 }, Corner::TopLeft,
            SwitchAnchor, 0, { 10, 150 } },
        { "snaps inside", { 350, 280 }, { 100, 50 }, Corner::TopLeft, SnapToWindow, 0, { 300, 250 } },
        { "snaps inside the margin", { 350, 280 }, { 100, 50 }, Corner::TopLeft, SnapToWindowWithMargin, 8,
            { 292, 242 } },
        { "too large: the start edge wins", { 50, 50 }, { 500, 50 }, Corner::TopLeft, SnapToWindowWithMargin,
            8, { 8, 50 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bounds placed = place_anchored(c.position, c.size, c.corner, c.fit, c.margin, window);
        EXPECT_EQ(placed.origin, c.origin);
        // Fitting may move a box but must not shrink it, even one wider than the window.
        EXPECT_EQ(placed.size, c.size);
    }
}

TEST(Anchored, LocalMenuBelowItsSectionSnapsWithAMargin)
{
    // A picker-style section: the menu's top-left 32 px under the section's, fitted 8 px inside the window.
    auto section_top = std::make_shared<float>(20);
    OverlayHarness h(
        [section_top](Log) {
            return div().id("root").size_full().child(
                div()
                    .id("section")
                    .absolute()
                    .left(px(20))
                    .top(px(*section_top))
                    .w(px(200))
                    .h(px(28))
                    .child(deferred(anchored()
                                        .position_mode(AnchoredPositionMode::Local)
                                        .anchor(Corner::TopLeft)
                                        .position({ 0, 32 })
                                        .snap_to_window_with_margin(px(8))
                                        .child(div().id("menu").w(px(340)).h(px(200)).bg(rgb(0x112233))))
                               .priority(1)));
        },
        { 400, 300 });
    auto menu = h.window->find("menu");
    ASSERT_TRUE(menu);
    // Local mode counts from the section's origin: 20 + 32 = 52. The menu ends at 360 by 252,
    // inside the margin, so nothing is moved.
    EXPECT_EQ(menu->bounds(), (Bounds { { 20, 52 }, { 340, 200 } }));
    // Painting it late does not change whose child it is: the id still runs through the section.
    EXPECT_EQ(menu->global_id(), "root.section.menu");
    *section_top = 200; // 232 + 200 would pass the bottom: it moves up to end 8 px above it
    // Drawing builds the tree again, which reads the new section_top.
    h.window->draw();
    // 300 - 8 - 200 = 92.
    EXPECT_EQ(h.window->find("menu")->bounds(), (Bounds { { 20, 92 }, { 340, 200 } }));
}

TEST(Deferred, LayersPaintAndTakeClicksByPriority)
{
    // Makes a box of 100 px whose offset leaves a strip of the layer below it visible. Each one
    // blocks the pointer for whatever lies under it and logs its own id.
    auto layer = [](Log log, const char* id, int priority, uint32_t color, float offset) {
        return deferred(div()
                            .id(std::string(id))
                            .absolute()
                            .left(px(offset))
                            .top(px(offset))
                            .size(px(100))
                            .bg(rgb(color))
                            .occlude()
                            .on_click([log, id](const ClickEvent&, Window&, App&) { log->push_back(id); }))
            .priority(priority);
    };
    OverlayHarness h(
        [&](Log log) {
            // In tree order: the palette (250), a menu (100), a popover (1), a second popover (1) and the
            // page, which comes last but paints first.
            return div()
                .id("root")
                .size_full()
                .child(layer(log, "palette", 250, 0xff0000, 40))
                .child(layer(log, "menu", 100, 0x00ff00, 20))
                .child(layer(log, "popover", 1, 0x0000ff, 0))
                .child(layer(log, "popover-2", 1, 0xffff00, 10))
                .child(div()
                           .id("page")
                           .absolute()
                           .inset_0()
                           .bg(rgb(0x000000))
                           .on_click([log](const ClickEvent&, Window&, App&) { log->push_back("page"); }));
        },
        { 300, 300 });
    struct Probe {
        Point point;
        const char* clicked;
        QColor color;
    };
    // Each point lies in one layer more than the one before: (5, 5) only in the first popover,
    // (15, 15) in both, (30, 30) also in the menu and (50, 50) in all four.
    const Probe probes[] = {
        { { 5, 5 }, "popover", QColor(0, 0, 255) },
        { { 15, 15 }, "popover-2", QColor(255, 255, 0) }, // equal priority: tree order
        { { 30, 30 }, "menu", QColor(0, 255, 0) },
        { { 50, 50 }, "palette", QColor(255, 0, 0) },
        { { 250, 250 }, "page", QColor(0, 0, 0) },
    };
    // One picture serves all probes, as the clicks change nothing but the log.
    QImage image = h.window->render_image(1);
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.clicked);
        h.window->click(probe.point);
        // Exactly one entry: a layer underneath that also took the click would add a second.
        ASSERT_EQ(h.log->size(), 1u);
        EXPECT_EQ(h.log->front(), probe.clicked);
        h.log->clear();
        EXPECT_EQ(image.pixelColor(int(probe.point.x), int(probe.point.y)), probe.color);
    }
}

TEST(Deferred, EscapesTheClipOfItsAncestors)
{
    OverlayHarness h(
        [](Log) {
            return div().id("root").size_full().child(div().id("clip").size(px(50)).overflow_hidden().child(
                deferred(div().id("overlay").absolute().left(px(10)).top(px(10)).size(px(100)).bg(
                    rgb(0x00ff00)))));
        },
        { 200, 200 });
    QImage image = h.window->render_image(1);
    // The overlay reaches from 10 to 110 while its parent clips at 50, so green at 90 shows that
    // the clip was not applied.
    EXPECT_EQ(image.pixelColor(90, 90), QColor(0, 255, 0));
    EXPECT_EQ(h.window->find("overlay")->global_id(), "root.clip.overlay");
}

} // namespace
