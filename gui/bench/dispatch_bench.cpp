// Key dispatch on a deep focus path with many bindings, and typing into a long multi-line input.
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/input.hpp"
#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace gui;

struct Hit : Action<Hit> {
    static constexpr std::string_view NAME = "bench::Hit";
};
struct Miss : Action<Miss> {
    static constexpr std::string_view NAME = "bench::Miss";
};

constexpr int DEPTH = 30;
constexpr int BINDINGS = 200;

/// 30 nested elements, each with a context of its own and key listeners in both phases; the innermost
/// has focus and the outermost handles the action.
struct Deep : Render<Deep> {
    explicit Deep(FocusHandle focus_in)
        : focus(std::move(focus_in))
    {
    }
    FocusHandle focus;
    int hits = 0;
    AnyElement render(Window&, Context<Deep>& cx) override
    {
        Div inner = div().track_focus(focus).size(px(10));
        for (int level = DEPTH - 1; level >= 0; --level) {
            Div outer = div()
                            .key_context(SharedString("LEVEL" + std::to_string(level) + " PANE"))
                            .capture_key_down([](const KeyDownEvent&, Window&, App&) {})
                            .on_key_down([](const KeyDownEvent&, Window&, App&) {});
            inner = outer.child(inner);
        }
        return inner.on_action<Hit>(
            cx.listener([](Deep& self, const Hit&, Window&, Context<Deep>&) { ++self.hits; }));
    }
};

std::vector<KeyBinding> many_bindings()
{
    std::mt19937 random(7);
    std::vector<KeyBinding> bindings;
    const char* modifiers[] = { "", "ctrl-", "shift-", "alt-", "ctrl-shift-" };
    for (int index = 0; index < BINDINGS - 3; ++index) {
        std::string key = modifiers[random() % 5] + std::string(1, char('a' + random() % 26));
        int level = int(random() % (DEPTH + 10)); // some name contexts that are never on the path
        std::string context
            = "LEVEL" + std::to_string(level) + " && !MODAL || PANE && LEVEL" + std::to_string(level / 2);
        bindings.push_back(KeyBinding::make<Miss>(key, context));
    }
    // The key pressed: two deeper bindings whose action nobody handles, then the one that lands.
    bindings.push_back(KeyBinding::make<Hit>("ctrl-k", "LEVEL3 && !MODAL"));
    bindings.push_back(KeyBinding::make<Miss>("ctrl-k", "LEVEL20"));
    bindings.push_back(KeyBinding::make<Miss>("ctrl-k", "LEVEL28 || MODAL"));
    return bindings;
}

void key_on_deep_path(benchmark::State& state)
{
    test::TestApp app;
    if (!app.app().bind_keys(many_bindings()))
        state.SkipWithError("bindings did not parse");
    FocusHandle focus = app.app().focus_handle();
    std::optional<Entity<Deep>> view;
    auto window = app.open_window({ 200, 200 }, [&](Window&, App& cx) {
        view = cx.new_entity<Deep>([&](Context<Deep>&) { return Deep(focus); });
        return *view;
    });
    window.draw();
    window.window().focus(focus);
    Keystroke keystroke = Keystroke::parse("ctrl-k").value();
    for (auto _ : state)
        benchmark::DoNotOptimize(window.window().dispatch_keystroke(keystroke, app.app()));
    if (view->read(app.app()).hits != int(state.iterations()))
        state.SkipWithError("the key did not reach its handler");
}
BENCHMARK(key_on_deep_path)->Unit(benchmark::kMicrosecond);

struct Editor : Render<Editor> {
    explicit Editor(Entity<kit::InputState> input_in)
        : input(std::move(input_in))
    {
    }
    Entity<kit::InputState> input;
    AnyElement render(Window&, Context<Editor>&) override
    {
        return div().size_full().p(px(8)).child(kit::text_input(input).w_full());
    }
};

/// Each iteration types one character into the middle of 2,000 lines and draws the frame that shows it:
/// lines of prose, each ended by Enter, as typing goes, into a composer of 8 rows. "unpainted_us" is what
/// grows with the text (key, edit, build, layout, prepaint); "paint_us" rasterises the rows that show.
void typing_into_long_text(benchmark::State& state)
{
    test::TestApp app;
    std::optional<Entity<Editor>> view;
    auto window = app.open_window({ 800, 600 }, [&](Window& w, App& cx) {
        view = cx.new_entity<Editor>([&](Context<Editor>& ecx) {
            return Editor(ecx.new_entity<kit::InputState>([&](Context<kit::InputState>& icx) {
                return kit::InputState::multi_line(w, icx).auto_grow(1, 8);
            }));
        });
        return *view;
    });
    std::string text;
    for (int line = 0; line < 2000; ++line)
        text += "line " + std::to_string(line) + " of the text that is being edited here, wrapped\n";
    auto input = view->read(app.app()).input;
    input.update(app.app(), [&](kit::InputState& state_in, Context<kit::InputState>& cx) {
        state_in.set_text(text, window.window(), cx);
    });
    window.window().focus(input.read(app.app()).focus_handle());
    window.draw();
    for (int line = 0; line < 1000; ++line)
        window.key("down");
    window.draw();
    std::vector<Keystroke> typed;
    for (char c : std::string_view("the quick brown fox jumps over the lazy dog, then types on "))
        typed.push_back(Keystroke::parse(c == ' ' ? "space" : std::string(1, c)).value());
    typed.push_back(Keystroke::parse("enter").value());
    size_t next = 0;
    // CPU time per part: the key and the edit, then the frame's phases (painting pixels apart).
    static double phase_start = 0;
    static double phases[5] = {};
    std::fill(std::begin(phases), std::end(phases), 0.0);
    detail::frame_phase_hook = [](int phase) {
        double now = bench::thread_cpu_ms();
        phases[phase + 1] += now - phase_start;
        phase_start = now;
    };
    for (auto _ : state) {
        double start = bench::thread_cpu_ms();
        window.window().dispatch_keystroke(typed[next], app.app());
        phase_start = bench::thread_cpu_ms();
        phases[0] += phase_start - start;
        window.draw();
        next = (next + 1) % typed.size();
    }
    detail::frame_phase_hook = nullptr;
    double keys = double(state.iterations());
    state.counters["key_us"] = phases[0] * 1000 / keys;
    state.counters["build_us"] = phases[1] * 1000 / keys;
    state.counters["layout_us"] = phases[2] * 1000 / keys;
    state.counters["prepaint_us"] = phases[3] * 1000 / keys;
    state.counters["paint_us"] = phases[4] * 1000 / keys;
    state.counters["unpainted_us"] = (phases[0] + phases[1] + phases[2] + phases[3]) * 1000 / keys;
}
BENCHMARK(typing_into_long_text)->Iterations(10000)->Unit(benchmark::kMicrosecond);

} // namespace
