/*
 * Carries a built element subtree from one frame to the next, together with its arena, layout tree
 * and recorded state. make_kept finds the entry for a key, builds its content again unless the
 * entry still holds, and wraps it in an element made for this frame. The parent's tree sees that
 * element as one measured leaf, while the content is laid out under a wrapper node in the entry's
 * own tree. Code that runs the content therefore swaps the entry's tree into the window first and
 * swaps it back afterwards.
 */
#include "gui/element/kept.hpp"

#include "gui/platform/window_detail.hpp"

#include <algorithm>

namespace gui {

namespace detail {

namespace {
class OverLayerElement final : public WrapElement {
public:
    explicit OverLayerElement(AnyElement child)
        : WrapElement(child)
    {
    }
    void paint(Window& window, App& app) override
    {
        // A true result means the window has taken the child on, so painting it here too would
        // draw it twice.
        if (!window.defer_over_layer(child(), app))
            child().paint(window, app);
    }
};
} // namespace

AnyElement over_layer_element(AnyElement child)
{
    return AnyElement(current_arena().make<OverLayerElement>(child));
}

// The face a kept subtree shows for one frame. It lives in the frame's arena and refers to the
// entry, so what is set on the element must be set again each frame, while what is written to the
// entry outlasts it.
class KeptElement final : public Element {
public:
    KeptElement(KeptSubtree& entry_in, bool fresh_in, std::source_location location_in)
        : entry(entry_in)
        , fresh(fresh_in)
        , location(location_in)
    {
    }

    layout::NodeId request_layout(Window& window, App& app) override
    {
        auto& impl = window.impl();
        const uint64_t parent = impl.id_hashes.back();
        // Placed under other ids or another inherited text style, what the content captured in its layout
        // no longer holds: laid out afresh now (its views render again), and built afresh next time.
        if (!fresh && (parent != entry.parent_id || !(impl.text_styles.back() == entry.text_style))) {
            fresh = true;
            entry.valid = false;
        }
        // make_kept accepts a stamp exactly one built frame old, so a subtree left out of a frame
        // is built again when it returns.
        entry.frame = impl.built_frames;
        if (fresh)
            lay_out_content(window, app, parent);
        else
            reuse_content(impl);
        // Zero after a fresh layout. On reuse, content built at base 10 with 3 reads and copied in
        // after 14 others gives 17 - 3 - 10 = 4.
        shift = std::ptrdiff_t(impl.current->entities.size()) - std::ptrdiff_t(entry.reads.size())
            - std::ptrdiff_t(entry.reads_base);
        // Measuring computes the entry's own tree, so it can run while the window's tree is in the
        // middle of its own layout.
        KeptSubtree* kept = &entry;
        node = impl.tree.add_leaf(style.layout,
            [kept, &window](const layout::MeasureInput& input) { return kept->measure(window, input); });
        return node;
    }

    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        auto& impl = window.impl();
        const layout::NodeLayout& layout = impl.tree.layout(node);
        bounds = { parent_origin + layout.bounds.origin, layout.bounds.size };
        const Point inner { layout.border.left + layout.padding.left,
            layout.border.top + layout.padding.top };
        // Border and padding wider than the box would make the content size negative, so each side
        // stops at zero.
        const Size content { std::max(0.0f,
                                 bounds.size.width - inner.x - layout.border.right - layout.padding.right),
            std::max(0.0f, bounds.size.height - inner.y - layout.border.bottom - layout.padding.bottom) };
        // Measuring may have left a probe's layout in the tree, so the final size is settled
        // before the content reads its positions.
        entry.lay_out_at(window, content);
        entry.frame = impl.built_frames;
        // Marks where this content's deferred layers begin, so the loop below leaves earlier ones
        // alone.
        const size_t deferred = impl.deferred.size();
        const std::ptrdiff_t outer_shift = impl.reads_shift;
        // Added to the outer shift rather than replacing it, so kept subtrees can nest.
        impl.reads_shift += shift;
        std::swap(impl.tree, entry.tree);
        hitboxes_begin = impl.next_hitbox;
        prepaint_child(*entry.root, bounds.origin + inner, window, app);
        hitboxes_end = impl.next_hitbox;
        // Nodes added while prepainting (rows laid out as they show) pile up in a tree that is not cleared:
        // such content is built afresh each frame.
        if (impl.tree.node_count() != entry.nodes)
            entry.valid = false;
        std::swap(impl.tree, entry.tree);
        impl.reads_shift = outer_shift;
        // Deferred layers paint once the window has its own tree back, so each must remember the
        // tree its nodes are in. One that already has a tree was tagged by a kept subtree further
        // in and keeps it.
        for (size_t index = deferred; index < impl.deferred.size(); ++index)
            if (!impl.deferred[index].tree)
                impl.deferred[index].tree = &entry.tree;
    }

