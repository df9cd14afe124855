/*
 * Checks the canvas cards that show agents at work, first inside a canvas and then on their own.
 * OnePanelCanvas opens a canvas with a single panel; the tests move the harness clock on, then
 * look up elements by id or text, or count the frames drawn. Edits reach the IDE card through a
 * lanes hub that the canvas follows and the tests publish to. The later tests call the brain and
 * telemetry code directly, handing it load results, pointer positions and times, so they need no
 * window.
 */
#include "agents/rarar/lanes_hub.hpp"
#include "brain/feature.hpp"
#include "brain/rarar/panel_cards.hpp"
#include "brain/rarar/stage_card.hpp"
#include "canvas/panels/live_agents.hpp"
#include "canvas/tests/view/canvas_harness.hpp"
#include "live_diff/feature.hpp"
#include "registry/registry.hpp"
#include "tasks/feature.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace canvas::panels {
namespace {

using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;

// A canvas holding one panel of `kind` alone, live at zoom 1, with the card kinds the brain, tasks and
// live diff features offer; no lanes hub, so the panels follow the one idle lane.
struct OnePanelCanvas {
    canvas::view::testing::CanvasHarness h;

    // A hub, when given, supplies the lanes the panel follows. `opened` runs once the canvas is
    // open but before the panel is inserted and the clock moves, so what it publishes is already
    // there for the first beat.
    explicit OnePanelCanvas(scene::PanelKind kind, std::shared_ptr<rarar::lanes_hub::LanesHub> hub = nullptr,
        const std::function<void()>& opened = {})
    {
        // The features have to be installed before the canvas opens, and follow_agents has to
        // change the options before h.open takes them.
        const registry::Feature features[]
            = { rarar::feature::offers, tasks::feature::offers, live_diff::feature::offers };
        registry::install(h.app.app(), registry::make(features));
        canvas::view::ViewOptions options = h.options();
        follow_agents(options, nullptr, hub);
        h.open(options);
        if (opened)
            opened();
        h.view->update(h.app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
            v.editor.edit("test", [&](scene::Scene& s) {
                std::vector<scene::NodeId> starters;
                // The ids are collected first, because removing nodes while walking the scene
                // would change what is being iterated.
                for (const auto* node : s.iter())
                    starters.push_back(node->id);
                for (const scene::NodeId id : starters)
                    s.remove(id);
                return s.insert(scene::NodeKind::Panel { kind }, { 0, 0, 520, 560 });
            });
            // With this pan and zoom 1 the panel's corner, at scene (0, 0), lies 20 pixels right
            // of and below the stage's own corner.
            v.editor.camera.pan = { -20, -20 };
            v.editor.camera.zoom = 1;
            cx.notify();
        });
        h.wait(400ms);
    }

    // The brain card builds its model on a worker: beats of the test clock take no real time, so this
    // waits for the worker in real time, with a deadline a loaded machine still meets.
    bool brain_built()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The credit element stands for a finished model. Running out of time gives false and no
        // test failure, so the caller has to assert the result.
        while (!h.window->find("canvas-brain-credit")) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            h.app.run_until_idle(50ms);
            h.wait(50ms);
        }
        return true;
    }
};

TEST(AgentPanels, EachKindShowsItsBodyInTheFrame)
{
    const std::pair<scene::PanelKind, std::vector<std::string>> cases[] = {
        { scene::PanelKind::Agent, { "canvas-agent-hud" } },
        { scene::PanelKind::Telemetry, { "canvas-telemetry-body" } },
        { scene::PanelKind::Brain, { "canvas-brain", "canvas-brain-controls", "canvas-brain-model" } },
        { scene::PanelKind::Tasks, { "brain-tasks-body", "brain-tasks-empty" } },
        { scene::PanelKind::Ide, { "ide-card-empty" } },
    };
    for (const auto& [kind, ids] : cases) {
        SCOPED_TRACE(int(kind));
        // Nothing here waits for the brain's model, which may still be in the making when its ids
        // are looked up. The tasks and IDE cards have nothing to show and must present their empty
        // states.
        OnePanelCanvas canvas(kind);
        for (const std::string& id : ids)
            EXPECT_TRUE(canvas.h.window->find(id)) << id;
    }
}

