#include "live_diff/syntax.hpp"

#include "live_diff/syntax_languages.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace live_diff::syntax {

namespace {

using Clock = std::chrono::steady_clock;

// Embedded languages inside embedded languages (Markdown → inline → HTML) stop here.
constexpr int MAX_INJECTION_DEPTH = 3;
// A text with more embedded pieces than this in the asked range keeps the rest plain.
constexpr size_t MAX_INJECTIONS = 4096;
// The standard library's regular expressions recurse once per character: a longer node (an agent can write
// a megabyte-long identifier) is taken not to match rather than risk the thread's stack.
constexpr size_t MAX_MATCHED_TEXT = 256;

enum class PredicateOp : uint8_t { Eq, NotEq, Match, NotMatch, AnyOf, NotAnyOf };

struct Predicate {
    PredicateOp op = PredicateOp::Eq;
    uint32_t capture = 0;
    std::optional<uint32_t> other_capture;
    std::vector<std::string> values;
    std::shared_ptr<const std::regex> regex;
};

// What a query pattern asks beyond its shape: text predicates and the injection properties of #set!.
struct Pattern {
    std::vector<Predicate> predicates;
    std::optional<std::string> injection_language;
    bool combined = false;
    bool include_children = false;
    bool disabled = false;
};

struct CompiledQuery {
    TSQuery* query = nullptr;
    std::vector<Pattern> patterns;
    std::vector<std::string> capture_names;
    /// Whether every match lies within one child of the root, unless the root's own type is among
    /// `top_types`: then a range is queried from the root's children it meets, which skips the walk over
    /// the children before it.
    bool local = false;
    std::vector<std::string> top_types;

    CompiledQuery() = default;
    CompiledQuery(const CompiledQuery&) = delete;
    CompiledQuery& operator=(const CompiledQuery&) = delete;
    ~CompiledQuery()
    {
        if (query)
            ts_query_delete(query);
    }

    std::optional<uint32_t> capture(std::string_view name) const
    {
        for (uint32_t i = 0; i < capture_names.size(); ++i) {
            if (capture_names[i] == name)
                return i;
        }
        return std::nullopt;
    }
};

std::optional<PredicateOp> predicate_op(std::string_view name)
{
    if (name == "eq?")
        return PredicateOp::Eq;
    if (name == "not-eq?")
        return PredicateOp::NotEq;
    if (name == "match?" || name == "lua-match?")
        return PredicateOp::Match;
    if (name == "not-match?" || name == "not-lua-match?")
        return PredicateOp::NotMatch;
    if (name == "any-of?")
        return PredicateOp::AnyOf;
    if (name == "not-any-of?")
        return PredicateOp::NotAnyOf;
    return std::nullopt;
}

// Reads the predicates of one pattern. False when the pattern can never be honoured (a malformed
// predicate, a regular expression this library cannot compile): the caller disables it.
bool read_pattern(const TSQuery* query, uint32_t index, Pattern& pattern)
{
    uint32_t count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, index, &count);
    auto string = [&](const TSQueryPredicateStep& step) {
        uint32_t length = 0;
        const char* text = ts_query_string_value_for_id(query, step.value_id, &length);
        return std::string_view(text, length);
    };
    uint32_t i = 0;
    while (i < count) {
        uint32_t end = i;
        while (end < count && steps[end].type != TSQueryPredicateStepTypeDone)
            ++end;
        std::span<const TSQueryPredicateStep> args(steps + i, end - i);
        i = end + 1;
        if (args.empty() || args[0].type != TSQueryPredicateStepTypeString)
            return false;
        std::string_view name = string(args[0]);
        if (name == "set!") {
            if (args.size() >= 2 && args[1].type == TSQueryPredicateStepTypeString) {
                std::string_view key = string(args[1]);
                if (key == "injection.language" && args.size() >= 3
                    && args[2].type == TSQueryPredicateStepTypeString)
                    pattern.injection_language = std::string(string(args[2]));
                else if (key == "injection.combined")
                    pattern.combined = true;
                else if (key == "injection.include-children")
                    pattern.include_children = true;
            }
            continue;
        }
        std::optional<PredicateOp> op = predicate_op(name);
        // Other predicates (#is-not? local, #offset!, …) refine what we do not track: they hold.
        if (!op)
            continue;
        if (args.size() < 3 || args[1].type != TSQueryPredicateStepTypeCapture)
            return false;
        Predicate predicate { .op = *op, .capture = args[1].value_id };
        if ((*op == PredicateOp::Eq || *op == PredicateOp::NotEq)
            && args[2].type == TSQueryPredicateStepTypeCapture) {
            predicate.other_capture = args[2].value_id;
        } else {
            for (const TSQueryPredicateStep& arg : args.subspan(2)) {
                if (arg.type != TSQueryPredicateStepTypeString)
                    return false;
                predicate.values.emplace_back(string(arg));
            }
        }
        if (*op == PredicateOp::Match || *op == PredicateOp::NotMatch) {
            try {
                predicate.regex = std::make_shared<const std::regex>(
                    predicate.values.front(), std::regex::ECMAScript | std::regex::optimize);
            } catch (const std::regex_error&) {
                return false;
            }
        }
        pattern.predicates.push_back(std::move(predicate));
    }
    return true;
}

