/*
 * Renders markdown in a test window and checks the result three ways: element bounds by id, text
 * found in the frame, and pixel colours in a rendered image. Most markdown tests follow one path:
 * a builder makes the element tree, `draw()` lays out a frame, and the test then queries or clicks
 * the window. Builders capture their text by reference in the edit tests, so changing the string
 * and drawing again acts as an edit to a live view, which is compared with a newly made one. The
 * last tests leave markdown aside and check how the app opens links, prompts for paths and reveals
 * files, using the dialogs object that records each request and supplies scripted answers.
 */
#include "gui/element/elements.hpp"
#include "gui/kit/markdown.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/scene.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace gui;

// Owns one app and one window showing whatever `build` returns. The window is declared after the
// app, so it is destroyed first, while the app it was opened on still exists.
struct MarkdownHarness {
    test::TestApp app;
    std::optional<test::TestWindow> window;

    // `build` is copied, but what it captures by reference is not: those variables must be
    // declared before the harness so that they outlive it.
    MarkdownHarness(std::function<AnyElement()> build, Size size)
    {
        window = test::open_scene(app, size, [build](Window&, App&) { return build(); });
    }
    Bounds bounds(std::string_view id) const
    {
        // A missing id fails the test without stopping it and yields empty bounds, so later checks
        // in the same test may fail as a consequence of this one.
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? probe->bounds() : Bounds {};
    }
};

