/*
 * Renders the gallery in a test window and holds its elements to exact sizes, roles, names,
 * colours and sampled pixels. Most tests build a fixture, which opens a window and draws once,
 * then look elements up by id; after an input they draw again, or advance the test clock, before
 * they read the result. Others skip the window and call the kit's functions directly for colours,
 * geometry and accessibility records. Style records are compared exactly, while pixels read from a
 * rendered image mostly get a tolerance per channel. Colours travel as packed integers, either
 * 0xRRGGBB or, where transparency matters, 0xRRGGBBAA.
 */
#include "gallery.hpp"

#include "gui/core/arena.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "shell/keys.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"
#include "ui/motion.hpp"
#include "ui/plan_view/widgets.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>

namespace ui::gallery {
namespace {

using gui::Point;

// Opens the gallery at its full size and draws one frame, so that a test can look elements up as
// soon as the fixture exists. Each test makes its own, so hover, focus and reduced motion do not
// carry over from one test to the next.
struct Fixture {
    gui::test::TestApp app;
    // Empty only until the constructor body fills it, which lets the assets be installed on the
    // app before any window opens.
    std::optional<gui::test::TestWindow> window;

    Fixture()
    {
        // Must come before the first draw: the components name their icons by paths such as
        // "activity/mode-brain.svg", which this source serves.
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        window = app.open_window(SIZE, [](gui::Window&, gui::App& cx) {
            return cx.new_entity<Gallery>([](auto&) { return Gallery(); });
        });
        // Lookups read what a draw has recorded, so without this first frame the tests would have
        // no elements to find.
        window->draw();
    }
    // A missing id records a failure but does not stop the test: the caller gets an empty probe
    // and its remaining checks still run. To assert that an element is absent, call window->find
    // instead, since this method would count the absence as a failure.
    gui::test::ElementProbe find(std::string_view id) const
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe.value_or(gui::test::ElementProbe({}));
    }
};

// Reads one pixel as 0xRRGGBB and drops its alpha. The point is in window coordinates whatever the
// image's scale: the tests pass the same points for renders at 1 and at 2.
uint32_t sample(const QImage& image, Point point)
{
    QColor c = gui::test::sample(image, point);
    return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue());
}

::testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance = 6)
{
    // Channels are compared one by one, since a difference of the packed integers would weigh red
    // far above blue. Against 0x121214, 0x1d1d21 is off by 11, 11 and 13, so the default tolerance
    // of 6 rejects it.
    for (int shift : { 16, 8, 0 }) {
        int a = int((actual >> shift) & 0xff), e = int((expected >> shift) & 0xff);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "#" << actual << " is not near #" << expected;
    }
    return ::testing::AssertionSuccess();
}

// Each channel of `actual` between those of `a` and `b`, give or take a rounding.
::testing::AssertionResult between(uint32_t actual, uint32_t a, uint32_t b)
{
    // The two ends may be in either order, and differently for each channel. From 0x121214 to
    // 0x64760b red and green rise while blue falls from 0x14 to 0x0b, so blue may lie anywhere
    // from 0x0a to 0x15.
    for (int shift : { 16, 8, 0 }) {
        int x = int((actual >> shift) & 0xff), lo = int((a >> shift) & 0xff), hi = int((b >> shift) & 0xff);
        if (x < std::min(lo, hi) - 1 || x > std::max(lo, hi) + 1)
            return ::testing::AssertionFailure()
                << std::hex << "#" << actual << " is not between #" << a << " and #" << b;
    }
    return ::testing::AssertionSuccess();
}

// The packed colour has alpha in its lowest byte, so the shift turns 0xc8f000ff into 0xc8f000. Two
// colours that differ only in alpha compare equal here; use rgba_of where that matters.
uint32_t rgb_of(gui::Color color)
{
    return color.to_rgba8() >> 8;
}

// Works for a plain colour only: std::get throws when the background holds another kind of fill,
// which fails the test.
uint32_t rgb_of(const gui::Background& background)
{
    return rgb_of(std::get<gui::Color>(background));
}

// What the element records say of one element: its size, role and accessible name.
struct Record {
    const char* id;
    // In window pixels, compared for exact equality, so it suits elements of a fixed size and not
    // those that grow with their text.
    gui::Size size;
    gui::Role role;
    std::string label;
};

// Checks every row even after a mismatch, and each message ends with the id, so one run shows all
// the elements that have changed.
void expect_records(const Fixture& f, std::span<const Record> records)
{
    for (const Record& c : records) {
        auto probe = f.find(c.id);
        EXPECT_EQ(probe.bounds().size.width, c.size.width) << c.id;
        EXPECT_EQ(probe.bounds().size.height, c.size.height) << c.id;
        // The probe reports the role as a plain integer, hence the cast.
        EXPECT_EQ(probe.role(), int(c.role)) << c.id;
        EXPECT_EQ(probe.label(), c.label) << c.id;
    }
}

// Covers the fixed sizes first, then the cases that a table of exact sizes cannot hold: badges
// that stretch, an absent badge, and elements that take no room.
TEST(Gallery, SizesRolesAndNames)
{
    Fixture f;
    // An empty label means that the element reports no accessible name of its own. The shortcut's
    // name comes from keys::label, so the expected text follows that function instead of repeating
    // its spelling.
    const Record records[] = {
        { "flat-rest", { 300, 32 }, gui::Role::Button, "" },
        { "icon-rest", { 300, 32 }, gui::Role::Button, "" },
        { "rail-brain", { 28, 28 }, gui::Role::Tab, "Brain" },
        { "rail-off", { 28, 28 }, gui::Role::Button, "Virality" },
        { "popup-plain", { 28, 28 }, gui::Role::Button, "Collaboration" },
        { "badge-seven", { 14, 14 }, gui::Role::Status, "7 unread messages" },
        { "chat-context-ring", { 18, 18 }, gui::Role::Image, "Context" },
        { "g-plan-button", { 24, 24 }, gui::Role::Button, std::string(keys::label("Ctrl+Shift+E")) },
    };
    expect_records(f, records);
    EXPECT_EQ(f.find("g-metric").bounds().size.height, 18);
    EXPECT_EQ(f.find("g-metric-long").bounds().size.height, 18);
    EXPECT_EQ(f.find("badge-seven").text(), "7");
    EXPECT_EQ(f.find("badge-many").text(), "99+");
    // Only a lower bound, because "99+" may need more than the 14 px that hold a single digit.
    EXPECT_GE(f.find("badge-many").bounds().size.width, 14);
    // Asks the window directly, because the fixture's find would report the expected absence as a
    // failure.
    EXPECT_FALSE(f.window->find("badge-none"));
    EXPECT_EQ(f.find("rail-off").style().opacity, 0.48f);
    EXPECT_EQ(f.find("flat-disabled").style().opacity, 0.48f);
    // The inspector's two ids exist without taking any room.
    EXPECT_EQ(f.find("chat-attach-image").bounds().size.width, 0);
    EXPECT_TRUE(f.window->find("chat-prompts-trigger"));
    // An empty card title still holds its place above the content.
    EXPECT_GT(f.find("g-card-empty").bounds().size.height, 10 + 2 * 10 + 7);
}

