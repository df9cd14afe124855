#include "brain/rarar/stage.hpp"

#include "brain/rarar/lanes_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <tuple>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace rarar::stage {

namespace {

RegionNodes region_nodes(const models::BrainModel& model)
{
    return model.region_neurons(agent::ALL_REGIONS);
}

rarar::sim::RararSim sim_for(const models::BrainModel& model)
{
    return rarar::sim::RararSim(*model.points, *model.edges, SIM_SEED);
}

#if defined(__SSE2__)
/// The dots of signals [0, count) rounded down to pairs, two at a time in the halves of each operation:
/// the loads, shuffles, multiplications and stores of one at a time below, so every float is the same.
/// Returns how many it wrote.
__attribute__((target("avx2"))) size_t dots_two_at_a_time(
    const sim::Signal* signals, size_t count, render::SignalDot* dots)
{
    const size_t whole = count / 2 * 2;
    const __m256 one = _mm256_set1_ps(1.0f);
    for (size_t index = 0; index < whole; index += 2) {
        const float* first = reinterpret_cast<const float*>(&signals[index]);
        const float* second = reinterpret_cast<const float*>(&signals[index + 1]);
        const __m256 head = _mm256_loadu2_m128(second, first);
        const __m256 middle = _mm256_loadu2_m128(second + 4, first + 4);
        const __m256 start = _mm256_loadu2_m128(&signals[index + 1].start.x, &signals[index].start.x);
        const __m256 tail = _mm256_loadu2_m128(&signals[index + 1].start.z, &signals[index].start.z);
        const __m256 end = _mm256_shuffle_ps(tail, tail, _MM_SHUFFLE(3, 3, 2, 1));
        const __m256 t = _mm256_shuffle_ps(head, head, _MM_SHUFFLE(3, 3, 3, 3));
        const __m256 at = _mm256_add_ps(_mm256_mul_ps(end, t), _mm256_mul_ps(start, _mm256_sub_ps(one, t)));
        const __m256 rest = _mm256_shuffle_ps(middle, head, _MM_SHUFFLE(1, 0, 2, 1));
        float* out = reinterpret_cast<float*>(&dots[index]);
        float* next = reinterpret_cast<float*>(&dots[index + 1]);
        _mm_storeu_ps(out, _mm256_castps256_ps128(at));
        _mm_storeu_ps(out + 3, _mm256_castps256_ps128(rest));
        _mm_storeu_ps(next, _mm256_extractf128_ps(at, 1));
        _mm_storeu_ps(next + 3, _mm256_extractf128_ps(rest, 1));
    }
    return whole;
}
#endif

} // namespace

render::RararScene scene_for(const models::BrainModel& model, const RegionNodes& regions)
{
    auto scene = render::RararScene::create(model.points, model.edges, regions, SCENE_SEED)
                     .with_tuning(model.tuning, model.point_scale);
    scene.set_surface(model.surface);
    return scene;
}

float ease_in_out(float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    if (t < 0.5f)
        return 4.0f * t * t * t;
    float rest = 2.0f - 2.0f * t;
    return 1.0f - rest * rest * rest / 2.0f;
}

RararStage::RararStage(models::SharedModel shown)
    : sim(sim_for(*shown))
    , regions(region_nodes(*shown))
    , model(shown)
    , scene(cell::make_shared<render::RararScene>(scene_for(*shown, regions)))
    , model_cell(cell::make_shared<models::SharedModel>(shown))
{
}

void RararStage::advance_with(bool ambient, float dt)
{
    if (morph_clock >= 1.0f) {
        sim.step(ambient, dt);
        return;
    }
    // The simulation was just replaced and stays frozen until the morph is over, the last frame included.
    morph_clock = std::min(morph_clock + dt / MORPH_SECONDS, 1.0f);
    float eased = ease_in_out(morph_clock);
    scene->write([&](render::RararScene& shown) {
        if (!shown.morph())
            return;
        if (eased >= 1.0f)
            shown.end_morph();
        else
            shown.set_morph_progress(std::clamp(eased, 0.0f, 1.0f));
    });
}

