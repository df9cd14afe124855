/*
 * Exercises the page-size arithmetic and label of a browser card as plain function calls, then
 * whole cards on a canvas driven by clicks, keys and waits. The canvas tests share a fixture that
 * opens a canvas, adds one card and zooms to fit, so each starts from a settled card. They then
 * act through element ids built from the card's number and check three places: the text drawn in
 * the window, the card's node in the scene, and the live browser kept in the bridge. After an
 * action a short wait comes before the check.
 */
#include "canvas/browser/view/kind.hpp"
#include "canvas/browser/view/page_size.hpp"
#include "canvas/tests/view/canvas_harness.hpp"

#include <gtest/gtest.h>

namespace canvas::browser::view {
namespace {

using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;

TEST(BrowserPageSize, TheButtonStepsThroughThePresetsAndGrowsTheCardToFit)
{
    // Each row gives the stored page size and the viewport the button should produce from it. The
    // last two numbers of a viewport are the card's growth, negative when it shrinks: 1280 × 800
    // at 960 wide is 600 tall, 14 less than 614. A size that is no preset, like 1024 × 768, goes
    // to 0 × 0 with no growth.
    struct Case {
        double w, h;
        card::Viewport next;
    };
    // A 962 × 700 card has 960 × 614 for its page.
    const Case cases[] = {
        { 0, 0, { 7, 1280, 800, 0, -14 } },
        { 1280, 0, { 7, 1280, 800, 0, -14 } },
        // 768 × 1024 fits 460.5 wide: half a unit rounds away from zero.
        { 1280, 800, { 7, 768, 1024, -500, 0 } },
        // 390 × 844 fills 283.7 of the 960: the growth is rounded to whole units.
        { 768, 1024, { 7, 390, 844, -676, 0 } },
        { 390, 844, { 7, 0, 0, 0, 0 } },
        { 1024, 768, { 7, 0, 0, 0, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_size(7, 962, 700, c.w, c.h), c.next) << c.w << " × " << c.h;
    // A card 2 wide leaves 2 - 2 = 0 for the page, so no scale exists to fit by; the preset is
    // still chosen.
    EXPECT_EQ(next_size(7, 2, 50, 0, 0), (card::Viewport { 7, 1280, 800, 0, 0 })) << "no room: no growth";
}

TEST(BrowserPageSize, TheLabelNamesAPresetOnlyOnAnExactMatch)
{
    // The percentage is the smaller of the two fits: 960 / 1280 gives 75, while 1000 × 700 is held
    // by its height, 614 / 700 = 87.7, shown as 88.
    EXPECT_EQ(size_label(962, 700, 1280, 800), "Desktop · 1280 × 800 at 75%");
    EXPECT_EQ(size_label(962, 700, 1000, 700), "1000 × 700 at 88%");
    // One zero side is enough for there to be no label.
    EXPECT_EQ(size_label(962, 700, 1280, 0), std::nullopt);
    EXPECT_EQ(size_label(2, 50, 390, 844), "Phone · 390 × 844 at 0%");
}

struct BrowserCanvas : canvas::view::testing::CanvasHarness {
    scene::NodeId card;

    explicit BrowserCanvas(std::string address)
    {
        canvas::view::ViewOptions made = options();
        made.cards = plug_browsers;
        open(made);
        card = view->update(app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
            return v.add_browser(std::nullopt, address, false, cx);
        });
        // The card must be drawn before the zoom button can fit it, and the second wait lets the
        // view come to rest so later clicks land where elements are found.
        wait(100ms);
        click("canvas-zoom-fit");
        wait(400ms);
    }
    // Returns a reference into the scene, so a test that needs an earlier state has to copy it.
    const scene::Node& node() { return *editor().scene.get(card); }
    std::string id(const char* what) const { return std::string(what) + "-" + std::to_string(card.value); }
};

TEST(BrowserCardView, ALiveCardShowsWhyThereIsNoPageAndTriesAgain)
{
    BrowserCanvas h("http://example.com/a");
    ASSERT_TRUE(h.window->find_text("A browser card needs Windows and its WebView2 runtime."));
    EXPECT_TRUE(h.window->find_text("example.com")) << "the footer shows the host";
    EXPECT_FALSE(h.window->find_text("Not secure")) << "no mark beside a card that shows no page";
    EXPECT_FALSE(h.window->find_text("Starting the browser")) << "the message stands alone in the page area";

    h.click(h.id("browser-restart"));
    h.wait(50ms);
    EXPECT_TRUE(h.window->find_text("A browser card needs Windows and its WebView2 runtime."))
        << "trying again starts the card again, which says the same";
}

TEST(BrowserCardView, NoFrameIsDrawnWhileNothingChangesAndThePointerToggleFlips)
{
    BrowserCanvas h("https://example.com");
    // Lets the start-up drawing finish, so the count taken next covers none of it.
    h.wait(1s);
    uint64_t frames = h.window->frames_drawn();
    h.app.advance(5s);
    EXPECT_EQ(h.window->frames_drawn(), frames) << "a card that shows its sentence asks for no frame";
    auto& browsers = h.state().bridge().browser_tools().browsers();
    ASSERT_TRUE(browsers.find(h.card.value)->interactive);
    h.click(h.id("browser-interact"));
    EXPECT_FALSE(browsers.find(h.card.value)->interactive)
        << "the pointer toggle gives the page's pointer to the canvas";
}

TEST(BrowserCardView, ThePageSizeButtonStoresTheNextSizeAsOneUndoStep)
{
    BrowserCanvas h("https://example.com");
    // A copy, not a reference, since the click below edits this node.
    const auto before = h.node();
    ASSERT_EQ(
        before.kind.as<scene::NodeKind::Browser>()->viewport, (orvilan_canvas_core::geom::V2 { 1280, 800 }));
    // Looked up without its percentage, which depends on the card's size.
    EXPECT_TRUE(h.window->find_text("Desktop · 1280 × 800 at")) << "the footer's size label";
    EXPECT_FALSE(h.window->find_text("Not secure"));

    h.click(h.id("browser-size"));
    h.wait(50ms);
    const auto& after = h.node();
    EXPECT_EQ(
        after.kind.as<scene::NodeKind::Browser>()->viewport, (orvilan_canvas_core::geom::V2 { 768, 1024 }));
    EXPECT_LT(after.rect.w, before.rect.w) << "a tall page narrows the card to fit";
    EXPECT_EQ(after.rect.h, before.rect.h);
    h.wait(50ms);
    EXPECT_TRUE(h.window->find_text("Tablet · 768 × 1024 at 54%"));

    // One undo must bring back both the page size and the card's rectangle, which shows they were
    // stored together.
    h.key("ctrl-z");
    h.wait(50ms);
    EXPECT_EQ(h.node().kind.as<scene::NodeKind::Browser>()->viewport,
        (orvilan_canvas_core::geom::V2 { 1280, 800 }));
    EXPECT_EQ(h.node().rect, before.rect);
}

TEST(BrowserCardView, EnterOpensTheTypedAddressOnTheCardsNode)
{
    BrowserCanvas h("about:blank");
    auto address = h.window->find(h.id("browser-address"));
    ASSERT_TRUE(address);
    h.window->click(address->center());
    h.window->type("example.org");
    h.key("enter");
    h.wait(50ms);
    EXPECT_EQ(h.node().kind.as<scene::NodeKind::Browser>()->url, "https://example.org");
}

TEST(BrowserCardView, ABlankCardTakesTheFocusAndAnAddressWaitsWhileTheUserTypes)
{
    BrowserCanvas h("about:blank");
    // Typed with no click first, so the text can only arrive if the new card took the focus
    // itself.
    h.window->type("exam");
    h.frame();
    ASSERT_TRUE(h.window->find_text("exam")) << "a blank card's input has the keyboard focus";

    auto& browsers = h.state().bridge().browser_tools().browsers();
    browsers.find(h.card.value)->open("https://example.net/", card::Instant {});
    h.wait(50ms);
    EXPECT_TRUE(h.window->find_text("exam")) << "typed text stays while the input has the focus";
    EXPECT_FALSE(h.window->find_text("example.net/"));

    // Handing the focus to the canvas ends the hold on the typed text; nothing else is sent to the
    // card.
    h.window->window().focus(h.state().focus_handle);
    h.wait(50ms);
    EXPECT_TRUE(h.window->find_text("example.net/")) << "the next drawing after the focus left puts it in";
}

} // namespace
} // namespace canvas::browser::view
