#include "gui/kit/dialog.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/component_detail.hpp"
#include "gui/kit/theme.hpp"

namespace gui::kit {

namespace {
constexpr int DIALOG_PRIORITY = 200;
}

Dialog::Dialog(std::source_location location)
    : m_options(std::make_shared<Options>())
{
    m_options->location = location;
    m_element = detail::component([options = m_options](Window& window, App& app) -> AnyElement {
        const Theme& current = theme(app);
        Size area = options->popup_area.value_or(
            Size { window.viewport_size().width, window.viewport_size().height - options->top_offset });
        Div layer = div(options->location)
                        .id(options->id.value_or(ElementId("dialog")))
                        .role(Role::Dialog)
                        .absolute()
                        .top(px(options->top_offset))
                        .left(px(0))
                        .w(px(area.width))
                        .h(px(area.height));
        // The backdrop takes every press and wheel beneath the dialog.
        Div backdrop
            = div(options->location)
                  .id("dialog-overlay")
                  .absolute()
                  .inset_0()
                  .occlude()
                  .when(options->overlay, [](Div d) { return d.bg(rgba(0x0000004d)); })
                  .on_any_mouse_down([options](const MouseDownEvent& event, Window& target, App& cx) {
                      cx.stop_propagation();
                      if (event.button == MouseButton::Left && options->overlay_closable
                          && options->on_open_change)
                          options->on_open_change(false, target, cx);
                  })
                  .on_scroll_wheel([](const ScrollWheelEvent&, Window&, App& cx) { cx.stop_propagation(); });
        Div frame
            = div(options->location)
                  .id("dialog-content")
                  .relative()
                  .occlude()
                  .text_color(current.foreground)
                  .on_any_mouse_down([](const MouseDownEvent&, Window&, App& cx) { cx.stop_propagation(); })
                  .on_scroll_wheel([](const ScrollWheelEvent&, Window&, App& cx) { cx.stop_propagation(); });
        for (AnyElement& child : options->children)
            frame.child(child);
        Div placement
            = div(options->location).absolute().inset_0().p(px(16)).flex().items_center().justify_center();
        return deferred(layer.child(backdrop).child(placement.child(frame))).priority(DIALOG_PRIORITY);
    }).get();
}

bool Dialog::confirm(const Options& options, Window& window, App& app)
{
    if (options.on_ok && !options.on_ok(window, app))
        return false;
    if (options.on_open_change)
        options.on_open_change(false, window, app);
    return true;
}

Element* Dialog::into_element() const
{
    return m_element;
}
Dialog& Dialog::top_offset(Pixels offset)
{
    m_options->top_offset = offset.v;
    return *this;
}
Dialog& Dialog::overlay(bool shown)
{
    m_options->overlay = shown;
    return *this;
}
Dialog& Dialog::keyboard_close(bool enabled)
{
    m_options->keyboard_close = enabled;
    return *this;
}
Dialog& Dialog::overlay_closable(bool enabled)
{
    m_options->overlay_closable = enabled;
    return *this;
}
Dialog& Dialog::on_ok(std::function<bool(Window&, App&)> handler)
{
    m_options->on_ok = std::move(handler);
    return *this;
}
Dialog& Dialog::on_open_change(std::function<void(bool, Window&, App&)> handler)
{
    m_options->on_open_change = std::move(handler);
    return *this;
}
Dialog& Dialog::popup_area(Size size)
{
    m_options->popup_area = size;
    return *this;
}
Dialog& Dialog::child(AnyElement content)
{
    m_options->children.push_back(content);
    return *this;
}
Dialog& Dialog::id(ElementId id)
{
    m_options->id = std::move(id);
    return *this;
}
Dialog dialog(std::source_location location)
{
    return Dialog(location);
}

} // namespace gui::kit
