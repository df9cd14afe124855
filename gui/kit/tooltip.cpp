/*
 * Returns closures that own their strings or nested builder and make the elements on each call, so
 * the theme is read when the tooltip is built, not when it is declared. All of them pass their
 * content through one popover surface, which sets the text style and the 360 px limit.
 */
#include "gui/kit/tooltip.hpp"

#include "gui/kit/palette.hpp"
#include "gui/kit/theme.hpp"

namespace palette = gui::kit::palette;

namespace gui::kit {

AnyElement tooltip_surface(AnyElement content, App& app)
{
    const Theme& current = theme(app);
    return popover_surface(current, px(6))
        .p_x(px(8))
        .p_y(px(5))
        .text_size(px(14))
        .text_color(current.foreground)
        .font_family(current.ui_font.family)
        .max_w(px(360))
        .child(content);
}

TooltipBuilder tooltip(SharedString text)
{
    return [text = std::move(text)](Window&, App& app) { return tooltip_surface(text, app); };
}

TooltipBuilder tooltip(SharedString text, SharedString shortcut)
{
    return [text = std::move(text), shortcut = std::move(shortcut)](Window&, App& app) {
        // flex_none keeps the chip at its own width, so a long text gives way instead. The
        // captures are copied, leaving the closure callable again.
        Div chip = div()
                       .flex_none()
                       .p_x(px(6))
                       .p_y(px(2))
                       .rounded(px(4))
                       .border_1()
                       .border_color(rgb(palette::BORDER))
                       .bg(rgb(palette::RAISED))
                       .text_size(px(12))
                       .text_color(rgb(palette::TEXT_SECONDARY))
                       .child(shortcut);
        return tooltip_surface(div().flex_row().items_center().gap(px(10)).child(text).child(chip), app);
    };
}

TooltipBuilder tooltip_view(TooltipBuilder content)
{
    return [content = std::move(content)](
               Window& window, App& app) { return tooltip_surface(content(window, app), app); };
}

} // namespace gui::kit