    bool paints_as_placed() const override { return true; }

    void paint(Window& window, App& app) override
    {
        auto& impl = window.impl();
        if (!entry.root || !impl.current_mask_intersects(entry.root->bounds))
            return;
        std::swap(impl.tree, entry.tree);
        if (pixels)
            window.with_kept_layer(entry.layer_key(), bounds, { hitboxes_begin, hitboxes_end },
                [&] { entry.root->paint(window, app); });
        else
            entry.root->paint(window, app);
        std::swap(impl.tree, entry.tree);
    }

    StyleData style;
    KeptSubtree& entry;
    bool fresh;
    std::ptrdiff_t shift = 0; // where this frame's copy of the content's reads starts, against the build's
    bool pixels = false;
    HitboxId hitboxes_begin = 0, hitboxes_end = 0; // the content's, this frame
    std::source_location location;

private:
    // Lays the content out in a cleared tree and records what reuse_content replays on later
    // frames: entity reads, element state keys, and the id and text style it was laid out under.
    void lay_out_content(Window& window, App& app, uint64_t parent)
    {
        auto& impl = window.impl();
        entry.parent_id = parent;
        entry.text_style = impl.text_styles.back();
        entry.reads_base = impl.current->entities.size();
        entry.states.clear();
        // State keys go to this entry's log while the content is laid out. They are copied to the
        // outer log afterwards, so an enclosing kept subtree keeps that state alive as well.
        std::vector<uint64_t>* outer_log = std::exchange(impl.state_log, &entry.states);
        std::swap(impl.tree, entry.tree);
        impl.tree.clear();
        {
            // What the layout allocates must live as long as the kept root, so it goes in the
            // entry's arena and not in the frame's.
            ArenaScope scope(*entry.arena);
            entry.root_node = entry.root->request_layout(window, app);
            entry.wrapper = impl.tree.add_node(entry.wrapper_style(style.layout, {}, {}),
                std::span<const layout::NodeId>(&entry.root_node, 1));
        }
        entry.nodes = impl.tree.node_count();
        std::swap(impl.tree, entry.tree);
        impl.state_log = outer_log;
        if (outer_log)
            outer_log->insert(outer_log->end(), entry.states.begin(), entry.states.end());
        // With a base of 10 and 13 reads now, the three from index 10 on belong to the content.
        entry.reads.assign(
            impl.current->entities.begin() + std::ptrdiff_t(entry.reads_base), impl.current->entities.end());
        entry.laid_out.reset();
        entry.measured.clear();
        entry.layout_style = style.layout;
    }

