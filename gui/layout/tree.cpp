/*
 * Builds a frame's tree of boxes and resolves each node's size, border, padding and scrollable
 * extent. Nodes are indices into parallel arrays, and compute() first flattens the sibling links
 * into contiguous child ranges, then descends through compute_node() in one of two modes: Size
 * only answers how big a node is, Layout also records where things land. A request tries the
 * cheapest source first: sizes already fixed, then this frame's cache, then a matching subtree of
 * the last frame, then a real run. clear() ends a frame by swapping its results into `previous`,
 * where fingerprints of style, shape and leaf key find them again.
 */
#include "gui/layout/tree.hpp"

#include "gui/layout/tree_detail.hpp"

#include <bit>
#include <cassert>

namespace gui::layout {

// Turns whichever alternative the variant holds into a Dimension. Each alternative needs a
// Dimension constructor of its own: one that only converted back to Length would pick this
// constructor again and recurse without end.
Dimension::Dimension(const Length& length)
{
    *this = std::visit([](auto value) { return Dimension(value); }, length);
}

Bounds NodeLayout::padding_box() const
{
    // The origin skips the left and top border, and the size loses both borders of its axis.
    // Borders thicker than the box leave a size of 0: a width of 10 with borders of 6 and 6 gives
    // 0, not -2.
    return { { border.left, border.top },
        { std::max(0.0f, bounds.size.width - border.left - border.right),
            std::max(0.0f, bounds.size.height - border.top - border.bottom) } };
}

Point NodeLayout::max_scroll() const
{
    // Both sizes are measured from the padding-box origin, so their difference is the scroll
    // range: content 225 wide in a padding box 100 wide scrolls by up to 125.
    Bounds viewport = padding_box();
    return { std::max(0.0f, content_size.width - viewport.size.width),
        std::max(0.0f, content_size.height - viewport.size.height) };
}

// Axis 0 is horizontal and any other value vertical, the same order as the two slots of a Pair.
float start_edge(const Edges<float>& edges, int axis)
{
    return axis == 0 ? edges.left : edges.top;
}

float end_edge(const Edges<float>& edges, int axis)
{
    return axis == 0 ? edges.right : edges.bottom;
}

// Sizes here are border-box sizes: padding and border count as part of them. The result depends on
// `reference` only through percentages, which is why add() can resolve a style without them once
// and keep the box.
Box resolve_box(const Style& style, Pair reference)
{
    Box box;
    // Padding percentages follow the reference width on both axes, as in CSS; negative edges count as 0.
    auto edge = [&](Dimension length) { return std::max(0.0f, resolve_or_zero(length, reference[0])); };
    box.padding = { edge(style.padding.top), edge(style.padding.right), edge(style.padding.bottom),
        edge(style.padding.left) };
    box.border = { std::max(0.0f, style.border.top), std::max(0.0f, style.border.right),
        std::max(0.0f, style.border.bottom), std::max(0.0f, style.border.left) };
    box.padding_border = { box.padding.left + box.padding.right + box.border.left + box.border.right,
        box.padding.top + box.padding.bottom + box.border.top + box.border.bottom };
    const Dimension sizes[2] = { style.size.width, style.size.height };
    const Dimension mins[2] = { style.min_size.width, style.min_size.height };
    const Dimension maxes[2] = { style.max_size.width, style.max_size.height };
    for (int axis = 0; axis < 2; ++axis) {
        float min = resolve(mins[axis], reference[axis]);
        float max = resolve(maxes[axis], reference[axis]);
        // The minimum is never below padding plus border, so a box cannot get smaller than its own
        // edges. With padding of 8 on both sides and no border, a styled width of 10 is clamped up
        // to 16.
        box.min[axis] = is_known(min) ? std::max(min, box.padding_border[axis]) : box.padding_border[axis];
        box.max[axis] = is_known(max) ? max : UNBOUNDED;
        float size = resolve(sizes[axis], reference[axis]);
        box.size[axis] = is_known(size) ? clamp_size(size, box.min[axis], box.max[axis]) : UNKNOWN;
    }
    // The ratio is width over height and fills in a side only when exactly one is known; two
    // styled sides win over it. A width of 200 with a ratio of 2 gives a height of 100, which is
    // then clamped to its own limits. A ratio of 0 or less is ignored.
    if (style.aspect_ratio && *style.aspect_ratio > 0) {
        float ratio = *style.aspect_ratio;
        if (is_known(box.size[0]) && !is_known(box.size[1]))
            box.size[1] = clamp_size(box.size[0] / ratio, box.min[1], box.max[1]);
        else if (is_known(box.size[1]) && !is_known(box.size[0]))
            box.size[0] = clamp_size(box.size[1] * ratio, box.min[0], box.max[0]);
    }
    return box;
}

LayoutTree::LayoutTree()
    : m_impl(std::make_unique<Impl>())
{
}
// The destructor and the moves are defined here because unique_ptr needs the full Impl to delete
// it, and the header only declares that type. A moved-from tree holds no Impl, so it may only be
// destroyed or assigned to.
LayoutTree::~LayoutTree() = default;
LayoutTree::LayoutTree(LayoutTree&&) noexcept = default;
LayoutTree& LayoutTree::operator=(LayoutTree&&) noexcept = default;

void LayoutTree::clear()
{
    Impl& impl = *m_impl;
    // Must come before the clears below: it swaps this frame's links, layouts, caches and children
    // into `previous`, and what gets cleared afterwards are the older buffers it handed back,
    // whose capacity is reused.
    impl.keep_for_next_frame();
    impl.styles.clear();
    impl.links.clear();
    impl.layouts.clear();
    impl.caches.clear();
    impl.boxes.clear();
    impl.measures.clear();
    impl.children.clear();
    impl.children_dirty = false;
    impl.flattened = 0;
    impl.measure_calls = 0;
    impl.reused = 0;
}

namespace {

// The order of calls counts: mixing a and then b gives another result than b and then a, so
// swapped children change their parent's fingerprint. The final shift folds the high half into the
// low half, which picks the table slot.
uint64_t mix(uint64_t seed, uint64_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ull;
    seed *= 0xff51afd7ed558ccdull;
    return seed ^ (seed >> 32);
}

/// Words mixed in one at a time; `print()` spreads every bit over the result.
class Hasher {
public:
    void add(uint64_t word) { m_state = std::rotl(m_state ^ word, 23) * 0x9e3779b97f4a7c15ull; }
    void add_pair(float a, float b)
    {
        // Packs the raw bits of both floats into one word, the first in the low half and the
        // second in the high half.
        add(uint64_t(std::bit_cast<uint32_t>(a)) | uint64_t(std::bit_cast<uint32_t>(b)) << 32);
    }
    /// Two values now, their units into one word of their own: a length's value and unit do not fit beside
    /// another's in 64 bits.
    void add_pair(Dimension a, Dimension b)
    {
        add_pair(a.value, b.value);
        // Each pair of lengths takes 4 bits, 2 for each unit, so unit values must stay below 4.
        // hash_style() adds 11 such pairs, 44 bits, and the leading 1 ends up at bit 44; beyond 15
        // pairs the first bits would be shifted out.
        m_units = m_units << 4 | uint64_t(a.unit) << 2 | uint64_t(b.unit);
    }
    void add_edges(const Edges<Dimension>& edges)
    {
        add_pair(edges.top, edges.right);
        add_pair(edges.bottom, edges.left);
    }
    void add_size(const DimensionSize& size) { add_pair(size.width, size.height); }
    // Mixes the collected units in and so changes the state: call it once, after the last add.
    uint64_t print()
    {
        add(m_units);
        uint64_t value = m_state;
        value ^= value >> 33;
        value *= 0xff51afd7ed558ccdull;
        return value ^ (value >> 33);
    }

private:
    uint64_t m_state = 0x243f6a8885a308d3ull;
    uint64_t m_units = 1;
};

/// Every field the engine reads; equal bits give equal layouts (different bits of equal values, as -0 and
/// 0, only miss).
uint64_t hash_style(const Style& style)
{
    Hasher hasher;
    // Each enum gets 4 bits, so its values must stay below 16. The bit at 40 tells a missing
    // aspect ratio from one of 0, which value_or(0) below would otherwise make look alike. A new
    // style field that affects layout has to be added to this function, or changed styles would
    // still match old results.
    hasher.add(uint64_t(style.display) | uint64_t(style.position) << 4 | uint64_t(style.direction) << 8
        | uint64_t(style.wrap) << 12 | uint64_t(style.align_items) << 16 | uint64_t(style.align_self) << 20
        | uint64_t(style.align_content) << 24 | uint64_t(style.justify_content) << 28
        | uint64_t(style.overflow_x) << 32 | uint64_t(style.overflow_y) << 36
        | uint64_t(style.aspect_ratio.has_value()) << 40);
    hasher.add_pair(style.flex_grow, style.flex_shrink);
    hasher.add_pair(style.flex_basis, Dimension(Pixels { style.aspect_ratio.value_or(0) }));
    hasher.add_size(style.size);
    hasher.add_size(style.min_size);
    hasher.add_size(style.max_size);
    hasher.add_size(style.gap);
    hasher.add_edges(style.margin);
    hasher.add_edges(style.padding);
    hasher.add_edges(style.inset);
    hasher.add_pair(style.border.top, style.border.right);
    hasher.add_pair(style.border.bottom, style.border.left);
    return hasher.print();
}

/// Never VOLATILE or PENDING.
uint64_t sealed(uint64_t print)
{
    // The reserved marks lie at or below PENDING, and adding 2 lifts a print that collides with
    // them above both. Other code can therefore test for a real fingerprint with `print >
    // PENDING`.
    return print <= PENDING ? print + 2 : print;
}

// Stricter than answers(): all three inputs must agree on both axes, including the parent size
// even for a style without percentages, because a whole laid-out subtree is taken over on the
// strength of it.
bool same_inputs(const Inputs& a, const Inputs& b)
{
    for (size_t axis = 0; axis < 2; ++axis) {
        if (!same(a.known[axis], b.known[axis]) || !same(a.parent[axis], b.parent[axis])
            || a.available[axis] != b.available[axis])
            return false;
    }
    return true;
}

bool is_percent(Dimension length)
{
    return length.unit == Dimension::Unit::Percent;
}

// Lists the lengths that resolve_box() resolves against its reference, and must be kept in step
// with it. A percentage left out here would let a box resolved without a parent size, or a cached
// size from another parent size, be used. Margins and insets are absent because they do not enter
// the box.
bool uses_parent_size(const Style& style)
{
    const Dimension lengths[] = { style.size.width, style.size.height, style.min_size.width,
        style.min_size.height, style.max_size.width, style.max_size.height, style.padding.top,
        style.padding.right, style.padding.bottom, style.padding.left };
    return std::any_of(std::begin(lengths), std::end(lengths), is_percent);
}

} // namespace

NodeId LayoutTree::Impl::add(const Style& style, int32_t measure)
{
    auto id = static_cast<NodeId>(styles.size());
    styles.push_back(style);
    // A node without a measure function gets its fingerprint on demand in print_of(), once its
    // children are known. A measured leaf starts as VOLATILE and add_leaf() replaces that when it
    // has a key.
    links.push_back({ .measure = measure, .print = measure < 0 ? PENDING : VOLATILE });
    layouts.emplace_back();
    caches.push_back({ .uses_parent = uses_parent_size(style) });
    // With percentages the box depends on the parent size, so an empty one holds the place and
    // compute_node() resolves it for each request.
    boxes.push_back(caches.back().uses_parent ? Box {} : resolve_box(style, { UNKNOWN, UNKNOWN }));
    // Entries lie in one array with CACHE_SLOTS places for each node. It at least doubles when it
    // grows and is not wiped between frames, so only the first `used` entries of a node mean
    // anything.
    if (cache_entries.size() < caches.size() * CACHE_SLOTS)
        cache_entries.resize(std::max(cache_entries.size() * 2, caches.size() * CACHE_SLOTS));
    if (laid_at.size() < caches.size())
        laid_at.resize(std::max(laid_at.size() * 2, caches.size()));
    children_dirty = true;
    return id;
}

// Appends in constant time through last_child, so children keep the order in which they were
// linked.
void LayoutTree::Impl::link(NodeId parent, NodeId child)
{
    assert(parent < links.size() && child < links.size() && "node from another frame");
    assert(links[child].parent == NO_NODE && child != parent && "a node has one parent");
    links[child].parent = parent;
    if (links[parent].last_child == NO_NODE)
        links[parent].first_child = child;
    else
        links[links[parent].last_child].next_sibling = child;
    links[parent].last_child = child;
    children_dirty = true;
    // The parent already has a range in the flat child array, and a range cannot grow in place, so
    // the whole array is rebuilt. Children linked to nodes added since the last flattening need no
    // such reset.
    if (parent < flattened)
        flattened = 0;
}

void LayoutTree::Impl::make_volatile(NodeId node)
{
    // Each ancestor of a VOLATILE node is VOLATILE too, so the climb can stop at the first one
    // already marked. add_node(), append_child() and set_style() all keep this rule.
    for (; node != NO_NODE && links[node].print != VOLATILE; node = links[node].parent)
        links[node].print = VOLATILE;
}

NodeId LayoutTree::add_node(const Style& style, std::span<const NodeId> children)
{
    Impl& impl = *m_impl;
    NodeId id = impl.add(style, -1);
    // A child that cannot be reused makes its ancestors fresh too.
    for (NodeId child : children) {
        impl.link(id, child);
        if (impl.links[child].print == VOLATILE)
            impl.links[id].print = VOLATILE;
    }
    return id;
}

NodeId LayoutTree::add_leaf(const Style& style, MeasureFn measure, std::optional<uint64_t> key)
{
    Impl& impl = *m_impl;
    // The index is taken before the push, so it names the slot that the new function is about to
    // fill.
    auto index = static_cast<int32_t>(impl.measures.size());
    impl.measures.push_back(std::move(measure));
    NodeId id = impl.add(style, index);
    if (key) {
        impl.hashed.push_back(id);
        // Style and key say all there is to know of a leaf, so its print is final at once. The
        // constant stands where print_of() mixes in a child count, which keeps leaf prints apart
        // from those of small containers.
        impl.links[id].print = sealed(mix(mix(hash_style(style), 0x1eaf), *key));
    }
    return id;
}

void LayoutTree::append_child(NodeId parent, NodeId child)
{
    m_impl->link(parent, child);
    // The parent's print may already have been computed from its earlier children, so the parent
    // and its ancestors give up reuse instead of keeping an outdated one.
    m_impl->make_volatile(parent);
}

void LayoutTree::set_style(NodeId node, const Style& style)
{
    m_impl->styles[node] = style;
    // The percentage flag and the stored box both derive from the style and must change with it.
    // The node and its ancestors then turn VOLATILE, because their prints may describe the old
    // style.
    m_impl->caches[node].uses_parent = uses_parent_size(style);
    m_impl->boxes[node] = resolve_box(style, { UNKNOWN, UNKNOWN });
    m_impl->make_volatile(node);
}

void LayoutTree::Impl::keep_for_next_frame()
{
    // copy_previous() walks the old child ranges, so they must be complete even if compute() did
    // not run after the last change to the tree.
    if (children_dirty)
        flatten_children();
    std::swap(previous.links, links);
    std::swap(previous.children, children);
    std::swap(previous.layouts, layouts);
    std::swap(previous.caches, caches);
    std::swap(previous.cache_entries, cache_entries);
    std::swap(previous.laid_at, laid_at);
    // The entries' buffer only grows: the one handed back must still hold as many nodes as it did.
    if (cache_entries.size() < previous.cache_entries.size())
        cache_entries.resize(previous.cache_entries.size());
    // Only nodes that were hashed can be found: a tree of keyless leaves builds next to no table.
    std::vector<NodeId>& table = previous.table;
    table.clear();
    if (hashed.empty())
        return;
    // The size is a power of two, so a mask can replace the modulo, and at least twice the number
    // of hashed nodes: 20 nodes give 64 slots. At least half the slots stay empty, which is what
    // ends each probe here and in previous_match().
    size_t size = 16;
    while (size < hashed.size() * 2)
        size *= 2;
    table.assign(size, NO_NODE);
    for (const NodeId node : hashed) {
        const uint64_t print = previous.links[node].print;
        // Skips nodes that turned VOLATILE after they were hashed, and nodes that have neither a
        // cached size nor a finished layout to offer.
        if (print <= PENDING || (previous.caches[node].used == 0 && !previous.caches[node].laid))
            continue;
        for (size_t slot = print & (size - 1);; slot = (slot + 1) & (size - 1)) {
            if (table[slot] == NO_NODE) {
                table[slot] = node;
                break;
            }
            // Of several nodes with the same print the first one stored stays; equal prints stand
            // for equal results, so one is enough.
            if (previous.links[table[slot]].print == print)
                break;
        }
    }
    hashed.clear();
}

uint64_t LayoutTree::Impl::print_of(NodeId node)
{
    if (links[node].print != PENDING)
        return links[node].print;
    // Needs flattened children, since it reads child_count and the child range. The count and then
    // each child's print go in, in order, so the result covers the whole subtree. It is stored in
    // the link, so each node is hashed once.
    uint64_t print = mix(hash_style(styles[node]), links[node].child_count);
    for (NodeId child : children_of(node))
        print = mix(print, print_of(child));
    hashed.push_back(node);
    links[node].print = sealed(print);
    return links[node].print;
}

NodeId LayoutTree::Impl::previous_match(NodeId node)
{
    const uint64_t print = print_of(node);
    if (print == VOLATILE)
        return NO_NODE;
    // A frame of the same shape numbers its nodes alike.
    if (node < previous.links.size() && previous.links[node].print == print)
        return node;
    const std::vector<NodeId>& table = previous.table;
    if (table.empty())
        return NO_NODE;
    const size_t mask = table.size() - 1;
    // Starts and steps exactly as the insertion in keep_for_next_frame() does; an empty slot
    // proves that the print is absent.
    for (size_t slot = print & mask; table[slot] != NO_NODE; slot = (slot + 1) & mask) {
        if (previous.links[table[slot]].print == print)
            return table[slot];
    }
    return NO_NODE;
}

// Copies a matched subtree node by node with an explicit stack, so a deep tree does not deepen the
// call stack. The order of visits does not matter, as each node's copy stands alone. Origins are
// relative to the parent and stay right inside the subtree; that of its top node is set by whoever
// asked for the layout.
void LayoutTree::Impl::copy_previous(NodeId from, NodeId to)
{
    copy_stack.clear();
    copy_stack.emplace_back(from, to);
    while (!copy_stack.empty()) {
        const auto [old, now] = copy_stack.back();
        copy_stack.pop_back();
        layouts[now] = previous.layouts[old];
        caches[now] = previous.caches[old];
        std::copy_n(previous.cache_entries.begin() + ptrdiff_t(size_t(old) * CACHE_SLOTS),
            previous.caches[old].used, cache_entries.begin() + ptrdiff_t(size_t(now) * CACHE_SLOTS));
        // Without `laid` the old entry may be left from an earlier frame, so it is not carried
        // over. Copying the caches as well lets the frame after this one reuse the subtree again.
        if (caches[now].laid)
            laid_at[now] = previous.laid_at[old];
        const std::span<const NodeId> old_children = previous.children_of(old);
        const std::span<const NodeId> new_children = children_of(now);
        assert(old_children.size() == new_children.size() && "equal fingerprints, equal shapes");
        for (size_t index = 0; index < new_children.size(); ++index)
            copy_stack.emplace_back(old_children[index], new_children[index]);
    }
}

// Turns the sibling chains into one array in which each node owns a contiguous range. If nodes 0
// and 1 are children of node 2, the array is [0, 1], and node 2 begins at 0 with a count of 2.
// Work resumes at `flattened`, so nodes added after a compute() do not cost a full rebuild.
void LayoutTree::Impl::flatten_children()
{
    if (flattened == 0)
        children.clear();
    for (size_t node = flattened; node < links.size(); ++node) {
        Links& link = links[node];
        link.child_begin = static_cast<uint32_t>(children.size());
        for (NodeId child = link.first_child; child != NO_NODE; child = links[child].next_sibling)
            children.push_back(child);
        link.child_count = static_cast<uint32_t>(children.size()) - link.child_begin;
    }
    flattened = static_cast<NodeId>(links.size());
    children_dirty = false;
}

void LayoutTree::compute(NodeId root, AvailableSize available)
{
    Impl& impl = *m_impl;
    assert(root < impl.styles.size() && impl.links[root].parent == NO_NODE && "compute() takes a root");
    if (impl.children_dirty)
        impl.flatten_children();
    Inputs inputs;
    inputs.available = { available.width, available.height };
    // Percentages of the root refer to the given space; on a min- or max-content axis there is
    // nothing to refer to and the parent size stays UNKNOWN.
    for (int axis = 0; axis < 2; ++axis)
        inputs.parent[axis] = inputs.available[axis].is_definite() ? inputs.available[axis].value : UNKNOWN;
    // A root is a block-level box: an auto width fills the space it is given.
    Box box = resolve_box(impl.styles[root], inputs.parent);
    // With 800 available and no styled width, the root is fixed at 800 within its limits. The
    // height is not fixed the same way, so it follows the content.
    if (!is_known(box.size[0]) && available.width.is_definite())
        inputs.known[0] = clamp_size(available.width.value, box.min[0], box.max[0]);
    impl.compute_node(root, inputs, RunMode::Layout);
    impl.layouts[root].bounds.origin = {};
}

// The reference points into storage that adding nodes or clear() changes, so fetch it again after
// either.
const NodeLayout& LayoutTree::layout(NodeId node) const
{
    return m_impl->layouts[node];
}

const Style& LayoutTree::style(NodeId node) const
{
    return m_impl->styles[node];
}

NodeId LayoutTree::parent(NodeId node) const
{
    return m_impl->links[node].parent;
}

size_t LayoutTree::node_count() const
{
    return m_impl->styles.size();
}

size_t LayoutTree::measure_calls() const
{
    return m_impl->measure_calls;
}

size_t LayoutTree::reused_subtrees() const
{
    return m_impl->reused;
}

namespace {

/// Whether a cached run answers a request: per axis the same fixed size, or a size the run chose itself
/// (laying a node out at the size it picked gives the same result); a free axis needs the same space.
[[gnu::always_inline]] inline bool answers(const CacheEntry& entry, const Inputs& request, bool with_parent)
{
    for (size_t axis = 0; axis < 2; ++axis) {
        if (with_parent && !same(entry.inputs.parent[axis], request.parent[axis]))
            return false;
        const float wanted = request.known[axis];
        const float had = entry.inputs.known[axis];
        if (is_known(wanted)) {
            // Say a run with a free width chose 120. A request that fixes the width at 120 is
            // answered by it, provided the other axis matches too; one that fixes 130 is not.
            if (wanted != (is_known(had) ? had : entry.size[axis]))
                return false;
        } else if (is_known(had) || entry.inputs.available[axis] != request.available[axis]) {
            return false;
        }
    }
    return true;
}

/// Sizes fixed by the caller win over styled ones; an aspect ratio fills in the other side.
Pair known_size(const Inputs& inputs, const Box& box, const std::optional<float>& aspect_ratio)
{
    Pair known = inputs.known;
    for (int axis = 0; axis < 2; ++axis) {
        if (!is_known(known[axis]))
            known[axis] = box.size[axis];
    }
    // The box has already applied the ratio to styled sizes; this covers a side fixed by the
    // caller. A given width of 300 with a ratio of 1.5 yields a height of 200 when the style sets
    // none.
    if (aspect_ratio && *aspect_ratio > 0) {
        if (is_known(known[0]) && !is_known(known[1]))
            known[1] = clamp_size(known[0] / *aspect_ratio, box.min[1], box.max[1]);
        else if (is_known(known[1]) && !is_known(known[0]))
            known[0] = clamp_size(known[1] * *aspect_ratio, box.min[0], box.max[0]);
    }
    return known;
}

/// A measure that answers NaN, infinity or a negative length takes no room rather than spreading it.
float sane_length(float value)
{
    return std::isfinite(value) && value > 0 ? value : 0.0f;
}

AvailableSpace shrink_space(AvailableSpace space, float by)
{
    // Content probes carry no pixel amount, so they pass through unchanged.
    if (space.is_definite())
        space.value = std::max(0.0f, space.value - by);
    return space;
}

} // namespace

// The result points into cache_entries and holds only until that array grows or the slot is
// overwritten; compute_node() copies it at once.
const Pair* LayoutTree::Impl::find_cached(NodeId node, const Inputs& inputs) const
{
    const CacheEntry* entries = cache_entries.data() + size_t(node) * CACHE_SLOTS;
    const bool with_parent = caches[node].uses_parent;
    for (size_t slot = 0; slot < caches[node].used; ++slot) {
        if (answers(entries[slot], inputs, with_parent))
            return &entries[slot].size;
    }
    return nullptr;
}

void LayoutTree::Impl::store_cached(NodeId node, const Inputs& inputs, Pair size)
{
    NodeCache& cache = caches[node];
    // The slots form a ring: once all are used, the oldest answer is overwritten.
    cache_entries[size_t(node) * CACHE_SLOTS + cache.next] = { inputs, size };
    cache.next = static_cast<uint8_t>((cache.next + 1) % CACHE_SLOTS);
    cache.used = static_cast<uint8_t>(std::min<size_t>(cache.used + 1, CACHE_SLOTS));
}

// Size mode leaves the layouts alone, and its answer may come from any cache. Layout mode on a
// container skips the size cache, since a size alone would leave the children without positions. A
// hidden node returns 0 by 0 before anything is written, so its layout entry stays as it was.
Pair LayoutTree::Impl::compute_node(NodeId node, const Inputs& inputs, RunMode mode)
{
    const Style& style = styles[node];
    if (style.display == Display::None)
        return { 0, 0 };
    const bool leaf = links[node].child_count == 0;
    // Most styles have no percentages: their box was resolved once, and a cache hit needs no copy of it.
    Box resolved;
    // `resolved` is declared outside the expression because `box` may refer to it for the rest of
    // the function.
    const Box& box = caches[node].uses_parent ? (resolved = resolve_box(style, inputs.parent)) : boxes[node];
    const Pair known = known_size(inputs, box, style.aspect_ratio);
    const bool fixed = is_known(known[0]) && is_known(known[1]);
    if (fixed && (mode == RunMode::Size || leaf)) {
        if (mode == RunMode::Layout)
            write_own_layout(node, box, known);
        return known;
    }
    if (mode == RunMode::Size || leaf) {
        if (const Pair* cached = find_cached(node, inputs)) {
            if (mode == RunMode::Layout)
                write_own_layout(node, box, *cached);
            return *cached;
        }
    }
    if (links[node].print != VOLATILE) {
        if (const std::optional<Pair> size = reuse_previous(node, inputs, box, mode))
            return *size;
    }
    const Pair size = leaf ? compute_leaf(node, inputs, box, known, mode)
                           : compute_container(node, inputs, box, known, mode);
    if (mode == RunMode::Size || leaf) {
        // Sizes go into the ring, while a container's full layout is remembered by its exact
        // inputs. The latter serves only the next frame, so it is skipped for VOLATILE nodes,
        // which could not be matched there.
        store_cached(node, inputs, size);
    } else if (links[node].print != VOLATILE) {
        caches[node].laid = true;
        laid_at[node] = inputs;
    }
    return size;
}

// Sizes and leaves are looked up among the old cache entries, a container's layout among the old
// full layouts. The first kind accepts any entry that answers the request, the second needs
// identical inputs.
std::optional<Pair> LayoutTree::Impl::reuse_previous(
    NodeId node, const Inputs& inputs, const Box& box, RunMode mode)
{
    const NodeId old = previous_match(node);
    if (old == NO_NODE)
        return std::nullopt;
    if (mode == RunMode::Size || links[node].child_count == 0) {
        const CacheEntry* entries = previous.cache_entries.data() + size_t(old) * CACHE_SLOTS;
        for (size_t slot = 0; slot < previous.caches[old].used; ++slot) {
            if (answers(entries[slot], inputs, caches[node].uses_parent)) {
                const Pair size = entries[slot].size;
                // Stored in this frame's cache as well, so that a repeated request is answered
                // there and the next frame can find it in turn.
                store_cached(node, inputs, size);
                if (mode == RunMode::Layout)
                    write_own_layout(node, box, size);
                return size;
            }
        }
    } else if (previous.caches[old].laid && same_inputs(previous.laid_at[old], inputs)) {
        copy_previous(old, node);
        ++reused;
        const Size size = layouts[node].bounds.size;
        return Pair { size.width, size.height };
    }
    return std::nullopt;
}

// The origin is left to the caller. Size and border must be set before padding_box() reads them;
// the content size starts as the padding box, the least it can be, and finish_content_size() may
// raise it for a container.
void LayoutTree::Impl::write_own_layout(NodeId node, const Box& box, Pair size)
{
    NodeLayout& out = layouts[node];
    out.bounds.size = { size[0], size[1] };
    out.padding = box.padding;
    out.border = box.border;
    out.content_size = out.padding_box().size;
}

Pair LayoutTree::Impl::compute_leaf(
    NodeId node, const Inputs& inputs, const Box& box, Pair known, RunMode mode)
{
    Pair content { 0, 0 };
    const int32_t measure = links[node].measure;
    const bool needs_measure = !is_known(known[0]) || !is_known(known[1]);
    // Without a measure function the content is 0 by 0, so a free side becomes padding plus
    // border, clamped to its limits.
    if (measure >= 0 && needs_measure) {
        MeasureInput input;
        input.available = { shrink_space(inputs.available[0], box.padding_border[0]),
            shrink_space(inputs.available[1], box.padding_border[1]) };
        if (is_known(known[0])) {
            // The measure works on the content box: a known width of 100 with 20 of padding and
            // border is asked as 80, both as known width and as available space. If it answers a
            // height of 30 and the vertical edges take 10, the leaf becomes 40 high. The width it
            // answers is ignored, because 100 is already fixed.
            input.known_width = std::max(0.0f, known[0] - box.padding_border[0]);
            input.available.width = AvailableSpace::definite(*input.known_width);
        }
        if (is_known(known[1])) {
            input.known_height = std::max(0.0f, known[1] - box.padding_border[1]);
            input.available.height = AvailableSpace::definite(*input.known_height);
        }
        Size measured = measures[static_cast<size_t>(measure)](input);
        ++measure_calls;
        content = { sane_length(measured.width), sane_length(measured.height) };
    }
    Pair size;
    for (int axis = 0; axis < 2; ++axis) {
        size[axis] = is_known(known[axis])
            ? known[axis]
            : clamp_size(content[axis] + box.padding_border[axis], box.min[axis], box.max[axis]);
    }
    if (mode == RunMode::Layout)
        write_own_layout(node, box, size);
    return size;
}

namespace {

struct Insets {
    Pair start { UNKNOWN, UNKNOWN }; // left, top
    Pair end { UNKNOWN, UNKNOWN }; // right, bottom
    Pair margin_start {};
    Pair margin_end {};
};

// Vertical insets refer to the height, but all four margins refer to the width, like the padding
// in resolve_box(). Insets that do not resolve stay UNKNOWN, so the caller can tell them from 0.
Insets resolve_insets(const Style& style, Pair reference)
{
    Insets insets;
    insets.start = { resolve(style.inset.left, reference[0]), resolve(style.inset.top, reference[1]) };
    insets.end = { resolve(style.inset.right, reference[0]), resolve(style.inset.bottom, reference[1]) };
    insets.margin_start = { resolve_or_zero(style.margin.left, reference[0]),
        resolve_or_zero(style.margin.top, reference[0]) };
    insets.margin_end = { resolve_or_zero(style.margin.right, reference[0]),
        resolve_or_zero(style.margin.bottom, reference[0]) };
    return insets;
}

} // namespace

// Runs when the node's own size is known, since insets and percentages of the absolute children
// refer to its padding box. They do not affect one another's place or this node's size.
void LayoutTree::Impl::layout_absolute_children(NodeId node, const Box& box, Pair size)
{
    const Pair padding_box = { std::max(0.0f, size[0] - box.border.left - box.border.right),
        std::max(0.0f, size[1] - box.border.top - box.border.bottom) };
    const Pair content_start = { box.border.left + box.padding.left, box.border.top + box.padding.top };
    for (NodeId child : children_of(node)) {
        const Style& style = styles[child];
        if (style.position != Position::Absolute || style.display == Display::None)
            continue;
        const Box child_box = box_of(child, padding_box);
        const Insets insets = resolve_insets(style, padding_box);
        Inputs inputs;
        inputs.parent = padding_box;
        for (int axis = 0; axis < 2; ++axis) {
            const float margins = insets.margin_start[axis] + insets.margin_end[axis];
            const float start = is_known(insets.start[axis]) ? insets.start[axis] : 0.0f;
            const float end = is_known(insets.end[axis]) ? insets.end[axis] : 0.0f;
            const float room = padding_box[axis] - start - end - margins;
            inputs.available[axis] = AvailableSpace::definite(std::max(0.0f, room));
            // Two insets stretch an unsized side between them: in a padding box 200 wide, left 10,
            // right 20 and margins of 5 and 5 leave 160. The room may be negative here, and the
            // clamp then brings it up to the child's minimum.
            if (!is_known(child_box.size[axis]) && is_known(insets.start[axis]) && is_known(insets.end[axis]))
                inputs.known[axis] = clamp_size(room, child_box.min[axis], child_box.max[axis]);
        }
        // Shrink to fit the remaining sides, then lay out at that size.
        inputs.known = compute_node(child, inputs, RunMode::Size);
        inputs.available
            = { AvailableSpace::definite(inputs.known[0]), AvailableSpace::definite(inputs.known[1]) };
        compute_node(child, inputs, RunMode::Layout);
        Pair origin;
        for (int axis = 0; axis < 2; ++axis) {
            const float border_start = axis == 0 ? box.border.left : box.border.top;
            // The start inset wins when both are given. With only an end inset the box is placed
            // from the far side: border 2, padding box 200, right 20, width 50 and margin 5 give
            // 127. With neither it sits at the start of the content box, regardless of its
            // siblings.
            if (is_known(insets.start[axis]))
                origin[axis] = border_start + insets.start[axis] + insets.margin_start[axis];
            else if (is_known(insets.end[axis]))
                origin[axis] = border_start + padding_box[axis] - insets.end[axis] - inputs.known[axis]
                    - insets.margin_end[axis];
            else
                origin[axis] = content_start[axis] + insets.margin_start[axis];
        }
        layouts[child].bounds.origin = { origin[0], origin[1] };
    }
}

// Needs the node's own size and border already in its layout, and the children's layouts with
// their final origins. Absolute children count as well; only hidden ones are skipped.
void LayoutTree::Impl::finish_content_size(NodeId node, const Box& box, Pair size)
{
    Pair extent = { 0, 0 }; // from the border-box origin
    const float reference = size[0] - box.padding_border[0];
    for (NodeId child : children_of(node)) {
        const Style& style = styles[child];
        if (style.display == Display::None)
            continue;
        const NodeLayout& child_layout = layouts[child];
        const Bounds& bounds = child_layout.bounds;
        float right = bounds.right();
        float bottom = bounds.bottom();
        // Content that spills out of a child with visible overflow extends this node too, whereas
        // a child that does not show its overflow counts with its border box alone.
        if (style.overflow_x == Overflow::Visible)
            right
                = std::max(right, bounds.left() + child_layout.border.left + child_layout.content_size.width);
        if (style.overflow_y == Overflow::Visible)
            bottom
                = std::max(bottom, bounds.top() + child_layout.border.top + child_layout.content_size.height);
        extent[0] = std::max(extent[0], right + resolve_or_zero(style.margin.right, reference));
        extent[1] = std::max(extent[1], bottom + resolve_or_zero(style.margin.bottom, reference));
    }
    NodeLayout& out = layouts[node];
    const Size viewport = out.padding_box().size;
    // Moves the extent from the border-box to the padding-box origin and adds the trailing
    // padding. With a left border of 1, right padding of 10 and a child ending at 211 with a
    // margin of 5, the extent is 216 and the content width 225. Children reaching left of or above
    // the origin add nothing, as the extent starts at 0.
    out.content_size = { std::max(viewport.width, extent[0] - box.border.left + box.padding.right),
        std::max(viewport.height, extent[1] - box.border.top + box.padding.bottom) };
}

} // namespace gui::layout
