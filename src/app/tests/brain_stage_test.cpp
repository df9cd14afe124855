/*
 * Drives the main window's stage through a StageHarness with mouse, wheel and key input, then
 * reads the outcome from the stage's fields, the runtime log, the drawn elements and, for the
 * classic canvas, a pixel. Each test declares its temporary data folder before the harness that
 * uses its path, so the folder outlives the harness. Two kinds of time are in play: advance moves
 * the application's timers, while model loading and the simulation worker need real time, so the
 * loops waiting on them are bounded by steady_clock. Such a loop simply ends at its deadline, and
 * the assertion after it reports the timeout. Where a test changes the stage directly, it draws
 * before it looks for elements.
 */
#include "app/tests/stage_harness.hpp"

#include "agents/live_diff/hub.hpp"
#include "agents/tests/live_diff/test_files.hpp"
#include "brain/rarar/inspect.hpp"
#include "brain/rarar/settings.hpp"
#include "brain/render/canvas.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/fixtures.hpp"
#include "ui/activity.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace app {
namespace {

using namespace std::chrono_literals;
using rarar::models::BrainModelId;
using rarar::settings::StageBrain;

using stage_test::StageHarness;

TEST(BrainStage, DrawsTheClassicBrainAndPaintsWhatTheCameraSees)
{
    platform::TempFolder data;
    StageHarness h(data.path());
    gui::Point middle = h.center("brain-canvas");
    auto brain = h.window->find("brain-canvas")->bounds();
    QImage image = h.window->render_image(1);
    // The point is taken from the canvas's layout bounds, 4 in from the left edge and 20 up from
    // the bottom, a corner where only the background colour is expected.
    EXPECT_EQ(gui::test::sample(image, { brain.origin.x + 4, brain.bottom() - 20 }).name().toStdString(),
        "#0a0a0b");
    // The last sample is optional and empty until a paint has been recorded, so the assertion has
    // to come before the reads through it.
    auto sample = h.telemetry->snapshot().last;
    ASSERT_TRUE(sample) << "the canvas records its paints";
    EXPECT_EQ(sample->projected_axons, fixture::AXON_COUNT);
    EXPECT_EQ(sample->view_width, uint32_t(brain.size.width));

    // Orbit: a long upward drag stops the pitch at -80 while the yaw keeps growing.
    gui::Point start { middle.x - 100, middle.y + 150 };
    h.window->mouse_down(start);
    // Forty moves of 5 right and 8 up add up to 200 px across and 320 px up. At 0.25 degrees per
    // pixel the yaw goes from 20 to 20 + 50 = 70, unaffected by the pitch having reached its
    // limit.
    for (int step = 1; step <= 40; ++step)
        h.window->window().dispatch_event(
            gui::MouseMoveEvent {
                { start.x + float(step) * 5, start.y - float(step) * 8 }, gui::MouseButton::Left, {} },
            h.app.app());
    EXPECT_FLOAT_EQ(h.stage().camera.pitch_degrees, -80);
    EXPECT_FLOAT_EQ(h.stage().camera.yaw_degrees, 20 + 200 * 0.25f);
    // The point lies outside the canvas, so the stage has to notice a release wherever the button
    // comes up, or the orbit would stay attached to the pointer.
    h.window->mouse_up({ 5, 360 }); // over the sidebar: the drag ends there
    EXPECT_FALSE(h.stage().camera_dragging);
    EXPECT_TRUE(h.logged("camera orbit yaw=70.00 pitch=-80.00"));
    // This move still reports the left button as held. Orbiting must therefore follow the stage's
    // own dragging flag, which a press on the canvas sets, and not the button in the event.
    h.window->window().dispatch_event(
        gui::MouseMoveEvent { { middle.x + 50, middle.y }, gui::MouseButton::Left, {} }, h.app.app());
    EXPECT_FLOAT_EQ(h.stage().camera.yaw_degrees, 70) << "no orbit after the release";

    // Zoom: 120 px of wheel is 0.12, within [0.6, 2.0].
    h.window->scroll(middle, gui::pixels(0, 120));
    EXPECT_FLOAT_EQ(h.stage().camera.zoom, 1.12f);
    // At 0.001 per pixel this would add 5 to 1.12 and is cut to 2.0. The opposite scroll then
    // starts from 2.0, would reach -3.0 and is cut to 0.6.
    h.window->scroll(middle, gui::pixels(0, 5000));
    EXPECT_FLOAT_EQ(h.stage().camera.zoom, 2.0f);
    h.window->scroll(middle, gui::pixels(0, -5000));
    EXPECT_FLOAT_EQ(h.stage().camera.zoom, 0.6f);
    // The earlier sample is a copy from an earlier paint. Only a new draw followed by a new
    // snapshot can show the moved camera, and a changed camera must not be served from the cached
    // projection.
    h.window->draw();
    sample = h.telemetry->snapshot().last;
    EXPECT_EQ(sample->camera, h.stage().camera) << "the next paint projects through the moved camera";
    EXPECT_FALSE(sample->cache_hit);

    h.key("r");
    EXPECT_EQ(h.stage().camera, camera::Camera {}) << "the camera reset";
}

TEST(BrainStage, PickerByMouseAndKeysSavesTheChoice)
{
    // The folder stands outside the inner block because two harnesses use it in turn: the first
    // saves the choice, the second must find it again.
    platform::TempFolder data;
    {
        StageHarness h(data.path());
        EXPECT_EQ(h.window->find("stage-model-picker")->label(), "");
        ASSERT_TRUE(h.window->find_text("MODEL · CLASSIC"));
        h.click("stage-model-picker");
        ASSERT_TRUE(h.stage().picker_open);
        ASSERT_TRUE(h.window->find("stage-model-menu"));
        for (const char* id : { "stage-model-classic", "stage-model-rarar-particle", "stage-model-neural",
                 "stage-model-human-atlas", "stage-model-connectome", "stage-model-exploded-lobes",
                 "stage-model-rat", "stage-model-zebrafish" })
            EXPECT_TRUE(h.window->find(id)) << id;
        ASSERT_TRUE(h.window->find_text("✓"));
        EXPECT_TRUE(h.window->find_text("M / Shift+M cycle brains · Esc closes"));

        // The choice and the log line change at once, while the model arrives later. Until then
        // the label carries the trailing mark and the previous brain stays drawn.
        h.click("stage-model-neural");
        EXPECT_FALSE(h.stage().picker_open);
        EXPECT_EQ(h.stage().stage_brain, StageBrain::atlas(BrainModelId::Neural));
        EXPECT_TRUE(h.logged("workbench brain NEURAL"));
        EXPECT_TRUE(h.window->find_text("MODEL · NEURAL …")) << "the model is not on the stage yet";
        EXPECT_TRUE(h.window->find("brain-canvas")) << "the Classic brain keeps the stage meanwhile";

        // M goes one brain forward from NEURAL to HumanRarar. Three steps back then pass NEURAL
        // and RararParticle and end on Classic, the first entry, from which one more step back
        // wraps to the last, Zebrafish.
        h.key("m");
        EXPECT_EQ(h.stage().stage_brain, StageBrain::atlas(BrainModelId::HumanRarar));
        h.key("shift-m");
        h.key("shift-m");
        h.key("shift-m");
        EXPECT_EQ(h.stage().stage_brain, StageBrain::classic());
        EXPECT_TRUE(h.window->find_text("MODEL · CLASSIC")) << "Classic never shows the loading mark";
        h.key("shift-m");
        EXPECT_EQ(h.stage().stage_brain, StageBrain::atlas(BrainModelId::Zebrafish)) << "wraps backwards";
        h.key("m");
        EXPECT_EQ(h.stage().stage_brain, StageBrain::classic()) << "and forwards";

        // Escape with the menu open closes only the menu; a press outside closes it too, and the click that
        // follows within 400 ms on the trigger does not open it again.
        h.click("stage-model-picker");
        // The state is noted before Escape so that the comparison shows the key was used up by the
        // menu and did not also act on the application.
        auto before = h.stage().app_state;
        h.key("escape");
        EXPECT_FALSE(h.stage().picker_open);
        EXPECT_EQ(h.stage().app_state, before);
        h.click("stage-model-picker");
        ASSERT_TRUE(h.stage().picker_open);
        h.window->mouse_down(h.center("brain-canvas"));
        h.window->mouse_up(h.center("brain-canvas"));
        EXPECT_FALSE(h.stage().picker_open);
        // No time is advanced between the outside press and this click, so it falls inside the 400
        // ms. Without that guard, the press that closes the menu and the click that follows would
        // shut it and open it again. Advancing 500 ms passes the limit, and the same click opens
        // the menu.
        h.click("stage-model-picker");
        EXPECT_FALSE(h.stage().picker_open) << "within 400 ms of the outside press";
        h.app.advance(500ms);
        h.click("stage-model-picker");
        EXPECT_TRUE(h.stage().picker_open);
        // The last choice before the harness is destroyed at the end of the block, hence the one
        // that must be on disk.
        h.click("stage-model-rat");
    }
    // A separate store reads the folder, so the check covers what was written and not what the
    // first harness held in memory. An atlas choice is stored both as the workbench brain and as
    // the model.
    auto saved = rarar::settings::BrainSettingsStore::in_folder(data.path()).load();
    EXPECT_EQ(saved.workbench, StageBrain::atlas(BrainModelId::Rat));
    EXPECT_EQ(saved.model, BrainModelId::Rat);
    StageHarness again(data.path());
    EXPECT_EQ(again.stage().stage_brain, StageBrain::atlas(BrainModelId::Rat)) << "restored at start";
    // Loading runs off the UI thread, so the loop keeps running the application's queue until the
    // result has been delivered, for at most 60 s of real time.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         again.stage().stage_loading && std::chrono::steady_clock::now() < deadline;)
        again.app.run_until_idle(100ms);
    ASSERT_TRUE(again.stage().rarar_stage) << "the restored atlas loads, not only its name";
    EXPECT_EQ(again.stage().rarar_stage->model->id, BrainModelId::Rat);
    // The blend towards the atlas moves on a stage tick, so time must pass before the draw can
    // contain the atlas layer.
    again.app.advance(20ms);
    again.window->draw();
    EXPECT_TRUE(again.window->find("brain-atlas-layer"));
}

TEST(BrainStage, AnAtlasChoiceLoadsOffTheUiThreadAndTakesOverTheStage)
{
    platform::TempFolder data;
    StageHarness h(data.path());
    h.key("m");
    ASSERT_EQ(h.stage().stage_brain, StageBrain::atlas(BrainModelId::RararParticle));
    h.key("m"); // a second choice before the first arrives: only the newest applies
    ASSERT_EQ(h.stage().stage_brain, StageBrain::atlas(BrainModelId::Neural));
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         h.stage().stage_loading && std::chrono::steady_clock::now() < deadline;)
        h.app.run_until_idle(100ms);
    ASSERT_FALSE(h.stage().stage_loading);
    ASSERT_TRUE(h.stage().rarar_stage);
    // Two loads were asked for. Ending on NEURAL shows that the result of the first choice did not
    // replace the newer one.
    EXPECT_EQ(h.stage().rarar_stage->model->id, BrainModelId::Neural);
    // A Classic pick snapshot published while the Classic brain showed.
    h.stage().brain_inspector->geometry = std::make_shared<const inspector::BrainPickGeometry>();
    h.app.advance(20ms); // one stage tick: under reduced motion the cross-fade jumps
    h.window->draw();
    EXPECT_EQ(h.stage().stage_blend, 1);
    // The geometry set above is non-null, so finding null here proves that the switch cleared it
    // and not that it was never there.
    EXPECT_FALSE(h.stage().brain_inspector->geometry) << "the hidden Classic brain cannot be picked";
    EXPECT_TRUE(h.window->find("brain-atlas-layer"));
    EXPECT_TRUE(h.window->find_text("MODEL · NEURAL"));
    EXPECT_FALSE(h.window->find_text("MODEL · NEURAL …"));

