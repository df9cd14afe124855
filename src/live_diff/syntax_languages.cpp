/*
 * Builds the table of built-in languages, pairing each registry name with a grammar pointer and
 * its query texts. The grammars come from C functions linked into the program, the texts from the
 * compiled-in table of query files, so nothing is read from disk. For each language the paths are
 * looked up, their texts joined into one query string per kind, and the result moved into the
 * returned list. Nothing is parsed or compiled here, and no state is kept between calls.
 */
#include "live_diff/syntax_languages.hpp"

#include <cassert>
#include <initializer_list>

extern "C" {
// C linkage keeps these names unmangled, so each must match the symbol its grammar exports.
const TSLanguage* tree_sitter_bash();
const TSLanguage* tree_sitter_css();
const TSLanguage* tree_sitter_html();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_json();
const TSLanguage* tree_sitter_markdown();
const TSLanguage* tree_sitter_markdown_inline();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_toml();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_yaml();
}

namespace live_diff::syntax {

namespace {

// Scans the table for an exact match, package folder included. The result is a view into the
// table's text, not a copy.
std::string_view query_file(std::string_view path)
{
    for (size_t i = 0; i < QUERY_FILE_COUNT; ++i) {
        if (QUERY_FILES[i].path == path)
            return QUERY_FILES[i].text;
    }
    // With NDEBUG defined the assert vanishes and an unmatched path yields empty text.
    assert(false && "every query file named here is compiled in");
    return {};
}

// Several files make one query the way the packages combine them: earlier patterns take precedence.
std::string queries(std::initializer_list<std::string_view> paths)
{
    std::string text;
    for (std::string_view path : paths) {
        // The newline keeps the last line of one file from running into the next: without it, a
        // closing comment would swallow the first pattern that follows. Texts "a" and "b" give
        // "a\nb"; a single file gets no separator.
        if (!text.empty())
            text += '\n';
        text += query_file(path);
    }
    return text;
}

// Each folder ends in a slash because `path` joins the two parts without adding one.
constexpr std::string_view JS = "tree-sitter-javascript/queries/";
constexpr std::string_view TS = "tree-sitter-typescript/queries/";
constexpr std::string_view MD = "@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown/queries/";
constexpr std::string_view MD_INLINE
    = "@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline/queries/";

std::string path(std::string_view folder, std::string_view file)
{
    return std::string(folder) + std::string(file);
}

} // namespace

std::vector<std::pair<std::string, LanguageConfig>> builtin_languages()
{
    std::vector<std::pair<std::string, LanguageConfig>> out;
    // A language that leaves out injections or locals gets empty strings for them.
    auto add = [&](std::string name, const TSLanguage* grammar, std::string highlights,
                   std::string injections = {}, std::string locals = {}) {
        out.push_back({ std::move(name),
            LanguageConfig { grammar, std::move(highlights), std::move(injections), std::move(locals) } });
    };
    add("bash", tree_sitter_bash(), queries({ "tree-sitter-bash/queries/highlights.scm" }));
    add("css", tree_sitter_css(), queries({ "tree-sitter-css/queries/highlights.scm" }));
    add("html", tree_sitter_html(), queries({ "tree-sitter-html/queries/highlights.scm" }),
        queries({ "tree-sitter-html/queries/injections.scm" }));
    // The strings made by `path` live until the whole `add` statement ends, so the views `queries`
    // takes of them stay valid while it copies the texts.
    add("javascript", tree_sitter_javascript(), queries({ path(JS, "highlights.scm") }),
        queries({ path(JS, "injections.scm") }), queries({ path(JS, "locals.scm") }));
    add("json", tree_sitter_json(), queries({ "tree-sitter-json/queries/highlights.scm" }));
    add("markdown", tree_sitter_markdown(), queries({ path(MD, "highlights.scm") }),
        queries({ path(MD, "injections.scm") }));
    add("markdown_inline", tree_sitter_markdown_inline(), queries({ path(MD_INLINE, "highlights.scm") }),
        queries({ path(MD_INLINE, "injections.scm") }));
    add("python", tree_sitter_python(), queries({ "tree-sitter-python/queries/highlights.scm" }));
    add("rust", tree_sitter_rust(), queries({ "tree-sitter-rust/queries/highlights.scm" }),
        queries({ "tree-sitter-rust/queries/injections.scm" }));
    add("toml", tree_sitter_toml(),
        queries({ "@tree-sitter-grammars/tree-sitter-toml/queries/highlights.scm" }));
    add("typescript", tree_sitter_typescript(),
        queries({ path(TS, "highlights.scm"), path(JS, "highlights.scm") }),
        queries({ path(JS, "injections.scm") }), queries({ path(TS, "locals.scm"), path(JS, "locals.scm") }));
    // Three files make this query, in the order listed: the TypeScript patterns, then JSX, then
    // plain JavaScript.
    add("tsx", tree_sitter_tsx(),
        queries({ path(TS, "highlights.scm"), path(JS, "highlights-jsx.scm"), path(JS, "highlights.scm") }),
        queries({ path(JS, "injections.scm") }), queries({ path(TS, "locals.scm"), path(JS, "locals.scm") }));
    add("yaml", tree_sitter_yaml(),
        queries({ "@tree-sitter-grammars/tree-sitter-yaml/queries/highlights.scm" }));
    return out;
}

} // namespace live_diff::syntax
