/*
 * Builds a trigger element and, while open, a content layer attached to one of the trigger's
 * corners. The builder methods write into a shared Options object that the component closure reads
 * when it runs, so settings made after construction still count. The open flag comes from the
 * caller when set, otherwise from a cell kept per window and id. Trigger clicks, Cancel and
 * outside presses go through `change`, which refreshes the window so the closure runs again with
 * the new state. `dismiss_popover` instead reaches the cell through an app global.
 */
#include "gui/kit/popover.hpp"

#include "gui/element/anchored.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/actions.hpp"
#include "gui/kit/component_detail.hpp"
#include "gui/kit/theme.hpp"

#include <map>

namespace gui::kit {

namespace {

constexpr uint64_t POPOVER_SALT = 0x90b0e4ull;
// Both per-popover states are stored under the same element id; a salt of its own keeps the focus
// state apart from the open cell.
constexpr uint64_t POPOVER_FOCUS_SALT = 0x90b0e5ull;
constexpr float GAP = 4;
constexpr float WINDOW_MARGIN = 8;

/// Open states of uncontrolled popovers, by window and id text, so `dismiss_popover` reaches them.
struct OpenPopovers {
    std::map<std::pair<uint64_t, std::string>, std::weak_ptr<bool>> states; // the frames own the cells
};

/// The trigger's and the content's own focus handles, and whether the content showed last frame.
struct FocusState {
    std::optional<FocusHandle> trigger;
    std::optional<FocusHandle> content;
    bool was_open = false;
};

std::shared_ptr<bool> open_cell(Window& window, App& app, const ElementId& id)
{
    auto& cell = detail::state_for<std::shared_ptr<bool>>(window, id, POPOVER_SALT);
    if (!cell)
        cell = std::make_shared<bool>(false);
    if (!app.has_global<OpenPopovers>())
        app.set_global(OpenPopovers {});
    // Written on each build, not just the first: if the window dropped the state and a new cell
    // was made, the old weak pointer would have expired and `dismiss_popover` could not reach the
    // popover.
    app.global<OpenPopovers>().states[{ window.id().value, id.text() }] = cell;
    return cell;
}

/// Changes the open state: an uncontrolled popover keeps it, a controlled one only reports it.
void change(const std::shared_ptr<Popover::Options>& options, const std::shared_ptr<bool>& cell, bool open,
    Window& window, App& app)
{
    if (!options->open)
        *cell = open;
    if (options->on_open_change)
        options->on_open_change(open, window, app);
    // The cell is a plain bool that nothing observes, so the rebuild has to be requested here.
    window.refresh();
}

} // namespace

Popover::Popover(ElementId id, std::source_location location)
    : m_options(std::make_shared<Options>(Options { .id = std::move(id), .location = location }))
{
    m_element = detail::component([options = m_options](Window& window, App& app) -> AnyElement {
        std::shared_ptr<bool> cell = open_cell(window, app, options->id);
        bool is_open = options->open.value_or(*cell);
        // An open popover without a content builder shows nothing, although the trigger is still
        // told it is open.
        bool shown = is_open && options->content;
        bind_overlay_keys(app);
        FocusState& focus = detail::state_for<FocusState>(window, options->id, POPOVER_FOCUS_SALT);
        // Made once and kept across frames; a new handle per frame would lose the focus held by
        // the old one.
        if (!focus.trigger)
            focus.trigger = app.focus_handle();
        if (!options->focus && !focus.content)
            focus.content = app.focus_handle();
        FocusHandle content_focus = options->focus ? *options->focus : *focus.content;
        // Moves focus only on the change from hidden to shown. On the first shown frame the
        // exchange returns false and focus moves; on the next it returns true, so focus the user
        // has moved since is left alone.
        if (shown && !std::exchange(focus.was_open, true))
            window.focus(content_focus);
        focus.was_open = shown;
        Div trigger = div(options->location).id("trigger").track_focus(*focus.trigger);
        if (options->trigger)
            trigger.child(options->trigger(is_open));
        gui::detail::DivElement* trigger_element = &trigger.element();
        // Toggles the state this frame displayed rather than the cell, which a controlled popover
        // does not update.
        trigger.on_click([options, cell, is_open](const ClickEvent&, Window& target, App& cx) {
            change(options, cell, !is_open, target, cx);
        });
        Div root = div(options->location).id(options->id).relative().child(trigger);
        if (!shown)
            return root;

        bool below = options->anchor == Corner::TopLeft || options->anchor == Corner::TopRight;
        bool left = options->anchor == Corner::TopLeft || options->anchor == Corner::BottomLeft;
        // A zero-size point at the trigger's chosen corner, which the content attaches to.
        Div point = div(options->location).absolute().size(px(0));
        // For TopLeft the point sits at top 100%, left 0, the trigger's bottom-left corner, and
        // the content's own top-left corner is pinned there, so it extends down and to the right.
        below ? point.top(percent(100)) : point.bottom(percent(100));
        left ? point.left(px(0)) : point.right(px(0));
        Corner content_corner = below ? (left ? Corner::TopLeft : Corner::TopRight)
                                      : (left ? Corner::BottomLeft : Corner::BottomRight);
        // The gap is padding inside the content, so a press in that strip counts as inside and
        // does not close it.
        Div content = div(options->location)
                          .id("content")
                          .when(below, [](Div d) { return d.pt(px(GAP)); })
                          .when(!below, [](Div d) { return d.pb(px(GAP)); })
                          .occlude()
                          .track_focus(content_focus)
                          .key_context("Popover")
                          .on_action<Cancel>([options, cell, trigger_focus = *focus.trigger](
                                                 const Cancel&, Window& target, App& cx) {
                              change(options, cell, false, target, cx);
                              target.focus(trigger_focus);
                          })
                          .child(options->content(window, app));
        // A press outside closes it; one on the trigger is left to the trigger's own toggle.
        content.on_mouse_down_out(
            [options, cell, trigger_element](const MouseDownEvent& event, Window& target, App& cx) {
                // The inverse transform brings the window position into the space of the trigger's
                // bounds. Without the early return the press would close the popover and the
                // following click could open it again.
                if (trigger_element->bounds.contains(target.transform().invert(event.position)))
                    return;
                change(options, cell, false, target, cx);
            });
        point.child(deferred(
            anchored().anchor(content_corner).snap_to_window_with_margin(px(WINDOW_MARGIN)).child(content))
                        .priority(options->priority));
        return root.child(point);
    }).get();
}

Element* Popover::into_element() const
{
    return m_element;
}
Popover& Popover::open(bool open)
{
    // Passing false also makes the popover controlled, since `change` tests whether the option is
    // set, not its value.
    m_options->open = open;
    return *this;
}
Popover& Popover::trigger(std::function<AnyElement(bool)> build)
{
    m_options->trigger = std::move(build);
    return *this;
}
Popover& Popover::content(std::function<AnyElement(Window&, App&)> build)
{
    m_options->content = std::move(build);
    return *this;
}
Popover& Popover::anchor(Corner corner)
{
    m_options->anchor = corner;
    return *this;
}
Popover& Popover::on_open_change(std::function<void(bool, Window&, App&)> handler)
{
    m_options->on_open_change = std::move(handler);
    return *this;
}
Popover& Popover::priority(int priority)
{
    m_options->priority = priority;
    return *this;
}
Popover& Popover::track_focus(FocusHandle focus)
{
    m_options->focus = std::move(focus);
    return *this;
}
Popover popover(ElementId id, std::source_location location)
{
    return Popover(std::move(id), location);
}

// Writes the cell directly: `on_open_change` is not called and focus is not moved. An unknown id
// is ignored, and an entry whose cell has expired is removed on the way.
void dismiss_popover(const ElementId& id, Window& window, App& app)
{
    if (!app.has_global<OpenPopovers>())
        return;
    auto& states = app.global<OpenPopovers>().states;
    auto found = states.find({ window.id().value, id.text() });
    if (found == states.end())
        return;
    auto cell = found->second.lock();
    if (!cell) {
        states.erase(found);
        return;
    }
    if (std::exchange(*cell, false))
        window.refresh();
}

} // namespace gui::kit
