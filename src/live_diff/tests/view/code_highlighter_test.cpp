// Code in Markdown and code views takes the editor's colours through the tree-sitter highlighter; fence
// aliases reach the registry's languages, and what cannot be coloured in time stays plain.
#include "live_diff/code_highlighter.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/markdown.hpp"
#include "gui/test/scene.hpp"
#include "live_diff/syntax.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace live_diff::code {
namespace {

constexpr uint32_t KEYWORD = 0x569CD6;
constexpr uint32_t STRING = 0xCE9178;
constexpr uint32_t TYPE = 0x4EC9B0;

uint32_t rgb_of(const gui::Color& color)
{
    auto byte = [](float channel) { return uint32_t(std::lround(channel * 255.0f)); };
    return byte(color.r) << 16 | byte(color.g) << 8 | byte(color.b);
}

// The colour of the run that covers `token`, 0 when it is plain or split.
uint32_t color_of(gui::App& app, std::string_view language, std::string_view text, std::string_view token)
{
    size_t at = text.find(token);
    EXPECT_NE(at, std::string_view::npos) << token;
    for (const gui::HighlightRun& run : gui::kit::highlight_code(app, language, text)) {
        if (run.range.start <= at && run.range.end >= at + token.size())
            return run.style.color ? rgb_of(*run.style.color) : 0;
    }
    return 0;
}

bool any_pixel_near(const QImage& image, gui::Bounds area, uint32_t rgb)
{
    QColor want(QRgb(0xFF000000 | rgb));
    for (int y = int(area.top()); y < int(area.bottom()); ++y) {
        for (int x = int(area.left()); x < int(area.right()); ++x) {
            QColor seen = image.pixelColor(x, y);
            if (std::abs(seen.red() - want.red()) <= 30 && std::abs(seen.green() - want.green()) <= 30
                && std::abs(seen.blue() - want.blue()) <= 30)
                return true;
        }
    }
    return false;
}

// The kit as the application has it, with a parse limit that no load reaches: the limit is wall-clock
// time, and on a busy machine a few lines may take longer than the application's 20 ms and stay plain.
// These tests look at the colours; the limit has a test of its own.
void init_unhurried_kit(gui::App& app)
{
    init_kit(app);
    gui::kit::set_highlighter(app, tree_sitter_highlighter(app, std::chrono::seconds(10)));
}

// A window that shows `document` as Markdown in light text on the dark background.
gui::test::TestWindow markdown_scene(gui::test::TestApp& harness, gui::Size size, std::string document)
{
    return gui::test::open_scene(harness, size, [document = std::move(document)](gui::Window&, gui::App&) {
        return gui::div()
            .size_full()
            .p(gui::px(16))
            .bg(gui::rgb(0x0a0a0b))
            .text_color(gui::rgb(0xebebee))
            .child(gui::kit::markdown("doc", gui::SharedString(document)));
    });
}

// Queries compile on the background pool and can take seconds on a busy machine, with the queue quiet
// meanwhile: wait for the languages themselves. Names no grammar answers to count as ready.
void wait_until_compiled(gui::test::TestApp& harness, const std::vector<std::string_view>& languages)
{
    const auto& registry = live_diff::syntax::Registry::global();
    auto compiled = [&registry](std::string_view name) {
        std::optional<std::string> resolved = registry.resolve(name);
        return !resolved || registry.ready(*resolved);
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::ranges::all_of(languages, compiled) && std::chrono::steady_clock::now() < deadline)
        harness.run_until_idle(std::chrono::milliseconds(200));
    harness.run_until_idle();
}

TEST(CodeHighlighter, FenceNamesReachTheirGrammarsAndTheEditorColours)
{
    gui::test::TestApp harness;
    gui::App& app = harness.app();
    init_unhurried_kit(app);
    // Language, text, the token looked at, its colour (0: plain).
    const std::tuple<std::string_view, std::string_view, std::string_view, uint32_t> cases[] = {
        { "py", "def f(x):\n    return 'x'\n", "def", KEYWORD },
        { "python", "def f(x):\n    return 'x'\n", "'x'", STRING },
        { "Python", "import os\n", "import", KEYWORD },
        { "tsx", "const a = <div>hi</div>;\n", "const", KEYWORD },
        { "tsx", "const a = <div>hi</div>;\n", "div", KEYWORD }, // the JSX patterns are in
        { "ts", "let n: number = 1;\n", "number", TYPE },
        { "rs", "fn main() { let s = \"r\"; }\n", "fn", KEYWORD },
        { "rust", "fn main() { let s = \"r\"; }\n", "\"r\"", STRING },
        { "sh", "echo \"hi\"\n", "\"hi\"", STRING },
        { "js", "const x = 'j';\n", "'j'", STRING },
        { "cobol", "MOVE 'A' TO B.\n", "MOVE", 0 },
        { "", "def f(): pass\n", "def", 0 },
    };
    // The first text of each language starts its compile on the background pool; every language the
    // cases look at is waited for.
    std::vector<std::string_view> languages;
    for (const auto& [language, text, token, color] : cases) {
        (void)gui::kit::highlight_code(app, language, text);
        languages.push_back(language);
    }
    wait_until_compiled(harness, languages);
    for (const auto& [language, text, token, color] : cases)
        EXPECT_EQ(color_of(app, language, text, token), color) << language << ": " << token;
    // Answers are kept by language and text together.
    EXPECT_EQ(color_of(app, "py", "def g(): pass\n", "def"), KEYWORD);
    EXPECT_EQ(color_of(app, "cobol", "def g(): pass\n", "def"), 0u);
}

TEST(CodeHighlighter, TheThemeTakesEveryEditorCaptureColour)
{
    gui::kit::Theme theme = with_code_colours({});
    ASSERT_TRUE(theme.syntax.contains("keyword"));
    EXPECT_EQ(rgb_of(*theme.syntax["keyword"].color), KEYWORD);
    EXPECT_EQ(rgb_of(*theme.syntax["string.escape"].color), 0xD7BA7Du);
    // What the theme already had stays unless the editor colours the same name.
    gui::kit::Theme own;
    own.syntax["diff.plus"] = { .color = gui::rgb(0x00ff00) };
    EXPECT_TRUE(with_code_colours(own).syntax.contains("diff.plus"));
}

TEST(CodeHighlighter, MarkdownCodeBlocksAreDrawnInTheirLanguagesColours)
{
    std::string document = "Three languages and one we do not know.\n\n"
                           "```py\ndef greet(): return \"py\"\n```\n\n"
                           "```tsx\nconst label = \"tsx\";\n```\n\n"
                           "```rust\nfn main() { let s = \"rs\"; }\n```\n\n"
                           "```cobol\nDISPLAY \"plain\" UPON CONSOLE.\n```\n";
    gui::test::TestApp harness;
    init_unhurried_kit(harness.app());
    auto window = markdown_scene(harness, { 640, 600 }, document);
    window.draw();
    wait_until_compiled(harness, { "py", "tsx", "rust" });
    window.draw();
    QImage image = window.render_image(1);
    for (const char* line :
        { "def greet(): return \"py\"", "const label = \"tsx\";", "fn main() { let s = \"rs\"; }" }) {
        auto found = window.find_text(line);
        ASSERT_TRUE(found) << line;
        EXPECT_TRUE(any_pixel_near(image, found->bounds, KEYWORD)) << line;
        EXPECT_TRUE(any_pixel_near(image, found->bounds, STRING)) << line;
    }
    auto plain = window.find_text("DISPLAY \"plain\" UPON CONSOLE.");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(any_pixel_near(image, plain->bounds, KEYWORD));
    EXPECT_FALSE(any_pixel_near(image, plain->bounds, STRING));
}

TEST(CodeHighlighter, ATextPastTheParseLimitStaysPlainAndTheNextIsColoured)
{
    std::string huge;
    while (huge.size() < (8u << 20))
        huge += "def f(x):\n    return \"s\" + str(x)\n";
    gui::test::TestApp harness;
    // The limit is wall-clock time: half a second, which the 8 MB take many times over on any machine
    // and a line does not reach however loaded the machine is (20 ms it did).
    auto highlighter = tree_sitter_highlighter(harness.app(), std::chrono::milliseconds(500));
    (void)highlighter->highlight("py", "x = 1\n");
    wait_until_compiled(harness, { "py" });
    EXPECT_TRUE(highlighter->highlight("py", huge).empty());
    EXPECT_FALSE(highlighter->highlight("py", "def f(): pass\n").empty());
}

TEST(CodeHighlighter, ALanguagesFirstBlockIsPlainUntilItsQueriesCompileAwayFromTheUiThread)
{
    // A language of its own, so that no earlier test compiled it in this process.
    auto& registry = live_diff::syntax::Registry::global();
    std::optional<live_diff::syntax::LanguageConfig> python = registry.lookup("python");
    ASSERT_TRUE(python);
    registry.add("python-cold", std::move(*python));
    std::string line = "def greet(): return \"py\"";
    std::string document = "```python-cold\n" + line + "\n```\n";
    gui::test::TestApp harness;
    init_unhurried_kit(harness.app());
    auto window = markdown_scene(harness, { 480, 160 }, document);
    window.draw();
    auto found = window.find_text(line);
    ASSERT_TRUE(found);
    EXPECT_FALSE(any_pixel_near(window.render_image(1), found->bounds, KEYWORD));

    uint64_t plain_frames = window.frames_drawn();
    wait_until_compiled(harness, { "python-cold" });
    EXPECT_TRUE(registry.ready("python-cold"));
    harness.advance(std::chrono::milliseconds(20)); // the window asked to be drawn again
    EXPECT_GT(window.frames_drawn(), plain_frames);
    QImage image = window.render_image(1);
    EXPECT_TRUE(any_pixel_near(image, found->bounds, KEYWORD));
    EXPECT_TRUE(any_pixel_near(image, found->bounds, STRING));
}

} // namespace
} // namespace live_diff::code
