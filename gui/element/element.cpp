/*
 * Provides the two leaf elements behind AnyElement and StyledText, one that takes no space and one
 * that shows text, both made in the current arena. A text leaf copies its style from the window's
 * style stack when layout is requested, is measured through a callback given to the layout tree,
 * takes its bounds in prepaint and is cut into lines only in paint. The phases must therefore run
 * in that order, with the tree computed before prepaint. The remaining functions serve elements
 * that hold a child, and note which entities a frame rendered.
 */
#include "gui/element/element.hpp"

#include "gui/platform/window_detail.hpp"
#include "gui/text/text_system.hpp"

#include <algorithm>
#include <bit>
#include <variant>

namespace gui {

namespace {

class EmptyElement final : public Element {
public:
    layout::NodeId request_layout(Window& window, App&) override
    {
        layout::Style style;
        style.display = layout::Display::None;
        node = window.impl().tree.add_node(style);
        return node;
    }
    void prepaint(Point, Window&, App&) override { }
    void paint(Window&, App&) override { }
};

// A width the layout has already settled wins over the space on offer: known 120 with 300
// available measures at 120.
AvailableWidth available_width(const layout::MeasureInput& input)
{
    if (input.known_width)
        return AvailableWidth::definite(*input.known_width);
    switch (input.available.width.kind) {
    case layout::AvailableSpace::Kind::Definite:
        return AvailableWidth::definite(input.available.width.value);
    case layout::AvailableSpace::Kind::MinContent:
        return AvailableWidth::min_content();
    case layout::AvailableSpace::Kind::MaxContent:
        break;
    }
    return AvailableWidth::max_content();
}

// The multiply carries differences only upward, so the shift folds the high half back into the low
// one. Feeding each result in as the next seed makes the order of the values count.
uint64_t mix(uint64_t seed, uint64_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ull;
    seed *= 0xff51afd7ed558ccdull;
    return seed ^ (seed >> 32);
}

/// What a text's measure depends on; its colour and decorations change nothing. Highlight runs may change
/// the face, so a text with runs has no key and is measured every frame.
std::optional<uint64_t> measure_key(
    const SharedString& text, const TextStyle& style, std::span<const HighlightRun> runs)
{
    if (!runs.empty())
        return std::nullopt;
    uint64_t seed = mix(text.hash(), text.size());
    seed = mix(seed, style.font.family.hash());
    seed = mix(seed, std::bit_cast<uint32_t>(style.font.weight.v) | uint64_t(style.font.style) << 32);
    // The variant's index sits above the font size, so a line height of 2 pixels and a plain 2 get
    // different keys although their floats have the same bits.
    seed = mix(seed, std::bit_cast<uint32_t>(style.font_size) | uint64_t(style.line_height.index()) << 32);
    const float line_height = std::visit(
        [](auto value) {
            if constexpr (std::is_same_v<decltype(value), Pixels>)
                return value.v;
            else
                return value;
        },
        style.line_height);
    seed = mix(seed, std::bit_cast<uint32_t>(line_height));
    seed = mix(
        seed, uint64_t(style.align) | uint64_t(style.white_space) << 8 | uint64_t(style.overflow) << 16);
    // One is added so that a clamp of 0 differs from no clamp: none mixes in 0, 0 mixes in 1, 3
    // mixes in 4.
    return mix(seed, style.line_clamp ? uint64_t(*style.line_clamp) + 1 : 0);
}

/// A text leaf: measured by the text system, laid out again at its final width for paint.
class TextElement final : public Element {
public:
    TextElement(SharedString text, std::span<const HighlightRun> runs)
        : m_text(std::move(text))
        , m_runs(runs)
    {
    }
    // The pointer must not be null. The text is read before the pointer is moved from, which holds
    // because m_text is declared before m_live.
    explicit TextElement(std::shared_ptr<const SharedString> live)
        : m_text(*live)
        , m_live(std::move(live))
    {
    }

    layout::NodeId request_layout(Window& window, App& app) override
    {
        auto& impl = window.impl();
        // Copied, because measuring and painting need the style after this call, when the stack
        // may hold another one.
        m_style = impl.text_styles.back();
        if (m_live)
            m_text = *m_live;
        TextSystem* text_system = &app.text_system();
        // The callback captures this element, so it must stay alive and in place until the tree
        // has been computed. The key is taken after the live text is read, so it describes the
        // text that will be measured.
        node = impl.tree.add_leaf(
            layout::Style {},
            [this, text_system](const layout::MeasureInput& input) {
                return text_system->measure(m_text, m_style, m_runs, available_width(input));
            },
            measure_key(m_text, m_style, m_runs));
        return node;
    }

    void prepaint(Point parent_origin, Window& window, App&) override
    {
        const auto& layout = window.impl().tree.layout(node);
        bounds = { parent_origin + layout.bounds.origin, layout.bounds.size };
    }

