// The agents' calls at the largest canvas they may grow: a 64-item create (the dry run on a clone,
// then the real run) and a full description.
#include "synthetic.hpp"

#include "orvilan_canvas_core/agent.hpp"

#include "platform/json/reader.hpp"

#include <benchmark/benchmark.h>

namespace orvilan_canvas_core::bench {
namespace {

constexpr uint64_t AGENT_SEED = 7;

// Answers from arithmetic alone, so the timings hold no font shaping, and the same question gets
// the same answer each time, as agent::Host demands.
class Host : public agent::Host {
public:
    size_t lines(std::string_view text, double size, double width) const override
    {
        // Takes half the text size as the width of each byte. 44 bytes at size 14 make 308 units,
        // which at width 200 gives 1 + 1 = 2 lines. The floor of 1.0 keeps a zero or negative
        // width out of the division.
        return 1 + static_cast<size_t>(static_cast<double>(text.size()) * size * 0.5 / std::max(width, 1.0));
    }
    double width(std::string_view text, double size) const override
    {
        return static_cast<double>(text.size()) * size * 0.5;
    }
    std::string card(const scene::Node&) const override { return "AGENT"; }
    bool held(scene::NodeId) const override { return false; }
};

// A synthetic scene of exactly `count` nodes: a larger one with its newest nodes taken away.
scene::Scene scene_of(size_t count)
{
    // Asks for a tenth more than needed, because synthetic_scene can end a few nodes short of its
    // count. For 4936 it asks for 5429 and gets at most 5424, still enough to cut down from.
    scene::Scene scene = synthetic_scene(count + count / 10, AGENT_SEED);
    auto nodes = scene.iter();
    for (size_t i = nodes.size(); scene.size() > count && i-- > 0;)
        if (scene.get(nodes[i]->id))
            scene.remove(nodes[i]->id);
    return scene;
}

// Writes the call as JSON text: 58 named items and 6 connectors, which together make MAX_ITEMS.
// Changing either loop breaks the size check in agent_create_64.
std::string create_call()
{
    std::string items;
    auto add = [&](const std::string& item) { items += (items.empty() ? "" : ",") + item; };
    for (int i = 0; i < 58; ++i) {
        // Places the items eight to a row. Item 57 lands at x = 100 + 1 * 240 = 340, y = 100 + 7 *
        // 200 = 1500.
        std::string at = "\"x\": " + std::to_string(100 + (i % 8) * 240)
            + ", \"y\": " + std::to_string(100 + (i / 8) * 200);
        switch (i % 4) {
        case 0:
            add("{\"kind\": \"rect\", \"name\": \"s" + std::to_string(i) + "\", " + at
                + ", \"w\": 200, \"h\": 120, \"fill\": \"#224466\", \"text\": \"Step " + std::to_string(i)
                + " of the plan\"}");
            break;
        case 1:
            add("{\"kind\": \"note\", \"name\": \"s" + std::to_string(i) + "\", " + at
                + ", \"text\": \"A note with a few words that wrap over lines.\"}");
            break;
        case 2:
            add("{\"kind\": \"text\", \"name\": \"s" + std::to_string(i) + "\", " + at
                + ", \"text\": \"Label " + std::to_string(i) + "\", \"align\": \"center\"}");
            break;
        default:
            add("{\"kind\": \"ellipse\", \"name\": \"s" + std::to_string(i) + "\", " + at
                + ", \"stroke\": \"#ff8800\"}");
            break;
        }
    }
    // Joins s0 to s1, s4 to s5 and so on up to s20 to s21, each a rect and the note after it. The
    // names refer to items of this same call.
    for (int i = 0; i < 6; ++i)
        add("{\"kind\": \"connector\", \"from\": \"s" + std::to_string(i * 4) + "\", \"to\": \"s"
            + std::to_string(i * 4 + 1) + "\", \"route\": \"elbow\"}");
    return "{\"items\": [" + items + "]}";
}

void agent_create_64(benchmark::State& state)
{
    // Room for exactly the 64 new nodes: the create is accepted and fills the canvas to its limit.
    scene::Scene scene = scene_of(agent::MAX_NODES - agent::MAX_ITEMS);
    auto arguments = platform::json::parse(create_call());
    auto items = agent::parse_create(*arguments);
    if (!items || items->size() != agent::MAX_ITEMS) {
        state.SkipWithError("the create call does not parse");
        return;
    }
    agent::Edit edit { *items };
    Host host;
    agent::Look look;
    for (auto _ : state) {
        // Each round opens an edit and rolls it back, so the next one starts from the same canvas.
        // Without the rollback the second create would go over MAX_NODES. The rollback is part of
        // the measured time.
        scene.begin("Agent: draw");
        auto done = agent::apply(scene, edit, look, host);
        if (!done) {
            state.SkipWithError(done.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(done);
        scene.rollback();
    }
    // Read after the last rollback, so the 64 new nodes are not in this figure.
    state.counters["nodes"] = static_cast<double>(scene.size());
}

void agent_describe_all(benchmark::State& state)
{
    scene::Scene scene = scene_of(agent::MAX_NODES);
    Host host;
    size_t length = 0;
    for (auto _ : state) {
        // The empty braces are an Asked with neither region nor id.
        auto text = agent::describe(scene, {}, agent::View { { 0, 0, 1280, 800 }, 1.0 }, host);
        length = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["nodes"] = static_cast<double>(scene.size());
    state.counters["bytes"] = static_cast<double>(length);
}

BENCHMARK(agent_create_64)->Unit(benchmark::kMillisecond);
BENCHMARK(agent_describe_all)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace orvilan_canvas_core::bench
