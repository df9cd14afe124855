/*
 * Drives a canvas view through a test harness and checks what agents may do on it and what the
 * user sees of them. A tool call goes through the view with a one-place reply channel; the test
 * then reads the reply and compares the scene, undo history, pointers and saved JSON files. Grants
 * must be set before a call that needs them, and a scripted roster must be handed over as the view
 * opens. After that, tests change the roster's fields and advance time, because the view picks up
 * members, moves and trail rows as its clock runs.
 */
#include "canvas/tests/fake_tokens.hpp"
#include "canvas/tests/test_json.hpp"
#include "canvas/tests/view/canvas_harness.hpp"

#include "canvas/view/agents.hpp"
#include "canvas/view/paint.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window_detail.hpp"

#include <QImage>

#include <functional>

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;
using scene::NodeKind;

// A roster whose answers are plain public fields. The test and the view share one object, so a
// field changed between two waits is what the view reads the next time it asks.
class ScriptedRoster final : public agents::Roster {
public:
    std::vector<agents::Member> shown;
    std::vector<agents::Move> moves;
    std::vector<agents::Member> members() const override { return shown; }
    // Hands the queued moves over and leaves the list empty, so a move set once is played once
    // however many ticks follow. The elapsed time is ignored: a script has no timing of its own.
    std::vector<agents::Move> take_moves(std::chrono::nanoseconds) override
    {
        return std::exchange(moves, {});
    }
    std::optional<std::string> pinned;
    // Keeps the last value alone, nullopt included, so a test can compare it with the agent that
    // is followed.
    void pin(const std::optional<std::string>& agent) override { pinned = agent; }
    std::vector<agents::TrailRow> tasks_trail;
    // Rows exist for the Tasks kind alone; other kinds get an empty list, so adding a row can
    // change no other card's trail.
    std::vector<agents::TrailRow> trail(scene::PanelKind kind) const override
    {
        return kind == scene::PanelKind::Tasks ? tasks_trail : std::vector<agents::TrailRow> {};
    }
};

// The roster exists from the start but reaches the view through open_with_roster() alone. After a
// plain open() its fields have no effect.
struct AgentHarness : CanvasHarness {
    std::shared_ptr<ScriptedRoster> roster = std::make_shared<ScriptedRoster>();

    // Starts from the harness's usual options and replaces just the roster, so the rest of the
    // set-up is the same as for other tests.
    void open_with_roster()
    {
        ViewOptions made = options();
        made.roster = roster;
        open(made);
    }
    // Runs the call inside a view update and returns the receiving end, so a test can let time
    // pass before it looks for the answer. The client name is fixed to "claude-code", which is why
    // the tests set the grants under `access().claude`. The channel has room for one reply, as a
    // call gets one.
    platform::Receiver<mcp::Reply> call(std::string tool, std::string_view arguments)
    {
        auto [reply, answer] = platform::bounded_channel<mcp::Reply>(1);
        view->update(app.app(), [&](CanvasView& v, Cx& cx) {
            v.agent_call(
                mcp::Call { std::move(reply), "claude-code", tool, canvas::testing::json_of(arguments) }, cx);
        });
        return std::move(answer);
    }
    // Looks without waiting: nullopt means that no reply has come yet. A reply is taken out of the
    // channel, so a second look at the same receiver does not find it again; keep the result.
    static std::optional<mcp::Reply> answered(platform::Receiver<mcp::Reply>& answer)
    {
        auto reply = answer.try_recv();
        return reply ? reply.take() : std::nullopt;
    }
    // Expects text as the first part and throws if there is no part or if it is a picture. Replies
    // to canvas_capture put the picture first, so they are read by hand.
    static std::string text_of(const mcp::Reply& reply)
    {
        return std::get<mcp::Text>(reply.content.at(0)).text;
    }
};

TEST(CanvasAgents, AnAgentsDrawingIsOneUndoStepAndWaitsForTheUsersDrag)
{
    AgentHarness h;
    h.open();
    h.state().bridge().access().claude.draw = true;
    // The scene opens with starter nodes, so the counts below are relative to this one.
    size_t before = h.editor().scene.size();

    auto made = h.call("canvas_create", R"({"kind":"note","x":40,"y":900,"text":"from an agent"})");
    // No time is advanced before this: with no drag going on, the call is answered within the
    // update that brought it.
    auto reply = h.answered(made);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->is_error) << h.text_of(*reply);
    EXPECT_EQ(h.editor().scene.size(), before + 1);
    h.key("ctrl-z");
    EXPECT_EQ(h.editor().scene.size(), before) << "one step of the user's undo";

    // While the user drags a card the call waits; it runs on the first tick after the drop.
    auto camera = h.editor().camera;
    // The canvas point 40 right of and 10 below the card's corner, turned into window units:
    // subtract the pan, then multiply by the zoom. With a card at x 100, a pan of 60 and a zoom of
    // 0.5 that is (140 - 60) * 0.5 = 40.
    auto card = h.editor().scene.iter().front()->rect;
    gui::Point title { float((card.x + 40 - camera.pan.x) * camera.zoom),
        float((card.y + 10 - camera.pan.y) * camera.zoom) };
    h.window->mouse_move(title);
    h.window->mouse_down(title);
    // The button stays down until mouse_up further on, so the next call arrives in the middle of
    // the drag.
    h.window->mouse_move({ title.x + 40, title.y + 30 });
    auto held = h.call("canvas_create", R"({"kind":"note","x":40,"y":900,"text":"held"})");
    h.wait(3s);
    EXPECT_FALSE(h.answered(held)) << "still dragging";
    h.window->mouse_up({ title.x + 40, title.y + 30 });
    h.wait(40ms);
    auto after = h.answered(held);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->is_error);
    // The first note was undone, so the one node above the starting count is the held one.
    EXPECT_EQ(h.editor().scene.size(), before + 1);

    // Reading answers from the scene, and a picture is a PNG.
    auto described = h.call("canvas_describe", "{}");
    auto text = h.answered(described);
    ASSERT_TRUE(text);
    EXPECT_NE(h.text_of(*text).find("\"held\""), std::string::npos) << h.text_of(*text);
    // The picture is drawn on the background pool.
    auto picture = h.call("canvas_capture", "{}");
    std::optional<mcp::Reply> shot;
    // Lets the background work finish, then looks again. The limit of 100 rounds makes a reply
    // that never comes fail the assertion below instead of hanging the test.
    for (int wait = 0; wait < 100 && !shot; ++wait) {
        h.app.run_until_idle();
        shot = h.answered(picture);
    }
    ASSERT_TRUE(shot);
    ASSERT_FALSE(shot->is_error);
    bool has_png = false;
    for (const auto& part : shot->content)
        if (const auto* image = std::get_if<mcp::Image>(&part))
            has_png = image->mime_type == "image/png";
    EXPECT_TRUE(has_png);

    // Without the draw grant the edit is refused and nothing changes.
    h.state().bridge().access().claude.draw = false;
    auto refused = h.call("canvas_create", R"({"kind":"note","x":0,"y":0})");
    EXPECT_TRUE(h.answered(refused)->is_error);
    EXPECT_EQ(h.editor().scene.size(), before + 1);
}