TEST(AgentPanels, SettledCardsOfAnIdleAgentDrawNoFrame)
{
    for (const scene::PanelKind kind :
        { scene::PanelKind::Agent, scene::PanelKind::Brain, scene::PanelKind::Ide }) {
        SCOPED_TRACE(int(kind));
        OnePanelCanvas canvas(kind);
        // The model arriving from the worker would itself draw a frame, so the brain card counts
        // as settled only after that.
        if (kind == scene::PanelKind::Brain) {
            ASSERT_TRUE(canvas.brain_built());
        }
        // Lets frames already due be drawn before the count is taken; after that, two seconds must
        // add none.
        canvas.h.app.advance(150ms);
        const uint64_t drawn = canvas.h.window->window().frames_drawn();
        canvas.h.app.advance(2s);
        EXPECT_EQ(canvas.h.window->window().frames_drawn(), drawn);
    }
    // Tested apart from the others, since this card redraws on a timer even when idle. The three
    // seconds give its figures time to settle first.
    OnePanelCanvas telemetry(scene::PanelKind::Telemetry);
    telemetry.h.app.advance(3s);
    const uint64_t drawn = telemetry.h.window->window().frames_drawn();
    telemetry.h.app.advance(2s);
    const uint64_t heartbeats = telemetry.h.window->window().frames_drawn() - drawn;
    // Two seconds hold about two redraws; the bounds of one and three allow for where the timer
    // stands when counting begins.
    EXPECT_GE(heartbeats, 1u) << "the telemetry card redraws once a second";
    EXPECT_LE(heartbeats, 3u);
}

TEST(AgentPanels, TheIdeCardReplaysTheEditsOfTheWatchedSessions)
{
    // A hub whose worker never starts: the lanes are what it is told.
    auto hub = std::make_shared<rarar::lanes_hub::LanesHub>(
        []() -> Result<rarar::lanes::LanesWorker> { return platform::Error("no worker here"); });
    const rarar::lanes::LaneKey key { rarar::lanes::LaneKey::Claude { "/sessions/one.jsonl" } };
    live_diff::transcript::FileEdit edit;
    edit.path = "/repo/src/engine_room.cpp";
    // A fixed time in the past, so this edit is history to the card; the live edit test further
    // down stamps the current time instead.
    edit.stamp.time_ms = 1'700'000'000'000;
    edit.kind = live_diff::transcript::EditKind::Create;
    edit.hunks.push_back({ 0, 1, { { live_diff::transcript::LineKind::Added, "int engine = 1;" } } });
    // The lane is announced before the events that refer to it by the same key.
    hub->publish({ rarar::lanes::LaneReport::Born { key, {}, {} } });
    hub->publish({ rarar::lanes::LaneReport::Events { key,
        { live_diff::transcript::SessionEvent::Edit {
            live_diff::transcript::Shared<live_diff::transcript::FileEdit>::make(std::move(edit)) } } } });
    // Both reports are published before the canvas exists, so the card has to pick up what the hub
    // already holds.
    OnePanelCanvas canvas(scene::PanelKind::Ide, hub);
    canvas.h.wait(400ms);
    EXPECT_FALSE(canvas.h.window->find("ide-card-empty"));
    // The card shows the file's name by itself as a text, not just the full path.
    EXPECT_TRUE(canvas.h.window->find_text("engine_room.cpp"));
}

TEST(AgentPanels, TheBrainCardBuildsItsModelThenShowsItsCredit)
{
    OnePanelCanvas canvas(scene::PanelKind::Brain);
    // The first model is built on a worker; the card says so meanwhile and then shows the model's source.
    ASSERT_TRUE(canvas.brain_built());
    // The notice of the build must be gone once the credit shows, not stand beside it.
    EXPECT_FALSE(canvas.h.window->find_text("Building the brain\u2026"));
    EXPECT_TRUE(canvas.h.window->find_text("Rarar Particle"));
}

TEST(BrainCard, FittedZoomAndModelLabels)
{
    const camera::Camera camera = rarar::stage_card::default_camera();
    EXPECT_FLOAT_EQ(rarar::stage_card::fitted_zoom(camera, 0, 300), 1.0f) << "no size: the camera's own";
    // The fit by the formula further down would be about 0.01 here, so the result is held at the
    // lower bound of 0.35.
    EXPECT_FLOAT_EQ(rarar::stage_card::fitted_zoom(camera, 10, 1000), 0.35f) << "a tall, narrow card";
    camera::Camera far = camera;
    far.distance = 10;
    // From a distance of 10 the brain looks small and the fit would be about 2.99, so the upper
    // bound of 2.4 applies.
    EXPECT_FLOAT_EQ(rarar::stage_card::fitted_zoom(far, 300, 300), 2.4f);
    const float fitted = rarar::stage_card::fitted_zoom(camera, 400, 300);
    // The focal length follows from the height and a 36 degree field of view: 300 / (2 · tan 18°)
    // is about 462. At distance 3.3 that is about 140 pixels per unit, and 0.92 of half the
    // smaller side is 138, so the zoom is about 0.99. Fitting the width of 400 would give about
    // 1.32 and overflow the height.
    const float focal = 300 / (2 * std::tan(36.0f * 3.14159265f / 360));
    EXPECT_NEAR(fitted, 0.92f * 150 / (focal / 3.3f), 1e-4f) << "the smaller side";
    EXPECT_EQ(rarar::stage_card::model_label(rarar::models::BrainModelId::HumanRarar), "Human Rarar");
    EXPECT_EQ(rarar::stage_card::model_label(rarar::models::BrainModelId::Zebrafish), "Zebrafish");
}