    // Stands in for a layout pass: the frame still receives the reads and state keys that laying
    // the content out would have produced.
    void reuse_content(WindowImpl& impl)
    {
        impl.current->entities.insert(impl.current->entities.end(), entry.reads.begin(), entry.reads.end());
        // The element state its build made (focus handles kept under ids, scroll offsets) stays.
        for (uint64_t key : entry.states)
            impl.keep_element_state(key);
        if (impl.state_log)
            impl.state_log->insert(impl.state_log->end(), entry.states.begin(), entry.states.end());
        // Another box style asks another layout of the same content.
        if (!(entry.layout_style == style.layout)) {
            entry.layout_style = style.layout;
            entry.laid_out.reset();
            entry.measured.clear();
        }
    }
};

namespace {
// The exact comparison is enough, since a miss costs one more layout and never gives a wrong size.
bool same_input(const layout::MeasureInput& a, const layout::MeasureInput& b)
{
    return a.known_width == b.known_width && a.known_height == b.known_height
        && a.available.width == b.available.width && a.available.height == b.available.height;
}
} // namespace

// An absent width or height leaves that axis to the content. A hidden box becomes a block here, so
// its content still has a layout.
layout::Style KeptSubtree::wrapper_style(
    const layout::Style& kept, std::optional<float> width, std::optional<float> height)
{
    // The kept box's own box (margins, padding, border, sizes, place) is laid out in its parent's tree.
    layout::Style style;
    style.display = kept.display == layout::Display::None ? layout::Display::Block : kept.display;
    style.direction = kept.direction;
    style.wrap = kept.wrap;
    style.align_items = kept.align_items;
    style.align_content = kept.align_content;
    style.justify_content = kept.justify_content;
    style.overflow_x = kept.overflow_x;
    style.overflow_y = kept.overflow_y;
    style.gap = kept.gap;
    if (width)
        style.size.width = px(*width);
    if (height)
        style.size.height = px(*height);
    return style;
}

// Answers the parent's size question by laying the content out under the given limits. Answers are
// remembered until the content or its box style changes.
Size KeptSubtree::measure(Window& window, const layout::MeasureInput& input)
{
    for (const auto& [asked, size] : measured)
        if (same_input(asked, input))
            return size;
    tree.set_style(wrapper, wrapper_style(layout_style, input.known_width, input.known_height));
    // A known side also replaces the available space on that axis, so content wraps to the size it
    // will really get.
    layout::AvailableSize available = input.available;
    if (input.known_width)
        available.width = layout::AvailableSpace::definite(*input.known_width);
    if (input.known_height)
        available.height = layout::AvailableSpace::definite(*input.known_height);
    tree.compute(wrapper, available);
    const Size size = tree.layout(wrapper).bounds.size;
    laid_out.reset(); // the tree holds this probe's layout now
    measured.push_back({ input, size });
    ++window.impl().subtree_layouts;
    return size;
}

// Computes the layout that prepaint and paint use, and does nothing if the tree already holds one
// for this size.
void KeptSubtree::lay_out_at(Window& window, Size content)
{
    if (laid_out == content)
        return;
    tree.set_style(wrapper, wrapper_style(layout_style, content.width, content.height));
    tree.compute(wrapper,
        { layout::AvailableSpace::definite(content.width),
            layout::AvailableSpace::definite(content.height) });
    laid_out = content;
    ++window.impl().subtree_layouts;
}

StyleData& kept_style(KeptElement& element)
{
    return element.style;
}

// Returns an element for the entry under `key`, calling `build` at once if the entry no longer
// holds. `context` is used during this call and is not stored.
KeptElement* make_kept(Window& window, uint64_t key, uint64_t digest, AnyElement (*build)(void*),
    void* context, std::source_location location)
{
    auto& impl = window.impl();
    std::unique_ptr<KeptSubtree>& slot = impl.subtrees[key];
    if (!slot) {
        slot = std::make_unique<KeptSubtree>();
        slot->key = key;
    }
    KeptSubtree& entry = *slot;
    // The entry must also have been used in the previous built frame and at the same scale.
    // Outside drawing the content is built afresh.
    const bool holds = entry.valid && entry.root && entry.digest == digest && entry.scale == impl.scale
        && entry.frame + 1 == impl.built_frames && impl.drawing;
    if (!holds) {
        // What the last frame registered may still point into the old content until this frame commits.
        impl.retire(std::move(entry.arena));
        entry.arena = std::make_unique<FrameArena>(16 * 1024);
        // The old root lived in the arena just retired, so the pointer is cleared before building.
        entry.root = nullptr;
        {
            ArenaScope scope(*entry.arena);
            entry.root = build(context).get();
        }
        entry.digest = digest;
        entry.scale = impl.scale;
        entry.valid = true;
        ++impl.subtree_builds;
    }
    return current_arena().make<KeptElement>(entry, !holds, location);
}

} // namespace detail

Element* Kept::into_element() const
{
    return m_element;
}

Kept& Kept::keep_pixels()
{
    m_element->pixels = true;
    return *this;
}

Kept& Kept::follow_reads()
{
    // Set on the entry, so it stays in force on later frames, unlike the pixels flag.
    m_element->entry.follows_reads = true;
    return *this;
}

} // namespace gui
