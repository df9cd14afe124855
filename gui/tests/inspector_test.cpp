/*
 * Drives the element inspector against headless test windows and checks what it picks, reports and
 * draws. The first two tests share a harness holding a fixed scene whose listeners write to a
 * shared log, so a test can tell which presses got through to the elements. The third opens its
 * own window on a view that counts its builds and whose canvas can be repainted without a build.
 * In each test the inspector is switched on before picking starts, and a frame is drawn or time
 * advanced before results tied to a frame are read.
 */
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/platform/inspector.hpp"
#include "gui/test/scene.hpp"
#include "gui/test/test_app.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;
using Log = std::shared_ptr<std::vector<std::string>>;

// A panel with a button, and three rows built at one site with the same id.
AnyElement inspector_scene(Log log)
{
    // The three rows come from one source line and carry one id, so neither the global id nor the
    // file and line can tell them apart. Their instance number has to, and the second test depends
    // on that.
    Div rows = div().flex().flex_col();
    for (int row = 0; row < 3; ++row)
        rows.child(div().id("row").h(px(20)).w(px(100)));
    // Nested ids join with dots into the global ids the tests compare, such as root.panel.button.
    // The ten pixels of padding leave a strip of bare panel around its children, where the pointer
    // can hit the panel itself.
    return div()
        .id("root")
        .size_full()
        .capture_any_mouse_up([log](const MouseUpEvent&, Window&, App&) { log->push_back("root up"); })
        .child(
            div()
                .id("panel")
                .w(px(300))
                .h(px(200))
                .p(px(10))
                .child(div()
                           .id("button")
                           .w(px(80))
                           .h(px(30))
                           .on_mouse_down(MouseButton::Left,
                               [log](const MouseDownEvent&, Window&, App&) { log->push_back("button down"); })
                           .on_click(
                               [log](const ClickEvent&, Window&, App&) { log->push_back("button click"); }))
                .child(std::move(rows)));
}

struct InspectorHarness {
    test::TestApp app;
    Log log = std::make_shared<std::vector<std::string>>();
    // Declared after the app so that it is destroyed first, since members go in reverse order. It
    // is optional because the window can be opened only once the app and the log exist.
    std::optional<test::TestWindow> window;

    InspectorHarness()
    {
        // The scene's callback takes its own copy of the shared pointer, so the listeners of each
        // built scene append to the same vector the tests read.
        window = test::open_scene(
            app, { 400, 300 }, [log = log](Window&, App&) { return inspector_scene(log); });
        window->draw();
    }
    Window& w() { return window->window(); }
};

TEST(Inspector, PickingFollowsThePointerAndAPressSelectsWithoutReachingTheElement)
{
    InspectorHarness h;
    int renders = 0;
    set_inspector_renderer(h.app.app(), [&renders](Window&, App&) { ++renders; });
    set_inspector(h.w(), true, 0);
    start_inspector_picking(h.w());
    h.window->draw();
    EXPECT_TRUE(is_inspector_picking(h.w()));

    Point button = h.window->find("button")->center();
    h.window->mouse_move(button);
    auto active = inspector_active_element(h.w());
    ASSERT_TRUE(active);
    EXPECT_EQ(active->global_id, "root.panel.button");
    EXPECT_NE(active->file.find("inspector_test.cpp"), std::string::npos);
    EXPECT_GT(active->line, 0u);

    // At (200, 5) inside the panel the point is right of the 80 pixel wide button and still within
    // the 10 pixel top padding, so the panel is the innermost element under it.
    h.window->mouse_move(h.window->find("panel")->bounds().origin + Point { 200, 5 });
    EXPECT_EQ(inspector_active_element(h.w())->global_id, "root.panel");

    // The pointer last rested on the panel, so this press must also move the pick: the element
    // under the press is selected, not the one hovered before it.
    h.window->mouse_down(button);
    h.window->mouse_up(button);
    EXPECT_FALSE(is_inspector_picking(h.w()));
    EXPECT_EQ(inspector_active_element(h.w())->global_id, "root.panel.button");
    // The press was the pick's: the button heard neither it nor a click; the release went on as usual.
    EXPECT_EQ(*h.log, std::vector<std::string> { "root up" });

    h.window->draw();
    EXPECT_GT(renders, 0);
    auto state = inspector_state(h.w(), *inspector_active_element(h.w()));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->bounds, h.window->find("button")->bounds());

    // Off: no renderer, and presses reach the elements again.
    set_inspector(h.w(), false);
    h.window->draw();
    // The baseline is read after one draw with the inspector off, so the comparison covers a frame
    // that began and ended with it off.
    int before = renders;
    h.window->draw();
    EXPECT_EQ(renders, before);
    h.window->click(button);
    EXPECT_EQ(h.log->back(), "button click");
}

