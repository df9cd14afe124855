/*
 * Stores nodes by id together with data derived from them: a grid, the z order, the children of
 * frames, the connectors attached to nodes, and routes. Edits end in put or take, which log the
 * change, hand the old node to a running recording, bring the indexes up to date, reroute and then
 * raise the revision. changed_since reads that log so that a caller can catch up from a revision
 * it knows. begin starts a recording, and rollback replays it backwards through the same put and
 * take.
 */
#include "orvilan_canvas_core/scene.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace orvilan_canvas_core::scene {

namespace {

// Erases a set once it is empty, so the map keeps no keys without members. A missing key is fine:
// a connector with both ends on one node drops itself twice, and the first drop may already have
// removed the entry.
template <typename Map> void drop_from_set(Map& map, NodeId key, NodeId id)
{
    auto found = map.find(key);
    if (found == map.end())
        return;
    found->second.erase(id);
    if (found->second.empty())
        map.erase(found);
}

} // namespace

bool is_finite(const Rect& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

// Turns negative sizes around without moving the area: x 10 with width -4 becomes x 6 with width
// 4.
Rect normalised(const Rect& r)
{
    return { std::min(r.x, r.x + r.w), std::min(r.y, r.y + r.h), std::abs(r.w), std::abs(r.h) };
}

Scene::Scene() = default;

uint64_t Scene::Lineage::fresh()
{
    static std::atomic<uint64_t> last { 0 };
    return ++last;
}

void Scene::note_change(NodeId id)
{
    // Erasing at the front shifts the remaining entries, so half the log goes at once instead of
    // one entry per change.
    if (m_changes.size() >= CHANGES_KEPT) {
        m_changes.erase(m_changes.begin(), m_changes.begin() + CHANGES_KEPT / 2);
        // The first kept revision may have lost some of its entries.
        m_changes_from = m_changes.front().first;
    }
    // The revision is raised only after the edit, so the entry is filed under the number the edit
    // will produce. put and take must therefore call this before they raise it.
    m_changes.emplace_back(m_revision + 1, id);
}

// None means the log cannot answer: the scene has another lineage, or the revision is ahead of
// this one or older than the log reaches. An id appears once per change, so it may repeat, and it
// may name a node since removed.
std::optional<std::vector<NodeId>> Scene::changed_since(uint64_t lineage, uint64_t revision) const
{
    if (lineage != m_lineage.value || revision > m_revision || revision < m_changes_from)
        return std::nullopt;
    // The log is in ascending order, so this finds the first later entry: with changes at 5, 6 and
    // 7, asking from 5 gives those at 6 and 7.
    auto first = std::upper_bound(m_changes.begin(), m_changes.end(), revision,
        [](uint64_t r, const std::pair<uint64_t, NodeId>& change) { return r < change.first; });
    std::vector<NodeId> ids;
    ids.reserve(size_t(m_changes.end() - first));
    for (auto change = first; change != m_changes.end(); ++change)
        ids.push_back(change->second);
    return ids;
}

const Node* Scene::get(NodeId id) const
{
    auto found = m_nodes.find(id);
    return found == m_nodes.end() ? nullptr : &found->second;
}

std::vector<const Node*> Scene::iter() const
{
    std::vector<const Node*> nodes;
    nodes.reserve(m_nodes.size());
    for (const auto& entry : m_nodes)
        nodes.push_back(&entry.second);
    std::sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) { return a->id < b->id; });
    return nodes;
}

void Scene::index(const Node& node)
{
    m_grid.insert(node.id, node.rect, node.z);
    m_z_order.emplace(node.z, node.id);
    if (node.frame)
        m_children[*node.frame].insert(node.id);
    if (auto connector = node.kind.as<NodeKind::Connector>()) {
        m_attached[connector->from.node].insert(node.id);
        m_attached[connector->to.node].insert(node.id);
    }
}

// Needs the node exactly as it was indexed, because its old z, frame and connector ends locate the
// entries to drop. It must mirror index.
void Scene::unindex(const Node& node)
{
    m_grid.remove(node.id);
    m_z_order.erase({ node.z, node.id });
    if (node.frame)
        drop_from_set(m_children, *node.frame, node.id);
    if (auto connector = node.kind.as<NodeKind::Connector>()) {
        drop_from_set(m_attached, connector->from.node, node.id);
        drop_from_set(m_attached, connector->to.node, node.id);
        m_routes.erase(node.id);
    }
}

void Scene::put(Node node)
{
    NodeId id = node.id;
    note_change(id);
    auto found = m_nodes.find(id);
    // A null node records that the id did not exist yet, which makes rollback remove it again.
    if (m_recording)
        m_recording->capture(id, found == m_nodes.end() ? nullptr : &found->second);
    bool is_connector = node.is_connector();
    if (found != m_nodes.end()) {
        // The old entries go before the stored node is overwritten; afterwards its former values
        // would be lost and stale entries would remain.
        unindex(found->second);
        index(node);
        found->second = std::move(node);
    } else {
        index(node);
        m_nodes.emplace(id, std::move(node));
    }
    if (is_connector)
        reroute(id);
    reroute_bound(id);
    ++m_revision;
}

