#include "companion/view/companion_view.hpp"

#include "agents/live_diff/hub.hpp"
#include "companion/avatar/prefs.hpp"
#include "companion/view/paint.hpp"
#include "gui/element/elements.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/pixels.hpp"
#include "gui/test/scene.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>
#include <fstream>

namespace avatar::companion {
namespace {

using live_diff::hub::SessionHub;
using live_diff::hub::TailEvent;
using live_diff::transcript::ActivityKind;
using live_diff::transcript::SessionEvent;

constexpr gui::Size WINDOW { 900, 700 };

struct Harness {
    platform::TempFolder data;
    gui::test::TestApp app;
    std::shared_ptr<SessionHub> hub;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<Companion>> companion;

    Harness()
    {
        // No agent home: the hub only says so, and the test publishes the session's events itself.
        ::unsetenv("HOME");
        ::setenv("LOCALAPPDATA", data.path().c_str(), 1);
        hub = std::make_shared<SessionHub>(SessionHub::start());
        window = app.open_window(WINDOW, [&](gui::Window&, gui::App& cx) {
            companion = Companion::spawn(cx, hub);
            return *companion;
        });
        window->draw();
        run(0.1f);
    }
    void run(float seconds)
    {
        for (float t = 0; t < seconds; t += 1.0f / 60.0f)
            app.advance(std::chrono::nanoseconds(16'667'000));
    }
    CompanionCore& core() { return *companion->read(app.app()).core; }
    const Companion& view() { return companion->read(app.app()); }
    void follow(ActivityKind kind)
    {
        hub->publish({ TailEvent::Following {} });
        SessionEvent::Activity activity;
        activity.kind = kind;
        hub->publish({ TailEvent::Events { { SessionEvent(activity) } } });
    }
    void host(bool active)
    {
        companion->update(app.app(), [&](Companion& self, gui::Context<Companion>& cx) {
            self.set_host(active, 0, std::nullopt, false, cx);
        });
    }
};

// Pixels that differ between the frames the window kept and a frame drawn whole from a fresh build.
int stale_pixels(Harness& h)
{
    h.companion->update(h.app.app(), [](Companion& self, gui::Context<Companion>&) { self.forget_built(); });
    QImage fresh = h.window->render_image(1).convertToFormat(QImage::Format_ARGB32);
    QImage kept = h.window->window().impl().surface->convertToFormat(QImage::Format_ARGB32);
    if (fresh.size() != kept.size())
        return fresh.width() * fresh.height();
    return gui::test::pixels_unlike(kept, fresh);
}

// The window's own frames, as on screen, where a step that moves the figure alone paints the last built
// tree again. After every second such frame in a row the window must show what a whole fresh frame
// shows (the comparison itself draws a tree, so the next frame is built). Returns the partial frames
// drawn while `ticks` frames of time pass, checking each with `check`.
struct Replays {
    int partial = 0;
    int replayed = 0;
    int compared = 0;
};
template <class Check> Replays replayed_frames(Harness& h, int ticks, float tick_seconds, Check check)
{
    h.window->window().set_recording(false);
    Replays seen;
    int in_a_row = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        uint64_t frames = h.window->frames_drawn(), replays = h.window->window().replay_frames();
        h.run(tick_seconds);
        if (h.window->frames_drawn() == frames)
            continue;
        std::optional<gui::Bounds> area = h.window->window().last_frame_area();
        check(area, tick);
        if (!area)
            continue;
        ++seen.partial;
        bool replayed = h.window->window().replay_frames() != replays;
        seen.replayed += replayed;
        in_a_row = replayed ? in_a_row + 1 : 0;
        if (in_a_row == 2) {
            EXPECT_EQ(stale_pixels(h), 0) << "after tick " << tick;
            ++seen.compared;
            in_a_row = 0;
        }
    }
    return seen;
}

TEST(CompanionView, StandsInTheStageWithTheHubStatusUntilASessionIsFollowed)
{
    Harness h;
    ASSERT_TRUE(h.companion);
    EXPECT_TRUE(h.window->find("ide-companion"));
    EXPECT_TRUE(h.window->find_text("STANDBY"));
    EXPECT_TRUE(h.window->find_text("USERPROFILE is not set"));
    EXPECT_FALSE(h.view().draw_list->dots.empty()) << "the figure is drawn";
    EXPECT_TRUE(h.core().laid_out);

    h.follow(ActivityKind::Editing);
    h.run(0.2f);
    EXPECT_TRUE(h.window->find_text("CODING · FOCUSED"));
    EXPECT_FALSE(h.window->find_text("USERPROFILE is not set"))
        << "the caption leaves once a session is followed";
    EXPECT_EQ(h.core().gesture, Gesture::Editing);
}

TEST(CompanionView, MovesToThePortraitAndHidesIntoTheOrbRememberingIt)
{
    Harness h;
    h.host(true);
    h.run(1.0f);
    auto portrait = h.window->find("ide-companion-portrait");
    ASSERT_TRUE(portrait);
    EXPECT_EQ(portrait->bounds().size, (gui::Size { 168, 224 }));
    EXPECT_FLOAT_EQ(portrait->bounds().right(), WINDOW.width - 12);
    EXPECT_FLOAT_EQ(portrait->bounds().bottom(), WINDOW.height - 12);

    h.window->mouse_move(portrait->center());
    h.run(0.1f);
    auto hide = h.window->find("ide-companion-hide");
    ASSERT_TRUE(hide);
    h.window->click(hide->center());
    h.run(1.0f);
    EXPECT_TRUE(h.core().hidden);
    EXPECT_TRUE(h.window->find("ide-companion-orb"));
    EXPECT_EQ(h.core().rate(), Rate::rest()) << "collapsed into the orb, the task rests";
    std::ifstream file(h.data.path() / "ORVILAN-preview" / "ide-companion.json");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("\"hidden\": true"), std::string::npos) << text;

