/*
 * Builds a modal dialog whose element tree is made only when layout asks for it. The setters write
 * into one shared Options, which the build step and the event handlers read later, so settings
 * chained after construction still count. A small per-window state remembers across rebuilds that
 * focus has already moved in. A left press on the backdrop, Escape and a confirmed Enter end in
 * on_open_change(false). Nothing here hides the dialog: the caller takes it away by no longer
 * building it.
 */
#include "gui/kit/dialog.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/actions.hpp"
#include "gui/kit/component_detail.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/theme.hpp"

namespace palette = gui::kit::palette;

namespace gui::kit {

namespace {

constexpr int DIALOG_PRIORITY = 200;
constexpr uint64_t DIALOG_SALT = 0xd1a109ull;

/// Lives while the dialog is shown: a new one means the dialog has just appeared.
struct Shown {
    // Made only when the caller gave no handle, and kept here so that each rebuild tracks the same
    // one.
    std::optional<FocusHandle> own;
    bool focused = false;
};

} // namespace

// The delegated constructor has already handed m_options to the build step; writing focus
// afterwards works because both share the one object.
Dialog::Dialog(FocusHandle focus, std::source_location location)
    : Dialog(location)
{
    m_options->focus = std::move(focus);
}

Dialog::Dialog(std::source_location location)
    : m_options(std::make_shared<Options>())
{
    m_options->location = location;
    // The lambda holds its own shared_ptr, so the options outlive this Dialog value. The element
    // itself belongs to the arena current at this moment, and m_element is only a plain pointer to
    // it.
    m_element = detail::component([options = m_options](Window& window, App& app) -> AnyElement {
        const Theme& current = theme(app);
        bind_overlay_keys(app);
        // The state is keyed by id under the enclosing element. Two dialogs without an id under
        // one parent would share a slot, and the second would not take focus, so give each its own
        // id.
        Shown& shown
            = detail::state_for<Shown>(window, options->id.value_or(ElementId("dialog")), DIALOG_SALT);
        if (!options->focus && !shown.own)
            shown.own = app.focus_handle();
        // The flag is set even when focus already lies inside the frame, so a control focused
        // before the first build keeps it and later builds don't interfere.
        FocusHandle focus = options->focus ? *options->focus : *shown.own;
        // Focus moves in once, when the dialog appears; what the content focuses later stays focused.
        if (!std::exchange(shown.focused, true) && !focus.contains_focused(window, app))
            window.focus(focus);
        // A given popup_area is used as it is; only the default subtracts the offset. An 800 by
        // 600 window with an offset of 32 gives 800 by 568, which ends at the window's bottom
        // edge.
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
                  .when(options->overlay, [](Div d) { return d.bg(rgba(palette::SHADOW)); })
                  .on_any_mouse_down([options](const MouseDownEvent& event, Window& target, App& cx) {
                      // Stopped before the button is looked at, so a right press is swallowed too,
                      // although only a left one asks to close.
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
                  .track_focus(focus)
                  .key_context("Dialog")
                  .on_action<Confirm>([options](const Confirm&, Window& target, App& cx) {
                      // Without a confirm handler, Enter is left to the focused control.
                      if (!options->on_ok) {
                          cx.propagate();
                          return;
                      }
                      // The result can be dropped: on a refusal nothing more is to be done, and
                      // otherwise on_open_change has been told.
                      confirm(*options, target, cx);
                  })
                  .on_action<Cancel>([options](const Cancel&, Window& target, App& cx) {
                      // With Escape turned off, the action passes on, so a handler further out may
                      // still use it.
                      if (!options->keyboard_close) {
                          cx.propagate();
                          return;
                      }
                      if (options->on_open_change)
                          options->on_open_change(false, target, cx);
                  })
                  .text_color(current.foreground)
                  .on_any_mouse_down([](const MouseDownEvent&, Window&, App& cx) { cx.stop_propagation(); })
                  .on_scroll_wheel([](const ScrollWheelEvent&, Window&, App& cx) { cx.stop_propagation(); });
        for (AnyElement& child : options->children)
            frame.child(child);
        // The padding keeps the frame off the edges: an area of 800 by 568 leaves 768 by 536 to
        // centre it in.
        Div placement
            = div(options->location).absolute().inset_0().p(px(16)).flex().items_center().justify_center();
        // The backdrop is added first, so the frame lies above it.
        return deferred(layer.child(backdrop).child(placement.child(frame))).priority(DIALOG_PRIORITY);
    }).get();
}

// A missing on_ok counts as consent. A refusal returns before on_open_change, so the caller hears
// nothing of it.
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
    // This also keys the remembered focus state: a dialog whose id changes between builds counts
    // as newly shown and takes focus again.
    m_options->id = std::move(id);
    return *this;
}
Dialog dialog(std::source_location location)
{
    return Dialog(location);
}
Dialog dialog(FocusHandle focus, std::source_location location)
{
    return Dialog(std::move(focus), location);
}

} // namespace gui::kit
