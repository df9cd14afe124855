// Browser tool calls on the canvas side: which card a call means, rights and blocked sites with the
// card's notice, new cards beside the caller's last one, and browser_list's lines.
#include "canvas/browser/route.hpp"

#include "browser_test_util.hpp"

#include <gtest/gtest.h>

namespace canvas::browser::route {
namespace {

namespace scene = orvilan_canvas_core::scene;
using namespace std::chrono_literals;
using testing_util::json_of;

// Calls and frames all get this one instant, so no time passes between a call and the frame that
// serves it.
const Instant T0 = Instant {} + 50s;
// What a job answers here once a card has been settled on, as no page can be made in these tests.
// Getting it means the routing went through; it does not say which card was taken.
const std::string NO_PAGE = "The card has no page: A browser card needs Windows and its WebView2 runtime.";

// A canvas that is no more than a scene. It notes each request for a new card, so a test can check
// the place asked for and also that no card was asked for.
class FakeHost : public Host {
public:
    const scene::Scene& scene() const override { return model; }
    std::optional<uint64_t> add_browser(
        std::optional<orvilan_canvas_core::geom::V2> centre, const std::string& address) override
    {
        // Noted as it came, before the default goes in, so that "no place given" stays distinct
        // from a real place.
        centres.push_back(centre);
        // The centre becomes a top left corner by taking off half of 960 × 640; the default of
        // 480, 320 therefore puts the card at 0, 0.
        auto at = centre.value_or(orvilan_canvas_core::geom::V2 { 480, 320 });
        return model.insert(scene::NodeKind::Browser { address }, { at.x - 480, at.y - 320, 960, 640 }).value;
    }
    // Puts a card straight into the scene, past `add_browser`, so `centres` only counts cards that
    // a tool asked for.
    uint64_t browser(std::string url, std::string label = {})
    {
        auto id = model.insert(scene::NodeKind::Browser { std::move(url) }, { 100, 200, 960, 640 });
        model.update(id, [&](scene::Node& node) { node.label = std::move(label); });
        return id.value;
    }

    scene::Scene model;
    std::vector<std::optional<orvilan_canvas_core::geom::V2>> centres;
};

struct Rig {
    Rig() { access.claude.act = true; }

    /// Calls the tool and runs one frame; the answer, if one came.
    std::optional<mcp::Reply> call(
        std::string_view tool, std::string_view arguments, std::string client = "claude-code")
    {
        auto channel = platform::bounded_channel<mcp::Reply>(1);
        tools.call(agent::By::of(std::move(client)), tool, json_of(arguments), std::move(channel.sender),
            access, host, T0);
        // A refusal can come from the call itself, but a job that needs a page is answered in the
        // frame, so the channel is read after both.
        tools.frame(host.scene(), T0);
        auto got = channel.receiver.try_recv();
        // Does not wait: an answer that is not there after one frame gives nullopt, which equals
        // no reply and so fails the comparison.
        return got ? got.take() : std::nullopt;
    }

