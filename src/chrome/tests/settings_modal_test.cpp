#include "chrome/settings_modal.hpp"
#include "chrome/telemetry.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"
#include "ui/activity.hpp"

#include <gtest/gtest.h>

namespace ui::settings_modal {
namespace {

using namespace std::chrono_literals;
using gui::px;

/// A window with a button that had focus before the modal, the modal's host while it is not closed.
struct Modal {
    gui::test::TestApp app;
    std::optional<SettingsModalState> state;
    std::optional<gui::FocusHandle> button;
    std::optional<gui::test::TestWindow> window;
    int closes = 0;

    explicit Modal(bool reduced = false)
    {
        app.app().set_reduced_motion(reduced);
        state.emplace(app.app());
        button = app.app().focus_handle();
        window = gui::test::open_scene(
            app, { 800, 600 }, [this](gui::Window& w, gui::App& cx) -> gui::AnyElement {
                state->tick(w, cx);
                gui::Div root = gui::div().size_full().relative().child(
                    gui::div().id("button").track_focus(*button).size(px(40)));
                if (state->phase() != ModalPhase::Closed)
                    root.child(state
                                   ->host(
                                       [this](gui::Window& hw, gui::App& hcx) {
                                           ++closes;
                                           state->close(true, hw, hcx);
                                       },
                                       gui::div().id("modal-body").size(px(200)))
                                   .render(w, cx));
                return root;
            });
        button->focus(window->window());
        window->draw();
    }
    void open() { state->open(window->window().focused(app.app()), app.app()); }
    void close(bool restore = true) { state->close(restore, window->window(), app.app()); }
    bool button_focused() { return button->is_focused(window->window()); }
};

TEST(SettingsModal, ACloseMidOpeningReversesAndHandsFocusBack)
{
    Modal m;
    m.open();
    m.state->focus_handle().focus(m.window->window());
    m.app.advance(30ms);
    m.close();
    EXPECT_EQ(m.state->phase(), ModalPhase::Closing);
    EXPECT_NEAR(m.state->value(), 0.657f, 1e-3);
    m.app.advance(50ms);
    m.window->draw();
    EXPECT_GT(m.state->value(), 0);
    EXPECT_FALSE(m.button_focused());
    m.app.advance(60ms);
    m.window->draw();
    m.app.run_until_idle();
    EXPECT_EQ(m.state->phase(), ModalPhase::Closed);
    EXPECT_EQ(m.state->value(), 0);
    EXPECT_TRUE(m.button_focused());
}

TEST(SettingsModal, ReopeningKeepsTheFirstRestoreTarget)
{
    Modal m;
    m.open();
    m.state->focus_handle().focus(m.window->window());
    m.app.advance(20ms);
    m.close();
    m.app.advance(20ms);
    m.state->open(m.state->focus_handle(), m.app.app()); // phase was Closing: the handle is dropped
    EXPECT_EQ(m.state->restore_focus(), m.button);
    m.app.advance(200ms);
    m.window->draw();
    EXPECT_EQ(m.state->phase(), ModalPhase::Open);
    EXPECT_FALSE(m.button_focused());
    m.close();
    m.app.advance(200ms);
    m.window->draw();
    m.app.run_until_idle();
    EXPECT_TRUE(m.button_focused());
}

TEST(SettingsModal, CloseWithoutRestoreCancelsAScheduledRestore)
{
    Modal m(true);
    m.open();
    EXPECT_EQ(m.state->phase(), ModalPhase::Open) << "reduced motion shows it at once";
    m.window->draw();
    m.state->focus_handle().focus(m.window->window());
    m.window->draw();
    // Both closes in one update: the restore that the first one scheduled runs at its end.
    m.app.app().begin_update();
    m.close();
    EXPECT_EQ(m.state->phase(), ModalPhase::Closed);
    m.close(false);
    m.app.app().end_update();
    m.app.run_until_idle();
    EXPECT_FALSE(m.button_focused());
}

TEST(SettingsModal, BackdropClosesOnLeftPressOnlyAndSwallowsTheWheel)
{
    Modal m(true);
    m.open();
    m.window->draw();
    auto backdrop = m.window->find("settings-dialog-backdrop");
    ASSERT_TRUE(backdrop);
    EXPECT_EQ(backdrop->bounds().origin.y, 34) << "the title bar stays uncovered";
    gui::Point corner { 20, 60 };
    m.window->click(corner, gui::MouseButton::Right);
    EXPECT_EQ(m.closes, 0);
    m.window->scroll(corner, gui::ScrollDelta {});
    EXPECT_EQ(m.closes, 0);
    m.window->click(m.window->find("modal-body")->center());
    EXPECT_EQ(m.closes, 0) << "a press on the modal itself stays there";
    m.window->click(corner);
    EXPECT_EQ(m.closes, 1);
}

} // namespace
} // namespace ui::settings_modal

