// The main window's warm frame in Brain mode (the brain stage a placeholder) at DPR 1, with each phase's
// CPU time as a counter, the frames an idle window draws over ten seconds of clock, a frame of the
// Conversation Brain connection view while an exchange lights both brains, frames with the
// collaboration popup open on a room whose log is full, still and with a message arriving per frame; and
// the command palette over 5,000 conversations: one keystroke to its ranked rows, and one keystroke to the
// drawn frame; a frame of the workbench tour over the window, and a card at rest; and the settings
// dialog: a keystroke that changes its results, a chosen row's flash, and its frames at rest.
#include "app/actions.hpp"
#include "app/run_app.hpp"
#include "app/window_host.hpp"
#include "live_diff/code_highlighter.hpp"

#include "brain/fixture/fixture.hpp"
#include "brain/mode/stage.hpp"
#include "brain/render/telemetry.hpp"
#include "chat/app/brain_desk.hpp"
#include "chat/view/brain_part.hpp"
#include "chat/view/mode.hpp"
#include "chat/view/view.hpp"
#include "codex/control/room_link.hpp"
#include "codex/view/room_part.hpp"
#include "discovery/discovery_view/discovery_part.hpp"

#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "ui/activity.hpp"
#include "window_host/onboarding/store.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <random>

namespace {

using namespace std::chrono_literals;

double g_phase_start = 0;
double g_phases[4] = {};

struct Bench {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<app::DesktopApp>> view;

    explicit Bench(bool fixture = false, onboarding::layer::Profile tours = {})
    {
        // Tours only where a benchmark asks for them, and then over a profile of its own.
        if (tours.store)
            unsetenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str());
        else
            setenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str(), "1", 1);
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        live_diff::code::init_kit(app.app());
        (void)app::install_key_map(app.app(), false);
        app::DesktopInputs inputs;
        inputs.render_telemetry = std::make_shared<render::RenderTelemetryStore>();
        inputs.runtime_log = runtime_log::RuntimeLogStore::create();
        const app::WindowServices services { inputs.runtime_log, std::nullopt, {} };
        inputs.windows = app::make_window_records(services, false);
        inputs.tours = std::move(tours);
        if (fixture)
            inputs.fixture = std::make_shared<const fixture::Fixture>(fixture::Fixture::embedded().value());
        auto opened = app::open_main_window(app.app(), std::move(inputs), { { 0, 0 }, { 1280, 720 } });
        window.emplace(app, opened->window);
        view = opened->view;
        window->window().set_viewport({ 1280, 720 }, 1);
        window->set_exposed(true);
        for (int warm = 0; warm < 3; ++warm)
            window->draw();
    }
};

void measure_frames(benchmark::State& state, Bench& bench, const std::function<void()>& before_each)
{
    std::fill(std::begin(g_phases), std::end(g_phases), 0.0);
    gui::detail::frame_phase_hook = [](int phase) {
        double now = gui::bench::thread_cpu_ms();
        g_phases[phase] += now - g_phase_start;
        g_phase_start = now;
    };
    for (auto _ : state) {
        before_each();
        g_phase_start = gui::bench::thread_cpu_ms();
        bench.window->draw();
    }
    gui::detail::frame_phase_hook = nullptr;
    double frames = double(state.iterations());
    state.counters["build_ms"] = g_phases[0] / frames;
    state.counters["layout_ms"] = g_phases[1] / frames;
    state.counters["prepaint_ms"] = g_phases[2] / frames;
    state.counters["paint_ms"] = g_phases[3] / frames;
}

void main_window_warm_frame(benchmark::State& state)
{
    Bench bench;
    measure_frames(state, bench, [] {});
}
BENCHMARK(main_window_warm_frame)->Unit(benchmark::kMillisecond);

void main_window_connection_frame(benchmark::State& state)
{
    namespace cb = conversation_brain;
    Bench bench(true);
    cb::ConversationKey key = cb::NativeKey { "chat-1" };
    auto exchange = [&] {
        chat_view::BrainPart& brain = *chat_view::brain_part(bench.view->read(bench.app.app()).main_parts());
        (void)bench.view->update(bench.app.app(), [&](app::DesktopApp&, gui::Context<app::DesktopApp>&) {
            brain.set_connection_shown(true);
            cb::ConversationBrainRuntime& runtime = brain.desk()->runtime;
            runtime.enqueue({ cb::EventKind::HumanSent, key,
                cb::analyze_visible_text("Please look at this picture and tell me what you hear.") });
            runtime.enqueue({ cb::EventKind::AiReplied, key,
                cb::analyze_visible_text("I see a bright window and hear a quiet street below it.") });
            runtime.select(key);
        });
    };
    exchange();
    for (int warm = 0; warm < 3; ++warm)
        bench.window->draw();
    measure_frames(state, bench, exchange);
}
BENCHMARK(main_window_connection_frame)->Unit(benchmark::kMillisecond);

