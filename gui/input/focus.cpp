// Focus: handles, the dispatch tree's focus path, tab order, the press default and focus listeners.
#include "gui/input/focus.hpp"

#include "gui/core/app_detail.hpp"
#include "gui/platform/window_detail.hpp"

#include <algorithm>

namespace gui {

namespace detail {

// Keeps the window's record of what has focus and turns changes to it into listener calls. While a
// frame is built, nodes, focusable handles, listeners and input clients are added to a
// DispatchTree; the committed tree then answers where an id sits and which ids enclose it.
// Window::focus and Window::blur change the focused id at once and defer one report, which
// compares the new path of ids with the one last reported and fires only the differences. Tab
// moves and presses choose a handle from the committed tree and go through Window::focus. Id 0
// means no focus throughout.
void DispatchTree::clear()
{
    nodes.resize(1);
    nodes[0] = DispatchNode {};
    listeners.clear();
    focusables.clear();
    focus_hitboxes.clear();
    inputs.clear();
    stack.assign(1, 0);
}

uint32_t DispatchTree::add_node(const SharedString* context, const FocusHandle* focus)
{
    // The parent is whatever node is on top of the stack; this call does not push the new node, so
    // the caller has to do that before adding children and pop it afterwards.
    uint32_t parent = stack.back();
    uint32_t index = uint32_t(nodes.size());
    nodes.push_back(
        { .parent = parent, .depth = nodes[parent].depth + 1, .context = context, .focus = focus });
    if (focus)
        focusables.push_back({ focus, index });
    return index;
}

void DispatchTree::add_listener(uint32_t node, KeyListener listener)
{
    // Listeners of all nodes share one vector and are chained by index, which stays valid when the
    // vector grows. Appending at the tail keeps registration order: if a node gets records 4 and
    // 9, first_listener is 4, record 4 points to 9 and last_listener is 9.
    uint32_t index = uint32_t(listeners.size());
    listeners.push_back({ std::move(listener), NO_INDEX });
    DispatchNode& target = nodes[node];
    if (target.last_listener == NO_INDEX)
        target.first_listener = index;
    else
        listeners[target.last_listener].next = index;
    target.last_listener = index;
}

uint32_t DispatchTree::node_of(FocusId id) const
{
    // If one handle was put on several elements, the first one added wins. NO_INDEX means the id
    // has no element in this tree.
    for (const FocusTarget& target : focusables)
        if (target.focus->id() == id)
            return target.node;
    return NO_INDEX;
}

const InputHandlerRecord* DispatchTree::input_of(FocusId id) const
{
    for (const InputHandlerRecord& record : inputs)
        if (record.focus == id)
            return &record;
    return nullptr;
}

KeyboardState& keyboard(App& app)
{
    // The state is created on first use, so the callers here need no null check.
    auto& state = app.state().keyboard;
    if (!state)
        state = std::make_shared<KeyboardState>();
    return *state;
}

const KeyboardState& keyboard(const App& app)
{
    // Shares the lazy creation above, so even a read through a const App may create the empty
    // state.
    return keyboard(const_cast<App&>(app));
}

namespace {

/// The focus ids on the path to the focused element; only the focused id when it was not painted.
std::vector<FocusId> focus_path_ids(const DispatchTree& tree, FocusId focused)
{
    std::vector<FocusId> ids;
    if (focused == 0)
        return ids;
    uint32_t node = tree.node_of(focused);
    if (node == NO_INDEX)
        return { focused };
    // Nodes without a focus handle are passed over, so the ids can be fewer than the nodes. The
    // walk runs inside out and the reversal puts the outermost id first, leaving the focused id at
    // the back, where report_focus_changes reads it.
    for (; node != NO_INDEX; node = tree.nodes[node].parent)
        if (tree.nodes[node].focus)
            ids.push_back(tree.nodes[node].focus->id());
    std::reverse(ids.begin(), ids.end());
    return ids;
}

bool contains(const std::vector<FocusId>& ids, FocusId id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void fire_focus_listeners(Window& window, App& app, FocusEvent kind, FocusId focus)
{
    auto& listeners = window.impl().focus.listeners;
    // The keys are copied first because a callback may change the map. Listeners added during the
    // run are not called, and removed ones are skipped by the lookup below.
    std::vector<uint64_t> keys;
    for (auto& [key, record] : listeners)
        if (record.kind == kind && record.focus == focus)
            keys.push_back(key);
    for (uint64_t key : keys) {
        auto entry = listeners.find(key);
        if (entry == listeners.end())
            continue;
        // Moved out so that a callback which drops its own subscription does not destroy itself
        // while running.
        auto callback = std::move(entry->second.callback);
        bool keep = callback(window, app);
        entry = listeners.find(key); // callbacks may add or drop listeners
        if (entry == listeners.end())
            continue;
        if (keep)
            entry->second.callback = std::move(callback);
        else
            listeners.erase(entry);
    }
}

void schedule_report(Window& window)
{
    auto& focus = window.impl().focus;
    // Several focus changes before the deferred call collapse into one report. Going from A to B
    // and back to A leaves the path as last reported, so nobody is called.
    if (focus.report_scheduled)
        return;
    focus.report_scheduled = true;
    App app = window.impl().app.app();
    window.defer(app, [](Window& target, App& later) { report_focus_changes(target, later); });
}

/// Positive tab indices ascending, then 0 in paint order; skipped handles are left out.
std::vector<const FocusHandle*> tab_order(const DispatchTree& tree)
{
    std::vector<const FocusHandle*> order;
    for (const auto& target : tree.focusables)
        if (target.focus->is_tab_stop())
            order.push_back(target.focus);
    // The sort must be stable, since all handles with index 0 share one key and only their
    // existing order separates them. Indices 0, 2, 0, 1 come out as 1, 2, 0, 0.
    std::stable_sort(order.begin(), order.end(), [](const FocusHandle* a, const FocusHandle* b) {
        auto key = [](const FocusHandle* handle) {
            int index = handle->tab_order_index();
            return index > 0 ? index : INT32_MAX;
        };
        return key(a) < key(b);
    });
    return order;
}

void move_focus(Window& window, int step)
{
    auto order = tab_order(window.impl().committed->dispatch);
    if (order.empty())
        return;
    FocusId focused = window.impl().focus.focused;
    auto current
        = std::find_if(order.begin(), order.end(), [&](auto* handle) { return handle->id() == focused; });
    // With focus outside the order, a forward step starts at the first handle and a backward one
    // at the last. Otherwise it wraps: adding count before the step keeps the unsigned sum from
    // going below zero, so position 0 of 3 with step -1 gives (0 + 3 - 1) % 3 = 2.
    size_t count = order.size();
    size_t next = current == order.end() ? (step > 0 ? 0 : count - 1)
                                         : (size_t(current - order.begin()) + count + size_t(step)) % count;
    window.focus(*order[next]);
    // Set after the call because Window::focus overwrites this flag with in_key_event.
    window.impl().focus.keyboard_mode = true;
}

} // namespace

void report_focus_changes(Window& window, App& app)
{
    auto& focus = window.impl().focus;
    // Cleared before any listener runs, so a listener that moves focus can schedule another
    // report.
    focus.report_scheduled = false;
    std::vector<FocusId> now = focus_path_ids(window.impl().committed->dispatch, focus.focused);
    if (now == focus.reported_path)
        return;
    // The new path is stored before the callbacks, so a later report compares against it. From [1,
    // 2, 3] to [1, 4] the calls are Blur 3, FocusOut 3 and 2, Focus 4, FocusIn 4; id 1 is in both
    // paths and hears nothing.
    std::vector<FocusId> before = std::exchange(focus.reported_path, now);
    FocusId old_focused = before.empty() ? 0 : before.back();
    FocusId new_focused = now.empty() ? 0 : now.back();
    app.begin_update();
    // The focused id can stay the same while its ancestors change; then only FocusOut and FocusIn
    // fire.
    if (old_focused != new_focused && old_focused != 0)
        fire_focus_listeners(window, app, FocusEvent::Blur, old_focused);
    for (auto id = before.rbegin(); id != before.rend(); ++id)
        if (!contains(now, *id))
            fire_focus_listeners(window, app, FocusEvent::FocusOut, *id);
    if (old_focused != new_focused && new_focused != 0)
        fire_focus_listeners(window, app, FocusEvent::Focus, new_focused);
    for (FocusId id : now)
        if (!contains(before, id))
            fire_focus_listeners(window, app, FocusEvent::FocusIn, id);
    app.end_update();
    window.refresh();
}

void focus_on_press(Window& window)
{
    auto& impl = window.impl();
    if (impl.focus.keyboard_mode) {
        impl.focus.keyboard_mode = false;
        window.refresh();
    }
    const FocusHandle* topmost = nullptr;
    HitboxId topmost_hitbox = 0;
    // Among the hovered entries the largest hitbox number wins, and the later entry on a tie. With
    // no match the focus stays where it is.
    for (const auto& entry : impl.committed->dispatch.focus_hitboxes) {
        if (entry.hitbox >= topmost_hitbox && contains_sorted(impl.hovered, entry.hitbox)) {
            topmost = entry.focus;
            topmost_hitbox = entry.hitbox;
        }
    }
    if (topmost)
        window.focus(*topmost);
}

} // namespace detail

FocusHandle& FocusHandle::tab_index(int index)
{
    // Written to the cell all copies share, and tab_order reads it at each move, so the next Tab
    // sees it without a repaint.
    m_cell->tab_index = index;
    return *this;
}

FocusHandle& FocusHandle::tab_stop(bool stop)
{
    m_cell->tab_stop = stop;
    return *this;
}

void FocusHandle::focus(Window& window) const
{
    window.focus(*this);
}

bool FocusHandle::is_focused(const Window& window) const
{
    return window.impl().focus.focused == id();
}

namespace {
/// Whether `outer`'s element is `inner`'s or one of its ancestors, as last painted.
bool encloses(const Window& window, FocusId outer, FocusId inner)
{
    // Without this, id 0 on both sides would pass the equality test below and count as enclosing.
    if (outer == 0 || inner == 0)
        return false;
    // Answered before the tree is consulted, so it holds even for a handle with no painted
    // element.
    if (outer == inner)
        return true;
    const auto& tree = window.impl().committed->dispatch;
    for (uint32_t node = tree.node_of(inner); node != detail::NO_INDEX; node = tree.nodes[node].parent)
        if (tree.nodes[node].focus && tree.nodes[node].focus->id() == outer)
            return true;
    return false;
}
} // namespace

bool FocusHandle::contains_focused(const Window& window, const App&) const
{
    return encloses(window, id(), window.impl().focus.focused);
}

bool FocusHandle::within_focused(const Window& window, const App&) const
{
    return encloses(window, window.impl().focus.focused, id());
}

WeakFocusHandle FocusHandle::downgrade() const
{
    return WeakFocusHandle(*this);
}

std::optional<FocusHandle> WeakFocusHandle::upgrade() const
{
    if (auto cell = m_cell.lock())
        return FocusHandle(std::move(cell));
    return std::nullopt;
}

FocusHandle App::focus_handle()
{
    auto cell = std::make_shared<detail::FocusCell>();
    // The increment comes first, so ids start at 1 and 0 stays free to mean no focus.
    cell->id = ++detail::keyboard(*this).last_focus_id;
    return FocusHandle(std::move(cell));
}

std::optional<FocusHandle> Window::focused(const App&) const
{
    if (m_impl->focus.focused == 0)
        return std::nullopt;
    // The window holds only a weak handle, so this is empty once the last FocusHandle copy is
    // gone, even though the focused id is still set.
    return m_impl->focus.focused_handle.upgrade();
}

void Window::focus(const FocusHandle& handle)
{
    auto& focus = m_impl->focus;
    // Focusing the same handle again leaves keyboard_mode as it is and schedules no report.
    if (focus.focused == handle.id())
        return;
    focus.focused = handle.id();
    focus.focused_handle = handle.downgrade();
    // Focus moved from within a key event counts as keyboard focus; any other caller turns the
    // mode off.
    focus.keyboard_mode = focus.in_key_event;
    refresh();
    detail::schedule_report(*this);
}

void Window::blur()
{
    auto& focus = m_impl->focus;
    if (focus.focused == 0)
        return;
    focus.focused = 0;
    focus.focused_handle = {};
    refresh();
    detail::schedule_report(*this);
}

void Window::focus_next()
{
    detail::move_focus(*this, 1);
}

void Window::focus_prev()
{
    detail::move_focus(*this, -1);
}

bool Window::is_focus_visible() const
{
    return m_impl->focus.keyboard_mode;
}

Subscription Window::add_focus_listener(
    const FocusHandle& handle, FocusEvent event, UniqueFn<bool(Window&, App&)> callback)
{
    auto& focus = m_impl->focus;
    // Keys only grow and the map is ordered by them, so listeners fire in registration order.
    uint64_t key = ++focus.next_listener;
    focus.listeners.emplace(key, detail::FocusListenerRecord { event, handle.id(), std::move(callback) });
    WindowId id = m_impl->id;
    // Holds the app weakly and finds the window by id on release, so a subscription may outlive
    // both. Erasing a key that a false return already removed does nothing.
    return Subscription([weak = m_impl->app.weak_from_this(), id, key] {
        auto state = weak.lock();
        if (Window* window = state ? state->window(id) : nullptr)
            window->impl().focus.listeners.erase(key);
    });
}

} // namespace gui