// Looks at painted pixels instead of style records, at both scales, so that a bar, ring or border
// that is styled correctly but drawn in the wrong place still fails.
TEST(Gallery, StateColoursAtBothScales)
{
    Fixture f;
    struct Fill {
        const char* id;
        uint32_t fill, border;
    };
    const Fill buttons[] = {
        { "flat-rest", 0x121214, 0x34343a },
        { "flat-selected", 0x17171a, 0x5f7000 },
        { "flat-accent", 0x121214, 0xc8f000 },
        { "icon-selected-accent", 0x17171a, 0xc8f000 },
    };
    // The layout is the same for both renders; only the image's density changes, so the sample
    // points below need no scaling.
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        QImage image = f.window->render_image(scale);
        for (const Fill& c : buttons) {
            gui::Bounds b = f.find(c.id).bounds();
            // Four pixels in and halfway down a 32 px button lies inside the fill, clear of the
            // border that the next check reads at the very edge.
            EXPECT_TRUE(near(sample(image, { b.origin.x + 4, b.origin.y + 16 }), c.fill)) << c.id;
            EXPECT_TRUE(near(sample(image, { b.origin.x, b.origin.y + 16 }), c.border)) << c.id;
        }
        // Load bars: 160 px at full load, never under 1 px, from the track's left edge (66 + 8).
        const std::pair<const char*, float> bars[]
            = { { "g-load-zero", 1 }, { "g-load-half", 80 }, { "g-load-over", 160 }, { "g-load-negative", 1 },
                  { "g-load-long", 80 }, { "g-field-half", 80 }, { "g-field-zero", 1 } };
        // A caption wider than its box stays on one line.
        EXPECT_EQ(f.find("g-load-long").bounds().size.height, f.find("g-load-half").bounds().size.height);
        for (auto [id, width] : bars) {
            gui::Bounds b = f.find(id).bounds();
            // The 74 is the 66 + 8 px before the track; the sample row runs through the middle of
            // the bar's height.
            float track = b.origin.x + 74, y = b.origin.y + b.size.height / 2;
            // One pixel inside the bar's end and one past it pin its width: for half load, 80 px,
            // the points are 79 (lit) and 81 (track). For the overfull bar the point at 161 still
            // shows the track, so the bar stops at 160 however high the load.
            EXPECT_TRUE(near(sample(image, { track + width - 1, y }), 0xc8f000)) << id;
            EXPECT_TRUE(near(sample(image, { track + width + 1, y }), 0x1d1d21)) << id;
        }
        // The half ring is lit on its right in its tone, the left keeps the track.
        gui::Bounds ring = f.find("ring-half").bounds();
        // The ring is 18 px square, so its centre is 9 px in; 7.3 is the radius of its stroke.
        Point centre { ring.origin.x + 9, ring.origin.y + 9 };
        // The tolerance is wide because the sample falls on a thin curved stroke, whose edges
        // blend with what lies behind.
        EXPECT_TRUE(near(sample(image, { centre.x + 7.3f, centre.y }), 0xd97757, 24));
        EXPECT_TRUE(near(sample(image, { centre.x - 7.3f, centre.y }), 0x34343a, 12));
        gui::Bounds over = f.find("ring-over").bounds();
        // Past full, even the left side is lit, and in the red that ring_color gives a nearly full
        // context instead of the half ring's tone.
        EXPECT_TRUE(near(sample(image, { over.origin.x + 9 - 7.3f, over.origin.y + 9 }), 0xff6b6b, 24));
        // The open dot is lime in its middle.
        gui::Bounds dot = f.find("g-open-dot").bounds();
        EXPECT_TRUE(near(sample(image, { dot.origin.x + 3, dot.origin.y + 3 }), 0xc8f000));
    }
}

// Checks both the style record and the painted pixel for the enabled button, then moves on to a
// disabled one.
TEST(Gallery, HoverChangesEnabledButtonsOnly)
{
    Fixture f;
    gui::Bounds rest = f.find("flat-rest").bounds();
    // Moving the pointer alone changes no recorded style; the hover colours appear in the frame
    // drawn after it.
    f.window->mouse_move(rest.center());
    f.window->draw();
    auto hovered = f.find("flat-rest");
    EXPECT_EQ(rgb_of(hovered.style().background), 0x1d1d21u);
    EXPECT_EQ(rgb_of(hovered.style().text_color), 0xd6ff1au);
    EXPECT_TRUE(near(sample(f.window->render_image(2), { rest.origin.x + 4, rest.origin.y + 16 }), 0x1d1d21));

    f.window->mouse_move(f.find("flat-disabled").center());
    f.window->draw();
    EXPECT_EQ(rgb_of(f.find("flat-disabled").style().background), 0x121214u);
    // The same move also took the pointer off the first button, which must fall back to its
    // resting fill.
    EXPECT_EQ(rgb_of(f.find("flat-rest").style().background), 0x121214u);
}

