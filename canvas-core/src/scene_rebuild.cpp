// Turning a loaded node list into a consistent scene. Nothing is refused: what cannot be placed is set
// aside for the document to keep, bad frame links are cut and clashing keys are given fresh values.
#include "orvilan_canvas_core/scene.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace orvilan_canvas_core::scene {

namespace {

using Placed = std::pair<size_t, Node>;

// An id with no placed node gives false, so a connector whose end was set aside or never loaded is
// set aside too.
bool may_carry_connector(const std::unordered_map<NodeId, Node>& nodes, NodeId id)
{
    auto found = nodes.find(id);
    return found != nodes.end() && found->second.kind.is_connectable();
}

// Hash map order is unspecified. Walking ids upwards makes the result repeatable, because which
// link of a loop is cut depends on the node visited first.
std::vector<NodeId> ascending_ids(const std::unordered_map<NodeId, Node>& nodes)
{
    std::vector<NodeId> ids;
    ids.reserve(nodes.size());
    for (const auto& entry : nodes)
        ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

uint64_t cut_bad_frame_links(std::unordered_map<NodeId, Node>& nodes, const std::vector<NodeId>& ids)
{
    uint64_t cut = 0;
    for (NodeId id : ids) {
        Node& node = nodes.at(id);
        if (!node.frame)
            continue;
        auto holder = nodes.find(*node.frame);
        // Three cases are cut: a node framed by itself, a frame id with no placed node, and a
        // holder that is not a frame.
        if (*node.frame == id || holder == nodes.end() || !holder->second.is_frame()) {
            node.frame.reset();
            ++cut;
        }
    }
    return cut;
}

// Counts holders instead of remembering them. Without a loop a chain passes at most nodes.size() -
// 1 holders, so reaching nodes.size() with a link still to follow proves a repeat. A node that
// merely leads into a loop gives true as well.
bool frame_chain_loops(const std::unordered_map<NodeId, Node>& nodes, const Node& node)
{
    uint64_t steps = 0;
    std::optional<NodeId> cursor = node.frame;
    while (cursor) {
        auto holder = nodes.find(*cursor);
        if (holder == nodes.end())
            return false;
        ++steps;
        if (!holder->second.frame)
            return false;
        if (steps >= nodes.size())
            return true;
        cursor = holder->second.frame;
    }
    return false;
}

uint64_t cut_frame_cycles(std::unordered_map<NodeId, Node>& nodes, const std::vector<NodeId>& ids)
{
    uint64_t cut = 0;
    for (NodeId id : ids) {
        Node& node = nodes.at(id);
        // Each cut is seen by the checks after it. With 1 framed by 2 and 2 by 1, node 1 loses its
        // link, then the chain from 2 ends at 1 and is kept.
        if (node.frame && frame_chain_loops(nodes, node)) {
            node.frame.reset();
            ++cut;
        }
    }
    return cut;
}

// Keeps the loaded stacking order, ties broken by id, giving fresh keys where keys clash.
uint64_t rekey(std::unordered_map<NodeId, Node>& nodes)
{
    std::vector<std::pair<ZKey, NodeId>> pairs;
    pairs.reserve(nodes.size());
    for (const auto& [id, node] : nodes)
        pairs.emplace_back(node.z, id);
    std::sort(pairs.begin(), pairs.end());
    uint64_t rekeyed = 0;
    for (size_t i = 1; i < pairs.size(); ++i) {
        // Compared with the live key, not the loaded one, since the node before may just have been
        // given a fresh key. Loaded keys a, a, a, b keep the first a and b; the two between get
        // new keys, each placed after the one before.
        const ZKey& previous = nodes.at(pairs[i - 1].second).z;
        if (pairs[i].first > previous)
            continue;
        // The loaded keys are sorted, so the first greater one can be found by halving.
        auto next = std::upper_bound(pairs.begin() + static_cast<ptrdiff_t>(i) + 1, pairs.end(), previous,
            [](const ZKey& key, const auto& pair) { return key < pair.first; });
        std::optional<ZKey> key
            = next == pairs.end() ? previous.after() : ZKey::between(&previous, &next->first);
        // With no key to be had in between, the one after the previous is used. If that reaches or
        // passes later loaded keys, their own turns in this loop move them on.
        nodes.at(pairs[i].second).z = key ? std::move(*key) : previous.after();
        ++rekeyed;
    }
    return rekeyed;
}

} // namespace

std::pair<Scene, Repairs> Scene::from_nodes(std::vector<Node> nodes, uint64_t saved_next_id)
{
    Scene scene;
    Repairs repairs;
    std::vector<Placed> set_aside;
    std::vector<Placed> waiting;
    std::unordered_set<NodeId> taken;
    std::optional<uint64_t> largest;
    for (size_t position = 0; position < nodes.size(); ++position) {
        Node& node = nodes[position];
        // Counted before any node is set aside, so the next id also lies beyond the ids of dropped
        // nodes.
        largest = std::max(largest.value_or(0), node.id.value);
        // The rectangle is tested first, so a node with a non-finite one does not claim its id and
        // a later node may still use it. Among finite ones the first holder of an id wins.
        if (!is_finite(node.rect) || !taken.insert(node.id).second) {
            set_aside.emplace_back(position, std::move(node));
            continue;
        }
        node.rect = normalised(node.rect);
        // Connectors wait until the other nodes are placed, because their ends may come later in
        // the list.
        if (node.is_connector())
            waiting.emplace_back(position, std::move(node));
        else
            scene.m_nodes.emplace(node.id, std::move(node));
    }
    for (auto& [position, node] : waiting) {
        auto ends = node.kind.as<NodeKind::Connector>();
        if (may_carry_connector(scene.m_nodes, ends->from.node)
            && may_carry_connector(scene.m_nodes, ends->to.node))
            scene.m_nodes.emplace(node.id, std::move(node));
        else
            set_aside.emplace_back(position, std::move(node));
    }
    // Two passes filled this list, so sorting by position brings back the loaded order.
    std::stable_sort(set_aside.begin(), set_aside.end(),
        [](const Placed& a, const Placed& b) { return a.first < b.first; });
    for (auto& placed : set_aside)
        repairs.dropped.push_back(std::move(placed.second));

    std::vector<NodeId> ids = ascending_ids(scene.m_nodes);
    // Broken links go before loops are looked for, and keys are settled before any node is
    // indexed.
    repairs.unframed = cut_bad_frame_links(scene.m_nodes, ids);
    repairs.unframed += cut_frame_cycles(scene.m_nodes, ids);
    repairs.rekeyed = rekey(scene.m_nodes);
    for (NodeId id : ids)
        scene.index(scene.m_nodes.at(id));
    for (NodeId id : ids)
        scene.reroute(id);

    constexpr uint64_t LARGEST = std::numeric_limits<uint64_t>::max();
    uint64_t after_largest = largest ? (*largest == LARGEST ? LARGEST : *largest + 1) : 1;
    scene.m_next_id = std::max(saved_next_id, after_largest);
    return { std::move(scene), std::move(repairs) };
}

} // namespace orvilan_canvas_core::scene
