#include "git_view/window/graph_paint.hpp"
#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace git_view::window {
namespace {

using gui::px;

constexpr uint32_t PAINT_BACKGROUND = 0x000000;
constexpr float CELL_WIDTH = 120;

/// Rows of a graph, each in its own cell one under the other; `shown` picks the rows painted (the others
/// leave their cell empty).
struct GraphCells : gui::Render<GraphCells> {
    std::shared_ptr<const repo::RepoSnapshot> snapshot;
    std::vector<uint32_t> shown;
    uint32_t rows = 0;

    gui::AnyElement render(gui::Window&, gui::Context<GraphCells>&) override
    {
        // Half a pixel in, so that lane centres and node centres fall on pixel centres.
        gui::Div column = gui::div().size_full().flex().flex_col().pl(px(0.5f)).pt(px(0.5f)).bg(
            gui::rgb(PAINT_BACKGROUND));
        for (uint32_t row = 0; row < rows; ++row) {
            bool painted = std::ranges::find(shown, row) != shown.end();
            column.child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return true; },
                [snapshot = snapshot, row, painted](
                    gui::Bounds bounds, bool&, gui::Window& window, gui::App&) {
                    if (painted)
                        paint_graph_row(*snapshot, row, bounds, window);
                })
                             .w(px(CELL_WIDTH))
                             .h(px(COMMIT_ROW_HEIGHT))
                             .flex_none());
        }
        return column;
    }
};

graph::GraphInput graph_input(uint32_t index, std::vector<uint32_t> parents, bool head, bool history)
{
    return { std::move(parents), index, head, history };
}

QImage paint_rows(std::vector<graph::GraphInput> inputs, std::vector<uint32_t> shown)
{
    auto snapshot = std::make_shared<repo::RepoSnapshot>();
    snapshot->graph = graph::layout(inputs);
    gui::test::TestApp app;
    uint32_t rows = uint32_t(inputs.size()) + 1;
    auto window = app.open_window(
        { CELL_WIDTH + 1, COMMIT_ROW_HEIGHT * float(rows) + 1 }, [&](gui::Window&, gui::App& cx) {
            return cx.new_entity<GraphCells>([&](gui::Context<GraphCells>&) {
                GraphCells cells;
                cells.snapshot = snapshot;
                cells.shown = shown;
                cells.rows = rows;
                return cells;
            });
        });
    window.draw();
    return window.render_image(1);
}

/// At least most of the way from the background to `expected`: a line 1.6 px wide covers its pixels in
/// part.
bool looks_like(const QColor& colour, uint32_t expected)
{
    auto near = [](int channel, uint32_t target, uint32_t background) {
        return std::abs(channel - int(target)) <= int(0.45 * std::abs(int(background) - int(target))) + 10;
    };
    return near(colour.red(), expected >> 16, PAINT_BACKGROUND >> 16)
        && near(colour.green(), (expected >> 8) & 0xff, (PAINT_BACKGROUND >> 8) & 0xff)
        && near(colour.blue(), expected & 0xff, PAINT_BACKGROUND & 0xff);
}

uint32_t rgb_of(const QColor& colour)
{
    return uint32_t(colour.red()) << 16 | uint32_t(colour.green()) << 8 | uint32_t(colour.blue());
}

// Lane k's centre is 4 + 14 (k + 0.5) px from the cell's left and a row's node 13 px below its top: with
// the cells half a pixel in, the pixels these name have those points at their centres.
constexpr float LANE_0 = 11;
constexpr float LANE_1 = 25;

