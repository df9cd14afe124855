/*
 * These tests cover the canvas's context menu from its table of entries to the commands it runs.
 * The first two call the pure functions: items turns a set of facts into entries and separators,
 * height measures that table, and place keeps the menu inside the stage. The others press the
 * right button in a harness window and follow the menu's state as it opens, rests, closes and
 * fades. World positions go through on_stage to become window points, so each must be computed
 * with the camera in force when the press is made.
 */
#include "canvas/tests/view/canvas_harness.hpp"
#include "canvas/view/menu.hpp"

#include <string>
#include <vector>

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;
using Kind = orvilan_canvas_core::input::Command::Kind;

// Writes the table as one string: an empty optional is a separator and becomes "-|", and an entry
// that cannot be chosen gets "(off)" after its label.
std::string menu_labels(const std::vector<std::optional<menu::Item>>& table)
{
    std::string text;
    for (const auto& entry : table)
        text += entry ? entry->label + (entry->enabled ? "" : "(off)") + "|" : std::string("-|");
    return text;
}

TEST(CanvasMenu, TableFollowsTheFacts)
{
    struct Case {
        const char* name;
        bool on_selection;
        // Facts not named in a case keep their defaults, so each case shows only what sets it
        // apart.
        menu::Facts facts;
        const char* expected;
    };
    // An unset brief leaves the roles entry out, 0 shows it switched off and 1 switches it on.
    // Likewise "Keep as a role" appears only for one_note, while Group and Ungroup are always in
    // the selection's table and are merely switched off.
    std::vector<Case> cases {
        { "empty scene", false, {}, "Select all(off)|Show everything(off)|-|Copy as PNG(off)|" },
        { "empty canvas of a full scene", false, { .has_nodes = true },
            "Select all|Show everything|-|Copy as PNG|" },
        { "selection gone while shown", true, { .has_nodes = true },
            "Duplicate(off)|Delete(off)|-|Bring to the front(off)|Bring forward(off)|Send backward(off)|"
            "Send to the back(off)|-|Group(off)|Ungroup(off)|-|Lock(off)|-|Copy as PNG(off)|" },
        { "one note", true, { .selected = 1, .has_nodes = true, .one_note = true },
            "Duplicate|Delete|-|Bring to the front|Bring forward|Send backward|Send to the back|-|Group(off)|"
            "Ungroup(off)|-|Lock|-|Keep as a role|-|Copy as PNG|" },
        { "agent without roles", true, { .brief = 0, .selected = 1, .has_nodes = true },
            "Duplicate|Delete|-|Bring to the front|Bring forward|Send backward|Send to the back|-|Group(off)|"
            "Ungroup(off)|-|Lock|-|Brief with its roles(off)|-|Copy as PNG|" },
        { "agent with a role, all locked", true,
            { .brief = 1, .selected = 1, .can_ungroup = true, .locked = true, .has_nodes = true },
            "Duplicate|Delete|-|Bring to the front|Bring forward|Send backward|Send to the back|-|Group(off)|"
            "Ungroup|-|Unlock|-|Brief with its roles|-|Copy as PNG|" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(menu_labels(menu::items(c.on_selection, c.facts)), c.expected) << c.name;

    auto locked = menu::items(true, { .selected = 2, .locked = true });
    // Separators take up an index too: with those at 2, 7 and 10, the lock entry is number 11. The
    // element ids of the open menu count the same way.
    EXPECT_EQ(locked[11]->icon, "activity/canvas-unlock.svg");
    // The variant is tested before std::get, which would throw if the entry held something other
    // than a plain command kind.
    EXPECT_TRUE(
        std::holds_alternative<Kind>(locked[11]->act) && std::get<Kind>(locked[11]->act) == Kind::ToggleLock);
    EXPECT_EQ(menu::items(true, { .selected = 2 })[11]->icon, "activity/canvas-lock.svg");
}

TEST(CanvasMenu, StaysInsideTheStage)
{
    auto table = menu::items(false, {});
    float h = menu::height(table);
    // Three entries of 26, one separator of 9 and a fixed 10 make 97; an empty table keeps just
    // the fixed 10.
    EXPECT_EQ(h, 10.0f + 3 * 26.0f + 9.0f);
    EXPECT_EQ(menu::height({}), 10.0f);
    // A menu at 580 would cross the right edge, so it moves left until 8 px remain: 600 - 8 - 356
    // gives a menu 236 wide. Near the bottom the same margin gives 400 - 97 - 8 = 295.
    EXPECT_EQ(menu::place(580, 100, 600, 400, h), std::pair(356.0f, 100.0f)) << "20 px from the right edge";
    EXPECT_EQ(menu::place(100, 395, 600, 400, h), std::pair(100.0f, 400.0f - h - 8.0f)) << "near the bottom";
    // Fitting the right edge would give 200 - 236 - 8 = -44. The left margin wins over the right
    // one, so the menu starts at 8 and runs over the far side.
    EXPECT_EQ(menu::place(100, 100, 200, 400, h).first, 8.0f) << "a stage narrower than the menu";
    EXPECT_EQ(menu::place(2, 3, 600, 60, h), std::pair(8.0f, 8.0f)) << "too low a stage sticks to the top";
}

/// A window point on the stage for a world point.
gui::Point on_stage(CanvasHarness& h, double x, double y)
{
    // The pan is the world point at the stage's top left corner, so it is taken off before
    // scaling: with a pan of 100 and a zoom of 0.5, world x 300 lands at 100. The result counts as
    // a window point because the stage is taken to start at the window's origin.
    auto camera = h.editor().camera;
    return { float((x - camera.pan.x) * camera.zoom), float((y - camera.pan.y) * camera.zoom) };
}

// Moves the pointer there first, then presses and releases with no frame in between; the one frame
// at the end lets the menu's state show.
void right_press(CanvasHarness& h, gui::Point at)
{
    h.window->mouse_move(at);
    h.window->mouse_down(at, gui::MouseButton::Right);
    h.window->mouse_up(at, gui::MouseButton::Right);
    h.frame();
}

TEST(CanvasMenu, AfterAQuietSpellItOpensFromItsFirstFrameOn)
{
    // At rest the view ticks ten times a second; a menu opened then still takes its 0.1 s, a frame at a
    // time, rather than jumping open by the whole wait since the last tick.
    CanvasHarness h;
    h.open();
    h.app.advance(5s + 70ms); // between two of its ticks
    const auto* agent = h.editor().scene.iter().front();
    right_press(h, on_stage(h, agent->rect.x + 40, agent->rect.y + 10));
    h.wait(50ms);
    // After 50 ms of a 100 ms opening the menu should be about half open. The upper bound leaves
    // room for frame timing but catches a menu that counted the quiet time before the press.
    EXPECT_GT(h.state().menu_openness, 0.0f);
    EXPECT_LT(h.state().menu_openness, 0.75f);
    h.wait(100ms);
    EXPECT_EQ(h.state().menu_openness, 1.0f);
}

TEST(CanvasMenu, OpensOnANodeOrTheEmptyCanvasAndClosesOnAPressElsewhere)
{
    CanvasHarness h;
    h.open();
    const auto* agent = h.editor().scene.iter().front();
    // The id is copied so that the later checks do not depend on a pointer into the scene, which
    // is edited in between.
    auto agent_id = agent->id;
    gui::Point title = on_stage(h, agent->rect.x + 40, agent->rect.y + 10);
    auto bounds = *h.editor().scene.bounds();
    // 20 world units right of the bounds of the whole scene, so no node can lie under this point.
    gui::Point empty = on_stage(h, bounds.x + bounds.w + 20, bounds.y + 20);
    ASSERT_FALSE(h.editor().scene.is_selected(agent_id));

    // On an unselected node: it is selected first, and the selection's entries open.
    right_press(h, title);
    ASSERT_TRUE(h.state().menu);
    EXPECT_TRUE(h.state().menu->on_selection);
    EXPECT_TRUE(h.editor().scene.is_selected(agent_id));
    h.wait(150ms);
    EXPECT_EQ(h.state().menu_openness, 1.0f);
    auto lock = h.window->find_text("Lock");
    ASSERT_TRUE(lock);
    uint64_t frames = h.window->frames_drawn();
    h.app.advance(2s);
    EXPECT_EQ(h.window->frames_drawn(), frames) << "an open menu draws nothing more";

    // On the empty canvas, with a node selected: the canvas's entries, the selection kept.
    right_press(h, empty);
    ASSERT_TRUE(h.state().menu);
    EXPECT_FALSE(h.state().menu->on_selection);
    EXPECT_TRUE(h.state().menu_open) << "a second press opens the menu again at the new place";
    EXPECT_TRUE(h.editor().scene.is_selected(agent_id));
    h.wait(150ms);
    EXPECT_TRUE(h.window->find_text("Show everything"));

    // A press on the separator leaves the menu open; a left press outside closes it and does nothing else.
    auto separator = h.window->find("canvas-menu-item-2");
    EXPECT_FALSE(separator) << "a separator is no entry";
    auto showall = h.window->find("canvas-menu-item-1");
    ASSERT_TRUE(showall);
    // 4 px below the "Show everything" entry falls within the 9 px separator that follows it.
    gui::Point between { showall->center().x,
        showall->bounds().origin.y + showall->bounds().size.height + 4 };
    h.window->click(between);
    h.frame();
    EXPECT_TRUE(h.state().menu_open);
    h.window->click(empty);
    h.frame();
    EXPECT_FALSE(h.state().menu_open);
    EXPECT_TRUE(h.editor().scene.is_selected(agent_id)) << "the press that closed the menu did not deselect";
    // Closing has two stages: menu_open drops at once, while the menu itself stays in the state
    // until it has faded out.
    h.wait(150ms);
    EXPECT_FALSE(h.state().menu) << "gone once faded out";
    EXPECT_FALSE(h.window->find("canvas-menu"));
}

TEST(CanvasMenu, EntriesRunTheirCommands)
{
    CanvasHarness h;
    h.open();
    const auto* agent = h.editor().scene.iter().front();
    auto agent_id = agent->id;
    gui::Point title = on_stage(h, agent->rect.x + 40, agent->rect.y + 10);

    // The agent is not selected yet; the press selects it before the menu opens, so the entries
    // act on it.
    right_press(h, title);
    h.wait(150ms);
    h.click("canvas-menu-item-11");
    EXPECT_TRUE(h.editor().scene.get(agent_id)->locked);
    EXPECT_FALSE(h.state().menu_open);
    right_press(h, title);
    h.wait(150ms);
    EXPECT_TRUE(h.window->find_text("Unlock")) << "a locked selection offers to unlock";
    h.click("canvas-menu-item-0");
    // The duplicate brings the scene from five nodes to six, which also shows that a locked node
    // can still be duplicated.
    EXPECT_EQ(h.editor().scene.size(), 6u) << "duplicated";

    // Show everything flies to fit every node after the camera moved away.
    h.key("ctrl-a");
    h.window->scroll({ 600, 400 }, gui::pixels(0, -900));
    h.frame();
    auto moved = h.editor().camera;
    gui::Point empty { 1000, 120 };
    // The reverse of on_stage: the screen distance divided by the zoom, plus the pan. It lets the
    // scene confirm that no node is under the press at the scrolled camera; otherwise the wrong
    // table would open.
    orvilan_canvas_core::geom::V2 world { moved.pan.x + 1000 / moved.zoom, moved.pan.y + 120 / moved.zoom };
    ASSERT_FALSE(h.editor().scene.hit_test(world, { 4, 24 }));
    right_press(h, empty);
    h.wait(150ms);
    ASSERT_FALSE(h.state().menu->on_selection);
    h.click("canvas-menu-item-1");
    h.wait(1s);
    EXPECT_NE(h.editor().camera, moved);
    EXPECT_EQ(h.editor().camera, h.editor().camera_for_bounds(*h.editor().scene.bounds()));
}

} // namespace
} // namespace canvas::view
