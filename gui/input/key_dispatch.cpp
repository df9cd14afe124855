// Key dispatch: interceptors, capture listeners, bindings by rank, bubble listeners, then the defaults;
// actions along the focus path; input-method composition to the focused text-input client.
#include "gui/core/app_detail.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/text/utf.hpp"

#include <algorithm>

namespace gui {

namespace detail {

namespace {

/// The nodes from the window to the focused element. With nothing focused, or a focused element that was
/// not painted, the window and its outermost element.
void focus_path(const DispatchTree& tree, FocusId focused, std::vector<uint32_t>& path)
{
    path.clear();
    // Id 0 must not reach node_of, as it stands for no focus rather than for a handle.
    uint32_t node = focused ? tree.node_of(focused) : NO_INDEX;
    if (node == NO_INDEX) {
        path.push_back(0);
        // Adding the outermost element lets its contexts and listeners take part when nothing is
        // focused, so the path is {0, 1}. It is just {0} when the tree holds only the window.
        if (tree.nodes.size() > 1 && tree.nodes[1].parent == 0)
            path.push_back(1);
        return;
    }
    // Parents are followed up to the window and then reversed, so front() is the window and back()
    // is the focused element's node.
    for (; node != NO_INDEX; node = tree.nodes[node].parent)
        path.push_back(node);
    std::reverse(path.begin(), path.end());
}

void context_entries(
    const DispatchTree& tree, const std::vector<uint32_t>& path, std::vector<ContextEntry>& out)
{
    // Entries come out from the window inward, each carrying the depth of its node.
    out.clear();
    for (uint32_t index : path) {
        const DispatchNode& node = tree.nodes[index];
        if (!node.context)
            continue;
        std::string_view text = *node.context;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string_view::npos)
                end = text.size();
            // Drops the empty pieces that repeated spaces leave. In "a  b" the ends found are 1, 2
            // and 4; the second piece is empty, so only "a" and "b" are added, both at the same
            // depth.
            if (end > at)
                out.push_back({ text.substr(at, end - at), node.depth });
            at = end + 1;
        }
    }
}

// Tells at compile time whether a variant can hold T. KeyListener has no
// Listener<ModifiersChangedEvent>, and std::get_if with a type the variant lacks does not compile,
// so run_node_listeners uses this to leave that branch out.
template <class T, class V> struct IsAlternative;
template <class T, class... Ts> struct IsAlternative<T, std::variant<Ts...>> {
    static constexpr bool value = (std::is_same_v<T, Ts> || ...);
};

ListenerPhase listener_phase(DispatchPhase phase)
{
    return phase == DispatchPhase::Capture ? ListenerPhase::Capture : ListenerPhase::Bubble;
}

/// Runs the key listeners for E of `node` in registration order; false once propagation stopped.
template <class E>
bool run_node_listeners(Window& window, App& app, const E& event, DispatchPhase phase, uint32_t node)
{
    const DispatchTree& tree = window.impl().committed->dispatch;
    // A reference to the app's flag, not a copy, so a stop requested inside a handler is seen at
    // the next check.
    bool& stopped = window.impl().app.propagation_stopped;
    for (uint32_t index = tree.nodes[node].first_listener; index != NO_INDEX;
         index = tree.listeners[index].next) {
        // A stop also holds back the remaining listeners of the same node, not just the nodes
        // after it.
        if (stopped)
            return false;
        const KeyListener& listener = tree.listeners[index].listener;
        if constexpr (IsAlternative<Listener<E>, KeyListener>::value) {
            if (auto* element = std::get_if<Listener<E>>(&listener)) {
                // An element listener is registered for one phase and skipped in the other.
                // Window-level listeners below are called in both and receive the phase as an
                // argument. Action listeners match neither test.
                if (element->phase == listener_phase(phase))
                    (*element->handler)(event, window, app);
                continue;
            }
        }
        if (auto* window_level = std::get_if<WindowKeyListener<E>*>(&listener)) {
            (**window_level)(event, phase, window, app);
        }
    }
    // Catches a stop made by the last listener, after which the loop makes no further check.
    return !stopped;
}

/// Capture from the window to the focus, or bubble back; false once propagation stopped.
template <class E>
bool run_key_listeners(
    Window& window, App& app, const E& event, DispatchPhase phase, const std::vector<uint32_t>& path)
{
    // The path runs from the window inward, so capture follows it as it stands and bubble takes it
    // backwards: {0, 3, 7} is captured as 0, 3, 7 and bubbles as 7, 3, 0.
    if (phase == DispatchPhase::Capture) {
        for (uint32_t node : path)
            if (!run_node_listeners(window, app, event, phase, node))
                return false;
        return true;
    }
    for (auto node = path.rbegin(); node != path.rend(); ++node)
        if (!run_node_listeners(window, app, event, phase, *node))
            return false;
    return true;
}

/// Calls an action handler; it takes the action unless it asks to propagate.
template <class F> bool takes(AppState& state, F&& call)
{
    // Cleared before the call so that an earlier request does not count for this handler, and
    // again afterwards so that this one does not carry over to the next.
    state.propagate_requested = false;
    call();
    bool taken = !state.propagate_requested;
    state.propagate_requested = false;
    return taken;
}

bool run_action_listeners(
    Window& window, App& app, const AnyAction& action, ListenerPhase phase, uint32_t node)
{
    const DispatchTree& tree = window.impl().committed->dispatch;
    for (uint32_t index = tree.nodes[node].first_listener; index != NO_INDEX;
         index = tree.listeners[index].next) {
        auto* listener = std::get_if<ActionListener>(&tree.listeners[index].listener);
        // The handler is the last operand, so it runs only when the phase and type match. If it
        // asks to propagate, the walk goes on and a later listener on this node can still take the
        // action.
        if (listener && listener->phase == phase && listener->type == action.type()
            && takes(window.impl().app, [&] { (*listener->handler)(action, window, app); }))
            return true;
    }
    return false;
}

bool run_global_handlers(App& app, const AnyAction& action)
{
    auto& handlers = keyboard(app).global_handlers;
    // An index with the size read afresh keeps working when a handler appends to the list.
    // Handlers added that way are reached in this same pass if the action is still not taken.
    for (size_t index = 0; index < handlers.size(); ++index) {
        if (handlers[index].type != action.type())
            continue;
        // Moved out while it runs: a handler may register others, which can move the list.
        auto handler = std::move(handlers[index].handler);
        bool taken = takes(app.state(), [&] { handler(action, app); });
        // The list is fetched again and the handler returned to its old slot. This relies on
        // handlers only ever being appended, so that index still names the same entry.
        keyboard(app).global_handlers[index].handler = std::move(handler);
        if (taken)
            return true;
    }
    return false;
}

bool dispatch_action_on_path(
    Window& window, App& app, const AnyAction& action, const std::vector<uint32_t>& path)
{
    // The first listener to take the action ends the search. Global handlers come last, so they
    // see only what the whole path has let through, in both directions.
    for (uint32_t node : path)
        if (run_action_listeners(window, app, action, ListenerPhase::Capture, node))
            return true;
    for (auto node = path.rbegin(); node != path.rend(); ++node)
        if (run_action_listeners(window, app, action, ListenerPhase::Bubble, *node))
            return true;
    return run_global_handlers(app, action);
}

/// True when an interceptor stopped the keystroke.
bool run_interceptors(Window& window, App& app, const Keystroke& keystroke)
{
    auto& interceptors = keyboard(app).interceptors;
    if (interceptors.empty())
        return false;
    // The keys are fixed before the first call, so an interceptor added during the run waits for
    // the next keystroke, and one removed in the meantime is skipped.
    std::vector<uint64_t> keys;
    for (auto& entry : interceptors)
        keys.push_back(entry.first);
    KeystrokeEvent event { keystroke };
    bool& stopped = app.state().propagation_stopped;
    for (uint64_t key : keys) {
        auto& current = keyboard(app).interceptors;
        auto entry = current.find(key);
        if (entry == current.end())
            continue;
        auto interceptor = std::move(entry->second);
        interceptor(event, window, app);
        // Looked up again because the interceptor may have removed itself; it is then not put
        // back. Restoring it comes before the stop check, so an interceptor that stops the
        // keystroke stays registered.
        auto after = keyboard(app).interceptors.find(key);
        if (after != keyboard(app).interceptors.end())
            after->second = std::move(interceptor);
        if (stopped)
            return true;
    }
    return false;
}

} // namespace

