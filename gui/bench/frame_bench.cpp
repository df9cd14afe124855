// A full frame of the reference scene (render, layout, prepaint, paint) at DPR 1 and 2, with each
// phase's CPU time reported as a counter in milliseconds; and a brain-like window's stage frames.
#include "gui/bench/qt_bench.hpp"
#include "gui/bench/reference_scene.hpp"

#include "gui/element/elements.hpp"
#include "gui/element/kept.hpp"
#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace gui;

void full_frame(benchmark::State& state)
{
    test::TestApp app;
    auto window = bench::open_reference_scene(app);
    float scale = float(state.range(0));
    window.window().set_viewport({ 1280, 720 }, scale);
    for (int warm = 0; warm < 3; ++warm)
        window.draw();
    bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        window.draw();
    }
    phases.report(state);
}
BENCHMARK(full_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

/// A window laid out as the brain window is: panels of texts and bars beside a stage canvas of moving
/// discs, under a translucent agent card (glass, shadow, texts, bars), and a status line.
struct BrainLike : Render<BrainLike> {
    static constexpr uint64_t STAGE = 41;
    std::shared_ptr<std::vector<Disc>> discs = std::make_shared<std::vector<Disc>>();
    bool card_layer = false;
    bool panel_kept = false; // the panel's content kept while what it shows holds
    AnyElement render(Window& window, Context<BrainLike>&) override
    {
        auto rows = [] {
            Div panel = div().size_full().flex().flex_col().gap(px(4)).p(px(12)).bg(rgb(0x15181c));
            for (int row = 0; row < 36; ++row)
                panel.child(div()
                                .flex()
                                .flex_row()
                                .justify_between()
                                .text_xs()
                                .text_color(rgb(0xb8c0c8))
                                .child("REGION " + std::to_string(row))
                                .child(div().w(px(90)).h(px(6)).rounded(px(3)).bg(rgba(0x6fd06f80)))
                                .child(std::to_string(row * 37 % 101) + " %"));
            return panel;
        };
        AnyElement panel = panel_kept ? AnyElement(kept(window, 2, 1, rows).w(px(300)).h_full())
                                      : AnyElement(div().w(px(300)).h_full().child(rows()));
        Div card = div()
                       .absolute()
                       .top(px(24.5f))
                       .right(px(20.25f))
                       .w(px(320))
                       .p(px(14))
                       .flex()
                       .flex_col()
                       .gap(px(6))
                       .rounded(px(12))
                       .bg(rgba(0x1c2430c0))
                       .border_1()
                       .border_color(rgba(0xffffff30))
                       .shadow_lg()
                       .text_sm()
                       .text_color(rgb(0xe8eef4));
        for (int line = 0; line < 10; ++line)
            card.child(div()
                           .flex()
                           .flex_row()
                           .gap(px(8))
                           .child(div().w(px(8)).h(px(8)).rounded_full().bg(rgb(0x40c0ff)))
                           .child("agent line " + std::to_string(line) + " reading files")
                           .child(div().flex_1().h(px(4)).rounded(px(2)).bg(rgba(0xffffff40))));
        if (card_layer)
            card.kept_layer(1);
        auto read = [discs = discs](Bounds, Window&, App&) { return 0; };
        auto paint = [discs = discs](Bounds bounds, int&, Window& into, App&) {
            into.paint_quad(fill(bounds, rgb(0x0b1020)));
            into.paint_discs(*discs);
            into.keep_canvas(STAGE);
        };
        return div()
            .size_full()
            .flex()
            .flex_col()
            .child(div().flex_1().flex().flex_row().child(panel).child(
                div()
                    .relative()
                    .flex_1()
                    .h_full()
                    .child(canvas<int>(std::move(read), std::move(paint)).size_full())
                    .child(card)))
            .child(div()
                       .h(px(24))
                       .flex()
                       .flex_row()
                       .gap(px(16))
                       .p_x(px(12))
                       .text_xs()
                       .bg(rgb(0x101214))
                       .text_color(rgb(0x90a0b0))
                       .child("SIGNALS 2,048")
                       .child("FPS 55.2")
                       .child("AGENTS 8"));
    }
};

/// The brain-like window's frame while only its stage moves: 0 a whole frame, 1 the stage's area built
/// again, 2 the stage's area replayed from the last tree, 3 replayed with the card kept as a layer, 4 a
/// whole frame with the card kept as a layer, 5 a whole frame with the panel's content kept, 6 a whole
/// frame with the panel's content kept and the card kept as a layer.
void brain_like_stage_frame(benchmark::State& state)
{
    test::TestApp app;
    std::optional<Entity<BrainLike>> view;
    auto window = app.open_window({ 1280, 720 }, [&](Window&, App& cx) {
        view = cx.new_entity<BrainLike>([](Context<BrainLike>&) { return BrainLike {}; });
        return *view;
    });
    window.window().set_recording(false);
    auto& scene = const_cast<BrainLike&>(view->read(app.app()));
    const int mode = int(state.range(0));
    scene.card_layer = mode == 3 || mode == 4 || mode == 6;
    scene.panel_kept = mode >= 5;
    const Bounds stage { { 300, 0 }, { 980, 696 } };
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int index = 0; index < 3000; ++index)
        scene.discs->push_back({ { 300 + next() * 980, next() * 696 }, 1.5f + 2 * next(),
            rgba(0x60d0ff00 | uint32_t(80 + next() * 150)) });
    window.window().refresh();
    app.advance(std::chrono::milliseconds(20));
    float step = 0;
    bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        step += 0.37f;
        for (Disc& disc : *scene.discs)
            disc.center.x = 300 + std::fmod(disc.center.x - 300 + step, 980.0f);
        if (mode == 0 || mode >= 4)
            window.window().refresh();
        else if (mode == 1)
            window.window().refresh_area(stage);
        else
            window.window().refresh_canvas(BrainLike::STAGE, stage);
        app.advance(std::chrono::milliseconds(17));
    }
    phases.report(state);
    state.counters["replays"] = double(window.window().replay_frames());
    state.counters["layers_painted"] = double(window.window().layers_painted());
}
BENCHMARK(brain_like_stage_frame)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

