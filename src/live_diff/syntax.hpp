// The syntax highlighter of the component kit, over tree-sitter: a process-wide registry of languages
// (a grammar and its query texts under a name) and a highlighter that parses one text and answers the
// styled runs of a byte range. Safe to use from any thread; tree-sitter stays out of this header.
#pragma once

#include "gui/text/text_style.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TSLanguage;

namespace live_diff::syntax {

/// What the registry keeps under a language name.
struct LanguageConfig {
    const TSLanguage* grammar = nullptr;
    std::string highlights;
    std::string injections;
    std::string locals;
};

/// Registered under the built-in names: bash, css, html, javascript, json, markdown, markdown_inline,
/// python, rust, toml, tsx, typescript, yaml.
class Registry {
public:
    static Registry& global();

    std::optional<LanguageConfig> lookup(std::string_view name) const;
    /// The name a language is registered under, as fences and script tags write it: the name itself,
    /// lower-cased, or a common alias ("ts", "py", "rs", "sh"); none when none of them is registered.
    std::optional<std::string> resolve(std::string_view name) const;
    /// Whether a highlighter for `name` is made without compiling its queries: they were compiled, or
    /// found unusable, by an earlier one. Compiling takes up to seconds, which a UI thread must not wait.
    bool ready(std::string_view name) const;
    /// Replaces what was registered under `name`; highlighters already made keep the old one.
    void add(std::string name, LanguageConfig config);

    struct Entry;
    std::shared_ptr<const Entry> entry(std::string_view name) const;

    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Turns capture names ("keyword", "string.escape") into styles; none keeps the text's default look.
class StyleResolver {
public:
    virtual ~StyleResolver() = default;
    virtual std::optional<gui::HighlightStyle> style(std::string_view capture) const = 0;
};

/// Set from another thread to make a running parse or highlight give up.
class CancelFlag {
public:
    void cancel() { m_flag.store(1, std::memory_order_relaxed); }
    bool cancelled() const { return m_flag.load(std::memory_order_relaxed) != 0; }
    /// What tree-sitter polls while it parses.
    const size_t* raw() const { return reinterpret_cast<const size_t*>(&m_flag); }

private:
    std::atomic<size_t> m_flag { 0 };
};
static_assert(sizeof(std::atomic<size_t>) == sizeof(size_t));

struct Limits {
    /// A parse that takes longer leaves its text plain.
    std::chrono::microseconds parse_time = std::chrono::milliseconds(500);
    const CancelFlag* cancel = nullptr;
    /// False: an embedded language whose queries are not compiled yet stays plain instead of being
    /// compiled while the runs are made (`missed_embedded` then says so).
    bool compile_embedded = true;
};

/// One text of one language: parse it, then ask for runs. Embedded languages (a script in HTML, inline
/// Markdown, a fenced code block) are highlighted with their own grammar where one is registered.
class Highlighter {
public:
    /// None when nothing usable is registered under `language` (no grammar, a grammar of another ABI, a
    /// highlight query that does not compile).
    static std::optional<Highlighter> create(std::string_view language, Limits limits = {});

    /// False when the parse ran past its time limit or was cancelled; the text then has no runs.
    bool parse(std::string_view text);

    /// A change from the parsed text to the next: byte ranges in each.
    struct TextEdit {
        size_t old_start = 0;
        size_t old_end = 0;
        size_t new_start = 0;
        size_t new_end = 0;
    };
    /// Parses `text`, reusing the tree of the text parsed before wherever `edits` (all the changes,
    /// non-overlapping) leave it alone. As `parse` when nothing was parsed before.
    bool reparse(std::string_view text, std::span<const TextEdit> edits);
    /// Takes the last parse of `earlier`, a highlighter of the same language, as this one's own, so that a
    /// `reparse` here starts from its tree; `earlier` is only read, and may be read by other threads at once.
    /// False, and nothing taken, for another language or when `earlier` has no parse.
    bool take_parse_of(const Highlighter& earlier);
    /// The text of the last parse.
    std::string_view text() const;
    /// Where the runs of the last parsed text may differ from those of the text parsed before it, in its
    /// bytes, in order: the edits and the places where the syntax tree changed, each widened to the
    /// top-level constructs it meets, since a pattern may look at a node's neighbours. All of the text after
    /// a `parse`, nothing after `take_parse_of`.
    std::vector<gui::ByteRange> changed_ranges() const;
    /// Styled runs of the byte range, in text order, never overlapping; innermost captures win and,
    /// for one node, the last pattern of the query that captures it. Empty when cancelled.
    std::vector<gui::HighlightRun> styles(gui::ByteRange range, const StyleResolver& resolver) const;
    /// The runs of `styles`, each with the name of the capture that gives its style instead of the style.
    /// Runs that "none" leaves plain are left out.
    std::vector<std::pair<gui::ByteRange, std::string>> captures(
        gui::ByteRange range, const StyleResolver& resolver) const;
    /// Whether the last `styles` or `captures` left an embedded language plain because its queries were
    /// not compiled (see `Limits::compile_embedded`).
    bool missed_embedded() const;
    /// Whether the last `styles` or `captures` met embedded pieces parsed together as one text, whose runs
    /// then depend on every such piece in the asked range.
    bool met_combined() const;

    Highlighter(Highlighter&&) noexcept;
    Highlighter& operator=(Highlighter&&) noexcept;
    ~Highlighter();

private:
    struct Impl;
    explicit Highlighter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace live_diff::syntax
