/*
 * Checks the layout and looks of the parts that make up a detached window's title bar: the bar
 * with its optional slots, the control button and the scrolling row. Each test builds one small
 * scene, draws it without a real user, and reads back bounds, text, colours or pixels by element
 * id. Results belong to the last frame drawn, so input or a changed scroll offset needs another
 * draw before it can be checked. Colours are compared as packed RGB with a small tolerance, except
 * where a rendered pixel is sampled.
 */
#include "window_host/titlebar.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"
#include "ui/motion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace window_host {
namespace {

using gui::px;

// The app is declared before the window and so outlives it.
struct BarScene {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;

    // The callback is held by value because the scene calls it again for later frames, long after
    // the constructor has returned. The first draw is made here, so elements can be found as soon
    // as the scene exists.
    BarScene(float width, std::function<gui::AnyElement()> build)
    {
        window.emplace(gui::test::open_scene(app, { width, 200 }, [build](gui::Window&, gui::App&) {
            return gui::AnyElement(gui::div().size_full().flex().flex_col().child(build()));
        }));
        window->draw();
    }
    gui::Bounds bounds(std::string_view id) const
    {
        // A missing element is recorded as a failure and answered with empty bounds. The fatal
        // ASSERT macros can't be used here, as they need a function that returns void.
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? probe->bounds() : gui::Bounds {};
    }
};

TEST(DetachedTitlebar, SlotsAppearOnlyWhenGiven)
{
    BarScene bare(900, [] {
        return gui::AnyElement(
            titlebar("ORVILAN · GIT", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    });
    gui::Bounds bar = bare.bounds("live-diff-title-bar");
    EXPECT_EQ(bar.size, (gui::Size { 900, 34 }));
    EXPECT_FALSE(bare.window->find("title-bar-version"));
    // Compares the whole text of the bar, so an empty slot that still printed something would show
    // up.
    EXPECT_EQ(bare.window->find("live-diff-title-bar")->text(),
        "ORVILAN · GIT " + bare.window->find("caption-controls")->text())
        << "the title and the caption buttons alone";
    EXPECT_EQ(bare.bounds("caption-controls").right(), bar.right());

    BarScene full(900, [] {
        return gui::AnyElement(titlebar("ORVILAN · GIT", gui::SharedString("v0.1 dev"),
            gui::SharedString("3 branches"), gui::AnyElement(gui::div().id("extra").w(px(40)).h(px(20))),
            gui::AnyElement(gui::div().id("help").w(px(20)).h(px(20)))));
    });
    EXPECT_TRUE(full.window->find("title-bar-version"));
    EXPECT_TRUE(full.window->find_text("3 branches"));
    // Spacing runs from the right edge inwards: caption buttons, a gap of 6, the help slot, a gap
    // of 8, then the extra slot.
    EXPECT_EQ(full.bounds("help").right() + 6, full.bounds("caption-controls").left());
    EXPECT_EQ(full.bounds("extra").right() + 8, full.bounds("help").left());
}

TEST(DetachedTitlebar, LongDetailIsCutAndPushesNothingOut)
{
    std::string detail(400, 'x');
    BarScene scene(520, [detail] {
        return gui::AnyElement(
            titlebar("ORVILAN · PLAN", gui::SharedString("v0.1 dev"), gui::SharedString(detail),
                gui::AnyElement(gui::div().id("extra").w(px(60)).h(px(20))), std::nullopt));
    });
    EXPECT_EQ(scene.bounds("caption-controls").right(), 520);
    // With no help slot the extra one moves up to the caption buttons and keeps its own gap of 8.
    EXPECT_EQ(scene.bounds("extra").right() + 8, scene.bounds("caption-controls").left());
    auto title = scene.window->find_text("ORVILAN · PLAN");
    ASSERT_TRUE(title);
    auto badge = scene.bounds("title-bar-version");
    EXPECT_GT(badge.size.width, 40) << "the badge keeps its width";
    // Searches for a short piece because the shown text may no longer be the full string of 400
    // characters.
    auto cut = scene.window->find_text("xxx");
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->bounds.right(), scene.bounds("extra").left());
    EXPECT_LT(cut->bounds.size.width, 300) << "cut to the room left, not its 400 characters";
}

// Compares channel by channel, since a difference of the whole numbers would mislead: 0x010000 and
// 0x00ffff are one apart but nothing alike. Up to 2 steps per channel pass, so 0x101010 matches
// 0x121212 but not 0x131313. The casts to int keep the subtraction from wrapping below zero.
bool near(uint32_t actual, uint32_t expected)
{
    for (int shift : { 16, 8, 0 })
        if (std::abs(int((actual >> shift) & 0xff) - int((expected >> shift) & 0xff)) > 2)
            return false;
    return true;
}

// Scales channels from 0..1 to 0..255 with rounding, so 0.5 becomes 128 or 0x80. Alpha is dropped.
uint32_t packed(const gui::Color& color)
{
    auto channel = [](float v) { return uint32_t(std::lround(v * 255)); };
    return channel(color.r) << 16 | channel(color.g) << 8 | channel(color.b);
}

uint32_t background(const gui::ElementRecord& record)
{
    // Works for a plain colour only; std::get throws if the background holds another kind of fill.
    return packed(std::get<gui::Color>(record.background));
}

TEST(ControlButton, LooksOfItsStates)
{
    BarScene scene(400, [] {
        return gui::AnyElement(
            gui::div()
                .flex()
                .flex_row()
                .gap(px(20))
                .p(px(20))
                .child(control_button("test-active", "ON", true))
                .child(control_button("test-inactive", gui::SharedString(std::string("OFF")), false))
                .child(control_button("test-flash", "FLASH", false)));
    });
    struct Look {
        uint32_t text, border, fill;
    };
    // Draws first, so that a hover or press made just before is in the style it reads.
    auto look = [&](std::string_view id) {
        scene.window->draw();
        const gui::ElementRecord record = scene.window->find(id)->style();
        return Look { packed(record.text_color), packed(record.border_color), background(record) };
    };
    auto expect = [](Look actual, Look expected) {
        EXPECT_TRUE(near(actual.text, expected.text)) << std::hex << actual.text;
        EXPECT_TRUE(near(actual.border, expected.border)) << std::hex << actual.border;
        EXPECT_TRUE(near(actual.fill, expected.fill)) << std::hex << actual.fill;
    };
    EXPECT_EQ(scene.bounds("test-active").size.height, 28);
    expect(look("test-active"), { 0xd6ff1a, 0xc8f000, 0x17171a });
    expect(look("test-inactive"), { 0xa4a4aa, 0x34343a, 0x121214 });

    // Hovered, then held: the held look wins over both the hover and the active flag.
    gui::Point centre = scene.window->find("test-inactive")->center();
    scene.window->mouse_move(centre);
    // Hovering changes the border and the fill but leaves the text colour of an inactive button.
    expect(look("test-inactive"), { 0xa4a4aa, 0xd6ff1a, 0x1d1d21 });
    scene.window->mouse_down(centre);
    // Border and fill are now those of the active button above, while the text stays that of an
    // inactive one.
    expect(look("test-inactive"), { 0xa4a4aa, 0xc8f000, 0x17171a });
    scene.window->mouse_up(centre);
    // Moves the pointer to an empty corner, so that no hover colours the looks that follow.
    scene.window->mouse_move({ 390, 190 });

    // The instant of a press, neither hovered nor held: the flash's border and 45 % of its fill.
    // Stamped a little ahead, so that a slow draw on a loaded machine still reads the press's very instant.
    ui::motion::press("test-flash", platform::time::Instant::now() + std::chrono::seconds(5));
    // The fill is 0xc8f000 at 45 % over the resting 0x121214. For red that gives 0.45 * 200 + 0.55
    // * 18 = 99.9, rounded to 100 or 0x64.
    expect(look("test-flash"), { 0xa4a4aa, 0xd6ff1a, 0x64760b });
    // No input follows, so a higher count after 20 ms can only come from frames the button asked
    // for itself.
    uint64_t frames = scene.window->frames_drawn();
    scene.app.advance(std::chrono::milliseconds(20));
    EXPECT_GT(scene.window->frames_drawn(), frames) << "the flash fades over the next frames";
}

// Shared between the test and the build callback, so a width changed by the test takes effect when
// the row is next built.
struct Row {
    gui::ScrollHandle scroll;
    float content_width;
};

TEST(ScrollingRow, EndsShowWhereThereIsMore)
{
    // A row 400 wide holding 500 of content: 100 to scroll.
    auto row = std::make_shared<Row>(Row { gui::ScrollHandle(), 500 });
    BarScene scene(400, [row] {
        return gui::AnyElement(gui::div().h(px(40)).flex().flex_row().child(scrolling_row("test-row",
            row->scroll, gui::AnyElement(gui::div().flex_none().w(px(row->content_width)).h(px(20))))));
    });
    scene.window->draw();
    EXPECT_EQ(row->scroll.max_offset().x, 100);
    EXPECT_FALSE(scene.window->find("test-row-back"));
    ASSERT_TRUE(scene.window->find("test-row-more"));

    // 70 % of the 400 shown would be 280, but there are only 100 to scroll, so the offset stops
    // there.
    scene.window->click(scene.window->find("test-row-more")->center());
    scene.window->draw();
    EXPECT_EQ(row->scroll.offset().x, 100) << "70 % of the width, held at the end";
    EXPECT_TRUE(scene.window->find("test-row-back"));
    EXPECT_FALSE(scene.window->find("test-row-more"));

    row->scroll.set_offset({ 50, 0 });
    scene.window->draw();
    EXPECT_TRUE(scene.window->find("test-row-back"));
    EXPECT_TRUE(scene.window->find("test-row-more"));
    QImage scrolled = scene.window->render_image(1);
    // The row is 40 high, so y = 37.5 falls within the strip along its lower edge. The mask
    // removes the alpha byte before comparing.
    EXPECT_EQ(gui::test::sample(scrolled, { 200, 37.5f }).rgb() & 0xffffff, 0x69696fu)
        << "the position line's thumb";

    // The same step of 280 goes past the start from 50, so the offset is held at 0.
    scene.window->click(scene.window->find("test-row-back")->center());
    scene.window->draw();
    EXPECT_EQ(row->scroll.offset().x, 0);

    // Content that fits shows neither end nor the line, whatever the offset says.
    row->content_width = 300;
    row->scroll.set_offset({ 50, 0 });
    // Two draws, as the row had at the start: one in the constructor and one in the test.
    scene.window->draw();
    scene.window->draw();
    EXPECT_FALSE(scene.window->find("test-row-back"));
    EXPECT_FALSE(scene.window->find("test-row-more"));
    QImage fitting = scene.window->render_image(1);
    EXPECT_NE(gui::test::sample(fitting, { 200, 37.5f }).rgb() & 0xffffff, 0x69696fu);
    // A second colour is ruled out at the same point, because a missing thumb alone wouldn't show
    // that the rest of the line is gone.
    EXPECT_NE(gui::test::sample(fitting, { 200, 37.5f }).rgb() & 0xffffff, 0x232327u);
}

} // namespace
} // namespace window_host