TEST(CanvasAgents, TheAccessPanelSwitchesTheServerCopiesAndKeepsTheGrants)
{
    AgentHarness h;
    h.open();
    h.click("canvas-access");
    h.wait(300ms);
    ASSERT_TRUE(h.window->find("canvas-access-panel"));
    EXPECT_EQ(h.window->find("canvas-access-status")->text(), "Off: no agent can reach the canvas");
    EXPECT_FALSE(h.window->find("canvas-access-copy-token")) << "the lower part shows only while on";

    h.click("canvas-access-enabled");
    h.wait(300ms);
    // The server exists only while access is on: this pointer is null before the switch and again
    // after it is turned off at the end.
    mcp::Server* server = h.state().bridge().server();
    ASSERT_TRUE(server);
    EXPECT_EQ(h.window->find("canvas-access-status")->text(),
        "Listening on 127.0.0.1:" + std::to_string(server->port()) + ", for this PC only");
    auto saved = testing::read_file(h.data_root() / "canvas-agents.json");
    EXPECT_NE(saved.find("\"enabled\": true"), std::string::npos) << saved;

    h.click("canvas-access-copy-token");
    auto copied = h.app.app().read_from_clipboard();
    ASSERT_TRUE(copied);
    const auto* entry = copied->find(gui::ClipboardEntry::Kind::Text);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text, h.state().bridge().access().token);
    // The first value tells which copy button carries the check mark; the token's is number 1.
    EXPECT_EQ(h.state().access_copied->first, 1);
    h.wait(1700ms);
    EXPECT_FALSE(h.state().access_copied) << "the check mark goes after 1.6 s";

    // The draw toggle of Codex (the second client row) is written to the file.
    EXPECT_FALSE(h.state().bridge().access().codex.draw);
    h.click("canvas-access-draw-1");
    EXPECT_TRUE(h.state().bridge().access().codex.draw);
    EXPECT_NE(testing::read_file(h.data_root() / "canvas-agents.json").find("draw"), std::string::npos);

    // Blocked sites change when the user presses Enter in the field, not while typing.
    h.click("canvas-access-blocked");
    // The two entries differ in case and in the space after the comma. They must come out as one
    // lower-case host, so the list below holds a single "bank.example".
    h.window->type("Bank.example, bank.EXAMPLE");
    h.wait(100ms);
    EXPECT_TRUE(h.state().bridge().access().blocked.empty());
    h.key("enter");
    EXPECT_EQ(h.state().bridge().access().blocked, std::vector<std::string> { "bank.example" });
    EXPECT_NE(
        testing::read_file(h.data_root() / "canvas-agents.json").find("bank.example"), std::string::npos);
    // With the file gone, any save would bring it back. That it stays away after a second Enter on
    // the same text proves that an unchanged list is not written.
    std::filesystem::remove(h.data_root() / "canvas-agents.json");
    h.key("enter");
    EXPECT_FALSE(std::filesystem::exists(h.data_root() / "canvas-agents.json")) << "no change, nothing saved";

    h.click("canvas-access-enabled");
    h.wait(300ms);
    EXPECT_FALSE(h.state().bridge().server());
}

// The columns, as a share of the picture's width, where the text's ink ends.
double inked_to(const std::vector<uint8_t>& png)
{
    // One fixed 32-bit format lets the pixels be compared as plain numbers, whatever format the
    // PNG decodes to.
    QImage picture = QImage::fromData(png.data(), int(png.size())).convertToFormat(QImage::Format_RGB32);
    // The corner pixel stands for the background, so this works for pictures whose text leaves
    // that corner free.
    QRgb ground = picture.pixel(0, 0);
    // Becomes the count of columns up to and including the last inked one, hence x + 1; it stays 0
    // when nothing is drawn. In a picture 200 wide whose last ink is in column 159, the result is
    // 160 / 200 = 0.8.
    int right = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != ground)
                right = std::max(right, x + 1);
    // A share instead of a pixel count, so that pictures drawn at different zooms can be compared
    // directly.
    return double(right) / double(picture.width());
}

TEST(CanvasAgents, TextMadeWithoutAWidthStaysOnOneLineAtEveryZoom)
{
    AgentHarness h;
    h.open();
    h.state().bridge().access().claude.draw = true;
    const std::string words = "Deploy the gateway before the migration window closes tonight";
    for (double size : { 16.0, 14.0, 13.0 }) {
        SCOPED_TRACE(size);
        auto made = h.call("canvas_create",
            R"({"kind":"text","x":40,"y":40,"text":")" + words + R"(","text_size":)" + std::to_string(size)
                + "}");
        auto reply = h.answered(made);
        ASSERT_TRUE(reply);
        ASSERT_FALSE(reply->is_error) << h.text_of(*reply);
        // Keeps the last text node in scene order. Each round undoes its own text at the end, so
        // an earlier size's node is not there to be picked up.
        const scene::Node* text = nullptr;
        for (const auto* node : h.editor().scene.iter())
            if (node->kind.is<NodeKind::Text>())
                text = node;
        ASSERT_TRUE(text);
        const scene::NodeId ids[] = { text->id };
        double whole = inked_to(paint::png_picture(h.editor().scene, ids, text->rect, 1.0));
        // The line should fill most of its own box. This also keeps the comparison below from
        // passing on pictures that are all blank, which would agree at 0. With a share of 0.95
        // here, the other zooms may give 0.93 to 0.97; a word that wrapped away would shorten the
        // line by more.
        ASSERT_GT(whole, 0.8);
        // Drawn at another size, the text runs wider in its box, and a real font's hinting then wraps
        // its last words to a line the box cuts off.
        for (double zoom : { 0.75, 0.5, 1.5 })
            EXPECT_NEAR(inked_to(paint::png_picture(h.editor().scene, ids, text->rect, zoom)), whole, 0.02)
                << "at " << zoom;
        // Removes this round's text, so the next size starts from the same scene.
        h.key("ctrl-z");
    }
}

