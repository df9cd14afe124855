// The in-memory canvas: every node, the indexes derived from them, the selection and the one open edit
// transaction. Nodes change only through `put` and `take`, which keep the indexes consistent, let the
// open recording capture before-states and bump `revision`. Single-threaded; one owner.
#pragma once

#include "orvilan_canvas_core/grid.hpp"
#include "orvilan_canvas_core/history.hpp"
#include "orvilan_canvas_core/node.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvilan_canvas_core::scene {

/// Stacking order, bottom first: by key bytes, then id.
using ZOrder = std::set<std::pair<ZKey, NodeId>>;

/// What rebuilding a loaded scene repaired.
struct Repairs {
    /// Nodes set aside instead of placed, in input order.
    std::vector<Node> dropped;
    uint64_t rekeyed = 0;
    uint64_t unframed = 0;
};

class Scene {
public:
    static constexpr double CELL_SIZE = 3000.0;

    Scene();

    /// Builds a consistent scene from loaded nodes, repairing what it must.
    static std::pair<Scene, Repairs> from_nodes(std::vector<Node> nodes, uint64_t saved_next_id);

    // Reading.
    const Node* get(NodeId id) const;
    /// Every node, ascending id (a stable order, unlike the map's own).
    std::vector<const Node*> iter() const;
    size_t size() const { return m_nodes.size(); }
    bool is_selected(NodeId id) const { return m_selection.contains(id); }
    /// A deep copy of everything, the open recording and `revision` included.
    Scene clone() const { return *this; }
    const std::set<NodeId>& selection() const { return m_selection; }
    const ZOrder& z_order() const { return m_z_order; }
    const grid::Grid& grid() const { return m_grid; }
    uint64_t revision() const { return m_revision; }
    /// Tells this scene from every other one, its own copies included.
    uint64_t lineage() const { return m_lineage.value; }
    /// The nodes put or taken after `revision` of the scene of `lineage`, with the connectors that
    /// followed them; ids may repeat. None when that is no longer known (another scene, or too long ago).
    std::optional<std::vector<NodeId>> changed_since(uint64_t lineage, uint64_t revision) const;
    uint64_t next_id() const { return m_next_id; }
    void set_next_id(uint64_t next_id) { m_next_id = next_id; }
    /// The open transaction; a caller may open one by storing a `Recording` into an empty slot.
    std::optional<history::Recording>& recording() { return m_recording; }
    const std::optional<history::Recording>& recording() const { return m_recording; }

    // Primitives: every other writer builds on these two.
    void put(Node node);
    std::optional<Node> take(NodeId id);

    // Editing.
    /// A new node on top of every other, with a normalised box; returns its id.
    NodeId insert(NodeKind kind, Rect rect);
    /// Removes the node with its connectors; its children move one frame up.
    bool remove(NodeId id);
    /// Runs `change` on a copy of the node and stores it when it differs; the id cannot change and
    /// the frame changes only through `set_frame`. True when the node or its frame changed.
    template <typename F> bool update(NodeId id, F&& change)
    {
        auto copy = copy_of(id);
        if (!copy)
            return false;
        std::forward<F>(change)(*copy);
        return store_update(id, std::move(*copy));
    }
    /// True when this call opened the recording; an open one is joined, untouched.
    bool begin(std::string label);
    /// Restores every captured before-state and the next id; true when a recording was open.
    bool rollback();

    // Selection.
    bool select();
    bool select(NodeId id);
    bool select(std::span<const NodeId> ids);
    bool add_to_selection(NodeId id);
    bool deselect(NodeId id);

    // Frames, groups and stacking.
    std::vector<NodeId> children(NodeId frame) const;
    std::vector<NodeId> descendants(NodeId frame) const;
    std::vector<NodeId> with_descendants(std::span<const NodeId> ids) const;
    std::vector<NodeId> with_groups(std::span<const NodeId> ids) const;
    /// Members bottom to top.
    std::vector<NodeId> group_members(GroupId group) const;
    std::vector<NodeId> sorted_by_z(std::span<const NodeId> ids) const;
    std::vector<NodeId> ids_by_z() const;
    /// The topmost frame containing the point, edges included.
    std::optional<NodeId> frame_at(V2 point, std::span<const NodeId> ignore) const;
    bool in_selected_frame(NodeId id) const;
    std::optional<Rect> bounds() const;
    std::optional<Rect> bounds_of(std::span<const NodeId> ids) const;
    std::optional<Rect> selection_bounds() const;