TEST(Inspector, TheFilterLetsPickingReachWhatLiesBeneathAndInstancesCountOneSite)
{
    InspectorHarness h;
    // The predicate turns down ids ending in "button". With the pointer at the button's centre the
    // pick must then fall through to the next element beneath, root.panel, rather than come back
    // empty.
    set_inspector_pickable(
        h.app.app(), [](const InspectorElementId& id) { return !id.global_id.ends_with("button"); });
    std::vector<InspectorElementId> heard;
    on_div_inspector_state(
        h.app.app(), [&heard](const InspectorElementId& id, const DivInspectorState&, Window&, App&) {
            heard.push_back(id);
        });
    set_inspector(h.w(), true);
    start_inspector_picking(h.w());
    h.window->draw();

    h.window->mouse_move(h.window->find("button")->center());
    EXPECT_EQ(inspector_active_element(h.w())->global_id, "root.panel");

    // The rows share id and site: the third is instance 2.
    const auto& records = h.w().element_records();
    // The centres are taken from the frame's records because a lookup by id could not say which of
    // three equal rows it meant. They keep the order of the records, so rows[2] has to answer as
    // instance 2 and rows[0] as instance 0.
    std::vector<Point> rows;
    for (const ElementRecord& record : records)
        if (record.id == "row")
            rows.push_back(record.bounds.center());
    ASSERT_EQ(rows.size(), 3u);
    h.window->mouse_move(rows[2]);
    auto third = inspector_active_element(h.w());
    EXPECT_EQ(third->global_id, "root.panel.row");
    EXPECT_EQ(third->instance, 2u);
    h.window->mouse_move(rows[0]);
    EXPECT_EQ(inspector_active_element(h.w())->instance, 0u);
    h.window->draw();
    // The listener hears about elements as frames are drawn, hence the draw just before. Just the
    // last entry is compared, as earlier moves may have left other elements in the list.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), *inspector_active_element(h.w()));

    // Picking cannot start while the inspector is off.
    set_inspector(h.w(), false);
    start_inspector_picking(h.w());
    EXPECT_FALSE(is_inspector_picking(h.w()));
    EXPECT_FALSE(inspector_active_element(h.w()));
}

/// A stage whose canvas paints a shade it reads itself, keeps itself for repainting alone and listens to
/// the pointer on each paint, as a brain canvas does while the inspector picks; the view counts its builds.
struct ShadedStage : Render<ShadedStage> {
    static constexpr uint64_t KEY = 11;
    // Held through shared pointers because the paint closure outlives the build that made it. A
    // lone repaint runs that old closure, and it must still see the shade the test has raised
    // since.
    std::shared_ptr<int> shade = std::make_shared<int>(0);
    std::shared_ptr<int> moves = std::make_shared<int>(0);
    int builds = 0;
    AnyElement render(Window&, Context<ShadedStage>&) override
    {
        ++builds;
        auto paint = [shade = shade, moves = moves](Bounds bounds, int&, Window& window, App&) {
            window.painter().fillRect(
                QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height),
                QColor::fromRgb(0x101010 * (*shade % 15)));
            // A move is offered in more than one phase. Adding the comparison's result counts the
            // bubble phase alone, so one listener adds exactly 1 per move.
            window.on_mouse_event<MouseMoveEvent>([moves](const MouseMoveEvent&, DispatchPhase phase, Window&,
                                                      App&) { *moves += phase == DispatchPhase::Bubble; });
            window.keep_canvas(KEY);
        };
        return div().id("root").size_full().child(div().id("stage").size_full().child(
            canvas([](Bounds, Window&, App&) { return 0; }, std::move(paint)).size_full()));
    }
};

TEST(Inspector, ACanvasRepaintedAloneWhileInspectingIsHeardAgainstTheLastBuiltFrame)
{
    using namespace std::chrono_literals;
    test::TestApp app;
    std::optional<Entity<ShadedStage>> stage;
    auto window = app.open_window({ 200, 120 }, [&](Window&, App& cx) {
        stage = cx.new_entity<ShadedStage>([](Context<ShadedStage>&) { return ShadedStage {}; });
        return *stage;
    });
    window.window().set_recording(false); // as a real window draws
    app.advance(1ms);
    auto& state = const_cast<ShadedStage&>(stage->read(app.app()));
    // What the renderer saw on each frame: the active element and the shade the canvas showed.
    std::vector<std::pair<std::string, int>> heard;
    set_inspector_renderer(app.app(), [&](Window& w, App&) {
        auto active = inspector_active_element(w);
        heard.emplace_back(active ? active->global_id : "", *state.shade);
    });
    set_inspector(window.window(), true);
    start_inspector_picking(window.window());
    Point inside { 100, 60 };
    window.mouse_move(inside);
    app.advance(20ms);
    ASSERT_EQ(inspector_active_element(window.window())->global_id, "root.stage");

    // The same three repaints run twice, first while the pointer is still picking and then after a
    // press has fixed the selection, because the inspector must keep up with lone canvas frames in
    // both states.
    for (bool picking : { true, false }) {
        SCOPED_TRACE(picking ? "picking" : "selected");
        if (!picking) {
            window.mouse_down(inside);
            window.mouse_up(inside);
            app.advance(20ms);
            ASSERT_FALSE(is_inspector_picking(window.window()));
        }
        // Raising the shade and refreshing by key must add one canvas frame and no build. The list
        // is cleared first, so it must end with a single entry pairing root.stage with the new
        // shade: one render of the inspector, after the canvas painted.
        for (int step = 0; step < 3; ++step) {
            int builds = state.builds;
            uint64_t alone = window.window().canvas_frames();
            ++*state.shade;
            heard.clear();
            window.window().refresh_canvas(ShadedStage::KEY, { { 40, 30 }, { 60, 40 } });
            app.advance(20ms);
            // The inspector does not hold the canvas to built frames, and hears the one it repainted.
            EXPECT_EQ(window.window().canvas_frames(), alone + 1);
            EXPECT_EQ(state.builds, builds);
            EXPECT_EQ(heard, (std::vector<std::pair<std::string, int>> { { "root.stage", *state.shade } }));
            auto active = inspector_active_element(window.window());
            ASSERT_TRUE(active);
            EXPECT_TRUE(inspector_state(window.window(), *active));
        }
        // The canvas's listener is the last built frame's, once, however often it repainted alone.
        int moves = *state.moves;
        // Three lone repaints have each run the paint closure, which registers a listener. Had
        // those piled up on the built frame's own, this one move would add more than 1.
        window.mouse_move(inside + Point { 1, 1 });
        EXPECT_EQ(*state.moves, moves + 1);
        app.advance(20ms);
    }
    set_inspector(window.window(), false);
}

} // namespace
