/*
 * Builds a toggle whose look is fixed at construction from the value given. A click does not alter
 * the switch: it hands the opposite value to the handler, and the owner shows the result by
 * building a new switch.
 */
#include "gui/kit/switch.hpp"
#include "gui/kit/palette.hpp"

#include <memory>

namespace palette = gui::kit::palette;

namespace gui::kit {

Switch::Switch(ElementId id, bool on, std::source_location location)
    : m_div(location)
    , m_on(on)
{
    // The track's 38 px less two insets of 3 leave 32, so a 16 px margin puts the 16 px thumb
    // exactly at the right end.
    m_div.id(std::move(id))
        .role(Role::Switch)
        .aria_checked(on)
        .flex_none()
        .w(px(38))
        .h(px(22))
        .rounded(px(11))
        .p(px(3))
        .bg(rgb(on ? palette::ACCENT_DIM : palette::BORDER))
        .child(div(location).size(px(16)).rounded(px(8)).bg(rgb(palette::TEXT)).ml(px(on ? 16 : 0)));
}

Switch& Switch::on_change(UniqueFn<void(bool, const ClickEvent&, Window&, App&)> handler)
{
    auto shared
        = std::make_shared<UniqueFn<void(bool, const ClickEvent&, Window&, App&)>>(std::move(handler));
    // Fixed here, so repeated clicks on one instance report the same value.
    bool next = !m_on;
    // The disabled flag is read at the click: it may be set after the handler.
    auto disabled = std::make_shared<bool>(false);
    m_disabled_cell = disabled;
    // Skipped when already disabled, so the default cursor set by disabled() stays.
    if (!m_disabled)
        m_div.cursor_pointer();
    m_div.on_click([shared, next, disabled](const ClickEvent& event, Window& window, App& app) {
        if (!*disabled)
            (*shared)(next, event, window, app);
    });
    *disabled = m_disabled;
    return *this;
}

Switch& Switch::disabled(bool disabled)
{
    m_disabled = disabled;
    // Without a handler there is no cell yet; on_change later copies m_disabled into the one it
    // makes.
    if (m_disabled_cell)
        *m_disabled_cell = disabled;
    m_div.aria_disabled(disabled);
    if (disabled)
        m_div.opacity(0.5f).cursor_default();
    return *this;
}

Switch& Switch::aria_label(SharedString label)
{
    m_div.aria_label(std::move(label));
    return *this;
}

Switch switch_(ElementId id, bool on, std::source_location location)
{
    return Switch(std::move(id), on, location);
}

} // namespace gui::kit
