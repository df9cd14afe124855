// The drawing tools: boxes and lines by click or drag, text, connectors, the pen and the eraser.
#include "orvilan_canvas_core/input.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvilan_canvas_core::input {

namespace {

using scene::ShapeKind;

bool is_segment_tool(Tool tool)
{
    return tool == Tool::Line || tool == Tool::Arrow;
}

// The empty default is never used as a label by create_down(), which returns for such tools before
// it opens a transaction.
const char* created_label(Tool tool)
{
    switch (tool) {
    case Tool::Frame:
        return "Add frame";
    case Tool::Note:
        return "Add note";
    case Tool::Rect:
        return "Add rectangle";
    case Tool::Ellipse:
        return "Add ellipse";
    case Tool::Diamond:
        return "Add diamond";
    case Tool::Line:
        return "Add line";
    case Tool::Arrow:
        return "Add arrow";
    default:
        return "";
    }
}

} // namespace

// Opens a transaction and inserts a node of zero size at once, so the drag shows the real node.
// The transaction stays open through create_step() until finish_create() commits it or rolls it
// back.
void Editor::create_down(Tool t, V2 at, V2 w)
{
    NodeKind kind;
    auto shape = [&](ShapeKind s, ShapeStyle style) {
        return NodeKind::Shape { s, std::move(style), false, false };
    };
    // A line has no area to fill, so it borrows the fill colour when no stroke is set, and the
    // default stroke when neither is. Without this it could be created invisible.
    ShapeStyle line = shape_style;
    line.stroke = shape_style.stroke ? shape_style.stroke
        : shape_style.fill           ? shape_style.fill
                                     : scene::DEFAULT_STROKE;
    line.fill.reset();
    switch (t) {
    case Tool::Frame:
        kind = NodeKind::Frame { "Frame" };
        break;
    case Tool::Note:
        kind = NodeKind::Note {};
        break;
    case Tool::Rect:
        kind = shape(ShapeKind::Rect, shape_style);
        break;
    case Tool::Ellipse:
        kind = shape(ShapeKind::Ellipse, shape_style);
        break;
    case Tool::Diamond:
        kind = shape(ShapeKind::Diamond, shape_style);
        break;
    case Tool::Line:
        kind = shape(ShapeKind::Line, line);
        break;
    case Tool::Arrow:
        kind = shape(ShapeKind::Arrow, line);
        break;
    default:
        return;
    }
    V2 o = grid_snapped(w);
    scene.begin(created_label(t));
    NodeId id = scene.insert(std::move(kind), { o.x, o.y, 0.0, 0.0 });
    // Keeps the raw press point for the drag threshold and the grid-snapped one as the node's
    // origin.
    gesture.value = Gesture::Create { at, o, id, t, false };
    effects.scene_changed = effects.redraw = true;
}

void Editor::create_step(Gesture::Create& create, V2 at, V2 w)
{
    // Below the threshold the press still counts as a click. Once passed, the flag stays set, so
    // moving back to the start doesn't turn the drag into a click.
    if (!create.dragged) {
        if (distance(create.at, at) < drag_threshold)
            return;
        create.dragged = true;
    }
    V2 p = grid_snapped(w);
    V2 o = create.origin;
    bool changed = false;
    if (is_segment_tool(create.tool)) {
        V2 e = p;
        // Shift turns the line to the nearest multiple of 45 degrees and keeps its length. A drag
        // of (100, 10) has length 100.5 and an angle near 6 degrees, so it becomes (100.5, 0).
        if (mods.shift) {
            double length = std::hypot(p.x - o.x, p.y - o.y);
            double quarter = std::numbers::pi / 4.0;
            double angle = std::round(std::atan2(p.y - o.y, p.x - o.x) / quarter) * quarter;
            e = { o.x + length * std::cos(angle), o.y + length * std::sin(angle) };
            // Sine and cosine rarely give an exact zero; without this correction a straight line
            // could get a tiny width or a wrong flip.
            if (std::abs(e.x - o.x) <= 1e-9)
                e.x = o.x;
            if (std::abs(e.y - o.y) <= 1e-9)
                e.y = o.y;
        }
        // The rectangle can't hold a direction, because its sides are never negative, so the flips
        // record it. From (50, 50) to (20, 80) gives the rectangle (20, 50, 30, 30) with flip_x
        // set.
        changed = scene.update(create.node, [&](scene::Node& n) {
            n.rect = { std::min(o.x, e.x), std::min(o.y, e.y), std::abs(o.x - e.x), std::abs(o.y - e.y) };
            if (auto shape = n.kind.as<NodeKind::Shape>()) {
                shape->flip_x = e.x < o.x;
                shape->flip_y = e.y < o.y;
            }
        });
    } else {
        V2 d { p.x - o.x, p.y - o.y };
        // Both sides take the longer distance but keep their own direction, so (30, -50) becomes
        // (50, -50).
        if (mods.shift) {
            double s = std::max(std::abs(d.x), std::abs(d.y));
            d = { std::copysign(s, d.x), std::copysign(s, d.y) };
        }
        // With Alt the origin is the centre, so the box extends equally to both sides and is twice
        // the dragged distance.
        V2 a = mods.alt ? V2 { o.x - d.x, o.y - d.y } : o;
        V2 b { o.x + d.x, o.y + d.y };
        changed = scene.resize(create.node,
            { std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y) });
    }
    if (changed)
        effects.scene_changed = effects.redraw = true;
}

