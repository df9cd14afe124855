/*
 * Draws the auto-scroll badge in a small test window at several list velocities and checks its
 * label, place and colours. Each case opens its own app and window, so nothing carries over from
 * one velocity to the next.
 */
#include "ui/auto_scroll_indicator.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <variant>

namespace ui::transcript {
namespace {

TEST(AutoScrollIndicator, ABadgeCentredOnThePressThatLightsUpWhileTheListMoves)
{
    struct Case {
        const char* name;
        float velocity;
        uint32_t border, glyph;
    };
    // The second case is not exactly zero but must still look at rest, so the velocity has to be
    // judged with some tolerance. The two moving cases differ in sign and share one look.
    const Case cases[] = {
        { "at rest", 0, 0x34343a, 0xa4a4aa },
        { "within float noise", std::numeric_limits<float>::epsilon(), 0x34343a, 0xa4a4aa },
        { "scrolling up", -40, 0xc8f000, 0xd6ff1a },
        { "scrolling down", 120, 0xc8f000, 0xd6ff1a },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::test::TestApp app;
        auto window = gui::test::open_scene(app, { 400, 300 }, [&](gui::Window&, gui::App&) {
            return gui::AnyElement(gui::div().relative().size_full().child(
                auto_scroll_indicator("badge", { 100, 80 }, c.velocity)));
        });
        window.draw();
        auto badge = window.find("badge");
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->label(), "Middle-button auto-scroll active");
        EXPECT_EQ(badge->text(), "↕");
        // The badge is 26 px square and centred on the press at (100, 80): 100 - 13 = 87 and 80 -
        // 13 = 67.
        EXPECT_EQ(badge->bounds(), (gui::Bounds { { 87, 67 }, { 26, 26 } }));
        // The table holds RGB, so the shift makes room for an opaque alpha: 0x34343a becomes
        // 0x34343aff.
        EXPECT_EQ(badge->style().border_color.to_rgba8(), c.border << 8 | 0xff);
        EXPECT_EQ(badge->style().text_color.to_rgba8(), c.glyph << 8 | 0xff);
        EXPECT_EQ(std::get<gui::Color>(badge->style().background).to_rgba8(), 0x0a0a0bffu);
    }
}

} // namespace
} // namespace ui::transcript