InputHandler* focused_input_handler(Window& window, App& app)
{
    // Gives null when nothing is focused, when the focused element registered no client, or when
    // the client currently declines text. The pointer is borrowed from the record in the committed
    // tree, which keeps the handler alive.
    auto& impl = window.impl();
    const InputHandlerRecord* input
        = impl.focus.focused ? impl.committed->dispatch.input_of(impl.focus.focused) : nullptr;
    if (!input)
        return nullptr;
    return input->handler->accepts_text_input(window, app) ? input->handler.get() : nullptr;
}

namespace {

/// Enter or Space on a focused element with a click handler clicks it.
bool keyboard_click(Window& window, App& app, const Keystroke& keystroke, const std::vector<uint32_t>& path)
{
    if ((keystroke.key != "enter" && keystroke.key != "space") || keystroke.modifiers.modified())
        return false;
    const auto& impl = window.impl();
    if (impl.focus.focused == 0)
        return false;
    // When the focused element was not painted, focus_path falls back to the window or its
    // outermost element, so path.back() may be some other node. Comparing the ids keeps the key
    // from clicking that one.
    const DispatchNode& node = impl.committed->dispatch.nodes[path.back()];
    if (!node.click || !node.focus || node.focus->id() != impl.focus.focused)
        return false;
    (*node.click)(ClickEvent::keyboard(keystroke.modifiers), window, app);
    return true;
}

} // namespace