namespace ui::telemetry {
namespace {

using namespace std::chrono_literals;

TEST(RenderTelemetry, FormatsEveryFigure)
{
    render::RenderFrameSample sample;
    sample.view_width = 1001;
    sample.view_height = 601;
    sample.scale = 1.5f;
    EXPECT_EQ(format_buffer(sample), "1502x902");
    sample.view_width = 1280;
    sample.view_height = 720;
    sample.scale = 2;
    EXPECT_EQ(format_buffer(sample), "2560x1440");
    EXPECT_EQ(format_buffer(std::nullopt), "—");
    EXPECT_EQ(format_count(std::nullopt), "—");
    EXPECT_EQ(format_count(7), "7");
    struct Case {
        render::PaintTarget::Kind kind;
        const char* text;
    };
    const Case cases[] = { { render::PaintTarget::Kind::Neuron, "NEURON #42" },
        { render::PaintTarget::Kind::Axon, "AXON #42" }, { render::PaintTarget::Kind::Signal, "SIGNAL #42" },
        { render::PaintTarget::Kind::Canvas, "CANVAS" }, { render::PaintTarget::Kind::None, "NONE" } };
    for (const Case& c : cases) {
        sample.target = { c.kind, 42 };
        EXPECT_EQ(format_target(sample), c.text);
    }
    EXPECT_EQ(format_target(std::nullopt), "NONE");
}

TEST(RenderTelemetry, ViewsShowTheStoreAsFramesAreDrawnAndNeverAskForOne)
{
    auto store = std::make_shared<render::RenderTelemetryStore>();
    gui::test::TestApp app;
    std::optional<gui::Entity<RenderTelemetryView>> detailed, compact;
    auto window
        = gui::test::open_scene(app, { 900, 900 }, [&](gui::Window&, gui::App& cx) -> gui::AnyElement {
              if (!detailed) {
                  compact = cx.new_entity<RenderTelemetryView>(
                      [&](auto&) { return RenderTelemetryView(store, false); });
                  detailed = cx.new_entity<RenderTelemetryView>(
                      [&](auto&) { return RenderTelemetryView(store, true); });
              }
              return gui::div().size_full().flex().flex_col().child(*compact).child(*detailed);
          });
    window.draw();
    EXPECT_TRUE(window.find_text("TARGET"));
    EXPECT_TRUE(window.find_text("NONE"));
    EXPECT_TRUE(window.find_text("N — | A — | SIG — | TARGET NONE"));

    render::RenderFrameSample sample;
    sample.target = { render::PaintTarget::Kind::Neuron, 42 };
    sample.view_width = 1280;
    sample.view_height = 720;
    sample.scale = 2;
    sample.projected_neurons = 1811;
    sample.projected_axons = 2312;
    sample.active_signals = 12;
    sample.signal_capacity = 4096;
    sample.painted_signal_quads = 10;
    sample.cache_hit = true;
    store->record(sample);

    // A paint recorded in the store is no reason for a frame: the paint came from a frame.
    uint64_t frames = window.frames_drawn();
    app.advance(2s);
    EXPECT_EQ(window.frames_drawn(), frames);

    // The next frame shows it; within 100 ms of that one, a frame keeps the figures it showed.
    window.draw();
    EXPECT_TRUE(window.find_text("NEURON #42"));
    EXPECT_TRUE(window.find_text("2560x1440"));
    EXPECT_TRUE(window.find_text("12 / 4096 (painted 10)"));
    EXPECT_TRUE(window.find_text("N 1811 | A 2312 | SIG 12 / 4096 (painted 10) | TARGET NEURON #42"));
    EXPECT_TRUE(window.find("brain-render-telemetry"));
    EXPECT_EQ(window.find("brain-render-telemetry")->bounds().size.height, 84);
    sample.target = { render::PaintTarget::Kind::Axon, 7 };
    store->record(sample);
    app.advance(50ms);
    window.draw();
    EXPECT_TRUE(window.find_text("NEURON #42"));
    app.advance(60ms);
    window.draw();
    EXPECT_TRUE(window.find_text("AXON #7"));
}

} // namespace
} // namespace ui::telemetry
