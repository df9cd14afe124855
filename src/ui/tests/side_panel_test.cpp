/*
 * Draws a sliding panel in a 1000 by 600 test window, once per table row, and compares its place,
 * size, colours and opacity with that row. Rows with the panel fully in place go on to the header,
 * where the close button is hovered and then clicked. Each row opens its own app and window, so no
 * hover or click count carries over.
 */
#include "ui/side_panel.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/test/scene.hpp"

#include <gtest/gtest.h>

namespace ui::side_panel {
namespace {

namespace palette = gui::kit::palette;

struct Case {
    const char* name;
    Edge edge;
    // At the left edge x is -300 * (1 - shown), so 0.5 gives -150. At the right it is 1000 - inset
    // - 300 * shown, so an inset of 300 at 0.5 gives 550.
    float shown, inset;
    float left; // the panel's window x, 300 px wide in a 1000 px window
};

TEST(SidePanel, SlidesFromItsEdgeFadesWithItAndClosesFromItsButton)
{
    const Case cases[] = {
        { "left, in place", Edge::Left, 1, 0, 0 },
        { "left, half way", Edge::Left, 0.5f, 0, -150 },
        { "left, out of sight", Edge::Left, 0, 0, -300 },
        { "right, in place", Edge::Right, 1, 0, 700 },
        { "right, half way", Edge::Right, 0.5f, 0, 850 },
        { "right, beside another panel", Edge::Right, 1, 300, 400 },
        { "right, beside another, coming in", Edge::Right, 0.5f, 300, 550 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::test::TestApp app;
        // Declared before the window, whose click handler holds a reference to it, so it outlives
        // that handler.
        int closed = 0;
        auto window = gui::test::open_scene(app, { 1000, 600 }, [&](gui::Window&, gui::App&) {
            gui::Div close = close_button("close", c.edge);
            close.on_click([&](const gui::ClickEvent&, gui::Window&, gui::App&) { ++closed; });
            return gui::AnyElement(gui::div().relative().size_full().child(
                slide_in("panel", c.edge, 300, c.shown, c.inset)
                    .child(
                        header(gui::AnyElement(gui::div().id("title").child("TITLE")), std::move(close)))));
        });
        window.draw();
        auto panel = window.find("panel");
        if (c.shown == 0) {
            EXPECT_FALSE(panel) << "a panel out of sight draws nothing";
            continue;
        }
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->bounds().origin.x, c.left);
        EXPECT_EQ(panel->bounds().size, (gui::Size { 300, 600 }));
        EXPECT_FLOAT_EQ(panel->style().opacity, c.shown);
        EXPECT_EQ(panel->style().background, gui::Background(gui::rgb(palette::WINDOW)));
        EXPECT_EQ(panel->style().border_color, gui::rgb(palette::RULE));
        // A panel still moving is checked only for its frame and style; the header checks use the
        // resting position.
        if (c.shown < 1)
            continue;
        // The header holds the title at its start and the button at its end; the rule is on the inner side,
        // so a panel at the right starts its content a pixel in.
        auto title = window.find("title");
        auto close = window.find("close");
        ASSERT_TRUE(title && close);
        // In place at the right this is 700 + 12 + 1 = 713; at the left it is 12.
        EXPECT_EQ(title->bounds().origin.x, c.left + 12 + (c.edge == Edge::Right ? 1 : 0));
        EXPECT_LT(close->bounds().right(), c.left + 300);
        EXPECT_GT(close->bounds().right(), c.left + 300 - 12);
        EXPECT_EQ(close->text(), c.edge == Edge::Left ? "\u2039" : "\u203a");
        EXPECT_EQ(close->style().text_color, gui::rgb(palette::TEXT_SECONDARY));
        // The hover style is read after a second draw, through a fresh lookup, because `close` was
        // found in the drawing made before the pointer moved.
        window.mouse_move(close->center());
        window.draw();
        EXPECT_EQ(window.find("close")->style().background, gui::Background(gui::rgb(palette::RAISED)));
        EXPECT_EQ(window.find("close")->style().text_color, gui::rgb(palette::ACCENT_BRIGHT));
        window.click(close->center());
        EXPECT_EQ(closed, 1);
    }
}

} // namespace
} // namespace ui::side_panel
