/*
 * Compiles key bindings from text and picks the ones that apply to a keystroke. A context
 * predicate becomes a list of postfix operations, which is evaluated on a small boolean stack
 * against the identifiers of the focus path. Keymap::add parses a whole batch before storing it;
 * Keymap::candidates then filters the stored entries by key and predicate and orders them by rank.
 * The parser, the depth count and the evaluator must agree on how each operation moves the stack.
 */
#include "gui/input/keymap.hpp"

#include "platform/quote.hpp"

#include <algorithm>

namespace gui {

namespace {

// A hyphen is part of a name, so "a-b" is one identifier.
bool is_identifier_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

/// Recursive descent: or := and ("||" and)*; and := unary ("&&" unary)*; unary := "!" unary | "(" or ")" |
/// id.
class PredicateParser {
public:
    explicit PredicateParser(std::string_view text)
        : m_text(text)
    {
    }

    Result<ContextPredicate> run()
    {
        skip_space();
        // Text of nothing but spaces and tabs also gives the predicate without operations.
        if (m_at == m_text.size())
            return ContextPredicate();
        if (auto problem = parse_or(false))
            return Error(*problem + " in context predicate " + quoted(m_text));
        // parse_or stops at the first thing that cannot continue the expression, so leftovers are
        // rejected here: "a b" fails at column 3.
        skip_space();
        if (m_at != m_text.size())
            return Error("unexpected " + quoted(token()) + " at column " + std::to_string(m_at + 1)
                + " in context predicate " + quoted(m_text));
        if (m_predicate.stack_depth() > ContextPredicate::MAX_DEPTH)
            return Error("context predicate " + quoted(m_text) + " is nested too deeply");
        return std::move(m_predicate);
    }

private:
    using Problem = std::optional<std::string>;

    void skip_space()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t'))
            ++m_at;
    }
    // Blanks are skipped even when the symbol does not match. Near the end substr returns a
    // shorter piece, which compares unequal, so no length check is needed.
    bool eat(std::string_view symbol)
    {
        skip_space();
        if (m_text.substr(m_at, symbol.size()) != symbol)
            return false;
        m_at += symbol.size();
        return true;
    }
    // Picks the text an error shows: the run of name characters here, but at least two characters
    // when that many remain, so a stray "||" appears whole.
    std::string token() const
    {
        size_t end = m_at;
        while (end < m_text.size() && is_identifier_char(m_text[end]))
            ++end;
        return std::string(
            m_text.substr(m_at, std::max<size_t>(end - m_at, std::min<size_t>(2, m_text.size() - m_at))));
    }
    Problem unexpected()
    {
        if (m_at == m_text.size())
            return "unexpected end";
        return "unexpected " + quoted(token()) + " at column " + std::to_string(m_at + 1);
    }
    void push(ContextPredicate::OpKind kind, uint32_t identifier = 0)
    {
        m_predicate.m_ops.push_back({ kind, identifier });
    }

    // `negated` is true under an odd number of "!". It does not change the operations emitted,
    // only whether identifiers are recorded in m_positive.
    Problem parse_or(bool negated)
    {
        if (auto problem = parse_and(negated))
            return problem;
        while (eat("||")) {
            if (auto problem = parse_and(negated))
                return problem;
            // An operator is pushed after both operands, which gives postfix order and groups to
            // the left: "a || b && c" becomes a, b, c, And, Or.
            push(ContextPredicate::OpKind::Or);
        }
        return std::nullopt;
    }
    Problem parse_and(bool negated)
    {
        if (auto problem = parse_unary(negated))
            return problem;
        while (eat("&&")) {
            if (auto problem = parse_unary(negated))
                return problem;
            push(ContextPredicate::OpKind::And);
        }
        return std::nullopt;
    }
    Problem parse_unary(bool negated)
    {
        if (eat("!")) {
            // The flag flips at each "!", so in "!(a || !b)" only b counts as positive.
            if (auto problem = parse_unary(!negated))
                return problem;
            push(ContextPredicate::OpKind::Not);
            return std::nullopt;
        }
        if (eat("(")) {
            // m_at is already past the parenthesis, so this equals its column counted from 1: for
            // "(a" it is 1.
            size_t open = m_at;
            if (auto problem = parse_or(negated))
                return problem;
            // A failed eat has skipped the blanks, so being at the end of the text here means that
            // nothing else follows.
            if (!eat(")"))
                return m_at == m_text.size() ? "unclosed \"(\" at column " + std::to_string(open)
                                             : unexpected();
            return std::nullopt;
        }
        skip_space();
        size_t end = m_at;
        while (end < m_text.size() && is_identifier_char(m_text[end]))
            ++end;
        if (end == m_at)
            return unexpected();
        std::string name(m_text.substr(m_at, end - m_at));
        m_at = end;
        auto& names = m_predicate.m_identifiers;
        auto found = std::find(names.begin(), names.end(), name);
        // Taken before push_back, which may invalidate `found`. For a new name it is the old size,
        // exactly the slot the name will get.
        uint32_t index = uint32_t(found - names.begin());
        if (found == names.end())
            names.push_back(std::move(name));
        // A name used both ways, as in "a || !a", is still positive, and repeated uses are listed
        // once.
        if (!negated
            && std::find(m_predicate.m_positive.begin(), m_predicate.m_positive.end(), index)
                == m_predicate.m_positive.end())
            m_predicate.m_positive.push_back(index);
        push(ContextPredicate::OpKind::Identifier, index);
        return std::nullopt;
    }