// The order matters: reduced motion is switched on last and stays on for the rest of the test, so
// the presses that may flash come first.
TEST(Gallery, APressFlashesTheIconButtonUnlessRightClickedOrMotionIsReduced)
{
    Fixture f;
    // Presses and releases at one point, draws a frame and returns the element as that frame shows
    // it. The position is looked up anew for each press.
    auto press = [&](const char* id, gui::MouseButton button) {
        Point at = f.find(id).center();
        f.window->mouse_down(at, button);
        f.window->mouse_up(at, button);
        // Off the button, so that its hover fill does not cover the flash.
        f.window->mouse_move({ 1, 1 });
        f.window->draw();
        return f.find(id);
    };
    auto flashed = press("icon-rest", gui::MouseButton::Left);
    // The flash runs on the real clock, which a loaded machine moves on between the press and the draw: the
    // frame shows it at a level between the full flash and what is left of it now.
    float left_now = ui::motion::flash("gallery-rest");
    // The flash is kept under the key "gallery-rest", not under the element's id "icon-rest". If
    // it had run out, the bounds below would reach down to the resting colours and prove nothing
    // about a flash, so the test stops here.
    ASSERT_GT(left_now, 0.0f);
    // The arguments are selected, accent and disabled; all false matches the state of the
    // "icon-rest" button pressed above.
    auto rest = components::button_colors(false, false, false);
    auto full = components::flashed(rest, 1.0f);
    auto faded = components::flashed(rest, left_now);
    EXPECT_TRUE(near(full.border, 0xd6ff1a, 8));
    EXPECT_TRUE(near(full.fill, 0x64760b, 8));
    // The level was read after the draw and a flash only fades, so the drawn colour cannot lie
    // below `faded` or above `full`.
    EXPECT_TRUE(between(rgb_of(flashed.style().border_color), faded.border, full.border));
    EXPECT_TRUE(between(rgb_of(flashed.style().background), faded.fill, full.fill));

    // A right press must leave the accent border as it was.
    EXPECT_EQ(rgb_of(press("icon-selected-accent", gui::MouseButton::Right).style().border_color), 0xc8f000u);
    f.app.app().set_reduced_motion(true);
    EXPECT_EQ(rgb_of(press("icon-selected-accent", gui::MouseButton::Left).style().border_color), 0xc8f000u);
    // The disabled button keeps its dim border after a press as well.
    EXPECT_EQ(rgb_of(press("icon-disabled", gui::MouseButton::Left).style().border_color), 0x232327u);
}

// Builds single elements without a window and reads the states they give to assistive technology.
TEST(Gallery, AccessibleStatesOfTheRailAndPopupButtons)
{
    // The elements are built outside a window's draw, so the test supplies the arena itself. The
    // scope is declared second so that it ends before the arena it refers to.
    gui::FrameArena arena;
    gui::ArenaScope scope(arena);
    // Returns a copy of the record, which stays readable after the temporary element is gone.
    auto states = [](gui::Div element) { return *element.element().accessibility; };
    // The last argument decides how "active" is told: true makes the item a tab, which reports
    // selected; false makes it a toggle, which reports checked.
    auto tab = states(ui::activity::item("a", "activity/mode-brain.svg", "Brain", true, 0, false, true));
    EXPECT_EQ(tab.selected, true);
    auto toggle = states(ui::activity::item("b", "activity/mode-brain.svg", "Brain", true, 0, false, false));
    EXPECT_EQ(toggle.checked, true);
    // The state is optional, so this asks that it is not set at all; a state explicitly set to
    // false would fail here. The comparisons with true need it both set and true.
    EXPECT_FALSE(toggle.selected);
    auto popup = states(ui::activity::popup_action("c", "activity/search.svg", "Search", true, false, {}));
    EXPECT_EQ(popup.expanded, true);
    auto plan_button = states(plan_view::widgets::icon_button("d", "activity/plan-eye.svg", "Ctrl+E", true));
    EXPECT_EQ(plan_button.selected, true);
}

// ORVILAN_GALLERY_PNG=shot.png saves the gallery at device pixel ratio 2 (and shot.png with "-dpr1"
// before the suffix at 1), one button hovered and one popup trigger focused from the keyboard, to
// look at by eye.
TEST(Gallery, PictureOnRequest)
{
    // Skipped unless the variable is set, so an ordinary run writes no files.
    const char* path = std::getenv("ORVILAN_GALLERY_PNG");
    if (path == nullptr)
        GTEST_SKIP() << "ORVILAN_GALLERY_PNG is not set";
    Fixture f;
    // The first step lands on the rail's selected tab and the second on the first popup trigger,
    // the one whose outline the picture should show.
    f.window->window().focus_next();
    f.window->window().focus_next();
    f.window->mouse_move(f.find("flat-rest").center());
    f.window->draw();
    QString big = QString::fromUtf8(path);
    QString small = big;
    // "shot.png" becomes "shot-dpr1.png": the insertion goes four characters before the end. That
    // keeps the suffix last, which matters because QImage::save picks the format from it. A path
    // without ".png" gets the addition at its end.
    small.insert(small.endsWith(".png") ? small.size() - 4 : small.size(), "-dpr1");
    EXPECT_TRUE(f.window->render_image(2).save(big));
    EXPECT_TRUE(f.window->render_image(1).save(small));
}

// Checks the colour arithmetic alone, without a window or a clock, so the values can be exact.
TEST(Components, PressFlashColours)
{
    using ui::components::button_colors;
    using ui::components::flashed;
    // The full flash fits a mix 45 % of the way from the resting fill to 0xc8f000: for red, 0x12 +
    // 0.45 × (0xc8 − 0x12) is 99.9, which rounds to 0x64. The border goes all the way to its flash
    // colour.
    EXPECT_EQ(flashed(button_colors(false, false, false), 1).fill, 0x64760bu);
    EXPECT_EQ(flashed(button_colors(true, false, false), 1).fill, 0x67790eu);
    EXPECT_EQ(flashed(button_colors(false, false, false), 1).border, 0xd6ff1au);
    // At level 0 the resting colours come back unchanged.
    EXPECT_EQ(flashed(button_colors(true, true, false), 0).border, 0xc8f000u);
    // A level above 1 gives the same as 1, so the mix never overshoots its target.
    EXPECT_EQ(flashed(button_colors(false, false, false), 7).fill, 0x64760bu);
    // Halves round away from zero: 0x12 + 0.5 × (0x13 − 0x12) is 0x13.
    EXPECT_EQ(ui::components::mix_toward(0x121212, 0x131313, 0.5f), 0x131313u);
    // Disabled ignores accent; accent wins over selected.
    EXPECT_EQ(button_colors(true, true, true).border, 0x232327u);
    EXPECT_EQ(button_colors(true, true, true).text, 0x4d4d52u);
    // The fill still follows selected when disabled: an unselected disabled button has 0x121214
    // instead.
    EXPECT_EQ(button_colors(true, true, true).fill, 0x17171au);
    EXPECT_EQ(button_colors(true, true, false).text, 0xebebeeu);
    // A load that is not a number gets the 1 px minimum, as zero and negative loads do.
    EXPECT_TRUE(std::isnan(NAN) && ui::components::load_width(NAN) == 1);
}