// Reads the outermost node of one pattern's text: its possible types into `types`. False when the pattern
// may match more than one node at the top (a sequence or repetition of siblings), any node (a wildcard), or
// something this reader does not know; the pattern may then look at the root.
class PatternTop {
public:
    explicit PatternTop(std::string_view text)
        : m_text(text)
    {
    }

    bool read(std::vector<std::string>& types)
    {
        if (!element(types))
            return false;
        skip_space();
        // A quantifier on the outermost node repeats it over siblings.
        return m_at >= m_text.size() || !is_quantifier(m_text[m_at]);
    }

private:
    static bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?'; }
    static bool is_name(char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '/';
    }

    void skip_space()
    {
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c == ';') {
                while (m_at < m_text.size() && m_text[m_at] != '\n')
                    ++m_at;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_at;
            } else {
                return;
            }
        }
    }

    bool skip_string()
    {
        for (++m_at; m_at < m_text.size(); ++m_at) {
            if (m_text[m_at] == '\\')
                ++m_at;
            else if (m_text[m_at] == '"')
                return ++m_at, true;
        }
        return false;
    }

    // From an opening bracket to past its closing one.
    bool skip_balanced()
    {
        int depth = 0;
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c == '"') {
                if (!skip_string())
                    return false;
                continue;
            }
            if (c == ';') {
                skip_space();
                continue;
            }
            ++m_at;
            if (c == '(' || c == '[')
                ++depth;
            else if ((c == ')' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }

    // Captures, and predicates in a group.
    void skip_captures()
    {
        for (;;) {
            skip_space();
            if (m_at < m_text.size() && m_text[m_at] == '@') {
                ++m_at;
                while (m_at < m_text.size() && is_name(m_text[m_at]))
                    ++m_at;
                continue;
            }
            return;
        }
    }

    bool predicate_follows()
    {
        skip_space();
        return m_at + 1 < m_text.size() && m_text[m_at] == '(' && m_text[m_at + 1] == '#';
    }

    bool element(std::vector<std::string>& types)
    {
        skip_space();
        if (m_at >= m_text.size())
            return false;
        char c = m_text[m_at];
        if (c == '"')
            return skip_string();
        if (c == '[') {
            ++m_at;
            for (;;) {
                skip_space();
                if (m_at >= m_text.size())
                    return false;
                if (m_text[m_at] == ']')
                    return ++m_at, true;
                if (!element(types))
                    return false;
                skip_space();
                if (m_at < m_text.size() && is_quantifier(m_text[m_at]))
                    return false;
                skip_captures();
            }
        }
        if (c != '(')
            return false;
        size_t open = m_at++;
        skip_space();
        if (m_at >= m_text.size())
            return false;
        char first = m_text[m_at];
        if (first == '(' || first == '[' || first == '"') {
            // A group: one node, with its captures and predicates.
            int nodes = 0;
            for (;;) {
                skip_space();
                if (m_at >= m_text.size())
                    return false;
                if (m_text[m_at] == ')')
                    return ++m_at, nodes == 1;
                if (predicate_follows()) {
                    if (!skip_balanced())
                        return false;
                    continue;
                }
                if (++nodes > 1 || !element(types))
                    return false;
                skip_space();
                if (m_at < m_text.size() && is_quantifier(m_text[m_at]))
                    return false;
                skip_captures();
            }
        }
        size_t name = m_at;
        while (m_at < m_text.size() && is_name(m_text[m_at]))
            ++m_at;
        std::string_view type = m_text.substr(name, m_at - name);
        if (type.empty() || type == "_")
            return false;
        types.emplace_back(type);
        m_at = open;
        return skip_balanced();
    }

    std::string_view m_text;
    size_t m_at = 0;
};

// Whether the query's matches each lie within one child of the root, and the types its outermost nodes may
// have. A type must be a visible named node of the grammar: a supertype or hidden node may be the root's
// child only through the hidden nodes above it, which a query started at that child does not see.
void read_top_types(const TSLanguage* grammar, std::string_view source, CompiledQuery& compiled)
{
    uint32_t count = ts_query_pattern_count(compiled.query);
    std::vector<std::string> types;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t start = ts_query_start_byte_for_pattern(compiled.query, i);
        uint32_t end = i + 1 < count ? ts_query_start_byte_for_pattern(compiled.query, i + 1)
                                     : uint32_t(source.size());
        if (start > end || end > source.size())
            return;
        // A disabled pattern matches nothing.
        if (compiled.patterns[i].disabled)
            continue;
        std::vector<std::string> pattern_types;
        if (!PatternTop(source.substr(start, end - start)).read(pattern_types))
            return;
        for (const std::string& type : pattern_types) {
            if (type != "ERROR") {
                TSSymbol symbol
                    = ts_language_symbol_for_name(grammar, type.data(), uint32_t(type.size()), true);
                if (symbol == 0 || ts_language_symbol_type(grammar, symbol) != TSSymbolTypeRegular)
                    return;
            }
            if (std::find(types.begin(), types.end(), type) == types.end())
                types.push_back(type);
        }
    }
    compiled.local = true;
    compiled.top_types = std::move(types);
}

