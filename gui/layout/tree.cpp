#include "gui/layout/tree.hpp"

#include "gui/layout/tree_detail.hpp"

#include <cassert>

namespace gui::layout {

Dimension::Dimension(const Length& length)
{
    *this = std::visit([](auto value) { return Dimension(value); }, length);
}

Bounds NodeLayout::padding_box() const
{
    return { { border.left, border.top },
        { std::max(0.0f, bounds.size.width - border.left - border.right),
            std::max(0.0f, bounds.size.height - border.top - border.bottom) } };
}

Point NodeLayout::max_scroll() const
{
    Bounds viewport = padding_box();
    return { std::max(0.0f, content_size.width - viewport.size.width),
        std::max(0.0f, content_size.height - viewport.size.height) };
}

float start_edge(const Edges<float>& edges, int axis)
{
    return axis == 0 ? edges.left : edges.top;
}

float end_edge(const Edges<float>& edges, int axis)
{
    return axis == 0 ? edges.right : edges.bottom;
}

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
        box.min[axis] = is_known(min) ? std::max(min, box.padding_border[axis]) : box.padding_border[axis];
        box.max[axis] = is_known(max) ? max : UNBOUNDED;
        float size = resolve(sizes[axis], reference[axis]);
        box.size[axis] = is_known(size) ? clamp_size(size, box.min[axis], box.max[axis]) : UNKNOWN;
    }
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
LayoutTree::~LayoutTree() = default;
LayoutTree::LayoutTree(LayoutTree&&) noexcept = default;
LayoutTree& LayoutTree::operator=(LayoutTree&&) noexcept = default;

void LayoutTree::clear()
{
    Impl& impl = *m_impl;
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
}

namespace {

bool is_percent(Dimension length)
{
    return length.unit == Dimension::Unit::Percent;
}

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
    links.push_back({ .measure = measure });
    layouts.emplace_back();
    caches.push_back({ .uses_parent = uses_parent_size(style) });
    boxes.push_back(caches.back().uses_parent ? Box {} : resolve_box(style, { UNKNOWN, UNKNOWN }));
    if (cache_entries.size() < caches.size() * CACHE_SLOTS)
        cache_entries.resize(std::max(cache_entries.size() * 2, caches.size() * CACHE_SLOTS));
    children_dirty = true;
    return id;
}

NodeId LayoutTree::add_node(const Style& style, std::span<const NodeId> children)
{
    NodeId id = m_impl->add(style, -1);
    for (NodeId child : children)
        append_child(id, child);
    return id;
}

NodeId LayoutTree::add_leaf(const Style& style, MeasureFn measure)
{
    auto index = static_cast<int32_t>(m_impl->measures.size());
    m_impl->measures.push_back(std::move(measure));
    return m_impl->add(style, index);
}

void LayoutTree::append_child(NodeId parent, NodeId child)
{
    auto& links = m_impl->links;
    assert(parent < links.size() && child < links.size() && "node from another frame");
    assert(links[child].parent == NO_NODE && child != parent && "a node has one parent");
    links[child].parent = parent;
    if (links[parent].last_child == NO_NODE)
        links[parent].first_child = child;
    else
        links[links[parent].last_child].next_sibling = child;
    links[parent].last_child = child;
    m_impl->children_dirty = true;
    if (parent < m_impl->flattened)
        m_impl->flattened = 0;
}

void LayoutTree::set_style(NodeId node, const Style& style)
{
    m_impl->styles[node] = style;
    m_impl->caches[node].uses_parent = uses_parent_size(style);
    m_impl->boxes[node] = resolve_box(style, { UNKNOWN, UNKNOWN });
}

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
    for (int axis = 0; axis < 2; ++axis)
        inputs.parent[axis] = inputs.available[axis].is_definite() ? inputs.available[axis].value : UNKNOWN;
    // A root is a block-level box: an auto width fills the space it is given.
    Box box = resolve_box(impl.styles[root], inputs.parent);
    if (!is_known(box.size[0]) && available.width.is_definite())
        inputs.known[0] = clamp_size(available.width.value, box.min[0], box.max[0]);
    impl.compute_node(root, inputs, RunMode::Layout);
    impl.layouts[root].bounds.origin = {};
}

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

namespace {

/// Whether a cached run answers a request: per axis the same fixed size, or a size the run chose itself
/// (laying a node out at the size it picked gives the same result); a free axis needs the same space.
bool answers(const CacheEntry& entry, const Inputs& request, bool with_parent)
{
    for (size_t axis = 0; axis < 2; ++axis) {
        if (with_parent && !same(entry.inputs.parent[axis], request.parent[axis]))
            return false;
        const float wanted = request.known[axis];
        const float had = entry.inputs.known[axis];
        if (is_known(wanted)) {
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
    if (space.is_definite())
        space.value = std::max(0.0f, space.value - by);
    return space;
}

} // namespace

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
    cache_entries[size_t(node) * CACHE_SLOTS + cache.next] = { inputs, size };
    cache.next = static_cast<uint8_t>((cache.next + 1) % CACHE_SLOTS);
    cache.used = static_cast<uint8_t>(std::min<size_t>(cache.used + 1, CACHE_SLOTS));
}

Pair LayoutTree::Impl::compute_node(NodeId node, const Inputs& inputs, RunMode mode)
{
    const Style& style = styles[node];
    if (style.display == Display::None)
        return { 0, 0 };
    const bool leaf = links[node].child_count == 0;
    const Box box = box_of(node, inputs.parent);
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
    const Pair size = leaf ? compute_leaf(node, inputs, box, known, mode)
                           : compute_container(node, inputs, box, known, mode);
    if (mode == RunMode::Size || leaf)
        store_cached(node, inputs, size);
    return size;
}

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
    if (measure >= 0 && needs_measure) {
        MeasureInput input;
        input.available = { shrink_space(inputs.available[0], box.padding_border[0]),
            shrink_space(inputs.available[1], box.padding_border[1]) };
        if (is_known(known[0])) {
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
    out.content_size = { std::max(viewport.width, extent[0] - box.border.left + box.padding.right),
        std::max(viewport.height, extent[1] - box.border.top + box.padding.bottom) };
}

} // namespace gui::layout