    // The inspector gets the stage's own scene and model cells, and picks the brain through them.
    auto published = [&] {
        // Copies the published value out of its cell, so that callers can use it after the read
        // has ended. Each call reads afresh and returns empty when no atlas brain is published.
        std::optional<brain_mode::StageInspect> slot;
        h.stage().stage_inspect->read(
            [&](const std::optional<brain_mode::StageInspect>& value) { slot = value; });
        return slot;
    };
    ASSERT_TRUE(published());
    // These compare the cells themselves and not their contents: the inspector must share the
    // stage's scene and model, or it would pick against a state that no longer moves with the
    // stage.
    EXPECT_EQ(published()->scene, h.stage().rarar_stage->scene);
    EXPECT_EQ(published()->model, h.stage().rarar_stage->model_cell);
    gui::Point middle = h.center("brain-atlas-layer");
    std::optional<inspector::InspectTarget> picked;
    // The model is read inside the read of the scene, so both are at hand for one pick. The
    // temporary returned by published lives until the end of the whole statement and so covers
    // both callbacks.
    published()->scene->read([&](const rarar::render::RararScene& scene) {
        published()->model->read([&](const rarar::models::SharedModel& model) {
            picked = rarar::inspect::rarar_target(scene, *model, { middle.x, middle.y });
        });
    });
    EXPECT_TRUE(picked) << "something of the atlas brain lies under the stage's centre";