    h.window->click(h.window->find("ide-companion-orb")->center());
    h.run(0.1f);
    EXPECT_FALSE(h.core().hidden);
}

TEST(CompanionView, AFrozenFigureDrawsNothingWhileNothingChanges)
{
    Harness h;
    h.core().still = true;
    h.run(1.0f);
    ASSERT_EQ(h.core().rate(), Rate::rest());
    uint64_t frames = h.window->frames_drawn();
    uint64_t builds = h.view().builds;
    for (int i = 0; i < 120; ++i)
        h.app.advance(std::chrono::nanoseconds(16'667'000));
    EXPECT_EQ(h.window->frames_drawn(), frames);
    EXPECT_EQ(h.view().builds, builds);
}

TEST(CompanionView, AnIdleFigureDrawsEverySecondFrameAndSlowerWhileAReplayPlays)
{
    Harness h;
    h.run(3.0f); // past the greeting's blend
    ASSERT_FALSE(h.core().animator.blending());
    auto builds_in = [&](float seconds) {
        uint64_t before = h.view().builds;
        h.run(seconds);
        return h.view().builds - before;
    };
    EXPECT_NEAR(double(builds_in(2.0f)), 60.0, 3.0) << "30 a second in the stage view";
    h.host(true);
    h.run(1.5f);
    EXPECT_NEAR(double(builds_in(3.0f)), 60.0, 3.0) << "20 a second in the corner while an edit replays";
}