TEST(CanvasAgents, TheAccessPanelClosesOnEscapeAndOnAClickOnTheCanvas)
{
    AgentHarness h;
    h.open();
    // Both ways run in the same window, so the second round also shows that the panel opens again
    // after it was closed.
    for (bool by_key : { true, false }) {
        SCOPED_TRACE(by_key ? "escape" : "click");
        h.click("canvas-access");
        h.wait(300ms);
        ASSERT_TRUE(h.window->find("canvas-access-panel"));
        if (by_key) {
            h.key("escape");
        } else {
            h.click("canvas-access-status");
            EXPECT_TRUE(h.state().access_open) << "a click inside keeps it";
            // The bounds are read while the panel is still there. The click then lands 200 to the
            // left of its left edge and 200 below its bottom edge: a panel at (900, 60) that is
            // 400 high gives (700, 660).
            auto panel = h.window->find("canvas-access-panel")->bounds();
            h.window->click({ panel.origin.x - 200, panel.origin.y + panel.size.height + 200 });
        }
        // The open flag and the element are separate: the panel may still be in the window for a
        // moment after the flag changes, so time passes before both are checked.
        h.wait(300ms);
        EXPECT_FALSE(h.state().access_open);
        EXPECT_FALSE(h.window->find("canvas-access-panel"));
    }
}

TEST(CanvasAgents, TheAccessPanelSaysWhileTheKeyringIsLockedOrMissingAndTheServerWaits)
{
    AgentHarness h;
    auto tokens = std::make_shared<access::testing::FakeTokens>();
    tokens->kept = std::string(48, 'b');
    // Waiting stands for a keyring that is there but locked: the token exists, yet it can't be
    // used so far.
    tokens->state = access::Kept::Waiting;
    ViewOptions made = h.options();
    made.tokens = tokens;
    std::filesystem::create_directories(h.data_root());
    // Written before the view opens, so access is already switched on when it starts. The stream
    // is a temporary that closes at the end of this statement, so the text is on disk by the time
    // open() runs.
    std::ofstream(h.data_root() / "canvas-agents.json") << R"({"enabled": true})";
    h.open(made);
    h.click("canvas-access");
    h.wait(300ms);
    // Access is on in the file, but a server started now would have no kept token to go by, so it
    // has to wait.
    EXPECT_FALSE(h.state().bridge().server());
    ASSERT_TRUE(h.window->find("canvas-access-keyring"));
    EXPECT_EQ(h.window->find("canvas-access-keyring")->text(),
        "Waiting for the keyring to open: the server starts with its kept token once it is unlocked.");
    // Nothing to copy yet: the buttons are dimmed and a click copies nothing.
    auto copied_text = [&] {
        // Gives an empty string both when the clipboard holds nothing and when it holds no text
        // entry, so the checks below can compare strings without a null test.
        auto item = h.app.app().read_from_clipboard();
        auto* entry = item ? item->find(gui::ClipboardEntry::Kind::Text) : nullptr;
        return entry ? entry->text : std::string();
    };
    // A marker: if a dimmed button copied anything, even an empty text, "before" would be gone.
    h.app.app().write_to_clipboard(gui::ClipboardItem::text("before"));
    for (const char* id :
        { "canvas-access-copy-address", "canvas-access-copy-token", "canvas-access-copy-command" }) {
        ASSERT_TRUE(h.window->find(id)) << id;
        EXPECT_FLOAT_EQ(h.window->find(id)->style().opacity, 0.35f) << id;
        h.click(id);
        EXPECT_EQ(copied_text(), "before") << id;
    }

    // Plays the unlocking of the keyring. The server must then start by itself, with no further
    // click and no second switch.
    tokens->settle(access::Kept::Known);
    h.wait(100ms);
    ASSERT_TRUE(h.state().bridge().server());
    EXPECT_EQ(h.state().bridge().access().token, std::string(48, 'b'));
    h.click("canvas-access-copy-token");
    EXPECT_EQ(copied_text(), std::string(48, 'b'));
    EXPECT_FALSE(h.window->find("canvas-access-keyring"));
    // The kept token is taken as it is; nothing is written back to the store on the way.
    EXPECT_EQ(tokens->writes, 0);

    // The state changes while the server is running: the notice has to return with its other text,
    // and the status line must not turn this into a failure.
    tokens->settle(access::Kept::InMemory);
    h.wait(100ms);
    ASSERT_TRUE(h.window->find("canvas-access-keyring"));
    EXPECT_EQ(h.window->find("canvas-access-keyring")->text(),
        "No keyring answers on this system, so the token is kept in memory only and changes when ORVILAN "
        "next starts.");
    EXPECT_EQ(h.window->find("canvas-access-status")->text().find("Failed"), std::string::npos);
}

