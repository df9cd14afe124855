/*
 * Checks the main window in Brain mode: its SIMULATION and CONNECTION tabs, the footer, the
 * stage's ticker, the glass backdrop and the connection view's readouts. Most tests build a
 * ViewHarness, act through clicks, keys or update, and then look at the elements, text records and
 * frame counts of the drawn window. Time moves through advance, except while an atlas model loads,
 * which is waited for in real time. Glass preferences live outside the harness, so a test that
 * sets them must do so before building it and put them back afterwards.
 */
#include "app/desktop_app.hpp"
#include "app/tests/stage_harness.hpp"

#include "brain/rarar/models.hpp"
#include "brain/rarar/window.hpp"
#include "chat/app/brain_desk.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "ui/glass.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace app {
namespace {

using namespace std::chrono_literals;
namespace cb = conversation_brain;
using rarar::models::BrainModelId;
using rarar::settings::StageBrain;

// Holds the folder as a base class because bases are built in the order they are listed: data
// exists before StageHarness receives its path, and is destroyed after it. As a member of
// ViewHarness it would be built too late.
struct DataFolder {
    platform::TempFolder data;
};

/// The main window in Brain mode; with `worker` a simulation worker runs, without it the window rests.
struct ViewHarness : DataFolder, stage_test::StageHarness {
    // Without a worker the harness is given a spawn error instead, so no simulation frames arrive
    // and what is drawn comes from the window alone.
    explicit ViewHarness(bool worker, bool telemetry = true)
        : StageHarness(data.path(),
            worker ? stage_test::StageOptions { .telemetry = telemetry }
                   : stage_test::StageOptions {
                       .spawn_error = "no worker in this test", .telemetry = telemetry })
    {
    }
    // Draws after the change, so that a test can look up elements and texts straight away; the
    // lookups read what was last drawn.
    void update(const std::function<void(DesktopApp&, gui::Context<DesktopApp>&)>& change)
    {
        act(change);
        window->draw();
    }
    gui::Bounds bounds(std::string_view id)
    {
        // A missing element fails the test, yet empty bounds are returned, so the empty probe is
        // never dereferenced and the remaining checks still run.
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? probe->bounds() : gui::Bounds {};
    }
    bool shows(std::string_view id) { return window->find(id).has_value(); }
    chat_view::BrainPart& brain() { return window_test::conversation_brain(state()); }
    /// Chooses an atlas model with M and waits until it is on the stage.
    void load_first_atlas_model()
    {
        // Needs Classic as the current brain, since M goes to the next one: from Classic that is
        // RararParticle, which callers count on.
        window->key("m");
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             stage().stage_loading && std::chrono::steady_clock::now() < deadline;)
            app.run_until_idle(100ms);
        // An ASSERT returns from the function it stands in, which must return void. Here that is
        // the helper, not the test that called it.
        ASSERT_TRUE(stage().rarar_stage);
        // One stage tick lets the loaded model take over before the draw, so callers find the
        // atlas elements already in place.
        app.advance(20ms);
        window->draw();
    }
    /// The text leaves drawn between the left and right edges of `column`, in drawing order.
    std::vector<std::string> texts_in(gui::Bounds column)
    {
        // Only the left and right edges are compared, so texts above or below the column count
        // too. With a column from 100 to 300, a text from 120 to 280 is taken and one from 90 to
        // 200 is left out.
        std::vector<std::string> out;
        for (const gui::TextRecord& record : window->window().text_records())
            if (record.bounds.left() >= column.left() && record.bounds.right() <= column.right())
                out.push_back(record.text);
        return out;
    }
};

bool contains(const std::vector<std::string>& texts, std::string_view text)
{
    // Compares whole strings: "CONF 0.87" is not found by asking for "CONF", which is why the
    // check for any confidence further down tests the beginning of each text instead.
    return std::ranges::find(texts, text) != texts.end();
}