// Pins what each status and kind number is shown as, so renumbering or reordering them fails here.
TEST(PlanWidgets, StatusAndCheckpointLooks)
{
    using namespace plan_view::widgets;
    // Columns are the status number, icon, colour and text.
    const std::tuple<uint8_t, std::string_view, uint32_t, std::string_view> statuses[] = {
        { 0, "activity/plan-circle.svg", 0x4d4d52, "No session" },
        { 1, "activity/plan-loader.svg", 0xf2b56b, "Working" },
        { 2, "activity/attention-bell.svg", 0xffd36b, "Your turn" },
        { 3, "activity/plan-pause.svg", 0x69696f, "Paused" },
        { 4, "activity/plan-check-circle.svg", 0x7fd18b, "Done" },
        { 5, "activity/chat-clock.svg", 0x69696f, "Idle" },
    };
    for (auto [status, icon, color, text] : statuses) {
        StatusLook look = status_look(status);
        EXPECT_EQ(look.icon, icon);
        EXPECT_EQ(look.color, color);
        EXPECT_EQ(look.text, text);
    }
    const std::tuple<uint8_t, std::string_view, uint32_t> kinds[] = {
        { 0, "activity/plan-flag.svg", 0xb39ddb },
        { 1, "activity/plan-file-text.svg", 0x69696f },
        { 2, "activity/plan-check-circle.svg", 0x7fd18b },
        { 3, "activity/plan-arrow-left.svg", 0xffd36b },
        { 4, "activity/plan-flag.svg", 0xc8f000 },
        { 5, "activity/plan-git-pull-request.svg", 0x8fb8ff },
        { 6, "activity/plan-archive.svg", 0x69696f },
        { 7, "activity/chat-stop.svg", 0xf07178 },
        { 8, "activity/chat-check.svg", 0x69696f },
    };
    for (auto [kind, icon, color] : kinds) {
        EXPECT_EQ(checkpoint_look(kind).icon, icon);
        EXPECT_EQ(checkpoint_look(kind).color, color);
    }
    // With reduced motion, the first argument, the angle stays at 0 whatever the time.
    EXPECT_EQ(spinner_angle(true, 0.45f), 0);
    // One turn takes 0.9 s, so 0.45 s is half a turn, or π.
    EXPECT_NEAR(spinner_angle(false, 0.45f), 3.14159f, 1e-4);
    // After 1.35 s the spinner has made one and a half turns; the whole turn is dropped and the
    // angle is π again. The tolerance is looser than for the first turn.
    EXPECT_NEAR(spinner_angle(false, 1.35f), 3.14159f, 1e-3);
    EXPECT_EQ(shimmer_phase(true, 3), 0);
    EXPECT_NEAR(shimmer_phase(false, 1.5f), 0.2f, 1e-5);
    EXPECT_EQ(confidence_label(2), "HIGH");
}

// Each text must be absent before the hover and present after it, which shows that the tooltip
// brings it and not some label already in the gallery.
TEST(PlanWidgets, TooltipsOnHover)
{
    Fixture f;
    const std::pair<const char*, std::string> cases[] = {
        { "plan-eta", "about 12 minutes left\nfrom 3 finished steps" },
        { "checkpoint-4", "Wrap-up: shipped" },
        { "plan-checklist", "Checklist" },
        { "g-confidence-2", "HIGH confidence" },
        { "g-plan-button", std::string(keys::label("Ctrl+Shift+E")) },
    };
    for (const auto& [id, text] : cases) {
        // Leaves the previous element first and draws, so that its tooltip is gone before the next
        // text is looked for.
        f.window->mouse_move({ 1, 1 });
        f.window->draw();
        EXPECT_FALSE(f.window->find_text(text)) << id;
        f.window->mouse_move(f.find(id).center());
        // Moves the test clock past the tooltip's delay, with no real waiting.
        f.app.advance(std::chrono::milliseconds(600));
        EXPECT_TRUE(f.window->find_text(text)) << id;
    }
}

// Calls the placement function with plain rectangles, including sizes that no real window has.
TEST(ChatGeometry, MoreMenuPlacement)
{
    using ui::chat::MenuPlacement;
    struct Case {
        gui::Bounds viewport, anchor;
        // Left, top, width, height and whether the menu opens above its anchor; empty when the
        // input gives no usable placement.
        std::optional<MenuPlacement> placement;
    };
    // The first menu starts 4 px under its anchor, at 100 + 24 + 4 = 128, and is pulled left to
    // 800 − 8 − 220 = 572 to keep 8 px from the edge. In the second, 588 + 118 would pass the
    // bottom at 600, so it goes above, at 560 − 4 − 118 = 438. A 100 px viewport shrinks the width
    // to 84, and a 1 px one drops the margins. An anchor without width, or a number that is not
    // finite, gives nothing.
    const Case cases[] = {
        { { { 0, 0 }, { 800, 600 } }, { { 700, 100 }, { 24, 24 } },
            MenuPlacement { 572, 128, 220, 118, false } },
        { { { 0, 0 }, { 800, 600 } }, { { 700, 560 }, { 24, 24 } },
            MenuPlacement { 572, 438, 220, 118, true } },
        { { { 0, 0 }, { 100, 600 } }, { { 50, 100 }, { 24, 24 } }, MenuPlacement { 8, 128, 84, 118, false } },
        { { { 0, 0 }, { 1, 600 } }, { { 0, 100 }, { 24, 24 } }, MenuPlacement { 0, 128, 1, 118, false } },
        { { { 0, 0 }, { 800, 600 } }, { { 700, 100 }, { 0, 24 } }, std::nullopt },
        { { { NAN, 0 }, { 800, 600 } }, { { 700, 100 }, { 24, 24 } }, std::nullopt },
        { { { 0, 0 }, { 800, INFINITY } }, { { 700, 100 }, { 24, 24 } }, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::chat::message_more_menu_placement(c.viewport, c.anchor), c.placement)
            << c.viewport.size.width << " " << c.anchor.origin.y;
}

// Covers the ring's colour and then the points of its arc.
TEST(ChatGeometry, ContextRing)
{
    using ui::chat::ContextRingState;
    using Kind = ContextRingState::Kind;
    // The second field picks the tone while the context has room: 3 and 5 differ. At 0.85 the
    // amber replaces that tone and at 0.95 the red does.
    EXPECT_EQ(ui::chat::ring_color({ Kind::Known, 3, 0.5f }), 0xd97757u);
    EXPECT_EQ(ui::chat::ring_color({ Kind::Known, 3, 0.85f }), 0xf0b35cu);
    EXPECT_EQ(ui::chat::ring_color({ Kind::Known, 0, 0.95f }), 0xff6b6bu);
    EXPECT_EQ(ui::chat::ring_color({ Kind::Known, 5, 0.2f }), 0x4fd6c8u);

    auto half = ui::chat::ring_points(9, 9, 7.3f, 0.5f);
    // A full circle has 64 segments, so half has 32, which takes 33 points; index 16 is then a
    // quarter turn. With centre 9 and radius 7.3 the top lies at 1.7 and the right edge at 16.3.
    ASSERT_EQ(half.size(), 33u);
    EXPECT_NEAR(half.front().x, 9, 1e-4);
    EXPECT_NEAR(half.front().y, 1.7f, 1e-4); // 12 o'clock
    EXPECT_NEAR(half[16].x, 16.3f, 1e-4); // 3 o'clock: clockwise
    EXPECT_NEAR(half.back().y, 16.3f, 1e-4); // 6 o'clock
    auto none = ui::chat::ring_points(9, 9, 7.3f, 0);
    // An empty ring still gives one segment, with both ends at the same place.
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0].x, none[1].x);
    EXPECT_EQ(none[0].y, none[1].y);
    // A fraction above 1 stops at one full turn: 64 segments, 65 points.
    EXPECT_EQ(ui::chat::ring_points(9, 9, 7.3f, 1.2f).size(), 65u);
}