std::unique_ptr<CompiledQuery> compile(const TSLanguage* grammar, std::string_view source)
{
    if (source.empty())
        return nullptr;
    uint32_t error_offset = 0;
    TSQueryError error = TSQueryErrorNone;
    auto compiled = std::make_unique<CompiledQuery>();
    compiled->query = ts_query_new(grammar, source.data(), uint32_t(source.size()), &error_offset, &error);
    if (!compiled->query)
        return nullptr;
    uint32_t captures = ts_query_capture_count(compiled->query);
    for (uint32_t i = 0; i < captures; ++i) {
        uint32_t length = 0;
        const char* name = ts_query_capture_name_for_id(compiled->query, i, &length);
        compiled->capture_names.emplace_back(name, length);
    }
    uint32_t patterns = ts_query_pattern_count(compiled->query);
    compiled->patterns.resize(patterns);
    for (uint32_t i = 0; i < patterns; ++i) {
        if (!read_pattern(compiled->query, i, compiled->patterns[i])) {
            compiled->patterns[i] = {};
            compiled->patterns[i].disabled = true;
            ts_query_disable_pattern(compiled->query, i);
        }
    }
    read_top_types(grammar, source, *compiled);
    return compiled;
}

struct CompiledLanguage {
    const TSLanguage* grammar = nullptr;
    std::unique_ptr<CompiledQuery> highlights;
    std::unique_ptr<CompiledQuery> injections;
    std::optional<uint32_t> injection_content;
    std::optional<uint32_t> injection_language;
};

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The names a fence or a script tag uses for our languages.
std::string_view injection_alias(std::string_view name)
{
    static const std::map<std::string_view, std::string_view> ALIASES = {
        { "cjs", "javascript" },
        { "js", "javascript" },
        { "jsx", "javascript" },
        { "mjs", "javascript" },
        { "ts", "typescript" },
        { "py", "python" },
        { "python3", "python" },
        { "rs", "rust" },
        { "sh", "bash" },
        { "shell", "bash" },
        { "zsh", "bash" },
        { "yml", "yaml" },
        { "md", "markdown" },
        { "htm", "html" },
        { "jsonc", "json" },
    };
    auto found = ALIASES.find(name);
    return found == ALIASES.end() ? name : found->second;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Registry

struct Registry::Entry {
    LanguageConfig config;
    mutable std::once_flag once;
    mutable std::unique_ptr<const CompiledLanguage> compiled;
    mutable std::atomic<bool> ready { false };

    // Queries are compiled on first use: several milliseconds for the large ones.
    const CompiledLanguage* get() const
    {
        std::call_once(once, [this] {
            const TSLanguage* grammar = config.grammar;
            if (!grammar)
                return;
            uint32_t version = ts_language_version(grammar);
            if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION
                || version > TREE_SITTER_LANGUAGE_VERSION)
                return;
            auto language = std::make_unique<CompiledLanguage>();
            language->grammar = grammar;
            language->highlights = compile(grammar, config.highlights);
            if (!language->highlights)
                return;
            language->injections = compile(grammar, config.injections);
            if (language->injections) {
                language->injection_content = language->injections->capture("injection.content");
                language->injection_language = language->injections->capture("injection.language");
                if (!language->injection_content)
                    language->injections.reset();
            }
            compiled = std::move(language);
        });
        ready.store(true, std::memory_order_release);
        return compiled.get();
    }
};

struct Registry::State {
    mutable std::shared_mutex mutex;
    std::map<std::string, std::shared_ptr<const Entry>, std::less<>> entries;
};

Registry::Registry()
    : m_state(std::make_unique<State>())
{
    for (auto& [name, config] : builtin_languages())
        add(std::move(name), std::move(config));
}

Registry::~Registry() = default;

Registry& Registry::global()
{
    static Registry registry;
    return registry;
}

std::shared_ptr<const Registry::Entry> Registry::entry(std::string_view name) const
{
    std::shared_lock lock(m_state->mutex);
    auto found = m_state->entries.find(name);
    return found == m_state->entries.end() ? nullptr : found->second;
}

std::optional<LanguageConfig> Registry::lookup(std::string_view name) const
{
    std::shared_ptr<const Entry> found = entry(name);
    if (!found)
        return std::nullopt;
    return found->config;
}

bool Registry::ready(std::string_view name) const
{
    std::shared_ptr<const Entry> found = entry(name);
    return found && found->ready.load(std::memory_order_acquire);
}

std::optional<std::string> Registry::resolve(std::string_view name) const
{
    if (entry(name))
        return std::string(name);
    std::string lowered = lower(name);
    if (entry(lowered))
        return lowered;
    std::string_view alias = injection_alias(lowered);
    if (entry(alias))
        return std::string(alias);
    return std::nullopt;
}

void Registry::add(std::string name, LanguageConfig config)
{
    auto fresh = std::make_shared<Entry>();
    fresh->config = std::move(config);
    std::unique_lock lock(m_state->mutex);
    m_state->entries.insert_or_assign(std::move(name), std::move(fresh));
}

// ---------------------------------------------------------------------------------------------------------
// Highlighter

