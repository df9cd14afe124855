// Flex and block containers, after CSS Flexible Box Layout §9, in border-box terms: a container's items are
// sized (base and hypothetical sizes), broken into lines, flexed with the freezing loop, sized across,
// aligned, and then laid out at their final sizes. Absolute children and the content size come last.
#include "gui/layout/tree_detail.hpp"

#include <cassert>

namespace gui::layout {

namespace {

// One bit per auto margin, named by the container's axes: in a column MAIN_START is the top
// margin. The order matches margin[0] to margin[3].
constexpr uint8_t MAIN_START = 1;
constexpr uint8_t MAIN_END = 2;
constexpr uint8_t CROSS_START = 4;
constexpr uint8_t CROSS_END = 8;

/// What one container run knows about itself.
struct Container {
    NodeId node;
    RunMode mode;
    bool block;
    bool wrap;
    bool no_shrink; // block containers and scroll axes lay their content out unconstrained
    bool cross_scrolls; // lines are as wide as their content, at least the viewport
    int main; // 0: row, 1: column
    int cross;
    JustifyContent justify;
    AlignItems align_items;
    AlignContent align_content;
    Pair content_start; // border + padding before the content box
    Pair inner_known; // content box, UNKNOWN where not fixed
    Pair inner_min;
    Pair inner_max;
    std::array<AvailableSpace, 2> inner_available;
    float gap_main;
    float gap_cross;
    float main_size = 0; // the content box, once resolved
    float cross_size = 0;
};

/// The gaps between `count` items or lines.
float gaps(float gap, size_t count)
{
    // The count is unsigned, so the test keeps 0 from wrapping round. Three items with a gap of 8
    // give 16.
    return count > 1 ? gap * static_cast<float>(count - 1) : 0.0f;
}

AlignItems to_align(AlignSelf self, AlignItems inherited)
{
    switch (self) {
    case AlignSelf::Auto:
        return inherited;
    case AlignSelf::Start:
        return AlignItems::Start;
    case AlignSelf::End:
        return AlignItems::End;
    case AlignSelf::Center:
        return AlignItems::Center;
    case AlignSelf::Stretch:
        return AlignItems::Stretch;
    }
    return inherited;
}

Overflow overflow_on(const Style& style, int axis)
{
    return axis == 0 ? style.overflow_x : style.overflow_y;
}

// Translates a style into the terms FlexRun works in. A block container becomes a column without
// wrapping, shrinking or gaps that stretches its items, so one algorithm serves both displays.
Container make_container(
    NodeId node, const Style& style, const Inputs& inputs, const Box& box, Pair known, RunMode mode)
{
    Container c {};
    c.node = node;
    c.mode = mode;
    c.block = style.display == Display::Block;
    c.main = c.block || style.direction == FlexDirection::Column ? 1 : 0;
    c.cross = 1 - c.main;
    c.wrap = !c.block && style.wrap == FlexWrap::Wrap;
    c.no_shrink = c.block || overflow_on(style, c.main) == Overflow::Scroll;
    c.cross_scrolls = overflow_on(style, c.cross) == Overflow::Scroll;
    c.justify = c.block ? JustifyContent::Start : style.justify_content;
    c.align_items = c.block ? AlignItems::Stretch : style.align_items;
    c.align_content = style.align_content;
    c.content_start = { box.border.left + box.padding.left, box.border.top + box.padding.top };
    for (int axis = 0; axis < 2; ++axis) {
        const float pb = box.padding_border[axis];
        // Known sizes are border-box. A box known to be 20 wide with 30 of padding has a content
        // width of 0, not -10.
        c.inner_known[axis] = is_known(known[axis]) ? std::max(0.0f, known[axis] - pb) : UNKNOWN;
        c.inner_min[axis] = std::max(0.0f, box.min[axis] - pb);
        c.inner_max[axis] = box.max[axis] - pb;
        AvailableSpace space = inputs.available[axis];
        if (is_known(c.inner_known[axis]))
            space = AvailableSpace::definite(c.inner_known[axis]);
        else if (space.is_definite())
            space.value = std::max(0.0f, space.value - pb);
        c.inner_available[axis] = space;
    }
    const float gap_x = c.block ? 0 : resolve_or_zero(style.gap.width, c.inner_known[0]);
    const float gap_y = c.block ? 0 : resolve_or_zero(style.gap.height, c.inner_known[1]);
    c.gap_main = c.main == 0 ? gap_x : gap_y;
    c.gap_cross = c.main == 0 ? gap_y : gap_x;
    return c;
}

float edge_for(const Edges<Dimension>& edges, int axis, bool end, float reference)
{
    const Dimension& value = axis == 0 ? (end ? edges.right : edges.left) : (end ? edges.bottom : edges.top);
    return resolve_or_zero(value, reference);
}

bool is_auto_edge(const Edges<Dimension>& edges, int axis, bool end)
{
    return (axis == 0 ? (end ? edges.right : edges.left) : (end ? edges.bottom : edges.top)).is_auto();
}

FlexItem make_item(const Container& c, NodeId node, const Style& style, const Box& box)
{
    FlexItem item;
    item.node = node;
    item.size = box.size;
    item.min = box.min;
    item.max = box.max;
    item.padding_border = box.padding_border;
    const bool min_auto[2] = { style.min_size.width.is_auto(), style.min_size.height.is_auto() };
    // Marks the minimum as final when the style sets one or when items never shrink here, so
    // minimum_main returns it without measuring.
    item.min_ready = c.no_shrink || !min_auto[c.main];
    item.align = c.block ? AlignItems::Stretch : to_align(style.align_self, c.align_items);
    item.grow = c.block ? 0 : style.flex_grow;
    item.shrink = c.block ? 0 : style.flex_shrink;
    const float width = c.inner_known[0];
    const int axes[4] = { c.main, c.main, c.cross, c.cross };
    const uint8_t flags[4] = { MAIN_START, MAIN_END, CROSS_START, CROSS_END };
    for (int index = 0; index < 4; ++index) {
        const bool end = index % 2 == 1;
        item.margin[static_cast<size_t>(index)] = edge_for(style.margin, axes[index], end, width);
        // An auto margin takes no room during sizing; the flag lets align_main and align_cross
        // give it free space afterwards.
        if (is_auto_edge(style.margin, axes[index], end))
            item.auto_margins |= flags[index];
    }
    return item;
}

// Stretching needs an auto cross size as well as the alignment. One auto margin on the cross axis
// turns it off, because that margin takes the free space instead.
bool stretches(const FlexItem& item, int cross)
{
    return item.align == AlignItems::Stretch && !is_known(item.size[cross])
        && (item.auto_margins & (CROSS_START | CROSS_END)) == 0;
}

// The space an item may fill on one axis, less its margins: 100 px with margins of 60 and 60
// leaves 0. A scrolling cross axis offers max-content, so items can outgrow the viewport.
AvailableSpace item_space(const Container& c, const FlexItem& item, int axis)
{
    if (axis == c.cross && c.cross_scrolls)
        return AvailableSpace::max_content();
    AvailableSpace space = c.inner_available[axis];
    if (space.is_definite()) {
        float margins = axis == c.main ? item.margin[0] + item.margin[1] : item.margins_cross();
        space.value = std::max(0.0f, space.value - margins);
    }
    return space;
}

// Distance from the start to the first item. With 60 px free and three items, SpaceAround gives 10
// and SpaceEvenly 15. On overflow both centre instead: 20 px too many give -10, spilling equally
// over both ends.
float justify_start(JustifyContent justify, float free, size_t count)
{
    switch (justify) {
    case JustifyContent::Start:
    case JustifyContent::SpaceBetween:
        return 0;
    case JustifyContent::End:
        return free;
    case JustifyContent::Center:
        return free / 2;
    case JustifyContent::SpaceAround:
        return free > 0 ? free / static_cast<float>(count) / 2 : free / 2;
    case JustifyContent::SpaceEvenly:
        return free > 0 ? free / static_cast<float>(count + 1) : free / 2;
    }
    return 0;
}

// Extra distance between neighbours, on top of the gap. With 60 px free, three items get 30 for
// SpaceBetween, 20 for SpaceAround and 15 for SpaceEvenly. Overflowing items get 0, so they are
// not pulled over each other.
float justify_between(JustifyContent justify, float free, size_t count)
{
    if (free <= 0)
        return 0;
    switch (justify) {
    case JustifyContent::SpaceBetween:
        return count > 1 ? free / static_cast<float>(count - 1) : 0;
    case JustifyContent::SpaceAround:
        return free / static_cast<float>(count);
    case JustifyContent::SpaceEvenly:
        return free / static_cast<float>(count + 1);
    default:
        return 0;
    }
}

// Lets align_lines distribute lines with the functions that distribute items. Stretch maps to
// Start because any free space has gone into the lines by then.
JustifyContent as_justify(AlignContent align)
{
    switch (align) {
    case AlignContent::End:
        return JustifyContent::End;
    case AlignContent::Center:
        return JustifyContent::Center;
    case AlignContent::SpaceBetween:
        return JustifyContent::SpaceBetween;
    case AlignContent::SpaceAround:
        return JustifyContent::SpaceAround;
    case AlignContent::SpaceEvenly:
        return JustifyContent::SpaceEvenly;
    case AlignContent::Start:
    case AlignContent::Stretch:
        break;
    }
    return JustifyContent::Start;
}

float align_offset(AlignItems align, float free)
{
    switch (align) {
    case AlignItems::End:
        return free;
    case AlignItems::Center:
        return free / 2;
    case AlignItems::Start:
    case AlignItems::Stretch:
        break;
    }
    return 0;
}

/// Runs one container: the steps below share its items, lines and the tree.
class FlexRun {
public:
    FlexRun(LayoutTree::Impl& tree, Container& c, std::vector<FlexItem>& items, std::vector<FlexLine>& lines)
        : m_tree(tree)
        , c(c)
        , m_items(items)
        , m_lines(lines)
    {
    }