bool dispatch_key_down(Window& window, App& app, const KeyDownEvent& event)
{
    auto& impl = window.impl();
    const Keystroke& keystroke = event.keystroke;
    impl.modifiers = keystroke.modifiers;
    // The flag lives in the app and outlasts an event, so a stop left from an earlier one would
    // end this dispatch at its first check.
    impl.app.propagation_stopped = false;
    // Runs before the path is built, so an interceptor that moves the focus changes where this
    // keystroke goes.
    if (run_interceptors(window, app, keystroke))
        return true;

    const DispatchTree& tree = impl.committed->dispatch;
    // Built once and used for capture, bindings, bubble and the click. A listener that moves the
    // focus does not redirect the rest of this keystroke along a new path.
    std::vector<uint32_t> path;
    focus_path(tree, impl.focus.focused, path);
    if (!run_key_listeners(window, app, event, DispatchPhase::Capture, path))
        return true;

    std::vector<ContextEntry> contexts;
    context_entries(tree, path, contexts);
    std::vector<Keymap::Candidate> candidates;
    keyboard(app).keymap.candidates(keystroke, contexts, candidates);
    InputHandler* input = focused_input_handler(window, app);
    // The depth below which a binding loses to typing. With the input at depth 3, a typing key
    // skips a candidate of rank 1 but still runs one of rank 3.
    uint32_t input_depth = input ? tree.nodes[tree.input_of(impl.focus.focused)->node].depth : 0;
    for (const Keymap::Candidate& candidate : candidates) {
        // Ends the search instead of skipping one entry, so candidates after it cannot run. The
        // key then goes on to the bubble listeners and the defaults as if it were unbound.
        if (candidate.entry->action.is<NoAction>())
            break;
        // Typing beats shallow bindings: "r" types into a focused input instead of a root binding.
        if (input && keystroke.is_typing() && candidate.rank < input_depth)
            continue;
        // If every handler on the path propagates, or there is none, the next candidate gets its
        // turn.
        if (dispatch_action_on_path(window, app, candidate.entry->action, path))
            return true;
    }

    // Reached only when no binding took the key, so a bound key is not seen by bubble listeners.
    if (!run_key_listeners(window, app, event, DispatchPhase::Bubble, path))
        return true;
    // Withholds just the two defaults below, typing and the keyboard click; bindings and listeners
    // have already had their turn. The key still counts as handled.
    if (impl.default_prevented)
        return true;
    // Depends on is_typing() being true only when key_char is set, as it is dereferenced here. A
    // typing key returns at this point and so never clicks the focused element.
    if (input && keystroke.is_typing()) {
        input->replace_text_in_range(std::nullopt, *keystroke.key_char, window, app);
        return true;
    }
    return keyboard_click(window, app, keystroke, path);
}

void dispatch_key_up(Window& window, App& app, const KeyUpEvent& event)
{
    auto& impl = window.impl();
    impl.modifiers = event.keystroke.modifiers;
    impl.app.propagation_stopped = false;
    std::vector<uint32_t> path;
    focus_path(impl.committed->dispatch, impl.focus.focused, path);
    // A stop during capture also cancels the bubble pass. Interceptors and bindings have no part
    // in key releases.
    if (run_key_listeners(window, app, event, DispatchPhase::Capture, path))
        run_key_listeners(window, app, event, DispatchPhase::Bubble, path);
}

void dispatch_modifiers_changed(Window& window, App& app, const ModifiersChangedEvent& event)
{
    auto& impl = window.impl();
    impl.modifiers = event.modifiers;
    impl.app.propagation_stopped = false;
    std::vector<uint32_t> path;
    focus_path(impl.committed->dispatch, impl.focus.focused, path);
    // Only window-level listeners can hear this event, since elements have no listener type for
    // it.
    if (run_key_listeners(window, app, event, DispatchPhase::Capture, path))
        run_key_listeners(window, app, event, DispatchPhase::Bubble, path);
}

