/*
 * Fills a square lattice row by row with plain nodes, then lays frames over some of its cells and
 * last joins neighbours with connectors. The order matters, since frames and connectors build on
 * nodes already placed. One random generator feeds both the kinds and the positions, so an added
 * or dropped draw changes everything after it. middle_of and synthetic_scene derive the lattice
 * side by the same formula and must stay in step.
 */
#include "synthetic.hpp"

#include <cmath>
#include <random>

namespace orvilan_canvas_core::bench {

using namespace scene;

namespace {

NodeKind kind_for(std::mt19937_64& random, size_t index)
{
    // The last digit of the index picks the kind, so the mix is fixed. Only panels and the shapes
    // of case 4 draw from the generator.
    switch (index % 10) {
    case 0:
        return NodeKind::Terminal { "shell", "/tmp" };
    case 1:
        return NodeKind::Panel { static_cast<PanelKind>(random() % 9) };
    case 2:
    case 3:
        return NodeKind::Note { "note " + std::to_string(index) };
    case 4: {
        NodeKind::Shape shape { static_cast<ShapeKind>(random() % 5) };
        if (random() % 2)
            shape.style.fill = Color { 0x336699ff };
        return shape;
    }
    case 5:
        return NodeKind::Text { "text " + std::to_string(index), {} };
    case 6: {
        NodeKind::Ink ink;
        for (int i = 0; i < 24; ++i)
            ink.points.push_back({ i * 8.0, 60.0 + 40.0 * std::sin(i * 0.5) });
        return ink;
    }
    case 7:
        return NodeKind::Image { "/tmp/picture.png" };
    case 8:
        return NodeKind::Browser { "https://example.org", { 1280, 800 } };
    default:
        return NodeKind::Shape { ShapeKind::Rect };
    }
}

} // namespace

geom::V2 middle_of(size_t count)
{
    double side = std::ceil(std::sqrt(static_cast<double>(count)));
    return { side * SPACING / 2.0, side * SPACING / 2.0 };
}

Scene synthetic_scene(size_t count, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> jitter(0.0, 40.0);
    std::uniform_real_distribution<double> size(80.0, 260.0);
    Scene scene;
    auto side = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    // Nine in ten places hold a node; every tenth node also gets a connector to its left neighbour.
    size_t connectors = count / 10;
    size_t frames = count / 100;
    // For 5000 nodes this gives 500 connectors, 50 frames and 4450 plain nodes. The side of 71
    // comes from the full count, so the plain nodes fill only 63 of the 71 rows.
    size_t plain = count - connectors - frames;
    std::vector<NodeId> placed;
    for (size_t i = 0; i < plain; ++i) {
        double x = static_cast<double>(i % side) * SPACING + jitter(random);
        double y = static_cast<double>(i / side) * SPACING + jitter(random);
        placed.push_back(scene.insert(kind_for(random, i), { x, y, size(random), size(random) }));
    }
    for (size_t i = 0; i < frames; ++i) {
        // Steps of 97 cells spread the frames out, and the remainder wraps them round: with 4450
        // cells, frame 46 falls on 4462 % 4450 = 12. A frame needs a count of at least 100, so
        // plain is not zero here.
        size_t cell = (i * 97) % plain;
        double x = static_cast<double>(cell % side) * SPACING - 20;
        double y = static_cast<double>(cell / side) * SPACING - 20;
        NodeId frame = scene.insert(NodeKind::Frame { "frame" }, { x, y, 3 * SPACING, 2 * SPACING });
        scene.settle_into_frames(frame);
    }
    for (size_t i = 0, made = 0; made < connectors && i + 1 < placed.size(); i += 1) {
        auto route = made % 2 ? connector::Route::Elbow : connector::Route::Straight;
        if (scene.connect({ placed[i + 1] }, { placed[i] }, route))
            ++made;
        // With the loop's own step this advances nine places a round. 4450 nodes allow 495 tries,
        // so a scene asked for 5000 ends a few nodes short.
        i += 8;
    }
    return scene;
}

} // namespace orvilan_canvas_core::bench
