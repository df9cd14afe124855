// Generating the brain sources and building each of the seven atlas models.
#include "brain/rarar/models.hpp"
#include "brain/standin/brain.hpp"

#include <benchmark/benchmark.h>

namespace {

using rarar::models::BrainModelId;

const rarar::fixture::RararFixture& atlas()
{
    static const auto shared = *rarar::models::yale();
    return *shared;
}

void generate_vertex_cloud(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(standin::brain::obj_vertices_uncached());
}
BENCHMARK(generate_vertex_cloud)->Unit(benchmark::kMillisecond);

void generate_atlas(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(standin::brain::rarar());
}
BENCHMARK(generate_atlas)->Unit(benchmark::kMillisecond);

// One model from the shared atlas, as `load` builds it after the first model.
void build_model(benchmark::State& state)
{
    auto id = BrainModelId(state.range(0));
    state.SetLabel(std::string(rarar::models::slug(id)));
    (void)standin::brain::obj_vertices(); // shared for the process, as in the application
    for (auto _ : state)
        benchmark::DoNotOptimize(rarar::models::build_from(id, atlas()));
}
BENCHMARK(build_model)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// Everything a process pays for the seven models from nothing: the vertex cloud, the atlas, seven builds.
void build_all_seven_cold(benchmark::State& state)
{
    for (auto _ : state) {
        auto cloud = standin::brain::obj_vertices_uncached();
        benchmark::DoNotOptimize(cloud.data());
        auto fresh = standin::brain::rarar();
        for (BrainModelId id : rarar::models::ALL_MODELS)
            benchmark::DoNotOptimize(rarar::models::build_from(id, *fresh));
    }
}
BENCHMARK(build_all_seven_cold)->Unit(benchmark::kMillisecond);

} // namespace
