// The chat stage's costs at DPR 1: a whole frame of the stage over a 400-message conversation scrolled
// to its tail (the stage rebuilt, as every frame of the Chat mode rebuilds it), one keystroke in the
// composer (dispatch, the input's edit and the desk's copy, without the frame that follows), and the first
// frame of the emoji picker after it opens.
#include "chat/app/test_seam.hpp"
#include "chat/view/state.hpp"
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"

#include <benchmark/benchmark.h>

namespace {

using chat_view::ChatView;

struct SeededStage {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<ChatView>> view;

    explicit SeededStage(size_t messages)
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        window = app.open_window({ 1280, 800 }, [&](gui::Window& w, gui::App& a) {
            auto entity = a.new_entity<ChatView>(
                [&](gui::Context<ChatView>& cx) { return ChatView(chat_view::ChatViewOptions {}, w, cx); });
            view = entity;
            return entity;
        });
        app::seed_native_chat(state().desk, { messages });
        for (int warm = 0; warm < 4; ++warm) {
            window->draw();
            app.run_until_idle();
        }
    }
    ChatView::State& state() { return *view->read(app.app()).state; }
    void touch()
    {
        view->update(app.app(), [](ChatView&, gui::Context<ChatView>& cx) { cx.notify(); });
    }
};

void chat_stage_frame(benchmark::State& state)
{
    SeededStage stage(size_t(state.range(0)));
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        stage.touch();
        phases.start_frame();
        stage.window->draw();
    }
    phases.report(state);
}
BENCHMARK(chat_stage_frame)->Arg(400)->Unit(benchmark::kMillisecond);

void composer_keystroke(benchmark::State& state)
{
    SeededStage stage(400);
    gui::FocusHandle focus = stage.state().composer->read(stage.app.app()).focus_handle();
    focus.focus(stage.window->window());
    stage.window->draw();
    size_t typed = 0;
    for (auto _ : state) {
        stage.window->key("a");
        if (++typed % 200 == 0) {
            state.PauseTiming();
            stage.state().desk.replace_chat_composer_value("");
            stage.window->draw();
            stage.app.run_until_idle();
            state.ResumeTiming();
        }
    }
    state.counters["composer_bytes"] = double(stage.state().desk.composer->size());
}
BENCHMARK(composer_keystroke)->Unit(benchmark::kMicrosecond);

void emoji_picker_first_frame(benchmark::State& state)
{
    SeededStage stage(400);
    for (auto _ : state) {
        stage.state().desk.toggle_emoji_picker(emoji::target::NativeComposer {});
        stage.touch();
        stage.window->draw();
        state.PauseTiming();
        stage.state().desk.close_emoji_picker();
        stage.touch();
        stage.window->draw();
        stage.app.run_until_idle();
        state.ResumeTiming();
    }
}
BENCHMARK(emoji_picker_first_frame)->Unit(benchmark::kMillisecond);

} // namespace