TEST(CanvasAgents, TheAgentsButtonFollowsEachAgentInTurnAndTheCameraKeepsItsPointerInView)
{
    AgentHarness h;
    // Starts with no members, to see the button in its dimmed form first; they are added below
    // while the view is open.
    h.roster->shown = {};
    h.open_with_roster();
    auto button = h.window->find("canvas-agents");
    ASSERT_TRUE(button);
    EXPECT_EQ(agents::button_text({}, std::nullopt), "No agent session is live");
    h.click("canvas-agents");
    EXPECT_FALSE(h.state().followed) << "dimmed, no handler";

    h.roster->shown = { { "a", "Ada", true, 0 }, { "b", "Bo", false, 1 }, { "c", "Cy", true, 2 } };
    h.wait(40ms);
    // The button counts the members at work, not all of them: Ada and Cy work and Bo is idle, so
    // three members show as 2.
    EXPECT_EQ(h.window->find("canvas-agents")->text(), "2");
    EXPECT_EQ(
        agents::button_text(h.roster->shown, std::nullopt), "2 of 3 agents working. Click to follow one");
    EXPECT_EQ(
        agents::button_text({ { "a", "Ada", true, 0 } }, std::nullopt), "Ada: working. Click to follow it");
    // With three members the round has four stops, one for each member and one for following
    // nobody, so the fifth click is back at the first. An idle member such as Bo is a stop as
    // well.
    std::vector<std::optional<std::string>> seen;
    for (int i = 0; i < 5; ++i) {
        h.click("canvas-agents");
        seen.push_back(h.state().followed);
    }
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>> { "a", "b", "c", std::nullopt, "a" }));
    EXPECT_EQ(h.roster->pinned, "a") << "the panel cards follow the pinned agent";
    EXPECT_EQ(agents::button_text(h.roster->shown, std::string("a")),
        "Following Ada. Click for the next agent, or to stop");

    // Ada's agent card far off to the right: her pointer goes there and the camera flies to put it in the
    // middle.
    const orvilan_canvas_core::geom::Rect card { 4800, 200, 340, 424 };
    h.view->update(h.app.app(), [&](CanvasView& v, Cx&) {
        v.editor.edit("test", [&](scene::Scene& s) {
            // The ids are gathered before anything is removed, because removing nodes while
            // walking the scene would change what is being walked. Afterwards the new card is the
            // only node left, so the move has a single place to go.
            std::vector<NodeId> starters;
            for (const auto* node : s.iter())
                starters.push_back(node->id);
            for (const NodeId id : starters)
                s.remove(id);
            return s.insert(NodeKind { NodeKind::Panel { scene::PanelKind::Agent } }, card);
        });
    });
    agents::Move thinking { "a", {}, std::nullopt, "Ada", 0 };
    thinking.intent.label = "thinking";
    // A panel is named by the number of its kind; 0 is the Agent card inserted above.
    thinking.intent.panel = 0;
    h.roster->moves = { thinking };
    // Time for the pointer to arrive and for the camera's flight to end, since the checks below
    // look at resting positions.
    h.wait(600ms);
    const auto target = agents::scatter(card, scene::PanelKind::Agent, 0);
    // The place is fixed within the card: 62% of its width across, 4800 + 210.8 = 5010.8, and 80
    // below its top, 280.
    EXPECT_NEAR(target.x, 4800 + 340 * 0.62, 1e-9);
    EXPECT_NEAR(target.y, 200 + 30 + 50, 1e-9);
    auto camera = h.editor().camera;
    auto viewport = h.editor().viewport;
    // The canvas point in the middle of the view is the pan plus half the viewport divided by the
    // zoom. With a viewport 1000 wide, a zoom of 0.5 and a pan of 4000 that is 4000 + 1000 = 5000.
    EXPECT_NEAR(camera.pan.x + viewport.x / 2 / camera.zoom, target.x, 1.0);
    EXPECT_NEAR(camera.pan.y + viewport.y / 2 / camera.zoom, target.y, 1.0);
    ASSERT_TRUE(h.state().cursors.faces.contains("a"));
    EXPECT_EQ(h.state().cursors.faces.at("a").label, "thinking");
    // Dragging the card takes the resting pointer along; the camera follows the pointer only when needed.
    h.view->update(h.app.app(), [&](CanvasView& v, Cx&) {
        // Just the card's position changes, by 20 and 10, and its size stays. The pointer's place
        // depends on the card's rectangle, so its target has to shift by exactly as much, with no
        // new move from the roster.
        v.editor.edit("test", [&](scene::Scene& s) {
            for (const auto* node : s.iter())
                if (node->kind.is<NodeKind::Panel>())
                    s.resize(node->id, { card.x + 20, card.y + 10, card.w, card.h });
            return true;
        });
    });
    h.wait(100ms);
    EXPECT_NEAR(h.state().cursors.presence.get("a")->target().x, target.x + 20, 1e-6);
    EXPECT_NEAR(h.state().cursors.presence.get("a")->target().y, target.y + 10, 1e-6);
    // Long enough for another flight to show. The pointer was in the middle and moved by a few
    // units, so the camera must be exactly the one saved above.
    h.wait(1500ms);
    EXPECT_EQ(h.editor().camera, camera);

    // An agent that leaves the roster is no longer followed.
    h.roster->shown = { { "b", "Bo", false, 1 } };
    h.wait(40ms);
    EXPECT_FALSE(h.state().followed);
}

