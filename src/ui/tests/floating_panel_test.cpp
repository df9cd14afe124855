/*
 * Lays a floating panel over a clickable board and checks the bounds it reports, its colours and
 * which of the two receives a press. It does so once for a solid and once for a see-through panel,
 * each in a fresh window.
 */
#include "ui/floating_panel.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/test/scene.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ui::floating_panel {
namespace {

namespace palette = gui::kit::palette;

TEST(FloatingPanel, RecordsWhereItLiesAndKeepsThePointerFromTheBoardBelow)
{
    for (bool solid : { true, false }) {
        SCOPED_TRACE(solid ? "solid" : "see-through");
        gui::test::TestApp app;
        // Starts empty, so that a callback that never ran can be told from one that reported zero
        // bounds. It is declared before the window, as is the press counter, because the render
        // callback refers to both.
        std::optional<gui::Bounds> recorded;
        int board_presses = 0;
        auto window = gui::test::open_scene(app, { 800, 600 }, [&](gui::Window&, gui::App&) {
            return gui::AnyElement(
                gui::div()
                    .id("board")
                    .relative()
                    .size_full()
                    .on_mouse_down(gui::MouseButton::Left,
                        [&](const gui::MouseDownEvent&, gui::Window&, gui::App&) { ++board_presses; })
                    .child(gui::div()
                               .absolute()
                               .left(gui::px(40))
                               .top(gui::px(30))
                               .child(panel("panel", solid, [&](gui::Bounds bounds) { recorded = bounds; })
                                          .w(gui::px(200))
                                          .h(gui::px(100)))));
        });
        window.draw();
        auto probe = window.find("panel");
        ASSERT_TRUE(probe);
        const gui::Bounds expected { { 40, 30 }, { 200, 100 } };
        EXPECT_EQ(probe->bounds(), expected);
        ASSERT_TRUE(recorded);
        // The reported place leaves out the 1 px border on each side: (40 + 1, 30 + 1) for the
        // corner and (200 - 2, 100 - 2) for the size.
        EXPECT_EQ(*recorded, (gui::Bounds { { 41, 31 }, { 198, 98 } })) << "the place inside its edge";
        EXPECT_EQ(probe->style().border_color, gui::rgba(palette::WASH_STRONG));
        EXPECT_EQ(probe->style().background,
            gui::Background(solid ? gui::rgb(palette::CARD) : gui::rgba(palette::tint(palette::CARD, 0xe6))));

        // The panel is a child of the board, so a press on it would also reach the board's
        // listener if the panel let it through. The second press, outside the panel, shows that
        // the listener does work and that the 0 before it means something.
        window.click(probe->center());
        EXPECT_EQ(board_presses, 0) << "the panel takes the press";
        window.click({ 600, 400 });
        EXPECT_EQ(board_presses, 1) << "the board still has its own";
    }
}

} // namespace
} // namespace ui::floating_panel
