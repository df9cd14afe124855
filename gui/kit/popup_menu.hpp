// Popup menus (and context menus at the pointer): items with icons, disabled items, labels, separators
// and width limits. Choosing an item or pressing outside dismisses the menu. A new menu takes keyboard
// focus: up and down move over the enabled items, Enter runs one, Escape dismisses it; every dismissal
// gives focus back to where it was.
#pragma once

#include "gui/element/div.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/actions.hpp"
#include "gui/platform/window.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gui::kit {

struct DismissEvent { };

class PopupMenu : public Render<PopupMenu>, public EventEmitter<DismissEvent> {
public:
    /// F(PopupMenu&, Window&, Context<PopupMenu>&) adds the entries.
    template <class F> static Entity<PopupMenu> build(Window& window, App& app, F&& fill)
    {
        bind_overlay_keys(app);
        Entity<PopupMenu> menu = app.new_entity<PopupMenu>([&](Context<PopupMenu>& cx) {
            PopupMenu value;
            value.m_focus = cx.focus_handle();
            if (auto previous = window.focused(cx))
                value.m_restore = previous->downgrade();
            fill(value, window, cx);
            return value;
        });
        window.focus(*menu.read(app).m_focus);
        return menu;
    }

    PopupMenu& item(SharedString label, std::optional<std::string> icon,
        std::function<void(Window&, App&)> action, bool disabled = false);
    PopupMenu& label(SharedString text);
    PopupMenu& separator();
    PopupMenu& min_w(Pixels width);
    PopupMenu& max_w(Pixels width);

    /// Keyboard moves over the enabled items (bound by the key layer); confirm runs the selected item.
    void select_next(Context<PopupMenu>& cx);
    void select_previous(Context<PopupMenu>& cx);
    void confirm(Window& window, Context<PopupMenu>& cx);
    void cancel(Context<PopupMenu>& cx);
    /// As `cancel`, and focus goes back to where it was when the menu was built.
    void cancel(Window& window, Context<PopupMenu>& cx);
    std::optional<size_t> selected() const { return m_selected; }
    const FocusHandle& focus_handle() const { return *m_focus; }

    AnyElement render(Window& window, Context<PopupMenu>& cx) override;

private:
    struct Entry {
        enum class Kind { Item, Label, Separator } kind;
        SharedString text;
        std::optional<std::string> icon;
        std::function<void(Window&, App&)> action;
        bool disabled = false;
    };
    bool selectable(size_t index) const;
    void run(size_t index, Window& window, Context<PopupMenu>& cx);
    void give_back_focus(Window& window) const;

    std::vector<Entry> m_entries;
    std::optional<size_t> m_selected;
    float m_min_width = 160;
    std::optional<float> m_max_width;
    std::optional<FocusHandle> m_focus;
    WeakFocusHandle m_restore;
};

/// The menu at a point in window coordinates, fitted 8 px inside the window, above everything but
/// dialogs (priority 100).
AnyElement context_menu_at(const Entity<PopupMenu>& menu, Point position, int priority = 100);

} // namespace gui::kit