TEST(BrainView, TabsSwitchBetweenTheSimulationAndTheConnectionView)
{
    ViewHarness h(true);
    ASSERT_TRUE(h.shows("conversation-brain-view-tabs"));
    EXPECT_TRUE(h.shows("brain-simulation-stage"));
    EXPECT_TRUE(h.shows("brain-render-telemetry"));

    // The tab box lies over the brain and keeps the press from it.
    gui::Bounds box = h.bounds("conversation-brain-view-tabs");
    EXPECT_EQ(box.origin.x - h.bounds("brain-simulation-stage").origin.x, 12 + 4 + 1);
    h.window->mouse_down(h.bounds("conversation-brain-tab-simulation").center());
    h.window->mouse_up(h.bounds("conversation-brain-tab-simulation").center());
    EXPECT_FALSE(h.stage().camera_dragging);

    h.click("conversation-brain-tab-connection");
    EXPECT_TRUE(h.brain().connection_shown());
    EXPECT_TRUE(h.shows("conversation-brain-connection-stage"));
    EXPECT_FALSE(h.shows("brain-simulation-stage"));
    EXPECT_FALSE(h.shows("brain-render-telemetry")) << "no footer under the connection view";
    // Opening the tab must also move the keyboard focus into the connection view, or keys would
    // still go to what was focused before.
    EXPECT_TRUE(h.brain().connection_focus().is_focused(h.window->window()));
    EXPECT_TRUE(h.shows("conversation-brain-view-tabs")) << "the view shows the same tabs in its header";

    // The tab survives a trip through another mode.
    h.update(
        [&](DesktopApp& self, auto& cx) { self.set_mode(DesktopMode::Dashboard, h.window->window(), cx); });
    EXPECT_FALSE(h.shows("conversation-brain-connection-stage"));
    // The tab is not chosen again here: finding the connection stage shows that the choice is kept
    // outside the view that leaving Brain mode took down.
    h.update([&](DesktopApp& self, auto& cx) { self.set_mode(DesktopMode::Brain, h.window->window(), cx); });
    EXPECT_TRUE(h.shows("conversation-brain-connection-stage"));

    h.click("conversation-brain-tab-simulation");
    EXPECT_FALSE(h.brain().connection_shown());
    EXPECT_TRUE(h.shows("brain-simulation-stage"));
    EXPECT_TRUE(h.shows("brain-render-telemetry"));
}

TEST(BrainView, TheConversationBrainCardOpensTheConnectionViewFromAnotherMode)
{
    ViewHarness h(false);
    // Starts from Dashboard, so that the request has two things to do: bring the window back to
    // Brain mode and choose the CONNECTION tab.
    h.update(
        [&](DesktopApp& self, auto& cx) { self.set_mode(DesktopMode::Dashboard, h.window->window(), cx); });
    ASSERT_TRUE(h.brain().desk());
    h.brain().desk()->open_connection();
    // Work queued by the request has to run before the draw, or the checks could see the window as
    // it was before the switch.
    h.app.run_until_idle();
    h.window->draw();
    EXPECT_EQ(h.state().main_window().mode(), DesktopMode::Brain);
    EXPECT_TRUE(h.shows("conversation-brain-connection-stage"));
    EXPECT_TRUE(h.brain().connection_focus().is_focused(h.window->window()));
}

TEST(BrainView, TheWheelOverTheBrainZoomsItsCamera)
{
    ViewHarness h(true);
    h.window->scroll(h.bounds("brain-canvas").center(), gui::pixels(0, 120));
    EXPECT_FLOAT_EQ(h.stage().camera.zoom, 1.12f);
    // The snapshot is kept in a local because the iterator found in it is used afterwards.
    // Reaching the end means that nothing was logged, and the assertion stops the test before the
    // iterator is dereferenced.
    auto entries = h.log->snapshot();
    auto zoom = std::ranges::find_if(
        entries, [](const auto& entry) { return entry.message.starts_with("camera zoom="); });
    ASSERT_NE(zoom, entries.end());
    EXPECT_EQ(zoom->message, "camera zoom=1.12");
    EXPECT_EQ(zoom->level, runtime_log::RuntimeLogLevel::Debug);
}

TEST(BrainView, TheStageTickerRestsWhileTheConnectionViewShows)
{
    ViewHarness h(true);
    h.load_first_atlas_model();
    // The atlas simulation steps only on the ticker's beat; its ambient trickle fires nodes all along.
    auto fired = [&] { return h.stage().rarar_stage->sim.fired(); };
    // The counter is a running total, so a larger value after 500 ms means that the simulation
    // stepped in between.
    uint64_t before = fired();
    h.app.advance(500ms);
    ASSERT_GT(fired(), before) << "the atlas stage animates";

    h.click("conversation-brain-tab-connection");
    h.app.advance(100ms); // the beat that finds itself unwanted
    // The baseline is taken again after the last beat, whose firings would otherwise count as
    // movement. The following second, twice the time that showed activity above, must then add
    // nothing at all.
    before = fired();
    h.app.advance(1s);
    EXPECT_EQ(fired(), before);

    h.click("conversation-brain-tab-simulation");
    h.app.advance(500ms);
    // Still measured against the resting total, so growth here can only come from beats after the
    // return to SIMULATION.
    EXPECT_GT(fired(), before) << "and beats again on SIMULATION";
}