namespace {

struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct CursorDeleter {
    void operator()(TSQueryCursor* cursor) const { ts_query_cursor_delete(cursor); }
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;
using CursorPtr = std::unique_ptr<TSQueryCursor, CursorDeleter>;

constexpr uint32_t PLAIN = UINT32_MAX;

// One highlighted node: `style` indexes the call's resolved styles, or is PLAIN.
struct Span {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t style = 0;
    uint32_t depth = 0;
    uint32_t order = 0;
};

// A text tried against one regular expression.
struct MatchKey {
    const std::regex* regex = nullptr;
    std::string_view text;
    bool operator==(const MatchKey&) const = default;
};

struct MatchKeyHash {
    size_t operator()(const MatchKey& key) const
    {
        return std::hash<std::string_view>()(key.text) ^ (std::hash<const void*>()(key.regex) << 1);
    }
};

// The span made for each captured node, by node id: open addressing in one array, so that a capture costs
// no allocation of its own.
class NodeSpans {
public:
    /// The span index kept for `id`, or `fresh` kept for it and true.
    std::pair<size_t, bool> find_or_add(const void* id, size_t fresh)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        size_t mask = m_slots.size() - 1;
        for (size_t at = hash(id) & mask;; at = (at + 1) & mask) {
            Slot& slot = m_slots[at];
            if (slot.id == id)
                return { slot.span, false };
            if (!slot.id) {
                slot = { id, fresh };
                ++m_used;
                return { fresh, true };
            }
        }
    }

private:
    struct Slot {
        const void* id = nullptr;
        size_t span = 0;
    };

    static size_t hash(const void* id) { return size_t((uintptr_t(id) >> 4) * 0x9E3779B97F4A7C15ull >> 16); }

    void grow()
    {
        std::vector<Slot> old
            = std::exchange(m_slots, std::vector<Slot>(std::max<size_t>(256, m_slots.size() * 2)));
        size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.id)
                continue;
            size_t at = hash(slot.id) & mask;
            while (m_slots[at].id)
                at = (at + 1) & mask;
            m_slots[at] = slot;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_used = 0;
};

// What a capture of a query becomes in one call: not yet known, no span at all (a name starting with "_"),
// a plain span, or a span of a resolved style.
constexpr uint32_t UNRESOLVED = UINT32_MAX - 1;
constexpr uint32_t NO_SPAN = UINT32_MAX - 2;

// A run of the asked range and the index of its style among the call's resolved styles.
struct ResolvedRun {
    gui::ByteRange range;
    uint32_t style = 0;
};

} // namespace

namespace {

// tree-sitter makes its deadline by adding the limit's fraction of a second to the clock's nanoseconds
// without carrying into the seconds, so a deadline that falls in the next second reads as passed as soon as
// that second begins: a parse started late in a second and still running at the turn failed at once. Each
// slice of the limit given to it therefore ends before the clock's next whole second, and a parse halted
// with time left is resumed where it stopped.
TSTree* parse_within(TSParser* parser, const TSTree* old, std::string_view text,
    std::chrono::microseconds limit, const CancelFlag* cancel)
{
    using std::chrono::steady_clock;
    if (limit.count() <= 0) {
        ts_parser_set_timeout_micros(parser, 0);
        return ts_parser_parse_string(parser, old, text.data(), uint32_t(text.size()));
    }
    const steady_clock::time_point deadline = steady_clock::now() + limit;
    for (;;) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            break;
        int64_t to_turn = (1'000'000'000 - int64_t(now.tv_nsec)) / 1000 - 100;
        ts_parser_set_timeout_micros(
            parser, uint64_t(std::max<int64_t>(std::min<int64_t>(left.count(), to_turn), 1)));
        if (TSTree* tree = ts_parser_parse_string(parser, old, text.data(), uint32_t(text.size())))
            return tree;
        if (cancel && cancel->cancelled())
            break;
    }
    // Not to be resumed by the next parse of another text.
    ts_parser_reset(parser);
    return nullptr;
}

} // namespace

struct Highlighter::Impl {
    std::shared_ptr<const Registry::Entry> entry;
    const CompiledLanguage* language = nullptr;
    Limits limits;
    std::string text;
    ParserPtr parser;
    TreePtr tree;

    // Per `styles` call.
    mutable Clock::time_point deadline;
    mutable bool gave_up = false;
    mutable std::unordered_map<const TSLanguage*, ParserPtr> sub_parsers;
    mutable std::vector<gui::HighlightStyle> styles;
    mutable std::vector<std::string> names; // of `styles`; empty for "none"
    // Per query met in the call, what each of its captures becomes: resolved once, not per capture. A
    // deque, so that a table stays where it is while another query's is added.
    mutable std::deque<std::pair<const CompiledQuery*, std::vector<uint32_t>>> resolved;
    // The same few names are tried against the same expressions all over a text, and a search costs
    // thousands of instructions: each answer is kept for the call.
    mutable std::unordered_map<MatchKey, bool, MatchKeyHash> matched;
    mutable size_t injections = 0;
    mutable bool missed_embedded = false;
    mutable bool met_combined = false;
    /// Of the text, as `changed_ranges` answers them.
    std::vector<gui::ByteRange> changed;

    /// The resolved runs of `styles` and `captures`.
    std::vector<ResolvedRun> runs(gui::ByteRange range, const StyleResolver& resolver) const;

    bool out_of_time() const
    {
        if (!gave_up && ((limits.cancel && limits.cancel->cancelled()) || Clock::now() > deadline))
            gave_up = true;
        return gave_up;
    }

    TSParser* parser_for(const TSLanguage* grammar) const
    {
        ParserPtr& slot = sub_parsers[grammar];
        if (!slot) {
            slot.reset(ts_parser_new());
            if (!ts_parser_set_language(slot.get(), grammar)) {
                slot.reset();
                return nullptr;
            }
            if (limits.cancel)
                ts_parser_set_cancellation_flag(slot.get(), limits.cancel->raw());
        }
        return slot.get();
    }