TEST(CanvasAgents, PointerFramesRepaintThePointersAloneAndShowWhatAWholeFrameShows)
{
    AgentHarness h;
    h.roster->shown = { { "a", "Ada", true, 0 } };
    h.open_with_roster();
    h.view->update(h.app.app(), [&](CanvasView& v, Cx&) {
        // With no pan and a zoom of 1, canvas units and window units agree, so the card's place on
        // screen is known and the limits on area sizes below have a fixed meaning.
        v.editor.camera = { { 0, 0 }, 1.0 };
        v.editor.edit("test", [&](scene::Scene& s) {
            return s.insert(NodeKind { NodeKind::Panel { scene::PanelKind::Agent } }, { 700, 300, 340, 424 });
        });
    });
    h.wait(40ms);
    gui::Window& window = h.window->window();
    window.set_recording(false); // as a real window draws: what no area shows is left out
    // A reference to the window's own picture, not a copy: after each tick it holds what the
    // window shows at that moment.
    const QImage& shown = *window.impl().surface;
    // Draws the complete frame into a separate picture at the window's scale, as the reference
    // that the partial frames are held against.
    auto whole = [&] { return h.window->render_image(window.scale_factor()); };
    // What one run counted: `areas` are frames that repainted a part, `narrow` those of them under
    // 400 wide, `wholes` complete frames, `replays` ticks that painted the last build again, and
    // `stale` the checks where window and reference differed. A replay may also be counted as an
    // area.
    struct Run {
        int areas = 0, narrow = 0, wholes = 0, stale = 0, replays = 0;
    };
    // Whenever no frame is pending, what the window shows is what a whole frame of the same state draws:
    // an area frame left nothing out, and no tick changed a pointer without asking for its frame.
    // Halfway through each run a recent row arrives on the TASKS card, as rows do with the moves, and
    // tells no one.
    // A whole frame drawn aside leaves no build to repaint: `every` leaves frames between the checks.
    auto run = [&](const std::function<void()>& change, int frames, int every = 1) {
        // The change is made first and then time goes on in steps of 16 ms, so 60 frames cover 960
        // ms.
        Run seen;
        change();
        for (int frame = 0; frame < frames; ++frame) {
            if (frame == frames / 2) {
                agents::TrailRow row { platform::time::Instant::now(), "Ada",
                    "row " + std::to_string(h.roster->tasks_trail.size()) };
                // Newest first, so the row goes in at the front. Its number is the count of rows
                // so far, which keeps the texts different across the runs.
                h.roster->tasks_trail.insert(h.roster->tasks_trail.begin(), row);
            }
            // The counters only tell what happened since the window opened, so they are read
            // before the tick and compared after it.
            uint64_t drawn = window.frames_drawn(), replayed = window.replay_frames();
            h.app.advance(16ms);
            seen.replays += window.replay_frames() != replayed;
            if (window.frames_drawn() != drawn) {
                // No area means that the whole window was drawn.
                if (std::optional<gui::Bounds> area = window.last_frame_area()) {
                    ++seen.areas;
                    // The row's frame holds the TASKS card too.
                    if (frame != frames / 2) {
                        EXPECT_LT(area->size.height, 200.0f) << "bands about the pointer, not the stage";
                    }
                    // Once its chip was laid out, the chip's own width rather than the stage's.
                    seen.narrow += area->size.width < 400.0f;
                } else {
                    ++seen.wholes;
                }
            }
            // With `every` at 3 the checks fall on frames 2, 5, 8 and so on. A dirty window is
            // passed over, since its frame is still to come and a difference would mean nothing.
            if (frame % every == every - 1 && !window.is_dirty() && !(shown == whole()))
                ++seen.stale;
        }
        EXPECT_EQ(seen.stale, 0);
        return seen;
    };
    // Returns the change instead of making it, because run() has to start counting from a known
    // point. The label, card and press are copied into the returned function, which outlives this
    // call; the harness is held by reference.
    auto glide = [&](std::string label, scene::PanelKind card, bool press) {
        return [&h, label, card, press] {
            agents::Move move { "a", {}, std::nullopt, "Ada", 0 };
            move.intent.label = label;
            move.intent.panel = uint8_t(card);
            move.intent.press = press;
            h.roster->moves = { move };
        };
    };
    Run first = run(glide("thinking", scene::PanelKind::Agent, false), 60);
    EXPECT_GT(first.areas, 10) << "the fade in";
    EXPECT_GT(first.narrow, first.areas / 2);
    // A few complete frames are allowed for the start of a run; a pointer that redrew the whole
    // window on each tick would come near 60.
    EXPECT_LT(first.wholes, 4);
    // Panned: the pointer lies on the right, where its chip hangs to the left of it.
    run(
        [&] {
            // The pan of -500 puts the card from x 700 at 1200 on screen. The camera is set
            // directly here, so notify() is needed to ask for the frame. Two frames let this
            // settle, so that the whole frame it causes is not counted in the next run.
            h.view->update(h.app.app(), [](CanvasView& v, Cx& cx) {
                v.editor.camera = { { -500, 0 }, 1.0 };
                cx.notify();
            });
        },
        2);
    Run second = run(glide("editing", scene::PanelKind::Plan, true), 60);
    EXPECT_GT(second.areas, 20) << "the glide and the press";
    EXPECT_GT(second.narrow, second.areas / 2);
    EXPECT_LT(second.wholes, 4);
    // A glide moves the pointer and nothing else: the last build is painted again with it moved.
    Run third = run(glide("reading", scene::PanelKind::Agent, false), 60, 3);
    // A check every third frame throws the build away, so the frame after it has to build anew and
    // at most two of three can be replays, 40 of the 60. More than 8 is therefore a modest demand
    // that `every` at 1 could not meet.
    EXPECT_GT(third.replays, 8);
    EXPECT_LT(third.wholes, 4);
    // A press on the same card says the same: its ring grows and fades in repaints of the last build too.
    Run fourth = run(glide("reading", scene::PanelKind::Agent, true), 60, 3);
    EXPECT_GT(fourth.replays, 8) << "the glide and the press";
    EXPECT_LT(fourth.wholes, 4);
}

TEST(CanvasAgents, ANewRecentRowRepaintsItsCardAloneAndShowsWhatAWholeFrameShows)
{
    AgentHarness h;
    h.roster->shown = { { "a", "Ada", true, 0 } };
    h.open_with_roster();
    gui::Bounds card;
    h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
        v.editor.camera = { { 0, 0 }, 1.0 };
        cx.notify();
        const scene::Node* node = v.editor.scene.get(*v.live_panel(scene::PanelKind::Tasks));
        // The node's rectangle serves as the card's bounds in the window, which holds because the
        // camera above has no pan and a zoom of 1.
        card = { { float(node->rect.x), float(node->rect.y) }, { float(node->rect.w), float(node->rect.h) } };
    });
    // Lets the opening and the camera change come to rest, so that from here on a new row is the
    // one reason to draw.
    h.wait(1s);
    gui::Window& window = h.window->window();
    window.set_recording(false);
    const QImage& shown = *window.impl().surface;
    auto whole = [&] { return h.window->render_image(window.scale_factor()); };
    // Rows arrive one after another (the strip grows, then its rows move down); a new member still draws
    // the whole frame, since the toolbar counts the agents.
    for (int row = 0; row < 6; ++row) {
        h.roster->tasks_trail.insert(h.roster->tasks_trail.begin(),
            { platform::time::Instant::now(), "Ada", "row " + std::to_string(row) });
        // The last round brings a row and a member in the same tick; the member decides, and the
        // frame has to be a whole one.
        if (row == 5)
            h.roster->shown.push_back({ "b", "Bea", true, 1 });
        uint64_t drawn = window.frames_drawn();
        h.app.advance(40ms);
        // Exactly one frame for each change: none would mean that the row went unnoticed, and two
        // that it was drawn twice.
        ASSERT_EQ(window.frames_drawn(), drawn + 1) << row;
        std::optional<gui::Bounds> area = window.last_frame_area();
        if (row < 5) {
            ASSERT_TRUE(area) << row;
            // The area may go past the card by 2 units in all, and no further.
            EXPECT_LE(area->size.width, card.size.width + 2.0f) << row;
            EXPECT_LE(area->size.height, card.size.height + 2.0f) << row;
        } else {
            EXPECT_FALSE(area);
        }
        EXPECT_TRUE(shown == whole()) << row;
    }
}