// Fixes the final size, commits the transaction and then selects the node. If the node has
// disappeared meanwhile, the whole creation is rolled back.
void Editor::finish_create(const Gesture::Create& create)
{
    const scene::Node* node = scene.get(create.node);
    if (!node) {
        if (scene.rollback())
            effects.scene_changed = effects.redraw = true;
        return;
    }
    // A click gives the default size. Lines start at the origin, other nodes are centred on it: a
    // 200 by 100 default clicked at (300, 300) starts at (200, 250).
    if (!create.dragged) {
        V2 s = default_size(node->kind);
        Rect r = is_segment_tool(create.tool)
            ? Rect { create.origin.x, create.origin.y, s.x, s.y }
            : Rect { create.origin.x - s.x / 2, create.origin.y - s.y / 2, s.x, s.y };
        scene.resize(create.node, r);
    } else if (!is_segment_tool(create.tool)) {
        V2 m = min_size(node->kind);
        Rect r = node->rect;
        if (r.w < m.x || r.h < m.y) {
            // A drag that is too small grows away from the origin. Dragged left from 100 to 90
            // with a minimum width of 40, the node gets x 60, so its right edge stays at 100.
            double w2 = std::max(r.w, m.x), h2 = std::max(r.h, m.y);
            double x2 = r.x < create.origin.x ? r.x + r.w - w2 : r.x;
            double y2 = r.y < create.origin.y ? r.y + r.h - h2 : r.y;
            scene.resize(create.node, { x2, y2, w2, h2 });
        }
    }
    // Must come before the commit, so that placing the node in a frame is undone together with
    // creating it.
    scene.settle_into_frames(create.node);
    commit(std::nullopt);
    select(std::span<const NodeId>(&create.node, 1));
    keep_tool_rule();
    if (create.tool == Tool::Note) {
        // Looked up again because the scene may have changed since the first lookup.
        const scene::Node* made = scene.get(create.node);
        if (made && made->kind.is<NodeKind::Note>())
            start_typing(create.node);
    }
    effects.redraw = true;
}

// Edits the node under the pointer if the first hit holds text, and otherwise creates a text node
// there. Text nodes below another kind of node are not considered.
void Editor::text_down(V2 w)
{
    auto hits = scene.hits(w, slop());
    if (!hits.empty()) {
        NodeId t = hits.front();
        const scene::Node* node = scene.get(t);
        if (node->kind.is<NodeKind::Note>() || node->kind.is<NodeKind::Text>()) {
            start_typing(t);
            select(std::span<const NodeId>(&t, 1));
            return;
        }
    }
    // Finishes the previous edit first, so its cleanup and sealing don't get mixed into the new
    // node's transaction.
    end_text_edit();
    NodeKind kind = NodeKind::Text { "", text_style };
    V2 s = default_size(kind);
    bool opened = scene.begin("Add text");
    uint64_t before = scene.revision();
    NodeId id = scene.insert(std::move(kind), { w.x, w.y, s.x, s.y });
    scene.settle_into_frames(id);
    if (scene.revision() != before)
        effects.scene_changed = effects.redraw = true;
    // Commits only a transaction this call opened itself. The typing key ties the creation to the
    // edits that follow.
    if (opened)
        commit(text_key(id));
    select(std::span<const NodeId>(&id, 1));
    keep_tool_rule();
    start_typing(id);
}

