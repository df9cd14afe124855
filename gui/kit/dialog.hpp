// The modal dialog: content over a dimming overlay below a top offset, with a confirm handler that may
// refuse to close and a report of every dismissal. It takes keyboard focus when it appears: Enter
// confirms, Escape asks to close.
#pragma once

#include "gui/element/div.hpp"
#include "gui/input/focus.hpp"

#include <functional>
#include <optional>

namespace gui::kit {

class Dialog {
public:
    explicit Dialog(std::source_location location = std::source_location::current());
    /// The dialog's frame tracks `focus`; without one it keeps a handle of its own.
    explicit Dialog(FocusHandle focus, std::source_location location = std::source_location::current());
    Element* into_element() const;
    /// Leaves this much of the window's top uncovered (a title bar).
    Dialog& top_offset(Pixels offset);
    /// Dims what lies beneath.
    Dialog& overlay(bool shown);
    /// Escape asks to close it.
    Dialog& keyboard_close(bool enabled);
    /// A left press on the overlay closes it.
    Dialog& overlay_closable(bool enabled);
    /// F(Window&, App&) -> bool: false keeps the dialog open.
    Dialog& on_ok(std::function<bool(Window&, App&)> handler);
    /// F(bool open, Window&, App&): told when the dialog asks to close (false).
    Dialog& on_open_change(std::function<void(bool, Window&, App&)> handler);
    /// The area the content is centred in, from the top offset; the window's by default.
    Dialog& popup_area(Size size);
    Dialog& child(AnyElement content);
    Dialog& id(ElementId id);

    struct Options {
        std::optional<ElementId> id;
        std::optional<FocusHandle> focus;
        float top_offset = 0;
        bool overlay = true;
        bool keyboard_close = true;
        bool overlay_closable = true;
        std::function<bool(Window&, App&)> on_ok;
        std::function<void(bool, Window&, App&)> on_open_change;
        std::optional<Size> popup_area;
        std::vector<AnyElement> children;
        std::source_location location;
    };
    /// The confirm path (an OK button, or Enter): runs `on_ok`, and asks to close unless it refused.
    /// Returns whether the dialog asked to close.
    static bool confirm(const Options& options, Window& window, App& app);

private:
    std::shared_ptr<Options> m_options;
    Element* m_element;
};
Dialog dialog(std::source_location location = std::source_location::current());
Dialog dialog(FocusHandle focus, std::source_location location = std::source_location::current());

} // namespace gui::kit
