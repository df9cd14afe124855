/*
 * Implements the general box element: it lays out children, registers hitboxes and input handlers,
 * resolves state styles and paints shadows, fill, border and children. The builder at the end
 * fills in an arena-allocated element, which then goes through request_layout, prepaint and paint
 * in that order, each phase relying on what the earlier ones stored. The window's stacks for ids,
 * text styles, groups, masks and dispatch nodes are pushed before the children and popped after
 * them under the same conditions, so an early return between the two would unbalance them. Mouse
 * events come back through handle_mouse, which uses the hitbox, transform and id hash saved by
 * those phases.
 */
#include "gui/element/div.hpp"

#include "gui/platform/window_detail.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace gui {

namespace {
// One switch for all windows. When it is off, a div that asks for an opaque layer is painted
// directly; plain kept layers are not affected.
bool keeping_opaque_layers = true;
} // namespace

void keep_opaque_layers(bool on)
{
    keeping_opaque_layers = on;
}

namespace detail {

DivElement::DivElement(std::source_location location_in)
    : location(location_in)
{
}

layout::NodeId DivElement::request_layout(Window& window, App& app)
{
    auto& impl = window.impl();
    // The hash is chained from the parent's, so the same id under two different parents leads to
    // two different states.
    if (id) {
        impl.id_hashes.push_back(child_id_hash(impl.id_hashes.back(), *id));
        impl.ids.push_back(&*id);
    }
    // Without an id this is the nearest ancestor's hash. Anything stored under it would then be
    // mixed up with the ancestor's, which is why clicks, tooltips and keyed focus ask for an id.
    global_id = impl.id_hashes.back();
    // A handle given through track_focus is already set here and wins. Otherwise the handle is
    // created once and kept in the window's element state, where a later element with the same id
    // path finds it again.
    if (keyed_focus && !focus_handle) {
        assert(id && "focusable needs an element id");
        // Salted: the element's scroll offset lives under the same id.
        constexpr uint64_t KEYED_FOCUS_SALT = 0x6b65792d666f6375; // "key-focu"
        auto& slot = impl.element_state<std::optional<FocusHandle>>(global_id ^ KEYED_FOCUS_SALT);
        if (!slot)
            slot = app.focus_handle();
        // Applied on each layout, not just at creation, so changed arguments to focusable reach a
        // handle that already exists.
        slot->tab_index(keyed_focus->tab_index).tab_stop(keyed_focus->tab_stop);
        focus_handle = current_arena().make<FocusHandle>(*slot);
    }
    bool pushes_text = !style.text.empty();
    if (pushes_text) {
        // Starts from the inherited style and overrides what this div sets; the children then find
        // the result on top of the stack.
        TextStyle inherited = impl.text_styles.back();
        style.text.apply_to(inherited);
        impl.text_styles.push_back(std::move(inherited));
    }
    // Read after the push, so it includes this div's own text settings. resolve_paint starts from
    // it.
    text_style = impl.text_styles.back();
    // State styles are applied in resolve_paint, when layout is already done, so a size or spacing
    // set in one would leave the children placed for the old values.
    assert(!(hover_style && hover_style->data.changes_layout()) && "hover styles may change paint only");
    assert(!(active_style && active_style->data.changes_layout()) && "active styles may change paint only");
    assert(!(focus_style && focus_style->data.changes_layout()) && "focus styles may change paint only");
    assert(
        !(in_focus_style && in_focus_style->data.changes_layout()) && "focus styles may change paint only");
    assert(!(focus_visible_style && focus_visible_style->data.changes_layout())
        && "focus styles may change paint only");
    assert(!(click_handler && !id) && "on_click needs an element id");
    assert(!(tooltip && !id) && "a tooltip needs an element id");

    ArenaVector<layout::NodeId> child_nodes;
    child_nodes.reserve(children.size());
    // Marks which entries of the entity list were added while the children were laid out. Prepaint
    // uses the range to tie those reads to this box when it is confined.
    reads_begin = impl.current->entities.size();
    for (AnyElement& child : children)
        child_nodes.push_back(child->request_layout(window, app));
    reads_end = impl.current->entities.size();
    // Comes after the loop because the node is built from the children's node ids.
    node = impl.tree.add_node(style.layout, child_nodes);

    if (pushes_text)
        impl.text_styles.pop_back();
    if (id) {
        impl.id_hashes.pop_back();
        impl.ids.pop_back();
    }
    return node;
}

bool DivElement::is_scroll_container() const
{
    return style.layout.overflow_x == layout::Overflow::Scroll
        || style.layout.overflow_y == layout::Overflow::Scroll;
}

// True for whatever has to ask if the mouse is over this box. A group counts because its members
// test the group's hitbox for their own styles, and a focus handle because prepaint_dispatch pairs
// it with a hitbox.
bool DivElement::needs_hitbox() const
{
    return !mouse_listeners.empty() || click_handler || hover_handler || tooltip || hover_style
        || active_style || !group_hover_styles.empty() || !group_active_styles.empty() || style.cursor
        || group || occludes || hitbox_behavior != HitboxBehavior::Normal || is_scroll_container()
        || control_area || focus_handle;
}

bool DivElement::needs_dispatch_node() const
{
    return key_context || focus_handle || !key_listeners.empty();
}

// Runs before prepaint pushes the new node, so the dispatch stack still ends at the enclosing node
// while this one is added. The hitbox must already have been inserted, or the focus handle is left
// without one.
void DivElement::prepaint_dispatch(Window& window)
{
    auto& tree = window.impl().current->dispatch;
    dispatch_node = tree.add_node(key_context ? &*key_context : nullptr, focus_handle);
    tree.nodes[dispatch_node].click = click_handler;
    for (const KeyListener& listener : key_listeners)
        tree.add_listener(dispatch_node, listener);
    if (focus_handle && hitbox)
        tree.focus_hitboxes.push_back({ *hitbox, focus_handle });
}

// Settles the scroll offset for this frame and publishes the geometry through the handle, if there
// is one. Prepaint must have set bounds and transform first, as both go into what is published.
void DivElement::update_scroll(Window& window)
{
    auto& impl = window.impl();
    const layout::NodeLayout& layout = impl.tree.layout(node);
    Point max = layout.max_scroll();
    // A maximum of zero makes the clamp below hold the offset at zero on an axis that does not
    // scroll, even when its content overflows.
    if (style.layout.overflow_x != layout::Overflow::Scroll)
        max.x = 0;
    if (style.layout.overflow_y != layout::Overflow::Scroll)
        max.y = 0;
    // A tracked handle owns the offset. Without one it is kept in element state under the id hash,
    // so prepaint calls this only for a div with an id or a handle.
    Point* offset = scroll_handle ? &scroll_handle->state().offset : &impl.element_state<Point>(global_id);
    if (scroll_handle && scroll_handle->state().pending_child) {
        size_t index = *scroll_handle->state().pending_child;
        // The request is used up even when the index is out of range, so a stale one cannot take
        // effect in a later frame.
        scroll_handle->state().pending_child.reset();
        if (index < children.size())
            offset->y = impl.tree.layout(children[index]->node).bounds.origin.y - layout.padding.top;
    }
    // The stored offset may be too large for the content as it is now: 500 with a new maximum of
    // 300 becomes 300. A scroll to a child near the end is cut back in the same way.
    offset->x = std::clamp(offset->x, 0.0f, max.x);
    offset->y = std::clamp(offset->y, 0.0f, max.y);
    scroll_offset = *offset;
    if (scroll_handle) {
        auto& state = scroll_handle->state();
        state.max_offset = max;
        state.bounds = transform.apply(bounds);
        state.children.clear();
        for (AnyElement& child : children) {
            // Recorded as if the offset were zero. ScrollHandle::bounds_for_child subtracts the
            // offset when asked, so a later scroll needs no new list.
            Bounds child_bounds = impl.tree.layout(child->node).bounds;
            child_bounds.origin = child_bounds.origin + bounds.origin;
            state.children.push_back(transform.apply(child_bounds));
        }
    }
}

void DivElement::prepaint(Point parent_origin, Window& window, App& app)
{
    auto& impl = window.impl();
    const layout::NodeLayout& layout = impl.tree.layout(node);
    bounds = { parent_origin + layout.bounds.origin, layout.bounds.size };
    // Saved for later use: mouse handlers take event positions back into local coordinates with
    // it, and covered and record use it to get window bounds.
    transform = impl.transforms.back();
    // A box that is not displayed gets no hitbox, dispatch node or mask, and its children are not
    // prepainted. Paint makes the same test, so it never works on them unprepared.
    if (style.layout.display == layout::Display::None)
        return;
    if (measure_callback)
        (*measure_callback)(transform.apply(bounds), window, app);
    // Has to be settled before the children's origin is computed below. A scroll container with
    // neither an id nor a handle stays at zero.
    scroll_offset = {};
    if (id && is_scroll_container())
        update_scroll(window);
    else if (scroll_handle)
        update_scroll(window);

    hitbox.reset();
    // Together with hitboxes_end this spans the hitboxes of the box and its descendants; paint
    // passes the range along with a kept layer.
    hitboxes_begin = impl.next_hitbox;
    if (needs_hitbox()) {
        // Occluding wins over any other behaviour set on the same div.
        HitboxBehavior behavior = occludes ? HitboxBehavior::BlockMouse : hitbox_behavior;
        hitbox = window.insert_hitbox(bounds, behavior).id;
    }
    // One entry is stored per style, found or not, because resolve_paint pairs the two lists by
    // index. The lookup comes before this div's own group is pushed, so a name it shares with its
    // own group refers to an enclosing one.
    group_hover_hitboxes.clear();
    for (const GroupStyle& entry : group_hover_styles)
        group_hover_hitboxes.push_back(impl.find_group(entry.group));
    group_active_hitboxes.clear();
    for (const GroupStyle& entry : group_active_styles)
        group_active_hitboxes.push_back(impl.find_group(entry.group));
    if (group && hitbox)
        impl.groups.push_back({ *group, *hitbox });
    if (tooltip && hitbox) {
        impl.current->tooltip_hitboxes.push_back({ *hitbox, global_id });
        // The tooltip on show for this element switches to the builder of the element just built,
        // instead of holding on to one from an earlier build.
        if (impl.tooltips.hover_shown && impl.tooltips.hover_element == global_id)
            impl.tooltips.hover_builder = tooltip;
    }
    // NO_INDEX also tells the end of this method and paint_styled that there is no node to push or
    // pop.
    dispatch_node = NO_INDEX;
    if (needs_dispatch_node()) {
        prepaint_dispatch(window);
        impl.current->dispatch.stack.push_back(dispatch_node);
    }

    // One axis that is not visible is enough to clip both, as the mask is the whole padding box.
    bool clips = style.layout.overflow_x != layout::Overflow::Visible
        || style.layout.overflow_y != layout::Overflow::Visible;
    Bounds padding_box = layout.padding_box();
    padding_box.origin = padding_box.origin + bounds.origin;
    content_mask = padding_box;
    if (clips)
        window.push_content_mask(padding_box);
    // Scrolling moves the content the other way: at an offset of (0, 40) the children are placed
    // 40 higher.
    Point child_origin = bounds.origin - scroll_offset;
    float outer_opacity = impl.prepaint_opacity;
    if (fills_opaquely())
        cover_own_fill(window); // what lies under it, painted before it, need not be
    // known_opacity gives 0 when the value cannot be told yet, and the product then stays 0 for
    // the whole subtree.
    impl.prepaint_opacity *= known_opacity();
    // Taken after this box's own fill was registered, so the range holds covers from descendants
    // only and the fill cannot count as hiding its own box.
    covers_begin = impl.covers.size();
    const size_t deferred_before = impl.deferred.size();
    for (AnyElement& child : children) {
        // A counter that moves during the child's prepaint marks the child as holding such a wrap;
        // paint then treats the child's reach as unknown.
        const uint64_t wraps = impl.wraps_prepainted;
        prepaint_child(*child.get(), child_origin, window, app);
        child->holds_wrap = impl.wraps_prepainted != wraps;
    }
    covers_end = impl.covers.size();
    hitboxes_end = impl.next_hitbox;
    impl.prepaint_opacity = outer_opacity;
    if (clips)
        window.pop_content_mask();
    // A deferred layer inside draws beyond the bounds: notifies of what it reads repaint everything.
    if (confines && clips && reads_end > reads_begin && impl.deferred.size() == deferred_before) {
        // This box's own mask is already popped here, so the mask read next is the one set by its
        // ancestors.
        Bounds drawn = transform.apply(bounds);
        if (std::optional<Bounds> mask = window.content_mask())
            drawn = drawn.intersect(*mask);
        // Out to whole device pixels: the edges' antialiased pixels are repainted whole.
        const float scale = impl.scale > 0 ? impl.scale : 1.0f;
        // At scale 1.5 a left edge at 10.5 is pixel 15.75 and goes down to 15, which is 10; a
        // right edge at 20.5 is pixel 30.75 and goes up to 31, about 20.67.
        float x0 = std::floor(drawn.left() * scale) / scale, y0 = std::floor(drawn.top() * scale) / scale;
        float x1 = std::ceil(drawn.right() * scale) / scale, y1 = std::ceil(drawn.bottom() * scale) / scale;
        // The range was taken during layout, and reads_shift moves it to where those entries stand
        // now. The sum is signed so that a negative shift works.
        impl.current->confinements.push_back({ size_t(std::ptrdiff_t(reads_begin) + impl.reads_shift),
            size_t(std::ptrdiff_t(reads_end) + impl.reads_shift), { { x0, y0 }, { x1 - x0, y1 - y0 } } });
    }
    if (group && hitbox)
        impl.groups.pop_back();
    if (dispatch_node != NO_INDEX)
        impl.current->dispatch.stack.pop_back();
}

bool DivElement::hovered(Window& window) const
{
    return hitbox && window.is_hitbox_hovered(*hitbox);
}

// Lays each state style in effect over the base style, and later ones win: focus, in focus, focus
// visible, hover, group hover, active, group active. A pressed colour therefore beats a hover
// colour, which beats a focus colour.
PaintStyle DivElement::resolve_paint(Window& window) const
{
    // Most divs have no state style in effect: their own style stands, not copied.
    std::optional<StyleData> refined;
    // The first state in effect makes the copy, and the later ones refine that same copy.
    auto refine = [&](const StyleData& data) {
        if (!refined)
            refined.emplace(style);
        refined->refine(data);
    };
    auto& impl = window.impl();
    if (focus_handle && (focus_style || in_focus_style || focus_visible_style)) {
        bool focused = focus_handle->is_focused(window);
        if (focus_style && focused)
            refine(focus_style->data);
        if (in_focus_style && focus_handle->contains_focused(window, impl.app.app()))
            refine(in_focus_style->data);
        if (focus_visible_style && focused && window.is_focus_visible())
            refine(focus_visible_style->data);
    }
    if (hover_style && hovered(window))
        refine(hover_style->data);
    for (size_t index = 0; index < group_hover_styles.size(); ++index) {
        auto group_hitbox = group_hover_hitboxes[index];
        if (group_hitbox && window.is_hitbox_hovered(*group_hitbox))
            refine(group_hover_styles[index].style->data);
    }
    bool pressed = impl.pressed_button == MouseButton::Left;
    // handle_down stored this hash when the press began. The pointer's position is not tested, so
    // the style stays on while the button is held, even if the pointer moves off the box.
    if (active_style && id && pressed && impl.active_element == global_id)
        refine(active_style->data);
    for (size_t index = 0; index < group_active_styles.size(); ++index) {
        auto group_hitbox = group_active_hitboxes[index];
        // For a group there is no record of where the press began: a left button held anywhere
        // counts as soon as the pointer is over the group.
        if (pressed && group_hitbox && window.is_hitbox_hovered(*group_hitbox))
            refine(group_active_styles[index].style->data);
    }
    const StyleData& effective = refined ? *refined : style;
    PaintStyle paint;
    paint.background = effective.background.value_or(TRANSPARENT_BLACK);
    paint.border_color = effective.border_color.value_or(TRANSPARENT_BLACK);
    paint.border_style = effective.border_style.value_or(BorderStyle::Solid);
    paint.border_widths = effective.layout.border;
    float half = std::min(bounds.size.width, bounds.size.height) / 2;
    // A radius can't exceed half the shorter side: on a 100 by 24 box a radius of 999 becomes 12,
    // which gives a pill shape.
    auto clamp_radius = [&](float radius) { return std::min(radius, half); };
    paint.corner_radii = { clamp_radius(effective.corner_radii.top_left),
        clamp_radius(effective.corner_radii.top_right), clamp_radius(effective.corner_radii.bottom_right),
        clamp_radius(effective.corner_radii.bottom_left) };
    paint.shadows = effective.shadows.value_or(std::span<const BoxShadow> {});
    paint.opacity = effective.opacity.value_or(1);
    paint.visible = effective.visible.value_or(true);
    paint.cursor = effective.cursor;
    paint.text = text_style;
    // The colour saved at layout knows nothing of state styles. This stack carries the colours
    // ancestors resolved while painting, so a hovered ancestor can recolour the text below it; a
    // colour set on this div still wins.
    if (!impl.paint_text_colors.empty())
        paint.text.color = impl.paint_text_colors.back();
    if (effective.text.color)
        paint.text.color = *effective.text.color;
    paint.sets_text_color = effective.text.color.has_value();
    return paint;
}

// Gives this div's own opacity without its ancestors'. Zero also stands for a value that cannot be
// told before paint, and fills_opaquely then claims nothing.
float DivElement::known_opacity() const
{
    // A state style may change the opacity or hide the element: then it is not known before paint.
    auto changes = [](const Style* state) { return state && (state->data.opacity || state->data.visible); };
    if (changes(hover_style) || changes(active_style) || changes(focus_style) || changes(in_focus_style)
        || changes(focus_visible_style))
        return 0;
    for (const auto* list : { &group_hover_styles, &group_active_styles })
        for (const GroupStyle& entry : *list)
            if (changes(entry.style))
                return 0;
    if (!style.visible.value_or(true))
        return 0;
    return style.opacity.value_or(1);
}

// Asks about every state style the div has, in effect or not, because prepaint uses the answer
// before any state is resolved. A background that is not a plain colour never counts as opaque.
bool DivElement::fills_opaquely() const
{
    const Color* colour = style.background ? std::get_if<Color>(&*style.background) : nullptr;
    if (!colour || colour->a < 1 || known_opacity() < 1)
        return false;
    // A state style may give it another fill.
    auto refills = [](const Style* state) { return state && state->data.background; };
    if (refills(hover_style) || refills(active_style) || refills(focus_style) || refills(in_focus_style)
        || refills(focus_visible_style))
        return false;
    for (const auto* list : { &group_hover_styles, &group_active_styles })
        for (const GroupStyle& entry : *list)
            if (refills(entry.style))
                return false;
    return true;
}

void DivElement::cover_own_fill(Window& window) const
{
    // The largest radius any state gives each corner: the fill is opaque wherever none of them rounds it.
    Corners<float> radii = style.corner_radii;
    auto widen = [&](const Style* state) {
        if (!state)
            return;
        const Corners<float>& other = state->data.corner_radii;
        radii = { std::max(radii.top_left, other.top_left), std::max(radii.top_right, other.top_right),
            std::max(radii.bottom_right, other.bottom_right),
            std::max(radii.bottom_left, other.bottom_left) };
    };
    for (const Style* state : { hover_style, active_style, focus_style, in_focus_style, focus_visible_style })
        widen(state);
    for (const auto* list : { &group_hover_styles, &group_active_styles })
        for (const GroupStyle& entry : *list)
            widen(entry.style);
    // With square corners in every state the fill is opaque over the whole box.
    if (radii == Corners<float> {}) {
        window.cover(bounds);
        return;
    }
    // A rounded box: the band across between its corners and the band down between them, each a unit
    // further in than the radius, past the antialiased rim of a corner painted on snapped edges.
    const float left = std::max(radii.top_left, radii.bottom_left) + 1;
    const float right = std::max(radii.top_right, radii.bottom_right) + 1;
    const float top = std::max(radii.top_left, radii.top_right) + 1;
    const float bottom = std::max(radii.bottom_left, radii.bottom_right) + 1;
    const Size size = bounds.size;
    // A box too narrow to leave anything between its insets gets no cover from this strip; the
    // other strip is tested by itself.
    if (size.width > left + right)
        window.cover({ { bounds.left() + left, bounds.top() }, { size.width - left - right, size.height } });
    if (size.height > top + bottom)
        window.cover({ { bounds.left(), bounds.top() + top }, { size.width, size.height - top - bottom } });
}

// Tells whether one descendant's cover holds the whole box, grown by the reach of its shadows.
// Covers are not added up: on a box from 0 to 100, one cover from 0 to 60 and another from 40 to
// 100 still give false.
bool DivElement::covered(Window& window, float reach) const
{
    auto& impl = window.impl();
    if (covers_begin == covers_end)
        return false;
    Bounds box = transform.apply(bounds);
    box = { { box.left() - reach, box.top() - reach },
        { box.size.width + 2 * reach, box.size.height + 2 * reach } };
    // What the clip cuts off never shows, so a cover need only hold the part that is left.
    if (auto clip = impl.painter_clip())
        box = box.intersect(*clip);
    for (size_t index = covers_begin; index < covers_end; ++index) {
        const Bounds& cover = impl.covers[index];
        if (box.left() >= cover.left() && box.top() >= cover.top() && box.right() <= cover.right()
            && box.bottom() <= cover.bottom())
            return true;
    }
    return false;
}

void DivElement::paint(Window& window, App& app)
{
    if (style.layout.display == layout::Display::None)
        return;
    auto& impl = window.impl();
    // Over a kept ground, what holds no part of the way to its canvas paints nothing that shows.
    if (impl.under_ground && impl.ground_ancestors
        && std::ranges::find(*impl.ground_ancestors, this) == impl.ground_ancestors->end())
        return;
    // The local guard pops the entry on each of the returns below, so no path can leave this div
    // on the list.
    impl.painting_divs.push_back(this);
    struct Leave {
        std::vector<const Element*>& divs;
        ~Leave() { divs.pop_back(); }
    } leave { impl.painting_divs };
    PaintStyle paint = resolve_paint(window);
    if (!paint.visible) {
        impl.reach_unknown = true; // a state style may show it in a replay
        return;
    }
    // An opaque layer that could not be copied exactly falls back to direct painting, not to the
    // plain kept layer further down.
    if (!layer_key || (opaque_layer && (!keeping_opaque_layers || !copies_exactly(window, paint))))
        return paint_styled(window, app, paint);
    if (opaque_layer) {
        // The layer lies on whole pixels: where within a pixel the box starts goes in its key, as what it
        // holds is painted from there.
        const float scale = impl.scale > 0 ? impl.scale : 1.0f;
        const Bounds box = impl.transforms.back().apply(bounds);
        // At scale 1.5 a box at 11 starts at pixel 16.5, so its phase is 0.5. Moving it by whole
        // pixels keeps the phase, up to float rounding, and with it the key.
        const float phase_x = box.left() * scale - std::floor(box.left() * scale);
        const float phase_y = box.top() * scale - std::floor(box.top() * scale);
        // Packs the exact bits of both fractions, x in the upper half and y in the lower, so that
        // any difference in either one changes the key.
        const uint64_t phase
            = uint64_t(std::bit_cast<uint32_t>(phase_x)) << 32 | std::bit_cast<uint32_t>(phase_y);
        const uint64_t key = (*layer_key ^ phase) * 0x9e3779b97f4a7c15ull;
        return window.with_kept_layer(key, snapped_fill(window), { hitboxes_begin, hitboxes_end },
            [&] { paint_styled(window, app, paint); });
    }
    // What it paints stays within its box, its shadows' reach and, when it does not clip, its children's.
    Bounds extent = bounds;
    // Grows the extent to the smallest rectangle that holds both.
    auto reach_out = [&](const Bounds& other) {
        float x0 = std::min(extent.left(), other.left()), y0 = std::min(extent.top(), other.top());
        float x1 = std::max(extent.right(), other.right()), y1 = std::max(extent.bottom(), other.bottom());
        extent = { { x0, y0 }, { x1 - x0, y1 - y0 } };
    };
    // A shadow with spread 2, blur 12 and offset (0, 4) grows the box by 2 + 12 + 4 + 1 = 19 on
    // each side. paint_styled works out its reach with the same sum, so the two have to change
    // together.
    for (const BoxShadow& shadow : paint.shadows)
        reach_out(bounds.inset(-(std::abs(shadow.spread_radius) + std::ceil(shadow.blur_radius)
            + std::max(std::abs(shadow.offset.x), std::abs(shadow.offset.y)) + 1)));
    bool clips = style.layout.overflow_x != layout::Overflow::Visible
        || style.layout.overflow_y != layout::Overflow::Visible;
    if (!clips)
        for (const AnyElement& child : children)
            reach_out(child->bounds.inset(-1));
    window.with_kept_layer(
        *layer_key, extent, { hitboxes_begin, hitboxes_end }, [&] { paint_styled(window, app, paint); });
}

Bounds DivElement::snapped_fill(Window& window) const
{
    // As the fill is snapped when painted: to whole device pixels, unless the transform scales.
    const Transform& transform = window.transform();
    if (transform.scale != 1)
        return bounds;
    const float scale = window.scale_factor();
    // Rounds in window pixels and then takes the shift off again. At scale 2 with a translation of
    // 0.1, the value 10.3 is pixel 20.8, rounds to 21 and comes back as 10.4.
    auto snap = [&](float value, float shift) { return std::round((value + shift) * scale) / scale - shift; };
    const float x0 = snap(bounds.left(), transform.translation.x),
                y0 = snap(bounds.top(), transform.translation.y);
    const float x1 = snap(bounds.right(), transform.translation.x),
                y1 = snap(bounds.bottom(), transform.translation.y);
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

// True when the snapped box comes out fully opaque to its very edge: a solid fill, no shadow, no
// rounding, no see-through border and edges on whole pixels. It is asked on each paint, as state
// styles and position can change the answer.
bool DivElement::copies_exactly(Window& window, const PaintStyle& paint) const
{
    auto& impl = window.impl();
    // fills_opaquely has checked this div's own opacity; impl.opacity is the ancestors' product,
    // since paint_styled has not pushed this div's yet.
    if (!fills_opaquely() || impl.opacity < 1 || !paint.shadows.empty()
        || !(paint.corner_radii == Corners<float> {}))
        return false;
    const Edges<float>& border = paint.border_widths;
    if ((border.top > 0 || border.right > 0 || border.bottom > 0 || border.left > 0)
        && paint.border_color.a < 1)
        return false;
    // Every pixel the layer keeps lies under the fill, which is painted first: partly covered edge pixels
    // would be blended twice, once into the layer and once into the frame.
    const Bounds fill = snapped_fill(window);
    if (fill.size.width <= 0 || fill.size.height <= 0)
        return false;
    const float scale = impl.scale > 0 ? impl.scale : 1.0f;
    const Bounds box = impl.transforms.back().apply(fill);
    // A thousandth of a pixel allows for float rounding: 33.3333 at scale 1.5 is 49.99995 and
    // passes. Under a scaling transform snapped_fill does not snap, so this is where a box with
    // fractional edges is turned down.
    auto whole = [&](float edge) { return std::abs(edge * scale - std::round(edge * scale)) < 1e-3f; };
    return whole(box.left()) && whole(box.top()) && whole(box.right()) && whole(box.bottom());
}

// Paints back to front: shadows, then fill and border, then the children under the mask. The
// stacks set up in earlier phases were popped there, so ids, mask and dispatch node are pushed
// again for the children.
void DivElement::paint_styled(Window& window, App& app, const PaintStyle& paint)
{
    auto& impl = window.impl();
    float previous_opacity = window.push_opacity(paint.opacity);
    float reach = 0;
    for (const BoxShadow& shadow : paint.shadows)
        reach = std::max(reach,
            std::abs(shadow.spread_radius) + std::ceil(shadow.blur_radius)
                + std::max(std::abs(shadow.offset.x), std::abs(shadow.offset.y)) + 1);
    // Under a descendant that paints all of what would show of it, its own paint would never be seen.
    bool hidden = covered(window, reach);
    bool has_fill = !std::holds_alternative<Color>(paint.background)
        || !std::get<Color>(paint.background).is_transparent();
    if (!paint.shadows.empty() && !hidden) {
        bool opaque
            = std::holds_alternative<Color>(paint.background) && std::get<Color>(paint.background).a >= 1.0f;
        window.paint_shadows(bounds, paint.corner_radii, paint.shadows, opaque);
    }
    bool has_border = !paint.border_color.is_transparent()
        && (paint.border_widths.top > 0 || paint.border_widths.right > 0 || paint.border_widths.bottom > 0
            || paint.border_widths.left > 0);
    if ((has_fill || has_border) && !hidden) {
        // A border that would not show is passed with zero widths, so only the fill is drawn.
        PaintQuad quad { bounds, paint.corner_radii, paint.background,
            has_border ? paint.border_widths : Edges<float> {}, paint.border_color, paint.border_style };
        // Gives the painter this div's range of descendant covers for this one quad. The old range
        // is put back at once, so the children are not painted with it.
        auto outer = std::exchange(impl.fill_covers, { covers_begin, covers_end });
        window.paint_quad(quad);
        impl.fill_covers = outer;
    }
    register_paint_records(window, paint);
    // Must come before record, which builds the element's full path from this stack and expects
    // its own id at the end.
    if (id)
        impl.ids.push_back(&*id);
    if (impl.records_divs() && id)
        record(window, paint);

    // A colour set here (base or state style) wins below; otherwise the nearest one above applies.
    bool pushes_color = paint.sets_text_color;
    if (pushes_color)
        impl.paint_text_colors.push_back(paint.text.color);
    bool clips = style.layout.overflow_x != layout::Overflow::Visible
        || style.layout.overflow_y != layout::Overflow::Visible;
    if (clips) {
        // Content that fits its box needs no painter clip (a truncated text is already cut to width).
        const layout::NodeLayout& layout = impl.tree.layout(node);
        bool overflows = rows_overflow || scroll_offset != Point {}
            || layout.content_size.width > content_mask.size.width + 0.5f
            || layout.content_size.height > content_mask.size.height + 0.5f;
        // The mask is pushed even when nothing overflows; the flag only says if the painter has to
        // clip too. The half unit of slack above lets content of 200.3 in a box of 200 count as
        // fitting.
        window.push_content_mask(content_mask, overflows);
    }
    if (dispatch_node != NO_INDEX)
        impl.current->dispatch.stack.push_back(dispatch_node);
    for (AnyElement& child : children) {
        // A child outside the mask is left out altogether, so its subtree adds no listeners, hover
        // handlers or records in this frame.
        if (!impl.current_mask_intersects(child->bounds))
            continue;
        if (impl.replaying) {
            // All it painted when built lies outside what this frame repaints (a part waiting for its
            // ground counts: the canvas standing on it puts the ground back as it comes).
            if (child->paint_reach && !impl.frame_meets(*child->paint_reach)
                && !(impl.ground_wait && child->paint_reach->intersects(impl.ground_wait->part))) {
                ++impl.subtrees_left_out;
                continue;
            }
            // A replay uses the reach stored when the child was last painted in a build and does
            // not measure it again.
            child->paint(window, app);
            continue;
        }
        // The running reach is set aside so that the child's is measured alone. It is stored on
        // the child for replays to test and then joined with what the earlier siblings reached.
        std::optional<Bounds> outer = std::exchange(impl.reach, std::nullopt);
        const bool outer_unknown = std::exchange(impl.reach_unknown, false);
        child->paint(window, app);
        impl.note_reach(impl.transforms.back().apply(child->bounds));
        const bool unknown = impl.reach_unknown || child->holds_wrap;
        // Without a stored reach the replay test above cannot leave the child out, so it is
        // painted each time.
        child->paint_reach = unknown ? std::nullopt : impl.reach;
        if (outer)
            impl.note_reach(*outer);
        // One child with an unknown reach makes the reach of this div unknown as well, and so on
        // up to the ancestors.
        impl.reach_unknown = outer_unknown || unknown;
    }
    if (dispatch_node != NO_INDEX)
        impl.current->dispatch.stack.pop_back();
    if (clips)
        window.pop_content_mask();
    if (pushes_color)
        impl.paint_text_colors.pop_back();
    if (impl.records_divs() && id) {
        // Records are appended in paint order, so a subtree is one unbroken run from its own
        // record up to, but not including, this index.
        impl.current->records[impl.record_stack.back()].subtree_end = impl.current->records.size();
        impl.record_stack.pop_back();
    }
    if (id)
        impl.ids.pop_back();
    window.pop_opacity(previous_opacity);
}

// Called before the children are painted, so a div's listeners are registered ahead of those of
// its descendants.
void DivElement::register_paint_records(Window& window, const PaintStyle& paint)
{
    if (!hitbox)
        return;
    auto& impl = window.impl();
    if (paint.cursor)
        window.set_cursor_style(*paint.cursor, Hitbox { *hitbox, {} });
    // An active style needs the listener even without a handler, as handle_down is what marks the
    // element as active. Scroll containers need it for handle_scroll.
    if (!mouse_listeners.empty() || click_handler || is_scroll_container() || active_style)
        window.add_element_listener(this, &DivElement::handle_mouse);
    if (hover_handler)
        impl.current->hovers.push_back({ *hitbox, hover_handler });
    if (control_area)
        impl.current->control_areas.push_back({ *hitbox, *control_area });
}

void DivElement::record(Window& window, const PaintStyle& paint)
{
    auto& impl = window.impl();
    ElementRecord record;
    // Joins the ids from the outermost in: an element "row" inside "list" is recorded as
    // "list.row".
    for (const ElementId* element_id : impl.ids) {
        if (!record.global_id.empty())
            record.global_id += '.';
        record.global_id += element_id->text();
    }
    record.id = id->text();
    record.bounds = transform.apply(bounds);
    record.content_size = impl.tree.layout(node).content_size;
    record.background = paint.background;
    record.border_color = paint.border_color;
    record.text_color = paint.text.color;
    record.opacity = impl.opacity; // this element's opacity times its ancestors'
    record.cursor = paint.cursor;
    record.hitbox = hitbox;
    if (accessibility) {
        record.role = int(accessibility->role);
        record.label = accessibility->label ? accessibility->label->str() : std::string();
        if (accessibility->description)
            record.description = accessibility->description->str();
        if (accessibility->keyshortcuts)
            record.keyshortcuts = accessibility->keyshortcuts->str();
    }
    std::string site_key = record.global_id;
    // The null character keeps the path and the file name apart, so two different pairs cannot run
    // together into the same key.
    site_key += '\0';
    site_key += location.file_name();
    site_key += ':';
    site_key += std::to_string(location.line());
    site_key += ':';
    site_key += std::to_string(location.column());
    // Elements made by the same source line under the same path, as in a loop, are numbered 0, 1,
    // 2 in paint order.
    uint32_t instance = impl.site_counts[site_key]++;
    impl.current->records.push_back(std::move(record));
    // Pushed right after the record, so that a record and its site share an index. A focus id of 0
    // stands for no handle.
    impl.current->sites.push_back(
        { location, instance, accessibility ? std::optional(*accessibility) : std::nullopt,
            focus_handle ? focus_handle->id() : 0 });
    // paint_styled takes this index from the stack to fill in subtree_end once the children are
    // done.
    impl.record_stack.push_back(impl.current->records.size() - 1);
}

} // namespace detail

namespace detail {

namespace {
template <class E> E localized(const E& event, const Transform& transform)
{
    E local = event;
    local.position = transform.invert(event.position);
    return local;
}
template <class E> bool button_matches(const Listener<E>& listener, MouseButton button)
{
    return !listener.button || *listener.button == button;
}
// The pass that is not Bubble serves two kinds: capture listeners when the pointer is over the
// box, outside listeners when it is not. With the pointer elsewhere, bubble listeners never fire.
template <class E> bool fires(const Listener<E>& listener, DispatchPhase phase, bool hovered)
{
    if (phase == DispatchPhase::Bubble)
        return listener.phase == ListenerPhase::Bubble && hovered;
    return listener.phase == (hovered ? ListenerPhase::Capture : ListenerPhase::Outside);
}
/// Runs the listeners for E that `fires` accepts, in registration order, until propagation stops.
template <class E, class F>
void run_listeners(
    const ArenaVector<MouseListener>& listeners, const E& event, Window& window, App& app, F&& fires)
{
    for (const MouseListener& entry : listeners) {
        // Checked before each listener, so a handler that stops propagation also cuts off the
        // later ones on the same div.
        if (app.state().propagation_stopped)
            return;
        // Listeners for all mouse events share one list; those for another event type give null
        // here and are skipped.
        auto* listener = std::get_if<Listener<E>>(&entry);
        if (listener && fires(*listener))
            (*listener->handler)(event, window, app);
    }
}
} // namespace

// Static, with the element passed as a plain pointer, so it can be registered as a callback. The
// type decides what the event pointer is cast to, so the two must agree.
void DivElement::handle_mouse(
    void* self, const void* event, MouseEventType type, DispatchPhase phase, Window& window, App& app)
{
    auto* div = static_cast<DivElement*>(self);
    switch (type) {
    case MouseEventType::Down:
        return div->handle_down(*static_cast<const MouseDownEvent*>(event), phase, window, app);
    case MouseEventType::Up:
        return div->handle_up(*static_cast<const MouseUpEvent*>(event), phase, window, app);
    case MouseEventType::Scroll:
        return div->handle_scroll(*static_cast<const ScrollWheelEvent*>(event), phase, window, app);
    case MouseEventType::Move: {
        if (phase != DispatchPhase::Bubble || !div->hovered(window))
            return;
        auto local = localized(*static_cast<const MouseMoveEvent*>(event), div->transform);
        // No filter is needed: on_mouse_move registers bubble listeners for any button, and phase
        // and hover were tested above.
        run_listeners(div->mouse_listeners, local, window, app, [](const auto&) { return true; });
        return;
    }
    case MouseEventType::Exit:
    case MouseEventType::Pinch: // reaches window-level listeners only
        return;
    }
}

void DivElement::handle_down(const MouseDownEvent& event, DispatchPhase phase, Window& window, App& app)
{
    bool is_hovered = hovered(window);
    auto local = localized(event, transform);
    auto& impl = window.impl();
    // Listeners run first and in either phase, so one that stops propagation also keeps the press
    // from becoming a click or turning the element active.
    run_listeners(mouse_listeners, local, window, app, [&](const Listener<MouseDownEvent>& listener) {
        return fires(listener, phase, is_hovered) && button_matches(listener, event.button);
    });
    if (phase != DispatchPhase::Bubble || !is_hovered || app.state().propagation_stopped)
        return;
    // Stores the press for any button; handle_up matches it by element and button.
    if (click_handler && id)
        impl.pending_clicks.push_back({ global_id, local });
    // Only the left button makes an element active, in line with the test in resolve_paint. The
    // refresh lets the active style show.
    if (event.button == MouseButton::Left && id && (active_style || click_handler)) {
        impl.active_element = global_id;
        window.refresh();
    }
}

void DivElement::handle_up(const MouseUpEvent& event, DispatchPhase phase, Window& window, App& app)
{
    bool is_hovered = hovered(window);
    auto local = localized(event, transform);
    run_listeners(mouse_listeners, local, window, app, [&](const Listener<MouseUpEvent>& listener) {
        return fires(listener, phase, is_hovered) && button_matches(listener, event.button);
    });
    if (phase != DispatchPhase::Bubble || !is_hovered || !click_handler || app.state().propagation_stopped)
        return;
    auto& pending = window.impl().pending_clicks;
    // A click needs a press and a release of the same button on the same element. Pressing on one
    // box and releasing over another finds no entry here, so nothing is clicked.
    auto press = std::find_if(pending.begin(), pending.end(),
        [&](const auto& entry) { return entry.element == global_id && entry.down.button == event.button; });
    if (press != pending.end())
        (*click_handler)(ClickEvent(press->down, local), window, app);
}

void DivElement::handle_scroll(const ScrollWheelEvent& event, DispatchPhase phase, Window& window, App& app)
{
    if (phase != DispatchPhase::Bubble || !hitbox)
        return;
    auto& impl = window.impl();
    // Scrolling has a hover list of its own, because a box may block the mouse and still let the
    // wheel through. The list must be sorted for this lookup.
    if (!contains_sorted(impl.scroll_hovered, *hitbox))
        return;
    auto local = localized(event, transform);
    run_listeners(mouse_listeners, local, window, app, [](const auto&) { return true; });
    // A wheel listener on this div can stop propagation to keep the box from scrolling. Without an
    // id or a handle there is no place to keep an offset.
    if (!is_scroll_container() || app.state().propagation_stopped || (!id && !scroll_handle))
        return;
    const layout::NodeLayout& layout = impl.tree.layout(node);
    Point max = layout.max_scroll();
    Point delta = event.delta.pixel_delta(SCROLL_LINE_HEIGHT);
    Point* offset = scroll_handle ? &scroll_handle->state().offset : &impl.element_state<Point>(global_id);
    Point before = *offset;
    // A positive delta lowers the offset: from 30, a delta of 50 stops at 0.
    if (style.layout.overflow_x == layout::Overflow::Scroll)
        offset->x = std::clamp(offset->x - delta.x, 0.0f, max.x);
    if (style.layout.overflow_y == layout::Overflow::Scroll)
        offset->y = std::clamp(offset->y - delta.y, 0.0f, max.y);
    // The event is used up only if something moved. At the end of its travel the box leaves the
    // event alone, so an enclosing scroll container can take it.
    if (*offset != before) {
        app.stop_propagation();
        window.refresh();
    }
}

} // namespace detail

Div::Div(std::source_location location)
    : m_element(current_arena().make<detail::DivElement>(location))
{
}

Div div(std::source_location location)
{
    return Div(location);
}

// An absolute div stretched over its parent that draws nothing itself; prepaint calls the callback
// with its bounds in window coordinates.
Div measure_layer(UniqueFn<void(Bounds, Window&, App&)> callback, std::source_location location)
{
    Div layer(location);
    layer.absolute().inset_0();
    layer.m_element->measure_callback
        = current_arena().make<UniqueFn<void(Bounds, Window&, App&)>>(std::move(callback));
    return layer;
}

Div& Div::id(ElementId element_id)
{
    m_element->id = std::move(element_id);
    return *this;
}

Div& Div::group(SharedString name)
{
    m_element->group = std::move(name);
    return *this;
}

Div& Div::key_context(SharedString context)
{
    m_element->key_context = std::move(context);
    return *this;
}

// The handler is moved into the arena and the listener keeps a plain pointer to it. Repeated calls
// add listeners, which run in the order they were added.
template <class E>
Div& Div::add_mouse(detail::ListenerPhase phase, std::optional<MouseButton> button, Handler<E> handler)
{
    auto* stored = current_arena().make<Handler<E>>(std::move(handler));
    m_element->mouse_listeners.push_back(detail::Listener<E> { phase, button, stored });
    return *this;
}

using detail::ListenerPhase;

Div& Div::on_mouse_down(MouseButton button, Handler<MouseDownEvent> handler)
{
    return add_mouse(ListenerPhase::Bubble, button, std::move(handler));
}
Div& Div::on_any_mouse_down(Handler<MouseDownEvent> handler)
{
    return add_mouse(ListenerPhase::Bubble, std::nullopt, std::move(handler));
}
Div& Div::capture_any_mouse_down(Handler<MouseDownEvent> handler)
{
    return add_mouse(ListenerPhase::Capture, std::nullopt, std::move(handler));
}
Div& Div::on_mouse_up(MouseButton button, Handler<MouseUpEvent> handler)
{
    return add_mouse(ListenerPhase::Bubble, button, std::move(handler));
}
Div& Div::on_any_mouse_up(Handler<MouseUpEvent> handler)
{
    return add_mouse(ListenerPhase::Bubble, std::nullopt, std::move(handler));
}
Div& Div::capture_any_mouse_up(Handler<MouseUpEvent> handler)
{
    return add_mouse(ListenerPhase::Capture, std::nullopt, std::move(handler));
}
// Fires outside this div's hitbox, and in the capture pass, so it runs before any bubble listener
// sees the press.
Div& Div::on_mouse_down_out(Handler<MouseDownEvent> handler)
{
    return add_mouse(ListenerPhase::Outside, std::nullopt, std::move(handler));
}
Div& Div::on_mouse_up_out(MouseButton button, Handler<MouseUpEvent> handler)
{
    return add_mouse(ListenerPhase::Outside, button, std::move(handler));
}
Div& Div::on_mouse_move(Handler<MouseMoveEvent> handler)
{
    return add_mouse(ListenerPhase::Bubble, std::nullopt, std::move(handler));
}
Div& Div::on_scroll_wheel(Handler<ScrollWheelEvent> handler)
{
    return add_mouse(ListenerPhase::Bubble, std::nullopt, std::move(handler));
}
// A second call replaces the first handler, unlike the mouse listeners above, which add up.
Div& Div::on_click(Handler<ClickEvent> handler)
{
    m_element->click_handler = current_arena().make<Handler<ClickEvent>>(std::move(handler));
    return *this;
}
Div& Div::on_hover(UniqueFn<void(bool, Window&, App&)> handler)
{
    m_element->hover_handler = current_arena().make<UniqueFn<void(bool, Window&, App&)>>(std::move(handler));
    return *this;
}
Div& Div::track_focus(const FocusHandle& handle)
{
    m_element->focus_handle = current_arena().make<FocusHandle>(handle);
    return *this;
}
// Only notes the settings. The handle is looked up in request_layout, where the id path is known,
// and id may be called before or after this.
Div& Div::focusable(int tab_index, bool tab_stop)
{
    m_element->keyed_focus = detail::DivElement::KeyedFocus { tab_index, tab_stop };
    return *this;
}
template <class E> Div& Div::add_key(detail::ListenerPhase phase, Handler<E> handler)
{
    auto* stored = current_arena().make<Handler<E>>(std::move(handler));
    m_element->key_listeners.push_back(detail::Listener<E> { phase, std::nullopt, stored });
    return *this;
}
Div& Div::on_key_down(Handler<KeyDownEvent> handler)
{
    return add_key(ListenerPhase::Bubble, std::move(handler));
}
Div& Div::capture_key_down(Handler<KeyDownEvent> handler)
{
    return add_key(ListenerPhase::Capture, std::move(handler));
}
Div& Div::on_key_up(Handler<KeyUpEvent> handler)
{
    return add_key(ListenerPhase::Bubble, std::move(handler));
}
Div& Div::capture_key_up(Handler<KeyUpEvent> handler)
{
    return add_key(ListenerPhase::Capture, std::move(handler));
}
// Keeps just the action's type, so the handler is registered for that type whatever values this
// instance holds.
Div& Div::add_action(AnyAction action, detail::ListenerPhase phase, detail::ActionHandler handler)
{
    auto* stored = current_arena().make<detail::ActionHandler>(std::move(handler));
    m_element->key_listeners.push_back(detail::ActionListener { action.type(), phase, stored });
    return *this;
}
Div& Div::tooltip(TooltipBuilder builder)
{
    m_element->tooltip = current_arena().make<TooltipBuilder>(std::move(builder));
    return *this;
}
Div& Div::kept_layer(uint64_t key)
{
    m_element->layer_key = key;
    return *this;
}
Div& Div::kept_opaque_layer(uint64_t key)
{
    m_element->layer_key = key;
    m_element->opaque_layer = true;
    return *this;
}
// Takes effect only if the div also clips, its children read something during layout and no
// deferred layer was added inside; otherwise prepaint records no confinement.
Div& Div::confine()
{
    m_element->confines = true;
    return *this;
}
Div& Div::occlude()
{
    m_element->occludes = true;
    return *this;
}
Div& Div::block_mouse_except_scroll()
{
    m_element->hitbox_behavior = HitboxBehavior::BlockMouseExceptScroll;
    return *this;
}
Div& Div::track_scroll(ScrollHandle handle)
{
    m_element->scroll_handle = std::move(handle);
    return *this;
}
Div& Div::window_control_area(WindowControlArea area)
{
    m_element->control_area = area;
    return *this;
}

// Made on first use, so a div without any such property has none and its record leaves those
// fields alone.
Accessibility& Div::accessibility()
{
    if (!m_element->accessibility)
        m_element->accessibility = current_arena().make<Accessibility>();
    return *m_element->accessibility;
}
Div& Div::role(Role value)
{
    accessibility().role = value;
    return *this;
}
Div& Div::aria_label(SharedString label)
{
    accessibility().label = std::move(label);
    return *this;
}
Div& Div::aria_description(SharedString description)
{
    accessibility().description = std::move(description);
    return *this;
}
Div& Div::aria_selected(bool value)
{
    accessibility().selected = value;
    return *this;
}
Div& Div::aria_expanded(bool value)
{
    accessibility().expanded = value;
    return *this;
}
Div& Div::aria_checked(bool value)
{
    accessibility().checked = value;
    return *this;
}
Div& Div::aria_disabled(bool value)
{
    accessibility().disabled = value;
    return *this;
}
Div& Div::aria_hidden(bool value)
{
    accessibility().hidden = value;
    return *this;
}
Div& Div::aria_keyshortcuts(SharedString shortcuts)
{
    accessibility().keyshortcuts = std::move(shortcuts);
    return *this;
}

// The state is shared: copies of a handle see the same offset, so the one an owner keeps and the
// one given to track_scroll stay in step.
ScrollHandle::ScrollHandle()
    : m_state(std::make_shared<State>())
{
}

// Gives a child's window bounds as scrolled now: a child recorded at 300 with an offset of 40 is
// at 260. The list is filled in prepaint, so before the first one every index gives nothing.
std::optional<Bounds> ScrollHandle::bounds_for_child(size_t index) const
{
    if (index >= m_state->children.size())
        return std::nullopt;
    Bounds bounds = m_state->children[index];
    bounds.origin = bounds.origin - m_state->offset;
    return bounds;
}

} // namespace gui
