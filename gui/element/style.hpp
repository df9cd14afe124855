// Styles: the base style of an element and the refinements (hover, active, group hover) laid over it.
#pragma once

#include "gui/core/color.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/input/events.hpp"
#include "gui/layout/style.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/text/text_style.hpp"

#include <optional>
#include <span>

namespace gui {

/// Text properties set on an element and inherited by the text below it.
struct TextStyleRefinement {
    std::optional<SharedString> family;
    std::optional<float> size; // pixels
    std::optional<FontWeight> weight;
    // Three states matter: unset inherits, `true` slants the text, and `false` forces it upright
    // under an italic parent.
    std::optional<bool> italic;
    std::optional<Color> color;
    std::optional<LineHeight> line_height;
    std::optional<TextAlign> align;
    std::optional<WhiteSpace> white_space;
    std::optional<TextOverflow> overflow;
    std::optional<uint32_t> line_clamp;
    std::optional<bool> underline;
    std::optional<bool> strikethrough;
    std::optional<Color> decoration_color;

    void apply_to(TextStyle& style) const;
    void refine(const TextStyleRefinement& over);
    bool empty() const;
};

/// An element's style. As a refinement (hover, active, group hover) only the paint fields count:
/// the layout part must stay at its defaults.
struct StyleData {
    // Holds plain values instead of optionals, so an overlay has no way to tell which of them were
    // set; `refine` leaves this part alone.
    layout::Style layout;
    std::optional<Background> background;
    std::optional<Color> border_color;
    std::optional<BorderStyle> border_style;
    Corners<float> corner_radii;
    // A set but empty span differs from an unset one: laid over a base style, it replaces the
    // base's shadows with none.
    std::optional<std::span<const BoxShadow>> shadows; // arena or static storage
    std::optional<float> opacity;
    std::optional<bool> visible;
    std::optional<CursorStyle> cursor;
    TextStyleRefinement text;

