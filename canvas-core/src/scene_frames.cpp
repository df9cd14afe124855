// Frames that hold nodes, groups that act as one, and the stacking order kept in the z keys.
#include "orvilan_canvas_core/scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace orvilan_canvas_core::scene {

namespace {

// min and max that ignore a NaN operand when the other is a number.
double lesser(double a, double b)
{
    return std::fmin(a, b);
}
double greater(double a, double b)
{
    return std::fmax(a, b);
}

// Works on far edges, then turns them back into a size: 0, 0, 10, 10 with 5, -5, 20, 10 gives x =
// 0, y = -5, right 25 and bottom 10, so 0, -5, 25, 15.
Rect united(const Rect& a, const Rect& b)
{
    double x = lesser(a.x, b.x);
    double y = lesser(a.y, b.y);
    return { x, y, greater(a.x + a.w, b.x + b.w) - x, greater(a.y + a.h, b.y + b.h) - y };
}

// Shared edges count as inside; a NaN in either box makes the answer false.
bool wholly_inside(const Rect& inner, const Rect& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w
        && inner.y + inner.h <= outer.y + outer.h;
}

// Sorts after each other id under the same z key, which `key_above` relies on, and is where the id
// counter stops instead of wrapping.
constexpr NodeId LARGEST_ID { std::numeric_limits<uint64_t>::max() };

} // namespace

std::vector<NodeId> Scene::children(NodeId frame) const
{
    auto found = m_children.find(frame);
    if (found == m_children.end())
        return {};
    return { found->second.begin(), found->second.end() };
}

// Walks the child index with an explicit stack. The children of one frame are listed together,
// then the last one is opened first: if 1 holds 2 and 3, 2 holds 4 and 3 holds 5, the result is 2,
// 3, 5, 4. Callers that need stacking order must sort it.
std::vector<NodeId> Scene::descendants(NodeId frame) const
{
    std::vector<NodeId> result;
    std::unordered_set<NodeId> seen;
    std::vector<NodeId> stack { frame };
    while (!stack.empty()) {
        NodeId parent = stack.back();
        stack.pop_back();
        auto found = m_children.find(parent);
        if (found == m_children.end())
            continue;
        for (NodeId child : found->second) {
            // The starting frame is left out and a node is listed once, so the walk ends even if
            // the frame links form a loop.
            if (child == frame || !seen.insert(child).second)
                continue;
            result.push_back(child);
            stack.push_back(child);
        }
    }
    return result;
}

// Keeps the input order, with each id followed by those of its descendants not listed yet. Unknown
// ids are skipped and repeats collapse, so a caller can pass a frame together with its own child
// and still handle the child once.
std::vector<NodeId> Scene::with_descendants(std::span<const NodeId> ids) const
{
    std::vector<NodeId> result;
    std::unordered_set<NodeId> listed;
    for (NodeId id : ids) {
        if (!m_nodes.contains(id))
            continue;
        if (listed.insert(id).second)
            result.push_back(id);
        for (NodeId inner : descendants(id))
            if (listed.insert(inner).second)
                result.push_back(inner);
    }
    return result;
}

// Adds the other members of each node's group, but not the contents of frames. Each grouped id
// costs a pass over the whole stacking order in `group_members`.
std::vector<NodeId> Scene::with_groups(std::span<const NodeId> ids) const
{
    std::vector<NodeId> result;
    std::unordered_set<NodeId> listed;
    for (NodeId id : ids) {
        const Node* node = get(id);
        if (!node)
            continue;
        if (listed.insert(id).second)
            result.push_back(id);
        if (!node->group)
            continue;
        for (NodeId member : group_members(*node->group))
            if (listed.insert(member).second)
                result.push_back(member);
    }
    return result;
}

std::vector<NodeId> Scene::group_members(GroupId group) const
{
    std::vector<NodeId> members;
    for (const auto& [z, id] : m_z_order)
        if (const Node* node = get(id); node && node->group == group)
            members.push_back(id);
    return members;
}

// Sorts pointers to the keys held by the nodes, which avoids copying keys and holds because
// nothing is stored meanwhile. Equal keys fall back to the id, matching `ZOrder`; unknown ids drop
// out and repeated ids stay repeated.
std::vector<NodeId> Scene::sorted_by_z(std::span<const NodeId> ids) const
{
    std::vector<std::pair<const ZKey*, NodeId>> pairs;
    for (NodeId id : ids)
        if (const Node* node = get(id))
            pairs.emplace_back(&node->z, id);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (*a.first != *b.first)
            return *a.first < *b.first;
        return a.second < b.second;
    });
    std::vector<NodeId> sorted;
    sorted.reserve(pairs.size());
    for (const auto& pair : pairs)
        sorted.push_back(pair.second);
    return sorted;
}