std::string fixture(const char* name)
{
    // A file that cannot be opened gives an empty string rather than an error, so the caller has
    // to check for empty text before relying on it.
    std::ifstream file(platform::testing::source_dir() / "gui/tests/data/kit" / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Colours "def" as a keyword, so the test can find it in pixels.
struct KeywordHighlighter final : kit::CodeHighlighter {
    std::vector<std::pair<ByteRange, std::string>> highlight(
        std::string_view language, std::string_view text) override
    {
        // One entry is added per call, so the test can check how often highlighting was requested
        // as well as for which language.
        languages.push_back(std::string(language));
        std::vector<std::pair<ByteRange, std::string>> spans;
        // Finds every occurrence, also inside longer words. For "def hello():" the only match is
        // at 0, giving the byte range 0 to 3.
        for (size_t at = text.find("def"); at != std::string_view::npos; at = text.find("def", at + 1))
            spans.push_back({ { at, at + 3 }, "keyword.function" });
        spans.push_back({ { 0, text.size() + 10 }, "keyword" }); // out of range: dropped
        return spans;
    }
    std::vector<std::string> languages;
};

// Compares channel by channel and ignores alpha. The limit is inclusive: with the default, a
// channel may be off by 24 but not by 25.
bool close_to(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Looks for at least one matching pixel, because glyph edges are blended with the background and
// no fixed position is sure to hold the pure text colour. The right and bottom edges are excluded,
// and an empty area gives false.
bool any_pixel_near(const QImage& image, Bounds area, QColor color)
{
    for (int y = int(area.top()); y < int(area.bottom()); ++y)
        for (int x = int(area.left()); x < int(area.right()); ++x)
            if (close_to(image.pixelColor(x, y), color, 40))
                return true;
    return false;
}

TEST(Markdown, RendersEveryBlockKindOfTheFixture)
{
    std::string text = fixture("every-block.md");
    ASSERT_FALSE(text.empty());
    // Shared with the click handler, which keeps its own pointer to the list, so the test can read
    // what the handler received.
    auto links = std::make_shared<std::vector<std::string>>();
    MarkdownHarness h(
        [&] {
            return div()
                .id("page")
                .size_full()
                .p(px(16))
                .bg(rgb(0x0a0a0b))
                .text_color(rgb(0xebebee))
                .child(
                    kit::markdown("doc", SharedString(text)).on_link([links](std::string url, Window&, App&) {
                        links->push_back(std::move(url));
                    }));
        },
        { 600, 900 });
    // The theme and the highlighter are installed before the draw below, so the frame under test
    // is built with both.
    auto highlighter = std::make_shared<KeywordHighlighter>();
    kit::Theme theme;
    // Far from the page's text colour: the green channels differ by 203, well over the tolerance
    // of 40 used in the pixel search, so ordinary text cannot match.
    theme.syntax["keyword.function"] = { .color = rgb(0xff2020) };
    kit::init(h.app.app(), theme);
    kit::set_highlighter(h.app.app(), highlighter);
    h.window->draw();

    // Blocks in document order, one below the other, the paragraph gap apart.
    const char* expected_text[] = { "Heading one", "A paragraph with bold, italic, code, struck and a link.",
        "Heading two", "first item", "second item", "nested one", "nested two", "done task", "open task",
        "A quoted line that continues.", "alpha", "def hello():", "raw html", "a diagram", "Heading six" };
    for (const char* expected : expected_text)
        EXPECT_TRUE(h.window->find_text(expected)) << expected;
    EXPECT_TRUE(h.window->find_text("The same paragraph goes on & ends here."));
    // A negative value means there is no block above yet, so the first block is not checked for a
    // gap.
    float previous_bottom = -1;
    size_t blocks = 0;
    // Stops at the first index that is not found. A hole in the numbering would therefore show up
    // as too small a count below.
    for (size_t index = 0; h.window->find(ElementId("md-block", index).text()); ++index, ++blocks) {
        Bounds block = h.bounds(ElementId("md-block", index).text());
        EXPECT_GT(block.size.height, 0) << index;
        if (previous_bottom >= 0) {
            EXPECT_FLOAT_EQ(block.top(), previous_bottom + 12) << index;
        }
        previous_bottom = block.bottom();
    }
    // h1, paragraph, h2, four list items, quote, table, code, rule, html, image paragraph, h6.
    EXPECT_EQ(blocks, 14u);
    // The global id joins the parent's id and the element's own with a dot.
    EXPECT_EQ(h.window->find("doc")->global_id(), "page.doc");

    // Rendered at scale 1, so layout coordinates can be used directly as pixel coordinates below.
    QImage image = h.window->render_image(1);
    // Heading one: 24 px text over a rule in the border colour; heading six is 14 px without a rule.
    Bounds h1 = h.bounds("md-block-0");
    // A lower bound of 33.6, since the rule under the text adds to the height. The last heading
    // has no rule, so its height is checked closely around 19.6.
    EXPECT_GE(h1.size.height, 24 * 1.4f);
    // Half a pixel above the bottom edge falls in the block's last row, where the rule is. The
    // border colour is 42 per red channel away from the page colour, beyond the tolerance of 24,
    // so bare background would fail.
    EXPECT_TRUE(
        close_to(image.pixelColor(int(h1.left() + 40), int(h1.bottom() - 0.5f)), QColor(0x34, 0x34, 0x3a)));
    Bounds h6 = h.bounds("md-block-13");
    EXPECT_NEAR(h6.size.height, 14 * 1.4f, 0.5f);
    // The quote's left border, the table's header fill and the code block's fill.
    Bounds quote = h.bounds("md-block-7");
    EXPECT_TRUE(
        close_to(image.pixelColor(int(quote.left() + 1), int(quote.center().y)), QColor(0x34, 0x34, 0x3a)));
    Bounds table = h.bounds("md-block-8");
    EXPECT_TRUE(
        close_to(image.pixelColor(int(table.right() - 4), int(table.top() + 4)), QColor(0x17, 0x17, 0x1a)));
    Bounds code = h.bounds("md-block-9");
    EXPECT_TRUE(
        close_to(image.pixelColor(int(code.left() + 3), int(code.top() + 5)), QColor(0x17, 0x17, 0x1a)));
    // The keyword is coloured through the highlighter; the language comes from the fence.
    auto def = h.window->find_text("def hello():");
    ASSERT_TRUE(def);
    // Only the first 24 pixels of the line are searched, which is where the keyword starts.
    EXPECT_TRUE(any_pixel_near(
        image, { def->bounds.origin, { 24, def->bounds.size.height } }, QColor(0xff, 0x20, 0x20)));
    EXPECT_EQ(highlighter->languages, std::vector<std::string> { "python" });
    // The list markers, the ordered numbers and the task boxes.
    for (const char* marker : { "\xE2\x80\xA2", "1.", "2.", "\xE2\x98\x91", "\xE2\x98\x90" })
        EXPECT_TRUE(h.window->find_text(marker)) << marker;

    // A click on the link's glyphs reaches the handler; a click beside them does not.
    auto paragraph = h.window->find_text("A paragraph with");
    ASSERT_TRUE(paragraph);
    Bounds line = paragraph->bounds;
    // Two pixels in is the paragraph's first letter, which is plain text, so the handler must stay
    // silent.
    h.window->click({ line.left() + 2, line.top() + 8 });
    EXPECT_TRUE(links->empty());
    QImage again = h.window->render_image(1);
    float link_x = -1;
    // Scans column by column from the left and stops after the first column with an accent pixel,
    // so `link_x` is the link's left edge. Accent and text colours differ by 238 in blue, so other
    // glyphs do not match.
    for (float x = line.left(); x < line.right() && link_x < 0; x += 1)
        for (float y = line.top(); y < line.top() + 18; y += 1)
            if (close_to(again.pixelColor(int(x), int(y)), QColor(0xc8, 0xf0, 0x00), 40))
                link_x = x;
    ASSERT_GE(link_x, 0) << "the link is drawn in the accent colour";
    // A few pixels past the edge, to land inside the link and not on its boundary.
    h.window->click({ link_x + 3, line.top() + 10 });
    EXPECT_EQ(*links, std::vector<std::string> { "https://example.com/docs" });
}

TEST(Markdown, LinksWithoutAHandlerOpenThroughThePlatform)
{
    // No `on_link` is set here, so a click has to take the default route, which ends in the URLs
    // recorded by the test app's dialogs.
    MarkdownHarness h(
        [] {
            return div().size_full().child(
                kit::markdown("doc", "[x](https://a.example/) [y](javascript:alert(1))"));
        },
        { 400, 200 });
    h.window->draw();
    auto text = h.window->find_text("x y");
    ASSERT_TRUE(text);
    h.window->click({ text->bounds.left() + 2, text->bounds.top() + 10 });
    // "y" is a link md4c keeps, but no script URL is ever handed to the desktop.
    float y_x = text->bounds.left() + text->bounds.size.width - 3;
    h.window->click({ y_x, text->bounds.top() + 10 });
    EXPECT_EQ(h.app.dialogs().opened_urls, std::vector<std::string> { "https://a.example/" });
}

// Passing means that each input gets through parsing, layout and a draw, and that the element is
// still there; what the text looks like is not checked.
TEST(Markdown, BadInputRendersWithoutCrashing)
{
    // The inputs stress deep nesting, long unmatched delimiter runs, very wide rows, unclosed
    // fences and invalid bytes. The last one gives its length explicitly because it begins with a
    // NUL, at which a plain C string would end, leaving it empty.
    const std::string cases[] = {
        std::string(20'000, '>') + " deep quote",
        [] {
            // Each item is indented two spaces more than the one before, so the 3000 items add up
            // to about 9 MB, nearly all of it indentation.
            std::string nested;
            for (int depth = 0; depth < 3000; ++depth)
                nested += std::string(size_t(depth) * 2, ' ') + "- item\n";
            return nested;
        }(),
        std::string(50'000, '[') + std::string(50'000, ']'),
        std::string(100'000, '*') + "x",
        "| a |\n|---|\n" + std::string(10'000, '|'),
        "```\nunterminated code\n" + std::string(1000, '`'),
        "```\n" + std::string(100'000, 'a') + "\n```",
        std::string("\0\x01\xff\xfe&#0;&#x110000;&#xD800; text", 30),
    };
    for (const std::string& text : cases) {
        MarkdownHarness h(
            [&] { return div().size_full().child(kit::markdown("doc", SharedString(text))); }, { 400, 300 });
        h.window->draw();
        EXPECT_TRUE(h.window->find("doc"));
    }
}

TEST(Markdown, ALongDocumentLaysOutOnlyTheBlocksNearTheView)
{
    std::string text;
    // The blank line after each sentence ends the paragraph, so paragraph N becomes block N and
    // the ids below can be derived from the index.
    for (int index = 0; index < 3000; ++index)
        text += "Paragraph " + std::to_string(index) + " with a few words to wrap.\n\n";
    // Shared by reference with the builder, so the test and every rebuilt frame use the same
    // scroll position.
    ScrollHandle scroll;
    MarkdownHarness h(
        [&] {
            return div().id("reader").size_full().overflow_y_scroll().track_scroll(scroll).child(
                kit::markdown("doc", SharedString(text)));
        },
        { 400, 300 });
    h.window->draw();
    EXPECT_TRUE(h.window->find("md-block-0"));
    EXPECT_FALSE(h.window->find("md-block-200"));
    // Blocks that were not laid out still have to count towards the height: 3000 blocks at 20
    // pixels each is 60000, while the view is only 300 high.
    EXPECT_GT(scroll.max_offset().y, 3000 * 20.0f); // estimated below the view
    // Far beyond any real end, so the offset has to be brought back to the last position for the
    // final paragraph to be in view.
    scroll.set_offset({ 0, 1e9f });
    for (int frame = 0; frame < 4; ++frame)
        h.window->draw(); // measured heights settle the layout
    EXPECT_TRUE(h.window->find("md-block-2999"));
    EXPECT_FALSE(h.window->find("md-block-0"));
    auto last = h.window->find_text("Paragraph 2999");
    ASSERT_TRUE(last);
    EXPECT_LE(last->bounds.bottom(), 300.5f);
}

TEST(Markdown, AnEditedDocumentShowsWhatItsNewTextShowsFresh)
{
    // (before, after): a streaming reply's end growing or changing, and edits whose new bytes reach back
    // into what came before them (a closed emphasis, a heading underline, a new block, an autolink).
    const std::pair<std::string, std::string> cases[] = {
        { "Start *strong* here\nand on", "Start *strong* here\nand on and on" },
        { "Start\nand on x", "Start\nand on y" },
        { "A para\nline", "A para\nline\nnext line, longer." },
        { "A para\nline one", "A para\nline" },
        { "A para\nline\n", "A para\nline\nmore" },
        { "A para\nword", "A para\nword   " },
        { "A para\nline  \nnext", "A para\nline  \nnext word" },
        { "A para\none\ntwo", "A para\nonx\ntwo" },
        { "An *open\nstar", "An *open\nstar*" },
        { "Use `code\nand", "Use `code\nand`" },
        { "Title\nx", "Title\n===" },
        { "A para\nword", "A para\n- item" },
        { "A para\nword", "A para\n1. item" },
        { "A para\nword", "A para\nword\n\nNew paragraph" },
        { "A para\nsee www", "A para\nsee www.example.com" },
        { "A para\nsee", "A para\nsee https://example.com" },
        { "# Heading\n\nA para\nword", "# Heading\n\nA para\nwords" },
        { "single line", "single line more" },
    };
    for (const auto& [before, after] : cases) {
        // The builder reads this variable on each draw. Assigning to it between draws changes the
        // text under the same "doc" id in the same window, which is what makes it an edit and not
        // a new document.
        std::string shown = before;
        MarkdownHarness edited(
            [&] { return div().size_full().p(px(8)).child(kit::markdown("doc", SharedString(shown))); },
            { 320, 240 });
        edited.window->draw();
        shown = after;
        edited.window->draw();
        MarkdownHarness fresh(
            [&] { return div().size_full().p(px(8)).child(kit::markdown("doc", SharedString(after))); },
            { 320, 240 });
        fresh.window->draw();
        const auto& lines = edited.window->window().text_records();
        const auto& expected = fresh.window->window().text_records();
        // Stops here on a mismatch, because the loop indexes both lists by the same number and
        // would run past the end of the shorter one.
        ASSERT_EQ(lines.size(), expected.size()) << after;
        for (size_t index = 0; index < lines.size(); ++index) {
            EXPECT_EQ(lines[index].text, expected[index].text) << after;
            EXPECT_EQ(lines[index].bounds, expected[index].bounds) << after;
        }
        // Covers what text and bounds do not tell, such as colour or emphasis.
        EXPECT_TRUE(edited.window->render_image(1) == fresh.window->render_image(1)) << after;
    }
}

// A paragraph long enough to be laid out in several pieces, edited frame after frame as a reply streams:
// each frame shows what a fresh view of its text shows, whichever piece the edit reached.
TEST(Markdown, ALongParagraphEditedFrameAfterFrameShowsWhatItsTextShowsFresh)
{
    // The lines are joined by single newlines, so all 960 words, word0 to word959, form one
    // paragraph.
    std::string text = "Start";
    for (int line = 0; line < 80; ++line) {
        text += "\n";
        for (int word = 0; word < 12; ++word)
            text += "word" + std::to_string(line * 12 + word) + " ";
    }
    // Works on a copy, so frames already stored stay as they were. `what` must occur in the text,
    // otherwise `replace` throws. The callers include the trailing space so that "word13 " does
    // not match word130.
    auto replaced = [](std::string in, std::string_view what, std::string_view with) {
        in.replace(in.find(what), what.size(), with);
        return in;
    };
    // Edits of the same length keep every piece its size: only its bytes tell what changed.
    std::vector<std::string> frames { text };
    frames.push_back(frames.back() + "and more");
    frames.push_back(frames.back() + " and more again");
    frames.push_back(replaced(frames.back(), "word13 ", "WORD13 ")); // a line in the first piece
    frames.push_back(replaced(frames.back(), "word950 ", "WORD950 ")); // the last piece only
    frames.push_back(replaced(frames.back(), "word500 ", "WORD500 ")); // a middle piece
    frames.push_back(frames.back() + " *closed*"); // parsed whole again
    frames.push_back(frames.back() + " tail");
    // About 3400 bytes without a newline.
    std::string long_line;
    for (int word = 0; word < 700; ++word)
        long_line += "w" + std::to_string(word) + " ";
    frames.push_back(frames.back() + "\n" + long_line); // a last line of several pieces
    frames.push_back(frames.back() + "grows");
    std::string shown = frames.front();
    // One window lives through all frames, so each edit starts from whatever the previous frames
    // left behind. The view it is compared with is rebuilt for every frame and has no such past.
    MarkdownHarness edited(
        [&] { return div().size_full().p(px(8)).child(kit::markdown("doc", SharedString(shown))); },
        { 2400, 3000 });
    for (const std::string& frame : frames) {
        shown = frame;
        edited.window->draw();
        MarkdownHarness fresh(
            [&] { return div().size_full().p(px(8)).child(kit::markdown("doc", SharedString(frame))); },
            { 2400, 3000 });
        fresh.window->draw();
        const auto& lines = edited.window->window().text_records();
        const auto& expected = fresh.window->window().text_records();
        ASSERT_EQ(lines.size(), expected.size()) << frame.size();
        for (size_t index = 0; index < lines.size(); ++index)
            EXPECT_EQ(lines[index].text, expected[index].text) << frame.size();
    }
}

TEST(PlatformServices, OpensOnlyWebAndFileLinks)
{
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        { "https://example.com/a?b=c", true },
        { "HTTP://EXAMPLE.COM", true },
        { "file:///tmp/notes.md", true },
        { "javascript:alert(1)", false },
        { "vscode://file/tmp/x", false },
        { "mailto:someone@example.com", false },
        { "smb://host/share", false },
        { "/etc/passwd", false },
        { "https://", false },
        { "", false },
        { "ht tp://spaced", false },
    };
    test::TestApp app;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = app.app().open_url(c.url);
        EXPECT_EQ(result.has_value(), c.opens);
        if (!c.opens) {
            EXPECT_NE(result.error().text().find("cannot open"), std::string::npos);
        }
    }
    // Refused URLs leave no entry, and accepted ones are passed on exactly as written, capitals
    // included.
    EXPECT_EQ(app.dialogs().opened_urls,
        (std::vector<std::string> {
            "https://example.com/a?b=c", "HTTP://EXAMPLE.COM", "file:///tmp/notes.md" }));
}

TEST(PlatformServices, DialogAnswersArriveAsTasks)
{
    test::TestApp app;
    auto& dialogs = app.dialogs();
    // Answers are queued and used up in order, one per prompt: the first three go to the open
    // prompts below and the fourth to the save prompt. Reordering the prompts would pair them with
    // the wrong answers.
    dialogs.answer_next_paths({ "/tmp/a.png", "/tmp/b.png" });
    dialogs.cancel_next();
    dialogs.fail_next("no display");
    dialogs.answer_next_paths({ "/tmp/shot.png" });

    auto picked = app.app().prompt_for_paths({ .files = true, .multiple = true, .prompt = "Attach" });
    // The scripted answer is available at once, so the result can be taken with `await_resume()`
    // directly, without a coroutine or an event loop.
    ASSERT_TRUE(picked.is_ready());
    auto paths = picked.await_resume();
    // There are two layers: the outer one is empty on failure, the inner one when the user
    // cancels. Both must hold a value before the paths can be read.
    ASSERT_TRUE(paths && *paths);
    EXPECT_EQ(**paths, (std::vector<std::filesystem::path> { "/tmp/a.png", "/tmp/b.png" }));
    auto canceled = app.app().prompt_for_paths({ .files = false, .directories = true });
    auto none = canceled.await_resume();
    // Cancelling is not an error: the outer result succeeds and only the inner value is absent.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto failed = app.app().prompt_for_paths({});
    EXPECT_EQ(failed.await_resume().error().text(), "no display");
    auto saved = app.app().prompt_for_new_path("/tmp", "picture.png").await_resume();
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, "/tmp/shot.png");
    // The canceled and the failed prompt are recorded too. The save prompt goes to a list of its
    // own, so the count is three and not four.
    ASSERT_EQ(dialogs.path_prompts.size(), 3u);
    EXPECT_TRUE(dialogs.path_prompts[0].multiple);
    EXPECT_TRUE(dialogs.path_prompts[1].directories);
    EXPECT_EQ(
        dialogs.save_prompts.front(), (std::pair<std::filesystem::path, std::string>("/tmp", "picture.png")));
}

TEST(PlatformServices, RevealsOnlyWhatExists)
{
    test::TestApp app;
    // Used because it exists on the machine running the test, so nothing has to be created or
    // cleaned up.
    auto folder = std::filesystem::temp_directory_path();
    EXPECT_TRUE(app.app().reveal_path(folder));
    auto missing = app.app().reveal_path(folder / "no-such-file-orvilan");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("does not exist"), std::string::npos);
    EXPECT_TRUE(app.app().open_with_system(folder));
    // Holds one entry only: the missing path was refused before it was recorded. Opening and
    // revealing are kept in separate lists.
    EXPECT_EQ(app.dialogs().revealed_paths, std::vector<std::filesystem::path> { folder });
    EXPECT_EQ(app.dialogs().opened_paths, std::vector<std::filesystem::path> { folder });
}

} // namespace
