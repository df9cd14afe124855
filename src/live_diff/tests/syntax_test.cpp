// The tree-sitter highlighter and its language registry: every built-in grammar loads and colours, embedded
// languages get their own grammar, and limits leave a text plain instead of failing.
#include "live_diff/syntax.hpp"

#include "live_diff/vscode_theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace live_diff::syntax {
namespace {

using vscode_theme::DarkModern;

uint32_t rgb_of(const gui::Color& color)
{
    auto byte = [](float channel) { return uint32_t(std::lround(channel * 255.0f)); };
    return byte(color.r) << 16 | byte(color.g) << 8 | byte(color.b);
}

std::vector<gui::HighlightRun> runs_of(std::string_view language, std::string_view text, Limits limits = {})
{
    std::optional<Highlighter> highlighter = Highlighter::create(language, limits);
    if (!highlighter || !highlighter->parse(text))
        return {};
    return highlighter->styles({ 0, text.size() }, DarkModern());
}

// The colour of the run that covers the first `token` in the text, 0 when it is plain or split.
uint32_t color_of(
    std::string_view language, std::string_view text, std::string_view token, Limits limits = {})
{
    size_t at = text.find(token);
    EXPECT_NE(at, std::string_view::npos) << token;
    for (const gui::HighlightRun& run : runs_of(language, text, limits)) {
        if (run.range.start <= at && run.range.end >= at + token.size())
            return run.style.color ? rgb_of(*run.style.color) : 0;
    }
    return 0;
}

TEST(SyntaxTest, EveryBuiltInLanguageLoadsAndColours)
{
    struct Case {
        std::string_view language;
        std::string_view text;
        std::string_view token;
        uint32_t color;
    };
    const Case cases[] = {
        { "bash", "if true; then echo \"hi\"; fi\n", "\"hi\"", 0xCE9178 },
        { "css", "a { color: red; }\n", "color", 0x9CDCFE },
        { "html", "<div class=\"x\">hi</div>\n", "div", 0x569CD6 },
        { "javascript", "const x = 1;\n", "const", 0x569CD6 },
        { "json", "{\"a\": 12}\n", "12", 0xB5CEA8 },
        { "markdown", "# Title\n", "#", 0x569CD6 },
        { "markdown_inline", "some `code` here", "code", 0xCE9178 },
        { "python", "def f(x):\n    return x\n", "def", 0x569CD6 },
        { "rust", "fn main() { let s = \"hi\"; }\n", "\"hi\"", 0xCE9178 },
        { "toml", "name = \"x\"\n", "\"x\"", 0xCE9178 },
        { "typescript", "let n: number = 1;\n", "number", 0x4EC9B0 },
        { "tsx", "const a = <b>x</b>;\n", "const", 0x569CD6 },
        { "yaml", "key: \"value\"\n", "\"value\"", 0xCE9178 },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Registry::global().lookup(c.language)) << c.language;
        EXPECT_EQ(color_of(c.language, c.text, c.token), c.color) << c.language << ": " << c.token;
    }
    EXPECT_FALSE(Highlighter::create("cobol"));
    EXPECT_FALSE(Registry::global().lookup("cobol"));
}

