// Connectors in the scene: creation, the binding target under a dragged end, and the cached routes
// that follow their nodes.
#include "orvilan_canvas_core/scene.hpp"

#include <algorithm>
#include <cmath>

namespace orvilan_canvas_core::scene {

// Refuses a connector whose two ends name the same node, or where either end is missing or not
// connectable. The empty box is only a start, since `reroute` derives a connector's box from its
// route.
std::optional<NodeId> Scene::connect(connector::Binding from, connector::Binding to, connector::Route route)
{
    if (from.node == to.node)
        return std::nullopt;
    const Node* a = get(from.node);
    const Node* b = get(to.node);
    if (!a || !b || !a->kind.is_connectable() || !b->kind.is_connectable())
        return std::nullopt;
    return insert(NodeKind::Connector { from, to, route }, Rect {});
}

std::optional<NodeId> Scene::bind_target(std::span<const NodeId> excluded, V2 p, double radius) const
{
    // A negative or NaN radius becomes 0. Candidates come bottom to top, so walking them backwards
    // lets the topmost match win.
    double r = radius >= 0.0 ? radius : 0.0;
    auto candidates = m_grid.query({ p.x - r, p.y - r, 2 * r, 2 * r });
    for (auto id = candidates.rbegin(); id != candidates.rend(); ++id) {
        if (std::find(excluded.begin(), excluded.end(), *id) != excluded.end())
            continue;
        const Node* node = get(*id);
        if (!node || !node->kind.is_connectable())
            continue;
        const Rect& b = node->rect;
        // Only a frame's border binds, so ends can be dropped on the nodes it holds.
        if (node->is_frame()) {
            if (b.outline_distance(p.x, p.y) <= r)
                return *id;
            continue;
        }
        // The box grows by r with square corners: for box 0, 0, 100, 50 and r = 10, the point
        // (108, 58) binds although the corner is about 11.3 away.
        if (b.x - r <= p.x && p.x <= b.x + b.w + r && b.y - r <= p.y && p.y <= b.y + b.h + r)
            return *id;
    }
    return std::nullopt;
}

void Scene::reroute(NodeId connector_id)
{
    auto found = m_nodes.find(connector_id);
    if (found == m_nodes.end())
        return;
    Node& node = found->second;
    auto connector = node.kind.as<NodeKind::Connector>();
    if (!connector)
        return;
    // Noted before the ends are looked up, so that losing a route counts as a change too.
    note_change(connector_id);
    const Node* from = get(connector->from.node);
    const Node* to = get(connector->to.node);
    if (!from || !to) {
        m_routes.erase(connector_id);
        return;
    }
    auto points = connector::route(
        from->rect, to->rect, connector->from.anchor, connector->to.anchor, connector->route);
    Rect box = geom::points_box(points);
    if (!(box == node.rect)) {
        // The stored node is written here without `put`, so its before-state must be captured
        // before the box changes.
        if (m_recording)
            m_recording->capture(connector_id, &node);
        node.rect = box;
        m_grid.set_rect(connector_id, box);
    }
    // Stored even when the box is unchanged, because the route can bend differently inside the
    // same box.
    m_routes.insert_or_assign(connector_id, std::move(points));
}

void Scene::reroute_bound(NodeId id)
{
    auto found = m_attached.find(id);
    if (found == m_attached.end())
        return;
    for (NodeId connector : std::vector<NodeId>(found->second.begin(), found->second.end()))
        reroute(connector);
}

std::vector<NodeId> Scene::connectors_of(NodeId id) const
{
    auto found = m_attached.find(id);
    if (found == m_attached.end())
        return {};
    return { found->second.begin(), found->second.end() };
}

// The pointer leads into the route cache; rerouting this connector replaces the points behind it
// or erases them.
const std::vector<V2>* Scene::connector_points(NodeId id) const
{
    auto found = m_routes.find(id);
    return found == m_routes.end() ? nullptr : &found->second;
}

} // namespace orvilan_canvas_core::scene