    /// Refuses frames that are not frames, the node itself and cycles.
    bool set_frame(NodeId id, std::optional<NodeId> frame);
    /// A group id from the id counter that no node carries yet.
    GroupId fresh_group_id();
    void settle_into_frames(NodeId id);
    std::optional<GroupId> group(std::span<const NodeId> ids);
    bool ungroup(std::span<const NodeId> ids);
    bool bring_to_front(std::span<const NodeId> ids);
    bool send_to_back(std::span<const NodeId> ids);
    bool bring_forward(std::span<const NodeId> ids);
    bool send_backward(std::span<const NodeId> ids);
    bool move_above(NodeId id, NodeId target);
    bool move_below(NodeId id, NodeId target);
    /// Moves the nodes and their frame contents; connectors follow by re-routing. Returns the moved.
    std::vector<NodeId> move_by(std::span<const NodeId> ids, double dx, double dy);
    bool resize(NodeId id, Rect rect);

    // Connectors.
    std::optional<NodeId> connect(connector::Binding from, connector::Binding to, connector::Route route);
    /// The node a connector end dropped at the point would bind to; radius in world units.
    std::optional<NodeId> bind_target(std::span<const NodeId> excluded, V2 point, double radius) const;
    void reroute(NodeId connector_id);
    void reroute_bound(NodeId id);
    /// Connectors bound to the node, ascending; still listed after the node itself is gone.
    std::vector<NodeId> connectors_of(NodeId id) const;
    /// The cached polyline, or none when an end is missing or the id is not a connector.
    const std::vector<V2>* connector_points(NodeId id) const;

    // Hit testing. `slop.x` is the stroke tolerance, `slop.y` a frame's title band, world units.
    /// Nodes under the point, topmost first, frames after every other node.
    std::vector<NodeId> hits(V2 point, V2 slop) const;
    std::optional<NodeId> hit_test(V2 point, V2 slop) const;
    bool node_hit(const Node& node, V2 point, V2 slop) const;
    /// Unlocked nodes a selection box takes, bottom to top.
    std::vector<NodeId> marquee(const Rect& box) const;

private:
    NodeId fresh_id();
    std::optional<Node> copy_of(NodeId id) const;
    bool store_update(NodeId id, Node edited);
    void index(const Node& node);
    void unindex(const Node& node);
    /// Stores the node with one field changed when that changes it; true when stored.
    template <typename F> bool store_with(NodeId id, F&& change)
    {
        auto copy = copy_of(id);
        if (!copy)
            return false;
        std::forward<F>(change)(*copy);
        if (*copy == *get(id))
            return false;
        put(std::move(*copy));
        return true;
    }
    std::optional<ZKey> key_above(const ZKey& key, NodeId skip) const;
    std::optional<ZKey> key_below(const ZKey& key, NodeId skip) const;
    void clear_lone_group_member(GroupId group);

    void note_change(NodeId id);

    // A copy starts a lineage of its own: its changes from then on are not the original's.
    struct Lineage {
        static uint64_t fresh();
        uint64_t value = fresh();
        Lineage() = default;
        Lineage(const Lineage&)
            : value(fresh())
        {
        }
        Lineage(Lineage&&) noexcept = default;
        Lineage& operator=(const Lineage&)
        {
            value = fresh();
            return *this;
        }
        Lineage& operator=(Lineage&&) noexcept = default;
        ~Lineage() = default;
    };
    static constexpr size_t CHANGES_KEPT = 4096;

    std::optional<history::Recording> m_recording;
    Lineage m_lineage;
    /// (revision the change made, id), oldest first; complete for every revision above `m_changes_from`.
    std::vector<std::pair<uint64_t, NodeId>> m_changes;
    uint64_t m_changes_from = 0;
    std::unordered_map<NodeId, Node> m_nodes;
    grid::Grid m_grid { CELL_SIZE };
    std::unordered_map<NodeId, std::set<NodeId>> m_children;
    std::unordered_map<NodeId, std::set<NodeId>> m_attached;
    std::unordered_map<NodeId, std::vector<V2>> m_routes;
    uint64_t m_next_id = 1;
    ZOrder m_z_order;
    std::set<NodeId> m_selection;
    uint64_t m_revision = 0;
};

/// Whether the polyline has a point in the box or a segment crossing its outline.
bool polyline_touches_rect(std::span<const V2> points, const Rect& rect);

/// A box with finite numbers made non-negative in size: x = min(x, x + w), |w|, likewise y.
Rect normalised(const Rect& rect);
bool is_finite(const Rect& rect);

} // namespace orvilan_canvas_core::scene
