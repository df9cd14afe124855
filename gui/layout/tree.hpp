// The flex engine: a flat tree of layout nodes rebuilt each frame, resolved in floats without rounding.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/core/unique_fn.hpp"
#include "gui/layout/style.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace gui::layout {

/// Index of a node in its tree; valid until the tree's next clear().
using NodeId = uint32_t;
inline constexpr NodeId NO_NODE = UINT32_MAX;

/// The space a node may take along one axis: a definite length, or a min-/max-content probe.
struct AvailableSpace {
    enum class Kind : uint8_t { Definite, MinContent, MaxContent };

    Kind kind = Kind::MaxContent;
    float value = 0; // pixels, when Definite

    static constexpr AvailableSpace definite(float pixels) { return { Kind::Definite, pixels }; }
    static constexpr AvailableSpace min_content() { return { Kind::MinContent, 0 }; }
    static constexpr AvailableSpace max_content() { return { Kind::MaxContent, 0 }; }
    constexpr bool is_definite() const { return kind == Kind::Definite; }
    bool operator==(const AvailableSpace&) const = default;
};

struct AvailableSize {
    AvailableSpace width;
    AvailableSpace height;
};

/// What a leaf's measure function is asked, for its content box (padding and border already removed).
/// A known side is fixed by the layout (stretched, flexed or styled) and its available space is that size.
/// Text wraps at the known width, else at a definite available width; min-content means the widest
/// unbreakable piece, max-content the unwrapped text.
struct MeasureInput {
    std::optional<float> known_width;
    std::optional<float> known_height;
    AvailableSize available;
};
/// Returns the content size. Called on the layout thread during compute(); results are cached per
/// (node, input) until clear(), so the function must not depend on anything that changes meanwhile.
using MeasureFn = UniqueFn<Size(const MeasureInput&)>;

/// Where a node landed.
struct NodeLayout {
    Bounds bounds; // border box, relative to the parent's border box (before the parent scrolls)
    /// Scrollable extent from the padding-box origin: the children's margin boxes (and visible overflow)
    /// plus the trailing padding; at least the padding box.
    Size content_size;
    Edges<float> border;
    Edges<float> padding;

    /// The padding box, relative to the node's own border box: the viewport of a scroll container.
    Bounds padding_box() const;
    /// How far a scroll container can scroll on each axis: content minus viewport, never below 0.
    Point max_scroll() const;
};

/// Nodes, styles and measure functions for one frame. Build with add_node()/add_leaf() (children first,
/// or append_child() later), call compute() for each root, read layout(). clear() drops the nodes but
/// keeps every buffer, so a frame of the same shape allocates nothing. A subtree whose styles, shape and
/// leaf keys equal one of the last frame's, asked for the same space, takes that frame's results instead
/// of being laid out again; a leaf without a key (and every ancestor of it) is always laid out afresh.
/// Not thread-safe.
class LayoutTree {
public:
    LayoutTree();
    ~LayoutTree();
    LayoutTree(LayoutTree&&) noexcept;
    LayoutTree& operator=(LayoutTree&&) noexcept;

    /// Drops every node, measure function and cached measure.
    void clear();
    /// A container; the children (made earlier, without a parent) are appended in order.
    NodeId add_node(const Style& style, std::span<const NodeId> children = {});
    /// A leaf whose content size comes from `measure` (text, images). `key` names everything the measure's
    /// answers depend on: two leaves of equal style and key must measure alike, in this frame and the next.
    NodeId add_leaf(const Style& style, MeasureFn measure, std::optional<uint64_t> key = std::nullopt);
    void append_child(NodeId parent, NodeId child);
    /// Replaces a node's style before compute(); results already computed are not invalidated.
    void set_style(NodeId node, const Style& style);

    /// Lays out the subtree of `root` (a node without a parent: the window root, an anchored overlay, a
    /// zoomed world) in the given space. An auto width fills a definite available width; an auto height
    /// takes the content. The root's bounds start at (0, 0); its margins and insets are ignored.
    void compute(NodeId root, AvailableSize available);

    const NodeLayout& layout(NodeId node) const;
    const Style& style(NodeId node) const;
    NodeId parent(NodeId node) const;
    size_t node_count() const;
    /// Measure functions actually called since clear(); the rest were answered from the cache.
    size_t measure_calls() const;
    /// Subtrees since clear() whose layout was taken from the last frame's.
    size_t reused_subtrees() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace gui::layout
