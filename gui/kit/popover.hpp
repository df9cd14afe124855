// Popovers: a trigger told whether its popover is open, and content in an anchored layer that closes on
// a press outside it. Opening moves keyboard focus into the content; Escape there closes it and gives
// focus back to the trigger.
#pragma once

#include "gui/element/div.hpp"
#include "gui/input/focus.hpp"

#include <functional>
#include <optional>

namespace gui::kit {

class Popover {
public:
    Popover(ElementId id, std::source_location location);
    Element* into_element() const;
    /// Controlled: the view owns the open state and learns of changes through `on_open_change`.
    Popover& open(bool open);
    Popover& trigger(std::function<AnyElement(bool open)> build);
    Popover& content(std::function<AnyElement(Window&, App&)> build);
    /// The trigger's corner the content attaches to: top corners open below it, bottom corners above it.
    Popover& anchor(Corner corner);
    Popover& on_open_change(std::function<void(bool open, Window&, App&)> handler);
    Popover& priority(int priority);
    /// The content tracks `focus` (focused when the popover opens); without one it keeps its own.
    Popover& track_focus(FocusHandle focus);

    struct Options {
        ElementId id;
        std::optional<bool> open;
        std::function<AnyElement(bool)> trigger;
        std::function<AnyElement(Window&, App&)> content;
        Corner anchor = Corner::TopLeft;
        std::function<void(bool, Window&, App&)> on_open_change;
        int priority = 1;
        std::optional<FocusHandle> focus;
        std::source_location location;
    };

private:
    std::shared_ptr<Options> m_options;
    Element* m_element;
};
Popover popover(ElementId id, std::source_location location = std::source_location::current());

/// Closes the uncontrolled popover `id` that the window built in its last frame.
void dismiss_popover(const ElementId& id, Window& window, App& app);

} // namespace gui::kit