// Starts only on a node that can be bound. The reach is 15 screen units at any zoom, for example
// 7.5 world units at zoom 2. The scene isn't touched until finish_connect(), so the drag needs no
// open transaction.
void Editor::connect_down(V2 w)
{
    auto source = scene.bind_target({}, w, 15.0 / camera.zoom);
    if (!source)
        return;
    connecting = Connecting { *source, std::nullopt, w };
    gesture.value = Gesture::Connect { *source };
    effects.redraw = true;
}

void Editor::connect_step(const Gesture::Connect& connect, V2 w)
{
    auto target = scene.bind_target(std::span<const NodeId>(&connect.source, 1), w, 15.0 / camera.zoom);
    connecting = Connecting { connect.source, target, w };
    hover = target;
    effects.redraw = true;
}

// The preview is cleared first, so it disappears on every return path. The target is searched
// again at the release point, not taken from the last step.
void Editor::finish_connect(const Gesture::Connect& connect, V2 w)
{
    connecting.reset();
    hover.reset();
    effects.redraw = true;
    auto target = scene.bind_target(std::span<const NodeId>(&connect.source, 1), w, 15.0 / camera.zoom);
    if (!target)
        return;
    std::optional<NodeId> made;
    transact("Connect", std::nullopt, [&] {
        made = scene.connect({ connect.source, { 0.5, 0.5 } }, { *target, { 0.5, 0.5 } }, connector_route);
    });
    // If no connector was made, the selection and the tool stay as they were.
    if (!made)
        return;
    select(std::span<const NodeId>(&*made, 1));
    keep_tool_rule();
}

// Ink points are stored relative to the node's rectangle, so the first is (0, 0), while the
// gesture keeps the same point in world coordinates. The transaction is left open for the rest of
// the stroke.
void Editor::pen_down(V2 w)
{
    scene.begin("Draw");
    NodeId id = scene.insert(NodeKind::Ink { { { 0.0, 0.0 } }, pen_style }, { w.x, w.y, 0.0, 0.0 });
    gesture.value = Gesture::Draw { { w }, id };
    effects.scene_changed = effects.redraw = true;
}

void Editor::write_ink(Gesture::Draw& draw, V2 w)
{
    // Skips points closer together than the pen spacing on screen. Reading the last point requires
    // a non-empty list, which pen_down() guarantees by storing the first one.
    if (distance(draw.points.back(), w) < pen_spacing / camera.zoom)
        return;
    draw.points.push_back(w);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (V2 p : draw.points) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    bool changed = scene.update(draw.node, [&](scene::Node& n) {
        auto ink = n.kind.as<NodeKind::Ink>();
        if (!ink)
            return;
        // All points are rewritten, because a point further left or up moves the origin they are
        // relative to. World points (100, 100) and (90, 120) give a rectangle at (90, 100) with
        // points (10, 0) and (0, 20).
        ink->points.clear();
        for (V2 p : draw.points)
            ink->points.push_back({ p.x - x0, p.y - y0 });
        n.rect = { x0, y0, x1 - x0, y1 - y0 };
    });
    if (changed)
        effects.scene_changed = effects.redraw = true;
}

// Tests several points along the movement, so a fast stroke doesn't jump over nodes. The start
// point is left out and the end point is always tested, even when both are equal.
void Editor::erase_along(V2 a, V2 b)
{
    V2 s = slop();
    double step = std::max(s.x, 1e-6);
    double n = std::ceil(distance(a, b) / step);
    // A distance of 50 with a slop of 4 gives 13 samples. The limit of 64 bounds the work on long
    // strokes at the price of wider gaps, and non-finite values are replaced before the cast,
    // which would be undefined for them.
    size_t count = static_cast<size_t>(std::clamp(std::isfinite(n) ? n : 64.0, 1.0, 64.0));
    for (size_t i = 1; i <= count; ++i) {
        double f = static_cast<double>(i) / static_cast<double>(count);
        V2 p { a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f };
        for (NodeId id : scene.hits(p, s)) {
            // The hits were collected before any removal, so an id may already be gone.
            const scene::Node* node = scene.get(id);
            if (!node || node->locked)
                continue;
            // Only shapes, text, connectors and ink can be erased; notes and frames survive the
            // stroke.
            if (!node->kind.is<NodeKind::Shape>() && !node->kind.is<NodeKind::Text>() && !node->is_connector()
                && !node->kind.is<NodeKind::Ink>())
                continue;
            if (scene.remove(id))
                effects.scene_changed = effects.selection_changed = effects.redraw = true;
        }
    }
}

} // namespace orvilan_canvas_core::input