TEST(SyntaxTest, TheLastPatternForANodeAndTheInnermostNodeWin)
{
    // The queries name every identifier a variable first, then refine: constructors, builtins, calls.
    EXPECT_EQ(color_of("javascript", "new Foo(bar);\n", "Foo"), 0x4EC9B0);
    EXPECT_EQ(color_of("javascript", "console.log(bar);\n", "console"), 0x569CD6);
    EXPECT_EQ(color_of("javascript", "run(bar);\n", "run"), 0xDCDCAA);
    EXPECT_EQ(color_of("javascript", "run(bar);\n", "bar"), 0x9CDCFE);
    // Inside a template string the substitution takes its own colours; the string goes on around it.
    std::string_view text = "const t = `a${b}c`;\n";
    EXPECT_EQ(color_of("javascript", text, "${"), 0x569CD6);
    EXPECT_EQ(color_of("javascript", text, "b}"), 0u);
    EXPECT_EQ(color_of("javascript", text, "b"), 0x9CDCFE);
    EXPECT_EQ(color_of("javascript", text, "c`"), 0xCE9178);
    // A capture the theme leaves plain shows the colour around it; "none" resets it.
    EXPECT_EQ(color_of("python", "s = \"a\\nb\"\n", "\\n"), 0xCE9178);
    EXPECT_EQ(color_of("markdown", "```\nplain\n```\n", "plain"), 0u);
    EXPECT_EQ(color_of("markdown", "```\nplain\n```\n", "```"), 0xCCCCCC);
}

TEST(SyntaxTest, EmbeddedLanguagesUseTheirOwnGrammar)
{
    // No deadline: the first text of an embedded language compiles that language's queries while its runs
    // are made, under the same deadline, which a loaded machine can miss; this is about which grammar
    // colours.
    const Limits patient { .parse_time = std::chrono::minutes(5) };
    EXPECT_EQ(color_of("html", "<script>let x = 1;</script>\n", "let", patient), 0x569CD6);
    EXPECT_EQ(color_of("html", "<style>a { color: red; }</style>\n", "color", patient), 0x9CDCFE);
    std::string_view markdown = "Some `code` and *stress*.\n\n```python\ndef f(): pass\n```\n";
    EXPECT_EQ(color_of("markdown", markdown, "code", patient), 0xCE9178);
    EXPECT_EQ(color_of("markdown", markdown, "def", patient), 0x569CD6);
    // A fence names its language the short way too.
    EXPECT_EQ(color_of("markdown", "```rs\nfn main() {}\n```\n", "fn", patient), 0x569CD6);
}

TEST(SyntaxTest, AnEmbeddedLanguageNotCompiledYetStaysPlainWhenTheCallerMayNotCompile)
{
    Registry& registry = Registry::global();
    ASSERT_TRUE(Highlighter::create("html"));
    std::optional<LanguageConfig> javascript = registry.lookup("javascript");
    ASSERT_TRUE(javascript);
    registry.add("javascript", *javascript); // a fresh entry, its queries not compiled
    ASSERT_FALSE(registry.ready("javascript"));

    std::string_view text = "<script>let x = 1;</script>\n";
    size_t let = text.find("let");
    auto keyword_coloured = [&](const std::vector<gui::HighlightRun>& runs) {
        return std::ranges::any_of(runs, [&](const gui::HighlightRun& run) {
            return run.range.start <= let && run.range.end >= let + 3 && run.style.color;
        });
    };
    std::optional<Highlighter> waiting = Highlighter::create("html", { .compile_embedded = false });
    ASSERT_TRUE(waiting && waiting->parse(text));
    std::vector<gui::HighlightRun> runs = waiting->styles({ 0, text.size() }, DarkModern());
    EXPECT_FALSE(runs.empty()); // the tags are coloured
    EXPECT_FALSE(keyword_coloured(runs));
    EXPECT_TRUE(waiting->missed_embedded());
    EXPECT_FALSE(registry.ready("javascript"));

    // Another highlighter compiles it; then the first colours the script too.
    EXPECT_EQ(color_of("html", text, "let"), 0x569CD6u);
    EXPECT_TRUE(registry.ready("javascript"));
    EXPECT_TRUE(keyword_coloured(waiting->styles({ 0, text.size() }, DarkModern())));
    EXPECT_FALSE(waiting->missed_embedded());
}