TEST(BrainView, TheFooterReadsTheAtlasStageOrTheRenderStrip)
{
    ViewHarness h(false);
    EXPECT_TRUE(h.shows("brain-render-telemetry"));
    EXPECT_FALSE(h.shows("stage-atlas-telemetry"));

    h.load_first_atlas_model();
    ASSERT_TRUE(h.shows("stage-atlas-telemetry"));
    EXPECT_FALSE(h.shows("brain-render-telemetry"));
    const rarar::models::BrainModel& model = *h.stage().rarar_stage->model;
    // The expected text below spells out this model's name, so another model would make the
    // comparison meaningless.
    ASSERT_EQ(model.id, BrainModelId::RararParticle);
    size_t axons = model.edges->size();
    // The text is read and the expectation built without advancing time in between, so the signal
    // count taken from the simulation is the one the footer was drawn with.
    std::string lines = h.window->find("stage-atlas-telemetry")->text();
    // The drawn count is the smaller of the model's edges and its limit: 50,000 axons with a limit
    // of 20,000 would read "50,000 (20,000 DRAWN)".
    std::string expected = "RARAR | RARAR PARTICLE | GENERATED IN CODE NEURONS "
        + rarar::window::group_thousands(model.points->size()) + " | AXONS "
        + rarar::window::group_thousands(axons) + " ("
        + rarar::window::group_thousands(std::min(axons, model.tuning.max_edges)) + " DRAWN) | SIGNALS "
        + rarar::window::group_thousands(h.stage().rarar_stage->sim.signals().size()) + " FPS ";
    // Only the beginning is compared, up to "FPS ", because the measured rate after it differs
    // from run to run.
    EXPECT_EQ(lines.substr(0, expected.size()), expected);
    EXPECT_GT(model.points->size(), 999u) << "a count with a group separator";

    // A Classic choice takes the strip back at once, while the atlas stage lives on for the fade.
    h.window->key("shift-m");
    // No time is advanced before this draw, so the fade has not run. The footer must therefore
    // follow the chosen brain and not the stage still held.
    h.window->draw();
    EXPECT_TRUE(h.shows("brain-render-telemetry"));
    EXPECT_FALSE(h.shows("stage-atlas-telemetry"));
}

TEST(BrainView, BackdropRectangleCentresTheBrainOnTheFreeStage)
{
    using ui::workbench::layout_of;
    using ui::workbench::NavigationDensity;
    struct Case {
        const char* what;
        gui::Size viewport;
        NavigationDensity density;
        bool narrow;
        gui::Bounds expected;
    };
    // Expected values are origin, then size, measured from below the 34 px title bar. In each case
    // the bottom edge meets the window's: -84 + 770 = 686 = 720 - 34, and -65 + 131 = 66 = 100 -
    // 34. In the wide cases that leave free space the right edge meets it too: -28 + 1308 = 1280.
    // A narrow window starts at x = 0 and may reach past the right edge instead.
    const Case cases[] = {
        { "wide, rail and sidebar", { 1280, 720 }, NavigationDensity::Full, false,
            { { -28, -84 }, { 1308, 770 } } },
        { "wide, sidebar only", { 1600, 900 }, NavigationDensity::SidebarOnly, false,
            { { -64, -84 }, { 1664, 950 } } },
        { "wide, neither (inset 8)", { 1280, 720 }, NavigationDensity::Focus, false,
            { { -280, -84 }, { 1560, 770 } } },
        { "narrow, rail and sidebar", { 900, 720 }, NavigationDensity::Full, true,
            { { 0, -384 }, { 1160, 1070 } } },
        { "narrow, neither", { 600, 720 }, NavigationDensity::Focus, true, { { 0, -384 }, { 608, 1070 } } },
        { "too small to leave anything free", { 200, 100 }, NavigationDensity::Full, false,
            { { 0, -65 }, { 521, 131 } } },
    };
    // Needs no window, as the function works from its arguments alone. EXPECT lets the remaining
    // cases run after a failure, and the printed text names the case.
    for (const Case& c : cases)
        EXPECT_EQ(brain_mode::backdrop_bounds(c.viewport, layout_of(c.density), c.narrow), c.expected)
            << c.what;
}

/// Glass in effect for one test, as on a platform that draws it.
struct GlassOn {
    GlassOn() { ui::glass::set_prefs(ui::glass::GlassPrefs { .glass = true, .forced_off = false }); }
    // Takes the override away again, since the preference outlives this object and would carry
    // over into the next test of the same process.
    ~GlassOn() { ui::glass::set_prefs(std::nullopt); }
};