std::vector<NodeId> Scene::ids_by_z() const
{
    std::vector<NodeId> ids;
    ids.reserve(m_z_order.size());
    for (const auto& pair : m_z_order)
        ids.push_back(pair.second);
    return ids;
}

std::optional<NodeId> Scene::frame_at(V2 point, std::span<const NodeId> ignore) const
{
    auto candidates = m_grid.query({ point.x, point.y, 0.0, 0.0 });
    for (auto id = candidates.rbegin(); id != candidates.rend(); ++id) {
        if (std::find(ignore.begin(), ignore.end(), *id) != ignore.end())
            continue;
        const Node* node = get(*id);
        if (node && node->is_frame() && contains_closed(node->rect, point))
            return *id;
    }
    return std::nullopt;
}

// Looks only at the frames above the node, so a node that is itself selected does not count. The
// step limit is the number of nodes, more than a loop-free chain can need, so a looping chain
// still ends.
bool Scene::in_selected_frame(NodeId id) const
{
    const Node* node = get(id);
    if (!node)
        return false;
    std::optional<NodeId> frame = node->frame;
    for (size_t steps = 0; frame && steps < m_nodes.size(); ++steps) {
        if (m_selection.contains(*frame))
            return true;
        const Node* holder = get(*frame);
        if (!holder)
            return false;
        frame = holder->frame;
    }
    return false;
}

std::optional<Rect> Scene::bounds() const
{
    std::optional<Rect> result;
    for (const auto& pair : m_z_order) {
        // `at` throws when the id has no node, so the stacking order must list only stored nodes.
        const Rect& r = m_nodes.at(pair.second).rect;
        result = result ? united(*result, r) : r;
    }
    return result;
}

std::optional<Rect> Scene::bounds_of(std::span<const NodeId> ids) const
{
    std::optional<Rect> result;
    for (NodeId id : ids)
        if (const Node* node = get(id))
            result = result ? united(*result, node->rect) : node->rect;
    return result;
}

std::optional<Rect> Scene::selection_bounds() const
{
    std::vector<NodeId> ids(m_selection.begin(), m_selection.end());
    return bounds_of(ids);
}

// Climbs from the new holder towards the root and refuses if it meets the node. If 1 holds 2 and 2
// holds 3, putting 1 into 3 climbs 3, 2, 1 and stops there. An empty `frame` skips these checks
// and takes the node out of its frame. Setting the frame it already has returns false.
bool Scene::set_frame(NodeId id, std::optional<NodeId> frame)
{
    if (frame) {
        const Node* holder = get(*frame);
        if (*frame == id || !holder || !holder->is_frame())
            return false;
        std::optional<NodeId> above = holder->frame;
        for (size_t steps = 0; above && steps < m_nodes.size(); ++steps) {
            if (*above == id)
                return false;
            const Node* next = get(*above);
            if (!next)
                break;
            above = next->frame;
        }
    }
    return store_with(id, [&](Node& n) { n.frame = frame; });
}

// Works in two directions: the node joins the topmost other frame under its centre, and if it is a
// frame itself, it then takes in the nodes lying wholly inside it. With no frame under the centre,
// the node's own frame link is left as it was.
void Scene::settle_into_frames(NodeId id)
{
    const Node* node = get(id);
    if (!node)
        return;
    V2 centre { node->rect.x + node->rect.w / 2.0, node->rect.y + node->rect.h / 2.0 };
    std::optional<NodeId> found = frame_at(centre, std::span<const NodeId>(&id, 1));
    if (found)
        set_frame(id, found);
    // `set_frame` may have stored the node anew, so it is looked up again instead of trusting the
    // earlier pointer.
    node = get(id);
    if (!node->is_frame())
        return;
    const Rect frame_rect = node->rect;
    std::vector<NodeId> kept;
    for (NodeId candidate : m_grid.query(frame_rect)) {
        const Node* other = get(candidate);
        // Only nodes at the level of `found` are adopted. A node already held by an inner frame
        // stays there and comes along when that inner frame is adopted. Connectors are left out.
        if (candidate == id || !other || other->is_connector() || other->frame != found)
            continue;
        if (wholly_inside(other->rect, frame_rect))
            kept.push_back(candidate);
    }
    if (kept.empty())
        return;
    // The query lists nodes bottom to top, so the first kept one is the lowest; going under it
    // puts the frame below everything it takes in.
    move_below(id, kept.front());
    for (NodeId inner : kept)
        set_frame(inner, id);
}