    /// Overlays the paint fields set in `over`.
    void refine(const StyleData& over);
    /// True when `over` sets something a refinement may not (layout).
    bool changes_layout() const;
};

/// The resolved paint of one element for a frame.
struct PaintStyle {
    // The defaults describe an element that sets nothing: a transparent background and border,
    // full opacity, and visible.
    Background background = TRANSPARENT_BLACK;
    Color border_color = TRANSPARENT_BLACK;
    BorderStyle border_style = BorderStyle::Solid;
    Edges<float> border_widths;
    Corners<float> corner_radii;
    std::span<const BoxShadow> shadows;
    float opacity = 1;
    bool visible = true;
    // Stays optional after resolving, so an element that asks for no cursor remains distinct from
    // one that asks for the arrow.
    std::optional<CursorStyle> cursor;
    TextStyle text;
    bool sets_text_color = false;
};

// These three return spans over static arrays, so the result can be stored in a style without
// going through `arena_shadows`.
std::span<const BoxShadow> shadow_sm_list();
std::span<const BoxShadow> shadow_md_list();
std::span<const BoxShadow> shadow_lg_list();
/// Copies `shadows` into the current frame arena.
std::span<const BoxShadow> arena_shadows(std::span<const BoxShadow> shadows);

/// The fluent style methods shared by every element and by `Style` itself. `Self` provides
/// `StyleData& style()`. Methods return `Self&`, so chains on temporaries are copied out by value.
template <class Self> class Styled {
public:
    // display, flex
    Self& flex()
    {
        return layout_refine([](auto& l) { l.display = layout::Display::Flex; });
    }
    // Sets the display mode along with the direction, so no separate `flex()` call is needed.
    Self& flex_row()
    {
        return layout_refine(
            [](auto& l) { l.display = layout::Display::Flex, l.direction = layout::FlexDirection::Row; });
    }
    Self& flex_col()
    {
        return layout_refine(
            [](auto& l) { l.display = layout::Display::Flex, l.direction = layout::FlexDirection::Column; });
    }
    // Changes the wrap mode alone. The display mode stays as it was, so combine this with
    // `flex()`, `flex_row()` or `flex_col()`.
    Self& flex_wrap()
    {
        return layout_refine([](auto& l) { l.wrap = layout::FlexWrap::Wrap; });
    }
    Self& block()
    {
        return layout_refine([](auto& l) { l.display = layout::Display::Block; });
    }
    // Writes the same field as `flex()` and `block()`, so the last call in a chain wins:
    // `hidden().flex()` ends up as Flex.
    Self& hidden()
    {
        return layout_refine([](auto& l) { l.display = layout::Display::None; });
    }
    Self& items_start() { return align_items(layout::AlignItems::Start); }
    Self& items_center() { return align_items(layout::AlignItems::Center); }
    Self& items_end() { return align_items(layout::AlignItems::End); }
    Self& items_stretch() { return align_items(layout::AlignItems::Stretch); }
    Self& self_start() { return align_self(layout::AlignSelf::Start); }
    Self& self_center() { return align_self(layout::AlignSelf::Center); }
    Self& self_end() { return align_self(layout::AlignSelf::End); }
    Self& self_stretch() { return align_self(layout::AlignSelf::Stretch); }
    Self& justify_start() { return justify(layout::JustifyContent::Start); }
    Self& justify_center() { return justify(layout::JustifyContent::Center); }
    Self& justify_end() { return justify(layout::JustifyContent::End); }
    Self& justify_between() { return justify(layout::JustifyContent::SpaceBetween); }
    Self& justify_around() { return justify(layout::JustifyContent::SpaceAround); }
    Self& justify_evenly() { return justify(layout::JustifyContent::SpaceEvenly); }
    Self& content_start() { return align_content(layout::AlignContent::Start); }
    Self& content_center() { return align_content(layout::AlignContent::Center); }
    Self& content_end() { return align_content(layout::AlignContent::End); }
    Self& content_between() { return align_content(layout::AlignContent::SpaceBetween); }
    Self& content_stretch() { return align_content(layout::AlignContent::Stretch); }
    Self& gap(Length l)
    {
        return layout_refine([&](auto& s) { s.gap = { l, l }; });
    }
    // Replaces one axis and keeps the other, so `gap(px(8)).gap_x(px(4))` gives 4 across and 8
    // down, while the reverse order gives 8 both ways.
    Self& gap_x(Length l)
    {
        return layout_refine([&](auto& s) { s.gap.width = l; });
    }
    Self& gap_y(Length l)
    {
        return layout_refine([&](auto& s) { s.gap.height = l; });
    }
    // With a basis of zero, flexbox shares out the whole line and not just what the contents leave
    // over. Three such items in a 300 pixel row without gaps get 100 each, minimum sizes aside.
    Self& flex_1()
    {
        return layout_refine([](auto& l) { l.flex_grow = 1, l.flex_shrink = 1, l.flex_basis = percent(0); });
    }
    // The auto basis starts each item at its own size and then shares out the remaining space, so
    // items with different contents usually end up with different widths.
    Self& flex_auto()
    {
        return layout_refine([](auto& l) { l.flex_grow = 1, l.flex_shrink = 1, l.flex_basis = auto_; });
    }
    // With both factors at zero the item keeps its basis size, whether the line has space to spare
    // or runs short.
    Self& flex_none()
    {
        return layout_refine([](auto& l) { l.flex_grow = 0, l.flex_shrink = 0, l.flex_basis = auto_; });
    }
    Self& flex_grow(float f = 1)
    {
        return layout_refine([&](auto& l) { l.flex_grow = f; });
    }
    Self& flex_shrink(float f = 1)
    {
        return layout_refine([&](auto& l) { l.flex_shrink = f; });
    }
    Self& flex_shrink_0() { return flex_shrink(0); }
    Self& flex_basis(Length l)
    {
        return layout_refine([&](auto& s) { s.flex_basis = l; });
    }
    // size
    Self& w(Length l)
    {
        return layout_refine([&](auto& s) { s.size.width = l; });
    }
    Self& h(Length l)
    {
        return layout_refine([&](auto& s) { s.size.height = l; });
    }
    Self& size(Length l)
    {
        return layout_refine([&](auto& s) { s.size = { l, l }; });
    }
    Self& w_full() { return w(percent(100)); }
    Self& h_full() { return h(percent(100)); }
    Self& size_full() { return size(percent(100)); }
    Self& min_w(Length l)
    {
        return layout_refine([&](auto& s) { s.min_size.width = l; });
    }
    Self& min_h(Length l)
    {
        return layout_refine([&](auto& s) { s.min_size.height = l; });
    }
    Self& max_w(Length l)
    {
        return layout_refine([&](auto& s) { s.max_size.width = l; });
    }
    Self& max_h(Length l)
    {
        return layout_refine([&](auto& s) { s.max_size.height = l; });
    }
    // In flexbox an automatic minimum can hold an item at the width of its content. An explicit
    // zero lets it shrink further, which truncated text inside a row often needs.
    Self& min_w_0() { return min_w(px(0)); }
    Self& min_h_0() { return min_h(px(0)); }
    Self& aspect_ratio(float ratio)
    {
        return layout_refine([&](auto& s) { s.aspect_ratio = ratio; });
    }
    // spacing
    Self& p(Length l)
    {
        return layout_refine([&](auto& s) { s.padding = { l, l, l, l }; });
    }
    // Overrides one side of an earlier `p()`: `p(px(8)).pt(px(2))` leaves 2 on top and 8
    // elsewhere. In the opposite order `p()` overwrites all four sides and the 2 is lost.
    Self& pt(Length l)
    {
        return layout_refine([&](auto& s) { s.padding.top = l; });
    }
    Self& pr(Length l)
    {
        return layout_refine([&](auto& s) { s.padding.right = l; });
    }
    Self& pb(Length l)
    {
        return layout_refine([&](auto& s) { s.padding.bottom = l; });
    }
    Self& pl(Length l)
    {
        return layout_refine([&](auto& s) { s.padding.left = l; });
    }
    Self& p_x(Length l) { return pl(l).pr(l); }
    Self& p_y(Length l) { return pt(l).pb(l); }
    Self& m(Length l)
    {
        return layout_refine([&](auto& s) { s.margin = { l, l, l, l }; });
    }
    Self& mt(Length l)
    {
        return layout_refine([&](auto& s) { s.margin.top = l; });
    }
    Self& mr(Length l)
    {
        return layout_refine([&](auto& s) { s.margin.right = l; });
    }
    Self& mb(Length l)
    {
        return layout_refine([&](auto& s) { s.margin.bottom = l; });
    }
    Self& ml(Length l)
    {
        return layout_refine([&](auto& s) { s.margin.left = l; });
    }
    Self& m_x(Length l) { return ml(l).mr(l); }
    Self& m_y(Length l) { return mt(l).mb(l); }
    // In a flex container an auto margin takes up the free space on its side, so this pushes the
    // item toward the bottom of a column.
    Self& mt_auto() { return mt(auto_); }
    Self& ml_auto() { return ml(auto_); }
    Self& mr_auto() { return mr(auto_); }
    Self& mb_auto() { return mb(auto_); }
    // position
    Self& relative()
    {
        return layout_refine([](auto& l) { l.position = layout::Position::Relative; });
    }
    Self& absolute()
    {
        return layout_refine([](auto& l) { l.position = layout::Position::Absolute; });
    }
    // Sets four offsets but not the position mode; pair it with `absolute()` to stretch an element
    // between the edges of its container.
    Self& inset(Length l)
    {
        return layout_refine([&](auto& s) { s.inset = { l, l, l, l }; });
    }
    Self& inset_0() { return inset(px(0)); }
    Self& top(Length l)
    {
        return layout_refine([&](auto& s) { s.inset.top = l; });
    }
    Self& right(Length l)
    {
        return layout_refine([&](auto& s) { s.inset.right = l; });
    }
    Self& bottom(Length l)
    {
        return layout_refine([&](auto& s) { s.inset.bottom = l; });
    }
    Self& left(Length l)
    {
        return layout_refine([&](auto& s) { s.inset.left = l; });
    }
    // overflow
    Self& overflow_hidden() { return overflow(layout::Overflow::Hidden, layout::Overflow::Hidden); }
    // Leaves the vertical axis alone, so one axis can clip while the other scrolls.
    Self& overflow_x_hidden()
    {
        return layout_refine([](auto& l) { l.overflow_x = layout::Overflow::Hidden; });
    }
    Self& overflow_y_hidden()
    {
        return layout_refine([](auto& l) { l.overflow_y = layout::Overflow::Hidden; });
    }
    Self& overflow_scroll() { return overflow(layout::Overflow::Scroll, layout::Overflow::Scroll); }
    Self& overflow_x_scroll()
    {
        return layout_refine([](auto& l) { l.overflow_x = layout::Overflow::Scroll; });
    }
    Self& overflow_y_scroll()
    {
        return layout_refine([](auto& l) { l.overflow_y = layout::Overflow::Scroll; });
    }
    // box
    Self& bg(Background background)
    {
        return paint_refine([&](StyleData& s) { s.background = background; });
    }
    // Takes `Pixels` and not `Length` because widths are stored as plain floats, so rems and
    // percentages are ruled out at compile time. The width is a layout field: setting a
    // non-default one in a refinement makes `changes_layout` true.
    Self& border(Pixels width)
    {
        return layout_refine([&](auto& l) { l.border = Edges<float>::all(width.v); });
    }
    Self& border_1() { return border(px(1)); }
    Self& border_2() { return border(px(2)); }
    Self& border_t(Pixels width)
    {
        return layout_refine([&](auto& l) { l.border.top = width.v; });
    }
    Self& border_r(Pixels width)
    {
        return layout_refine([&](auto& l) { l.border.right = width.v; });
    }
    Self& border_b(Pixels width)
    {
        return layout_refine([&](auto& l) { l.border.bottom = width.v; });
    }
    Self& border_l(Pixels width)
    {
        return layout_refine([&](auto& l) { l.border.left = width.v; });
    }
    Self& border_t_1() { return border_t(px(1)); }
    Self& border_r_1() { return border_r(px(1)); }
    Self& border_b_1() { return border_b(px(1)); }
    Self& border_l_1() { return border_l(px(1)); }
    // A paint field, unlike the width. A hover style can recolour a border that the base style
    // already reserves room for, without moving anything.
    Self& border_color(Color c)
    {
        return paint_refine([&](StyleData& s) { s.border_color = c; });
    }
    Self& border_dashed()
    {
        return paint_refine([](StyleData& s) { s.border_style = BorderStyle::Dashed; });
    }
    Self& rounded(Pixels r)
    {
        return paint_refine([&](StyleData& s) { s.corner_radii = Corners<float>::all(r.v); });
    }
    // A million pixels exceeds half the side of any realistic element, so the caller needn't know
    // the element's size.
    Self& rounded_full() { return rounded(px(1e6f)); }
    Self& rounded_tl(Pixels r)
    {
        return paint_refine([&](StyleData& s) { s.corner_radii.top_left = r.v; });
    }
    Self& rounded_tr(Pixels r)
    {
        return paint_refine([&](StyleData& s) { s.corner_radii.top_right = r.v; });
    }
    Self& rounded_br(Pixels r)
    {
        return paint_refine([&](StyleData& s) { s.corner_radii.bottom_right = r.v; });
    }
    Self& rounded_bl(Pixels r)
    {
        return paint_refine([&](StyleData& s) { s.corner_radii.bottom_left = r.v; });
    }
    Self& rounded_t(Pixels r) { return rounded_tl(r).rounded_tr(r); }
    Self& rounded_b(Pixels r) { return rounded_bl(r).rounded_br(r); }
    Self& rounded_l(Pixels r) { return rounded_tl(r).rounded_bl(r); }
    Self& rounded_r(Pixels r) { return rounded_tr(r).rounded_br(r); }
    // Copies the list into the current arena, so the caller's storage may end right after the
    // call. The style then holds a span that is good only as long as that arena's contents.
    Self& shadow(std::span<const BoxShadow> list)
    {
        return paint_refine([&](StyleData& s) { s.shadows = arena_shadows(list); });
    }
    // The array behind an initializer list dies with the calling expression. Forwarding to the
    // span overload copies the elements while they still exist.
    Self& shadow(std::initializer_list<BoxShadow> list)
    {
        return shadow(std::span<const BoxShadow>(list.begin(), list.size()));
    }
    // Points straight at static storage, so unlike `shadow()` this needs no current arena. The
    // same goes for the two larger presets.
    Self& shadow_sm()
    {
        return paint_refine([](StyleData& s) { s.shadows = shadow_sm_list(); });
    }
    Self& shadow_md()
    {
        return paint_refine([](StyleData& s) { s.shadows = shadow_md_list(); });
    }
    Self& shadow_lg()
    {
        return paint_refine([](StyleData& s) { s.shadows = shadow_lg_list(); });
    }
    Self& opacity(float f)
    {
        return paint_refine([&](StyleData& s) { s.opacity = f; });
    }
    // Touches no layout field, so a refinement may toggle it. `hidden()` instead changes the
    // display mode, which counts as a layout change.
    Self& visible(bool v)
    {
        return paint_refine([&](StyleData& s) { s.visible = v; });
    }
    // text (inherited)
    Self& text_size(Length l);
    // The presets are fixed pixel sizes, so unlike a size given in rems they don't depend on
    // `REM_SIZE`.
    Self& text_xs() { return text_size(px(12)); }
    Self& text_sm() { return text_size(px(14)); }
    Self& text_base() { return text_size(px(16)); }
    Self& text_lg() { return text_size(px(18)); }
    Self& text_xl() { return text_size(px(20)); }
    // The name is taken by value and moved into the style. Capturing it by reference is fine
    // because `text_refine` runs the lambda before this call returns.
    Self& font_family(SharedString name)
    {
        return text_refine([&](auto& t) { t.family = std::move(name); });
    }
    Self& font_weight(FontWeight weight)
    {
        return text_refine([&](auto& t) { t.weight = weight; });
    }
    Self& italic()
    {
        return text_refine([](auto& t) { t.italic = true; });
    }
    Self& text_color(Color c)
    {
        return text_refine([&](auto& t) { t.color = c; });
    }
    Self& line_height(Length l);
    // A bare number is a factor, while the `Length` overload sets an absolute height:
    // `line_height(1.5f)` and `line_height(px(20))` store different kinds of `LineHeight`.
    Self& line_height(float factor)
    {
        return text_refine([&](auto& t) { t.line_height = LineHeight(factor); });
    }
    Self& text_left()
    {
        return text_refine([](auto& t) { t.align = TextAlign::Left; });
    }
    Self& text_center()
    {
        return text_refine([](auto& t) { t.align = TextAlign::Center; });
    }
    Self& text_right()
    {
        return text_refine([](auto& t) { t.align = TextAlign::Right; });
    }
    Self& whitespace_nowrap()
    {
        return text_refine([](auto& t) { t.white_space = WhiteSpace::Nowrap; });
    }
    Self& whitespace_normal()
    {
        return text_refine([](auto& t) { t.white_space = WhiteSpace::Normal; });
    }
    // Needs its three settings together: without the nowrap the text would break onto a new line
    // before it could overflow, and the clipping keeps the overflow inside the box. Because it
    // sets `white_space`, `changes_layout` reports a refinement that uses it.
    Self& truncate()
    {
        // The returned reference can be dropped, as the call has already changed this element in
        // place.
        overflow_hidden();
        return text_refine(
            [](auto& t) { t.white_space = WhiteSpace::Nowrap, t.overflow = TextOverflow::Ellipsis; });
    }
    // Like `truncate()`, but the ellipsis replaces the beginning, which suits text whose end
    // matters more, such as a file path.
    Self& truncate_start()
    {
        overflow_hidden();
        return text_refine(
            [](auto& t) { t.white_space = WhiteSpace::Nowrap, t.overflow = TextOverflow::EllipsisStart; });
    }
    // Picks the ellipsis alone, without clipping the box or preventing line breaks; `truncate()`
    // sets all of these.
    Self& text_ellipsis()
    {
        return text_refine([](auto& t) { t.overflow = TextOverflow::Ellipsis; });
    }
    // Also selects the trailing ellipsis, replacing an `EllipsisStart` set earlier in the chain.
    // Wrapping is left as it is, since text kept on one line by `truncate()` would have no further
    // lines to clamp.
    Self& line_clamp(uint32_t n)
    {
        return text_refine([&](auto& t) { t.line_clamp = n, t.overflow = TextOverflow::Ellipsis; });
    }
    Self& underline()
    {
        return text_refine([](auto& t) { t.underline = true; });
    }
    Self& line_through()
    {
        return text_refine([](auto& t) { t.strikethrough = true; });
    }
    Self& text_decoration_color(Color c)
    {
        return text_refine([&](auto& t) { t.decoration_color = c; });
    }
    // cursor
    Self& cursor(CursorStyle c)
    {
        return paint_refine([&](StyleData& s) { s.cursor = c; });
    }
    Self& cursor_pointer() { return cursor(CursorStyle::PointingHand); }
    Self& cursor_default() { return cursor(CursorStyle::Arrow); }
    Self& cursor_text() { return cursor(CursorStyle::IBeam); }
    // composition
    template <class F> Self& when(bool condition, F&& function)
    {
        // When the condition is false the callback isn't run at all, so it may rely on whatever
        // the condition checks.
        if (condition)
            apply_result(std::forward<F>(function));
        return self();
    }
    template <class T, class F> Self& when_some(const std::optional<T>& value, F&& function)
    {
        // The callback gets its own copy of the element plus the contained value, and has to
        // return the element: that result is assigned back over this one. An empty optional skips
        // the call.
        if (value)
            apply_result([&](Self element) { return function(std::move(element), *value); });
        return self();
    }
    // Runs unconditionally, which lets a helper function sit in the middle of a chain.
    template <class F> Self& map(F&& function) { return apply_result(std::forward<F>(function)); }

protected:
    // The downcast is valid only if `Self` itself derives from `Styled<Self>`; naming another
    // class as the argument would be undefined behaviour.
    Self& self() { return static_cast<Self&>(*this); }
    StyleData& style_ref() { return self().style(); }
    // The callable runs before this returns, so the setters can capture their parameters by
    // reference. It has to accept `layout::Style&`: one that doesn't is compiled out without an
    // error, and the setter then changes nothing.
    template <class F> Self& layout_refine(F&& function)
    {
        if constexpr (std::is_invocable_v<F&, layout::Style&>)
            function(style_ref().layout);
        return self();
    }
    // Hands over the whole `StyleData`, so keeping to the paint fields is up to the callable.
    // Layout changes belong in `layout_refine`.
    template <class F> Self& paint_refine(F&& function)
    {
        function(style_ref());
        return self();
    }
    // Writes into the nested text refinement, the part that text below the element inherits.
    template <class F> Self& text_refine(F&& function)
    {
        function(style_ref().text);
        return self();
    }
    Self& align_items(layout::AlignItems a)
    {
        return layout_refine([&](auto& l) { l.align_items = a; });
    }
    Self& align_self(layout::AlignSelf a)
    {
        return layout_refine([&](auto& l) { l.align_self = a; });
    }
    Self& justify(layout::JustifyContent j)
    {
        return layout_refine([&](auto& l) { l.justify_content = j; });
    }
    Self& align_content(layout::AlignContent a)
    {
        return layout_refine([&](auto& l) { l.align_content = a; });
    }
    Self& overflow(layout::Overflow x, layout::Overflow y)
    {
        return layout_refine([&](auto& l) { l.overflow_x = x, l.overflow_y = y; });
    }
    // Supports callbacks in two styles: those that edit the element through a reference and those
    // that take it and return a new one. The choice is made at compile time from what the callable
    // accepts and returns.
    template <class F> Self& apply_result(F&& function)
    {
        // A callable that takes `Self&` can't bind a temporary, so being callable with an lvalue
        // but not with an rvalue identifies the in-place style. Its return value is ignored, since
        // the element is already changed.
        if constexpr (std::is_invocable_v<F&, Self&> && !std::is_invocable_v<F&, Self>)
            function(self());
        else if constexpr (std::is_same_v<std::invoke_result_t<F&, Self>, void>)
            function(self());
        else
            self() = function(self());
        return self();
    }
};

// Declared ahead of the two member definitions below because their calls don't depend on the
// template parameter, so the name must be known where they are written. With the default base of 0
// a percentage resolves to 0.
float resolve_length(const Length& length, float percent_base = 0);

// Resolves to pixels at once, with percentages relative to the root size and not to the inherited
// text size: `percent(150)` becomes 1.5 * `REM_SIZE` whatever the parent uses.
template <class Self> Self& Styled<Self>::text_size(Length l)
{
    float size = resolve_length(l, REM_SIZE);
    return text_refine([&](auto& t) { t.size = size; });
}

template <class Self> Self& Styled<Self>::line_height(Length l)
{
    float pixels = resolve_length(l);
    // Wrapping the number in `Pixels` selects the absolute form of `LineHeight`; a bare float
    // would be taken as a factor.
    return text_refine([&](auto& t) { t.line_height = LineHeight(Pixels { pixels }); });
}

/// A refinement (hover, active, group hover): the same fluent methods over optional fields.
class Style : public Styled<Style> {
public:
    // The hook that `Styled` calls for its storage. It must return a reference to the member, or
    // the chained setters would write to a copy.
    StyleData& style() { return data; }
    StyleData data;
};

} // namespace gui
