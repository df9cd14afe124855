#include "gallery.hpp"

#include "gui/core/arena.hpp"
#include "gui/test/test_app.hpp"
#include "shell/keys.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"
#include "ui/plan_view/widgets.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace ui::gallery {
namespace {

using gui::Point;

struct Fixture {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;

    Fixture()
    {
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        window = app.open_window(SIZE, [](gui::Window&, gui::App& cx) {
            return cx.new_entity<Gallery>([](auto&) { return Gallery(); });
        });
        window->draw();
    }
    gui::test::ElementProbe find(std::string_view id) const
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe.value_or(gui::test::ElementProbe({}));
    }
};

uint32_t sample(const QImage& image, Point point)
{
    QColor c = gui::test::sample(image, point);
    return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue());
}

::testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance = 6)
{
    for (int shift : { 16, 8, 0 }) {
        int a = int((actual >> shift) & 0xff), e = int((expected >> shift) & 0xff);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "#" << actual << " is not near #" << expected;
    }
    return ::testing::AssertionSuccess();
}

uint32_t rgb_of(gui::Color color)
{
    return color.to_rgba8() >> 8;
}

uint32_t rgb_of(const gui::Background& background)
{
    return rgb_of(std::get<gui::Color>(background));
}

TEST(Gallery, SizesRolesAndNames)
{
    Fixture f;
    struct Case {
        const char* id;
        gui::Size size;
        gui::Role role;
        std::string label;
    };
    const Case cases[] = {
        { "flat-rest", { 300, 32 }, gui::Role::Button, "" },
        { "icon-rest", { 300, 32 }, gui::Role::Button, "" },
        { "rail-brain", { 28, 28 }, gui::Role::Tab, "Brain" },
        { "rail-off", { 28, 28 }, gui::Role::Button, "Virality" },
        { "popup-plain", { 28, 28 }, gui::Role::Button, "Collaboration" },
        { "badge-seven", { 14, 14 }, gui::Role::Status, "7 unread messages" },
        { "chat-context-ring", { 18, 18 }, gui::Role::Image, "Context" },
        { "g-plan-button", { 24, 24 }, gui::Role::Button, std::string(keys::label("Ctrl+Shift+E")) },
    };
    for (const Case& c : cases) {
        auto probe = f.find(c.id);
        EXPECT_EQ(probe.bounds().size.width, c.size.width) << c.id;
        EXPECT_EQ(probe.bounds().size.height, c.size.height) << c.id;
        EXPECT_EQ(probe.role(), int(c.role)) << c.id;
        EXPECT_EQ(probe.label(), c.label) << c.id;
    }
    EXPECT_EQ(f.find("g-metric").bounds().size.height, 18);
    EXPECT_EQ(f.find("g-metric-long").bounds().size.height, 18);
    EXPECT_EQ(f.find("badge-seven").text(), "7");
    EXPECT_EQ(f.find("badge-many").text(), "99+");
    EXPECT_GE(f.find("badge-many").bounds().size.width, 14);
    EXPECT_FALSE(f.window->find("badge-none"));
    EXPECT_EQ(f.find("rail-off").style().opacity, 0.48f);
    EXPECT_EQ(f.find("flat-disabled").style().opacity, 0.48f);
    // The inspector's two ids exist without taking any room.
    EXPECT_EQ(f.find("chat-attach-image").bounds().size.width, 0);
    EXPECT_TRUE(f.window->find("chat-prompts-trigger"));
    // An empty card title still holds its place above the content.
    EXPECT_GT(f.find("g-card-empty").bounds().size.height, 10 + 2 * 10 + 7);
}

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
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        QImage image = f.window->render_image(scale);
        for (const Fill& c : buttons) {
            gui::Bounds b = f.find(c.id).bounds();
            EXPECT_TRUE(near(sample(image, { b.origin.x + 4, b.origin.y + 16 }), c.fill)) << c.id;
            EXPECT_TRUE(near(sample(image, { b.origin.x, b.origin.y + 16 }), c.border)) << c.id;
        }
        // Load bars: 160 px at full load, never under 1 px, from the track's left edge (66 + 8).
        const std::pair<const char*, float> bars[] = { { "g-load-zero", 1 }, { "g-load-half", 80 },
            { "g-load-over", 160 }, { "g-load-negative", 1 }, { "g-field-half", 80 }, { "g-field-zero", 1 } };
        for (auto [id, width] : bars) {
            gui::Bounds b = f.find(id).bounds();
            float track = b.origin.x + 74, y = b.origin.y + b.size.height / 2;
            EXPECT_TRUE(near(sample(image, { track + width - 1, y }), 0xc8f000)) << id;
            EXPECT_TRUE(near(sample(image, { track + width + 1, y }), 0x1d1d21)) << id;
        }
        // The half ring is lit on its right in its tone, the left keeps the track.
        gui::Bounds ring = f.find("ring-half").bounds();
        Point centre { ring.origin.x + 9, ring.origin.y + 9 };
        EXPECT_TRUE(near(sample(image, { centre.x + 7.3f, centre.y }), 0xd97757, 24));
        EXPECT_TRUE(near(sample(image, { centre.x - 7.3f, centre.y }), 0x34343a, 12));
        gui::Bounds over = f.find("ring-over").bounds();
        EXPECT_TRUE(near(sample(image, { over.origin.x + 9 - 7.3f, over.origin.y + 9 }), 0xff6b6b, 24));
        // The open dot is lime in its middle.
        gui::Bounds dot = f.find("g-open-dot").bounds();
        EXPECT_TRUE(near(sample(image, { dot.origin.x + 3, dot.origin.y + 3 }), 0xc8f000));
    }
}

