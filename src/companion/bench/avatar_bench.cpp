// The companion's heaviest frame (a tick and the full-detail build of the stage view while the agent
// edits) and one frame of the cable's rope with a held point.
#include "companion/avatar/companion.hpp"
#include "companion/avatar/render.hpp"
#include "companion/cable/state.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using avatar::companion::CompanionCore;
using avatar::companion::Rate;

void BM_AvatarFrame(benchmark::State& state)
{
    // The model, core, gesture and fired neurons are set up once, outside the timed loop, so only
    // the tick and the build are measured.
    const auto& model = avatar::model::shared();
    auto core = CompanionCore::create(model, 0x5EEDA7A7, false, false, false);
    core->following = true;
    core->laid_out = true;
    core->animator.request(avatar::animation::Gesture::Editing);
    // Fires neurons 0, 97, 194, 291 and 388 once, before the timing starts; the loop adds no more.
    for (int i = 0; i < 5; ++i)
        core->neural.fire(uint32_t(i * 97), 0xC8F000, 2, 1.0f);
    // Kept outside the loop so that its vectors and scratch carry over from frame to frame.
    avatar::render::DrawList list;
    const avatar::render::Framing framing { { 0, 0 }, { 900, 700 }, { 0, 0.94f, 0 }, 2, 36, 5 };
    const avatar::render::Look look { 1.2f, std::nullopt, 0xD97757, 0.2f, 1.0f };
    for (auto _ : state) {
        core->tick(Rate::full(), 1.0f / 60.0f);
        // No clip is passed, so no body point is left out for lying outside the view.
        avatar::render::build(list,
            { model, core->rig, core->cache, core->pose, core->neural, core->nerve_pulses,
                core->heart_pulses },
            framing, avatar::render::Detail::a(), look);
        benchmark::DoNotOptimize(list.dots.data());
    }
    state.counters["dots"] = double(list.dots.size());
}
BENCHMARK(BM_AvatarFrame)->Unit(benchmark::kMillisecond);

void BM_RopeStep(benchmark::State& state)
{
    cable::state::OverlayState overlay;
    overlay.interactive = true;
    const std::pair<cable::physics::Vec2, cable::physics::Vec2> anchors { { 200, 300 }, { 1500, 420 } };
    overlay.advance(1.0f / 60.0f, anchors);
    // The press lands halfway between the two anchors, (200 + 1500) / 2 and (300 + 420) / 2.
    overlay.mouse_down({ 850, 360 }, 1.0f);
    float wobble = 0;
    for (auto _ : state) {
        // The pointer's y swings between 280 and 440, one full swing in about 126 iterations, so
        // the rope keeps moving.
        wobble += 0.05f;
        overlay.mouse_move({ 850, 360 + 80 * std::sin(wobble) }, 1.0f);
        overlay.advance(1.0f / 60.0f, anchors);
        benchmark::DoNotOptimize(overlay.rope->points.data());
    }
}
BENCHMARK(BM_RopeStep)->Unit(benchmark::kMicrosecond);

} // namespace