// The counter advances even when its value cannot be used, and the smallest free number from 1 is
// taken instead. With the counter at 7 and groups 1, 2 and 7 carried, it moves to 8 and the result
// is 3.
GroupId Scene::fresh_group_id()
{
    uint64_t counter = std::max<uint64_t>(m_next_id, 1);
    m_next_id = counter == LARGEST_ID.value ? counter : counter + 1;
    // A loaded document may already carry the counter's id as a group, and a counter run out at the
    // largest id gives the same id every time; taking it would join unrelated nodes into one group.
    std::unordered_set<uint64_t> carried;
    for (const auto& entry : m_nodes)
        if (entry.second.group)
            carried.insert(entry.second.group->value);
    GroupId group { counter };
    if (carried.contains(group.value))
        for (group.value = 1; carried.contains(group.value);)
            ++group.value;
    return group;
}

// Existing groups are merged whole: naming one member brings in all the others, and each gets the
// new id. Fewer than two nodes after that expansion make no group and use up no id.
std::optional<GroupId> Scene::group(std::span<const NodeId> ids)
{
    std::vector<NodeId> members = sorted_by_z(with_groups(ids));
    if (members.size() < 2)
        return std::nullopt;
    GroupId group = fresh_group_id();
    for (NodeId member : members)
        store_with(member, [&](Node& n) { n.group = group; });
    // Close ranks just under the topmost member, keeping the members' order.
    for (size_t i = members.size() - 1; i-- > 0;)
        move_below(members[i], members[i + 1]);
    return group;
}

// One member is enough to dissolve its whole group.
bool Scene::ungroup(std::span<const NodeId> ids)
{
    bool changed = false;
    for (NodeId id : with_groups(ids))
        changed |= store_with(id, [](Node& n) { n.group.reset(); });
    return changed;
}

// Frame contents travel along. With A, B, C, D bottom to top and A and C moving, D is the highest
// node that stays; A gets a key after D's and C one after A's, giving B, D, A, C.
bool Scene::bring_to_front(std::span<const NodeId> ids)
{
    std::vector<NodeId> moving = sorted_by_z(with_descendants(ids));
    if (moving.empty())
        return false;
    std::unordered_set<NodeId> is_moving(moving.begin(), moving.end());
    auto top = std::find_if(m_z_order.rbegin(), m_z_order.rend(),
        [&](const auto& pair) { return !is_moving.contains(pair.second); });
    // Everything is moving, so there is nothing to rise above.
    if (top == m_z_order.rend())
        return false;
    const Node& lowest = m_nodes.at(moving.front());
    // When even the lowest moving node is above all the others, no keys are rewritten and the call
    // reports no change.
    if (std::pair(lowest.z, lowest.id) > *top)
        return false;
    ZKey key = top->first;
    for (NodeId id : moving) {
        key = key.after();
        store_with(id, [&](Node& n) { n.z = key; });
    }
    return true;
}

// Mirror of `bring_to_front`. It hands out keys from the highest moving node down, each before the
// last, so the lowest one ends up at the very bottom and the relative order survives.
bool Scene::send_to_back(std::span<const NodeId> ids)
{
    std::vector<NodeId> moving = sorted_by_z(with_descendants(ids));
    if (moving.empty())
        return false;
    std::unordered_set<NodeId> is_moving(moving.begin(), moving.end());
    auto low = std::find_if(m_z_order.begin(), m_z_order.end(),
        [&](const auto& pair) { return !is_moving.contains(pair.second); });
    if (low == m_z_order.end())
        return false;
    const Node& highest = m_nodes.at(moving.back());
    if (std::pair(highest.z, highest.id) < *low)
        return false;
    ZKey key = low->first;
    for (auto id = moving.rbegin(); id != moving.rend(); ++id) {
        key = key.before();
        store_with(*id, [&](Node& n) { n.z = key; });
    }
    return true;
}

// Each selected node passes the nearest unselected node above it of the same sort, frame or
// non-frame; others in between are jumped. With A, B, C, D all non-frames and A and B selected, B
// goes above C, then A also goes just above C and so under B: C, A, B, D. Unlike `bring_to_front`,
// frame contents are not added.
bool Scene::bring_forward(std::span<const NodeId> ids)
{
    std::unordered_set<NodeId> selected(ids.begin(), ids.end());
    std::vector<NodeId> order = ids_by_z();
    bool changed = false;
    // The highest selected node goes first, so the selection keeps its relative order.
    for (size_t i = order.size(); i-- > 0;) {
        if (!selected.contains(order[i]))
            continue;
        bool frame = m_nodes.at(order[i]).is_frame();
        for (size_t j = i + 1; j < order.size(); ++j) {
            if (selected.contains(order[j]) || m_nodes.at(order[j]).is_frame() != frame)
                continue;
            changed |= move_above(order[i], order[j]);
            break;
        }
    }
    return changed;
}