TEST(BrainView, WithoutGlassTheBrainStaysInTheStage)
{
    ViewHarness h(false);
    EXPECT_FALSE(ui::glass::backdrop());
    EXPECT_FALSE(h.shows("workbench-brain-backdrop"));
    // The canvas's global id must not contain the backdrop's id, which shows that the brain is not
    // drawn inside the backdrop.
    EXPECT_EQ(
        h.window->find("brain-canvas")->global_id().find("workbench-brain-backdrop"), std::string::npos);
}

TEST(BrainView, UnderGlassTheBrainIsTheWorkbenchBackdrop)
{
    // Declared before the harness, so glass is in effect from the window's first draw and is
    // withdrawn only after the window is gone.
    GlassOn glass;
    ViewHarness h(true);
    ASSERT_TRUE(ui::glass::backdrop());
    ASSERT_TRUE(h.shows("workbench-brain-backdrop"));
    gui::Bounds canvas = h.bounds("brain-canvas");
    // The same rectangle as the first case of the table above, for a 1280 × 720 window with rail
    // and sidebar; its y becomes 34 - 84 = -50 in window coordinates.
    EXPECT_EQ(canvas.origin, (gui::Point { -28, 34 - 84 })) << "the rectangle, below the title bar";
    EXPECT_EQ(canvas.size, (gui::Size { 1308, 770 }));

    // A drag that starts on the brain goes on over the sidebar, and its release there clicks nothing.
    gui::Point start = h.bounds("brain-simulation-stage").center();
    gui::Point trigger = h.bounds("stage-model-picker").center();
    float yaw = h.stage().camera.yaw_degrees;
    h.window->mouse_down(start);
    ASSERT_TRUE(h.stage().camera_dragging);
    h.window->window().dispatch_event(
        gui::MouseMoveEvent { trigger, gui::MouseButton::Left, {} }, h.app.app());
    // The yaw follows the whole horizontal distance, although the pointer has left the free stage.
    // A trigger 400 px to the left of the start would turn it by -100 degrees.
    EXPECT_FLOAT_EQ(h.stage().camera.yaw_degrees, yaw + (trigger.x - start.x) * 0.25f);
    h.window->mouse_up(trigger);
    h.window->draw();
    EXPECT_FALSE(h.stage().camera_dragging);
    EXPECT_FALSE(h.stage().picker_open) << "the release ended the drag and went no further";
    h.click("stage-model-picker");
    EXPECT_TRUE(h.stage().picker_open) << "a plain click still reaches the trigger";

    // CONNECTION and the other modes draw no backdrop.
    h.click("stage-model-picker");
    // The click before this one closed the menu again, so that it cannot take the press meant for
    // the tab.
    h.click("conversation-brain-tab-connection");
    // The glass preference has not changed here, so the answer depends on the view being shown as
    // well as on the preference.
    EXPECT_FALSE(ui::glass::backdrop());
    EXPECT_FALSE(h.shows("workbench-brain-backdrop"));
    h.click("conversation-brain-tab-simulation");
    EXPECT_TRUE(ui::glass::backdrop());
    h.update(
        [&](DesktopApp& self, auto& cx) { self.set_mode(DesktopMode::Dashboard, h.window->window(), cx); });
    EXPECT_FALSE(ui::glass::backdrop());
    EXPECT_FALSE(h.shows("workbench-brain-backdrop"));
}

TEST(BrainView, AnExchangeKeepsTheConnectionViewDrawing)
{
    // No simulation worker, whose frames would draw, and no render telemetry, whose views redraw after
    // each paint of the Classic brain: only the Conversation Brain asks for frames here.
    ViewHarness h(false, false);
    // The harness starts under reduced motion, in which the beam would not animate, so the test
    // has to lift it first.
    h.app.app().set_reduced_motion(false);
    cb::ConversationKey key = cb::NativeKey { "chat-1" };
    chat_view::BrainPart& brain = h.brain();
    h.update([&](DesktopApp&, auto&) {
        brain.set_connection_shown(true);
        brain.desk()->runtime.enqueue({ cb::EventKind::HumanSent, key, std::nullopt });
        // The view shows the selected conversation only, so the message has to belong to the
        // selected key for its beam to appear.
        brain.desk()->runtime.select(key);
    });
    auto frames_in = [&](std::chrono::milliseconds span) {
        // Counts the frames drawn while time advances. The starting count is read inside the call,
        // so the draw that update makes beforehand is not included and a resting window gives
        // exactly 0.
        uint64_t before = h.window->frames_drawn();
        h.app.advance(span);
        return h.window->frames_drawn() - before;
    };
    EXPECT_GT(frames_in(100ms), 2u) << "the beam moves while the human's message flows";

    h.update([&](DesktopApp&, auto&) { brain.set_connection_shown(false); });
    EXPECT_EQ(frames_in(100ms), 0u) << "not while the SIMULATION tab shows";

    // Set before the view is shown again, so that the beam has no chance to ask for a frame in
    // between.
    h.app.app().set_reduced_motion(true);
    h.update([&](DesktopApp&, auto&) { brain.set_connection_shown(true); });
    EXPECT_EQ(frames_in(100ms), 0u) << "nor under reduced motion";
}