    BrowserTools tools { "/tmp/profile" };
    access::Access access;
    FakeHost host;
};

TEST(BrowserRouteTest, ListingTheCards)
{
    Rig rig;
    EXPECT_EQ(rig.call("browser_list", "{}"),
        mcp::Reply::text("The canvas has no browser card. browser_open adds one."));
    uint64_t a = rig.host.browser("https://docs.example/a", "  Docs  ");
    rig.access.blocked = { "bank.example" };
    std::string list = card_list(rig.host.scene(), rig.access);
    EXPECT_EQ(list,
        "Browser cards on the canvas: 1. Their titles and addresses come from the web.\nCard "
            + std::to_string(a) + ": https://docs.example/a (Docs)");
    // A blocked entry covers hosts below it too: bank.example catches login.bank.example. The line
    // then shows the host alone, without the scheme and the path /x.
    uint64_t b = rig.host.browser("https://login.bank.example/x");
    uint64_t c = rig.host.browser("about:blank");
    list = card_list(rig.host.scene(), rig.access);
    EXPECT_TRUE(list.starts_with("Browser cards on the canvas: 3."));
    EXPECT_NE(list.find("\nCard " + std::to_string(b) + ": login.bank.example (blocked for agents)"),
        std::string::npos);
    EXPECT_NE(list.find("\nCard " + std::to_string(c) + ": about:blank"), std::string::npos);

    // The list needs the Read right as well, and the refusal takes the place of the whole list.
    rig.access.claude.read = false;
    EXPECT_EQ(rig.call("browser_list", "{}"),
        mcp::Reply::error(
            access::Refusal { access::Refusal::Off { access::Right::Read, access::Who::Claude } }.said()));
}

// The order of choice is the card given, then the one this client used last, then the only card
// there is. With none of these the call is an error, never a guess.
TEST(BrowserRouteTest, WhichCardAJobMeans)
{
    Rig rig;
    EXPECT_EQ(rig.call("browser_read", "{}"),
        mcp::Reply::error("The canvas has no browser card. browser_open adds one."));
    uint64_t first = rig.host.browser("https://a.example/");
    // The single card needs no naming. This call also makes it Claude's last card, which the later
    // call without a card relies on.
    EXPECT_EQ(rig.call("browser_read", "{}"), mcp::Reply::error(NO_PAGE));
    uint64_t second = rig.host.browser("https://b.example/");
    // What was used last is kept per client: Codex has used no card yet, so two cards leave it
    // without an answer.
    EXPECT_EQ(rig.call("browser_read", "{}", "codex"),
        mcp::Reply::error(
            "The canvas has more than one browser card: say which with card. browser_list has them."));
    // The client that used a card before keeps to it; a card given wins.
    EXPECT_EQ(rig.call("browser_read", "{}"), mcp::Reply::error(NO_PAGE));
    EXPECT_EQ(rig.call("browser_read", "{\"card\":" + std::to_string(second) + "}", "codex"),
        mcp::Reply::error(NO_PAGE));
    // Works without a card now, because the call before made the second one Codex's own.
    EXPECT_EQ(rig.call("browser_read", "{}", "codex"), mcp::Reply::error(NO_PAGE));
    // This was Claude's last card. A remembered card that is gone must not fail the call; the
    // choice moves on to the next rule.
    rig.host.model.remove(scene::NodeId { first });
    EXPECT_EQ(rig.call("browser_read", "{}"), mcp::Reply::error(NO_PAGE)) << "the only card left";
    // A card named outright gets no such fallback, even with just one card left.
    EXPECT_EQ(rig.call("browser_screenshot", "{\"card\":" + std::to_string(first) + "}"),
        mcp::Reply::error(
            "There is no browser card " + std::to_string(first) + ". browser_list has the cards."));
    // The id is in the scene but belongs to a note, so it is answered like an id that does not
    // exist.
    uint64_t note = rig.host.model.insert(scene::NodeKind::Note {}, { 0, 0, 10, 10 }).value;
    EXPECT_EQ(rig.call("browser_console", "{\"card\":" + std::to_string(note) + "}"),
        mcp::Reply::error(
            "There is no browser card " + std::to_string(note) + ". browser_list has the cards."));
    EXPECT_EQ(rig.call("browser_nope", "{}"), mcp::Reply::error(R"(there is no tool "browser_nope")"));
}

// A refusal has two outcomes: the agent gets the reason as an error, and the card gets a notice
// that names the client and what it asked for.
TEST(BrowserRouteTest, RefusalsShowOnTheCard)
{
    Rig rig;
    uint64_t card = rig.host.browser("https://shop.example/cart");
    rig.access.codex.act = false;
    // The name codex-cli falls under Codex's switches. The right is checked before a page is
    // needed, or the answer would be NO_PAGE.
    auto refused = rig.call("browser_click", R"({"ref":3})", "codex-cli");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is_error);
    EXPECT_EQ(*refused,
        mcp::Reply::error(
            access::Refusal { access::Refusal::Off { access::Right::Act, access::Who::Codex } }.said()));
    // No call has reached this card before, so the refused one must itself have made the entry
    // found here.
    EXPECT_EQ(rig.tools.browsers().find(card)->notice->text,
        "Codex asked to click. Acting on pages is off for it.");

    // A client of no known name falls under `other`, and its own name, trimmed of spaces, stands
    // in the notice.
    rig.access.other.read = false;
    rig.call("browser_read", "{}", "  some-tool  ");
    EXPECT_EQ(rig.tools.browsers().find(card)->notice->text,
        "some-tool asked to read this page. Reading pages is off for it.");