// Puts a full ring into a 1.6 px box on black. The ring is asked to be fully lit, so anything it
// painted would show up against the background.
TEST(ChatGeometry, ARingTooSmallPaintsNothing)
{
    gui::test::TestApp app;
    struct Tiny : gui::Render<Tiny> {
        gui::AnyElement render(gui::Window&, gui::Context<Tiny>&) override
        {
            return gui::div()
                .size_full()
                .bg(gui::rgb(0x000000))
                .child(gui::div()
                           .size(gui::px(1.6f))
                           .child(ui::chat::context_ring(
                               { ui::chat::ContextRingState::Kind::Known, 0, 1 }, "", "")
                                      .size(gui::px(1.6f))));
        }
    };
    auto window = app.open_window({ 20, 20 },
        [](gui::Window&, gui::App& cx) { return cx.new_entity<Tiny>([](auto&) { return Tiny(); }); });
    window.draw();
    QImage image = window.render_image(2);
    // The point lies inside the tiny box, and the comparison is exact: even a faint trace of the
    // ring would fail.
    EXPECT_EQ(sample(image, { 0.5f, 0.5f }), 0x000000u);
}

// Keeps the alpha byte, which rgb_of drops. The chat controls need it: transparent 0x00000000 and
// a wash such as 0xffffff08 are different looks.
uint32_t rgba_of(gui::Color color)
{
    return color.to_rgba8();
}

// Like its rgb_of counterpart, it accepts only a background that holds a plain colour.
uint32_t rgba_of(const gui::Background& background)
{
    return rgba_of(std::get<gui::Color>(background));
}

// Fixed sizes go through the table; controls that fit their text get bounds instead, so the test
// does not hang on exact font metrics.
TEST(ChatControls, SizesRolesAndNames)
{
    Fixture f;
    const Record records[] = {
        { "cb-rest", { 480, 32 }, gui::Role::Button, "NEW TASK" },
        { "cb-quiet", { 480, 32 }, gui::Role::Button, "CLOSE" },
        { "chat-send", { 36, 36 }, gui::Role::Button, "Send" },
        { "ib-rest", { 32, 32 }, gui::Role::Button, "Retry" },
        { "tg-on", { 32, 32 }, gui::Role::Button, "Follow" },
        { "chat-scroll-to-bottom", { 32, 32 }, gui::Role::Button, "Scroll to bottom" },
        { "it-selected", { 32, 32 }, gui::Role::Tab, "Chat" },
        { "source-codex", { 32, 32 }, gui::Role::Tab, "Codex" },
        { "chat-tools-trigger", { 32, 32 }, gui::Role::Button, "Tools and attachments" },
        { "reaction-codex", { 30, 28 }, gui::Role::Button, "Remove \U0001F44D reaction (local only)" },
        { "reaction-chat", { 30, 28 }, gui::Role::Button, "Remove \U0001F44D reaction" },
        { "chat-model-trigger", { 240, 32 }, gui::Role::Button,
            "claude-opus-4-1 with a very long name \u00b7 Anthropic\n40 % of 200k used" },
    };
    expect_records(f, records);
    EXPECT_EQ(f.find("mt-selected").bounds().size.height, 30);
    EXPECT_EQ(f.find("mt-selected").role(), int(gui::Role::Tab));
    // A labelled source tab fits its icon, the 6 px gap and its label inside 9 px of padding.
    auto labelled = f.find("source-chat");
    EXPECT_EQ(labelled.bounds().size.height, 32);
    // Padding, icon, gap and padding come to 40 px, which leaves more than 20 for the label
    // itself.
    EXPECT_GT(labelled.bounds().size.width, 9 + 16 + 6 + 9 + 20);
    EXPECT_EQ(labelled.text(), "Chat");
    EXPECT_EQ(f.find("source-codex").text(), ""); // no label drawn, only the tooltip says it
    EXPECT_EQ(f.find("chat-send").text(), "");
    // Picker rows: the label's three lines; at least 56 px high; a long name stops at two lines.
    auto option = f.find("chat-model-option-0");
    EXPECT_EQ(option.label(), "gpt-5\nOpenAI \u00b7 reasoning\n40 % used");
    EXPECT_GE(option.bounds().size.height, 56);
    // A row of three title lines would grow past this; 88 px is the ceiling for a name cut at two
    // lines.
    EXPECT_LT(f.find("chat-model-option-1").bounds().size.height, 56 + 2 * 16);
    // The three prompt chips share their row, none under 150 x 32.
    for (uint64_t index = 0; index < 3; ++index) {
        auto chip = f.find("chat-prompt-" + std::to_string(index));
        EXPECT_GE(chip.bounds().size.width, 150);
        EXPECT_GE(chip.bounds().size.height, 32);
        // The chips split the row evenly, but their widths may differ by a fraction of a pixel.
        EXPECT_NEAR(chip.bounds().size.width, f.find("chat-prompt-0").bounds().size.width, 0.5f);
    }
    // The unseen marker is a 6 px dot 5 px inside the top right corner; the other button has none.
    QImage image = f.window->render_image(2);
    gui::Bounds unseen = f.find("chat-scroll-to-bottom").bounds();
    // The dot covers 5 to 11 px from the top and right edges, so its middle is 8 px in from both.
    EXPECT_TRUE(near(sample(image, { unseen.right() - 8, unseen.top() + 8 }), 0xc8f000, 12));
    gui::Bounds seen = f.find("codex-scroll-to-bottom").bounds();
    // The wide tolerance makes this negative check stricter: nothing even roughly lime may be
    // there.
    EXPECT_FALSE(near(sample(image, { seen.right() - 8, seen.top() + 8 }), 0xc8f000, 40));
}

