/*
 * Draws one row of the commit graph and works out the lane colours and the column width. Points
 * arrive in lanes and rows and are mapped to pixels relative to the painted row. A line spanning
 * several rows is drawn again for each of them and clipped to the cell, so the pieces join up as
 * long as the rows share one mapping. Lines come first and the node last, because its fill has to
 * cover them.
 */
#include "git_view/window/graph_paint.hpp"

#include "gui/kit/palette.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace palette = gui::kit::palette;

namespace git_view::window {

namespace {

constexpr uint32_t LANE_COLOURS[10] = { palette::WARNING, palette::SUCCESS, 0x38bdf8, palette::ACCENT,
    0xf472b6, palette::DANGER, 0xa78bfa, 0x2dd4bf, 0x60a5fa, 0xfacc15 };
// Caps the rows measured for the column width, so a long history doesn't make that slower.
constexpr size_t WIDTH_ROWS = 200;

struct RowMapping {
    gui::Point origin;
    uint32_t row;

    // For row 5 with its origin at 0, 0, the point 2, 5.5 lands at x = 4 + 14 * 2 = 32 and y = 26
    // * 0.5 = 13. Points of other rows fall outside the cell and are clipped.
    gui::Point operator()(graph::GraphPoint point) const
    {
        return { origin.x + LANE_ORIGIN + LANE_WIDTH * point.x,
            origin.y + COMMIT_ROW_HEIGHT * (point.y - float(row)) };
    }
};

gui::Stroke graph_stroke(uint8_t colour, bool on_head_history)
{
    return gui::Stroke { .width = GRAPH_LINE_WIDTH, .color = gui::rgb(lane_rgb(colour, on_head_history)) };
}

gui::Path segment_path(const graph::GraphSegment& segment, const RowMapping& map)
{
    gui::Point from = map(segment.from);
    gui::Point to = map(segment.to);
    gui::PathBuilder path;
    path.move_to(from);
    // Compared in lanes, before mapping; a segment that stays in its lane is a straight line.
    if (std::abs(segment.to.x - segment.from.x) < std::numeric_limits<float>::epsilon()) {
        path.line_to(to);
    } else if (segment.to.x > segment.from.x) {
        // Leaves the upper point sideways and arrives straight down.
        path.quad_to({ to.x, from.y }, to);
    } else {
        // Moving left makes an S-curve that is vertical at both ends. From 32, 0 to 18, 26 the
        // middle is 13 and the control points are 32, 17 and 18, 9.
        float middle = (from.y + to.y) / 2;
        path.cubic_to({ from.x, middle + 4 }, { to.x, middle - 4 }, to);
    }
    return std::move(path).build();
}

void paint_node(const graph::GraphNode& node, gui::Point centre, gui::Window& window)
{
    gui::Color colour = gui::rgb(lane_rgb(node.colour, node.on_head_history));
    // Corner radii of half the side turn the square into a circle. Diameter 7 around 32, 13 starts
    // at 28.5, 9.5.
    auto disc = [&](float diameter) {
        float radius = diameter / 2;
        return gui::PaintQuad { .bounds
            = { { centre.x - radius, centre.y - radius }, { diameter, diameter } },
            .corner_radii = { radius, radius, radius, radius } };
    };
    switch (node.kind) {
    case graph::GraphNodeKind::Plain: {
        gui::PaintQuad ring = disc(7).borders({ 1.5f, 1.5f, 1.5f, 1.5f }).border(colour);
        // The ring is filled with the window colour to hide the lines running beneath it.
        ring.background = gui::rgb(palette::WINDOW);
        window.paint_quad(ring);
        break;
    }
    case graph::GraphNodeKind::Head: {
        gui::PaintQuad ring = disc(11).borders({ 2, 2, 2, 2 }).border(colour);
        ring.background = gui::rgb(palette::WINDOW);
        window.paint_quad(ring);
        // Painted after the ring, whose background would otherwise cover it.
        gui::PaintQuad dot = disc(5);
        dot.background = colour;
        window.paint_quad(dot);
        break;
    }
    case graph::GraphNodeKind::Merge: {
        gui::PaintQuad dot = disc(9);
        dot.background = colour;
        window.paint_quad(dot);
        break;
    }
    }
}

} // namespace

uint32_t lane_rgb(uint8_t colour, bool on_head_history)
{
    // The modulo keeps any colour number inside the table: 13 takes entry 3.
    return on_head_history ? LANE_COLOURS[colour % 10] : OFF_HISTORY_GREY;
}

float graph_column_width(const graph::CommitGraph& graph)
{
    float widest = 0;
    size_t rows = std::min(WIDTH_ROWS, graph.rows.size());
    for (size_t row = 0; row < rows; ++row) {
        float width = graph.rows[row].width;
        // Widths that aren't a number are passed over.
        if (!std::isnan(width))
            widest = std::max(widest, width);
    }
    // A widest row of 3 lanes gives 14 * 3 + 8 = 50. An empty graph gives 8 and is raised to 24,
    // while 16 lanes give 232 and are cut to 224.
    return std::clamp(LANE_WIDTH * widest + 8, 24.0f, 224.0f);
}

void paint_graph_row(
    const repo::RepoSnapshot& snapshot, uint32_t row, gui::Bounds bounds, gui::Window& window)
{
    const graph::CommitGraph& graph = snapshot.graph;
    // The range is half-open and covers just this row. The results are indices into the graph's
    // segments and curves.
    auto [segments, curves] = graph.visible(row, row + 1);
    RowMapping map { bounds.origin, row };
    window.with_content_mask(bounds, [&] {
        for (uint32_t index : segments) {
            const graph::GraphSegment& segment = graph.segments[index];
            window.paint_stroke(
                segment_path(segment, map), graph_stroke(segment.colour, segment.on_head_history));
        }
        for (uint32_t index : curves) {
            const graph::GraphCurve& curve = graph.curves[index];
            gui::PathBuilder path;
            path.move_to(map(curve.from));
            path.quad_to(map(curve.control), map(curve.to));
            window.paint_stroke(std::move(path).build(), graph_stroke(curve.colour, curve.on_head_history));
        }
        // A row beyond the last node still gets its lines but no node.
        if (row < graph.nodes.size()) {
            const graph::GraphNode& node = graph.nodes[row];
            paint_node(node, map({ node.x, node.y }), window);
        }
    });
}

} // namespace git_view::window