    std::string_view node_text(TSNode node) const
    {
        uint32_t start = std::min<uint32_t>(ts_node_start_byte(node), uint32_t(text.size()));
        uint32_t end = std::clamp<uint32_t>(ts_node_end_byte(node), start, uint32_t(text.size()));
        return std::string_view(text).substr(start, end - start);
    }

    bool holds(const CompiledQuery& query, const TSQueryMatch& match) const
    {
        const Pattern& pattern = query.patterns[match.pattern_index];
        for (const Predicate& predicate : pattern.predicates) {
            bool seen = false;
            for (uint16_t i = 0; i < match.capture_count; ++i) {
                const TSQueryCapture& capture = match.captures[i];
                if (capture.index != predicate.capture)
                    continue;
                seen = true;
                std::string_view value = node_text(capture.node);
                bool ok = true;
                switch (predicate.op) {
                case PredicateOp::Eq:
                case PredicateOp::NotEq: {
                    bool equal = false;
                    if (predicate.other_capture) {
                        for (uint16_t j = 0; j < match.capture_count; ++j) {
                            if (match.captures[j].index == *predicate.other_capture)
                                equal = node_text(match.captures[j].node) == value;
                        }
                    } else {
                        equal = value == predicate.values.front();
                    }
                    ok = equal == (predicate.op == PredicateOp::Eq);
                    break;
                }
                case PredicateOp::Match:
                case PredicateOp::NotMatch: {
                    bool found = matches(*predicate.regex, value);
                    ok = found == (predicate.op == PredicateOp::Match);
                    break;
                }
                case PredicateOp::AnyOf:
                case PredicateOp::NotAnyOf: {
                    bool found = std::find(predicate.values.begin(), predicate.values.end(), value)
                        != predicate.values.end();
                    ok = found == (predicate.op == PredicateOp::AnyOf);
                    break;
                }
                }
                if (!ok)
                    return false;
            }
            if (!seen && (predicate.op == PredicateOp::Eq || predicate.op == PredicateOp::Match))
                return false;
        }
        return true;
    }

    bool matches(const std::regex& regex, std::string_view value) const
    {
        if (value.size() > MAX_MATCHED_TEXT)
            return false;
        auto [slot, fresh] = matched.try_emplace({ &regex, value }, false);
        if (fresh)
            slot->second = std::regex_search(value.begin(), value.end(), regex);
        return slot->second;
    }

    // What each capture of `query` becomes in this call.
    std::vector<uint32_t>& capture_table(const CompiledQuery& query) const
    {
        for (auto& [known, table] : resolved) {
            if (known == &query)
                return table;
        }
        return resolved.emplace_back(&query, std::vector<uint32_t>(query.capture_names.size(), UNRESOLVED))
            .second;
    }

    // NO_SPAN, PLAIN for helper captures and names the resolver leaves plain, or the call's style index.
    uint32_t capture_style(const CompiledQuery& query, std::vector<uint32_t>& table, uint32_t capture,
        const StyleResolver& resolver) const
    {
        uint32_t& known = table[capture];
        if (known != UNRESOLVED)
            return known;
        const std::string& name = query.capture_names[capture];
        known = PLAIN;
        if (name.starts_with('_')) {
            known = NO_SPAN;
        } else if (name == "none") {
            // Asks for the default look, whatever surrounds the node.
            known = uint32_t(styles.size());
            styles.emplace_back();
            names.emplace_back();
        } else if (!name.starts_with("injection.") && !name.starts_with("local.")) {
            if (std::optional<gui::HighlightStyle> style = resolver.style(name)) {
                known = uint32_t(styles.size());
                styles.push_back(*style);
                names.push_back(name);
            }
        }
        return known;
    }

    // Where to run the query over the range from: the root's children that the range meets, when that
    // finds the same matches. A cursor started at the root walks every child before the range, node by
    // node, for each range it is asked; when no child lies before the range, the root is the cheaper start.
    static std::vector<TSNode> starts(const CompiledQuery& query, TSNode root, gui::ByteRange range)
    {
        std::string_view root_type = ts_node_type(root);
        if (!query.local
            || std::find(query.top_types.begin(), query.top_types.end(), root_type) != query.top_types.end())
            return { root };
        TSNode first = ts_node_child(root, 0);
        if (ts_node_is_null(first) || ts_node_end_byte(first) > range.start)
            return { root };
        std::vector<TSNode> out;
        TSTreeCursor cursor = ts_tree_cursor_new(root);
        if (ts_tree_cursor_goto_first_child_for_byte(&cursor, uint32_t(range.start)) >= 0) {
            do {
                TSNode child = ts_tree_cursor_current_node(&cursor);
                if (ts_node_start_byte(child) >= range.end)
                    break;
                if (ts_node_end_byte(child) > range.start)
                    out.push_back(child);
            } while (ts_tree_cursor_goto_next_sibling(&cursor));
        }
        ts_tree_cursor_delete(&cursor);
        return out;
    }

    static void run(TSQueryCursor* cursor, const CompiledQuery& query, TSNode start, gui::ByteRange range)
    {
        ts_query_cursor_set_byte_range(cursor, uint32_t(range.start), uint32_t(range.end));
        ts_query_cursor_exec(cursor, query.query, start);
    }