// The room's supervisor as the benchmark plays it: events handed in, commands taken and dropped.
struct BenchRoom final : codex::control::RoomPort {
    bool try_send(collaboration::runtime::CollaborationCommand) override { return true; }
    std::optional<collaboration::runtime::CollaborationEvent> try_receive() override
    {
        if (events->empty())
            return std::nullopt;
        auto event = std::move(events->front());
        events->pop_front();
        return event;
    }
    std::shared_ptr<std::deque<collaboration::runtime::CollaborationEvent>> events
        = std::make_shared<std::deque<collaboration::runtime::CollaborationEvent>>();
};

using RoomEvent = collaboration::runtime::CollaborationEvent;

RoomEvent room_message(uint64_t sequence)
{
    const bool own = sequence % 3 == 0;
    return RoomEvent { RoomEvent::Message { { sequence, sequence, own ? "me" : "p2", own ? "Ann" : "Bob",
        "Message " + std::to_string(sequence)
            + ": the build on main passes again, and the flaky test was "
              "a timer that fired before the socket was ready.",
        std::nullopt } } };
}

/// A member's open popup over a room whose log holds the most it keeps (500 messages).
std::shared_ptr<std::deque<RoomEvent>> open_full_room(Bench& bench)
{
    auto port = std::make_unique<BenchRoom>();
    auto events = port->events;
    events->push_back(RoomEvent {
        RoomEvent::Joined { "room-1", "me", 1, {}, { { "me", "Ann", true }, { "p2", "Bob", true } }, {} } });
    for (uint64_t sequence = 2; sequence <= 501; ++sequence)
        events->push_back(room_message(sequence));
    (void)bench.view->update(bench.app.app(), [&](app::DesktopApp& self, gui::Context<app::DesktopApp>& cx) {
        codex::view::RoomPart* part = codex::view::room_part(self.main_parts());
        auto& room = const_cast<codex::view::Room&>(part->room().read(bench.app.app()));
        room.link = std::make_shared<codex::control::RoomLink>(std::move(port), std::nullopt);
        room.link->open_popup();
        cx.notify();
    });
    for (int warm = 0; warm < 3; ++warm)
        bench.window->draw();
    return events;
}

void main_window_collaboration_popup_frame(benchmark::State& state)
{
    Bench bench;
    open_full_room(bench);
    measure_frames(state, bench, [] {});
}
BENCHMARK(main_window_collaboration_popup_frame)->Unit(benchmark::kMillisecond);

void main_window_collaboration_message_frame(benchmark::State& state)
{
    Bench bench;
    auto events = open_full_room(bench);
    uint64_t sequence = 501;
    measure_frames(state, bench, [&] { events->push_back(room_message(++sequence)); });
}
BENCHMARK(main_window_collaboration_message_frame)->Unit(benchmark::kMillisecond);

void main_window_idle_ten_seconds(benchmark::State& state)
{
    Bench bench;
    uint64_t drawn = 0;
    for (auto _ : state) {
        uint64_t before = bench.window->frames_drawn();
        bench.app.advance(10s);
        drawn += bench.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn) / double(state.iterations());
}
BENCHMARK(main_window_idle_ten_seconds)->Iterations(3)->Unit(benchmark::kMillisecond);

// The palette open over 5,000 native conversations with titles of four words each.
void open_palette_over_conversations(Bench& bench)
{
    static const char* const WORDS[] = { "brain", "refactor", "plan", "review", "tests", "deploy", "Codex",
        "session", "memory", "canvas", "fix", "the", "parser", "\u00e9clair", "flaky", "build", "cache" };
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(WORDS) - 1);
    (void)bench.view->update(bench.app.app(), [&](app::DesktopApp& self, gui::Context<app::DesktopApp>& cx) {
        self.chat()->ensure_view(bench.window->window(), cx);
        self.chat()->view()->update(cx, [&](chat_view::ChatView& view, auto&) {
            auto& store = view.desk().chat->store;
            for (size_t i = 0; i < 5000; ++i) {
                chat::NativeChatConversation conversation;
                conversation.id = "chat-" + std::to_string(i);
                for (int word = 0; word < 4; ++word)
                    conversation.title += std::string(word ? " " : "") + WORDS[pick(random)];
                conversation.updated_at_ms = random();
                store.conversations.push_back(std::move(conversation));
            }
        });
        self.with_discovery(
            cx, [&](discovery_view::Discovery& d) { d.toggle_global_search(bench.window->window(), cx); });
    });
    for (int warm = 0; warm < 3; ++warm)
        bench.window->draw();
}