// Compares the resting style of each control, alpha included, and then samples some of them as
// painted.
TEST(ChatControls, StateColours)
{
    Fixture f;
    struct Case {
        const char* id;
        // A text of 0 means that the text colour is not checked. A fill or border of 0 is checked,
        // and means fully transparent.
        uint32_t fill, border, text; // 0xRRGGBBAA
        float opacity;
    };
    const Case cases[] = {
        { "cb-rest", 0x121214ff, 0x34343aff, 0xa4a4aaff, 1 },
        { "cb-accent-selected", 0x17171aff, 0xc8f000ff, 0xebebeeff, 1 },
        { "cb-all", 0x17171aff, 0x232327ff, 0x4d4d52ff, 0.48f },
        { "cb-quiet", 0x00000000, 0x00000000, 0xa4a4aaff, 1 },
        { "chat-send", 0xc8f000ff, 0xc8f000ff, 0, 1 },
        { "chat-stop", 0x1d1d21ff, 0xf0b35cff, 0, 1 },
        { "chat-wait", 0x1d1d21ff, 0x232327ff, 0, 0.56f },
        { "ib-rest", 0x121214ff, 0x34343aff, 0xa4a4aaff, 1 },
        { "ib-selected-off", 0x17171aff, 0x232327ff, 0x4d4d52ff, 0.48f },
        { "tg-on", 0x17171aff, 0x5f7000ff, 0xd6ff1aff, 1 },
        { "tg-off", 0x0a0a0bff, 0x00000000, 0xa4a4aaff, 1 },
        { "chat-scroll-to-bottom", 0x17171aff, 0x34343aff, 0xa4a4aaff, 1 },
        { "mt-selected", 0x17171aff, 0x5f7000ff, 0xd6ff1aff, 1 },
        { "mt-highlighted", 0x0a0a0bff, 0x5f7000ff, 0x69696fff, 1 },
        { "mt-disabled", 0x17171aff, 0x232327ff, 0x4d4d52ff, 0.48f },
        { "it-other", 0x0a0a0bff, 0x00000000, 0x69696fff, 1 },
        { "it-disabled", 0x17171aff, 0x232327ff, 0x4d4d52ff, 0.48f },
        { "source-codex", 0x0a0a0bff, 0x00000000, 0x69696fff, 1 },
        { "chat-tools-trigger", 0x121214ff, 0x34343aff, 0, 1 },
        { "reaction-chat", 0x17171aff, 0x5f7000ff, 0, 0.48f },
        { "chat-model-trigger", 0x121214ff, 0x34343aff, 0xa4a4aaff, 1 },
        { "chat-model-option-0", 0x17171aff, 0xc8f000ff, 0, 1 },
        { "chat-model-option-2", 0x17171aff, 0x232327ff, 0, 0.48f },
        { "chat-prompt-2", 0x121214ff, 0xc8f000ff, 0xa4a4aaff, 1 },
        // Inside a glass scope the surfaces turn to washes; borders, the primary button's rest fill
        // and the focus colours keep theirs.
        { "glass-button", 0xffffff08, 0x34343aff, 0xa4a4aaff, 1 },
        { "glass-toggle", 0x00000000, 0x00000000, 0xa4a4aaff, 1 },
        { "glass-stop", 0x1d1d21ff, 0xf0b35cff, 0, 1 },
        { "glass-tab", 0x00000000, 0x232327ff, 0x69696fff, 1 },
        { "glass-row-0", 0xffffff08, 0x50505066, 0, 1 },
        { "glass-row-1", 0xffffff08, 0xffffff14, 0, 0.48f },
    };
    for (const Case& c : cases) {
        auto probe = f.find(c.id);
        EXPECT_EQ(rgba_of(probe.style().background), c.fill) << c.id;
        EXPECT_EQ(rgba_of(probe.style().border_color), c.border) << c.id;
        if (c.text != 0) {
            EXPECT_EQ(rgba_of(probe.style().text_color), c.text) << c.id;
        }
        EXPECT_EQ(probe.style().opacity, c.opacity) << c.id;
    }
    // Pixels at both scales: the fills and borders as painted, the icons in their state colours.
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        QImage image = f.window->render_image(scale);
        const std::tuple<const char*, uint32_t, uint32_t> painted[] = {
            { "cb-rest", 0x121214, 0x34343a },
            { "tg-on", 0x17171a, 0x5f7000 },
            { "mt-selected", 0x17171a, 0x5f7000 },
            { "chat-model-option-0", 0x17171a, 0xc8f000 },
        };
        for (auto [id, fill, border] : painted) {
            gui::Bounds b = f.find(id).bounds();
            EXPECT_TRUE(near(sample(image, { b.left() + 3, b.top() + 3 }), fill)) << id;
            // A quarter pixel in stays within the first device pixel at both scales, so the sample
            // reads the border itself.
            EXPECT_TRUE(near(sample(image, { b.left() + 0.25f, b.center().y }), border)) << id;
        }
        // The send disc is lime with a dark icon in its middle; outside the circle, the page.
        gui::Bounds send = f.find("chat-send").bounds();
        // Six pixels in is 12 from the centre of a disc with radius 18: inside the lime, but short
        // of the icon.
        EXPECT_TRUE(near(sample(image, { send.left() + 6, send.center().y }), 0xc8f000));
        // This corner point is 17 px from the centre both ways, about 24 in all, so it lies
        // outside the circle and shows the page.
        EXPECT_TRUE(near(sample(image, { send.left() + 1, send.top() + 1 }), 0x0a0a0b));
        // A white wash of 8/255 over the page.
        gui::Bounds glass = f.find("glass-button").bounds();
        // The page is 0x0a0a0b: 10 + 8/255 × 245 is about 18, or 0x12, and blue comes to 19, or
        // 0x13.
        EXPECT_TRUE(near(sample(image, { glass.left() + 4, glass.center().y }), 0x121213, 3));
    }
}