TEST(SyntaxTest, RunsStayInTheAskedRangeInOrderWithoutOverlap)
{
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "def f" + std::to_string(i) + "(x):\n    return \"s\" + str(x)  # note\n";
    std::optional<Highlighter> highlighter = Highlighter::create("python");
    ASSERT_TRUE(highlighter);
    ASSERT_TRUE(highlighter->parse(text));
    gui::ByteRange range { 400, 900 };
    std::vector<gui::HighlightRun> runs = highlighter->styles(range, DarkModern());
    ASSERT_FALSE(runs.empty());
    size_t end = range.start;
    for (const gui::HighlightRun& run : runs) {
        EXPECT_GE(run.range.start, end);
        EXPECT_LT(run.range.start, run.range.end);
        EXPECT_LE(run.range.end, range.end);
        end = run.range.end;
    }
    // Asking twice gives the same answer.
    EXPECT_EQ(highlighter->styles(range, DarkModern()), runs);
}

// The runs of a part of a text are the whole text's runs cut to it, wherever the part begins and ends:
// among them patterns that look at the root or at a run of its children, which a query started below the
// root would not see.
TEST(SyntaxTest, ThePartsOfATextAreColouredAsTheWholeIs)
{
    const Limits patient { .parse_time = std::chrono::minutes(5) };
    Registry& registry = Registry::global();
    std::optional<LanguageConfig> javascript = registry.lookup("javascript");
    ASSERT_TRUE(javascript);
    registry.add("javascript-top-level",
        { javascript->grammar,
            "(identifier) @variable\n"
            "(program (comment) @keyword)\n"
            "((comment) @string . (function_declaration))\n"
            "(program . (expression_statement) @function)\n",
            "", "" });
    const std::string top_level
        = "go();\n// a\nfunction f() { return 1; }\n// b\nconst x = 1;\n// c\nfunction g() {}\nx;\n";
    // A comment before a function, another top-level one, the first statement's own tokens.
    EXPECT_EQ(color_of("javascript-top-level", top_level, "// a", patient), 0xCE9178);
    EXPECT_EQ(color_of("javascript-top-level", top_level, "// b", patient), 0x569CD6);
    EXPECT_EQ(color_of("javascript-top-level", top_level, "// c", patient), 0xCE9178);
    EXPECT_EQ(color_of("javascript-top-level", top_level, "();", patient), 0xDCDCAA);
    EXPECT_EQ(color_of("javascript-top-level", top_level, "go", patient), 0x9CDCFE);
    struct Case {
        std::string_view language;
        std::string text;
    };
    std::string typescript;
    for (int i = 0; i < 12; ++i) {
        std::string n = std::to_string(i);
        typescript += "// note " + n + "\nexport function f" + n
            + "(a: number): string {\n  const s = `v ${a + " + n + "}`;\n  return s; // done\n}\n\n";
    }
    const Case cases[] = {
        { "typescript", typescript },
        { "javascript-top-level", top_level },
        { "markdown",
            "---\ntitle: a\nlist: [1, 2]\n---\n\n# Head\n\nSome `code` here.\n\n```python\ndef f(): pass\n"
            "```\n\nThe end.\n" },
        { "python",
            "import os\n\n@wrap\ndef f(x):\n    \"\"\"Doc.\"\"\"\n    return os.path(x)\n\nclass A:\n    y = "
            "1\n" },
        { "html",
            "<p>hi</p>\n<script>\nlet x = 1;\n</script>\n<style>a { color: red; }</style>\n<b>x</b>\n" },
    };
    for (const Case& c : cases) {
        std::optional<Highlighter> highlighter = Highlighter::create(c.language, patient);
        ASSERT_TRUE(highlighter) << c.language;
        ASSERT_TRUE(highlighter->parse(c.text));
        std::vector<gui::HighlightRun> whole = highlighter->styles({ 0, c.text.size() }, DarkModern());
        ASSERT_FALSE(whole.empty()) << c.language;
        std::vector<size_t> cuts { 0 };
        for (size_t at = 0; at < c.text.size(); ++at) {
            if (c.text[at] == '\n')
                cuts.push_back(at + 1);
        }
        // Mid-token cuts too: a part may begin or end inside a node.
        for (size_t at = 3; at < c.text.size(); at += 17)
            cuts.push_back(at);
        std::sort(cuts.begin(), cuts.end());
        for (size_t i = 0; i < cuts.size(); ++i) {
            for (size_t j = i + 1; j < cuts.size() && j <= i + 4; ++j) {
                gui::ByteRange part { cuts[i], cuts[j] };
                std::vector<gui::HighlightRun> expected;
                for (const gui::HighlightRun& run : whole) {
                    size_t start = std::max(run.range.start, part.start);
                    size_t end = std::min(run.range.end, part.end);
                    if (start < end)
                        expected.push_back({ { start, end }, run.style });
                }
                EXPECT_EQ(highlighter->styles(part, DarkModern()), expected)
                    << c.language << " [" << part.start << ", " << part.end << ")";
            }
        }
    }
}

