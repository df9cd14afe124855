/*
 * Checks that tour_anchor notes where an element lies in its window, under a name that a tour can
 * look up later. A test builds a tree with wrapped elements, draws it, and asks the registry with
 * the window's id and the anchor name. An entry is written by drawing and outlives the element, so
 * the tests swap the tree between frames and look at what changed and what stayed. Expected values
 * are worked out by hand from paddings and sizes.
 */
#include "window_host/onboarding_view/tour_anchor.hpp"

#include "gui/test/test_app.hpp"
#include "window_host/onboarding/anchors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;
namespace anchors = onboarding::anchors;

/// A window whose tree the test swaps between frames.
struct Scene : gui::Render<Scene> {
    // Shared with the test, because the view is handed over to the app when the window opens and
    // can't be reached directly afterwards. The function must be set before the first frame, since
    // calling an empty std::function throws.
    std::shared_ptr<std::function<gui::AnyElement()>> build;
    gui::AnyElement render(gui::Window&, gui::Context<Scene>&) override { return (*build)(); }
};

// The order of the members matters: build is initialised first, and opening the window already
// uses it.
struct SceneWindow {
    std::shared_ptr<std::function<gui::AnyElement()>> build
        = std::make_shared<std::function<gui::AnyElement()>>();
    gui::test::TestWindow window;

    SceneWindow(gui::test::TestApp& app, gui::Size size, std::function<gui::AnyElement()> first)
        : window(open(app, size, build, first))
    {
    }
    // Static because it runs while the window member is still being made. It fills the shared
    // function before opening, so even a frame drawn at once has something to build.
    static gui::test::TestWindow open(gui::test::TestApp& app, gui::Size size,
        const std::shared_ptr<std::function<gui::AnyElement()>>& build,
        std::function<gui::AnyElement()> first)
    {
        *build = std::move(first);
        return app.open_window(size, [build](gui::Window&, gui::App& cx) {
            return cx.new_entity<Scene>([build](auto&) {
                Scene scene;
                scene.build = build;
                return scene;
            });
        });
    }
    void draw(std::function<gui::AnyElement()> next)
    {
        *build = std::move(next);
        window.draw();
    }
    // The key is the window and the anchor name together. No value means that nothing was recorded
    // under that pair.
    std::optional<anchors::Bounds> get(std::string_view anchor) const
    {
        return anchors::get(window.id().value, anchor);
    }
    // Gives the laid-out bounds in the registry's own type, so the two can be compared. The id
    // must be in the current frame, as the result of find is used unchecked.
    anchors::Bounds element(std::string_view id) const
    {
        gui::Bounds b = window.find(id)->bounds();
        return { b.origin.x, b.origin.y, b.size.width, b.size.height };
    }
};

// The padding puts the target's top left corner at exactly (left, top) in the window.
gui::AnyElement padded(float left, float top, gui::Div target)
{
    return gui::div().size_full().pl(gui::px(left)).pt(gui::px(top)).child(std::move(target));
}

TEST(TourAnchorProbe, RecordsItsParentsWindowBoundsPerWindowWithoutTakingSpace)
{
    gui::test::TestApp app;
    // Returns a builder and not an element, because a new tree is needed for each frame.
    auto make = [](float left, float top) {
        return [left, top] {
            gui::Div list = gui::div().id("list").w(gui::px(120)).child(gui::div().h(gui::px(30)));
            return padded(left, top, anchors::tour_anchor(std::move(list), "git.commits"));
        };
    };
    SceneWindow first(app, { 400, 300 }, make(10, 20));
    SceneWindow second(app, { 400, 300 }, make(50, 60));
    // With equal ids the second window would overwrite the first one's entry and the checks below
    // would prove nothing.
    ASSERT_NE(first.window.id(), second.window.id());
    first.window.draw();
    second.window.draw();

    EXPECT_EQ(first.get("git.commits"), (anchors::Bounds { 10, 20, 120, 30 }));
    EXPECT_EQ(second.get("git.commits"), (anchors::Bounds { 50, 60, 120, 30 }));
    // The probe is absolute: the list keeps the height of its one row.
    EXPECT_EQ(first.element("list"), (anchors::Bounds { 10, 20, 120, 30 }));
    EXPECT_FALSE(first.get("git.head"));

    // Redrawing one window moves only its own entry.
    first.draw(make(0, 0));
    EXPECT_EQ(first.get("git.commits"), (anchors::Bounds { 0, 0, 120, 30 }));
    EXPECT_EQ(second.get("git.commits"), (anchors::Bounds { 50, 60, 120, 30 }));
}

