// Undo and redo. A `Recording` is the open edit transaction of a scene; `History` turns a closed one
// into an undo step of whole before- and after-states, so undo needs no knowledge of the operation.
#pragma once

#include "orvilan_canvas_core/node.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvilan_canvas_core::scene {
class Scene;
}

namespace orvilan_canvas_core::history {

using scene::Node;
using scene::NodeId;

/// The open transaction: each touched node's state before its first change.
struct Recording {
    Recording(std::string label, uint64_t next_id);

    /// Keeps the state only at the first capture of the id.
    void capture(NodeId id, const Node* current);

    std::string label;
    /// Ids in the order of their first capture.
    std::vector<NodeId> order;
    /// None: the transaction created the node.
    std::unordered_map<NodeId, std::optional<Node>> before;
    /// The scene's next id when the recording opened.
    uint64_t next_id = 1;
};

/// One node's change inside a step; `before` never equals `after`.
struct Entry {
    std::optional<Node> before;
    std::optional<Node> after;
    NodeId id;
};

/// One undo step.
struct Change {
    std::string label;
    std::vector<Entry> entries;
    std::optional<std::string> merge_key;
    uint64_t next_before = 1;
    uint64_t next_after = 1;
};

/// Folds the newer step into the older one; entries that end where they started are dropped.
void merge(Change& older, Change newer);

class History {
public:
    static constexpr size_t MAX_STEPS = 500;

    /// Closes the scene's recording into one step (folded into the newest one when both carry the
    /// same merge key); true when anything changed.
    bool commit(scene::Scene& scene, std::optional<std::string> merge_key = std::nullopt);
    /// The label of the undone step; none while a recording is open or with nothing to undo.
    std::optional<std::string> undo(scene::Scene& scene);
    std::optional<std::string> redo(scene::Scene& scene);

    /// The newest step takes no further merges: a later edit with its key starts a step of its own.
    void seal();

    const std::deque<Change>& undo_steps() const { return m_undo; }
    const std::vector<Change>& redo_steps() const { return m_redo; }
    /// Grows with every commit that changed something, every undo and every redo.
    uint64_t revision() const { return m_revision; }

private:
    std::deque<Change> m_undo;
    std::vector<Change> m_redo;
    uint64_t m_revision = 0;
};

} // namespace orvilan_canvas_core::history