void dispatch_input_method(Window& window, App& app, const InputMethodEvent& event)
{
    InputHandler* input = focused_input_handler(window, app);
    if (!input)
        return;
    // Read before any text is replaced, because a replacement ends the composition and its start
    // would be lost.
    auto marked = input->marked_text_range(window, app);
    if (event.replacement_length > 0 || event.replacement_start != 0) {
        // Relative to the caret: the start of the composition, or of the selection.
        auto selected = input->selected_text_range(window, app);
        long caret = long(marked ? marked->start : selected ? selected->start : 0);
        // The offset may be negative to reach text before the caret: caret 10, offset -3 and
        // length 3 give the range 7 to 10. The lower limit of 0 keeps a negative value from
        // turning into a huge size_t.
        long start = std::max(0L, caret + event.replacement_start);
        // An empty commit makes this a plain deletion of the range.
        input->replace_text_in_range(Utf16Range { size_t(start), size_t(start) + event.replacement_length },
            event.commit, window, app);
    } else if (!event.commit.empty() || (event.preedit.empty() && marked)) {
        // A commit replaces the composition; an empty event cancels it.
        input->replace_text_in_range(std::nullopt, event.commit, window, app);
    }
    // The commit is applied above before new composing text goes in, so one event can finish a
    // composition and start the next.
    if (event.preedit.empty())
        return;
    std::optional<Utf16Range> selected;
    // An empty range, so it places a caret inside the composing text without selecting any of it.
    if (event.preedit_cursor)
        selected = Utf16Range { *event.preedit_cursor, *event.preedit_cursor };
    // If only the preedit changed, neither branch above ran and the old composition is still
    // marked, so the missing range replaces it: "ni" becomes "nih" instead of being followed by
    // it.
    input->replace_and_mark_text_in_range(std::nullopt, event.preedit, selected, window, app);
}

} // namespace detail

bool Window::dispatch_keystroke(const Keystroke& keystroke, App& app)
{
    // Sent as an ordinary key event; the outcome is not returned by the call but read from the
    // window afterwards.
    dispatch_event(KeyDownEvent { keystroke }, app);
    return m_impl->key_handled;
}

bool Window::dispatch_action(const AnyAction& action, App& app)
{
    std::vector<uint32_t> path;
    // Starts directly at the path, without interceptors or the keymap. With nothing focused, the
    // window, its outermost element and the global handlers can still take the action.
    detail::focus_path(m_impl->committed->dispatch, m_impl->focus.focused, path);
    app.begin_update();
    bool taken = detail::dispatch_action_on_path(*this, app, action, path);
    app.end_update();
    return taken;
}

std::vector<KeyBinding> Window::bindings_for_action(const AnyAction& action, const App& app) const
{
    const auto& tree = m_impl->committed->dispatch;
    std::vector<uint32_t> path;
    detail::focus_path(tree, m_impl->focus.focused, path);
    // Built the same way as for a real keystroke, so the answer depends on the current focus and
    // the last painted tree.
    std::vector<ContextEntry> contexts;
    detail::context_entries(tree, path, contexts);
    std::vector<KeyBinding> bindings;
    const auto& entries = detail::keyboard(app).keymap.entries();
    // Goes from the last entry to the first. Only the action and the context are compared; the
    // rank and typing rules of dispatch_key_down are not applied.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (entry->action == action && entry->predicate.matches(contexts))
            bindings.push_back(entry->source);
    return bindings;
}

Result<void> App::bind_keys(std::vector<KeyBinding> bindings)
{
    return detail::keyboard(*this).keymap.add(bindings);
}

void App::add_global_action_handler(const AnyAction& action, UniqueFn<void(const AnyAction&, App&)> handler)
{
    // Only the action's type is kept, so the handler is called for any action of that type,
    // whatever values it carries.
    detail::keyboard(*this).global_handlers.push_back({ action.type(), std::move(handler) });
}

Subscription App::intercept_keystrokes(UniqueFn<void(const KeystrokeEvent&, Window&, App&)> interceptor)
{
    auto& state = detail::keyboard(*this);
    // Growing keys in an ordered map make interceptors run in the order they were registered.
    uint64_t key = ++state.next_interceptor;
    state.interceptors.emplace(key, std::move(interceptor));
    // The weak reference lets the subscription outlive the app. Dropping it while its own
    // interceptor runs is allowed for: the callable has been moved out, and only the map entry
    // goes.
    return Subscription([weak = weak_state(), key] {
        if (auto app_state = weak.lock(); app_state && app_state->keyboard)
            app_state->keyboard->interceptors.erase(key);
    });
}

void App::set_menus(std::vector<Menu> menus)
{
    detail::keyboard(*this).menus = std::move(menus);
}

const std::vector<Menu>& App::menus() const
{
    // Returns a reference to the stored list, whose contents change with the next set_menus; it is
    // empty if none were set.
    return detail::keyboard(*this).menus;
}

} // namespace gui
