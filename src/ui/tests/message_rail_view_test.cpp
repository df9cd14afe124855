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
    const std::vector<RailMark> marks { mark(0, "", 1, false, true), mark(1, "why is it red"),
        mark(2, "fix it", 1, true), mark(4, "and the tests", 3) };
    struct Case {
        const char* name;
        Look look;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        { "with previews and a history tick",
            { .id = "rail",
                .tick_id = "tick",
                .label = "Checkpoints",
                .colours = { palette::ACCENT, palette::ACCENT_DIM, palette::TEXT_FAINT },
                .history_label = "Load older history" },
            { "Load older history", "Go to message 1: why is it red", "Go to message 2: fix it",
                "Go to message 4: and the tests" } },
        { "numbers only",
            { .id = "rail",
                .tick_id = "tick",
                .label = "Checkpoints",
                .colours = { palette::ACCENT_BRIGHT, palette::TEXT_FAINT, palette::TEXT_FAINT },
                .previews = false },
            { "Go to message 0", "Go to message 1", "Go to message 2", "Go to message 4" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::test::TestApp app;
        std::vector<std::pair<size_t, std::string>> clicks;
        auto window = gui::test::open_scene(app, { 800, 400 }, [&](gui::Window&, gui::App&) {
            return gui::AnyElement(
                gui::div()
                    .relative()
                    .size_full()
                    .bg(gui::rgb(palette::BACKGROUND))
                    .child(rail(c.look, marks, [&](size_t index, const RailMark& m) {
                        return gui::Handler<gui::ClickEvent>(
                            [&clicks, index, key = m.key](const gui::ClickEvent&, gui::Window&, gui::App&) {
                                clicks.emplace_back(index, key);
                            });
                    })));
        });
        window.draw();
        auto column = window.find("rail");
        ASSERT_TRUE(column);
        EXPECT_EQ(column->label(), "Checkpoints");
        EXPECT_EQ(column->role(), int(gui::Role::List));
        EXPECT_EQ(column->bounds().right(), 800 - 14) << "over the transcript's right edge";
        const QImage image = window.render_image(1);
        for (size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(i);
            auto tick = window.find(gui::ElementId("tick", i).text());
            ASSERT_TRUE(tick);
            EXPECT_EQ(tick->label(), c.labels[i]);
            EXPECT_EQ(tick->role(), int(gui::Role::Button));
            EXPECT_EQ(tick->bounds().size.width, marks[i].is_current ? 14 : 10);
            const uint32_t bar = marks[i].is_current ? c.look.colours.current
                : marks[i].count > 1                 ? c.look.colours.grouped
                                                     : c.look.colours.rest;
            EXPECT_EQ(rgb_at(image, tick->center()), bar);
        }
        window.click(window.find(gui::ElementId("tick", 3).text())->center());
        window.click(window.find(gui::ElementId("tick", 1).text())->center());
        EXPECT_EQ(clicks, (std::vector<std::pair<size_t, std::string>> { { 3, "k4" }, { 1, "k1" } }));
    }
}

} // namespace
} // namespace ui::message_rail_view
