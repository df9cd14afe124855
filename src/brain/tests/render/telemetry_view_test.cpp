/*
 * Checks the telemetry view's text formatting and the moment at which the view picks up new
 * figures. The scene test records samples into a shared store, draws frames by hand and searches
 * the drawn text. Recording alone causes no frame, and drawn figures are kept for 100 ms, so the
 * order of record, advance and draw decides what is seen.
 */
#include "brain/render/telemetry_view.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"

#include <gtest/gtest.h>

namespace ui::telemetry {
namespace {

using namespace std::chrono_literals;

TEST(RenderTelemetry, FormatsEveryFigure)
{
    render::RenderFrameSample sample;
    sample.view_width = 1001;
    sample.view_height = 601;
    sample.scale = 1.5f;
    // View size times scale in whole pixels: 1001 × 1.5 = 1501.5 gives 1502, and 601 × 1.5 = 901.5
    // gives 902.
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
    // Each case gets the index 42, which the canvas and none texts must leave out.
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
              // The builder can run again for a later frame, so the views are made just once; new
              // ones would not have the figures already shown.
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
    // This is the compact view's single line: with nothing recorded, the counts are dashes and the
    // target is NONE.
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
    // Two seconds of test time also put the next draw well past the 100 ms for which the empty
    // figures are kept.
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
    // Now 50 + 60 = 110 ms after the frame that took the figures. The draw at 50 ms must not
    // restart the interval, or only 60 ms would count here and the old target would stay.
    app.advance(60ms);
    window.draw();
    EXPECT_TRUE(window.find_text("AXON #7"));
}

} // namespace
} // namespace ui::telemetry