    // The global preset lights all nine regions by 0.85 × 0.6 in its colour.
    for (auto deadline = std::chrono::steady_clock::now() + 6s;
         !h.stage().worker_ready && std::chrono::steady_clock::now() < deadline;)
        h.app.advance(8ms);
    ASSERT_TRUE(h.stage().worker_ready);
    (void)h.view->update(h.app.app(), [](DesktopApp& self, gui::Context<DesktopApp>& cx) {
        // Clears the glows first, so that light already on the regions cannot mix with the
        // preset's 0.85 × 0.6 = 0.51.
        self.stage().region_glows = {};
        self.stage().trigger_preset(4, cx);
    });
    for (const auto& [glow, tint] : h.stage().region_glows) {
        EXPECT_FLOAT_EQ(glow, 0.51f);
        EXPECT_EQ(tint, 0xC7F000u) << "0.78 × 255 rounds to 199";
    }

    // Two steps back from NEURAL, by way of RararParticle, reach Classic. The next tick takes the
    // blend to 0, and with it the atlas layer goes.
    h.key("shift-m");
    h.key("shift-m");
    EXPECT_EQ(h.stage().stage_brain, StageBrain::classic());
    h.app.advance(20ms);
    h.window->draw();
    EXPECT_EQ(h.stage().stage_blend, 0);
    EXPECT_FALSE(h.window->find("brain-atlas-layer"));
    EXPECT_FALSE(published()) << "nothing atlas to pick while Classic shows";

