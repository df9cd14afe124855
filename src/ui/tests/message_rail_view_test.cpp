#include "ui/message_rail_view.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/test/scene.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui::message_rail_view {
namespace {

namespace palette = gui::kit::palette;
using message_rail::RailMark;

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
    marks[0].key = marks[0].first_key = "older";
    struct Tick {
        std::string id, label, description;
    };
    const std::vector<Tick> ticks {
        { "codex-user-checkpoints-history", "Older user checkpoints are outside the loaded Codex history",
            "User: Older user messages" },
        { "codex-user-checkpoint-k1", "Jump to user message 1",
            "User: why is it red. Agent: the palette is off" },
        { "codex-user-checkpoint-k2", "Jump to user message 2", "User: fix it" },
        { "codex-user-checkpoint-k4", "Jump to user message 4", "User: and the tests" },
    };
    const Look look { .id = "codex",
        .colours = { palette::ACCENT, palette::ACCENT_DIM, palette::TEXT_FAINT } };
    gui::test::TestApp app;
    std::vector<std::pair<size_t, std::string>> clicks;
    auto window = gui::test::open_scene(app, { 800, 400 }, [&](gui::Window&, gui::App&) {
        return gui::AnyElement(gui::div()
                                   .relative()
                                   .size_full()
                                   .bg(gui::rgb(palette::BACKGROUND))
                                   .child(rail(look, marks, [&](size_t index, const RailMark& m) {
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
    EXPECT_EQ(column->bounds().right(), 800 - 14) << "over the transcript's right edge";
    const QImage image = window.render_image(1);
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        auto tick = window.find(ticks[i].id);
        ASSERT_TRUE(tick);
        EXPECT_EQ(tick->label(), ticks[i].label);
        EXPECT_EQ(tick->description(), ticks[i].description);
        EXPECT_EQ(tick->role(), int(gui::Role::Button));
        EXPECT_EQ(tick->bounds().size.width, marks[i].is_current ? 14 : 10);
        const uint32_t bar = marks[i].is_current ? look.colours.current
            : marks[i].count > 1                 ? look.colours.grouped
                                                 : look.colours.rest;
        EXPECT_EQ(rgb_at(image, tick->center()), bar);
    }
    window.click(window.find("codex-user-checkpoint-k4")->center());
    window.click(window.find("codex-user-checkpoint-k1")->center());
    EXPECT_EQ(clicks, (std::vector<std::pair<size_t, std::string>> { { 3, "k4" }, { 1, "k1" } }));

    // With only the history tick the rail has the history rail's id; the ids carry each user's prefix.
    marks.resize(1);
    window.draw();
    EXPECT_FALSE(window.find("codex-user-checkpoints"));
    auto history_rail = window.find("codex-user-checkpoints-history-rail");
    ASSERT_TRUE(history_rail);
    EXPECT_EQ(history_rail->label(), "User messages");
    EXPECT_TRUE(window.find("codex-user-checkpoints-history"));
}

} // namespace
} // namespace ui::message_rail_view
