/*
 * Draws a message rail in a test window and checks it from outside: ids, labels, roles, geometry,
 * painted pixels and clicks. One list of marks feeds the scene, which reads it by reference on
 * each build, so changing the list and drawing again changes the rail. The steps build on each
 * other: ticks are measured at rest first, then one is hovered and clicked, and last the list is
 * cut down to the history mark.
 */
#include "ui/message_rail_view.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/test/scene.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ui::message_rail_view {
namespace {

namespace palette = gui::kit::palette;
using message_rail::RailMark;

// Builds a mark whose key comes from its ordinal, so mark(4, ...) has key "k4" and its tick can be
// found by that id.
RailMark mark(
    size_t ordinal, std::string preview, size_t count = 1, bool current = false, bool history = false)
{
    RailMark made;
    made.first_key = "k" + std::to_string(ordinal);
    made.key = made.first_key;
    made.user_preview = std::move(preview);
    made.ordinal = ordinal;
    made.count = count;
    made.is_current = current;
    made.is_history = history;
    return made;
}

// Packs the sampled pixel as 0xRRGGBB and drops alpha, so it compares directly with palette
// values.
uint32_t rgb_at(const QImage& image, gui::Point point)
{
    QColor c = gui::test::sample(image, point);
    return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue());
}

TEST(MessageRailView, TicksNameTheirMessagesShowWhichIsInViewAndHandTheirClicks)
{
    RailMark answered = mark(1, "why is it red");
    answered.response_preview = "the palette is off";
    std::vector<RailMark> marks { mark(0, "Older user messages", 0, false, true), answered,
        mark(2, "fix it", 1, true), mark(4, "and the tests", 3) };
    // The history mark gets a key of its own, which does not appear in the expected tick id below.
    marks[0].key = marks[0].first_key = "older";
    struct Tick {
        std::string id, label, description;
    };
    // Ids follow the key and labels the ordinal, not the position: the last mark sits at index 3
    // but reads "Jump to user message 4". A response preview adds an "Agent:" part to the
    // description; without one only the user's text is given.
    const std::vector<Tick> ticks {
        { "codex-user-checkpoints-history", "Older user checkpoints are outside the loaded Codex history",
            "User: Older user messages" },
        { "codex-user-checkpoint-k1", "Jump to user message 1",
            "User: why is it red. Agent: the palette is off" },
        { "codex-user-checkpoint-k2", "Jump to user message 2", "User: fix it" },
        { "codex-user-checkpoint-k4", "Jump to user message 4", "User: and the tests" },
    };
    const Look look { .id = "codex" };
    gui::test::TestApp app;
    std::vector<std::pair<size_t, std::string>> clicks;
    auto window = gui::test::open_scene(app, { 800, 400 }, [&](gui::Window&, gui::App&) {
        return gui::AnyElement(gui::div()
                                   .relative()
                                   .size_full()
                                   .bg(gui::rgb(palette::BACKGROUND))
                                   .child(rail(look, marks, [&](size_t index, const RailMark& m) {
                                       // The handler runs after this call has returned, so it
                                       // holds its own copy of the key. It refers to clicks
                                       // directly, which is declared before the window and so
                                       // outlives it.
                                       return gui::Handler<gui::ClickEvent>(
                                           [&clicks, index, key = m.key](const gui::ClickEvent&, gui::Window&,
                                               gui::App&) { clicks.emplace_back(index, key); });
                                   })));
    });
    window.draw();
    auto column = window.find("codex-user-checkpoints");
    ASSERT_TRUE(column);
    EXPECT_EQ(column->label(), "User messages");
    EXPECT_EQ(column->role(), int(gui::Role::List));
    EXPECT_EQ(column->bounds().origin.x, 16) << "over the transcript's left edge";
    EXPECT_EQ(column->bounds().size.width, 26);
    EXPECT_EQ(column->bounds().size.height, 400) << "from top to bottom";
    // A bar over the background: 0xebebee at 80 % for the message in view or under the pointer, white at
    // 0x29 for the others; 12 px long, 20 px while hovered.
    auto over_background = [](uint32_t rgb, uint32_t alpha) {
        uint32_t out = 0;
        for (int shift : { 16, 8, 0 }) {
            uint32_t src = rgb >> shift & 0xff, dst = palette::BACKGROUND >> shift & 0xff;
            // Source-over blending per channel; adding 127 rounds to the nearest value. For
            // example 0xeb at alpha 0xcc over 0 gives (235 * 204 + 127) / 255 = 188.
            out |= ((src * alpha + dst * (255 - alpha) + 127) / 255) << shift;
        }
        return out;
    };
    // Allows a difference of 2 per channel for rounding in the renderer. The casts to int come
    // before the subtraction, which would wrap around on unsigned values.
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : { 16, 8, 0 })
            if (std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) > 2)
                return false;
        return true;
    };
    const uint32_t bright = over_background(0xebebee, 0xcc), dim = over_background(0xffffff, 0x29);
    // Renders afresh on each call, so it sees the current hover state. Offset 6 is inside the bar
    // in both states, 16 only while hovered, and 22 in neither.
    auto bar_at = [&](const gui::test::ElementProbe& tick, float dx) {
        return rgb_at(window.render_image(1), { tick.bounds().origin.x + dx, tick.bounds().center().y });
    };
    float column_height = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        auto tick = window.find(ticks[i].id);
        ASSERT_TRUE(tick);
        EXPECT_EQ(tick->label(), ticks[i].label);
        EXPECT_EQ(tick->description(), ticks[i].description);
        EXPECT_EQ(tick->role(), int(gui::Role::Button));
        EXPECT_EQ(tick->bounds().size.width, 26) << "the full rail width";
        EXPECT_EQ(tick->bounds().size.height, 10);
        // Each tick after the first adds a gap of 3: four ticks make 10 + 3 * 13 = 49, so the
        // first one starts at (400 - 49) / 2 = 175.5.
        column_height += 10 + (i ? 3 : 0);
        EXPECT_TRUE(near(bar_at(*tick, 6), marks[i].is_current ? bright : dim))
            << std::hex << bar_at(*tick, 6);
        EXPECT_TRUE(near(bar_at(*tick, 16), palette::BACKGROUND)) << "12 px long at rest";
    }
    EXPECT_EQ(window.find(ticks[0].id)->bounds().origin.y, (400 - column_height) / 2) << "centred";
    // A copy of the probe taken before the pointer moves; its bounds serve as the fixed origin for
    // the samples below.
    auto grouped = *window.find("codex-user-checkpoint-k4");
    window.mouse_move(grouped.center());
    window.draw();
    window.draw();
    EXPECT_TRUE(near(bar_at(grouped, 6), bright)) << "bright under the pointer";
    EXPECT_TRUE(near(bar_at(grouped, 16), bright)) << "and 20 px long";
    EXPECT_TRUE(near(bar_at(grouped, 22), palette::BACKGROUND));
    window.click(window.find("codex-user-checkpoint-k4")->center());
    window.click(window.find("codex-user-checkpoint-k1")->center());
    // Handlers receive the index in marks, so "k4" reports 3. The order is that of the clicks, not
    // of the rail.
    EXPECT_EQ(clicks, (std::vector<std::pair<size_t, std::string>> { { 3, "k4" }, { 1, "k1" } }));

    // With only the history tick the rail has the history rail's id; the ids carry each user's prefix.
    marks.resize(1);
    window.draw();
    // The history tick's id begins with this same text, so the check relies on find matching whole
    // ids.
    EXPECT_FALSE(window.find("codex-user-checkpoints"));
    auto history_rail = window.find("codex-user-checkpoints-history-rail");
    ASSERT_TRUE(history_rail);
    EXPECT_EQ(history_rail->label(), "User messages");
    EXPECT_TRUE(window.find("codex-user-checkpoints-history"));
}

} // namespace
} // namespace ui::message_rail_view