TEST(SyntaxTest, CapturesNameTheRunsThatStylesColours)
{
    // An embedded language, an escape inside a string and a "none" reset in one text.
    std::string_view text = "# Title\n\n```python\ns = \"a\\nb\"  # note\n```\n\n```\nplain\n```\n";
    std::optional<Highlighter> highlighter = Highlighter::create("markdown");
    ASSERT_TRUE(highlighter);
    ASSERT_TRUE(highlighter->parse(text));
    std::vector<gui::HighlightRun> runs = highlighter->styles({ 0, text.size() }, DarkModern());
    std::vector<std::pair<gui::ByteRange, std::string>> captures
        = highlighter->captures({ 0, text.size() }, DarkModern());
    std::erase_if(runs, [](const gui::HighlightRun& run) { return !run.style.color; });
    ASSERT_EQ(captures.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(captures[i].first, runs[i].range) << captures[i].second;
        EXPECT_EQ(vscode_theme::capture_color(captures[i].second), rgb_of(*runs[i].style.color))
            << captures[i].second;
    }
    auto named = [&](std::string_view token) -> std::string {
        size_t at = text.find(token);
        for (const auto& [range, name] : captures) {
            if (range.start <= at && range.end >= at + token.size())
                return name;
        }
        return {};
    };
    // The escape's own capture has no colour, so the string around it names the run.
    EXPECT_EQ(named("\\n"), "string");
    EXPECT_TRUE(named("# note").starts_with("comment")) << named("# note");
    EXPECT_EQ(named("plain"), "");
}

TEST(SyntaxTest, FenceNamesResolveToRegisteredLanguages)
{
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        { "python", "python" },
        { "py", "python" },
        { "PY", "python" },
        { "TSX", "tsx" },
        { "ts", "typescript" },
        { "rs", "rust" },
        { "sh", "bash" },
        { "shell", "bash" },
        { "yml", "yaml" },
        { "cobol", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Registry::global().resolve(name), expected) << name;
}

TEST(SyntaxTest, AHugeNodeIsNotMatchedAgainstTheQueriesPatterns)
{
    // An upper-case name is a constant. Testing a megabyte-long one would overflow the stack of the
    // regular expression engine; it keeps the general look instead.
    std::string name(1 << 20, 'X');
    EXPECT_EQ(color_of("javascript", "x = FOO_BAR;\n", "FOO_BAR"), 0x4FC1FFu);
    EXPECT_EQ(color_of("javascript", "x = " + name + ";\n", name), 0x9CDCFEu);
}

TEST(SyntaxTest, ACancelledOrSlowParseLeavesTheTextPlain)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "let value" + std::to_string(i) + " = compute(first, second) + 3;\n";

    CancelFlag flag;
    flag.cancel();
    std::optional<Highlighter> cancelled = Highlighter::create("typescript", { .cancel = &flag });
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->parse(text));
    EXPECT_TRUE(cancelled->styles({ 0, text.size() }, DarkModern()).empty());

    std::optional<Highlighter> slow
        = Highlighter::create("typescript", { .parse_time = std::chrono::microseconds(50) });
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->parse(text));
    EXPECT_TRUE(slow->styles({ 0, 100 }, DarkModern()).empty());
    // The same highlighter parses a small text afterwards.
    EXPECT_TRUE(slow->parse("let a = 1;\n"));
}