TEST(GitGraphPainting, NodesByKindAndLinesInTheirLaneColour)
{
    // 0: HEAD, a merge of 1 (first parent) and 2; 1 and 2 share the root 3. 4: a tip off HEAD's history.
    QImage image = paint_rows({ graph_input(0, { 1, 2 }, true, true), graph_input(1, { 3 }, false, true),
                                  graph_input(2, { 3 }, false, true), graph_input(3, {}, false, true) },
        { 0, 1, 2, 3 });
    const uint32_t amber = lane_rgb(0, true);
    const uint32_t green = lane_rgb(1, true);

    EXPECT_EQ(rgb_of(gui::test::sample(image, { LANE_0, 13 })), amber)
        << "HEAD, though a merge: the inner dot";
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_0 + 3, 13 }), NODE_FILL))
        << "HEAD: hollow round it";
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_0 + 5, 13 }), amber)) << "HEAD: the ring";
    EXPECT_EQ(rgb_of(gui::test::sample(image, { LANE_0, 26 + 13 })), NODE_FILL) << "a plain node is hollow";
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_0, 26 + 2 }), amber)) << "the first-parent lane";
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_1, 52 + 13 }), NODE_FILL))
        << "the second lane's node";
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_1, 26 + 13 }), green))
        << "the lane the merge opened for its second parent";
    EXPECT_EQ(rgb_of(gui::test::sample(image, { LANE_1 + 20, 13 })), PAINT_BACKGROUND)
        << "nothing right of the lanes";
}

TEST(GitGraphPainting, MergeAndOffHistory)
{
    // 0: a tip off HEAD's history; 1: HEAD, a merge whose second parent is not loaded.
    QImage image = paint_rows({ graph_input(0, { 1 }, false, false), graph_input(1, { 2, 9 }, false, true),
                                  graph_input(2, {}, false, true) },
        { 0, 1, 2 });
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_0, 13 }), NODE_FILL));
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_0, 20 }), OFF_HISTORY_GREY))
        << "the stretch above HEAD's history is grey";
    EXPECT_EQ(rgb_of(gui::test::sample(image, { LANE_0, 26 + 13 })), lane_rgb(0, true))
        << "a merge is a filled dot";
    EXPECT_EQ(rgb_of(gui::test::sample(image, { LANE_0 + 3, 26 + 13 })), lane_rgb(0, true))
        << "and not hollow";
}

TEST(GitGraphPainting, EachRowPaintsOnlyInsideItsCell)
{
    // A straight history: the lane crosses rows 0 to 2, but only row 1 is painted.
    QImage image = paint_rows({ graph_input(0, { 1 }, true, true), graph_input(1, { 2 }, false, true),
                                  graph_input(2, {}, false, true) },
        { 1 });
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_0, 26 + 3 }), lane_rgb(0, true)));
    EXPECT_TRUE(looks_like(gui::test::sample(image, { LANE_0, 26 + 23 }), lane_rgb(0, true)));
    EXPECT_EQ(rgb_of(gui::test::sample(image, { LANE_0, 24 })), PAINT_BACKGROUND) << "row 0 is its own";
    EXPECT_EQ(rgb_of(gui::test::sample(image, { LANE_0, 54 })), PAINT_BACKGROUND) << "row 2 is its own";
}

TEST(GitGraphPainting, ColumnWidthFromTheFirst200Rows)
{
    auto with_widths = [](std::vector<float> widths) {
        graph::CommitGraph graph;
        for (float width : widths)
            graph.rows.push_back({ width, 0, true });
        return graph_column_width(graph);
    };
    EXPECT_EQ(with_widths({}), 24);
    EXPECT_EQ(with_widths({ 1 }), 24) << "8 + 14 = 22, raised";
    EXPECT_EQ(with_widths({ 1, 3, 2 }), 50);
    EXPECT_EQ(with_widths({ 20 }), 224) << "8 + 280, lowered";
    EXPECT_EQ(with_widths({ std::numeric_limits<float>::quiet_NaN(), 2 }), 36);
    std::vector<float> long_graph(200, 2.0f);
    long_graph.push_back(12);
    EXPECT_EQ(with_widths(long_graph), 36) << "row 201 does not count";
}

} // namespace
} // namespace git_view::window
