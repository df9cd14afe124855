// Internals of the layout tree shared by tree.cpp (nodes, cache, leaves, absolute children) and flex.cpp.
#pragma once

#include "gui/layout/tree.hpp"

#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace gui::layout {

inline constexpr float UNKNOWN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float UNBOUNDED = std::numeric_limits<float>::infinity();

inline bool is_known(float value)
{
    return !std::isnan(value);
}
inline bool same(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
/// CSS clamping: the minimum wins over the maximum.
inline float clamp_size(float value, float min, float max)
{
    return std::max(std::min(value, max), min);
}
/// A length against a reference that may be unknown; auto and unresolvable percentages are UNKNOWN.
inline float resolve(Dimension length, float reference)
{
    switch (length.unit) {
    case Dimension::Unit::Px:
        return length.value;
    case Dimension::Unit::Percent:
        return length.value * reference; // NaN stays NaN
    case Dimension::Unit::Auto:
        break;
    }
    return UNKNOWN;
}
/// Padding, margins and gaps: unknown resolves to 0.
inline float resolve_or_zero(Dimension length, float reference)
{
    float value = resolve(length, reference);
    return is_known(value) ? value : 0.0f;
}

/// Index 0 is the horizontal axis, 1 the vertical.
using Pair = std::array<float, 2>;

enum class RunMode : uint8_t { Size, Layout };

struct Inputs {
    Pair known { UNKNOWN, UNKNOWN }; // border box
    Pair parent { UNKNOWN, UNKNOWN }; // the reference box for percentages
    std::array<AvailableSpace, 2> available; // for the border box
};

/// A node's style resolved against its reference box.
struct Box {
    Pair size; // styled border-box size, UNKNOWN when auto
    Pair min; // resolved minimum, at least padding + border
    Pair max; // UNBOUNDED when none
    Pair padding_border; // sums per axis
    Edges<float> padding;
    Edges<float> border;
};
Box resolve_box(const Style& style, Pair reference);
float start_edge(const Edges<float>& edges, int axis);
float end_edge(const Edges<float>& edges, int axis);

/// A subtree's fingerprint: its styles, shape and leaf keys. VOLATILE marks a subtree that cannot be
/// reused (a leaf without a key below it, or a node changed after its parent was made); PENDING one not
/// hashed yet (most nodes of fixed size never are).
inline constexpr uint64_t VOLATILE = 0;
inline constexpr uint64_t PENDING = 1;

struct Links {
    NodeId parent = NO_NODE;
    NodeId first_child = NO_NODE;
    NodeId last_child = NO_NODE;
    NodeId next_sibling = NO_NODE;
    uint32_t child_begin = 0;
    uint32_t child_count = 0;
    int32_t measure = -1;
    uint64_t print = PENDING;
};

struct CacheEntry {
    Inputs inputs;
    Pair size;
};
/// Measures per node per frame: max-content, min-content, the final width, and their stretched forms.
inline constexpr size_t CACHE_SLOTS = 6;
struct NodeCache {
    uint8_t used = 0;
    uint8_t next = 0;
    bool uses_parent = false; // the style has percentages of its own, so the parent size is part of the key
    bool laid = false; // a reusable container laid out at laid_at
};

/// A flex item while its container runs (flex.cpp).
struct FlexItem {
    NodeId node = NO_NODE;
    AlignItems align = AlignItems::Stretch;
    bool frozen = false;
    bool min_ready = false; // min[main] holds the automatic minimum (or a definite one)
    bool content_basis = false; // the base size is the max-content size
    bool pending_percent = false; // a percentage basis waiting for the container's main size
    uint8_t auto_margins = 0; // MAIN_START | MAIN_END | CROSS_START | CROSS_END
    float grow = 0;
    float shrink = 0;
    Pair size {};
    Pair min {};
    Pair max {};
    Pair padding_border {};
    std::array<float, 4> margin {}; // main start, main end, cross start, cross end
    float content_cross = UNKNOWN; // the cross size to measure content with
    float basis = 0;
    float hypothetical_main = 0;
    float target_main = 0;
    float violation = 0;
    float hypothetical_cross = 0;
    float target_cross = 0;
    float offset_main = 0;
    float offset_cross = 0;

    float outer_main(float main) const { return main + margin[0] + margin[1]; }
    float margins_cross() const { return margin[2] + margin[3]; }
};

struct FlexLine {
    uint32_t begin = 0;
    uint32_t end = 0;
    float cross = 0;
    float offset = 0;
};

/// What one frame leaves for the next to reuse.
struct Generation {
    std::vector<Links> links;
    std::vector<NodeId> children;
    std::vector<NodeLayout> layouts;
    std::vector<NodeCache> caches;
    std::vector<CacheEntry> cache_entries;
    std::vector<Inputs> laid_at; // the inputs of a container's latest Layout run
    std::vector<NodeId>
        table; // open addressing by fingerprint, NO_NODE where empty; none when nothing was hashed

    std::span<const NodeId> children_of(NodeId node) const
    {
        const Links& link = links[node];
        return { children.data() + link.child_begin, link.child_count };
    }
};

struct LayoutTree::Impl {
    std::vector<Style> styles;
    std::vector<Links> links;
    std::vector<NodeLayout> layouts;
    std::vector<Box> boxes; // resolved once at add() for styles without percentages
    std::vector<NodeCache> caches;
    std::vector<CacheEntry> cache_entries; // CACHE_SLOTS per node; only grows, so clear() costs nothing
    std::vector<MeasureFn> measures;
    std::vector<Inputs> laid_at; // only grows, as cache_entries
    Generation previous;
    size_t reused = 0;
    std::vector<NodeId> hashed; // the nodes whose prints were reckoned this frame
    std::vector<std::pair<NodeId, NodeId>> copy_stack;
    std::vector<NodeId> children; // flattened child lists, rebuilt when nodes changed
    bool children_dirty = false;
    /// Nodes below this index have flattened lists; a later compute (a list's rows, laid out after the
    /// window's tree) flattens only the nodes added since, unless an older node gained a child.
    NodeId flattened = 0;
    size_t measure_calls = 0;

    // Per recursion depth, so a container's items survive its children's layouts and keep their buffers.
    std::deque<std::vector<FlexItem>> item_stack;
    std::deque<std::vector<FlexLine>> line_stack;
    size_t depth = 0;

    NodeId add(const Style& style, int32_t measure);
    void link(NodeId parent, NodeId child);
    void make_volatile(NodeId node);
    uint64_t print_of(NodeId node);
    /// The last frame's node with the same fingerprint, or NO_NODE.
    NodeId previous_match(NodeId node);
    void keep_for_next_frame();
    /// The last frame's answer for a node of the same fingerprint asked the same, or nothing.
    [[gnu::noinline]] std::optional<Pair> reuse_previous(
        NodeId node, const Inputs& inputs, const Box& box, RunMode mode);
    /// Takes the last frame's results for a whole subtree of the same shape.
    void copy_previous(NodeId from, NodeId to);
    Box box_of(NodeId node, Pair reference) const
    {
        return caches[node].uses_parent ? resolve_box(styles[node], reference) : boxes[node];
    }
    void flatten_children();
    std::span<const NodeId> children_of(NodeId node) const
    {
        const Links& link = links[node];
        return { children.data() + link.child_begin, link.child_count };
    }

    /// The border-box size of `node`; in Layout mode also writes its own size, edges and content size
    /// and the bounds of its subtree (its own origin is written by the caller).
    Pair compute_node(NodeId node, const Inputs& inputs, RunMode mode);
    Pair compute_leaf(NodeId node, const Inputs& inputs, const Box& box, Pair known, RunMode mode);
    /// Flex and block containers (flex.cpp).
    Pair compute_container(NodeId node, const Inputs& inputs, const Box& box, Pair known, RunMode mode);
    void write_own_layout(NodeId node, const Box& box, Pair size);
    void layout_absolute_children(NodeId node, const Box& box, Pair size);
    void finish_content_size(NodeId node, const Box& box, Pair size);

    const Pair* find_cached(NodeId node, const Inputs& inputs) const;
    void store_cached(NodeId node, const Inputs& inputs, Pair size);
};

} // namespace gui::layout