    // Back to the model the stage still holds: published again at once, nothing loads.
    h.act([](DesktopApp& self, gui::Context<DesktopApp>& cx) {
        // Selects NEURAL directly, since M from Classic would choose RararParticle on the way. The
        // checks follow without a tick, so the held stage must be published within the call
        // itself.
        self.stage().select_stage_brain(StageBrain::atlas(BrainModelId::Neural), cx);
    });
    EXPECT_FALSE(h.stage().stage_loading);
    ASSERT_TRUE(published());
    EXPECT_EQ(published()->scene, h.stage().rarar_stage->scene);
}

TEST(BrainStage, ErrorCardOffersOneRetry)
{
    platform::TempFolder data;
    StageHarness h(data.path());
    EXPECT_FALSE(h.window->find("renderer-error"));
    // The number is a running total of matching log lines: 1 stands for the first worker, and 2
    // further down means that the retried worker has reported as well.
    EXPECT_TRUE(h.await_logged("ambient Brain activity requested", 1)) << "a worker's first Ready";
    (void)h.view->update(
        h.app.app(), [](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.stage().fail("boom", cx); });
    h.window->draw();
    ASSERT_TRUE(h.window->find_text("Renderer error: boom"));
    ASSERT_TRUE(h.window->find_text("RETRY"));

    h.click("retry-renderer");
    EXPECT_TRUE(h.logged("simulation worker retry requested"));
    EXPECT_FALSE(h.stage().status);
    // The new worker may already be Ready by now.
    EXPECT_NE(h.stage().app_state, state::AppState::Error);
    EXPECT_FALSE(h.window->find("renderer-error"));
    EXPECT_TRUE(h.await_logged("ambient Brain activity requested", 2)) << "and the retried worker's";

    (void)h.view->update(
        h.app.app(), [](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.stage().fail("again", cx); });
    h.window->draw();
    ASSERT_TRUE(h.window->find_text("RETRY USED"));
    // The control can still be clicked after the retry is spent, but the click must leave the
    // second error in place.
    h.click("retry-renderer");
    EXPECT_EQ(h.stage().status, "again") << "the retry works once per run";
}