// Moves the real pointer over each control in turn, so the hover look is tested together with hit
// testing.
TEST(ChatControls, HoverThroughThePointer)
{
    Fixture f;
    struct Case {
        const char* id;
        uint32_t fill, border, text; // 0 for a text colour that is not checked
    };
    const Case cases[] = {
        { "cb-rest", 0x1d1d21ff, 0x34343aff, 0xd6ff1aff },
        { "cb-quiet", 0x1d1d21ff, 0x00000000, 0xd6ff1aff },
        { "chat-send", 0xd6ff1aff, 0xc8f000ff, 0 },
        { "chat-stop", 0x17171aff, 0xff6b6bff, 0 },
        { "chat-scroll-to-bottom", 0x1d1d21ff, 0x5f7000ff, 0xd6ff1aff },
        { "chat-model-option-0", 0x1d1d21ff, 0x5f7000ff, 0 },
        { "chat-tools-trigger", 0x1d1d21ff, 0x5f7000ff, 0 },
        { "reaction-codex", 0x1d1d21ff, 0x5f7000ff, 0 },
        { "glass-quiet-plain", 0xffffff1a, 0x00000000, 0xd6ff1aff },
        { "glass-quiet-red", 0x2b1719ff, 0x00000000, 0xff6b6bff },
        { "glass-stop", 0xffffff12, 0xff6b6bff, 0 },
        // Disabled: the resting look under the pointer.
        { "cb-all", 0x17171aff, 0x232327ff, 0x4d4d52ff },
        { "chat-wait", 0x1d1d21ff, 0x232327ff, 0 },
        { "glass-row-1", 0xffffff08, 0xffffff14, 0 },
    };
    for (const Case& c : cases) {
        f.window->mouse_move(f.find(c.id).center());
        f.window->draw();
        auto probe = f.find(c.id);
        // Holds for the disabled controls as well: they do notice the pointer, and only their look
        // stays at rest.
        EXPECT_TRUE(probe.is_hovered()) << c.id;
        EXPECT_EQ(rgba_of(probe.style().background), c.fill) << c.id;
        EXPECT_EQ(rgba_of(probe.style().border_color), c.border) << c.id;
        if (c.text != 0) {
            EXPECT_EQ(rgba_of(probe.style().text_color), c.text) << c.id;
        }
    }
    // A disabled button asks for no cursor of its own.
    EXPECT_EQ(f.find("cb-all").style().cursor, std::nullopt);
}

// A row of controls whose focus the tests move.
struct FocusRow : gui::Render<FocusRow> {
    // The tests keep a copy of this handle, so they can focus the source tab directly.
    gui::FocusHandle source;
    // On by default, so the trigger is one of the controls that Tab must pass over.
    bool tools_disabled = true;
    explicit FocusRow(gui::FocusHandle handle)
        : source(std::move(handle))
    {
    }
    // The children mix controls that Tab stops at with ones it must skip: a disabled button, a tab
    // at index -1 and the disabled tools trigger. The padding leaves room for a label below the
    // last one and an empty corner to park the pointer in.
    gui::AnyElement render(gui::Window&, gui::Context<FocusRow>& cx) override
    {
        using namespace ui::chat;
        return gui::div()
            .size_full()
            .p(gui::px(40))
            .flex()
            .flex_col()
            .items_center()
            .gap(gui::px(8))
            .child(button("first", "FIRST", false, false, false))
            .child(button("disabled", "OFF", false, false, true))
            .child(icon_tab("minus", "activity/mode-brain.svg", "Brain", false, -1, false))
            .child(ToolsTrigger { "Tools", cx.focus_handle(), false, tools_disabled }.render())
            .child(icon_tab("zero", "activity/mode-chat.svg", "Chat", true, 0, false))
            .child(quiet_icon_button_with_hover(
                "quiet", "activity/chat-retry.svg", "Retry", false, 0x1d1d21, 0xd6ff1a))
            .child(primary_action_button("stop", "activity/chat-stop.svg", "Stop", PrimaryActionState::Stop))
            .child(source_icon_tab("source", "activity/mode-chat.svg", "Codex source", false, false, source));
    }
};

// Opens a FocusRow in a small window and reports which control shows the focus outline.
struct FocusFixture {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    // Declared after `app` because its initializer uses it, and ready before the constructor body
    // hands a copy to the row.
    gui::FocusHandle source = app.app().focus_handle();

    FocusFixture()
    {
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        window = app.open_window({ 400, 520 }, [this](gui::Window&, gui::App& cx) {
            return cx.new_entity<FocusRow>([this](auto&) { return FocusRow(source); });
        });
        window->draw();
    }
    // Moves focus one stop, draws, and names the control whose border is now lime. Several
    // outlines at once would come back joined, as in "first+zero", and none as an empty string, so
    // either fails a comparison with a single id.
    std::string next()
    {
        window->window().focus_next();
        window->draw();
        // The one element showing the lime outline; the stop button's amber border turns lime too.
        std::string found;
        // Must list each control of FocusRow by its id: one left out here would hold the focus
        // unseen.
        for (const char* id :
            { "first", "disabled", "minus", "chat-tools-trigger", "zero", "quiet", "stop", "source" })
            if (rgba_of(window->find(id)->style().border_color) == 0xc8f000ff)
                found += (found.empty() ? "" : "+") + std::string(id);
        return found;
    }
};

// Walks the whole ring once, then follows the same ring again to look at single controls, so each
// step depends on where the one before it left the focus.
TEST(ChatControls, TabReachesEnabledStopsAndShowsTheOutline)
{
    FocusFixture f;
    std::vector<std::string> order;
    for (int step = 0; step < 5; ++step)
        order.push_back(f.next());
    // Disabled controls, a tab at index -1 and a disabled tools trigger are skipped; the ring wraps.
    EXPECT_EQ(order, (std::vector<std::string> { "first", "zero", "quiet", "stop", "source" }));
    // The sixth step is back at the first control; the next call moves on to "zero".
    EXPECT_EQ(f.next(), "first");
    // Outlines that fill as well: the icon tab and the quiet icon button.
    f.next();
    EXPECT_EQ(rgba_of(f.window->find("zero")->style().background), 0x1d1d21ffu);
    f.next();
    EXPECT_EQ(rgba_of(f.window->find("quiet")->style().background), 0x1d1d21ffu);
    // Under the pointer, the stop button's red hover border wins over the outline.
    f.next();
    f.window->mouse_move(f.window->find("stop")->center());
    f.window->draw();
    EXPECT_EQ(rgba_of(f.window->find("stop")->style().border_color), 0xff6b6bffu);

    // A press focuses the tab at -1, but no outline shows for a pointer's focus; Tab from there
    // starts the ring again.
    f.window->click(f.window->find("minus")->center());
    f.window->draw();
    // The alpha matters here: the tab's resting border is fully transparent.
    EXPECT_EQ(rgba_of(f.window->find("minus")->style().border_color), 0x00000000u);
    // The click also took focus and pointer off the stop button, which is amber again.
    EXPECT_EQ(rgba_of(f.window->find("stop")->style().border_color), 0xf0b35cffu);
    EXPECT_EQ(f.next(), "first");
}

