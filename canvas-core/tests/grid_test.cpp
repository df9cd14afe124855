/*
 * Exercises the spatial index that maps node rectangles to square cells of side 3000 and answers
 * rectangle queries in z order. A rectangle that has no span is kept in an overflow set, and
 * queries consult that set as well as the cells. The tests check the span arithmetic first, then
 * the bookkeeping of cells and overflow across insert, set_rect and remove, and finally that
 * copies do not depend on the grid they came from.
 */
#include "orvilan_canvas_core/grid.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace orvilan_canvas_core::grid {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

zindex::ZKey key(std::string_view text)
{
    // The result is dereferenced unchecked, so text must be a valid key.
    return *zindex::ZKey::parse(text);
}
std::vector<NodeId> ids(std::initializer_list<uint64_t> values)
{
    std::vector<NodeId> result;
    for (uint64_t v : values)
        result.push_back(NodeId { v });
    return result;
}

TEST(Grid, SpanRule)
{
    Grid grid;
    struct Case {
        Rect rect;
        std::optional<Span> span;
    };
    // A Span holds first column, first row, last column, last row, all inclusive. For x = 2990 and
    // w = 20 the right edge is 3010, past the boundary at 3000, so columns 0 to 1 are taken. A
    // side of 31 * 3000 + 1 ends in column 31, giving 32 columns; one more column makes 33 x 32 =
    // 1056 cells, above the 1024 that still get a span.
    const Case cases[] = {
        { { 0, 0, 100, 100 }, Span { 0, 0, 0, 0 } }, { { 2990, 0, 20, 10 }, Span { 0, 0, 1, 0 } },
        { { -1, -1, 1, 1 }, Span { -1, -1, 0, 0 } },
        { { 0, 0, 3000, 0 }, Span { 0, 0, 1, 0 } }, // an edge on a boundary takes the next column
        { { 10, 10, 0, 0 }, Span { 0, 0, 0, 0 } },
        { { 0, 0, 31 * 3000 + 1, 31 * 3000 + 1 }, Span { 0, 0, 31, 31 } }, // 32 x 32 = 1024 cells
        { { 0, 0, 32 * 3000 + 1, 31 * 3000 + 1 }, std::nullopt }, // 33 x 32
        { { 0, 0, INF, 10 }, std::nullopt }, { { NaN, 0, 10, 10 }, std::nullopt },
        { { -1e300, -1e300, 1e300, 1e300 }, std::nullopt }, // clamped to i32, counted without overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            ::testing::Message() << c.rect.x << "," << c.rect.y << "," << c.rect.w << "," << c.rect.h);
        EXPECT_EQ(grid.span_of(c.rect), c.span);
    }
}

TEST(Grid, CellsAndOverflow)
{
    Grid grid;
    // The rectangle ends exactly at (0, 0), and an edge on a boundary also takes the next cell, so
    // it occupies columns -1 and 0 in rows -1 and 0: four cells.
    grid.insert(NodeId { 1 }, { -1, -1, 1, 1 }, key("a0"));
    EXPECT_EQ(grid.populated_cells(), 4u);
    // About 1100 columns exceed the span limit, so the node goes to overflow and the cell count
    // stays at 4.
    grid.insert(NodeId { 2 }, { 0, 0, 1100 * 3000.0, 10 }, key("a1"));
    EXPECT_EQ(grid.overflow(), (std::set<NodeId> { NodeId { 2 } }));
    EXPECT_EQ(grid.populated_cells(), 4u);
    EXPECT_TRUE(grid.remove(NodeId { 1 }));
    EXPECT_FALSE(grid.remove(NodeId { 1 }));
    EXPECT_EQ(grid.populated_cells(), 0u);
    EXPECT_TRUE(grid.remove(NodeId { 2 }));
    EXPECT_TRUE(grid.overflow().empty());
}

TEST(Grid, QueryOrdersByKeyThenIdAndReportsEachOnce)
{
    Grid grid;
    EXPECT_TRUE(grid.query({ 0, 0, 100, 100 }).empty());
    grid.insert(NodeId { 5 }, { 2990, 2990, 20, 20 }, key("a0")); // four cells
    grid.insert(NodeId { 3 }, { 0, 0, 10, 10 }, key("a1"));
    grid.insert(NodeId { 4 }, { 20, 20, 10, 10 }, key("a1"));
    grid.insert(NodeId { 9 }, { 50, 50, 1e6, 10 }, key("Zz")); // overflow
    // "Zz" sorts before "a0" because uppercase letters precede lowercase ones, so node 9 leads.
    // Nodes 3 and 4 share "a1" and fall back to id order. Node 5 sits in four cells but is listed
    // once.
    EXPECT_EQ(grid.query({ 0, 0, 6000, 6000 }), ids({ 9, 5, 3, 4 }));
    // Edges touching count.
    EXPECT_EQ(grid.query({ 10, 10, 0, 0 }), ids({ 3 }));
    // The query starts at 3010, exactly the far corner of node 5 (2990 + 20).
    EXPECT_EQ(grid.query({ 3010, 3010, 5, 5 }), ids({ 5 }));
    EXPECT_EQ(grid.query({ 100, 55, 1, 1 }), ids({ 9 }));
}