    Pair run();

private:
    void collect_items();
    void determine_basis(FlexItem& item);
    void set_basis(FlexItem& item, float basis);
    void resolve_pending_bases();
    float measure(const FlexItem& item, int axis, AvailableSpace space);
    float minimum_main(FlexItem& item);
    void collect_lines();
    float contribution(FlexItem& item);
    void determine_main_size();
    void resolve_flexible_lengths(const FlexLine& line);
    bool freeze_pass(const FlexLine& line, bool growing, float initial_free);
    void determine_cross_sizes();
    void determine_line_cross_sizes();
    void align_lines();
    void align_main(const FlexLine& line);
    void align_cross(const FlexLine& line);
    void place_items();

    // Turns main and cross values into x and y: in a column pair(30, 50) yields { 50, 30 }.
    Pair pair(float main, float cross) const
    {
        Pair result;
        result[static_cast<size_t>(c.main)] = main;
        result[static_cast<size_t>(c.cross)] = cross;
        return result;
    }

    LayoutTree::Impl& m_tree;
    Container& c;
    std::vector<FlexItem>& m_items;
    std::vector<FlexLine>& m_lines;
};

void FlexRun::collect_items()
{
    for (NodeId child : m_tree.children_of(c.node)) {
        const Style& style = m_tree.styles[child];
        if (style.display == Display::None || style.position == Position::Absolute)
            continue;
        m_items.push_back(make_item(c, child, style, m_tree.box_of(child, c.inner_known)));
    }
}

// Asks for the item's size on one axis without laying it out. The other axis is pinned where
// already settled: to content_cross when measuring the main axis, to target_main when measuring
// the cross axis, which therefore has to wait for flexing.
float FlexRun::measure(const FlexItem& item, int axis, AvailableSpace space)
{
    Inputs inputs;
    inputs.parent = c.inner_known;
    const int other = 1 - axis;
    const float other_known = axis == c.main ? item.content_cross : item.target_main;
    inputs.known[static_cast<size_t>(other)] = other_known;
    inputs.available[static_cast<size_t>(axis)] = space;
    inputs.available[static_cast<size_t>(other)]
        = is_known(other_known) ? AvailableSpace::definite(other_known) : item_space(c, item, other);
    return m_tree.compute_node(item.node, inputs, RunMode::Size)[static_cast<size_t>(axis)];
}

// Tries flex_basis, the main size, the aspect ratio and finally the content. The cross size is
// settled first because the last two depend on it.
void FlexRun::determine_basis(FlexItem& item)
{
    const int main = c.main;
    const int cross = c.cross;
    const Style& style = m_tree.styles[item.node];
    // A stretched item in a single-line container of known cross size can use that size early: in
    // a 200 px wide column with margins of 10 on both sides, text is measured at 180. With
    // wrapping or cross scrolling the line's size is still open.
    if (is_known(item.size[cross]))
        item.content_cross = item.size[cross];
    else if (!c.wrap && !c.cross_scrolls && stretches(item, cross) && is_known(c.inner_known[cross]))
        item.content_cross
            = clamp_size(c.inner_known[cross] - item.margins_cross(), item.min[cross], item.max[cross]);

    const Dimension flex_basis = c.block ? Dimension() : style.flex_basis;
    float basis = resolve(flex_basis, c.inner_known[main]);
    // Against a content-sized container a percentage waits for its main size (resolve_pending_bases), so
    // measuring the container and laying it out at the measured size flex alike.
    if (flex_basis.unit == Dimension::Unit::Percent && !is_known(basis)) {
        item.pending_percent = true;
        basis = 0;
    }
    if (!is_known(basis))
        basis = item.size[main];
    // The ratio is width over height: a cross size of 100 at 2.0 gives a basis of 200 in a row and
    // 50 in a column.
    if (!is_known(basis) && style.aspect_ratio && *style.aspect_ratio > 0 && is_known(item.content_cross))
        basis
            = main == 0 ? item.content_cross * *style.aspect_ratio : item.content_cross / *style.aspect_ratio;
    if (!is_known(basis)) {
        const bool min_probe = c.inner_available[main].kind == AvailableSpace::Kind::MinContent;
        basis
            = measure(item, main, min_probe ? AvailableSpace::min_content() : AvailableSpace::max_content());
        item.content_basis = !min_probe;
    }
    set_basis(item, basis);
}

// Runs again for items with a pending percentage, replacing the placeholder's results. Padding and
// border are the floor: a basis of 0 with 8 px on both sides becomes 16.
void FlexRun::set_basis(FlexItem& item, float basis)
{
    const int main = c.main;
    item.basis = std::max(basis, item.padding_border[main]);
    // The automatic minimum cannot exceed a max-content basis or a definite main size, so it is only
    // worked out when it could matter.
    const bool min_bounded
        = item.content_basis || (is_known(item.size[main]) && item.basis >= item.size[main]);
    float min = min_bounded ? item.min[main] : minimum_main(item);
    item.hypothetical_main = clamp_size(item.basis, min, item.max[main]);
}

// Works out the automatic minimum once per item and stores it in item.min for later steps. It is
// the min-content size, capped by the item's own size and maximum: a 120 px word in an item 100 px
// wide gives 100.
float FlexRun::minimum_main(FlexItem& item)
{
    const int main = c.main;
    if (item.min_ready)
        return item.min[main];
    item.min_ready = true;
    const Style& style = m_tree.styles[item.node];
    if (overflow_on(style, main) != Overflow::Visible)
        return item.min[main]; // already padding + border
    float content = measure(item, main, AvailableSpace::min_content());
    if (is_known(item.size[main]))
        content = std::min(content, item.size[main]);
    content = std::min(content, item.max[main]);
    item.min[main] = std::max(content, item.padding_border[main]);
    return item.min[main];
}

void FlexRun::collect_lines()
{
    const auto count = static_cast<uint32_t>(m_items.size());
    if (count == 0)
        return;
    if (!c.wrap) {
        m_lines.push_back({ 0, count });
        return;
    }
    // Without a definite space the line has no limit. A min-content request sets it to 0, so items
    // with a positive outer size get lines of their own.
    float limit = c.inner_available[c.main].is_definite() ? c.inner_available[c.main].value : UNBOUNDED;
    if (c.inner_available[c.main].kind == AvailableSpace::Kind::MinContent)
        limit = 0;
    uint32_t begin = 0;
    float used = 0;
    for (uint32_t index = 0; index < count; ++index) {
        const FlexItem& item = m_items[index];
        float outer = item.outer_main(item.hypothetical_main);
        // A line's first item is accepted even if too long, or empty lines would appear. With a
        // limit of 100 and a gap of 10, items of 40 and 40 reach 90; a third of 30 would make 130
        // and starts a new line.
        if (index > begin && used + c.gap_main + outer > limit) {
            m_lines.push_back({ begin, index });
            begin = index;
            used = 0;
        }
        used += (index > begin ? c.gap_main : 0) + outer;
    }
    m_lines.push_back({ begin, count });
}

float FlexRun::contribution(FlexItem& item)
{
    const int main = c.main;
    if (c.inner_available[main].kind == AvailableSpace::Kind::MinContent) {
        if (is_known(item.size[main]))
            return item.hypothetical_main;
        return clamp_size(measure(item, main, AvailableSpace::min_content()), item.min[main], item.max[main]);
    }
    if (item.content_basis || is_known(item.size[main]))
        return item.hypothetical_main;
    // A flexible basis (flex_1) still asks for the item's max-content size: a container sized by its
    // content must fit the items it will grow to.
    float wanted = measure(item, main, AvailableSpace::max_content());
    // An item that cannot grow does not ask for more than its basis: 100 with 150 of content and
    // no larger minimum asks for 100.
    if (item.grow == 0)
        wanted = std::min(wanted, item.basis);
    if (item.shrink == 0)
        wanted = std::max(wanted, item.basis);
    // The hypothetical size is the floor, so a basis of 200 with 120 of content still asks for
    // 200, while a growing item with basis 0 and 150 of content asks for 150.
    return clamp_size(wanted, std::max(item.min[main], item.hypothetical_main), item.max[main]);
}

void FlexRun::determine_main_size()
{
    if (is_known(c.inner_known[c.main])) {
        c.main_size = c.inner_known[c.main];
        return;
    }
    float content = 0;
    for (const FlexLine& line : m_lines) {
        float sum = 0;
        for (uint32_t index = line.begin; index < line.end; ++index)
            sum += m_items[index].outer_main(contribution(m_items[index]));
        if (line.end > line.begin)
            sum += gaps(c.gap_main, line.end - line.begin);
        content = std::max(content, sum);
    }
    // An auto width fits its content into a definite space (CSS's fit-content); an auto height is the
    // content's, whatever the space.
    if (c.main == 0 && c.inner_available[c.main].is_definite())
        content = std::min(content, c.inner_available[c.main].value);
    // The container's own limits come after the fitting, so a minimum of 200 holds even in a space
    // of 150.
    c.main_size = clamp_size(content, c.inner_min[c.main], c.inner_max[c.main]);
}

// Has to run after determine_main_size and before flexing. A basis of 50 % in a container that
// came out at 400 becomes 200.
void FlexRun::resolve_pending_bases()
{
    for (FlexItem& item : m_items) {
        if (item.pending_percent)
            set_basis(item, m_tree.styles[item.node].flex_basis.value * c.main_size);
    }
}

// Whether the line grows or shrinks is settled once, from the hypothetical sizes with margins and
// gaps: two items of 100 and a gap of 20 use 220, so in 400 px the line grows.
void FlexRun::resolve_flexible_lengths(const FlexLine& line)
{
    float used = gaps(c.gap_main, line.end - line.begin);
    for (uint32_t index = line.begin; index < line.end; ++index)
        used += m_items[index].outer_main(m_items[index].hypothetical_main);
    const bool growing = used < c.main_size;
    const bool fits = used == c.main_size; // the common case of a container sized by its content
    float initial_free = c.main_size - gaps(c.gap_main, line.end - line.begin);
    for (uint32_t index = line.begin; index < line.end; ++index) {
        FlexItem& item = m_items[index];
        item.target_main = item.hypothetical_main;
        const float factor = growing ? item.grow : item.shrink;
        // Freezes what cannot move in the chosen direction: items without a factor, those a
        // maximum already cut when growing or a minimum already raised when shrinking, and items
        // of a container that does not shrink them.
        item.frozen = factor == 0 || (growing && item.basis > item.hypothetical_main)
            || (!growing && item.basis < item.hypothetical_main) || (!growing && c.no_shrink) || fits;
        initial_free -= item.outer_main(item.frozen ? item.target_main : item.basis);
    }
    while (freeze_pass(line, growing, initial_free)) { }
}

/// One round of the freezing loop; false once every item is frozen.
bool FlexRun::freeze_pass(const FlexLine& line, bool growing, float initial_free)
{
    const int main = c.main;
    float remaining = c.main_size - gaps(c.gap_main, line.end - line.begin);
    float factors = 0;
    float scaled_shrink = 0;
    bool any_unfrozen = false;
    for (uint32_t index = line.begin; index < line.end; ++index) {
        const FlexItem& item = m_items[index];
        remaining -= item.outer_main(item.frozen ? item.target_main : item.basis);
        if (item.frozen)
            continue;
        any_unfrozen = true;
        factors += growing ? item.grow : item.shrink;
        // Shrinking is weighted by the basis without padding and border, so large items give up
        // more. Unpadded bases of 300 and 100 with equal shrink, 80 px over, lose 60 and 20.
        scaled_shrink += item.shrink * (item.basis - item.padding_border[main]);
    }
    if (!any_unfrozen)
        return false;
    // Factors adding up to less than 1 take only that part of the space: a lone item with a grow
    // of 0.5 and 100 px free gets 50.
    if (factors < 1 && std::abs(initial_free * factors) < std::abs(remaining))
        remaining = initial_free * factors;

    float total_violation = 0;
    for (uint32_t index = line.begin; index < line.end; ++index) {
        FlexItem& item = m_items[index];
        if (item.frozen)
            continue;
        float target = item.basis;
        if (growing && factors > 0)
            target += remaining * item.grow / factors;
        else if (!growing && scaled_shrink > 0)
            target += remaining * item.shrink * (item.basis - item.padding_border[main]) / scaled_shrink;
        // A growing item starts at or above its automatic minimum, or set_basis has stored that
        // minimum. Shrinking can go below it, so a measurement put off there happens now.
        const float min = growing ? item.min[main] : minimum_main(item);
        const float clamped = clamp_size(target, std::max(min, item.padding_border[main]), item.max[main]);
        item.violation = clamped - target;
        total_violation += item.violation;
        item.target_main = clamped;
    }
    for (uint32_t index = line.begin; index < line.end; ++index) {
        FlexItem& item = m_items[index];
        if (item.frozen)
            continue;
        // Only the dominating side freezes and the rest is shared again. In 300 px, two items with
        // basis 0 and equal grow aim at 150 each; a maximum of 100 gives the first a violation of
        // -50, so it freezes and the next round gives the second 200. At least one item freezes
        // per round, which ends the loop.
        item.frozen = total_violation == 0 || (total_violation > 0 && item.violation > 0)
            || (total_violation < 0 && item.violation < 0);
    }
    return true;
}

// Needs target_main, because the height of a text depends on the width it was flexed to. An item
// with a cross size of its own is not measured.
void FlexRun::determine_cross_sizes()
{
    const int cross = c.cross;
    for (FlexItem& item : m_items) {
        if (is_known(item.size[cross])) {
            item.hypothetical_cross = item.size[cross];
            continue;
        }
        if (is_known(item.content_cross) && stretches(item, cross)) {
            item.hypothetical_cross = item.content_cross; // the line is the container: no need to measure
            continue;
        }
        // Within a definite cross space, so text wraps there rather than at its max-content width.
        const float measured = measure(item, cross, item_space(c, item, cross));
        item.hypothetical_cross = clamp_size(measured, item.min[cross], item.max[cross]);
    }
}

void FlexRun::determine_line_cross_sizes()
{
    const int cross = c.cross;
    // Such a container has one line as large as itself, unless its cross axis scrolls. Then the
    // line follows its largest item but fills at least the viewport: in 300 px an item of 420
    // gives 420, one of 120 gives 300.
    const bool definite_single = !c.wrap && is_known(c.inner_known[cross]);
    float total = 0;
    for (FlexLine& line : m_lines) {
        if (definite_single && !c.cross_scrolls) {
            line.cross = c.inner_known[cross];
        } else {
            line.cross = 0;
            for (uint32_t index = line.begin; index < line.end; ++index) {
                const FlexItem& item = m_items[index];
                line.cross = std::max(line.cross, item.hypothetical_cross + item.margins_cross());
            }
            // When the cross size is not known, a single line takes on the container's limits at
            // once, so centring and stretching respect them: with a minimum height of 48, an item
            // 20 high gets a 48 px line.
            if (definite_single)
                line.cross = std::max(line.cross, c.inner_known[cross]);
            else if (!c.wrap)
                line.cross = clamp_size(line.cross, c.inner_min[cross], c.inner_max[cross]);
        }
        total += line.cross;
    }
    total += gaps(c.gap_cross, m_lines.size());
    c.cross_size = is_known(c.inner_known[cross]) ? c.inner_known[cross]
                                                  : clamp_size(total, c.inner_min[cross], c.inner_max[cross]);
}

void FlexRun::align_lines()
{
    float used = gaps(c.gap_cross, m_lines.size());
    for (const FlexLine& line : m_lines)
        used += line.cross;
    float free = c.cross_size - used;
    // Each line gets an equal part: lines of 30 and 40 with a gap of 10 in 100 px leave 20 and
    // become 40 and 50. This precedes align_cross, which stretches items to the line.
    if (c.wrap && c.align_content == AlignContent::Stretch && free > 0) {
        for (FlexLine& line : m_lines)
            line.cross += free / static_cast<float>(m_lines.size());
        free = 0;
    }
    const JustifyContent as_main = c.wrap ? as_justify(c.align_content) : JustifyContent::Start;
    float offset = justify_start(as_main, free, m_lines.size());
    const float between = justify_between(as_main, free, m_lines.size());
    for (FlexLine& line : m_lines) {
        line.offset = offset;
        offset += line.cross + c.gap_cross + between;
    }
}

void FlexRun::align_main(const FlexLine& line)
{
    float free = c.main_size - gaps(c.gap_main, line.end - line.begin);
    int auto_count = 0;
    for (uint32_t index = line.begin; index < line.end; ++index) {
        const FlexItem& item = m_items[index];
        free -= item.outer_main(item.target_main);
        auto_count += ((item.auto_margins & MAIN_START) != 0) + ((item.auto_margins & MAIN_END) != 0);
    }
    // Auto margins take free space before justify_content sees it: 90 px and three auto margins
    // make 30 each. If the items overflow, those margins stay at 0 and justify_content applies.
    if (free > 0 && auto_count > 0) {
        const float share = free / static_cast<float>(auto_count);
        for (uint32_t index = line.begin; index < line.end; ++index) {
            FlexItem& item = m_items[index];
            item.margin[0] += (item.auto_margins & MAIN_START) ? share : 0;
            item.margin[1] += (item.auto_margins & MAIN_END) ? share : 0;
        }
        free = 0;
    }
    // At least 1, since collect_lines makes no empty lines, so the justify functions never divide
    // by zero here.
    const size_t count = line.end - line.begin;
    float position = justify_start(c.justify, free, count);
    const float between = justify_between(c.justify, free, count);
    for (uint32_t index = line.begin; index < line.end; ++index) {
        FlexItem& item = m_items[index];
        item.offset_main = position + item.margin[0];
        position += item.outer_main(item.target_main) + c.gap_main + between;
    }
}

void FlexRun::align_cross(const FlexLine& line)
{
    const int cross = c.cross;
    for (uint32_t index = line.begin; index < line.end; ++index) {
        FlexItem& item = m_items[index];
        item.target_cross = stretches(item, cross)
            ? clamp_size(line.cross - item.margins_cross(), item.min[cross], item.max[cross])
            : item.hypothetical_cross;
        const float free = line.cross - item.target_cross - item.margins_cross();
        const bool auto_start = item.auto_margins & CROSS_START;
        const bool auto_end = item.auto_margins & CROSS_END;
        float offset = 0;
        if (auto_start || auto_end) {
            // With auto margins an item larger than its line stays at the start instead of
            // spilling over it. For a line of 100 and an item of 60, two auto margins give an
            // offset of 20, a start margin alone 40, an end margin alone 0.
            const float room = std::max(0.0f, free);
            offset = auto_start && auto_end ? room / 2 : (auto_start ? room : 0);
        } else {
            offset = align_offset(item.align, free);
        }
        item.offset_cross = line.offset + item.margin[2] + offset;
    }
}

/// A relative shift by the insets of an in-flow node: left over right, top over bottom.
Point relative_shift(const Style& style, Pair reference)
{
    auto shift = [](Dimension start, Dimension end, float basis) {
        float value = resolve(start, basis);
        if (is_known(value))
            return value;
        // An end inset pushes away from its own edge, so right: 10 moves the node by -10.
        value = resolve(end, basis);
        return is_known(value) ? -value : 0.0f;
    };
    return { shift(style.inset.left, style.inset.right, reference[0]),
        shift(style.inset.top, style.inset.bottom, reference[1]) };
}

// Lays out each child at its final size, then writes its origin relative to the container's border
// box. Relative shifts come on top, so siblings keep their places.
void FlexRun::place_items()
{
    const Pair inner = pair(c.main_size, c.cross_size);
    for (const FlexItem& item : m_items) {
        Inputs inputs;
        inputs.parent = inner;
        inputs.known = pair(item.target_main, item.target_cross);
        inputs.available
            = { AvailableSpace::definite(inputs.known[0]), AvailableSpace::definite(inputs.known[1]) };
        m_tree.compute_node(item.node, inputs, RunMode::Layout);
        const Pair offset = pair(item.offset_main, item.offset_cross);
        const Point shift = relative_shift(m_tree.styles[item.node], inner);
        m_tree.layouts[item.node].bounds.origin
            = { c.content_start[0] + offset[0] + shift.x, c.content_start[1] + offset[1] + shift.y };
    }
}

Pair FlexRun::run()
{
    collect_items();
    for (FlexItem& item : m_items)
        determine_basis(item);
    collect_lines();
    determine_main_size();
    resolve_pending_bases();
    for (const FlexLine& line : m_lines)
        resolve_flexible_lengths(line);
    // With the cross size known, a size request can skip the cross pass and its measuring of every
    // item.
    if (c.mode == RunMode::Size && is_known(c.inner_known[c.cross]))
        return pair(c.main_size, c.inner_known[c.cross]);
    determine_cross_sizes();
    determine_line_cross_sizes();
    if (c.mode == RunMode::Size)
        return pair(c.main_size, c.cross_size);
    align_lines();
    for (const FlexLine& line : m_lines) {
        align_main(line);
        align_cross(line);
    }
    place_items();
    return pair(c.main_size, c.cross_size);
}

/// Borrows this depth's item and line buffers for one container run.
class DepthScope {
public:
    // Buffers are kept per nesting depth, since a nested container runs while the outer run still
    // uses its own. Outer scopes hold pointers into both stacks while an inner one appends, so
    // growth has to leave existing elements in place.
    explicit DepthScope(LayoutTree::Impl& tree)
        : m_tree(tree)
    {
        if (tree.depth == tree.item_stack.size()) {
            tree.item_stack.emplace_back();
            tree.line_stack.emplace_back();
        }
        m_items = &tree.item_stack[tree.depth];
        m_lines = &tree.line_stack[tree.depth];
        ++tree.depth;
        m_items->clear();
        m_lines->clear();
    }
    ~DepthScope() { --m_tree.depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

    std::vector<FlexItem>& items() { return *m_items; }
    std::vector<FlexLine>& lines() { return *m_lines; }

private:
    LayoutTree::Impl& m_tree;
    std::vector<FlexItem>* m_items;
    std::vector<FlexLine>* m_lines;
};

} // namespace

Pair LayoutTree::Impl::compute_container(
    NodeId node, const Inputs& inputs, const Box& box, Pair known, RunMode mode)
{
    Container c = make_container(node, styles[node], inputs, box, known, mode);
    Pair inner;
    {
        // The scope closes before absolute children are laid out, so their runs can reuse this
        // depth's buffers.
        DepthScope scope(*this);
        inner = FlexRun(*this, c, scope.items(), scope.lines()).run();
    }
    Pair size;
    // A known border-box size is returned as given. Otherwise 100 of content with 8 of padding on
    // each side gives 116.
    for (int axis = 0; axis < 2; ++axis)
        size[axis] = is_known(known[axis]) ? known[axis] : inner[axis] + box.padding_border[axis];
    // Size requests skip this, so measuring writes no layout here. Absolute children need the
    // final size first.
    if (mode == RunMode::Layout) {
        write_own_layout(node, box, size);
        layout_absolute_children(node, box, size);
        finish_content_size(node, box, size);
    }
    return size;
}

} // namespace gui::layout
