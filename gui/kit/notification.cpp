// The toast layer of the kit root, and pushing toasts into it.
#include "gui/kit/notification.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/root.hpp"
#include "gui/kit/theme.hpp"

namespace gui::kit {

namespace {

// Keeps a window's toasts in the kit root's `toasts` vector, oldest first, and draws them from
// there. `push_notification` appends an entry and arms its timer; `toast_layer` builds one row per
// entry, whose handlers pause, resume or close it. Timer and handlers outlive the call that made
// them, so they hold a weak root and the toast's id, and look the entry up again when they run. A
// `timer` of 0 marks a paused toast.
constexpr size_t MAX_TOASTS = 5;
constexpr float TOP = 34 + 12; // below the title bar
constexpr float RIGHT = 12;

// Starts the countdown from `remaining`, so the same call serves a new toast and a resumed one. It
// overwrites `timer` without cancelling it, so call it only when none is running.
void arm(Root::Toast& toast, WeakEntity<Root> weak, App& app)
{
    toast.deadline = app.now() + toast.remaining;
    toast.timer = app.schedule_timer(toast.deadline, [weak, id = toast.id](App& later) {
        (void)weak.update(later, [&](Root& root, Context<Root>& cx) {
            std::erase_if(root.toasts, [&](const Root::Toast& entry) { return entry.id == id; });
            cx.notify();
        });
    });
}

// The pointer is valid only until `toasts` next changes, since the entries may move; null when the
// toast has already gone.
Root::Toast* find(Root& root, uint64_t id)
{
    for (Root::Toast& toast : root.toasts)
        if (toast.id == id)
            return &toast;
    return nullptr;
}

} // namespace

namespace detail {

AnyElement toast_layer(Root& root, Window&, Context<Root>& cx)
{
    const Theme& current = theme(cx);
    WeakEntity<Root> weak = cx.weak_entity();
    Div stack = div().absolute().top(px(TOP)).right(px(RIGHT)).flex_col().items_end().gap(px(8));
    for (const Root::Toast& toast : root.toasts) {
        Div row = popover_surface(current, px(8))
                      .id(ElementId("toast", toast.id))
                      .role(Role::Status)
                      .aria_label(toast.notification.text)
                      .flex_row()
                      .items_center()
                      .gap(px(8))
                      .max_w(px(360))
                      .p_x(px(12))
                      .p_y(px(8))
                      .text_size(px(13))
                      .occlude()
                      .cursor_pointer();
        if (!toast.notification.icon.empty())
            row.child(svg()
                          .path(SharedString(toast.notification.icon))
                          .size(px(16))
                          .flex_none()
                          .text_color(toast.notification.icon_color));
        row.child(div().flex_1().min_w_0().child(toast.notification.text));
        row.on_hover([weak, id = toast.id](bool hovered, Window&, App& app) {
            // The pointer over a toast holds its remaining time.
            (void)weak.update(app, [&](Root& value, Context<Root>&) {
                Root::Toast* entry = find(value, id);
                if (!entry)
                    return;
                // Testing `timer` makes repeated hover events harmless: a second enter finds 0 and
                // leaves `remaining` alone.
                if (hovered && entry->timer) {
                    app.cancel_timer(std::exchange(entry->timer, 0));
                    // A 4 s toast entered after 1.5 s keeps 2.5 s, and leaving sets its deadline
                    // 2.5 s ahead. The clamp covers a deadline already passed.
                    entry->remaining = std::max(std::chrono::nanoseconds(0), entry->deadline - app.now());
                } else if (!hovered && !entry->timer) {
                    arm(*entry, weak, app);
                }
            });
        });
        row.on_click([weak, id = toast.id](const ClickEvent&, Window&, App& app) {
            (void)weak.update(app, [&](Root& value, Context<Root>& root_cx) {
                if (Root::Toast* entry = find(value, id); entry && entry->timer)
                    app.cancel_timer(entry->timer);
                std::erase_if(value.toasts, [&](const Root::Toast& entry) { return entry.id == id; });
                root_cx.notify();
            });
        });
        stack.child(row);
    }
    return deferred(stack).priority(900);
}

} // namespace detail

void push_notification(Window& window, App& app, Notification notification)
{
    auto root = Root::of(window, app);
    if (!root)
        return;
    root->update(app, [&](Root& value, Context<Root>& cx) {
        Root::Toast toast { ++value.next_id, std::move(notification) };
        toast.remaining = toast.notification.lifetime;
        // Arming before the move into the vector works because the timer captures the id, not the
        // toast's address.
        arm(toast, cx.weak_entity(), app);
        value.toasts.push_back(std::move(toast));
        // A sixth toast makes the size 6, so the front one goes, its timer cancelled first unless
        // paused.
        while (value.toasts.size() > MAX_TOASTS) {
            if (value.toasts.front().timer)
                app.cancel_timer(value.toasts.front().timer);
            value.toasts.erase(value.toasts.begin());
        }
        cx.notify();
    });
}

} // namespace gui::kit
