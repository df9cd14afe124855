/*
 * Checks how connectors are placed between boxes and kept in step with them. The first tests take
 * the geometry alone: anchor to point, the clipped straight route, and the crossing of a segment
 * with an outline. The rest drive a Scene, where connect() stores a routed connector, moving an
 * end reroutes it, and taking an end away suspends the route until the node is put back. Exact
 * comparisons are used where the numbers come out whole.
 */
#include "orvilan_canvas_core/connector.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace orvilan_canvas_core::connector {
namespace {

using scene::NodeId;
using scene::NodeKind;
using scene::Scene;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(BoundPoint, AnchorsAreFractionsClampedAndNaNSafe)
{
    Rect r { 100, 100, 200, 100 };
    struct Case {
        V2 anchor, point;
    };
    // An anchor is a fraction of the box, held between -10 and 10: 20 acts as 10, giving 100 + 10
    // * 200 = 2100, and -20 gives -1900. NaN and infinity are read as 0.5, the middle.
    const Case cases[] = {
        { { 0.5, 0.5 }, { 200, 150 } },
        { { 0, 1 }, { 100, 200 } },
        { { 20, 0.5 }, { 2100, 150 } },
        { { NaN, 0 }, { 200, 100 } },
        { { -20, std::numeric_limits<double>::infinity() }, { -1900, 150 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.anchor.x << "," << c.anchor.y);
        EXPECT_EQ(bound_point(r, c.anchor), c.point);
    }
}

TEST(RouteStraight, ClipsSixUnitsOutsideOrFallsBackToCentres)
{
    Rect a { 0, 0, 100, 100 };
    // The centres are at x 50 and 350, and the ends stop six units outside the boxes, at 106 and
    // 294.
    EXPECT_EQ(route(a, { 300, 0, 100, 100 }, { 0.5, 0.5 }, { 0.5, 0.5 }, Route::Straight),
        (std::vector<V2> { { 106, 50 }, { 294, 50 } }));
    // These boxes overlap, so the clipped ends would pass each other, 106 against 54, and the
    // route runs between the centres instead.
    EXPECT_EQ(route(a, { 60, 0, 100, 100 }, { 0.5, 0.5 }, { 0.5, 0.5 }, Route::Straight),
        (std::vector<V2> { { 50, 50 }, { 110, 50 } }));
    // The same box at both ends: nothing to clip, the centre twice.
    EXPECT_EQ(route(a, a, { 0.5, 0.5 }, { 0.5, 0.5 }, Route::Straight),
        (std::vector<V2> { { 50, 50 }, { 50, 50 } }));
}

TEST(OutlineHit, NearestCrossingToTheEnd)
{
    Rect r { 0, 0, 10, 10 };
    // The segment leaves through a corner, where two edges meet, and still gives one point.
    EXPECT_EQ(outline_hit(r, { 5, 5 }, { 20, 20 }), (V2 { 10, 10 }));
    EXPECT_EQ(outline_hit(r, { 20, 0 }, { 30, 10 }), std::nullopt);
    // Lying along the top edge without reaching a side edge.
    EXPECT_EQ(outline_hit(r, { 2, 0 }, { 8, 0 }), std::nullopt);
    // From outside through the box: the crossing nearest to q.
    EXPECT_EQ(outline_hit(r, { -5, 5 }, { 15, 5 }), (V2 { 10, 5 }));
}

// GoogleTest builds a new fixture for each test, so a scene starts empty every time.
class ConnectorSceneTest : public ::testing::Test {
protected:
    NodeId add(NodeKind kind, Rect rect) { return m_scene.insert(std::move(kind), rect); }
    Scene m_scene;
};

TEST_F(ConnectorSceneTest, ConnectRefusesWhatCannotCarryAnEnd)
{
    NodeId a = add(NodeKind::Note {}, { 0, 0, 100, 100 });
    NodeId line = add(NodeKind::Shape { scene::ShapeKind::Line }, { 0, 200, 100, 0 });
    NodeId ink = add(NodeKind::Ink {}, { 0, 300, 10, 10 });
    NodeId ellipse = add(NodeKind::Shape { scene::ShapeKind::Ellipse }, { 300, 0, 100, 100 });
    NodeId frame = add(NodeKind::Frame {}, { 600, 0, 100, 100 });
    // Taken before the refused calls, to show that a refusal leaves the scene unchanged.
    uint64_t revision = m_scene.revision();
    EXPECT_FALSE(m_scene.connect({ a }, { a }, Route::Straight));
    EXPECT_FALSE(m_scene.connect({ a }, { line }, Route::Straight));
    EXPECT_FALSE(m_scene.connect({ ink }, { a }, Route::Straight));
    EXPECT_FALSE(m_scene.connect({ a }, { NodeId { 99 } }, Route::Straight));
    EXPECT_EQ(m_scene.revision(), revision);
    auto c = m_scene.connect({ a }, { ellipse }, Route::Straight);
    ASSERT_TRUE(c);
    // A connector cannot itself be an end of another one.
    EXPECT_FALSE(m_scene.connect({ *c }, { a }, Route::Straight));
    EXPECT_TRUE(m_scene.connect({ ellipse }, { frame }, Route::Elbow));
    // The node's rect is the bounding box of its route: 294 - 106 = 188 wide and, as the line is
    // level, 0 high.
    EXPECT_EQ(m_scene.get(*c)->rect, (Rect { 106, 50, 188, 0 }));
    EXPECT_EQ(*m_scene.connector_points(*c), (std::vector<V2> { { 106, 50 }, { 294, 50 } }));
}

TEST_F(ConnectorSceneTest, MovingANodeReroutesItsConnectorsInOneTransaction)
{
    NodeId hub = add(NodeKind::Note {}, { 0, 0, 100, 100 });
    std::vector<NodeId> lines;
    for (double y : { -300.0, 0.0, 300.0 }) {
        NodeId end = add(NodeKind::Note {}, { 400, y, 100, 100 });
        lines.push_back(*m_scene.connect({ hub }, { end }, Route::Straight));
    }
    EXPECT_EQ(m_scene.connectors_of(hub), lines);
    m_scene.begin("Move");
    const NodeId ids[] = { hub };
    m_scene.move_by(ids, 0, 50);
    auto order = m_scene.recording()->order;
    // Just the hub was named in the move, yet its connectors are recorded after it, in the order
    // they were made.
    EXPECT_EQ(order, (std::vector<NodeId> { hub, lines[0], lines[1], lines[2] }));
    // Every line now leaves the moved box's outline, six units out.
    for (NodeId line : lines) {
        V2 start = m_scene.connector_points(line)->front();
        // The hub is now at y 50; grown by six units per side it is { -6, 44, 112, 112 }. Slanted
        // lines cross it at rounded points, hence the tolerance.
        EXPECT_NEAR((Rect { -6, 44, 112, 112 }).outline_distance(start.x, start.y), 0, 1e-9);
    }
}

TEST_F(ConnectorSceneTest, TakingAnEndDropsTheRouteUntilItComesBack)
{
    NodeId a = add(NodeKind::Note {}, { 0, 0, 100, 100 });
    NodeId b = add(NodeKind::Note {}, { 300, 0, 100, 100 });
    NodeId c = *m_scene.connect({ a }, { b }, Route::Straight);
    auto taken = m_scene.take(b);
    EXPECT_TRUE(m_scene.get(c));
    // The connector stays in the scene and is still listed under the absent node, which is how
    // put() can find and reroute it. Without a route it cannot be hit, even at the middle of its
    // former line.
    EXPECT_EQ(m_scene.connector_points(c), nullptr);
    EXPECT_EQ(m_scene.connectors_of(b), std::vector<NodeId> { c });
    EXPECT_TRUE(m_scene.hits({ 200, 50 }, { 4, 0 }).empty());
    m_scene.put(*taken);
    ASSERT_NE(m_scene.connector_points(c), nullptr);
    EXPECT_EQ(m_scene.connector_points(c)->size(), 2u);
}

TEST_F(ConnectorSceneTest, BindTargetPrefersFrameBordersAndSkipsExcluded)
{
    NodeId frame = add(NodeKind::Frame {}, { 0, 0, 1000, 1000 });
    NodeId held = add(NodeKind::Note {}, { 400, 400, 100, 100 });
    // A frame takes an end near its border, from either side, but not deep inside, while a note
    // also takes one in its interior.
    EXPECT_EQ(m_scene.bind_target({}, { 200, 200 }, 15), std::nullopt);
    EXPECT_EQ(m_scene.bind_target({}, { 450, 450 }, 15), held);
    EXPECT_EQ(m_scene.bind_target({}, { 10, 500 }, 15), frame);
    EXPECT_EQ(m_scene.bind_target({}, { -10, 500 }, 15), frame);
    EXPECT_EQ(m_scene.bind_target({}, { 510, 450 }, 15), held);
    // The point is 20 outside the note, and a NaN reach must not make it match.
    EXPECT_EQ(m_scene.bind_target({}, { 520, 450 }, NaN), std::nullopt);
    const NodeId excluded[] = { held };
    // With the note excluded, the frame beneath does not step in, as the point is far from its
    // border.
    EXPECT_EQ(m_scene.bind_target(excluded, { 450, 450 }, 15), std::nullopt);
}

} // namespace
} // namespace orvilan_canvas_core::connector