TEST(Gallery, HoverChangesEnabledButtonsOnly)
{
    Fixture f;
    gui::Bounds rest = f.find("flat-rest").bounds();
    f.window->mouse_move(rest.center());
    f.window->draw();
    auto hovered = f.find("flat-rest");
    EXPECT_EQ(rgb_of(hovered.style().background), 0x1d1d21u);
    EXPECT_EQ(rgb_of(hovered.style().text_color), 0xd6ff1au);
    EXPECT_TRUE(near(sample(f.window->render_image(2), { rest.origin.x + 4, rest.origin.y + 16 }), 0x1d1d21));

    f.window->mouse_move(f.find("flat-disabled").center());
    f.window->draw();
    EXPECT_EQ(rgb_of(f.find("flat-disabled").style().background), 0x121214u);
    EXPECT_EQ(rgb_of(f.find("flat-rest").style().background), 0x121214u);
}

TEST(Gallery, APressFlashesTheIconButtonUnlessRightClickedOrMotionIsReduced)
{
    Fixture f;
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
    // Read a few milliseconds after the press: close to the full flash.
    EXPECT_TRUE(near(rgb_of(flashed.style().border_color), 0xd6ff1a, 8));
    EXPECT_TRUE(near(rgb_of(flashed.style().background), 0x64760b, 8));

    EXPECT_EQ(rgb_of(press("icon-selected-accent", gui::MouseButton::Right).style().border_color), 0xc8f000u);
    f.app.app().set_reduced_motion(true);
    EXPECT_EQ(rgb_of(press("icon-selected-accent", gui::MouseButton::Left).style().border_color), 0xc8f000u);
    EXPECT_EQ(rgb_of(press("icon-disabled", gui::MouseButton::Left).style().border_color), 0x232327u);
}

TEST(Gallery, AccessibleStatesOfTheRailAndPopupButtons)
{
    gui::FrameArena arena;
    gui::ArenaScope scope(arena);
    auto states = [](gui::Div element) { return *element.element().accessibility; };
    auto tab = states(ui::activity::item("a", "activity/mode-brain.svg", "Brain", true, 0, false, true));
    EXPECT_EQ(tab.selected, true);
    auto toggle = states(ui::activity::item("b", "activity/mode-brain.svg", "Brain", true, 0, false, false));
    EXPECT_EQ(toggle.checked, true);
    EXPECT_FALSE(toggle.selected);
    auto popup = states(ui::activity::popup_action("c", "activity/search.svg", "Search", true, false, {}));
    EXPECT_EQ(popup.expanded, true);
    auto plan_button = states(plan_view::widgets::icon_button("d", "activity/plan-eye.svg", "Ctrl+E", true));
    EXPECT_EQ(plan_button.selected, true);
}