TEST(TourAnchorProbe, LastProbeOfAFrameWinsAndAGoneElementKeepsItsBounds)
{
    gui::test::TestApp app;
    auto both = []() -> gui::AnyElement {
        return gui::div()
            .size_full()
            .child(anchors::tour_anchor(gui::div().h(gui::px(10)), "brain.hud"))
            .child(anchors::tour_anchor(gui::div().h(gui::px(40)), "brain.hud"));
    };
    // The two blocks are stacked: the first covers y 0 to 10, so the second starts at 10 and is 40
    // high. The first alone would have given 0, 0, 200, 10.
    SceneWindow scene(app, { 200, 200 }, both);
    scene.window.draw();
    EXPECT_EQ(scene.get("brain.hud"), (anchors::Bounds { 0, 10, 200, 40 }));

    // This tree has no anchor at all, so nothing overwrites the entry, and drawing must not clear
    // it either.
    scene.draw([]() -> gui::AnyElement { return gui::div().size_full(); });
    EXPECT_EQ(scene.get("brain.hud"), (anchors::Bounds { 0, 10, 200, 40 }));

    // Hidden with display none: its probe is not laid out, the old bounds stay.
    scene.draw([]() -> gui::AnyElement {
        return gui::div().size_full().child(
            anchors::tour_anchor(gui::div().h(gui::px(5)).hidden(), "brain.hud"));
    });
    EXPECT_EQ(scene.get("brain.hud"), (anchors::Bounds { 0, 10, 200, 40 }));
}

TEST(TourAnchorProbe, ZeroSizeIsRecordedAsZero)
{
    gui::test::TestApp app;
    SceneWindow scene(app, { 200, 200 }, [] {
        return padded(30, 40, anchors::tour_anchor(gui::div().w(gui::px(0)).h(gui::px(0)), "plan.live"));
    });
    scene.window.draw();
    // An element of no size still gets an entry with its position, which a caller can tell from
    // having no entry.
    EXPECT_EQ(scene.get("plan.live"), (anchors::Bounds { 30, 40, 0, 0 }));
}

TEST(TourAnchorProbe, BoundsInsideAZoomedWorldAreInWindowPixels)
{
    gui::test::TestApp app;
    SceneWindow scene(app, { 400, 400 }, [] {
        gui::Div world
            = gui::div()
                  .size_full()
                  .pl(gui::px(10))
                  .pt(gui::px(5))
                  .child(anchors::tour_anchor(gui::div().w(gui::px(50)).h(gui::px(20)), "canvas.stage"));
        return padded(20, 30, gui::div().child(gui::zoomed(std::move(world), { 100, 100 }, 2.0f)));
    });
    scene.window.draw();
    // The zoom of 2 scales what is inside it, not the padding outside: x is 20 + 2 * 10 = 40, y is
    // 30 + 2 * 5 = 40, and the size of 50 by 20 becomes 100 by 40.
    EXPECT_EQ(scene.get("canvas.stage"), (anchors::Bounds { 40, 40, 100, 40 }));
}

TEST(TourAnchorProbe, AsksForNoFrames)
{
    gui::test::TestApp app;
    SceneWindow scene(app, { 200, 200 }, []() -> gui::AnyElement {
        return gui::div().size_full().child(
            anchors::tour_anchor(gui::div().h(gui::px(10)), "memory.sources"));
    });
    scene.window.draw();
    // Lets the frames that follow opening run out first, so that the count taken next is a resting
    // one. A probe that asked for a redraw whenever it recorded would push it up during the second
    // that follows.
    app.advance(100ms);
    uint64_t drawn = scene.window.frames_drawn();
    app.advance(1s);
    EXPECT_EQ(scene.window.frames_drawn(), drawn);
}

} // namespace
