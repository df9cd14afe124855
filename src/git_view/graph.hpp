// The lane layout of a repository's loaded commits (newest first, in git's date order): one node per
// commit, polylines for the lanes from a child down to its parent, and curves where a merge joins a
// lane already waiting for its parent. Coordinates are in lane units: column k has x = k + 0.5, row r
// has its centre at y = r + 0.5; y grows downward.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace git_view::graph {

/// One commit of input, in row order.
struct GraphInput {
    /// Parent rows, first parent first; a parent that is not loaded has an index at or above the
    /// row count, the same for every child of that parent.
    std::vector<uint32_t> parents;
    uint32_t index { 0 };
    bool is_head { false };
    bool on_head_history { false };
};

struct GraphPoint {
    float x { 0 };
    float y { 0 };
    bool operator==(const GraphPoint&) const = default;
};

/// A polyline whose y never decreases.
struct GraphPath {
    std::vector<GraphPoint> points;
    uint8_t colour { 0 }; ///< lane colour index 0 to 9
    bool on_head_history { false };
    bool operator==(const GraphPath&) const = default;
};

struct GraphSegment {
    GraphPoint from;
    GraphPoint to;
    uint8_t colour { 0 };
    bool on_head_history { false };
    bool operator==(const GraphSegment&) const = default;
};

/// A merge line: it leaves the merge commit sideways and bends down into the lane it joins.
struct GraphCurve {
    GraphPoint from;
    GraphPoint control;
    GraphPoint to;
    uint8_t colour { 0 }; ///< the colour of the lane joined
    bool on_head_history { false };
    bool operator==(const GraphCurve&) const = default;
};

enum class GraphNodeKind : uint8_t { Plain = 0, Head = 1, Merge = 2 };

struct GraphNode {
    float x { 0 };
    float y { 0 };
    uint8_t colour { 0 };
    GraphNodeKind kind { GraphNodeKind::Plain };
    bool on_head_history { false };
    bool operator==(const GraphNode&) const = default;
};

struct GraphRow {
    float width { 0 }; ///< the right edge of the graph in this row
    uint8_t colour { 0 };
    bool on_head_history { false };
    bool operator==(const GraphRow&) const = default;
};

inline constexpr uint32_t BUCKET_ROWS = 32;

/// Computed once per snapshot and never changed; shared read-only between threads.
struct CommitGraph {
    std::vector<GraphPath> paths;
    std::vector<GraphCurve> curves;
    std::vector<GraphNode> nodes; ///< one per commit, index = row
    std::vector<GraphRow> rows; ///< one per commit, index = row
    std::vector<GraphSegment> segments;
    /// Bucket b lists the segments (curves) that touch rows 32·b to 32·b + 31, ascending.
    std::vector<std::vector<uint32_t>> segment_buckets;
    std::vector<std::vector<uint32_t>> curve_buckets;
    float width { 0 };

    /// Indices into `segments` and `curves` of the items touching rows `start` to `end` (exclusive),
    /// ascending, without repeats.
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> visible(uint32_t start, uint32_t end) const;
};

CommitGraph layout(const std::vector<GraphInput>& inputs);

} // namespace git_view::graph