TEST(Grid, NonFiniteRectanglesAndQueries)
{
    Grid grid;
    grid.insert(NodeId { 1 }, { 0, 0, INF, 10 }, key("a0"));
    grid.insert(NodeId { 2 }, { NaN, 0, 10, 10 }, key("a1"));
    EXPECT_EQ(grid.overflow().size(), 2u);
    // Overflow entries are still compared by rectangle: node 1 reaches to infinity in x and
    // matches at 1e9, while node 2 fails because comparisons with NaN are false.
    EXPECT_EQ(grid.query({ 1e9, 5, 1, 1 }), ids({ 1 }));
    EXPECT_EQ(grid.query({ 0, 0, 20, 20 }), ids({ 1 }));
    EXPECT_TRUE(grid.query({ NaN, 0, 10, 10 }).empty());
    // A query with an infinite side returns nothing, although node 1 would overlap it.
    EXPECT_TRUE(grid.query({ 0, 0, INF, 10 }).empty());
}

TEST(Grid, FullScanPathMatchesCellPath)
{
    Grid grid;
    grid.insert(NodeId { 1 }, { 0, 0, 10, 10 }, key("a0"));
    grid.insert(NodeId { 2 }, { 50000, 50000, 10, 10 }, key("a1"));
    // This query covers far more cells than are populated, so it scans the entries.
    EXPECT_EQ(grid.query({ -100000, -100000, 200000, 200000 }), ids({ 1, 2 }));
}

TEST(Grid, ReinsertAndSetRect)
{
    Grid grid;
    grid.insert(NodeId { 1 }, { 0, 0, 10, 10 }, key("a5"));
    grid.insert(NodeId { 2 }, { 0, 0, 10, 10 }, key("a3"));
    // Inserting a known id replaces its rectangle and key, so node 1 must vanish from its old
    // cell.
    grid.insert(NodeId { 1 }, { 9000, 0, 10, 10 }, key("a1"));
    EXPECT_TRUE(grid.query({ 0, 0, 1, 1 }) == ids({ 2 }));
    grid.insert(NodeId { 2 }, { 9000, 0, 10, 10 }, key("a3"));
    EXPECT_EQ(grid.query({ 9000, 0, 1, 1 }), ids({ 1, 2 }));
    // Both nodes now lie in column 3, row 0, and the emptied cell at the origin is no longer
    // counted.
    EXPECT_EQ(grid.populated_cells(), 1u);

    // Same cells: the lists stay, the answers use the new rectangle.
    EXPECT_TRUE(grid.set_rect(NodeId { 1 }, { 9500, 500, 10, 10 }));
    EXPECT_EQ(grid.query({ 9000, 0, 1, 1 }), ids({ 2 }));
    EXPECT_EQ(grid.query({ 9505, 505, 1, 1 }), ids({ 1 }));
    // set_rect leaves the key from the last insert in place.
    EXPECT_EQ(grid.entry(NodeId { 1 })->z, key("a1"));
    // Into overflow and back.
    EXPECT_TRUE(grid.set_rect(NodeId { 1 }, { 0, 0, 1e7, 1 }));
    EXPECT_EQ(grid.overflow().size(), 1u);
    EXPECT_TRUE(grid.set_rect(NodeId { 1 }, { 0, 0, 1, 1 }));
    EXPECT_TRUE(grid.overflow().empty());
    EXPECT_FALSE(grid.set_rect(NodeId { 7 }, { 0, 0, 1, 1 }));
}

TEST(Grid, ACopyAnswersFromItsOwnEntries)
{
    // Keys that tie on their first eight bytes, so the order reads the whole keys.
    auto original = std::make_unique<Grid>();
    // The keys differ only in their tenth character, A against B, so node 2 comes before node 1.
    original->insert(NodeId { 1 }, { 0, 0, 10, 10 }, key("a01234567B"));
    original->insert(NodeId { 2 }, { 0, 0, 10, 10 }, key("a01234567A"));
    Grid copy = *original;
    Grid assigned;
    assigned.insert(NodeId { 7 }, { 0, 0, 10, 10 }, key("a1"));
    // Assignment must discard node 7, which would otherwise show up in the queries below.
    assigned = *original;
    original->insert(NodeId { 1 }, { 0, 0, 10, 10 }, key("a012345671")); // the original's order only
    EXPECT_EQ(original->query({ 0, 0, 1, 1 }), ids({ 1, 2 }));
    // Destroying the source shows whether a copy still refers to its entries. The copies must also
    // keep the order 2, 1, although the re-keyed original answers 1, 2 ('1' sorts before 'B' and
    // 'A').
    original.reset();
    for (Grid* grid : { &copy, &assigned }) {
        EXPECT_EQ(grid->query({ 0, 0, 1, 1 }), ids({ 2, 1 }));
        EXPECT_TRUE(grid->set_rect(NodeId { 2 }, { 9000, 0, 10, 10 }));
        EXPECT_EQ(grid->query({ 9000, 0, 1, 1 }), ids({ 2 }));
        EXPECT_EQ(grid->query({ 0, 0, 1, 1 }), ids({ 1 }));
    }
    Grid moved = std::move(copy);
    EXPECT_EQ(moved.query({ 0, 0, 10000, 10 }), ids({ 2, 1 }));
}

} // namespace
} // namespace orvilan_canvas_core::grid
