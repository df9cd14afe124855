// The scene's spatial index: a uniform hash of square cells, answering area queries in stacking order.
#pragma once

#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/ids.hpp"
#include "orvilan_canvas_core/zindex.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace orvilan_canvas_core::grid {

using geom::Rect;
using scene::NodeId;

/// An inclusive range of cells.
struct Span {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
    bool operator==(const Span&) const = default;
};

/// One indexed node. Without a span it lives in the overflow set instead of in cells.
struct Entry {
    zindex::ZKey z;
    Rect rect;
    std::optional<Span> span;
};

class Grid {
public:
    /// Rectangles covering more cells than this go to the overflow set.
    static constexpr int64_t MAX_SPAN_CELLS = 1024;

    explicit Grid(double cell_size = 3000.0);
    /// A copy's cells point into its own entries.
    Grid(const Grid& other);
    Grid& operator=(const Grid& other);
    Grid(Grid&&) noexcept = default;
    Grid& operator=(Grid&&) noexcept = default;

    /// Indexes the node, replacing any earlier entry of the id.
    void insert(NodeId id, const Rect& rect, zindex::ZKey z);
    /// False when the id was not indexed.
    bool remove(NodeId id);
    /// Moves the entry to a new rectangle, keeping its key; false when the id was not indexed.
    bool set_rect(NodeId id, const Rect& rect);
    /// Ids whose rectangles meet `rect`, edges included, ascending by (key, id), each once.
    std::vector<NodeId> query(const Rect& rect) const;

    /// The cells a rectangle occupies, or none for the overflow set.
    std::optional<Span> span_of(const Rect& rect) const;
    double cell_size() const { return m_cell_size; }
    size_t populated_cells() const { return m_cells.size(); }
    const Entry* entry(NodeId id) const;
    const std::set<NodeId>& overflow() const { return m_overflow; }

private:
    void bucket(NodeId id, const Entry& entry);
    void unbucket(NodeId id, const std::optional<Span>& span);

    /// A node in a cell, with its rectangle and its key: a query tests and orders the many nodes of the
    /// cells it meets without looking each up. `z` points into the node's entry, which outlives it.
    struct Placed {
        NodeId id;
        Rect rect;
        uint64_t prefix; // the key's first eight bytes as one number
        const zindex::ZKey* z;
    };

    double m_cell_size;
    std::unordered_map<uint64_t, std::vector<Placed>> m_cells;
    std::unordered_map<NodeId, Entry> m_entries;
    std::set<NodeId> m_overflow;
};

} // namespace orvilan_canvas_core::grid
