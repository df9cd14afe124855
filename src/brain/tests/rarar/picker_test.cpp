/*
 * Draws picker elements in a test window, then finds them by id and checks their laid-out bounds,
 * text and style. Each test draws before it looks anything up, and asserts that the probes exist
 * before reading through them.
 */
#include "brain/rarar/picker.hpp"

#include "gui/test/scene.hpp"

#include <gtest/gtest.h>

namespace rarar::picker {
namespace {

TEST(PickerReveal, SlidesAndFadesWithACubicEase)
{
    struct Case {
        float progress;
        float shift;
        float opacity;
    };
    // What is left of the ease, (1 - progress) cubed, scales a 6 px upward shift and is taken off
    // full opacity: at 0.5 it is 0.125, giving -0.75 and 0.875. The cases -1 and 3 show that
    // progress is held to 0..1.
    const Case cases[] = { { -1, -6, 0 }, { 0, -6, 0 }, { 0.5f, -0.75f, 0.875f }, { 1, 0, 1 }, { 3, 0, 1 } };
    for (const Case& c : cases) {
        gui::test::TestApp app;
        auto window = gui::test::open_scene(app, { 400, 200 }, [&](gui::Window&, gui::App&) {
            return gui::AnyElement(
                gui::div().relative().pt(gui::px(20)).child(reveal(menu("menu"), c.progress)));
        });
        window.draw();
        auto probe = window.find("menu");
        ASSERT_TRUE(probe);
        // The parent's 20 px top padding is the resting place, which leaves room for the upward
        // shift.
        EXPECT_FLOAT_EQ(probe->bounds().origin.y, 20 + c.shift) << c.progress;
        EXPECT_FLOAT_EQ(probe->style().opacity, c.opacity) << c.progress;
        EXPECT_FLOAT_EQ(probe->bounds().size.width, 340);
    }
}

TEST(PickerRow, OnlyTheCurrentRowIsMarked)
{
    gui::test::TestApp app;
    auto window = gui::test::open_scene(app, { 400, 300 }, [&](gui::Window&, gui::App&) {
        gui::Div panel = menu("menu");
        panel.child(
            row("plain", { std::nullopt, "Neural", "Generated in code", "The IDE's particle brain", false }));
        panel.child(row("current", { std::string("1"), "Classic", "ORVILAN fixture", "The fixture", true }));
        panel.child(hint("M cycles models"));
        return gui::AnyElement(std::move(panel));
    });
    window.draw();
    auto plain = window.find("plain");
    auto current = window.find("current");
    ASSERT_TRUE(plain && current);
    EXPECT_TRUE(plain->text().starts_with("Neural")) << "a row without a badge starts with its title";
    EXPECT_EQ(plain->text().find("✓"), std::string::npos);
    EXPECT_TRUE(current->text().starts_with("1")) << "the badge comes first";
    // The current row is marked twice, by the tick in its text and by its border colour.
    EXPECT_NE(current->text().find("✓"), std::string::npos);
    EXPECT_EQ(current->style().border_color, gui::rgb(0xC8F000));
    EXPECT_EQ(plain->style().border_color, gui::rgb(0x17171A));
}

} // namespace
} // namespace rarar::picker