TEST(BrainStage, AnAppendedTranscriptLightsTheRegionsOfWhatTheAgentDoes)
{
    ORVILAN_SHARED_FIXTURES(logs, "fixtures/agent-logs/claude-code");
    // A line of a real session in which the agent reads a file.
    std::ifstream in(logs / "e9fb405b-169f-40eb-9396-7e75076f045d.jsonl");
    std::string line, reading;
    // Takes the first line holding both markers. This is a plain text match, so it relies on the
    // log being written without spaces after the colons; no match leaves the string empty and
    // stops the test below.
    while (std::getline(in, line))
        if (line.find("\"type\":\"tool_use\"") != std::string::npos
            && line.find("\"name\":\"Read\"") != std::string::npos) {
            reading = line;
            break;
        }
    ASSERT_FALSE(reading.empty());

    live_diff::test::ScopedHome home;
    const std::filesystem::path transcript = home.projects() / "-work-app" / "s1.jsonl";
    // Written before the harness starts, so this line is the session's history by the time the hub
    // finds the file.
    live_diff::test::append(transcript, live_diff::test::prompt_line("look around"));
    platform::TempFolder data;
    StageHarness h(data.path(), { .follow_agents = true });

    // Let the hub follow the session and take in its history, which lights nothing.
    auto pass = [&](auto done) {
        // Each round moves the application's timers by 50 ms and then sleeps for real, which gives
        // other threads time to work. It returns true as soon as the condition holds and false
        // after 6 s.
        for (auto deadline = std::chrono::steady_clock::now() + 6s;
             std::chrono::steady_clock::now() < deadline;) {
            h.app.advance(50ms);
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    ASSERT_TRUE(pass([] { return live_diff::hub::shared()->following().has_value(); }));
    // Allows two more rounds' worth of time after the session is found, so that a glow wrongly
    // caused by the history would have shown before the check for zero.
    h.app.advance(100ms);
    for (const auto& [glow, tint] : h.stage().region_glows)
        EXPECT_EQ(glow, 0) << "a backlog does not light the brain";

    // getline dropped the line end, so it is put back to make this a complete record of the
    // transcript.
    live_diff::test::append(transcript, reading + "\n");
    const rarar::agent::Profile& profile
        = rarar::agent::profile(live_diff::transcript::ActivityKind::Reading);
    // The condition below reads the first lit region, so the profile must have at least one.
    ASSERT_GT(profile.region_count, 0);
    auto lit = [&] { return h.stage().region_glows[rarar::agent::index(profile.lit()[0])].first > 0; };
    ASSERT_TRUE(pass(lit)) << "within a pass of the tailer";
    for (rarar::agent::Region region : profile.lit()) {
        auto [glow, tint] = h.stage().region_glows[rarar::agent::index(region)];
        EXPECT_GT(glow, 0) << rarar::agent::region_name(region);
        EXPECT_EQ(tint, profile.tint);
    }
}

} // namespace
} // namespace app