// A session's edit that arrives while the canvas is open puts the session's pointer on the IDE card,
// gliding onto the caret of the edit as it plays: whether the edit comes in the canvas's first beat or
// later.
TEST(AgentPanels, ALiveEditPutsItsAgentsPointerOnTheIdeCardsCaret)
{
    for (const bool first_beat : { true, false }) {
        SCOPED_TRACE(first_beat ? "in the first beat" : "later");
        auto hub = std::make_shared<rarar::lanes_hub::LanesHub>(
            []() -> Result<rarar::lanes::LanesWorker> { return platform::Error("no worker here"); });
        const rarar::lanes::LaneKey key { rarar::lanes::LaneKey::Claude { "/sessions/one.jsonl" } };
        hub->publish({ rarar::lanes::LaneReport::Born { key, {}, {} } });
        // Stamped with the current time when called, so the edit counts as happening now in both
        // orders.
        auto edit_now = [&] {
            live_diff::transcript::FileEdit edit;
            edit.path = "/repo/src/engine_room.cpp";
            edit.stamp.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                                     .count();
            edit.kind = live_diff::transcript::EditKind::Create;
            edit.hunks.push_back({ 0, 1,
                { { live_diff::transcript::LineKind::Added, "int engine = 1;" },
                    { live_diff::transcript::LineKind::Added, "int room = 2;" } } });
            hub->publish({ rarar::lanes::LaneReport::Events { key,
                { live_diff::transcript::SessionEvent::Edit {
                    live_diff::transcript::Shared<live_diff::transcript::FileEdit>::make(
                        std::move(edit)) } } } });
        };
        // Empty at first, because the two cases build the canvas at different points. `h` points
        // into it and stays valid as long as the canvas is not emplaced again.
        std::optional<OnePanelCanvas> canvas;
        canvas::view::testing::CanvasHarness* h = nullptr;
        if (first_beat) {
            canvas.emplace(scene::PanelKind::Ide, hub, edit_now);
            h = &canvas->h;
        } else {
            canvas.emplace(scene::PanelKind::Ide, hub);
            h = &canvas->h;
            edit_now();
        }
        // The pointer is filed under the agent's kind and the session path of the lane key, so
        // this text has to match the key above.
        const std::string agent = "claude:/sessions/one.jsonl";
        // Turns the pointer's scene position into window coordinates, so that it can be compared
        // with the bounds of drawn rows: with a pan of -20 and zoom 1, scene x 100 lies 120 pixels
        // right of the stage's left edge. There is no value while the session has no pointer or
        // the stage is not found.
        auto pointer = [&]() -> std::optional<gui::Point> {
            std::optional<gui::Point> at;
            auto stage = h->window->find("canvas-stage");
            h->view->update(h->app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx&) {
                if (const auto* cursor = v.cursors.presence.get(agent); cursor && stage) {
                    const auto& camera = v.editor.camera;
                    // The point the pointer is heading for, not where it is drawn, so the check
                    // need not wait for the glide to end.
                    const auto target = cursor->target();
                    at = gui::Point { stage->bounds().origin.x
                            + float((target.x - camera.pan.x) * camera.zoom),
                        stage->bounds().origin.y + float((target.y - camera.pan.y) * camera.zoom) };
                }
            });
            return at;
        };
        // While the edit types, the pointer's target lies on a drawn row of it.
        bool on_row = false;
        std::optional<gui::Point> last;
        // Looks again every 50 ms for up to three seconds of the test clock, because the row under
        // the caret changes as the edit types. One match is enough.
        for (int beat = 0; beat < 60 && !on_row; ++beat) {
            h->wait(50ms);
            last = pointer();
            for (size_t row = 0; row < 4 && last && !on_row; ++row)
                if (auto drawn = h->window->find(gui::ElementId("live-diff-row", row).text()))
                    on_row = drawn->bounds().contains(*last);
        }
        ASSERT_TRUE(last) << "no pointer for the editing session";
        EXPECT_TRUE(on_row) << "the pointer at (" << last->x << ", " << last->y << ") is on no drawn row";
    }
}

} // namespace
} // namespace canvas::panels

