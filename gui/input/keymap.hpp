// Key bindings, the context predicates that scope them, and the application menu as data.
#pragma once

#include "gui/input/action.hpp"
#include "gui/input/keystroke.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

/// One identifier of a key context on the focus path, and the depth of the element declaring it
/// (1 for the outermost element; the window itself is 0).
struct ContextEntry {
    std::string_view identifier;
    uint32_t depth;
};

/// "ORVILAN && !CHAT && !ORVILAN_TITLEBAR": identifiers, `!`, `&&`, `||` and parentheses, evaluated against
/// every identifier on the focus path. An empty text is no predicate: always true.
class ContextPredicate {
public:
    static Result<ContextPredicate> parse(std::string_view text);
    bool matches(std::span<const ContextEntry> path) const;
    /// The depth of the deepest path element holding an identifier this predicate uses without negation;
    /// 0 when there is none.
    uint32_t rank(std::span<const ContextEntry> path) const;
    bool empty() const { return m_ops.empty(); }
    static constexpr size_t MAX_DEPTH = 64;

private:
    size_t stack_depth() const;
    enum class OpKind : uint8_t { Identifier, Not, And, Or };
    struct Op {
        OpKind kind;
        uint32_t identifier; // index into m_identifiers
    };
    friend class PredicateParser;
    std::vector<Op> m_ops; // postfix
    std::vector<std::string> m_identifiers;
    std::vector<uint32_t> m_positive; // identifiers used without negation
};

/// A keystroke bound to an action in an optional context; checked when bound (`App::bind_keys`).
struct KeyBinding {
    std::string keystroke;
    std::string context;
    AnyAction action = AnyAction::of<NoAction>();

    template <class A> static KeyBinding make(std::string_view keystroke, std::string_view context = {})
    {
        return { std::string(keystroke), std::string(context), AnyAction::of<A>() };
    }
    static KeyBinding no_action(std::string_view keystroke, std::string_view context)
    {
        return make<NoAction>(keystroke, context);
    }
};

/// The bindings of an application, in the order they were added.
class Keymap {
public:
    struct Entry {
        Keystroke keystroke;
        ContextPredicate predicate;
        AnyAction action;
        KeyBinding source;
    };
    /// Adds the whole batch, or none of it when one binding is malformed (the error names it).
    Result<void> add(std::span<const KeyBinding> bindings);
    const std::vector<Entry>& entries() const { return m_entries; }

    struct Candidate {
        const Entry* entry;
        uint32_t rank;
    };
    /// The bindings of `keystroke` whose context holds on `path`: deepest rank first, and at equal rank
    /// the later-added first.
    void candidates(
        const Keystroke& keystroke, std::span<const ContextEntry> path, std::vector<Candidate>& out) const;

private:
    std::vector<Entry> m_entries;
};

/// The application menu, kept as data (Linux has no global menu bar).
struct MenuItem {
    enum class Kind { Action, Separator, Submenu } kind = Kind::Action;
    std::string name;
    AnyAction action = AnyAction::of<NoAction>();
    std::vector<MenuItem> items; // of a submenu

    static MenuItem separator() { return { Kind::Separator, {}, AnyAction::of<NoAction>(), {} }; }
    template <class A> static MenuItem make(std::string name)
    {
        return { Kind::Action, std::move(name), AnyAction::of<A>(), {} };
    }
};
struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};

} // namespace gui
