/*
 * Checks layout() on small hand-written histories by comparing the nodes, segments, curves and
 * widths it answers with exact values. A test lists its commits as Rows from the top down and
 * names parents by their position in that list; inputs() turns the list into what layout() takes.
 * A lane is one unit wide and a row one unit high, so the node in lane 1 of row 2, both counted
 * from 0, sits at (1.5, 2.5). Coordinates are multiples of a half, which floats hold exactly, so
 * plain equality is enough.
 */
#include "git_view/graph.hpp"

#include <gtest/gtest.h>

namespace git_view::graph {
namespace {

struct Row {
    // Positions of the parents in the list of rows; a number past its end is a parent that was not
    // loaded.
    std::vector<uint32_t> parents;
    bool is_head = false;
    bool on_head_history = false;
};

std::vector<GraphInput> inputs(const std::vector<Row>& rows)
{
    std::vector<GraphInput> result;
    for (uint32_t index = 0; index < rows.size(); ++index)
        result.push_back({ rows[index].parents, index, rows[index].is_head, rows[index].on_head_history });
    return result;
}

GraphSegment segment(float x1, float y1, float x2, float y2, uint8_t colour, bool head = false)
{
    return { { x1, y1 }, { x2, y2 }, colour, head };
}

GraphNode node(float x, float y, uint8_t colour, GraphNodeKind kind = GraphNodeKind::Plain, bool head = false)
{
    return { x, y, colour, kind, head };
}

TEST(CommitGraph, EmptyAndSingleCommit)
{
    CommitGraph empty = layout({});
    EXPECT_TRUE(empty.paths.empty() && empty.nodes.empty() && empty.rows.empty() && empty.segments.empty());
    EXPECT_EQ(empty.width, 0.0f);
    // visible() answers segment indices first and curve indices second; rows the graph does not
    // have give two empty lists.
    EXPECT_EQ(empty.visible(0, 10), (std::pair<std::vector<uint32_t>, std::vector<uint32_t>> {}));

    CommitGraph root = layout(inputs({ { {}, true, true } }));
    EXPECT_EQ(root.nodes, (std::vector { node(0.5f, 0.5f, 0, GraphNodeKind::Head, true) }));
    EXPECT_TRUE(root.paths.empty());
    EXPECT_TRUE(root.segments.empty());
    EXPECT_EQ(root.rows, (std::vector { GraphRow { 1.0f, 0, true } }));
    EXPECT_EQ(root.width, 1.0f);
}

TEST(CommitGraph, StraightHistoryIsOneLane)
{
    CommitGraph graph = layout(inputs({ { { 1 } }, { { 2 } }, { {} } }));
    // Both hops lie in lane 0 and look alike, so they become one segment from row 0's centre at
    // 0.5 to row 2's at 2.5.
    EXPECT_EQ(graph.segments, (std::vector { segment(0.5f, 0.5f, 0.5f, 2.5f, 0) }));
    EXPECT_EQ(graph.nodes, (std::vector { node(0.5f, 0.5f, 0), node(0.5f, 1.5f, 0), node(0.5f, 2.5f, 0) }));
    for (const GraphRow& row : graph.rows)
        EXPECT_EQ(row.width, 1.0f);
    EXPECT_EQ(graph.segment_buckets, (std::vector<std::vector<uint32_t>> { { 0 } }));
}

TEST(CommitGraph, TwoTipsJoinAtTheirParent)
{
    // Row 0 takes lane 0 and waits for row 2. Row 1 waits for the same parent but still gets a
    // lane of its own, lane 1; the parent lands in lane 0.
    CommitGraph graph = layout(inputs({ { { 2 } }, { { 2 } }, { {} } }));
    EXPECT_EQ(graph.nodes, (std::vector { node(0.5f, 0.5f, 0), node(1.5f, 1.5f, 1), node(0.5f, 2.5f, 0) }));
    EXPECT_EQ(graph.segments,
        (std::vector {
            segment(0.5f, 0.5f, 0.5f, 2.5f, 0), segment(1.5f, 1.5f, 1.5f, 2.0f, 1),
            segment(1.5f, 2.0f, 0.5f, 2.5f, 1), // the second lane ends with a diagonal into the node
        }));
    EXPECT_EQ(graph.rows[1].width, 2.0f);
    // Row 2 has its node in lane 0, yet is two wide because the diagonal enters it at x 1.5.
    EXPECT_EQ(graph.rows[2].width, 2.0f);
    EXPECT_EQ(graph.width, 2.0f);

    // Rows 2 to 3 see the segment ending on their top edge; row 3 lies below everything.
    EXPECT_EQ(graph.visible(2, 3).first, (std::vector<uint32_t> { 0, 1, 2 }));
    EXPECT_EQ(graph.visible(0, 1).first, (std::vector<uint32_t> { 0 }));
    EXPECT_TRUE(graph.visible(3, 4).first.empty());
    // The end row is not included, so 2 to 2 asks for nothing.
    EXPECT_TRUE(graph.visible(2, 2).first.empty());
}

TEST(CommitGraph, MergeOpensALaneForItsSecondParent)
{
    // M merges A and F, which share the root R; everything is on HEAD's history.
    CommitGraph graph = layout(inputs({
        { { 1, 2 }, true, true },
        { { 3 }, false, true },
        { { 3 }, false, true },
        { {}, false, true },
    }));
    // Row 0 has two parents and is HEAD too: its kind is Head, not Merge. Its first parent stays
    // in lane 0 and the second gets lane 1.
    EXPECT_EQ(graph.nodes,
        (std::vector {
            node(0.5f, 0.5f, 0, GraphNodeKind::Head, true),
            node(0.5f, 1.5f, 0, GraphNodeKind::Plain, true),
            node(1.5f, 2.5f, 1, GraphNodeKind::Plain, true),
            node(0.5f, 3.5f, 0, GraphNodeKind::Plain, true),
        }));
    EXPECT_EQ(graph.segments,
        (std::vector {
            segment(0.5f, 0.5f, 0.5f, 3.5f, 0, true),
            segment(0.5f, 0.5f, 1.5f, 1.0f, 1, true), // via the right edge half a row down
            segment(1.5f, 1.0f, 1.5f, 3.0f, 1, true),
            segment(1.5f, 3.0f, 0.5f, 3.5f, 1, true),
        }));
    EXPECT_TRUE(graph.curves.empty());
}

TEST(CommitGraph, MergeIntoAWaitingLaneCurvesAndSplitsOntoHead)
{
    // T (not HEAD's) waits for B; HEAD M merges R's child B as its second parent.
    CommitGraph graph = layout(inputs({
        { { 2 }, false, false },
        { { 3, 2 }, true, true },
        { { 3 }, false, true },
        { {}, false, true },
    }));
    EXPECT_EQ(graph.nodes,
        (std::vector {
            node(0.5f, 0.5f, 0),
            node(1.5f, 1.5f, 1, GraphNodeKind::Head, true),
            node(0.5f, 2.5f, 0, GraphNodeKind::Plain, true),
            node(0.5f, 3.5f, 0, GraphNodeKind::Plain, true),
        }));
    // Lane 0 already waits for B, so M opens no lane for it. The curve leaves M's node at (1.5,
    // 1.5) and meets lane 0 at y 2.0, the bottom edge of M's row, where the lane is also split.
    EXPECT_EQ(graph.curves,
        (std::vector { GraphCurve { { 1.5f, 1.5f }, { 0.5f, 1.5f }, { 0.5f, 2.0f }, 0, true } }));
    EXPECT_EQ(graph.segments,
        (std::vector {
            segment(0.5f, 0.5f, 0.5f, 2.0f, 0, false), // above the merge the lane is not HEAD's
            segment(1.5f, 1.5f, 1.5f, 3.0f, 1, true),
            segment(1.5f, 3.0f, 0.5f, 3.5f, 1, true),
            segment(0.5f, 2.0f, 0.5f, 3.5f, 0, true),
        }));
    EXPECT_EQ(graph.visible(1, 2).second, (std::vector<uint32_t> { 0 }));
}

TEST(CommitGraph, TipAboveHeadIsSplitAtHeadsNode)
{
    CommitGraph graph = layout(inputs({ { { 1 } }, { { 2 }, true, true }, { {}, false, true } }));
    // Lane and colour stay the same, but a segment carries one HEAD flag, so the line is cut at y
    // 1.5, the centre of HEAD's row.
    EXPECT_EQ(graph.segments,
        (std::vector {
            segment(0.5f, 0.5f, 0.5f, 1.5f, 0, false), segment(0.5f, 1.5f, 0.5f, 2.5f, 0, true) }));
    EXPECT_FALSE(graph.nodes[0].on_head_history);
    EXPECT_TRUE(graph.nodes[2].on_head_history);
}

TEST(CommitGraph, LanesToMissingParentsRunToTheBottom)
{
    // The merge's second parent (row 2) was not loaded.
    CommitGraph graph = layout(inputs({ { { 1, 2 } }, { {} } }));
    EXPECT_EQ(graph.nodes[0].kind, GraphNodeKind::Merge);
    EXPECT_EQ(graph.segments,
        (std::vector {
            segment(0.5f, 0.5f, 0.5f, 1.5f, 0), segment(0.5f, 0.5f, 1.5f, 1.0f, 1),
            segment(1.5f, 1.0f, 1.5f, 1.5f, 1),
            segment(1.5f, 1.5f, 0.5f, 2.0f, 1), // the root's column is free below it
        }));

    // A lane opened by the last commit without a via point draws nothing.
    CommitGraph cut = layout(inputs({ { {} }, { { 5 } } }));
    EXPECT_EQ(cut.paths.size(), 1u);
    EXPECT_TRUE(cut.segments.empty());
}

TEST(CommitGraph, ColoursRepeatAfterTenLanes)
{
    // Each of the eleven tips waits for its own absent parent, 11 to 21, so no lane is freed or
    // shared, and row 10 lands in lane 10 with colour 0 again.
    std::vector<Row> rows;
    for (uint32_t index = 0; index < 11; ++index)
        rows.push_back({ { 11 + index } });
    CommitGraph graph = layout(inputs(rows));
    for (uint32_t index = 0; index < 11; ++index) {
        EXPECT_EQ(graph.nodes[index].colour, index % 10) << index;
        EXPECT_EQ(graph.nodes[index].x, float(index) + 0.5f);
    }
    EXPECT_EQ(graph.width, 11.0f);
}

TEST(CommitGraph, BucketsFindLongSegments)
{
    std::vector<Row> rows;
    for (uint32_t index = 0; index < 70; ++index)
        rows.push_back({ index + 1 < 70 ? std::vector<uint32_t> { index + 1 } : std::vector<uint32_t> {} });
    CommitGraph graph = layout(inputs(rows));
    ASSERT_EQ(graph.segments.size(), 1u);
    // The single segment runs from 0.5 to 69.5 and is listed in each of the three buckets it
    // crosses, so a query that starts at row 64 still finds it.
    EXPECT_EQ(graph.segment_buckets, (std::vector<std::vector<uint32_t>> { { 0 }, { 0 }, { 0 } }));
    EXPECT_EQ(graph.visible(64, 66).first, (std::vector<uint32_t> { 0 }));
    EXPECT_TRUE(graph.visible(70, 200).first.empty());
}

} // namespace
} // namespace git_view::graph