bool Scene::send_backward(std::span<const NodeId> ids)
{
    std::unordered_set<NodeId> selected(ids.begin(), ids.end());
    std::vector<NodeId> order = ids_by_z();
    bool changed = false;
    // Lowest first here, for the same reason. With C and D selected in A, B, C, D, C goes under B,
    // then D goes just under B and so above C: A, C, D, B.
    for (size_t i = 0; i < order.size(); ++i) {
        if (!selected.contains(order[i]))
            continue;
        bool frame = m_nodes.at(order[i]).is_frame();
        for (size_t j = i; j-- > 0;) {
            if (selected.contains(order[j]) || m_nodes.at(order[j]).is_frame() != frame)
                continue;
            changed |= move_below(order[i], order[j]);
            break;
        }
    }
    return changed;
}

// The next key strictly above `key`: starting from the largest id steps past all nodes sharing it.
// `skip` is the node being moved, whose present key must not limit its new one.
std::optional<ZKey> Scene::key_above(const ZKey& key, NodeId skip) const
{
    for (auto it = m_z_order.upper_bound({ key, LARGEST_ID }); it != m_z_order.end(); ++it)
        if (it->second != skip)
            return it->first;
    return std::nullopt;
}

std::optional<ZKey> Scene::key_below(const ZKey& key, NodeId skip) const
{
    auto it = m_z_order.lower_bound({ key, NodeId {} });
    while (it != m_z_order.begin()) {
        --it;
        if (it->second != skip)
            return it->first;
    }
    return std::nullopt;
}

// Takes a key between the target's and the next different one above, so the node also lands above
// others sharing the target's key. With nothing higher, the upper end is open. Only this node is
// stored; its neighbours keep their keys.
bool Scene::move_above(NodeId id, NodeId target)
{
    const Node* node = get(id);
    const Node* over = get(target);
    if (id == target || !node || !over)
        return false;
    const ZKey lower = over->z;
    std::optional<ZKey> upper = key_above(lower, id);
    std::optional<ZKey> key = ZKey::between(&lower, upper ? &*upper : nullptr);
    if (!key)
        return false;
    return store_with(id, [&](Node& n) { n.z = *key; });
}

bool Scene::move_below(NodeId id, NodeId target)
{
    const Node* node = get(id);
    const Node* under = get(target);
    if (id == target || !node || !under)
        return false;
    // A copy, because the key is still needed after the neighbour search and should not hang on
    // the stored node.
    const ZKey upper = under->z;
    std::optional<ZKey> lower = key_below(upper, id);
    std::optional<ZKey> key = ZKey::between(lower ? &*lower : nullptr, &upper);
    if (!key)
        return false;
    return store_with(id, [&](Node& n) { n.z = *key; });
}

// A child named together with its frame moves once, as the expanded list has no repeats.
// Connectors are passed over because their boxes come from their routes. A move of 0, 0 changes
// nothing and returns an empty list.
std::vector<NodeId> Scene::move_by(std::span<const NodeId> ids, double dx, double dy)
{
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return {};
    std::vector<NodeId> moved;
    for (NodeId id : with_descendants(ids)) {
        const Node* node = get(id);
        if (!node || node->is_connector())
            continue;
        if (store_with(id, [&](Node& n) {
                n.rect.x += dx;
                n.rect.y += dy;
            }))
            moved.push_back(id);
    }
    return moved;
}

bool Scene::resize(NodeId id, Rect rect)
{
    const Node* node = get(id);
    if (!is_finite(rect) || !node || node->is_connector())
        return false;
    // A negative size turns the box round: 10, 0, -10, 5 becomes 0, 0, 10, 5.
    Rect next = normalised(rect);
    return store_with(id, [&](Node& n) {
        if (auto ink = n.kind.as<NodeKind::Ink>()) {
            // Ink points are relative to the box corner, so they scale with its size and ignore
            // its position. From 100 by 50 to 200 by 50, the point (10, 5) becomes (20, 5). A
            // stroke with almost no width or height keeps factor 1 on that axis, which avoids
            // dividing by zero. The old box is needed here, so it is replaced only afterwards.
            double sx = n.rect.w > 1e-9 ? next.w / n.rect.w : 1.0;
            double sy = n.rect.h > 1e-9 ? next.h / n.rect.h : 1.0;
            if (sx != 1.0 || sy != 1.0)
                for (V2& p : ink->points)
                    p = { p.x * sx, p.y * sy };
        }
        n.rect = next;
    });
}

} // namespace orvilan_canvas_core::scene