TEST(BrainView, TheConnectionViewShowsTheSelectedConversation)
{
    ViewHarness h(true);
    h.click("conversation-brain-tab-connection");
    chat_view::BrainPart& brain = h.brain();
    ASSERT_TRUE(brain.desk());

    // Nothing observed: both sides at rest, listening.
    gui::Bounds human = h.bounds("conversation-connection-human-canvas");
    gui::Bounds ai = h.bounds("conversation-connection-ai-canvas");
    for (gui::Bounds side : { human, ai }) {
        auto texts = h.texts_in(side);
        for (const char* text : { "READY", "OBSERVED", "NO TEXT YET", "ACT 8%" })
            EXPECT_TRUE(contains(texts, text)) << text;
        // A confidence belongs to analysed text, so neither side may show one before a message has
        // arrived.
        EXPECT_FALSE(std::ranges::any_of(texts, [](const std::string& t) { return t.starts_with("CONF"); }));
    }
    EXPECT_EQ(h.window->find("conversation-brain-bridge")->text(),
        "— LISTENING Observed submit and response direction");
    EXPECT_TRUE(h.window->find_text("0 / 40"));
    EXPECT_TRUE(h.window->find_text("EXPERIMENTAL"));
    EXPECT_TRUE(h.window->find_text("This is an interaction visualization, not consciousness"));

    // The human sends an English message: the flow goes to the AI and the human side reads its text.
    cb::ConversationKey key = cb::NativeKey { "chat-1" };
    h.update([&](DesktopApp&, auto&) {
        cb::ConversationBrainRuntime& runtime = brain.desk()->runtime;
        // The text is analysed here and the result travels with the event; the runtime is not
        // handed the sentence itself.
        runtime.enqueue({ cb::EventKind::HumanSent, key,
            cb::analyze_visible_text("Please remember to look at the picture and tell me what you see!") });
        runtime.select(key);
    });
    const cb::ConversationBrainState* state = brain.desk()->runtime.state(key);
    // The lookup by key can come back empty, so this is asserted before the fields are read.
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->human.has_text);
    auto human_texts = h.texts_in(human);
    for (const char* text : { "INFERRED TEXT", "ENGLISH" })
        EXPECT_TRUE(contains(human_texts, text)) << text;
    EXPECT_FALSE(contains(human_texts, "NO TEXT YET"));
    char confidence[16];
    // Formats the value to two decimals as the readout does, so 0.874 is looked up as "CONF 0.87".
    // That takes nine characters and the terminator, well within the buffer.
    std::snprintf(confidence, sizeof confidence, "CONF %.2f", double(state->human.signals.confidence));
    EXPECT_TRUE(contains(human_texts, confidence)) << confidence;
    // The human's message must leave the AI side as it was.
    EXPECT_TRUE(contains(h.texts_in(ai), "NO TEXT YET"));
    EXPECT_EQ(h.window->find("conversation-brain-bridge")->text(),
        "→ HUMAN → AI Observed submit and response direction");
    EXPECT_TRUE(h.window->find_text("1 / 40"));

    // The AI replies.
    h.update([&](DesktopApp&, auto&) {
        // The reply carries no analysis, yet it must turn the direction of the flow and change the
        // AI side's label.
        brain.desk()->runtime.enqueue({ cb::EventKind::AiReplied, key, std::nullopt });
    });
    EXPECT_EQ(h.window->find("conversation-brain-bridge")->text(),
        "← AI → HUMAN Observed submit and response direction");
    EXPECT_TRUE(contains(h.texts_in(ai), "AI EXPRESSION"));

    // Without semantic inference neither readout shows levels.
    h.update([&](DesktopApp&, auto&) { brain.desk()->settings.semantic_inference_enabled = false; });
    EXPECT_TRUE(contains(h.texts_in(human), "TEXT INFERENCE OFF"));
    EXPECT_TRUE(contains(h.texts_in(ai), "TEXT INFERENCE OFF"));
}

} // namespace
} // namespace app