    std::string_view m_text;
    size_t m_at = 0;
    ContextPredicate m_predicate;
};

Result<ContextPredicate> ContextPredicate::parse(std::string_view text)
{
    return PredicateParser(text).run();
}

namespace {
bool on_path(std::span<const ContextEntry> path, std::string_view identifier)
{
    for (const ContextEntry& entry : path)
        if (entry.identifier == identifier)
            return true;
    return false;
}
} // namespace

// Runs the operations in order. For "a && !b" with only a on the path: push true, push false, Not
// turns the top to true, And folds both into one true.
bool ContextPredicate::matches(std::span<const ContextEntry> path) const
{
    if (m_ops.empty())
        return true;
    // Parsing caps the depth, so a fixed stack keeps dispatch free of allocations.
    bool stack[MAX_DEPTH];
    size_t size = 0;
    for (const Op& op : m_ops) {
        switch (op.kind) {
        case OpKind::Identifier:
            stack[size++] = on_path(path, m_identifiers[op.identifier]);
            break;
        case OpKind::Not:
            stack[size - 1] = !stack[size - 1];
            break;
        case OpKind::And:
            stack[size - 2] = stack[size - 2] && stack[size - 1];
            --size;
            break;
        case OpKind::Or:
            stack[size - 2] = stack[size - 2] || stack[size - 1];
            --size;
            break;
        }
    }
    return size == 1 && stack[0];
}

// Replays only the stack size: an identifier adds one, And and Or remove one, Not leaves it. "a &&
// b && c" peaks at 2, "a && (b && c)" at 3, so grouping to the right is what costs depth.
size_t ContextPredicate::stack_depth() const
{
    size_t size = 0, deepest = 0;
    for (const Op& op : m_ops) {
        if (op.kind == OpKind::Identifier)
            deepest = std::max(deepest, ++size);
        else if (op.kind != OpKind::Not)
            --size;
    }
    return deepest;
}

uint32_t ContextPredicate::rank(std::span<const ContextEntry> path) const
{
    // Only a greater depth replaces the rank, so the order of the path entries does not matter.
    uint32_t rank = 0;
    for (const ContextEntry& entry : path)
        for (uint32_t index : m_positive)
            if (entry.depth > rank && entry.identifier == m_identifiers[index])
                rank = entry.depth;
    return rank;
}

Result<void> Keymap::add(std::span<const KeyBinding> bindings)
{
    // Entries are collected here first, so an error in a later binding returns before m_entries is
    // touched.
    std::vector<Entry> parsed;
    parsed.reserve(bindings.size());
    for (const KeyBinding& binding : bindings) {
        std::string what
            = "key binding " + quoted(binding.keystroke) + " for " + std::string(binding.action.name());
        auto keystroke = Keystroke::parse(binding.keystroke);
        if (!keystroke)
            return std::move(keystroke).error().context(what);
        auto predicate = ContextPredicate::parse(binding.context);
        if (!predicate)
            return std::move(predicate).error().context(what);
        parsed.push_back({ std::move(*keystroke), std::move(*predicate), binding.action, binding });
    }
    // Growing the vector can move its entries, so Candidate pointers obtained earlier must not be
    // used after an add.
    m_entries.insert(
        m_entries.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    return {};
}

// If A (rank 2), B (rank 3) and C (rank 2) were added in that order, they are collected as C, B, A
// and end as B, C, A.
void Keymap::candidates(
    const Keystroke& keystroke, std::span<const ContextEntry> path, std::vector<Candidate>& out) const
{
    out.clear();
    for (size_t index = m_entries.size(); index > 0; --index) {
        const Entry& entry = m_entries[index - 1];
        if (entry.keystroke.same_key(keystroke) && entry.predicate.matches(path))
            out.push_back({ &entry, entry.predicate.rank(path) });
    }
    // Walked from the last added, so a stable insertion keeps the later binding first at equal rank (and
    // allocates nothing, unlike std::stable_sort).
    for (size_t index = 1; index < out.size(); ++index)
        for (size_t at = index; at > 0 && out[at - 1].rank < out[at].rank; --at)
            std::swap(out[at - 1], out[at]);
}

} // namespace gui
