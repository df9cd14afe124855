// The frame the chat family's controls share; internal to the kit's chat builders.
#pragma once

#include "gui/element/div.hpp"
#include "gui/kit/palette.hpp"

#include <cstdint>

namespace ui::chat::detail {

inline constexpr float DISABLED_OPACITY = 0.48f;

/// A fill of the family's palette as the glass surfaces paint it.
gui::Color fill(uint32_t rrggbb);

/// The common frame: id, role, accessible label, keyboard focus (a tab stop at index 0 unless
/// `disabled`), a 1 px border and the lime focus-visible border. `outline_fill` also fills the element
/// while the outline shows. With `tracked`, the element tracks the caller's handle instead of its own.
gui::Div control(gui::ElementId id, gui::Role role, gui::SharedString label, bool disabled, bool outline_fill,
    const gui::FocusHandle* tracked = nullptr, int tab_index = 0);

/// A square of `size` px that neither grows nor shrinks, its content centred.
inline gui::Div& fixed_square(gui::Div& element, float size)
{
    return element.size(gui::px(size)).flex_none().flex().items_center().justify_center();
}

/// The disabled look (no cursor, no hover), or the pointer cursor and the hover style `hover`.
template <class F>
gui::Div& enable(gui::Div& element, bool disabled, F&& hover, float opacity = DISABLED_OPACITY)
{
    if (disabled)
        return element.opacity(opacity).aria_disabled(true);
    return element.cursor_pointer().hover(std::forward<F>(hover));
}

} // namespace ui::chat::detail