    void highlight_layer(const CompiledLanguage& layer, TSNode root, gui::ByteRange range, uint32_t depth,
        const StyleResolver& resolver, std::vector<Span>& spans) const
    {
        const CompiledQuery& query = *layer.highlights;
        CursorPtr cursor(ts_query_cursor_new());
        // The last pattern that captures a node decides its look, even when that look is plain: the
        // packages' queries put general patterns first and refine them below.
        NodeSpans by_node;
        size_t steps = 0;
        for (TSNode start : starts(query, root, range)) {
            run(cursor.get(), query, start, range);
            if (!highlight_from(query, cursor.get(), resolver, depth, by_node, spans, steps))
                return;
        }
        if (layer.injections && depth < MAX_INJECTION_DEPTH)
            inject(layer, root, range, depth, resolver, spans);
    }

    // The captures of one run of the cursor; false when out of time.
    bool highlight_from(const CompiledQuery& query, TSQueryCursor* cursor, const StyleResolver& resolver,
        uint32_t depth, NodeSpans& by_node, std::vector<Span>& spans, size_t& steps) const
    {
        TSQueryMatch match;
        uint32_t capture_index = 0;
        // Match ids start again with each run.
        uint32_t last_match = UINT32_MAX;
        bool last_holds = false;
        std::vector<uint32_t>& table = capture_table(query);
        while (ts_query_cursor_next_capture(cursor, &match, &capture_index)) {
            if ((++steps & 255) == 0 && out_of_time())
                return false;
            if (match.id != last_match) {
                last_match = match.id;
                last_holds = holds(query, match);
            }
            if (!last_holds) {
                ts_query_cursor_remove_match(cursor, match.id);
                continue;
            }
            const TSQueryCapture& capture = match.captures[capture_index];
            uint32_t style = capture_style(query, table, capture.index, resolver);
            if (style == NO_SPAN)
                continue;
            auto [span, fresh] = by_node.find_or_add(capture.node.id, spans.size());
            if (fresh) {
                spans.push_back({ ts_node_start_byte(capture.node), ts_node_end_byte(capture.node), style,
                    depth, uint32_t(spans.size()) });
            } else {
                spans[span].style = style;
            }
        }
        return true;
    }

    struct Injection {
        std::shared_ptr<const Registry::Entry> entry;
        std::vector<TSRange> ranges;
    };

    std::shared_ptr<const Registry::Entry> injected_entry(std::string_view name) const
    {
        Registry& registry = Registry::global();
        std::optional<std::string> resolved = registry.resolve(name);
        return resolved ? registry.entry(*resolved) : nullptr;
    }

    // The node's text without its named children, unless the pattern includes them. Anonymous children
    // are tokens of the embedded text itself (the Markdown grammar marks punctuation in inline content).
    static void content_ranges(TSNode node, bool include_children, std::vector<TSRange>& out)
    {
        TSRange whole { ts_node_start_point(node), ts_node_end_point(node), ts_node_start_byte(node),
            ts_node_end_byte(node) };
        if (include_children) {
            out.push_back(whole);
            return;
        }
        TSRange piece = whole;
        uint32_t children = ts_node_named_child_count(node);
        for (uint32_t i = 0; i < children; ++i) {
            TSNode child = ts_node_named_child(node, i);
            TSRange gap { piece.start_point, ts_node_start_point(child), piece.start_byte,
                ts_node_start_byte(child) };
            if (gap.end_byte > gap.start_byte)
                out.push_back(gap);
            piece.start_point = ts_node_end_point(child);
            piece.start_byte = ts_node_end_byte(child);
        }
        if (whole.end_byte > piece.start_byte) {
            piece.end_point = whole.end_point;
            piece.end_byte = whole.end_byte;
            out.push_back(piece);
        }
    }

    void inject(const CompiledLanguage& layer, TSNode root, gui::ByteRange range, uint32_t depth,
        const StyleResolver& resolver, std::vector<Span>& spans) const
    {
        const CompiledQuery& query = *layer.injections;
        CursorPtr cursor(ts_query_cursor_new());
        std::vector<Injection> found;
        std::map<std::pair<uint32_t, const Registry::Entry*>, size_t> combined;
        for (TSNode start : starts(query, root, range)) {
            run(cursor.get(), query, start, range);
            if (!find_injections(layer, cursor.get(), found, combined))
                return;
        }
        embed(found, range, depth, resolver, spans);
    }

    // The embedded pieces of one run of the cursor; false when out of time.
    bool find_injections(const CompiledLanguage& layer, TSQueryCursor* cursor, std::vector<Injection>& found,
        std::map<std::pair<uint32_t, const Registry::Entry*>, size_t>& combined) const
    {
        const CompiledQuery& query = *layer.injections;
        TSQueryMatch match;
        while (ts_query_cursor_next_match(cursor, &match)) {
            if (out_of_time())
                return false;
            if (!holds(query, match))
                continue;
            const Pattern& pattern = query.patterns[match.pattern_index];
            std::optional<std::string_view> name;
            if (pattern.injection_language)
                name = *pattern.injection_language;
            std::vector<TSNode> contents;
            for (uint16_t i = 0; i < match.capture_count; ++i) {
                const TSQueryCapture& capture = match.captures[i];
                if (layer.injection_language && capture.index == *layer.injection_language)
                    name = node_text(capture.node);
                else if (capture.index == *layer.injection_content)
                    contents.push_back(capture.node);
            }
            if (!name || contents.empty())
                continue;
            std::shared_ptr<const Registry::Entry> entry = injected_entry(*name);
            if (!entry)
                continue;
            Injection* target = nullptr;
            if (pattern.combined) {
                met_combined = true;
                auto key = std::make_pair(match.pattern_index, entry.get());
                auto [slot, fresh] = combined.emplace(key, found.size());
                if (fresh)
                    found.push_back({ entry, {} });
                target = &found[slot->second];
            } else {
                found.push_back({ entry, {} });
                target = &found.back();
            }
            for (TSNode node : contents)
                content_ranges(node, pattern.include_children, target->ranges);
        }
        return true;
    }

