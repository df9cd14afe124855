// The browser card registry against a real scene: cards follow the browser nodes, jobs meet this
// platform's missing page host, addresses and notices, the agent pointer's place, and page sizing for a
// card that has a host.
#include "canvas/browser/card.hpp"

#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>

namespace canvas::browser::card {
namespace {

namespace scene = orvilan_canvas_core::scene;
using namespace std::chrono_literals;

// A fixed instant makes each run the same, and the 100 s keep it apart from a default-built
// Instant, which could be mistaken for a time never set.
const Instant T0 = Instant {} + 100s;

// The size on the canvas (w, h) and the size of the page (vw, vh) are separate, and the tests
// change them one at a time. The returned node id is also the card's number in the registry.
uint64_t add_browser(
    scene::Scene& scene, std::string url, double w = 960, double h = 640, double vw = 1280, double vh = 800)
{
    scene::NodeKind::Browser browser;
    browser.url = std::move(url);
    browser.viewport = { vw, vh };
    return scene.insert(browser, { 0, 0, w, h }).value;
}

// What comes of asking: the receiver for the reply, and the sender if the registry handed it back.
// A sender in back means that the job was not taken and the caller has to answer it.
struct Asked {
    platform::Receiver<mcp::Reply> reply;
    std::optional<platform::Sender<mcp::Reply>> back;
};

Asked ask(Browsers& browsers, uint64_t card, agent::Ask what)
{
    // Room for one message is enough, since a job is answered once.
    auto channel = platform::bounded_channel<mcp::Reply>(1);
    auto back = browsers.ask(card, agent::By::of("claude"), std::move(what), std::move(channel.sender), T0);
    return { std::move(channel.receiver), std::move(back) };
}

// A card is made for each browser node and for no other kind, so the note adds none. An address
// that may not be shown opens as about:blank, with the address field focused so that the user can
// type another.
TEST(BrowserCardsTest, CardsFollowTheBrowserNodes)
{
    scene::Scene scene;
    uint64_t good = add_browser(scene, "https://a.example/");
    uint64_t refused = add_browser(scene, "javascript:alert(1)");
    scene::NodeKind::Note note;
    scene.insert(note, { 0, 0, 100, 100 });
    Browsers browsers("/tmp/profile");
    browsers.sync(scene);
    ASSERT_EQ(browsers.cards().size(), 2u);
    EXPECT_EQ(browsers.find(good)->address, "https://a.example/");
    EXPECT_FALSE(browsers.find(good)->focus_address);
    EXPECT_EQ(browsers.find(refused)->address, "about:blank");
    EXPECT_TRUE(browsers.find(refused)->focus_address);
    EXPECT_TRUE(browsers.find(good)->resize_pending);
    EXPECT_TRUE(browsers.find(good)->interactive);
    EXPECT_EQ(browsers.find(good)->profile, std::filesystem::path("/tmp/profile"));

    // A changed viewport asks for a new page size; a changed size alone does not.
    browsers.find(good)->resize_pending = false;
    // The flag was cleared just above. A wider card is only drawn at another scale, so it must
    // stay cleared until the viewport changes.
    scene.update(scene::NodeId { good }, [](scene::Node& node) { node.rect.w = 1000; });
    browsers.sync(scene);
    EXPECT_EQ(browsers.find(good)->size_w, 1000);
    EXPECT_FALSE(browsers.find(good)->resize_pending);
    scene.update(scene::NodeId { good }, [](scene::Node& node) {
        node.kind.as<scene::NodeKind::Browser>()->viewport = { 800, 600 };
    });
    browsers.sync(scene);
    EXPECT_EQ(browsers.find(good)->viewport_w, 800);
    EXPECT_TRUE(browsers.find(good)->resize_pending);

    // A removed node with queued jobs answers each of them.
    Asked first = ask(browsers, refused, agent::Ask { agent::Read {} });
    Asked second = ask(browsers, refused, agent::Ask { agent::Shot {} });
    // No sender came back, so the registry now owes the reply to both jobs.
    EXPECT_FALSE(first.back);
    // Removing the node does nothing to the card by itself; the next sync finds it missing,
    // answers the whole queue and drops the card.
    scene.remove(scene::NodeId { refused });
    browsers.sync(scene);
    EXPECT_EQ(browsers.cards().size(), 1u);
    EXPECT_EQ(*first.reply.try_recv(), mcp::Reply::error("The card was closed."));
    EXPECT_EQ(*second.reply.try_recv(), mcp::Reply::error("The card was closed."));
}

TEST(BrowserCardsTest, JobsGetThisPlatformsSentenceOnTheFirstFrame)
{
    scene::Scene scene;
    uint64_t card = add_browser(scene, "https://a.example/");
    // The sentence depends on what is lacking: with a profile folder it is the runtime, without
    // one it is the folder.
    for (bool with_profile : { true, false }) {
        Browsers browsers(with_profile ? std::optional<std::filesystem::path>("/tmp/p") : std::nullopt);
        browsers.sync(scene);
        Asked job = ask(browsers, card, agent::Ask { agent::Open { "https://a.example/", false } });
        // Hidden: the tick alone does not start it, waking does.
        browsers.tick(T0);
        // Still unanswered, and it must not be an error yet: the job waits until the card is
        // woken.
        EXPECT_TRUE(job.reply.try_recv().is_empty());
        browsers.wake();
        EXPECT_TRUE(browsers.tick(T0).empty());
        std::string why(with_profile ? NO_RUNTIME : NO_DATA_FOLDER);
        EXPECT_EQ(*job.reply.try_recv(), mcp::Reply::error("The card has no page: " + why));
        // The same reason is kept on the card, so the user sees what the agent was told.
        EXPECT_EQ(browsers.find(card)->message, why);
        EXPECT_FALSE(browsers.takes_pointer(card));
    }

    Browsers browsers("/tmp/p");
    // No card has the number 99. The sender has to come back, or the caller would wait for a reply
    // that nobody can give.
    Asked unknown = ask(browsers, 99, agent::Ask { agent::Read {} });
    ASSERT_TRUE(unknown.back);
    EXPECT_TRUE(
        unknown.back->try_send(mcp::Reply::text("answered by the caller")) == platform::SendStatus::Sent);
}

TEST(BrowserCardsTest, StoppedPageAndPointerOwnership)
{
    scene::Scene scene;
    uint64_t card = add_browser(scene, "https://a.example/");
    Browsers browsers("/tmp/p");
    browsers.sync(scene);
    BrowserBody& body = *browsers.find(card);
    // Set by hand, because no page comes up in this test. From here one condition changes at a
    // time, and each is enough to take the pointer away.
    body.shown = true;
    EXPECT_TRUE(browsers.takes_pointer(card));
    body.interactive = false;
    EXPECT_FALSE(browsers.takes_pointer(card));
    body.interactive = true;
    body.stopped = true;
    EXPECT_FALSE(browsers.takes_pointer(card));
    EXPECT_EQ(body.facts().problem, std::string(STOPPED));
    // An unknown card is answered with false and is no error.
    EXPECT_FALSE(browsers.takes_pointer(404));
}

TEST(BrowserCardsTest, OpeningAndNotices)
{
    scene::Scene scene;
    uint64_t card = add_browser(scene, "about:blank");
    Browsers browsers("/tmp/p");
    browsers.sync(scene);
    BrowserBody& body = *browsers.find(card);
    // Both flags start opposite to what open should leave, so the checks below cannot pass by
    // accident.
    body.address_dirty = false;
    body.failed = true;
    body.open("https://b.example/x", T0);
    EXPECT_EQ(body.address, "https://b.example/x");
    EXPECT_TRUE(body.address_dirty);
    EXPECT_FALSE(body.failed);
    EXPECT_EQ(browsers.tick(T0), (std::vector<Change> { Address { card, "https://b.example/x" } }));

    // Each é is one character but two bytes. Of the 80 characters kept, "javascript:" takes 11 and
    // leaves 69 accents, which are 138 bytes; a cut by bytes could split one.
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "é";
    body.open("javascript:" + accents, T0);
    // A refused address leaves the page where it was and only puts up a notice.
    EXPECT_EQ(body.address, "https://b.example/x");
    ASSERT_TRUE(body.notice);
    // The first 80 characters, never a broken one.
    EXPECT_EQ(body.notice->text, "Not opened: javascript:" + accents.substr(0, 69 * 2));

    // A second notice within 5 s replaces the first and starts its own 5 s.
    browsers.say(card, "Claude Code asked to click. Acting on pages is off for it.", T0 + 3s);
    // The first notice would have ended at T0 + 5s. The second was said at T0 + 3s, so it is still
    // there at 7 s and gone at 8 s.
    browsers.tick(T0 + 7s);
    ASSERT_TRUE(body.notice);
    EXPECT_EQ(body.notice->text, "Claude Code asked to click. Acting on pages is off for it.");
    // Cleared to show that the end of a notice asks for a redraw by itself.
    body.dirty = false;
    browsers.tick(T0 + 8s);
    EXPECT_FALSE(body.notice);
    EXPECT_TRUE(body.dirty);
    browsers.say(404, "nobody", T0);
}

TEST(BrowserCardsTest, ThePointerLandsOnTheFittedPage)
{
    BrowserBody body;
    body.size_w = 960;
    body.size_h = 620;
    body.viewport_w = 1280;
    body.viewport_h = 720;
    // The page box is 958 by 534: the card less 2 in width and 86 in height. The height is the
    // tighter fit, 534 / 720 = 0.7417 against 958 / 1280 = 0.7484, so the page fills the height
    // and is centred across.
    double s = 534.0 / 720.0;
    for (auto [x, y] : { std::pair { 0.0, 0.0 }, std::pair { 100.0, 50.0 }, std::pair { 1280.0, 720.0 } }) {
        auto [cx, cy] = body.card_point(x, y);
        EXPECT_NEAR(cx, 1 + (958 - 1280 * s) / 2 + s * x, 1e-9);
        EXPECT_NEAR(cy, 65 + s * y, 1e-9);
    }
    // At that scale the page is 949.33 wide; half of the 8.67 left over is 4.333, and the card's
    // edge of 1 makes 5.333.
    EXPECT_NEAR(body.card_point(0, 0).first, 5.333, 0.001);

    // The box has no width left, so the scale is 0 and each page point falls on the centre of the
    // box: 1 across and 65 + 534 / 2 down.
    body.size_w = 2;
    EXPECT_EQ(body.card_point(500, 500), (std::pair { 1.0, 65 + 267.0 }));
    // Without a viewport there is no scale to work out, and the point is only moved by the box's
    // corner, which also avoids a division by zero.
    body.viewport_w = 0;
    EXPECT_EQ(body.card_point(10, 20), (std::pair { 11.0, 85.0 }));
    body.size_w = 960;
    EXPECT_EQ(body.page_size(), (std::pair { 958, 534 }));
    // The card is smaller than its own frame; the page size is held at 1 by 1 instead of going
    // negative.
    body.size_w = 1;
    body.size_h = 3;
    EXPECT_EQ(body.page_size(), (std::pair { 1, 1 }));
}

TEST(BrowserCardsTest, PointerChangesCarryTheCardPoint)
{
    // A card whose host is up, driven to a click's pointer through the registry.
    scene::Scene scene;
    uint64_t card = add_browser(scene, "https://a.example/", 960, 620, 1280, 720);
    Browsers browsers("/tmp/p");
    browsers.sync(scene);
    BrowserBody& body = *browsers.find(card);
    // Stands in for a page host that is up, so that the job starts instead of being answered with
    // an error.
    body.host_started = true;
    body.ready = true;
    Asked job = ask(browsers, card, agent::Ask { agent::Click { agent::Point { 100, 100 } } });
    // The first tick sends the job's script and leaves the job waiting; the second one, after the
    // answer is put in, reads it and reports the pointer.
    browsers.tick(T0);
    agent::Job* front = body.jobs.front();
    ASSERT_TRUE(front && front->waiting);
    // JSON within JSON: the value is itself the text the page script returned. Its label is link
    // "Next", and the caption uses only the quoted part.
    front->answer = agent::Answer(std::string(R"({"result":{"value":"{\"label\":\"link \\\"Next\\\"\"}"}})"));
    auto changes = browsers.tick(T0);
    ASSERT_EQ(changes.size(), 1u);
    const auto& pointer = std::get<Pointer>(changes[0]);
    EXPECT_EQ(pointer.pointing.caption, "clicking Next");
    EXPECT_EQ(pointer.card, card);
    EXPECT_FALSE(pointer.live);
    // The point (100, 100) scaled by 0.7417 is 74.17 each way, which gives about 79.5 across and
    // 139.17 down.
    EXPECT_NEAR(pointer.card_x, 5.333 + 100 * 534.0 / 720.0, 0.001);
    EXPECT_NEAR(pointer.card_y, 65 + 100 * 534.0 / 720.0, 0.001);
    EXPECT_EQ(body.keep_alive, T0 + 6s);

    // The job is still at the front after its answer: it waits for the pointer to arrive, and this
    // call sets the time at which it goes on.
    browsers.pointer_due(card, T0 + 200ms);
    EXPECT_EQ(body.jobs.front()->due, T0 + 200ms);
}

TEST(BrowserCardsTest, PageSizingSettlesScaleAndOrigin)
{
    scene::Scene scene;
    uint64_t card = add_browser(scene, "https://a.example/", 960, 640, 1000, 500);
    Browsers browsers("/tmp/p");
    browsers.sync(scene);
    uint64_t live[] = { card };
    browsers.set_live(live);
    BrowserBody& body = *browsers.find(card);
    body.host_started = true;
    body.ready = true;
    body.measure = Measure::of({ 10, 20, 1000, 500 }, 2.0);
    EXPECT_EQ(body.measure->w, 2000);

    browsers.tick(T0);
    // The first measure is taken at once, with no settling time, since there is no older scale to
    // keep.
    EXPECT_FALSE(body.sizing.initial);
    EXPECT_EQ(body.sizing.scale, 2.0);
    EXPECT_EQ(body.sizing.generation, 1u);
    // The size has been asked for but the page is shown only 500 ms later, and until then the card
    // does not take the pointer.
    EXPECT_FALSE(body.shown);
    browsers.tick(T0 + 500ms);
    EXPECT_TRUE(body.shown);
    EXPECT_TRUE(browsers.takes_pointer(card));

    // A zoom changes the scale only after it held for 250 ms.
    body.measure = Measure::of({ 10, 20, 1000, 500 }, 3.0);
    // The new scale is first seen here, so its 250 ms run from T0 + 1s and not from the moment the
    // measure was set.
    browsers.tick(T0 + 1s);
    EXPECT_EQ(body.sizing.scale, 2.0);
    browsers.tick(T0 + 1249ms);
    EXPECT_EQ(body.sizing.scale, 2.0);
    browsers.tick(T0 + 1250ms);
    EXPECT_EQ(body.sizing.scale, 3.0);
    EXPECT_EQ(body.sizing.generation, 2u);
    // The scale asked for and the scale on show differ for another 500 ms, until T0 + 1750ms.
    EXPECT_EQ(body.sizing.shown_scale, 2.0);
    browsers.tick(T0 + 1750ms);
    EXPECT_EQ(body.sizing.shown_scale, 3.0);
    EXPECT_EQ(body.facts().scale, 3.0);

    // A moved page box is taken after 120 ms, or at once by a press.
    body.measure = Measure::of({ 50, 20, 1000, 500 }, 3.0);
    browsers.tick(T0 + 2s);
    // Origins are in scaled pixels: the old box at 10 times 3.0 gives 30, and the moved one at 50
    // gives 150.
    EXPECT_EQ(body.sizing.origin_x, 30);
    browsers.tick(T0 + 2120ms);
    EXPECT_EQ(body.sizing.origin_x, 150);
    body.measure = Measure::of({ 60, 20, 1000, 500 }, 3.0);
    // Only the left button takes the new box at once, as a click aimed with the old origin would
    // land beside its target. No tick is needed: 60 times 3.0 is 180 right after the press.
    body.press(Button::Middle);
    EXPECT_EQ(body.sizing.origin_x, 150);
    body.press(Button::Left);
    EXPECT_EQ(body.sizing.origin_x, 180);
    EXPECT_TRUE(body.page_focused);

    // Hiding and showing again asks for a new measure.
    browsers.set_live({});
    // Hiding keeps the last measure. It is dropped on showing again, because the card may have
    // moved in the meantime.
    EXPECT_TRUE(body.measure);
    browsers.set_live(live);
    EXPECT_FALSE(body.measure);
    EXPECT_TRUE(body.resize_pending);
}

TEST(BrowserCardsTest, MeasureRoundsHalvesTowardZero)
{
    // Scaled by 2, the corner is at 0.5 and 1.5; both halves go down, to 0 and 1.
    Measure m = Measure::of({ 0.25, 0.75, 10.5, 3 }, 2.0);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 1);
    EXPECT_EQ(m.w, 21);
    EXPECT_EQ(m.h, 6);
    // The page is scaled by 1.5 and then by 0.5, and the offset by 1.5 alone: 4 gives 6 and -3
    // gives -4.5, while the corner at 10 gives 7.5.
    Measure scaled = Measure::of({ 10, 10, 100, 50 }, 1.5, 0.5, 4, -3);
    // 7.5 and -4.5 go toward zero.
    EXPECT_EQ(scaled.x, 6 + 7);
    EXPECT_EQ(scaled.y, -4 + 7);
    EXPECT_EQ(scaled.w, 75);
    // A half below zero goes up to 0, and negative sizes are held at 0.
    Measure negative = Measure::of({ -0.5, 0, -5, -5 }, 1.0);
    EXPECT_EQ(negative.x, 0);
    EXPECT_EQ(negative.w, 0);
    EXPECT_EQ(negative.h, 0);
}

TEST(BrowserCardsTest, HostWireWritesTheRequest)
{
    HostWire wire;
    // The caller picks the id, and the wire writes it first, ahead of the method and its
    // parameters.
    wire.call(3, "Page.captureScreenshot", platform::json::Object { { "format", "jpeg" } });
    EXPECT_EQ(wire.last(), R"({"id":3,"method":"Page.captureScreenshot","params":{"format":"jpeg"}})");
}

} // namespace
} // namespace canvas::browser::card
