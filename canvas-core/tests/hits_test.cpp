/*
 * Tests which nodes a point or a marquee selects. HitTest::hit asks node_hit about one node
 * directly, while hits, hit_test and marquee go through the scene, which first narrows the
 * candidates with the grid and then applies the rule of the node's kind. Slop is a pair: x is the
 * pointer tolerance and y the height of the band above a frame that counts as its title. The last
 * test covers the segment against rectangle check without a scene.
 */
#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>

namespace orvilan_canvas_core::scene {
namespace {

// Whether a fill is set decides if the interior of a closed shape can be hit. The default stroke
// width of 2 adds 1 to the reach of a line's stroke.
NodeKind shape(ShapeKind kind, bool filled, double stroke_width = 2)
{
    NodeKind::Shape shape { kind };
    if (filled)
        shape.style.fill = Color { 0xff0000ff };
    shape.style.stroke_width = stroke_width;
    return shape;
}

class HitTest : public ::testing::Test {
protected:
    NodeId add(NodeKind kind, Rect rect) { return m_scene.insert(std::move(kind), rect); }
    // The node must exist, since the result of get is dereferenced. This path bypasses the grid,
    // so it can accept points that hits() does not report.
    bool hit(NodeId id, V2 p, V2 slop) const { return m_scene.node_hit(*m_scene.get(id), p, slop); }
    Scene m_scene;
};

TEST_F(HitTest, PerKindShapes)
{
    NodeId open_ellipse = add(shape(ShapeKind::Ellipse, false), { 0, 0, 100, 50 });
    NodeId full_ellipse = add(shape(ShapeKind::Ellipse, true), { 0, 0, 100, 50 });
    NodeId open_diamond = add(shape(ShapeKind::Diamond, false), { 0, 0, 100, 50 });
    NodeId open_rect = add(shape(ShapeKind::Rect, false), { 0, 0, 100, 50 });
    NodeId full_rect = add(shape(ShapeKind::Rect, true), { 0, 0, 100, 50 });
    NodeId line = add(shape(ShapeKind::Line, false), { 0, 0, 100, 100 });
    // Ink points are relative to the node's rectangle, so this stroke runs from (200, 200) to
    // (300, 200).
    NodeId ink = add(NodeKind::Ink { { { 0, 0 }, { 100, 0 } }, {} }, { 200, 200, 100, 1 });
    NodeId note = add(NodeKind::Note {}, { 0, 0, 100, 50 });
    struct Case {
        std::string_view name;
        NodeId id;
        V2 p, slop;
        bool hit;
    };
    // The diagonal line passes through (50, 50), so (50, 53) is about 2.12 away: beyond the slop
    // of 2, but within 3 once half the stroke width is added. The point (1, 1) lies in the
    // ellipse's box but outside its curve, even with slop. Notes take no slop, so (101, 50) misses
    // although 4 is given, and a negative slop does not shrink the note's closed edge.
    const Case cases[] = {
        { "open ellipse centre", open_ellipse, { 50, 25 }, { 4, 0 }, false },
        { "open ellipse outline", open_ellipse, { 100, 25 }, { 4, 0 }, true },
        { "full ellipse centre", full_ellipse, { 50, 25 }, { 4, 0 }, true },
        { "full ellipse corner", full_ellipse, { 1, 1 }, { 4, 0 }, false },
        { "open diamond tip", open_diamond, { 50, 0 }, { 4, 0 }, true },
        { "open diamond centre", open_diamond, { 50, 25 }, { 4, 0 }, false },
        { "open rect centre", open_rect, { 50, 25 }, { 4, 0 }, false },
        { "open rect near border", open_rect, { 50, 46 }, { 4, 0 }, true },
        { "full rect within slop", full_rect, { 103, 25 }, { 4, 0 }, true },
        { "full rect beyond slop", full_rect, { 105, 25 }, { 4, 0 }, false },
        { "line near", line, { 50, 53 }, { 2, 0 }, true },
        { "line far", line, { 50, 60 }, { 2, 0 }, false },
        { "ink on stroke", ink, { 250, 202 }, { 1, 0 }, true },
        { "ink off stroke", ink, { 250, 205 }, { 1, 0 }, false },
        { "note edge, no tolerance", note, { 100, 50 }, { 4, 0 }, true },
        { "note just outside", note, { 101, 50 }, { 4, 0 }, false },
        { "negative slop counts as zero", note, { 100, 50 }, { -4, -4 }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hit(c.id, c.p, c.slop), c.hit);
    }
}

TEST_F(HitTest, FramesComeLastAndOnlyByBorderOrTitleBand)
{
    NodeId frame = add(NodeKind::Frame {}, { 0, 0, 1000, 1000 });
    NodeId note = add(NodeKind::Note {}, { 2, 100, 200, 200 });
    NodeId top_frame = add(NodeKind::Frame {}, { 0, 0, 300, 300 });
    const V2 slop { 4, 24 };
    // The point is inside both frames but at least 100 from their borders, so only the note
    // answers.
    EXPECT_EQ(m_scene.hits({ 100, 200 }, slop), std::vector<NodeId> { note });
    // On the note near the outer frame's left border: note first, frame after.
    EXPECT_EQ(m_scene.hits({ 3, 200 }, slop), (std::vector<NodeId> { note, top_frame, frame }));
    EXPECT_TRUE(m_scene.hits({ 500, 500 }, slop).empty());
    EXPECT_EQ(m_scene.hit_test({ 500, 997 }, slop), frame);
    // With a band of 24 above the frame, y = -20 hits and y = -30 does not. At x = 1010 the point
    // is 10 past the right side, more than the slop of 4.
    EXPECT_EQ(m_scene.hit_test({ 500, -20 }, slop), frame);
    EXPECT_EQ(m_scene.hit_test({ 500, -30 }, slop), std::nullopt);
    EXPECT_EQ(m_scene.hit_test({ 1010, -20 }, slop), std::nullopt);
}

TEST_F(HitTest, CandidatesComeOnlyFromTheGrid)
{
    // A flat line with a wide stroke: the point lies in its stroke but outside its box by more
    // than the query square reaches.
    NodeId line = add(shape(ShapeKind::Line, false, 20), { 0, 100, 100, 0 });
    // The point is 8 from the line, within half the stroke width (10) plus slop 4. The query
    // square covers y from 88 to 96 and the box lies at y = 100, so the grid offers no candidate
    // to hits().
    EXPECT_TRUE(hit(line, { 50, 92 }, { 4, 0 }));
    EXPECT_TRUE(m_scene.hits({ 50, 92 }, { 4, 0 }).empty());
}

TEST_F(HitTest, LockedNodesAreHitButNotMarqueed)
{
    NodeId note = add(NodeKind::Note {}, { 0, 0, 100, 100 });
    m_scene.update(note, [](Node& n) { n.locked = true; });
    EXPECT_EQ(m_scene.hit_test({ 50, 50 }, { 4, 0 }), note);
    // The marquee encloses the whole note, so only the lock can keep it out.
    EXPECT_TRUE(m_scene.marquee({ -10, -10, 200, 200 }).empty());
}

TEST_F(HitTest, MarqueeRules)
{
    NodeId frame = add(NodeKind::Frame {}, { 0, 0, 400, 400 });
    NodeId note = add(NodeKind::Note {}, { 500, 0, 100, 100 });
    NodeId ink = add(NodeKind::Ink { { { 0, 0 }, { 100, 100 } }, {} }, { 0, 500, 100, 100 });
    NodeId arrow = add(shape(ShapeKind::Arrow, false), { 700, 0, 100, 100 });
    EXPECT_TRUE(m_scene.marquee({ 0, 0, 200, 400 }).empty()); // half a frame
    // A frame is selected only when it lies wholly inside the marquee; a note needs just a touch.
    EXPECT_EQ(m_scene.marquee({ -1, -1, 402, 402 }), std::vector<NodeId> { frame });
    EXPECT_EQ(m_scene.marquee({ 600, 100, 10, 10 }), std::vector<NodeId> { note }); // touches a corner
    // Crosses the stroke's bounding box (its top-right corner) without touching the diagonal.
    EXPECT_TRUE(m_scene.marquee({ 80, 500, 20, 10 }).empty());
    // The stroke runs from (0, 500) to (100, 600) and passes through (50, 550), the centre of this
    // marquee.
    EXPECT_EQ(m_scene.marquee({ 40, 540, 20, 20 }), std::vector<NodeId> { ink });
    // The arrow follows the same rule as ink: at x = 790 its diagonal is at y = 90, far below this
    // corner of its box.
    EXPECT_TRUE(m_scene.marquee({ 790, 0, 10, 10 }).empty());
    EXPECT_EQ(m_scene.marquee({ 740, 40, 20, 20 }), std::vector<NodeId> { arrow });
}

TEST_F(HitTest, ConnectorsByTheirCachedPolyline)
{
    NodeId a = add(NodeKind::Note {}, { 0, 0, 100, 100 });
    NodeId b = add(NodeKind::Note {}, { 300, 0, 100, 100 });
    NodeId c = *m_scene.connect({ a }, { b }, connector::Route::Straight);
    // The straight connector runs at y = 50 between the notes, so 53 is within the slop of 4 and
    // 57 is not.
    EXPECT_EQ(m_scene.hit_test({ 200, 53 }, { 4, 0 }), c);
    EXPECT_EQ(m_scene.hit_test({ 200, 57 }, { 4, 0 }), std::nullopt);
    // This strip lies in the gap between the notes, x from 150 to 160, so only the connector can
    // touch it.
    EXPECT_EQ(m_scene.marquee({ 150, 0, 10, 100 }), std::vector<NodeId> { c });
    m_scene.take(b);
    // With one end taken out of the scene, the connector must stop answering both point and
    // marquee queries, even exactly on its former path.
    EXPECT_EQ(m_scene.hit_test({ 200, 50 }, { 4, 0 }), std::nullopt);
    EXPECT_TRUE(m_scene.marquee({ 150, 0, 10, 100 }).empty());
}

TEST(PolylineTouchesRect, PointsAndCrossings)
{
    const Rect r { 0, 0, 10, 10 };
    const V2 outside[] = { { 20, 20 } };
    // Both end points are outside, so testing the points alone would miss this crossing.
    const V2 through[] = { { -5, 5 }, { 15, 5 } };
    // Touching the edge counts as contact, in line with the closed edges used for notes.
    const V2 ending_on_edge[] = { { -5, 5 }, { 0, 5 } };
    const V2 passing_by[] = { { -5, -5 }, { 15, -5 } };
    EXPECT_FALSE(polyline_touches_rect({}, r));
    EXPECT_FALSE(polyline_touches_rect(outside, r));
    EXPECT_TRUE(polyline_touches_rect(through, r));
    EXPECT_TRUE(polyline_touches_rect(ending_on_edge, r));
    EXPECT_FALSE(polyline_touches_rect(passing_by, r));
}

} // namespace
} // namespace orvilan_canvas_core::scene
