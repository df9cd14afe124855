// Text on the terminal grid from per-character glyphs: where the glyphs land and that a changed screen
// of characters seen before shapes nothing.
#include "canvas/terminal/card/cell_glyphs.hpp"
#include "canvas/terminal/card/screen_paint.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"
#include "gui/text/text_system.hpp"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace canvas::terminal::paint {
namespace {

constexpr uint32_t INK = 0xFF2020;
constexpr int COLUMNS = 12;

struct ShotCanvas : gui::Render<ShotCanvas> {
    std::shared_ptr<std::shared_ptr<const Shot>> shown;
    std::shared_ptr<CellGlyphs> glyphs;
    CellSize cell;

    gui::AnyElement render(gui::Window&, gui::Context<ShotCanvas>&) override
    {
        return gui::div()
            .size_full()
            .bg(gui::rgb(0))
            .child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return true; },
                [shown = shown, glyphs = glyphs, cell = cell](
                    gui::Bounds bounds, bool&, gui::Window& window, gui::App& app) {
                    paint(**shown, "", bounds.origin, cell, *glyphs, window, app);
                }).size_full());
    }
};

Span span_at(int column, std::string text, uint32_t flags = 0, bool wide = false)
{
    return Span { .column = column, .text = std::move(text), .color = INK, .style = flags, .wide = wide };
}

std::shared_ptr<const Shot> shot_of(std::vector<std::vector<Span>> rows)
{
    auto shot = std::make_shared<Shot>();
    shot->columns = COLUMNS;
    for (auto& spans : rows)
        shot->rows.push_back(Row { .spans = std::move(spans) });
    return shot;
}

class GridText : public ::testing::Test {
protected:
    void SetUp() override { m_cell = Face::measure(m_app.app()); }

    QImage draw(std::shared_ptr<const Shot> shot)
    {
        *m_shown = std::move(shot);
        if (!m_window) {
            m_window = m_app.open_window(
                { float(COLUMNS) * m_cell.width, 4 * m_cell.height }, [&](gui::Window&, gui::App& cx) {
                    return cx.new_entity<ShotCanvas>([&](gui::Context<ShotCanvas>&) {
                        ShotCanvas made;
                        made.shown = m_shown;
                        made.glyphs = m_glyphs;
                        made.cell = m_cell;
                        return made;
                    });
                });
        }
        m_window->window().refresh();
        m_window->draw();
        return m_window->render_image(1);
    }

    // The columns of cells in `row` with any ink.
    std::vector<int> inked(const QImage& image, int row) const
    {
        std::vector<int> out;
        for (int column = 0; column < COLUMNS; ++column) {
            bool ink = false;
            for (int y = int(float(row) * m_cell.height); y < int(float(row + 1) * m_cell.height); ++y)
                for (int x = int(float(column) * m_cell.width); x < int(float(column + 1) * m_cell.width);
                     ++x)
                    ink |= QColor(image.pixel(x, y)).red() > 60;
            if (ink)
                out.push_back(column);
        }
        return out;
    }

    gui::test::TestApp m_app;
    CellSize m_cell;
    std::shared_ptr<std::shared_ptr<const Shot>> m_shown = std::make_shared<std::shared_ptr<const Shot>>();
    std::shared_ptr<CellGlyphs> m_glyphs = std::make_shared<CellGlyphs>();
    std::optional<gui::test::TestWindow> m_window;
};

TEST_F(GridText, EveryCharacterKeepsToItsCell)
{
    const QImage image = draw(shot_of({
        { span_at(1, "a b"), span_at(7, "||", style::BOLD | style::ITALIC) },
        { span_at(2, "\xE4\xB8\xAD", 0, true), span_at(4, "x") }, // a wide character, then the next cell
        { span_at(3, "  ", style::UNDERLINE) }, // blanks that carry only their underline
    }));
    EXPECT_EQ(inked(image, 0), (std::vector<int> { 1, 3, 7, 8 }));
    const std::vector<int> wide_row = inked(image, 1);
    EXPECT_TRUE(!wide_row.empty() && wide_row.front() == 2 && wide_row.back() == 4)
        << testing::PrintToString(wide_row);
    EXPECT_EQ(inked(image, 2), (std::vector<int> { 3, 4 }));
}

TEST_F(GridText, ACharacterSeenBeforeIsNeverShapedAgain)
{
    (void)draw(shot_of({ { span_at(0, "seq 1 2"), span_at(8, "42", style::BOLD) } }));
    const size_t cached = m_glyphs->cached();
    m_app.app().text_system().reset_stats();
    // Every span new as a string: the old way shaped each of them again.
    (void)draw(
        shot_of({ { span_at(1, "2 1 qes"), span_at(9, "24", style::BOLD) }, { span_at(0, "s 2 e") } }));
    EXPECT_EQ(m_app.app().text_system().stats().shaped, 0u);
    EXPECT_EQ(m_glyphs->cached(), cached);
    // A new character in a new face is shaped once, then kept.
    (void)draw(shot_of({ { span_at(0, "Z", style::ITALIC) } }));
    EXPECT_EQ(m_glyphs->cached(), cached + 1);
    m_app.app().text_system().reset_stats();
    (void)draw(shot_of({ { span_at(5, "ZZ", style::ITALIC) } }));
    EXPECT_EQ(m_app.app().text_system().stats().shaped, 0u);
}

} // namespace
} // namespace canvas::terminal::paint
