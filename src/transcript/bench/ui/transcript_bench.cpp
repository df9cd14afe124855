// A long transcript that streams: 10,000 messages, 100 more per frame, the reader following the tail.
#include "gui/test/scene.hpp"
#include "transcript/ui/transcript.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>

namespace {

using namespace gui;
using ui::transcript::TranscriptRowIdentity;
using ui::transcript::TranscriptScrollState;

constexpr size_t START = 10'000;
constexpr size_t PER_FRAME = 100;
constexpr size_t LIMIT = 30'000; // then the transcript starts again at 10,000

std::vector<TranscriptRowIdentity> messages()
{
    std::vector<TranscriptRowIdentity> rows;
    for (size_t index = 0; index < LIMIT; ++index)
        rows.push_back({ "msg-" + std::to_string(index), 1, 1 });
    return rows;
}

float height_of(size_t index)
{
    return 24.0f + float(index % 7) * 18.0f;
}

struct Stream {
    std::vector<TranscriptRowIdentity> all = messages();
    std::optional<TranscriptScrollState> model;
    size_t shown = 0;

    void restart()
    {
        model.emplace();
        model->reconcile(std::string("bench"), {}, std::span(all).first(START));
        shown = START;
    }
    /// One frame's rebuild: the rows so far plus 100 new ones.
    void append()
    {
        model->reconcile(
            std::string("bench"), std::span(all).first(shown), std::span(all).first(shown + PER_FRAME));
        shown += PER_FRAME;
    }
    /// Frames until the benchmark has its measure; `frame` draws what a frame draws beyond the rebuild.
    void run(benchmark::State& state, const std::function<void()>& frame)
    {
        for (auto _ : state) {
            if (shown + PER_FRAME > LIMIT) {
                state.PauseTiming();
                restart();
                frame();
                state.ResumeTiming();
            }
            append();
            frame();
        }
        if (!model->list().is_following_tail())
            state.SkipWithError("the reader lost the tail");
    }
};

void BM_AppendWhileFollowing(benchmark::State& state)
{
    Stream stream;
    stream.restart();
    stream.run(state, [] {});
}
BENCHMARK(BM_AppendWhileFollowing)->Unit(benchmark::kMicrosecond);

/// The same, with the window laying out and painting the rows in view (headless), as a frame does.
void BM_AppendWhileFollowingAndDraw(benchmark::State& state)
{
    Stream stream;
    stream.restart();
    test::TestApp app;
    test::TestWindow window = test::open_scene(app, { 800, 900 }, [&](Window&, App&) {
        return AnyElement(div().id("root").size_full().child(
            list(stream.model->list(), [](size_t index, Window&, App&) -> AnyElement {
                return div().id(ElementId("row", index)).h(px(height_of(index))).bg(rgb(0x202024));
            }).size_full()));
    });
    window.draw();
    stream.run(state, [&] { window.draw(); });
}
BENCHMARK(BM_AppendWhileFollowingAndDraw)->Unit(benchmark::kMicrosecond);

} // namespace