// The task sleeps through the frames its rate skips; an input that changes the rate meanwhile must
// start the new rate on the frame a wake-up every frame would have.
TEST(CompanionView, AnInputThatChangesTheRateTakesEffectAtTheNextFrame)
{
    struct Case {
        const char* input;
        void (*apply)(Harness&);
    };
    const Case cases[] = {
        { "a drag starts",
            [](Harness& h) {
                h.window->mouse_down({ 450, 300 });
            } },
        { "an edit replay starts",
            [](Harness& h) {
                h.companion->update(h.app.app(), [](Companion& self, gui::Context<Companion>& cx) {
                    self.set_host(true, 0, std::nullopt, true, cx);
                });
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Harness h;
        h.run(3.0f); // past the greeting's blend
        ASSERT_FALSE(h.core().animator.blending());
        // With the detached canvas open the idle figure steps every third frame.
        h.companion->update(h.app.app(), [](Companion& self, gui::Context<Companion>& cx) {
            self.set_host(false, 0, std::nullopt, true, cx);
        });
        h.run(0.2f);
        auto steps_in_a_frame = [&] {
            uint64_t before = h.view().steps;
            h.app.advance(std::chrono::nanoseconds(16'667'000));
            return h.view().steps - before;
        };
        int waited = 0;
        while (steps_in_a_frame() == 0 && ++waited < 4) { }
        ASSERT_LT(waited, 4);
        EXPECT_EQ(steps_in_a_frame(), 0u);
        EXPECT_EQ(steps_in_a_frame(), 0u);
        EXPECT_EQ(steps_in_a_frame(), 1u);
        // Right after a step: the next was two frames away.
        c.apply(h);
        EXPECT_EQ(steps_in_a_frame(), 0u) << "the first frame's step still counts under the old rate";
        for (int frame = 0; frame < 4; ++frame)
            EXPECT_EQ(steps_in_a_frame(), 1u) << "frame " << frame << " at the new rate";
    }
}

// The portrait's list leaves out the points beyond its card, and its paint whatever lies beyond the
// mask; the card shows what the whole list paints there, at either device scale.
TEST(CompanionPaint, WhatLiesBeyondTheCardIsLeftOutAndTheCardLooksTheSame)
{
    auto core = CompanionCore::create(model::shared(), 7, false, false, false);
    // Bright pulses along the nerves and vessels: their points grow with them.
    for (float at : { 0.2f, 0.6f, 1.0f })
        core->nerve_pulses.push({ at, 1, 0, 0xFFE9A8, 0.95f, 0.3f });
    core->heart_pulses.push({ 0.5f, 1, 0, 0xFF8A7A, 0.95f, 0.3f });
    const gui::Size window_size { 320, 320 };
    const gui::Bounds card { { 60, 50 }, { 168, 224 } };
    render::Framing framing { { card.left(), card.top() }, { card.size.width, card.size.height },
        { 0.1f, 1.3f, 0.06f }, 0.98f, 36, 5 };
    const render::Look look { 1.2f, std::nullopt, 0xD97757, 0, 1 };
    auto built = [&](std::optional<render::Clip> clip) {
        render::DrawList list;
        render::build(list,
            { core->model, core->rig, core->cache, core->pose, core->neural, core->nerve_pulses,
                core->heart_pulses },
            framing, render::Detail::b(), look, clip);
        return list;
    };
    auto painted = [&](const render::DrawList& list, gui::Bounds mask, float scale) {
        gui::test::TestApp app;
        gui::test::TestWindow window = gui::test::open_scene(app, window_size, [&](gui::Window&, gui::App&) {
            return gui::AnyElement(gui::div().size_full().child(gui::canvas(
                [](gui::Bounds, gui::Window&, gui::App&) { return 0; },
                [&](gui::Bounds, int&, gui::Window& in, gui::App&) {
                    in.with_content_mask(mask, [&] { render::paint(in, list, 1, 1); });
                }).size_full()));
        });
        QImage image = window.render_image(scale).convertToFormat(QImage::Format_ARGB32);
        image.setDevicePixelRatio(1); // cut by device pixels
        return image;
    };
    // The list painted over the whole window, with the card cut out of that into an empty frame: card
    // bounds of whole pixels need no mask for it.
    auto cut_to_card = [&](const render::DrawList& list, float scale) {
        QImage frame = painted({}, card, scale);
        QImage all = painted(list, { {}, window_size }, scale);
        QPainter copy(&frame);
        const QRect cut(int(card.left() * scale), int(card.top() * scale), int(card.size.width * scale),
            int(card.size.height * scale));
        copy.drawImage(cut.topLeft(), all, cut);
        return frame;
    };
    const render::DrawList whole = built(std::nullopt);
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        const QImage shown = painted(whole, card, scale);
        const render::DrawList clipped = built(card_clip(card, scale));
        EXPECT_LT(clipped.dots.size() * 10, whole.dots.size() * 9) << "the legs are left out";
        EXPECT_EQ(gui::test::pixels_unlike(painted(clipped, card, scale), shown), 0);
        // Beyond a device pixel Qt strokes the lines, not quite alike under two clips: they stay out.
        render::DrawList figure = whole;
        if (scale > 1) {
            figure.cold_axons.clear();
            figure.hot_axons.clear();
            figure.bones.clear();
        }
        EXPECT_EQ(gui::test::pixels_unlike(painted(figure, card, scale), cut_to_card(figure, scale)), 0);
        // A margin short of a dot's rim shows: the comparison sees what a clip leaves out wrongly.
        render::Clip tight = card_clip(card, scale);
        tight.slack = -2;
        EXPECT_GT(gui::test::pixels_unlike(painted(built(tight), card, scale), shown), 0);
        // Dots made discs several at a time, some beyond the mask, paint what one at a time paints.
        render::use_shortcuts(false);
        const QImage one_by_one = painted(whole, card, scale);
        render::use_shortcuts(true);
        EXPECT_EQ(gui::test::pixels_unlike(one_by_one, shown), 0);
    }
}

TEST(CompanionView, InTheCornerItRepaintsItsCardAloneUntilSomethingElseChanges)
{
    Harness h;
    h.run(3.0f);
    h.host(true);
    h.run(1.5f);
    auto portrait = h.window->find("ide-companion-portrait");
    ASSERT_TRUE(portrait);
    const gui::Bounds card = portrait->bounds();
    const uint64_t frames = h.window->frames_drawn();
    Replays seen = replayed_frames(h, 60, 1.0f / 60.0f, [&](std::optional<gui::Bounds> area, int tick) {
        ASSERT_TRUE(area) << "the window beside the card was not drawn again, tick " << tick;
        EXPECT_EQ(area->origin, (gui::Point { card.origin.x - 1, card.origin.y - 1 }));
        EXPECT_EQ(area->size, (gui::Size { card.size.width + 2, card.size.height + 2 }));
    });
    EXPECT_NEAR(double(h.window->frames_drawn() - frames), 20.0, 2.0) << "the figure still moves";
    EXPECT_GE(seen.replayed * 3, seen.partial * 2 - 3) << "the figure's frames build no tree";
    EXPECT_GE(seen.compared, 5);
    EXPECT_EQ(stale_pixels(h), 0);

    // Leaving the corner moves the whole figure across the stage: every frame is whole again.
    h.host(false);
    h.run(0.1f);
    EXPECT_FALSE(h.window->window().last_frame_area());
}

TEST(CompanionView, InTheStageItRepaintsWhereTheFigureStoodAndStandsAsAWholeFrameWould)
{
    Harness h;
    h.follow(ActivityKind::Editing);
    h.run(3.0f); // past the greeting's blend
    ASSERT_TRUE(h.window->find_text("CODING"));
    const gui::Bounds window { {}, WINDOW };
    Replays seen = replayed_frames(h, 36, 1.0f / 30.0f, [&](std::optional<gui::Bounds> area, int) {
        if (area) {
            EXPECT_LT(area->size.width * area->size.height, 0.75f * window.size.width * window.size.height);
        }
    });
    EXPECT_GT(seen.partial, 18) << "most ticks move only the figure";
    EXPECT_GE(seen.replayed * 3, seen.partial * 2 - 3) << "the figure's frames build no tree";
    EXPECT_GE(seen.compared, 5);
    EXPECT_EQ(stale_pixels(h), 0);
}

TEST(CompanionView, AFrameTheHostDrawsShowsTheFigureAsTheLastStepLeftIt)
{
    Harness h;
    h.run(3.0f);
    auto redrawn = [&] {
        uint64_t builds = h.view().builds;
        h.window->window().refresh();
        h.window->draw();
        return h.view().builds - builds;
    };
    // The host redraws for its own reasons: nothing the figure shows moved, nothing is built again.
    EXPECT_EQ(redrawn(), 0u);
    EXPECT_EQ(stale_pixels(h), 0);

    // What the pointer and the controls change between steps shows in the next frame, whoever draws it.
    gui::Point at { 450, 300 };
    h.window->mouse_down(at);
    h.window->mouse_move({ 560, 300 });
    ASSERT_GT(h.core().spin, 30.0f);
    EXPECT_EQ(redrawn(), 1u) << "turned by the drag";
    EXPECT_EQ(stale_pixels(h), 0);
    h.window->mouse_up({ 560, 300 });

    h.core().still = true;
    EXPECT_EQ(redrawn(), 1u) << "held still: the brain's regions light the figure";
    EXPECT_EQ(stale_pixels(h), 0);
}

TEST(CompanionView, DraggingOrbitsTheFigureAndSpringsBack)
{
    Harness h;
    gui::Point at { 450, 300 };
    h.window->mouse_move(at);
    h.window->mouse_down(at);
    h.window->mouse_move({ 550, 300 });
    EXPECT_TRUE(h.core().dragging);
    EXPECT_FLOAT_EQ(h.core().spin, 35.0f);
    // The button let go outside the window: the next move comes without it.
    h.window->window().dispatch_event(gui::MouseMoveEvent { { 560, 300 }, std::nullopt, {} }, h.app.app());
    EXPECT_FALSE(h.core().dragging) << "a move without the button ends the drag";
    h.run(3.0f);
    EXPECT_NEAR(h.core().spin, 0.0f, 1.0f);
}

TEST(CompanionView, TheEnvironmentSwitchLeavesItOut)
{
    ::setenv("ORVILAN_DISABLE_COMPANION", "", 1);
    gui::test::TestApp app;
    EXPECT_FALSE(Companion::spawn(app.app()));
    ::unsetenv("ORVILAN_DISABLE_COMPANION");
}

TEST(CompanionLayout, CompactStagesGetTheSmallBox)
{
    auto core = CompanionCore::create(model::shared(), 1, false, true, false);
    Layout wide = lay_out({ { 0, 0 }, { 500, 600 } }, *core, 1, 0);
    EXPECT_EQ(wide.box, (gui::Size { 128, 172 })) << "narrower than 520 wins over large";
    core->host_inset = 33;
    Layout small = lay_out({ { 0, 0 }, { 300, 200 } }, *core, 1, 0);
    EXPECT_EQ(small.box, (gui::Size { 128, 143 }));
    EXPECT_FLOAT_EQ(small.figure.right(), 300 - 12);
    EXPECT_FLOAT_EQ(small.figure.bottom(), 200 - 45);
}

} // namespace
} // namespace avatar::companion