/// A stage as the brain's: a kept ground of 1040 x 896 device pixels (noise, so that no copy is cheap),
/// 10,000 dots in its middle that hold their places while their colours change every frame, 2,000
/// signals that move, under a translucent card.
struct HeldStage : Render<HeldStage> {
    static constexpr uint64_t STAGE = 43;
    std::shared_ptr<std::vector<Disc>> discs = std::make_shared<std::vector<Disc>>();
    std::shared_ptr<QImage> ground = std::make_shared<QImage>(1040, 896, QImage::Format_RGB32);
    AnyElement render(Window&, Context<HeldStage>&) override
    {
        auto read = [](Bounds bounds, Window& window, App&) {
            window.cover(bounds);
            return 0;
        };
        auto paint = [discs = discs, ground = ground](Bounds bounds, int&, Window& into, App&) {
            into.paint_layer(bounds, [&] {
                if (!into.paint_image_under_discs(bounds, *ground, *discs, 1)) {
                    into.paint_image(bounds, *ground);
                    into.paint_discs(*discs);
                }
            });
            into.keep_canvas(STAGE);
        };
        return div()
            .size_full()
            .bg(rgb(0x101214))
            .child(div()
                       .absolute()
                       .left(px(280))
                       .top(px(52))
                       .w(px(1040))
                       .h(px(896))
                       .child(canvas<int>(std::move(read), std::move(paint)).size_full())
                       .child(div()
                                  .absolute()
                                  .top(px(24))
                                  .left(px(20))
                                  .w(px(300))
                                  .h(px(420))
                                  .rounded(px(12))
                                  .bg(rgba(0x1c2430c0))
                                  .border_1()
                                  .border_color(rgba(0xffffff30))
                                  .text_sm()
                                  .text_color(rgb(0xe8eef4))
                                  .p(px(14))
                                  .child("CLAUDE CODE  2 LIVE")));
    }
};

/// Successive frames of that stage while it animates: arg 0 copies the ground whole each frame (as into a
/// surface that keeps nothing), 1 copies it back only where the window's pixels went stale; arg 1 is 0 for
/// whole frames, 1 for frames of the stage's moving part and the card, as the brain window asks for them.
void held_stage_frame(benchmark::State& state)
{
    test::TestApp app;
    std::optional<Entity<HeldStage>> view;
    auto window = app.open_window({ 1600, 1000 }, [&](Window&, App& cx) {
        view = cx.new_entity<HeldStage>([](Context<HeldStage>&) { return HeldStage {}; });
        return *view;
    });
    window.window().set_recording(false);
    window.window().impl().holds_pixels = state.range(0) != 0;
    auto& scene = const_cast<HeldStage&>(view->read(app.app()));
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int y = 0; y < scene.ground->height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(scene.ground->scanLine(y));
        for (int x = 0; x < scene.ground->width(); ++x)
            row[x] = 0xFF000000u | (uint32_t(next() * 0x3F3F3F) & 0x3F3F3Fu);
    }
    // Dots in an ellipse of 730 x 624 about the stage's middle, the signals among them.
    const Point middle { 280 + 520, 52 + 448 };
    auto in_brain = [&] {
        const float angle = next() * 6.2831853f, distance = std::sqrt(next());
        return Point { middle.x + 365 * distance * std::cos(angle),
            middle.y + 312 * distance * std::sin(angle) };
    };
    for (int index = 0; index < 12000; ++index)
        scene.discs->push_back({ in_brain(), index < 10000 ? 2.5f + next() : 1.5f,
            rgba(0x9070ff00 | uint32_t(80 + next() * 150)) });
    const bool whole = state.range(1) == 0;
    const Bounds moving { { middle.x - 370, middle.y - 317 }, { 740, 634 } };
    const Bounds card { { 300, 76 }, { 300, 420 } };
    auto frame = [&] {
        if (whole) {
            window.window().refresh();
        } else {
            window.window().refresh_canvas(HeldStage::STAGE, moving);
            window.window().refresh_canvas(HeldStage::STAGE, card);
        }
        app.advance(std::chrono::milliseconds(17));
    };
    frame();
    uint64_t restored = window.window().impl().grounds_restored;
    for (auto _ : state) {
        for (size_t index = 0; index < scene.discs->size(); ++index) {
            Disc& disc = (*scene.discs)[index];
            if (index < 10000)
                disc.color.a = 0.3f + 0.6f * next(); // a glow eases
            else
                disc = { in_brain(), 1.5f, disc.color }; // a signal moves on
        }
        frame();
    }
    state.counters["restored"]
        = double(window.window().impl().grounds_restored - restored) / double(state.iterations());
}
BENCHMARK(held_stage_frame)->ArgsProduct({ { 0, 1 }, { 0, 1 } })->Unit(benchmark::kMillisecond);

} // namespace
