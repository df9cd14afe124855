// Keyboard internals: the dispatch tree a frame builds, the window's focus state and the application's
// key bindings. Shared by the element, window and input modules only.
#pragma once

#include "gui/core/shared_string.hpp"
#include "gui/core/subscription.hpp"
#include "gui/input/action.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "gui/input/input_handler.hpp"
#include "gui/input/keymap.hpp"
#include "gui/input/listener.hpp"

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace gui {
class ClickEvent;
struct KeystrokeEvent;
} // namespace gui

namespace gui::detail {

inline constexpr uint32_t NO_INDEX = UINT32_MAX;

using ActionHandler = UniqueFn<void(const AnyAction&, Window&, App&)>;

struct ActionListener {
    const ActionType* type;
    ListenerPhase phase;
    ActionHandler* handler;
};
/// Element key listeners (one phase each), window-level ones registered in paint (both phases) and
/// action listeners.
using KeyListener
    = std::variant<Listener<KeyDownEvent>, Listener<KeyUpEvent>, WindowKeyListener<KeyDownEvent>*,
        WindowKeyListener<KeyUpEvent>*, WindowKeyListener<ModifiersChangedEvent>*, ActionListener>;

/// An element with a key context, a focus handle or keyboard listeners. Node 0 is the window.
struct DispatchNode {
    uint32_t parent = NO_INDEX;
    uint32_t depth = 0;
    uint32_t first_listener = NO_INDEX;
    uint32_t last_listener = NO_INDEX;
    const SharedString* context = nullptr; // space-separated identifiers
    const FocusHandle* focus = nullptr;
    UniqueFn<void(const ClickEvent&, Window&, App&)>* click = nullptr;
};

struct InputHandlerRecord {
    std::shared_ptr<InputHandler> handler;
    uint32_t node;
    FocusId focus;
};

/// Built in prepaint (elements) and paint (window-level listeners, the input handler); kept with the
/// frame for the events that follow it. Pointers lead into that frame's arena.
struct DispatchTree {
    struct ListenerRecord {
        KeyListener listener;
        uint32_t next = NO_INDEX;
    };
    struct FocusTarget {
        const FocusHandle* focus;
        uint32_t node;
    };
    struct FocusHitbox {
        uint32_t hitbox;
        const FocusHandle* focus;
    };

    std::vector<DispatchNode> nodes { DispatchNode { .depth = 0 } };
    std::vector<ListenerRecord> listeners;
    std::vector<FocusTarget> focusables; // in paint order
    std::vector<FocusHitbox> focus_hitboxes;
    std::vector<InputHandlerRecord> inputs; // every client painted, so focus can move to one between frames
    std::vector<uint32_t> stack { 0 }; // the enclosing nodes while building

    void clear();
    uint32_t current() const { return stack.back(); }
    uint32_t add_node(const SharedString* context, const FocusHandle* focus);
    void add_listener(uint32_t node, KeyListener listener);
    uint32_t node_of(FocusId id) const;
    const InputHandlerRecord* input_of(FocusId id) const;
};

struct FocusListenerRecord {
    FocusEvent kind;
    FocusId focus;
    UniqueFn<bool(Window&, App&)> callback; // kept while it returns true
};

/// A window's focus: what has it, whether keyboard navigation put it there, and who listens.
struct FocusState {
    FocusId focused = 0;
    WeakFocusHandle focused_handle;
    bool keyboard_mode = false; // focus-visible
    bool in_key_event = false;
    bool typing = false; // a text-input client had focus at the last frame
    std::vector<FocusId> reported_path; // as the focus listeners last heard it, outermost first
    bool report_scheduled = false;
    std::map<uint64_t, FocusListenerRecord> listeners;
    uint64_t next_listener = 0;
};

/// The application's key bindings, global action handlers, keystroke interceptors and menu.
struct KeyboardState {
    Keymap keymap;
    struct GlobalHandler {
        const ActionType* type;
        UniqueFn<void(const AnyAction&, App&)> handler;
    };
    std::vector<GlobalHandler> global_handlers;
    std::map<uint64_t, UniqueFn<void(const KeystrokeEvent&, Window&, App&)>> interceptors;
    uint64_t next_interceptor = 0;
    std::vector<Menu> menus;
    FocusId last_focus_id = 0;
};

KeyboardState& keyboard(App& app);
const KeyboardState& keyboard(const App& app);

} // namespace gui::detail