// Follows the focus through the full gallery, from the rail through the popup triggers to the chat
// controls.
TEST(Gallery, TabSkipsRailItemsOffTheRingAndPopupTriggersShowTheirOutline)
{
    Fixture f;
    auto border = [&](const char* id) { return rgba_of(f.find(id).style().border_color); };
    gui::Window& window = f.window->window();
    window.focus_next(); // the rail's tab at index 0
    window.focus_next(); // past the tab at -1 and the disabled item
    f.window->draw();
    EXPECT_EQ(border("popup-plain"), 0xd6ff1affu);
    // No draw is needed between the steps; only the frame after the last one is looked at.
    for (int step = 0; step < 3; ++step)
        window.focus_next(); // the other two popup triggers, then the chat controls
    f.window->draw();
    EXPECT_EQ(border("popup-plain"), 0x00000000u);
    EXPECT_EQ(border("cb-rest"), 0xc8f000ffu);

    f.window->mouse_move(f.find("popup-seven").center());
    f.app.advance(std::chrono::milliseconds(600));
    EXPECT_TRUE(f.window->find_text("Collaboration"));
}

// The label has two ways to appear, by hover and by focus, and the test keeps them apart by moving
// the pointer away before it focuses the tab.
TEST(ChatControls, AFocusedSourceTabShowsItsLabelBelowItWithoutHover)
{
    FocusFixture f;
    gui::Bounds tab = f.window->find("source")->bounds();
    // The pointer over it while another control holds focus: no tooltip at once.
    f.window->window().focus_next();
    f.window->mouse_move(tab.center());
    f.window->draw();
    // The pointer is over the tab but the clock has not moved, so the hover delay is still
    // running.
    EXPECT_FALSE(f.window->find_text("Codex source"));
    f.window->mouse_move({ 5, 5 });
    f.source.focus(f.window->window());
    f.window->draw();
    auto text = f.window->find_text("Codex source");
    // Stops the test when the label is missing, since the next lines read its bounds.
    ASSERT_TRUE(text);
    EXPECT_GT(text->bounds.top(), tab.bottom());
    EXPECT_NEAR(text->bounds.center().x, tab.center().x, 2);
    f.window->window().focus_next(); // wraps to the first control
    f.window->draw();
    EXPECT_FALSE(f.window->find_text("Codex source"));
}

// Reads the accessibility records of the chat controls, built without a window.
TEST(ChatControls, AccessibleStates)
{
    gui::FrameArena arena;
    gui::ArenaScope scope(arena);
    // Needed only as the source of focus handles for the two triggers.
    gui::test::TestApp app;
    auto states = [](gui::Div element) { return *element.element().accessibility; };
    using namespace ui::chat;
    const ContextRingState ring { ContextRingState::Kind::Known, 0, 0.2f };
    const ui::activity::ModelMarkSpec mark { std::nullopt, ui::activity::GENERIC_MARK };

    auto selected = states(button("a", "A", true, true, true));
    EXPECT_EQ(selected.selected, true);
    EXPECT_EQ(selected.disabled, true);
    EXPECT_EQ(states(toggle_icon_button("b", "activity/chat-retry.svg", "B", true, true)).checked, true);
    // A toggle that is off must say so: checked is set to false, not left out.
    EXPECT_EQ(states(toggle_icon_button("b", "activity/chat-retry.svg", "B", false, false)).checked, false);
    EXPECT_EQ(states(scroll_to_bottom_button("c", true)).description->str(),
        "Scroll to bottom; new content is below");
    EXPECT_EQ(states(scroll_to_bottom_button("c", false)).description->str(), "Scroll to bottom");
    // Here the state must be missing altogether, since a plain button has nothing to select.
    EXPECT_FALSE(states(quiet_button("q", "Q", false)).selected);

    for (bool open : { false, true }) {
        auto trigger = states(model_trigger("t", app.app().focus_handle(), "gpt-5", "", mark, ring, "Context",
            "20 % used", open, false, false));
        EXPECT_EQ(trigger.selected, open);
        EXPECT_EQ(trigger.expanded, open);
        EXPECT_EQ(trigger.keyshortcuts->str(), "Enter Space");
        EXPECT_EQ(trigger.label->str(), "gpt-5 \u00b7 \n20 % used"); // an empty detail keeps its separator
    }
    auto tools = states(ToolsTrigger { "Attach", app.app().focus_handle(), true, false }.render());
    EXPECT_EQ(tools.expanded, true);
    // The caller's text ends up as the description, while the name stays fixed.
    EXPECT_EQ(tools.description->str(), "Attach");
    EXPECT_EQ(tools.label->str(), "Tools and attachments");
    EXPECT_EQ(
        states(picker_row({ "r", 1 }, "n", "d", mark, ring, "l", "x", true, false, true)).selected, true);
    EXPECT_EQ(states(mode_tab("m", "M", true, false, true)).selected, true);
    // A reaction that is not one's own leaves the state unset instead of reporting false.
    EXPECT_EQ(states(reaction_chip("e", "x", false, false)).selected, std::nullopt);
}

// Aligning the theme must change the popover fill and leave the accent alone.
TEST(ChatPopups, TheKitsPopoversTakeThePopupFill)
{
    gui::test::TestApp app;
    gui::kit::Theme theme;
    // Starts from a fill that differs from the expected one, so the check passes only if the call
    // really replaces it.
    theme.popover = gui::rgb(0x202020);
    gui::kit::init(app.app(), theme);
    // Runs after the kit's init, which puts in place the theme that this call adjusts.
    ui::chat::align_native_popup_background(app.app());
    EXPECT_EQ(rgb_of(gui::kit::theme(app.app()).popover), 0x17171au);
    EXPECT_EQ(gui::kit::theme(app.app()).accent, theme.accent);
}

} // namespace
} // namespace ui::gallery