namespace rarar::stage_card {
namespace {

using models::BrainModelId;

// Stands in for a model that cannot be loaded, so the tests can have any choice fail without
// touching real files.
Result<models::SharedModel> failed_load()
{
    return platform::Error("no such atlas");
}

TEST(BrainCard, ALoadResultIsKeptOnlyForTheLatestChoice)
{
    const Instant now {};
    {
        SCOPED_TRACE("no model yet: the default is tried next, and its own failure is final");
        BrainCardBody card(std::nullopt);
        // apply acts on a result only if it belongs to the model chosen at that moment, so the
        // choice is set before the result is handed in.
        card.model = BrainModelId::Neural;
        card.apply(BrainModelId::Neural, failed_load(), now);
        EXPECT_EQ(card.model, BrainModelId::RararParticle);
        ASSERT_TRUE(card.notice);
        EXPECT_EQ(card.notice->first, "Neural could not load");
        // With no model to fall back on, the first failure moves the choice to the default and
        // leaves the card still trying. The default failing as well is what sets load_failed.
        EXPECT_FALSE(card.load_failed);
        card.apply(BrainModelId::RararParticle, failed_load(), now);
        EXPECT_TRUE(card.load_failed);
    }
    // Loaded once for real and handed to both blocks below.
    Result<models::SharedModel> particle = models::load(BrainModelId::RararParticle);
    ASSERT_TRUE(particle) << particle.error().text();
    {
        SCOPED_TRACE("a failed switch snaps the choice back to the model shown");
        BrainCardBody card(std::nullopt);
        // Accepted without setting a choice first, because a new card already starts on
        // RararParticle.
        card.apply(BrainModelId::RararParticle, *particle, now);
        ASSERT_TRUE(card.stage);
        card.model = BrainModelId::Rat;
        card.pending = BrainModelId::Rat;
        card.apply(BrainModelId::Rat, failed_load(), now);
        // The stage still shows the particle model, so the choice has to return to it and the
        // pending switch has to be cleared; otherwise the card would name a model it does not
        // draw.
        EXPECT_EQ(card.model, BrainModelId::RararParticle);
        EXPECT_FALSE(card.pending);
        EXPECT_EQ(card.notice->first, "Rat could not load");
    }
    {
        SCOPED_TRACE("a result for an earlier choice is dropped");
        BrainCardBody card(std::nullopt);
        card.model = BrainModelId::HumanRarar;
        card.apply(BrainModelId::RararParticle, *particle, now);
        // The particle model loaded well, but the choice had moved on to HumanRarar, so it must
        // not be put on the stage.
        EXPECT_FALSE(card.stage);
    }
}

TEST(BrainCard, DraggingTurnsTheBrainAndStopsThePitch)
{
    BrainCardBody card(std::nullopt);
    card.pointer = { 100, 100 };
    card.drag_to(140, 100);
    // 40 pixels to the right turn the brain by 10 degrees, a quarter of a degree per pixel, from
    // the default yaw of 145.
    EXPECT_FLOAT_EQ(card.camera.yaw_degrees, 145 + 10);
    card.drag_to(140, 2000);
    // However far the drag goes, the pitch stops at 80 degrees, short of looking straight along
    // the vertical axis.
    EXPECT_FLOAT_EQ(card.camera.pitch_degrees, 80);
    card.turning = true;
    // Resetting restores the camera and also ends the turning, which would otherwise move the view
    // away again.
    card.reset_view();
    EXPECT_EQ(card.camera, default_camera());
    EXPECT_FALSE(card.turning);
}

} // namespace
} // namespace rarar::stage_card

namespace rarar::telemetry_card {
namespace {

TEST(TelemetryCard, RepaintsOnChangeOnNewAgentAndOnceASecond)
{
    TelemetryCardBody card;
    agent::AgentBrain brain;
    const platform::time::Instant start = platform::time::Instant::now();
    EXPECT_TRUE(card.tick(brain, {}, start, true, 0.016f)) << "the first tick";
    // The cards ease toward the idle agent's figures; once settled, nothing they show moves.
    for (int step = 0; step < 400 && card.tick(brain, {}, start, true, 0.1f); ++step) { }
    // The settling ticks all used `start`, so half a second later neither a change nor the timer
    // gives a reason to repaint.
    EXPECT_FALSE(card.tick(brain, {}, start + std::chrono::milliseconds(500), true, 0.016f));
    hud::HudWho other;
    other.agent = plan_view::model::AgentKind::Codex;
    EXPECT_TRUE(card.tick(brain, other, start + std::chrono::milliseconds(600), true, 0.016f))
        << "another agent with the same figures";
    // This is 1.5 s after the start but 0.9 s after the repaint for the new agent, so the second
    // is counted from the last repaint. At 1.7 s it is 1.1 s, and the card is due.
    EXPECT_FALSE(card.tick(brain, other, start + std::chrono::milliseconds(1500), true, 0.016f));
    EXPECT_TRUE(card.tick(brain, other, start + std::chrono::milliseconds(1700), true, 0.016f))
        << "a second on";
}

} // namespace
} // namespace rarar::telemetry_card