TEST(CanvasAgents, BrowserCardsAreListedWithTheirLabelsAndBlockedSitesByHostOnly)
{
    AgentHarness h;
    h.open();
    // Set before the cards are listed, since the listing decides by this list which addresses to
    // hold back.
    h.state().bridge().access().blocked = { "bank.example" };
    NodeId plain, labelled, blocked;
    h.view->update(h.app.app(), [&](CanvasView& view, Cx& cx) {
        plain = view.add_browser(std::nullopt, "https://docs.example/a", false, cx);
        labelled = view.add_browser(std::nullopt, "https://news.example/", false, cx);
        // The blanks at both ends are there on purpose: the listing must show the label trimmed,
        // in parentheses after the address.
        view.editor.scene.update(labelled, [](scene::Node& node) { node.label = "  Morning news "; });
        // Blocking "bank.example" also covers its subdomain "www". The listing may name the host
        // alone: the path and the query, which can hold private things, must not appear.
        blocked = view.add_browser(std::nullopt, "https://www.bank.example/login?x=1", false, cx);
    });
    // The order of the cards is not part of what is tested, so both lists are sorted the same way
    // before they are compared.
    auto lines = h.state().browser_cards();
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected {
        "Card " + std::to_string(plain.value) + ": https://docs.example/a",
        "Card " + std::to_string(labelled.value) + ": https://news.example/ (Morning news)",
        "Card " + std::to_string(blocked.value) + ": www.bank.example (blocked for agents)",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(h.editor().scene.selection().empty()) << "added for an agent: nothing selected";
}

TEST(CanvasAgents, KeepInViewLeavesTheCameraWhileThePointerIsAFifthInside)
{
    orvilan_canvas_core::geom::Camera camera;
    camera.pan = { 0, 0 };
    camera.zoom = 1.0;
    orvilan_canvas_core::geom::V2 viewport { 1000, 500 };
    // A fifth of the shorter side: 100 units.
    EXPECT_FALSE(agents::keep_in_view(camera, viewport, { 100, 100 }));
    // The limits themselves still count as inside: in a view of 1000 by 500, x may go from 100 to
    // 900 and y from 100 to 400.
    EXPECT_FALSE(agents::keep_in_view(camera, viewport, { 900, 400 }));
    // One unit past the left limit. The new camera puts the pointer in the middle and does not
    // just bring it back to the edge: the pan becomes 99 - 500 = -401 across and 250 - 250 = 0
    // down.
    auto moved = agents::keep_in_view(camera, viewport, { 99, 250 });
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->pan.x, 99 - 500);
    EXPECT_EQ(moved->pan.y, 0);
    // A viewport without a width has no middle to aim for, so the camera stays even for a pointer
    // far outside.
    EXPECT_FALSE(agents::keep_in_view(camera, { 0, 500 }, { 5000, 5000 })) << "no view, no move";
}

TEST(CanvasAgents, TheRolesPanelKeepsTheSelectedNoteAsARole)
{
    AgentHarness h;
    h.open();
    h.click("canvas-roles-toggle");
    h.wait(300ms);
    ASSERT_TRUE(h.window->find("canvas-roles"));
    // The library is not taken to be empty, so the counts below are relative to this one.
    size_t starter = h.state().roles.roles.size();
    EXPECT_EQ(h.window->find("canvas-roles-count")->text(), std::to_string(starter));
    EXPECT_EQ(h.window->find("canvas-role-keep")->style().opacity, 0.35f) << "nothing selected";

    NodeId note;
    h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
        // edit() returns a pair whose first value is what the callback returned, here the id of
        // the new note.
        note = v.editor
                   .edit("note",
                       [](scene::Scene& s) {
                           // The first line names the role after "Role:", and the rest is its
                           // text. Both are looked for below: the name in the library, the text in
                           // the saved file.
                           return s.insert(
                               NodeKind { NodeKind::Note { "Role: Archivist\nWrite the tests first." } },
                               { 0, 900, 220, 160 });
                       })
                   .first;
        v.editor.scene.select(note);
        cx.notify();
    });
    // The button's style comes from the last frame drawn, so a frame has to follow the selection
    // before the opacity is read.
    h.frame();
    EXPECT_EQ(h.window->find("canvas-role-keep")->style().opacity, 1.0f) << "one note selected";
    h.click("canvas-role-keep");
    EXPECT_EQ(h.state().roles.roles.size(), starter + 1);
    EXPECT_TRUE(h.state().roles.find("Archivist"));
    auto saved = testing::read_file(h.data_root() / "canvas-roles.json");
    EXPECT_NE(saved.find("Write the tests first."), std::string::npos);
    h.frame();
    EXPECT_EQ(h.window->find("canvas-roles-count")->text(), std::to_string(starter + 1));

    h.key("escape");
    EXPECT_FALSE(h.state().roles_open);
}