    void paint(Window& window, App& app) override
    {
        auto& impl = window.impl();
        if (!impl.current_mask_intersects(bounds))
            return;
        // Outside the part of the window the frame repaints there is nothing to lay out (unless recorded).
        const float slack = m_style.font_size;
        // The negative inset grows the box, by 16 on each side at font size 16, to take in ink
        // that overhangs it. The reach is noted before the return below, so it counts even when
        // this frame leaves the text out.
        const Bounds reach = window.transform().apply(bounds).inset(-slack);
        impl.note_reach(reach);
        if (impl.frame_area && !impl.recording && !impl.frame_shows(reach))
            return;
        // Laid out here, not in prepaint: only the texts that show are cut to their width. A replay paints
        // the same text at the same width as the frame before, unless it is live.
        if (m_live) {
            m_text = *m_live;
            m_laid_out = false;
        }
        // A text skipped so far has no layout yet, so the flag makes even a replay lay it out the
        // first time it shows.
        if (!m_laid_out || !impl.replaying) {
            m_layout = app.text_system().layout(m_text, m_style, m_runs, bounds.size.width);
            m_laid_out = true;
        }
        TextStyle style = m_style;
        // Colour plays no part in the layout, so one pushed at paint time can replace the style's
        // without laying out again.
        if (!impl.paint_text_colors.empty())
            style.color = impl.paint_text_colors.back();
        window.paint_text_layout(bounds.origin, m_layout, style);
        if (impl.recording) {
            Bounds window_bounds = window.transform().apply(bounds);
            std::optional<size_t> element;
            if (!impl.record_stack.empty())
                element = impl.record_stack.back();
            impl.current->texts.push_back({ m_text.str(), window_bounds, m_layout.is_truncated(), element,
                false, impl.current->records.size(), m_layout.lines().size(),
                window.transform().scale * m_layout.size().width });
            // Texts under one recorded element are joined by spaces: "Save" then "as" gives "Save
            // as".
            if (element) {
                std::string& text = impl.current->records[impl.record_stack.back()].text;
                if (!text.empty())
                    text += ' ';
                text += m_text.view();
            }
        }
    }

private:
    SharedString m_text;
    // Borrowed, not owned: the runs must outlive this element, which StyledText ensures by copying
    // them into the arena.
    std::span<const HighlightRun> m_runs;
    std::shared_ptr<const SharedString> m_live;
    TextStyle m_style;
    TextLayout m_layout;
    bool m_laid_out = false;
};

} // namespace

AnyElement::AnyElement()
    : m_element(current_arena().make<EmptyElement>())
{
}

AnyElement::AnyElement(SharedString text)
    : m_element(current_arena().make<TextElement>(std::move(text), std::span<const HighlightRun> {}))
{
}

AnyElement empty()
{
    return AnyElement();
}

AnyElement live_text(std::shared_ptr<const SharedString> text)
{
    return AnyElement(current_arena().make<TextElement>(std::move(text)));
}

StyledText::StyledText(SharedString text, std::span<const HighlightRun> runs)
    : m_text(std::move(text))
{
    // Room for at least one run is asked for, so an empty list never requests zero bytes. The
    // memory is raw, hence the uninitialized copy.
    auto* copy = static_cast<HighlightRun*>(current_arena().allocate(
        sizeof(HighlightRun) * std::max<size_t>(1, runs.size()), alignof(HighlightRun)));
    std::uninitialized_copy(runs.begin(), runs.end(), copy);
    m_runs = std::span<const HighlightRun>(copy, runs.size());
    m_element = current_arena().make<TextElement>(m_text, m_runs);
}

StyledText styled_text(SharedString text, std::vector<HighlightRun> runs)
{
    // The vector dies when this returns; the constructor's arena copy is what the element keeps.
    return StyledText(std::move(text), runs);
}

void WrapElement::prepaint(Point parent_origin, Window& window, App& app)
{
    ++window.impl().wraps_prepainted;
    m_child->prepaint(parent_origin, window, app);
    // Read after the child's prepaint, which is what sets them.
    bounds = m_child->bounds;
}

namespace detail {
void prepaint_child(Element& child, Point parent_origin, Window& window, App& app)
{
    if (child.paints_as_placed())
        return child.prepaint(parent_origin, window, app);
    float& opacity = window.impl().prepaint_opacity;
    // With the known opacity at 0, nothing inside can count as opaque. The old value is put back
    // afterwards, so siblings are unaffected and nested calls restore in turn.
    const float outer = std::exchange(opacity, 0.0f);
    child.prepaint(parent_origin, window, app);
    opacity = outer;
}

void record_rendered_entity(Window& window, EntityId id)
{
    window.impl().current->entities.push_back(id);
}
} // namespace detail

} // namespace gui