// The time limit counts from the parse's start whatever the clock's second: a parse begun late in one second
// and still running in the next is not taken for one past its limit.
TEST(SyntaxTest, AParseRunningIntoTheNextSecondKeepsItsTimeLimit)
{
    using Clock = std::chrono::steady_clock;
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "let value" + std::to_string(i) + " = compute(first, second) + 3;\n";
    const std::string edited = "let first = 2;\n" + text;
    const std::chrono::microseconds limit = Limits {}.parse_time;
    auto late_in_a_second = [] {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long wait = 998'000'000L - now.tv_nsec;
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait >= 0 ? wait : wait + 1'000'000'000L));
    };
    // A loaded machine may truly spend the whole limit, and then the parse is right to give up; giving up
    // sooner is the fault. Such a run is tried again.
    auto kept_its_limit = [&](auto&& parse) {
        late_in_a_second();
        const Clock::time_point start = Clock::now();
        if (parse())
            return true;
        EXPECT_GE(Clock::now() - start, limit) << "the parse gave up before its time limit";
        return false;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<Highlighter> highlighter = Highlighter::create("typescript");
        ASSERT_TRUE(highlighter);
        if (!kept_its_limit([&] { return highlighter->parse(text); }))
            continue;
        if (!kept_its_limit([&] {
                return highlighter->reparse(edited, std::vector<Highlighter::TextEdit> { { 0, 0, 0, 15 } });
            }))
            continue;
        EXPECT_FALSE(highlighter->styles({ 0, 40 }, DarkModern()).empty());
        return;
    }
    if (!HasFailure())
        GTEST_SKIP() << "every parse ran past its time limit on this machine";
}

TEST(SyntaxTest, ARegistrationThatCannotLoadGivesNoHighlighter)
{
    Registry& registry = Registry::global();
    std::optional<LanguageConfig> python = registry.lookup("python");
    ASSERT_TRUE(python);
    registry.add("broken-query", { python->grammar, "(no_such_node) @keyword", "", "" });
    registry.add("no-grammar", { nullptr, python->highlights, "", "" });
    EXPECT_FALSE(Highlighter::create("broken-query"));
    EXPECT_FALSE(Highlighter::create("no-grammar"));

    // Registering again replaces the configuration; highlighters made before keep theirs.
    registry.add("python-keywords", { python->grammar, "[\"def\" \"return\"] @keyword", "", "" });
    std::optional<Highlighter> before = Highlighter::create("python-keywords");
    registry.add("python-keywords", { python->grammar, "(identifier) @function", "", "" });
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->parse("def go(): return x\n"));
    std::vector<gui::HighlightRun> runs = before->styles({ 0, 18 }, DarkModern());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].range, (gui::ByteRange { 0, 3 }));
    EXPECT_EQ(color_of("python-keywords", "def go(): return x\n", "go"), 0xDCDCAA);
    EXPECT_EQ(color_of("python-keywords", "def go(): return x\n", "def"), 0u);
}

TEST(SyntaxTest, HighlightersRunSideBySideOnSeveralThreads)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "fn f" + std::to_string(i) + "() -> u32 { let s = \"x\"; 42 }\n";
    // No parse deadline: a loaded machine must not turn slowness into a difference.
    const Limits patient { .parse_time = std::chrono::minutes(5) };
    std::vector<gui::HighlightRun> expected = runs_of("rust", text, patient);
    ASSERT_FALSE(expected.empty());
    std::vector<std::vector<gui::HighlightRun>> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = runs_of("rust", text, patient); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace live_diff::syntax