TEST(CanvasAgents, KeepingANoteWritesItInRoleFormAndAddingRolesStacksThemByTheAgent)
{
    AgentHarness h;
    h.open();
    NodeId plain, written, other, agent;
    h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
        v.editor.edit("notes", [&](scene::Scene& s) {
            // This note has no "Role:" in front of its first line; keeping it must add that to the
            // note itself, not just to the library.
            plain
                = s.insert(NodeKind { NodeKind::Note { "Archivist\nKeep the logs." } }, { 0, 900, 220, 160 });
            written = s.insert(
                NodeKind { NodeKind::Note { "Role: Scribe\nWrite it down." } }, { 300, 900, 220, 160 });
            other = s.insert(NodeKind { NodeKind::Note { "Role: Other" } }, { 600, 900, 220, 160 });
            agent = s.insert(NodeKind { NodeKind::Terminal { "claude", "" } }, { 2000, 900, 720, 440 });
            return true;
        });
        std::vector<NodeId> two { plain, other };
        // Keeping a role needs exactly one selected note. With two, nothing may be stored and
        // neither note may be rewritten.
        v.editor.scene.select(std::span<const NodeId>(two));
        v.keep_role(cx);
    });
    const size_t starter = h.state().roles.roles.size();
    EXPECT_FALSE(h.state().roles.find("Archivist")) << "two notes selected: nothing kept";

    // Selects the note first, because keep_role() takes no node and goes by the selection.
    auto keep = [&](NodeId note) {
        h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
            v.editor.scene.select(note);
            v.keep_role(cx);
        });
    };
    auto text_of = [&](NodeId note) { return h.editor().scene.get(note)->kind.as<NodeKind::Note>()->text; };
    keep(plain);
    EXPECT_EQ(text_of(plain), "Role: Archivist\nKeep the logs.") << "a plain note takes its role's form";
    keep(written);
    EXPECT_EQ(text_of(written), "Role: Scribe\nWrite it down.");
    // The starting count was taken after the refused attempt, so the two notes kept since then are
    // the whole difference.
    EXPECT_EQ(h.state().roles.roles.size(), starter + 2);
    EXPECT_NE(testing::read_file(h.data_root() / "canvas-roles.json").find("Scribe"), std::string::npos);

    // A position in the library, not a lasting id: it holds as long as no role is added or
    // removed, which is the case up to remove_role() below.
    const size_t scribe = *h.state().roles.find("Scribe");
    h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
        v.editor.scene.select(agent);
        v.add_role(scribe, cx);
        // The agent is selected anew before each add_role(), which is told the role but not the
        // node it is for.
        v.editor.scene.select(agent);
        v.add_role(*v.roles.find("Archivist"), cx);
    });
    auto connected = orvilan_canvas_core::roles::roles_of(h.editor().scene, agent);
    ASSERT_EQ(connected.size(), 2u);
    const auto* first = h.editor().scene.get(connected[0].note);
    const auto* second = h.editor().scene.get(connected[1].note);
    // The notes stand to the left of the agent: x is 2000 - 316 = 1684, and with a width of 260
    // the note ends at 1944, 56 short of the agent's card at 2000.
    EXPECT_EQ(first->rect.x, 2000 - 316);
    EXPECT_EQ(first->rect.y, 900);
    EXPECT_EQ(first->rect.w, 260);
    EXPECT_EQ(second->rect.x, 2000 - 316);
    // The second note stands in the same column at 900 + 96 + 16 = 1012, so the two do not start
    // at the same place.
    EXPECT_EQ(second->rect.y, 900 + 96 + 16);

    // Removing a role must reach the saved file at once as well, or it would be back the next time
    // the library is loaded.
    h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) { v.remove_role(scribe, cx); });
    EXPECT_FALSE(h.state().roles.find("Scribe"));
    EXPECT_EQ(testing::read_file(h.data_root() / "canvas-roles.json").find("Scribe"), std::string::npos);
}