    rig.access.blocked = { "shop.example" };
    auto blocked = rig.call("browser_screenshot", "{}");
    EXPECT_EQ(
        blocked, mcp::Reply::error(access::Refusal { access::Refusal::Blocked { "shop.example" } }.said()));
    EXPECT_EQ(rig.tools.browsers().find(card)->notice->text,
        "Claude Code asked to take a picture of this page. This site is on the blocked list.");

    // An open is checked against where it goes as well.
    rig.access.blocked = { "bank.example" };
    // The new list no longer holds shop.example, so only the address asked for can cause this
    // refusal. With `here` the call is about the existing card, which gets the notice.
    auto going = rig.call("browser_open", R"({"url":"https://bank.example/","here":true})");
    EXPECT_EQ(
        going, mcp::Reply::error(access::Refusal { access::Refusal::Blocked { "bank.example" } }.said()));
    EXPECT_EQ(rig.tools.browsers().find(card)->notice->text,
        "Claude Code asked to open an address. This site is on the blocked list.");
    // Without `here` a card would be added. `centres` staying empty shows that the address is
    // checked before the host is asked.
    EXPECT_EQ(rig.call("browser_open", R"({"url":"https://bank.example/"})"),
        mcp::Reply::error(access::Refusal { access::Refusal::Blocked { "bank.example" } }.said()));
    EXPECT_EQ(rig.host.centres.size(), 0u);
}

TEST(BrowserRouteTest, OpenAddsACardBesideTheCallersLastOne)
{
    Rig rig;
    // The card is added and stays although the answer is an error: only its page is lacking. The
    // next open is placed by it.
    EXPECT_EQ(rig.call("browser_open", R"({"url":"example.org"})"), mcp::Reply::error(NO_PAGE));
    ASSERT_EQ(rig.host.centres.size(), 1u);
    EXPECT_FALSE(rig.host.centres[0]);
    EXPECT_EQ(rig.call("browser_open", R"({"url":"localhost:3000"})"), mcp::Reply::error(NO_PAGE));
    ASSERT_EQ(rig.host.centres.size(), 2u);
    ASSERT_TRUE(rig.host.centres[1]);
    // The first card covers x 0 to 960 and y 0 to 640. A gap of 24 and half a width more give the
    // centre 1464, 320, level with the first.
    EXPECT_EQ(*rig.host.centres[1], (orvilan_canvas_core::geom::V2 { 0 + 960 + 24 + 480, 0 + 320 }));

    rig.access.claude.act = false;
    EXPECT_EQ(rig.call("browser_open", R"({"url":"example.org"})"),
        mcp::Reply::error(
            access::Refusal { access::Refusal::Off { access::Right::Act, access::Who::Claude } }.said()));
    EXPECT_EQ(rig.host.centres.size(), 2u);

    // A canvas that cannot add cards says so.
    rig.access.claude.act = true;
    BrowserTools bare;
    struct NoCards : Host {
        const scene::Scene& scene() const override { return model; }
        scene::Scene model;
    } no_cards;
    // No frame is run here: a card that cannot be added is answered within the call.
    auto channel = platform::bounded_channel<mcp::Reply>(1);
    bare.call(agent::By::of("claude"), "browser_open", json_of(R"({"url":"example.org"})"),
        std::move(channel.sender), rig.access, no_cards, T0);
    EXPECT_EQ(*channel.receiver.try_recv(), mcp::Reply::error("The card could not be added."));
}

TEST(BrowserRouteTest, WithoutADataFolderCardsSaySo)
{
    BrowserTools tools;
    FakeHost host;
    access::Access access;
    uint64_t card = host.browser("https://a.example/");
    auto channel = platform::bounded_channel<mcp::Reply>(1);
    tools.call(
        agent::By::of("claude"), "browser_read", json_of("{}"), std::move(channel.sender), access, host, T0);
    // The call only queues the job; the lack of a folder comes to light in the frame, which sends
    // the answer and leaves the reason on the card.
    EXPECT_TRUE(channel.receiver.try_recv().is_empty());
    EXPECT_TRUE(tools.frame(host.scene(), T0).empty());
    EXPECT_EQ(*channel.receiver.try_recv(),
        mcp::Reply::error("The card has no page: There is no data folder to keep the browser's profile in."));
    EXPECT_EQ(tools.browsers().find(card)->message, std::string(card::NO_DATA_FOLDER));
}

} // namespace
} // namespace canvas::browser::route
