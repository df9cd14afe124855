// Per-frame and per-move operations of the canvas model on synthetic scenes of 5,000 and 50,000 nodes.
#include "synthetic.hpp"

#include "orvilan_canvas_core/format.hpp"
#include "orvilan_canvas_core/lod.hpp"
#include "orvilan_canvas_core/snap.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <map>

namespace orvilan_canvas_core::bench {
namespace {

// The viewport size before zoom: centred_camera divides it by the zoom to get world units.
constexpr double VIEW_W = 1280.0;
constexpr double VIEW_H = 800.0;
constexpr double MARGIN = 200.0;
constexpr uint64_t SEED = 42;

// Builds the scene for a count on first use and keeps it for the whole run, so building it stays
// outside the timed loops. Benchmarks that edit must take a clone, or they would change the scene
// for those that follow.
const scene::Scene& shared_scene(size_t count)
{
    // A std::map keeps its entries in place when others are added, so references handed out
    // earlier stay valid.
    static std::map<size_t, scene::Scene> scenes;
    auto found = scenes.find(count);
    if (found == scenes.end())
        found = scenes.emplace(count, synthetic_scene(count, SEED)).first;
    return found->second;
}

// A camera whose viewport is centred on the middle of the lattice.
geom::Camera centred_camera(size_t count, double zoom)
{
    geom::V2 middle = middle_of(count);
    // The position is the view's top left corner in world units. For 5000 nodes the middle is 71 *
    // 320 / 2 = 11360. At zoom 0.1 the view spans 12800 by 8000, which puts the corner at (4960,
    // 7360).
    return { { middle.x - VIEW_W / zoom / 2, middle.y - VIEW_H / zoom / 2 }, zoom };
}

void grid_query(benchmark::State& state)
{
    auto count = static_cast<size_t>(state.range(0));
    const scene::Scene& scene = shared_scene(count);
    // The second argument is the zoom in percent, so 10 becomes 0.1.
    double zoom = static_cast<double>(state.range(1)) / 100.0;
    geom::Camera camera = centred_camera(count, zoom);
    size_t found = 0;
    for (auto _ : state) {
        auto ids = lod::visible(scene, camera, VIEW_W, VIEW_H, MARGIN);
        found = ids.size();
        benchmark::DoNotOptimize(ids);
    }
    state.counters["nodes"] = static_cast<double>(found);
}

// Plans frame after frame with a still camera. From the second round on, each plan finds the
// detail levels of the one before.
void lod_plan(benchmark::State& state)
{
    auto count = static_cast<size_t>(state.range(0));
    const scene::Scene& scene = shared_scene(count);
    double zoom = static_cast<double>(state.range(1)) / 100.0;
    geom::Camera camera = centred_camera(count, zoom);
    lod::LodConfig config;
    // The view answers the previous-level lookup from a map rebuilt from each plan.
    std::unordered_map<scene::NodeId, lod::Detail> previous;
    // Captures the map by reference, so it sees each rebuild. In the first round the map is empty
    // and the answer is nullopt for each node.
    lod::PreviousLevel lookup = [&](scene::NodeId id) -> std::optional<lod::Detail> {
        auto found = previous.find(id);
        return found == previous.end() ? std::nullopt : std::optional(found->second);
    };
    size_t drawn = 0;
    for (auto _ : state) {
        auto list = lod::plan(scene, camera, config, lookup, VIEW_W, VIEW_H, MARGIN);
        // Cleared only once plan has returned, since plan reads the map through the lookup. The
        // rebuild counts towards the measured time.
        previous.clear();
        for (const lod::Visible& v : list)
            previous.emplace(v.id, v.detail);
        drawn = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["nodes"] = static_cast<double>(drawn);
}

void hit_test(benchmark::State& state)
{
    auto count = static_cast<size_t>(state.range(0));
    const scene::Scene& scene = shared_scene(count);
    geom::V2 middle = middle_of(count);
    double step = 0.0;
    for (auto _ : state) {
        // Hover sweeps across the lattice so the point meets nodes, gaps and frame borders.
        geom::V2 p { middle.x + std::fmod(step, 2000.0), middle.y + std::fmod(step * 0.37, 1500.0) };
        // At 13 units a round, x starts over after about 154 rounds, while y, at 4.81 a round,
        // needs about 312. The two sweeps drift apart, so the points do not simply repeat one
        // line.
        step += 13.0;
        benchmark::DoNotOptimize(scene.hit_test(p, { 4.0, 24.0 }));
    }
}

// One pointer move of a drag: snap the moving box against the nodes around it, then move it.
void move_step_with_snapping(benchmark::State& state)
{
    auto count = static_cast<size_t>(state.range(0));
    // The moves edit the scene, so they run on a clone and leave the shared one as it was.
    scene::Scene scene = shared_scene(count).clone();
    geom::V2 middle = middle_of(count);
    // Drags the node at the lattice's middle, or else the first one the grid reports nearby.
    // value_or evaluates its argument even when the hit test succeeds, so the query has to return
    // at least one id in either case.
    scene::NodeId moving = scene.hit_test(middle, { 4, 24 })
                               .value_or(scene.grid().query(
                                   { middle.x - SPACING, middle.y - SPACING, 2 * SPACING, 2 * SPACING })[0]);
    const scene::NodeId ids[] = { moving };
    scene.begin("Move");
    double direction = 1.0;
    for (auto _ : state) {
        // A copy, because move_by below changes the node's own rect.
        const scene::Rect box = scene.get(moving)->rect;
        std::vector<geom::Rect> others;
        // Collects the rects within half a view on each side of the box's corner. The moving node
        // is left out, otherwise it would snap to its own old place.
        for (scene::NodeId id :
            scene.grid().query({ box.x - VIEW_W / 2, box.y - VIEW_H / 2, VIEW_W, VIEW_H }))
            if (id != moving)
                others.push_back(scene.get(id)->rect);
        geom::Rect proposed { box.x + 3.0 * direction, box.y + 2.0 * direction, box.w, box.h };
        snap::Snapped snapped
            = snap::snap_rect(proposed, { true, true, true }, { true, true, true }, others, 6.0);
        // Adds the snap correction to the raw pointer step, so the node lands on the snapped
        // position and not on the proposed one.
        scene.move_by(ids, 3.0 * direction + snapped.dx, 2.0 * direction + snapped.dy);
        // Alternates steps of +3, +2 and -3, -2, which keeps the node among the same neighbours
        // however many rounds run.
        direction = -direction;
        benchmark::DoNotOptimize(snapped);
    }
    scene.rollback();
}

// A node bound to 50 elbow connectors is dragged: each move re-routes all 50.
void drag_with_elbow_connectors(benchmark::State& state)
{
    auto count = static_cast<size_t>(state.range(0));
    scene::Scene scene = shared_scene(count).clone();
    geom::V2 middle = middle_of(count);
    scene::NodeId hub = scene.insert(scene::NodeKind::Note { "hub" }, { middle.x, middle.y, 200, 150 });
    for (int i = 0; i < 50; ++i) {
        // 50 steps of 0.1256 make 6.28 radians, about one full turn, so the far ends form a ring
        // of radius 900 and the connectors leave the hub in all directions.
        double angle = i * 0.1256;
        geom::Rect rect { middle.x + 900 * std::cos(angle), middle.y + 900 * std::sin(angle), 120, 90 };
        scene::NodeId end = scene.insert(scene::NodeKind::Note { "end" }, rect);
        scene.connect({ hub }, { end }, connector::Route::Elbow);
    }
    const scene::NodeId ids[] = { hub };
    scene.begin("Move");
    double step = 0.0;
    for (auto _ : state) {
        // Wander in a small circle so the routes keep changing shape.
        double dx = 7.0 * std::cos(step), dy = 7.0 * std::sin(step);
        // Turning by 0.3 radians a move closes the circle after about 21 moves. With steps of 7
        // units its radius is about 23, so the hub stays well inside the ring.
        step += 0.3;
        benchmark::DoNotOptimize(scene.move_by(ids, dx, dy));
    }
    scene.rollback();
}

format::Document synthetic_document(size_t count)
{
    format::Document document("bench", "Synthetic");
    document.camera = centred_camera(count, 1.0);
    // The document gets a clone, which leaves the shared scene for the other benchmarks.
    document.scene = shared_scene(count).clone();
    document.extra.push_back("mode", "coding");
    return document;
}

void save_document(benchmark::State& state)
{
    format::Document document = synthetic_document(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = format::save(document);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    // Every round saves the same document, so the size of the last text times the rounds gives the
    // total.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void load_document(benchmark::State& state)
{
    // Saved once before timing starts, so the loop measures loading alone.
    std::string text = *format::save(synthetic_document(static_cast<size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(format::load(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void save_and_load_document(benchmark::State& state)
{
    format::Document document = synthetic_document(static_cast<size_t>(state.range(0)));
    // The saved text is a temporary that lives until the whole expression ends, so it outlasts the
    // load that reads it.
    for (auto _ : state)
        benchmark::DoNotOptimize(format::load(*format::save(document)));
}

// Pairs each node count with a zoom of 100 and 10 percent. The order has to match range(0) and
// range(1) in the benchmarks and the names given to ArgNames.
void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({ 5000, 100 })->Args({ 5000, 10 })->Args({ 50000, 100 })->Args({ 50000, 10 });
}

BENCHMARK(grid_query)->Apply(sizes)->ArgNames({ "nodes", "zoom%" })->Unit(benchmark::kMicrosecond);
BENCHMARK(lod_plan)->Apply(sizes)->ArgNames({ "nodes", "zoom%" })->Unit(benchmark::kMicrosecond);
BENCHMARK(hit_test)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(move_step_with_snapping)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(drag_with_elbow_connectors)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(save_document)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(load_document)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(save_and_load_document)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace orvilan_canvas_core::bench