std::optional<Node> Scene::take(NodeId id)
{
    auto found = m_nodes.find(id);
    if (found == m_nodes.end())
        return std::nullopt;
    note_change(id);
    if (m_recording)
        m_recording->capture(id, &found->second);
    Node node = std::move(found->second);
    m_nodes.erase(found);
    unindex(node);
    m_selection.erase(id);
    reroute_bound(id);
    ++m_revision;
    return node;
}

NodeId Scene::fresh_id()
{
    constexpr uint64_t LARGEST = std::numeric_limits<uint64_t>::max();
    // Id 0 is never handed out.
    NodeId id { m_next_id == 0 ? 1 : m_next_id };
    // Only a counter run out at the largest id can name a node that exists; storing over it would
    // replace that node, so the lowest free id is taken instead.
    if (m_nodes.contains(id))
        for (id = NodeId { 1 }; m_nodes.contains(id);)
            ++id.value;
    // The counter stays at the largest value instead of wrapping to 0.
    m_next_id = id.value == LARGEST ? LARGEST : id.value + 1;
    return id;
}

NodeId Scene::insert(NodeKind kind, Rect rect)
{
    NodeId id = fresh_id();
    Node node;
    node.id = id;
    node.kind = std::move(kind);
    node.rect = is_finite(rect) ? normalised(rect) : Rect {};
    // A new node goes just above the highest one.
    if (!m_z_order.empty())
        node.z = m_z_order.rbegin()->first.after();
    put(std::move(node));
    return id;
}

bool Scene::remove(NodeId id)
{
    const Node* node = get(id);
    if (!node)
        return false;
    std::vector<GroupId> groups;
    // The group and frame are copied first, because `node` no longer points to a valid node after
    // the take below.
    if (node->group)
        groups.push_back(*node->group);
    std::optional<NodeId> outer = node->frame;
    for (NodeId connector : connectors_of(id)) {
        if (const Node* c = get(connector); c && c->group)
            groups.push_back(*c->group);
        take(connector);
    }
    // Children of a removed frame move one level up instead of going with it.
    for (NodeId child : children(id))
        store_with(child, [&](Node& n) { n.frame = outer; });
    take(id);
    // Runs last, when the members left can be counted. A group listed twice does no harm, since
    // the second call finds no lone member.
    for (GroupId group : groups)
        clear_lone_group_member(group);
    return true;
}

void Scene::clear_lone_group_member(GroupId group)
{
    auto members = group_members(group);
    if (members.size() == 1)
        store_with(members[0], [](Node& n) { n.group.reset(); });
}

std::optional<Node> Scene::copy_of(NodeId id) const
{
    const Node* node = get(id);
    if (!node)
        return std::nullopt;
    return *node;
}

// The id must exist, as `at` throws otherwise. A rectangle that is not finite keeps the current
// one, and an edit that changes nothing leaves the revision alone.
bool Scene::store_update(NodeId id, Node edited)
{
    const Node& current = m_nodes.at(id);
    edited.rect = is_finite(edited.rect) ? normalised(edited.rect) : current.rect;
    std::optional<NodeId> wanted_frame = edited.frame;
    // The old frame is stored first and a new one is applied through set_frame, so the change of
    // parent does not bypass it.
    edited.frame = current.frame;
    edited.id = id;
    bool changed = false;
    if (!(edited == current)) {
        put(std::move(edited));
        changed = true;
    }
    if (wanted_frame != get(id)->frame)
        changed |= set_frame(id, wanted_frame);
    return changed;
}

bool Scene::begin(std::string label)
{
    if (m_recording)
        return false;
    m_recording.emplace(std::move(label), m_next_id);
    return true;
}

bool Scene::rollback()
{
    if (!m_recording)
        return false;
    history::Recording recording = std::move(*m_recording);
    // The recording is closed before undoing, so the puts and takes below are not captured in it.
    m_recording.reset();
    for (auto id = recording.order.rbegin(); id != recording.order.rend(); ++id) {
        std::optional<Node>& before = recording.before.at(*id);
        if (before)
            put(std::move(*before));
        else
            take(*id);
    }
    // Ids handed out during the recording become available again.
    m_next_id = recording.next_id;
    return true;
}

bool Scene::select()
{
    return select(std::span<const NodeId> {});
}

bool Scene::select(NodeId id)
{
    return select(std::span<const NodeId>(&id, 1));
}

// Replaces the selection, ignoring unknown and repeated ids, and returns whether the set differs
// from before.
bool Scene::select(std::span<const NodeId> ids)
{
    std::set<NodeId> selection;
    for (NodeId id : ids)
        if (m_nodes.contains(id))
            selection.insert(id);
    bool changed = selection != m_selection;
    m_selection = std::move(selection);
    return changed;
}

bool Scene::add_to_selection(NodeId id)
{
    if (!m_nodes.contains(id))
        return false;
    return m_selection.insert(id).second;
}

bool Scene::deselect(NodeId id)
{
    return m_selection.erase(id) > 0;
}

} // namespace orvilan_canvas_core::scene
