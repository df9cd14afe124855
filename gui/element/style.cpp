/*
 * Merges optional style fields over one another and onto a concrete text style, turns lengths into
 * pixels, and supplies shadow lists. Refinements stack through `refine`, where a later set field
 * replaces an earlier one, and `apply_to` then writes the outcome onto a `TextStyle`. Shadows
 * travel as spans that own nothing: they point either at static arrays below or at a copy placed
 * in the current arena, so a style must not outlive the storage its span came from.
 */
#include "gui/element/style.hpp"

#include "gui/core/arena.hpp"

#include <algorithm>
#include <array>

namespace gui {

namespace {
// The element layer's shadows (`shadow_sm`, `shadow_md`, `shadow_lg`): black at three strengths.
constexpr uint32_t SHADOW_LIGHT = 0x0000000d;
constexpr uint32_t SHADOW_MEDIUM = 0x0000000f;
constexpr uint32_t SHADOW_DARK = 0x0000001a;

// An unset source leaves the destination alone, so an overlay can replace a value but can't clear
// it. A size of 14 overlaid with 16 becomes 16; overlaid with an unset size it stays 14.
template <class T> void take(std::optional<T>& into, const std::optional<T>& from)
{
    if (from)
        into = from;
}
} // namespace

void TextStyleRefinement::apply_to(TextStyle& style) const
{
    if (family)
        style.font.family = *family;
    if (size)
        style.font_size = *size;
    if (weight)
        style.font.weight = *weight;
    // A set `false` writes Normal, which lets a child undo italics it would otherwise inherit; an
    // unset field keeps them.
    if (italic)
        style.font.style = *italic ? FontStyle::Italic : FontStyle::Normal;
    if (color)
        style.color = *color;
    if (line_height)
        style.line_height = *line_height;
    if (align)
        style.align = *align;
    if (white_space)
        style.white_space = *white_space;
    if (overflow)
        style.overflow = *overflow;
    if (line_clamp)
        style.line_clamp = *line_clamp;
    if (underline)
        style.underline = *underline;
    if (strikethrough)
        style.strikethrough = *strikethrough;
    if (decoration_color)
        style.decoration_color = *decoration_color;
}

void TextStyleRefinement::refine(const TextStyleRefinement& over)
{
    take(family, over.family);
    take(size, over.size);
    take(weight, over.weight);
    take(italic, over.italic);
    take(color, over.color);
    take(line_height, over.line_height);
    take(align, over.align);
    take(white_space, over.white_space);
    take(overflow, over.overflow);
    take(line_clamp, over.line_clamp);
    take(underline, over.underline);
    take(strikethrough, over.strikethrough);
    take(decoration_color, over.decoration_color);
}

// Tests whether fields are set, not what they hold, so `underline = false` already makes this
// non-empty. A new field has to be added here, in `refine` and in `apply_to`.
bool TextStyleRefinement::empty() const
{
    return !family && !size && !weight && !italic && !color && !line_height && !align && !white_space
        && !overflow && !line_clamp && !underline && !strikethrough && !decoration_color;
}

void StyleData::refine(const StyleData& over)
{
    take(background, over.background);
    take(border_color, over.border_color);
    take(border_style, over.border_style);
    take(shadows, over.shadows);
    take(opacity, over.opacity);
    take(visible, over.visible);
    take(cursor, over.cursor);
    text.refine(over.text);
}

bool StyleData::changes_layout() const
{
    // Layout fields are plain values, so a change is detected by comparing with a
    // default-constructed style. A field explicitly set to its default therefore looks the same as
    // one never set.
    const layout::Style base;
    bool layout_changed = layout.display != base.display || layout.position != base.position
        || !(layout.size == base.size) || !(layout.min_size == base.min_size)
        || !(layout.max_size == base.max_size) || !(layout.margin == base.margin)
        || !(layout.padding == base.padding) || !(layout.border == base.border)
        || !(layout.inset == base.inset) || layout.flex_grow != base.flex_grow;
    // These text fields affect how much room the text takes, so they count as layout even though
    // they live in `text`.
    return layout_changed || text.size || text.family || text.weight || text.line_height || text.white_space
        || text.line_clamp;
}

// Takes the alternatives in turn: 50 percent of a base of 16 gives 50 / 100 * 16 = 8 pixels. A
// length that is none of the three, such as `auto_`, resolves to 0.
float resolve_length(const Length& length, float percent_base)
{
    if (auto* pixels = std::get_if<Pixels>(&length))
        return pixels->v;
    if (auto* rems = std::get_if<Rems>(&length))
        return rems->v * REM_SIZE;
    if (auto* share = std::get_if<Percent>(&length))
        return share->v / 100.0f * percent_base;
    return 0;
}

std::span<const BoxShadow> shadow_sm_list()
{
    static const std::array<BoxShadow, 1> list { { { rgba(SHADOW_LIGHT), { 0, 1 }, 2, 0 } } };
    return list;
}

std::span<const BoxShadow> shadow_md_list()
{
    static const std::array<BoxShadow, 2> list { {
        { rgba(SHADOW_DARK), { 0, 4 }, 6, -1 },
        { rgba(SHADOW_MEDIUM), { 0, 2 }, 4, -1 },
    } };
    return list;
}

std::span<const BoxShadow> shadow_lg_list()
{
    static const std::array<BoxShadow, 2> list { {
        { rgba(SHADOW_DARK), { 0, 10 }, 15, -3 },
        { rgba(SHADOW_LIGHT), { 0, 4 }, 6, -2 },
    } };
    return list;
}

std::span<const BoxShadow> arena_shadows(std::span<const BoxShadow> shadows)
{
    // An empty list still asks the arena for one element, which avoids a zero-byte request; the
    // returned span keeps its size of 0.
    auto* copy = static_cast<BoxShadow*>(current_arena().allocate(
        sizeof(BoxShadow) * std::max<size_t>(1, shadows.size()), alignof(BoxShadow)));
    std::copy(shadows.begin(), shadows.end(), copy);
    return { copy, shadows.size() };
}

} // namespace gui