TEST(CanvasAgents, AnAgentsDrawingIsPlayedBackByItsPointerBeforeItsNodesShow)
{
    AgentHarness h;
    h.open();
    h.state().bridge().access().claude.draw = true;
    size_t before = h.editor().scene.size();

    // Listed connector first: it is still drawn after the notes it joins.
    auto made = h.call("canvas_create",
        R"({"items":[{"kind":"connector","from":"a","to":"b"},)"
        R"({"kind":"note","name":"a","x":3000,"y":3000,"text":"one"},)"
        R"({"kind":"note","name":"b","x":3400,"y":3000,"text":"two"}]})");
    auto reply = h.answered(made);
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->is_error) << h.text_of(*reply);
    const auto& scene = h.editor().scene;
    // The nodes are in the scene as soon as the reply is there; the playback decides just when
    // they become visible, so nothing has to wait for the pointer.
    ASSERT_EQ(scene.size(), before + 3);
    EXPECT_EQ(h.editor().history.undo_steps().back().label, "Agent: draw");
    // References into the view's live state: the loop below sees them change as time goes on.
    const auto& shows = h.state().bridge().design().shows;
    EXPECT_EQ(shows.hidden().size(), 3u) << "nothing shows before the pointer draws it";
    // No agent session belongs to this client here, so its pointer goes under a key made of "mcp:"
    // and the client's name.
    const auto* pointer = h.state().cursors.presence.get("mcp:Claude Code");
    ASSERT_TRUE(pointer);
    EXPECT_EQ(h.state().agent_pointers.at("mcp:Claude Code").label, "drawing");

    // Midway the box being dragged out has a size; at the end everything shows and the pointer rests on
    // the connector's end.
    bool sized = false;
    // At most 240 steps of a sixtieth of a second, 4 s in all; a playback that never ended would
    // fail the checks below instead of running on.
    for (int frame = 0; frame < 240 && !shows.empty(); ++frame) {
        h.wait(std::chrono::microseconds(16'667));
        // The size is optional, as not every sketch has a box at every moment. It is enough that
        // one was seen with a width, which shows that the box grew on the way.
        for (const auto& [sketch, size] : h.state().sketches())
            sized = sized || (size && size->x > 0);
    }
    EXPECT_TRUE(sized);
    EXPECT_TRUE(shows.empty());
    EXPECT_TRUE(shows.hidden().empty());

    h.key("ctrl-z");
    EXPECT_EQ(h.editor().scene.size(), before) << "the drawing is one undo step";
}

TEST(CanvasAgents, WithReducedMotionAnAgentsDrawingShowsAtOnce)
{
    AgentHarness h;
    h.open();
    // Set before the call, since the playback under test begins with the drawing itself.
    h.app.app().set_reduced_motion(true);
    h.state().bridge().access().claude.draw = true;
    auto made = h.call("canvas_create", R"({"kind":"rect","x":5000,"y":5000,"w":160,"h":120})");
    ASSERT_FALSE(h.answered(made)->is_error);
    EXPECT_TRUE(h.state().bridge().design().shows.empty());
    const auto* pointer = h.state().cursors.presence.get("mcp:Claude Code");
    ASSERT_TRUE(pointer);
    // The pointer goes straight to where the drag would have ended, the rectangle's far corner:
    // 5000 + 160 and 5000 + 120.
    EXPECT_EQ(pointer->target(), (core::geom::V2 { 5160, 5120 }));
}

TEST(CanvasAgents, APictureIsFramedScaledAndDrawnOffTheUiThread)
{
    AgentHarness h;
    h.open();
    // Sends a capture and gives the background drawing up to 100 rounds to answer. It returns
    // nullopt if no reply came, so callers assert before they read it.
    auto picture = [&](std::string_view arguments) {
        auto answer = h.call("canvas_capture", arguments);
        for (int wait = 0; wait < 100; ++wait) {
            h.app.run_until_idle();
            if (auto reply = answer.try_recv())
                return reply.take();
        }
        return std::optional<mcp::Reply> {};
    };
    // A large region is scaled down and a small one up. For the first, 1568 / 4000 = 0.392 and
    // 1000 * 0.392 = 392, so the proportions are kept; the second is doubled from 100 by 50 to 200
    // by 100.
    const std::pair<std::string_view, std::string_view> regions[] = {
        { R"({"x":0,"y":0,"w":4000,"h":1000})", "The picture is 1568×392 px" },
        { R"({"x":-50,"y":0,"w":100,"h":50})",
            "The picture is 200×100 px and shows the canvas from x -50 to 50" },
    };
    for (const auto& [arguments, text] : regions) {
        auto reply = picture(arguments);
        ASSERT_TRUE(reply) << arguments;
        ASSERT_FALSE(reply->is_error) << arguments;
        // The picture comes first and its description second.
        ASSERT_EQ(reply->content.size(), 2u);
        EXPECT_EQ(std::get<mcp::Image>(reply->content[0]).mime_type, "image/png");
        EXPECT_TRUE(std::get<mcp::Text>(reply->content[1]).text.starts_with(text))
            << std::get<mcp::Text>(reply->content[1]).text;
    }

    NodeId some = h.editor().scene.iter().front()->id;
    // One id that exists and one that does not: the whole request fails, and the message names the
    // missing one alone.
    auto missing = picture(R"({"ids":[)" + std::to_string(some.value) + R"(,999999]})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, mcp::Reply::error("There is no node [999999]: canvas_describe has the ids."));

    h.view->update(h.app.app(), [](CanvasView& v, Cx& cx) {
        std::vector<NodeId> all;
        for (const auto* node : v.editor.scene.iter())
            all.push_back(node->id);
        // The ids were gathered beforehand, so the scene is not changed while it is being walked.
        // The effects of the edit are passed on to apply(), which an edit on the editor alone does
        // not do.
        auto effects = v.editor.edit("Clear", [&](core::scene::Scene& scene) {
            for (NodeId id : all)
                scene.remove(id);
        });
        v.apply(std::move(effects), cx);
    });
    auto empty = picture("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, mcp::Reply::error("The canvas is empty: there is nothing to picture."));
    // Without arguments an empty canvas is an error, as there is nothing to frame; a region given
    // by the caller frames itself.
    auto background = picture(R"({"x":0,"y":0,"w":10,"h":10})");
    ASSERT_TRUE(background);
    EXPECT_FALSE(background->is_error) << "an empty region is still a picture";
}

TEST(CanvasAgents, AnAgentThatMayDrawButNotReadHearsOnlyTheIdsOfWhatItChanged)
{
    AgentHarness h;
    h.open();
    // A reference, so the two lines below change the grants that the view itself goes by.
    auto& grant = h.state().bridge().access().claude;
    grant.draw = true;
    grant.read = false;
    auto made = h.call("canvas_create", R"({"kind":"note","x":7000,"y":0,"text":"secret plan"})");
    auto report = h.answered(made);
    ASSERT_TRUE(report);
    EXPECT_NE(h.text_of(*report).find("secret plan"), std::string::npos) << "what it made, it may read";
    // A starting value that the loop replaces: the new note is found by its kind and by x 7000,
    // the place it was given above.
    NodeId note = h.editor().scene.iter().back()->id;
    for (const auto* node : h.editor().scene.iter())
        if (node->kind.is<NodeKind::Note>() && node->rect.x == 7000)
            note = node->id;
    auto changed
        = h.call("canvas_update", R"({"id":)" + std::to_string(note.value) + R"(,"text":"other plan"})");
    auto short_report = h.answered(changed);
    ASSERT_TRUE(short_report);
    // The client sent this text itself, yet the reply must not repeat it: a changed node may hold
    // more than the client wrote, and reading is off.
    EXPECT_EQ(h.text_of(*short_report).find("other plan"), std::string::npos);
    // For a note with id 12 the reply ends in ": [12]." and the sentence on reading, so the client
    // learns which node changed and why it hears no more.
    EXPECT_TRUE(h.text_of(*short_report)
                    .ends_with(": [" + std::to_string(note.value)
                        + "]. No more is listed: reading is switched off for this agent."))
        << h.text_of(*short_report);
    EXPECT_EQ(h.editor().history.undo_steps().back().label, "Agent: change");
}

TEST(CanvasAgents, AClientsPointerIsItsWorkingSessionsOrItsProductsOrItsOwn)
{
    using agents::AgentPointer;
    using agents::Member;
    const Member claude_a { "claude:/a.jsonl", "api", true };
    const Member claude_b { "claude:/b.jsonl", "web", true };
    const Member claude_idle { "claude:/c.jsonl", "docs", false };
    const Member codex { "codex:/r.jsonl", "cli", true };
    // Each row has a client name, the live sessions and the pointer expected. One working session
    // of the client's own kind lends its key and name; idle ones and those of another kind do not
    // count. Two working ones can't be told apart, so the product's pointer is used, as it is with
    // none. An unknown client keeps its name unchanged in the key, but trimmed for show.
    const std::tuple<std::string, std::vector<Member>, AgentPointer> cases[] = {
        { "claude-code", { claude_a, claude_idle, codex }, { "claude:/a.jsonl", "api", 0, false } },
        { "claude-code", { claude_a, claude_b }, { "mcp:Claude Code", "Claude Code", 0, false } },
        { "claude-code", {}, { "mcp:Claude Code", "Claude Code", 0, false } },
        { "codex-mcp-client", { claude_a, codex }, { "codex:/r.jsonl", "cli", 1, false } },
        { "myrd", { codex }, { "mcp:MYRDcode", "MYRDcode", 2, false } },
        { "  my bot  ", { claude_a }, { "mcp:  my bot  ", "my bot", 0, true } },
    };
    for (const auto& [client, members, pointer] : cases)
        EXPECT_EQ(agents::pointer_of(browser::agent::By::of(client), members), pointer) << client;
    EXPECT_EQ((AgentPointer { "x", "x", 1, false }).tint(), 0x8FB8FFu);
    EXPECT_EQ((AgentPointer { "x", "x", 0, true }).tint(), 0x9AA4B2u);
}

} // namespace
} // namespace canvas::view
