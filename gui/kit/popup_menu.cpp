/*
 * Keeps a list of entries, a keyboard selection and the focus to restore, and renders them as a
 * column of rows. Key actions, row clicks and outside presses come back to the entity through a
 * weak handle. Choosing an entry or cancelling with a window gives focus back first and then emits
 * DismissEvent. The menu does not remove itself, so its owner has to react to that event.
 */
#include "gui/kit/popup_menu.hpp"

#include "gui/element/anchored.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/theme.hpp"

namespace palette = gui::kit::palette;

namespace gui::kit {

PopupMenu& PopupMenu::item(SharedString label, std::optional<std::string> icon,
    std::function<void(Window&, App&)> action, bool disabled)
{
    m_entries.push_back(
        { Entry::Kind::Item, std::move(label), std::move(icon), std::move(action), disabled });
    return *this;
}

PopupMenu& PopupMenu::label(SharedString text)
{
    m_entries.push_back({ Entry::Kind::Label, std::move(text), std::nullopt, {}, true });
    return *this;
}

PopupMenu& PopupMenu::separator()
{
    m_entries.push_back({ Entry::Kind::Separator, {}, std::nullopt, {}, true });
    return *this;
}

PopupMenu& PopupMenu::min_w(Pixels width)
{
    m_min_width = width.v;
    return *this;
}

PopupMenu& PopupMenu::max_w(Pixels width)
{
    m_max_width = width.v;
    return *this;
}

// Indexes count labels and separators too, so keyboard moves step over those rather than
// renumbering. The index must be below the entry count; it is not checked here.
bool PopupMenu::selectable(size_t index) const
{
    return m_entries[index].kind == Entry::Kind::Item && !m_entries[index].disabled;
}

// Tries each position once, starting after the selection and wrapping round. With 4 entries and
// entry 3 selected it looks at 0, 1, 2 and then 3 again, so a lone enabled item stays selected.
// With no selection it starts at 0. If nothing is selectable, or the menu is empty, the selection
// is unchanged.
void PopupMenu::select_next(Context<PopupMenu>& cx)
{
    size_t count = m_entries.size();
    for (size_t step = 1; step <= count; ++step) {
        size_t index = m_selected ? (*m_selected + step) % count : step - 1;
        if (selectable(index)) {
            m_selected = index;
            break;
        }
    }
    cx.notify();
}

void PopupMenu::select_previous(Context<PopupMenu>& cx)
{
    size_t count = m_entries.size();
    for (size_t step = 1; step <= count; ++step) {
        // Adding `count` before subtracting keeps the unsigned value from wrapping below zero:
        // with 4 entries and entry 0 selected, step 1 gives (0 + 4 - 1) % 4 = 3. With no selection
        // the search starts at the last entry.
        size_t index = m_selected ? (*m_selected + count - step) % count : count - step;
        if (selectable(index)) {
            m_selected = index;
            break;
        }
    }
    cx.notify();
}

void PopupMenu::confirm(Window& window, Context<PopupMenu>& cx)
{
    // Without a selection, confirming does nothing and the menu stays open.
    if (m_selected && selectable(*m_selected))
        run(*m_selected, window, cx);
}

// Only emits the event; focus stays where it is, unlike in the overload that takes a window.
void PopupMenu::cancel(Context<PopupMenu>& cx)
{
    cx.emit(DismissEvent {});
}

void PopupMenu::cancel(Window& window, Context<PopupMenu>& cx)
{
    give_back_focus(window);
    cx.emit(DismissEvent {});
}

void PopupMenu::give_back_focus(Window& window) const
{
    // If focus has already moved elsewhere, restoring the old one would take it away from its new
    // holder.
    if (!m_focus || !m_focus->is_focused(window))
        return;
    // The earlier handle is held weakly and may be gone; then focus is cleared rather than left on
    // a menu about to disappear.
    if (auto previous = m_restore.upgrade())
        window.focus(*previous);
    else
        window.blur();
}

void PopupMenu::run(size_t index, Window& window, Context<PopupMenu>& cx)
{
    // The owner drops the menu on dismissal; the action runs after this update, on the application, so
    // it may move focus on from where the menu gave it back.
    give_back_focus(window);
    cx.emit(DismissEvent {});
    // The action is copied into the deferred closure, so it can run after the menu is gone. The
    // window is looked up again by id because it may have closed by then, in which case the action
    // is dropped. An item without an action just dismisses the menu.
    if (auto action = m_entries[index].action)
        cx.defer([action, id = window.id()](App& app) {
            if (Window* target = app.window(id))
                action(*target, app);
        });
}

AnyElement PopupMenu::render(Window&, Context<PopupMenu>& cx)
{
    const Theme& current = theme(cx);
    // The handlers hold the menu weakly so they do not keep it alive after its owner lets go; the
    // update results are ignored for the same reason.
    WeakEntity<PopupMenu> weak = cx.weak_entity();
    Div menu
        = popover_surface(current, px(8))
              .id("popup-menu")
              .role(Role::List)
              .flex_col()
              .min_w(px(m_min_width))
              .p(px(4))
              .text_size(px(13))
              .occlude()
              .key_context("PopupMenu")
              .on_action<SelectNext>([weak](const SelectNext&, Window&, App& app) {
                  (void)weak.update(
                      app, [](PopupMenu& self, Context<PopupMenu>& menu_cx) { self.select_next(menu_cx); });
              })
              .on_action<SelectPrevious>([weak](const SelectPrevious&, Window&, App& app) {
                  (void)weak.update(app,
                      [](PopupMenu& self, Context<PopupMenu>& menu_cx) { self.select_previous(menu_cx); });
              })
              .on_action<Confirm>([weak](const Confirm&, Window& window, App& app) {
                  (void)weak.update(app,
                      [&](PopupMenu& self, Context<PopupMenu>& menu_cx) { self.confirm(window, menu_cx); });
              })
              .on_action<Cancel>([weak](const Cancel&, Window& window, App& app) {
                  (void)weak.update(app,
                      [&](PopupMenu& self, Context<PopupMenu>& menu_cx) { self.cancel(window, menu_cx); });
              })
              // Focus goes back first, so a press on something focusable then takes it from there.
              .on_mouse_down_out([weak](const MouseDownEvent&, Window& window, App& app) {
                  (void)weak.update(app,
                      [&](PopupMenu& self, Context<PopupMenu>& menu_cx) { self.cancel(window, menu_cx); });
              });
    if (m_max_width)
        menu.max_w(px(*m_max_width));
    if (m_focus)
        menu.track_focus(*m_focus);
    for (size_t index = 0; index < m_entries.size(); ++index) {
        const Entry& entry = m_entries[index];
        if (entry.kind == Entry::Kind::Separator) {
            menu.child(div().h(px(1)).m_y(px(4)).bg(current.border));
            continue;
        }
        if (entry.kind == Entry::Kind::Label) {
            menu.child(div()
                           .p_x(px(8))
                           .p_y(px(4))
                           .text_size(px(11))
                           .text_color(current.muted)
                           .truncate()
                           .child(entry.text));
            continue;
        }
        // An empty selection compares unequal to every index, so no row is highlighted until a key
        // moves the selection.
        bool selected = m_selected == index;
        Div row = div()
                      .id(ElementId("popup-menu-item", index))
                      .role(Role::ListItem)
                      .aria_label(entry.text)
                      .aria_disabled(entry.disabled)
                      .aria_selected(selected)
                      .flex_row()
                      .items_center()
                      .gap(px(8))
                      .h(px(28))
                      .p_x(px(8))
                      .rounded(px(4))
                      .when(selected, [](Div d) { return d.bg(rgba(palette::HAIRLINE)); });
        if (entry.icon)
            row.child(svg().path(SharedString(*entry.icon)).size(px(14)).flex_none());
        // The zero minimum width lets the text shrink below its natural width in the row, which
        // truncation needs.
        row.child(div().flex_1().min_w_0().truncate().child(entry.text));
        // Disabled rows must get no click handler, because `run` does not check `selectable`
        // itself.
        if (entry.disabled) {
            row.opacity(0.4f);
        } else {
            row.cursor_pointer()
                .hover([](Style& style) { style.bg(rgba(palette::HAIRLINE)); })
                .on_click([weak, index](const ClickEvent&, Window& window, App& app) {
                    (void)weak.update(app, [&](PopupMenu& self, Context<PopupMenu>& menu_cx) {
                        self.run(index, window, menu_cx);
                    });
                });
        }
        menu.child(row);
    }
    return menu;
}

// Only wraps the entity for placement and layering; the owner includes the result in its own
// render while the menu is open and leaves it out after dismissal.
AnyElement context_menu_at(const Entity<PopupMenu>& menu, Point position, int priority)
{
    return deferred(anchored().position(position).snap_to_window_with_margin(px(8)).child(menu))
        .priority(priority);
}

} // namespace gui::kit