void RararStage::switch_to(models::SharedModel next)
{
    if (next->id == model->id)
        return;
    auto [old, old_tuning, old_surface] = scene->read([](const render::RararScene& shown) {
        return std::tuple(shown.displayed_positions(), shown.tuning(), shown.surface());
    });
    const auto& points = *next->points;
    std::vector<geometry::Vec3> starts = models::morph_starts(old, points);
    std::vector<geometry::Vec3> ends = models::morph_starts(points, old);
    std::vector<std::pair<geometry::Vec3, geometry::Vec3>> ghosts;
    ghosts.reserve(old.size());
    for (size_t i = 0; i < old.size(); ++i)
        ghosts.emplace_back(old[i], ends[i]);

    RegionNodes next_regions = region_nodes(*next);
    render::RararScene next_scene = scene_for(*next, next_regions);
    next_scene.start_morph(std::move(starts), std::move(ghosts), old_tuning, std::move(old_surface));
    scene->write([&](render::RararScene& shown) { shown = std::move(next_scene); });
    model_cell->write([&](models::SharedModel& current) { current = next; });

    sim = sim_for(*next);
    regions = std::move(next_regions);
    model = std::move(next);
    morph_clock = 0;
}

std::vector<render::SignalDot> RararStage::signal_dots() const
{
    std::vector<render::SignalDot> dots;
    signal_dots_into(dots);
    return dots;
}

void RararStage::signal_dots_into(std::vector<render::SignalDot>& dots) const
{
    const std::vector<sim::Signal>& signals = sim.signals();
    dots.resize(signals.size());
    // In locals: the stores below may alias the vectors' ends, which would otherwise be read after each.
    const sim::Signal* const first = signals.data();
    render::SignalDot* const written = dots.data();
    const size_t count = signals.size();
    size_t index = 0;
#if defined(__SSE2__)
    if (detail::wide_lanes())
        index = dots_two_at_a_time(first, count, written);
#endif
    for (; index < count; ++index) {
        const sim::Signal& signal = first[index];
        render::SignalDot& dot = written[index];
#if defined(__SSE2__)
        // Thousands a frame: the three coordinates at once, with the multiplications and sum of
        // `end * t + start * (1 - t)`, and the dot written in two stores, its place (the spare lane lands
        // on the colour) and then colour, strength and ends, shuffled out of the signal's first 32 bytes.
        static_assert(offsetof(sim::Signal, end) == offsetof(sim::Signal, start) + sizeof(geometry::Vec3)
            && offsetof(sim::Signal, end) + sizeof(geometry::Vec3) <= sizeof(sim::Signal));
        static_assert(offsetof(sim::Signal, from) == 0 && offsetof(sim::Signal, to) == 4
            && offsetof(sim::Signal, progress) == 12 && offsetof(sim::Signal, color) == 20
            && offsetof(sim::Signal, strength) == 24);
        static_assert(offsetof(render::SignalDot, position) == 0 && offsetof(render::SignalDot, color) == 12
            && offsetof(render::SignalDot, strength) == 16 && offsetof(render::SignalDot, from) == 20
            && offsetof(render::SignalDot, to) == 24 && sizeof(render::SignalDot) == 28);
        const float* fields = reinterpret_cast<const float*>(&signal);
        const __m128 head = _mm_loadu_ps(fields); // from to edge progress
        const __m128 middle = _mm_loadu_ps(fields + 4); // speed color strength length
        const __m128 start = _mm_loadu_ps(&signal.start.x); // x y z, then end.x
        const __m128 tail = _mm_loadu_ps(&signal.start.z); // start.z, then end x y z
        const __m128 end = _mm_shuffle_ps(tail, tail, _MM_SHUFFLE(3, 3, 2, 1));
        const __m128 t = _mm_shuffle_ps(head, head, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 at = _mm_add_ps(_mm_mul_ps(end, t), _mm_mul_ps(start, _mm_sub_ps(_mm_set1_ps(1.0f), t)));
        float* out = reinterpret_cast<float*>(&dot);
        _mm_storeu_ps(out, at);
        _mm_storeu_ps(out + 3, _mm_shuffle_ps(middle, head, _MM_SHUFFLE(1, 0, 2, 1)));
#else
        const float t = signal.progress;
        dot = { signal.end * t + signal.start * (1.0f - t), signal.color, signal.strength, signal.from,
            signal.to };
#endif
    }
}

} // namespace rarar::stage