    void embed(std::vector<Injection>& found, gui::ByteRange range, uint32_t depth,
        const StyleResolver& resolver, std::vector<Span>& spans) const
    {
        for (Injection& injection : found) {
            if (++injections > MAX_INJECTIONS || out_of_time())
                return;
            if (!limits.compile_embedded && !injection.entry->ready.load(std::memory_order_acquire)) {
                missed_embedded = true;
                continue;
            }
            const CompiledLanguage* language = injection.entry->get();
            if (!language || injection.ranges.empty())
                continue;
            std::sort(injection.ranges.begin(), injection.ranges.end(),
                [](const TSRange& a, const TSRange& b) { return a.start_byte < b.start_byte; });
            TSParser* parser = parser_for(language->grammar);
            if (!parser
                || !ts_parser_set_included_ranges(
                    parser, injection.ranges.data(), uint32_t(injection.ranges.size())))
                continue;
            TreePtr tree(parse_within(parser, nullptr, text, limits.parse_time, limits.cancel));
            ts_parser_set_included_ranges(parser, nullptr, 0);
            if (!tree)
                continue;
            highlight_layer(*language, ts_tree_root_node(tree.get()), range, depth + 1, resolver, spans);
        }
    }
};

Highlighter::Highlighter(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Highlighter::Highlighter(Highlighter&&) noexcept = default;
Highlighter& Highlighter::operator=(Highlighter&&) noexcept = default;
Highlighter::~Highlighter() = default;

std::optional<Highlighter> Highlighter::create(std::string_view language, Limits limits)
{
    std::shared_ptr<const Registry::Entry> entry = Registry::global().entry(language);
    if (!entry)
        return std::nullopt;
    const CompiledLanguage* compiled = entry->get();
    if (!compiled)
        return std::nullopt;
    auto impl = std::make_unique<Impl>();
    impl->entry = std::move(entry);
    impl->language = compiled;
    impl->limits = limits;
    impl->parser.reset(ts_parser_new());
    if (!ts_parser_set_language(impl->parser.get(), compiled->grammar))
        return std::nullopt;
    if (limits.cancel)
        ts_parser_set_cancellation_flag(impl->parser.get(), limits.cancel->raw());
    return Highlighter(std::move(impl));
}

bool Highlighter::parse(std::string_view text)
{
    Impl& impl = *m_impl;
    impl.tree.reset();
    impl.text.assign(text);
    impl.changed.assign(1, { 0, text.size() });
    if (text.size() > UINT32_MAX)
        return false;
    impl.tree.reset(
        parse_within(impl.parser.get(), nullptr, impl.text, impl.limits.parse_time, impl.limits.cancel));
    if (!impl.tree)
        ts_parser_reset(impl.parser.get());
    return impl.tree != nullptr;
}

bool Highlighter::take_parse_of(const Highlighter& earlier)
{
    const Impl& from = *earlier.m_impl;
    if (from.language != m_impl->language || !from.tree)
        return false;
    m_impl->tree.reset(ts_tree_copy(from.tree.get()));
    m_impl->text = from.text;
    m_impl->changed.clear();
    return true;
}

std::string_view Highlighter::text() const
{
    return m_impl->text;
}

std::vector<gui::ByteRange> Highlighter::changed_ranges() const
{
    return m_impl->changed;
}

namespace {

// Line feeds are a fiftieth of code: hopping between them beats reading every byte.
uint32_t line_feeds(std::string_view text)
{
    uint32_t count = 0;
    const char* at = text.data();
    const char* end = at + text.size();
    while (const void* found = std::memchr(at, '\n', size_t(end - at))) {
        ++count;
        at = static_cast<const char*>(found) + 1;
    }
    return count;
}

TSPoint point_at(std::string_view text, size_t offset)
{
    std::string_view before = text.substr(0, offset);
    size_t newline = before.rfind('\n');
    uint32_t row = line_feeds(before);
    uint32_t column = uint32_t(newline == std::string_view::npos ? offset : offset - newline - 1);
    return { row, column };
}

TSPoint advanced(TSPoint start, std::string_view inserted)
{
    size_t newline = inserted.rfind('\n');
    if (newline == std::string_view::npos)
        return { start.row, start.column + uint32_t(inserted.size()) };
    uint32_t rows = uint32_t(std::count(inserted.begin(), inserted.end(), '\n'));
    return { start.row + rows, uint32_t(inserted.size() - newline - 1) };
}

// Each range grown over the children of the root it meets or touches, then merged in order. A pattern
// looks at a node's parent and siblings, all within one top-level construct but for the root's own.
std::vector<gui::ByteRange> widened_to_top_level(TSNode root, std::vector<gui::ByteRange> ranges)
{
    // Read once in one walk: finding the i-th child walks from the first.
    std::vector<gui::ByteRange> children;
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            TSNode child = ts_tree_cursor_current_node(&cursor);
            children.push_back({ ts_node_start_byte(child), ts_node_end_byte(child) });
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    for (gui::ByteRange& range : ranges) {
        for (const gui::ByteRange& child : children) {
            size_t start = child.start;
            size_t end = child.end;
            if (start > range.end)
                break;
            if (end >= range.start) {
                range.start = std::min(range.start, start);
                range.end = std::max(range.end, end);
            }
        }
    }
    std::sort(ranges.begin(), ranges.end(),
        [](const gui::ByteRange& a, const gui::ByteRange& b) { return a.start < b.start; });
    std::vector<gui::ByteRange> merged;
    for (const gui::ByteRange& range : ranges) {
        if (!merged.empty() && range.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, range.end);
        else
            merged.push_back(range);
    }
    return merged;
}

} // namespace

bool Highlighter::reparse(std::string_view text, std::span<const TextEdit> edits)
{
    Impl& impl = *m_impl;
    if (!impl.tree || text.size() > UINT32_MAX)
        return parse(text);
    std::vector<TextEdit> ordered(edits.begin(), edits.end());
    // From the end backwards, so that the text before each edit is still the old one.
    std::sort(ordered.begin(), ordered.end(),
        [](const TextEdit& a, const TextEdit& b) { return a.old_start > b.old_start; });
    for (const TextEdit& edit : ordered) {
        if (edit.old_start > edit.old_end || edit.old_end > impl.text.size() || edit.new_start > edit.new_end
            || edit.new_end > text.size())
            return parse(text);
        TSInputEdit input {};
        input.start_byte = uint32_t(edit.old_start);
        input.old_end_byte = uint32_t(edit.old_end);
        input.new_end_byte = uint32_t(edit.old_start + (edit.new_end - edit.new_start));
        input.start_point = point_at(impl.text, edit.old_start);
        input.old_end_point = point_at(impl.text, edit.old_end);
        input.new_end_point
            = advanced(input.start_point, text.substr(edit.new_start, edit.new_end - edit.new_start));
        ts_tree_edit(impl.tree.get(), &input);
    }
    TreePtr old = std::move(impl.tree);
    impl.text.assign(text);
    impl.changed.assign(1, { 0, text.size() });
    impl.tree.reset(
        parse_within(impl.parser.get(), old.get(), impl.text, impl.limits.parse_time, impl.limits.cancel));
    if (!impl.tree) {
        ts_parser_reset(impl.parser.get());
        return false;
    }
    std::vector<gui::ByteRange> changed;
    for (const TextEdit& edit : ordered)
        changed.push_back({ edit.new_start, edit.new_end });
    uint32_t count = 0;
    TSRange* ranges = ts_tree_get_changed_ranges(old.get(), impl.tree.get(), &count);
    for (uint32_t i = 0; i < count; ++i)
        changed.push_back({ ranges[i].start_byte, ranges[i].end_byte });
    std::free(ranges);
    impl.changed = widened_to_top_level(ts_tree_root_node(impl.tree.get()), std::move(changed));
    return true;
}

std::vector<ResolvedRun> Highlighter::Impl::runs(gui::ByteRange range, const StyleResolver& resolver) const
{
    std::vector<ResolvedRun> out;
    missed_embedded = false;
    met_combined = false;
    range.end = std::min(range.end, text.size());
    if (!tree || range.start >= range.end)
        return out;
    deadline = Clock::now() + limits.parse_time;
    gave_up = false;
    styles.clear();
    names.clear();
    resolved.clear();
    matched.clear();
    injections = 0;
    std::vector<Span> spans;
    highlight_layer(*language, ts_tree_root_node(tree.get()), range, 0, resolver, spans);
    if (out_of_time())
        return out;
    std::erase_if(spans, [](const Span& span) { return span.style == PLAIN; });

    // Outer nodes first, so that a stack holds the nodes around the current position.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end > b.end;
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return a.order < b.order;
    });
    std::vector<Span> stack;
    size_t position = range.start;
    auto emit = [&](size_t until) {
        size_t from = std::max(position, size_t(range.start));
        size_t to = std::min(until, size_t(range.end));
        if (!stack.empty() && to > from)
            out.push_back({ { from, to }, stack.back().style });
        position = std::max(position, until);
    };
    for (Span span : spans) {
        while (!stack.empty() && stack.back().end <= span.start) {
            emit(stack.back().end);
            stack.pop_back();
        }
        emit(span.start);
        if (!stack.empty())
            span.end = std::min(span.end, stack.back().end);
        if (span.end > span.start)
            stack.push_back(span);
    }
    while (!stack.empty()) {
        emit(stack.back().end);
        stack.pop_back();
    }
    return out;
}

bool Highlighter::missed_embedded() const
{
    return m_impl->missed_embedded;
}

bool Highlighter::met_combined() const
{
    return m_impl->met_combined;
}

std::vector<gui::HighlightRun> Highlighter::styles(gui::ByteRange range, const StyleResolver& resolver) const
{
    std::vector<gui::HighlightRun> out;
    for (const ResolvedRun& run : m_impl->runs(range, resolver))
        out.push_back({ run.range, m_impl->styles[run.style] });
    return out;
}

std::vector<std::pair<gui::ByteRange, std::string>> Highlighter::captures(
    gui::ByteRange range, const StyleResolver& resolver) const
{
    std::vector<std::pair<gui::ByteRange, std::string>> out;
    for (const ResolvedRun& run : m_impl->runs(range, resolver)) {
        if (!m_impl->names[run.style].empty())
            out.emplace_back(run.range, m_impl->names[run.style]);
    }
    return out;
}

} // namespace live_diff::syntax