// ORVILAN_GALLERY_PNG=shot.png saves the gallery at device pixel ratio 2, to look at by eye.
TEST(Gallery, PictureOnRequest)
{
    const char* path = std::getenv("ORVILAN_GALLERY_PNG");
    if (path == nullptr)
        GTEST_SKIP() << "ORVILAN_GALLERY_PNG is not set";
    Fixture f;
    f.window->mouse_move(f.find("flat-rest").center());
    f.window->draw();
    EXPECT_TRUE(f.window->render_image(2).save(QString::fromUtf8(path)));
}

TEST(Components, PressFlashColours)
{
    using ui::components::button_colors;
    using ui::components::flashed;
    EXPECT_EQ(flashed(button_colors(false, false, false), 1).fill, 0x64760bu);
    EXPECT_EQ(flashed(button_colors(true, false, false), 1).fill, 0x67790eu);
    EXPECT_EQ(flashed(button_colors(false, false, false), 1).border, 0xd6ff1au);
    EXPECT_EQ(flashed(button_colors(true, true, false), 0).border, 0xc8f000u);
    EXPECT_EQ(flashed(button_colors(false, false, false), 7).fill, 0x64760bu);
    // Halves round away from zero: 0x12 + 0.5 × (0x13 − 0x12) is 0x13.
    EXPECT_EQ(ui::components::mix_toward(0x121212, 0x131313, 0.5f), 0x131313u);
    // Disabled ignores accent; accent wins over selected.
    EXPECT_EQ(button_colors(true, true, true).border, 0x232327u);
    EXPECT_EQ(button_colors(true, true, true).text, 0x4d4d52u);
    EXPECT_EQ(button_colors(true, true, true).fill, 0x17171au);
    EXPECT_EQ(button_colors(true, true, false).text, 0xebebeeu);
    EXPECT_TRUE(std::isnan(NAN) && ui::components::load_width(NAN) == 1);
}

TEST(PlanWidgets, StatusAndCheckpointLooks)
{
    using namespace plan_view::widgets;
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
    EXPECT_EQ(spinner_angle(true, 0.45f), 0);
    EXPECT_NEAR(spinner_angle(false, 0.45f), 3.14159f, 1e-4);
    EXPECT_NEAR(spinner_angle(false, 1.35f), 3.14159f, 1e-3);
    EXPECT_EQ(shimmer_phase(true, 3), 0);
    EXPECT_NEAR(shimmer_phase(false, 1.5f), 0.2f, 1e-5);
    EXPECT_EQ(confidence_label(2), "HIGH");
}

TEST(ChatGeometry, MoreMenuPlacement)
{
    using ui::chat::MenuPlacement;
    struct Case {
        gui::Bounds viewport, anchor;
        std::optional<MenuPlacement> placement;
    };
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

TEST(ChatGeometry, ContextRing)
{
    using ui::chat::ContextRingState;
    using Kind = ContextRingState::Kind;
    EXPECT_EQ(ui::chat::ring_color({ Kind::Known, 3, 0.5f }), 0xd97757u);
    EXPECT_EQ(ui::chat::ring_color({ Kind::Known, 3, 0.85f }), 0xf0b35cu);
    EXPECT_EQ(ui::chat::ring_color({ Kind::Known, 0, 0.95f }), 0xff6b6bu);
    EXPECT_EQ(ui::chat::ring_color({ Kind::Known, 5, 0.2f }), 0x4fd6c8u);

    auto half = ui::chat::ring_points(9, 9, 7.3f, 0.5f);
    ASSERT_EQ(half.size(), 33u);
    EXPECT_NEAR(half.front().x, 9, 1e-4);
    EXPECT_NEAR(half.front().y, 1.7f, 1e-4); // 12 o'clock
    EXPECT_NEAR(half[16].x, 16.3f, 1e-4); // 3 o'clock: clockwise
    EXPECT_NEAR(half.back().y, 16.3f, 1e-4); // 6 o'clock
    auto none = ui::chat::ring_points(9, 9, 7.3f, 0);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0].x, none[1].x);
    EXPECT_EQ(none[0].y, none[1].y);
    EXPECT_EQ(ui::chat::ring_points(9, 9, 7.3f, 1.2f).size(), 65u);
}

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
    EXPECT_EQ(sample(image, { 0.5f, 0.5f }), 0x000000u);
}

} // namespace
} // namespace ui::gallery