// What a keystroke asks for before anything is drawn: the snapshot of every catalogue, the entries and
// their ranking, for "r" and "re" in turn.
void palette_keystroke_ranked_rows(benchmark::State& state)
{
    Bench bench;
    open_palette_over_conversations(bench);
    bool longer = false;
    size_t rows = 0;
    for (auto _ : state) {
        longer = !longer;
        (void)bench.view->update(
            bench.app.app(), [&](app::DesktopApp& self, gui::Context<app::DesktopApp>& cx) {
                rows
                    = app::palette_entries(self.discovery().palette_snapshot(cx), longer ? "re" : "r").size();
            });
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(palette_keystroke_ranked_rows)->Unit(benchmark::kMillisecond);

// A typed key through the window's dispatch, its effects and the frame that shows the new rows, at DPR 1.
void palette_keystroke_frame(benchmark::State& state)
{
    Bench bench;
    open_palette_over_conversations(bench);
    bench.window->key("r");
    bench.window->draw();
    bool typed = false;
    measure_frames(state, bench, [&] {
        typed = !typed;
        bench.window->key(typed ? "e" : "backspace");
    });
}
BENCHMARK(palette_keystroke_frame)->Unit(benchmark::kMillisecond);

// An open palette at rest: its caret blinks in an active window; the window made inactive draws nothing.
void palette_idle_ten_seconds(benchmark::State& state)
{
    Bench bench;
    open_palette_over_conversations(bench);
    bench.window->window().set_active(false);
    bench.window->draw();
    uint64_t drawn = 0;
    for (auto _ : state) {
        uint64_t before = bench.window->frames_drawn();
        bench.app.advance(10s);
        drawn += bench.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn) / double(state.iterations());
}
BENCHMARK(palette_idle_ten_seconds)->Iterations(3)->Unit(benchmark::kMillisecond);

// The workbench tour over the main window at DPR 1, with motion: every frame shows another card, so the
// card is built and placed afresh (its height estimated) and the spotlight glides to another control, on
// top of the window's own frame.
struct TourBench {
    platform::TempFolder profile;
    Bench bench;
    TourBench()
        : bench(false,
            { std::make_shared<onboarding::store::Store>(profile.path() / "onboarding.json", false), false })
    {
        bench.app.app().set_reduced_motion(false);
        layer([](onboarding::layer::TourLayer& l, auto& cx) { l.show(cx); });
        for (int warm = 0; warm < 3; ++warm)
            bench.window->draw();
    }
    template <class F> void layer(F&& f)
    {
        (void)bench.view->update(
            bench.app.app(), [&](app::DesktopApp& self, gui::Context<app::DesktopApp>& cx) {
                self.discovery().tour_layer()->update(cx, std::forward<F>(f));
            });
    }
};

void main_window_tour_card_frame(benchmark::State& state)
{
    TourBench tour;
    bool forward = false;
    measure_frames(state, tour.bench, [&] {
        forward = !forward;
        // Between the second and third cards: the model picker and the presets.
        tour.layer([&](onboarding::layer::TourLayer& l, auto& cx) { forward ? l.next(cx) : l.back(cx); });
    });
}
BENCHMARK(main_window_tour_card_frame)->Unit(benchmark::kMillisecond);

// A card at rest: once its entrance and the spotlight's glide have ended, the window draws nothing.
void main_window_tour_card_at_rest_ten_seconds(benchmark::State& state)
{
    TourBench tour;
    tour.bench.app.advance(2s);
    uint64_t drawn = 0;
    for (auto _ : state) {
        uint64_t before = tour.bench.window->frames_drawn();
        tour.bench.app.advance(10s);
        drawn += tour.bench.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn) / double(state.iterations());
}
BENCHMARK(main_window_tour_card_at_rest_ten_seconds)->Iterations(3)->Unit(benchmark::kMillisecond);

// The settings dialog open with its field focused, as Ctrl+, leaves it, its 100 ms fade-in over.
void open_settings(Bench& bench)
{
    bench.window->key("ctrl-,");
    bench.app.advance(200ms);
    for (int warm = 0; warm < 3; ++warm)
        bench.window->draw();
}

// A typed key in the settings search through the window's dispatch: "n" turns the page entry into five
// result rows, backspace turns them back; the frame that shows it, at DPR 1.
void settings_keystroke_frame(benchmark::State& state)
{
    Bench bench;
    open_settings(bench);
    bool typed = false;
    measure_frames(state, bench, [&] {
        typed = !typed;
        bench.window->key(typed ? "n" : "backspace");
    });
}
BENCHMARK(settings_keystroke_frame)->Unit(benchmark::kMillisecond);

// Enter in the settings search: the page scrolls to the first result and the row flashes.
void settings_select_frame(benchmark::State& state)
{
    Bench bench;
    open_settings(bench);
    bench.window->type("o");
    bench.window->draw();
    measure_frames(state, bench, [&] { bench.window->key("enter"); });
}
BENCHMARK(settings_select_frame)->Unit(benchmark::kMillisecond);

// A frame of the 100 ms fade-in, half way: the modal is drawn through an opacity layer.
void settings_fade_frame(benchmark::State& state)
{
    Bench bench;
    bench.window->key("ctrl-,");
    bench.app.advance(20ms);
    bench.window->draw();
    measure_frames(state, bench, [&] { bench.window->window().refresh(); });
}
BENCHMARK(settings_fade_frame)->Unit(benchmark::kMillisecond);

// The dialog at rest in an inactive window (no caret blink): it draws nothing.
void settings_idle_ten_seconds(benchmark::State& state)
{
    Bench bench;
    open_settings(bench);
    bench.window->window().set_active(false);
    bench.window->draw();
    uint64_t drawn = 0;
    for (auto _ : state) {
        uint64_t before = bench.window->frames_drawn();
        bench.app.advance(10s);
        drawn += bench.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn) / double(state.iterations());
}
BENCHMARK(settings_idle_ten_seconds)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
