// Virtual lists: a uniform list's frame does not grow with its row count; a variable-height list of
// 10,000 rows scrolls a viewport and takes a row at its end with follow-tail in a frame; a 1 MB Markdown
// document shows its first frame.
#include "gui/bench/qt_bench.hpp"
#include "gui/element/list.hpp"
#include "gui/kit/markdown.hpp"
#include "gui/test/scene.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace gui;

test::TestWindow open(test::TestApp& app, std::function<AnyElement()> build)
{
    return test::open_scene(app, { 800, 600 }, [build](Window&, App&) { return build(); });
}

/// Labels made once, as a view's model holds them. Numbers are padded to one width, so that rows of a long
/// list paint as many glyphs as rows of a short one and only the list's own work can differ.
std::vector<SharedString> labels(size_t count)
{
    std::vector<SharedString> result;
    result.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        std::string number = std::to_string(index);
        number.insert(0, 6 - std::min<size_t>(6, number.size()), '0');
        result.emplace_back("entry " + number + " · a destination or a command");
    }
    return result;
}

void uniform_list_frame(benchmark::State& state)
{
    test::TestApp app;
    auto texts = std::make_shared<std::vector<SharedString>>(labels(size_t(state.range(0))));
    UniformListScrollHandle handle;
    auto window = open(app, [&] {
        return div().size_full().child(uniform_list("rows", texts->size(),
            [texts](Range range, Window&, App&) {
                std::vector<AnyElement> rows;
                for (size_t index = range.start; index < range.end; ++index)
                    rows.push_back(
                        div().id(ElementId("row", index)).h(px(28)).p_x(px(8)).child((*texts)[index]));
                return rows;
            })
                                           .track_scroll(handle)
                                           .size_full());
    });
    window.draw();
    handle.set_offset(float(texts->size()) * 14); // the middle
    for (auto _ : state)
        window.draw();
}
BENCHMARK(uniform_list_frame)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

struct Transcript {
    ListState state { 0, ListAlignment::Top, 512 };
    std::shared_ptr<std::vector<SharedString>> texts = std::make_shared<std::vector<SharedString>>();

    explicit Transcript(size_t count)
    {
        for (size_t index = 0; index < count; ++index)
            texts->emplace_back(std::string(40 + (index * 37) % 400, 'w') + " " + std::to_string(index));
        for (size_t index = 0; index < texts->size(); index += 8) // words, so rows wrap to varied heights
            (*texts)[index] = SharedString(std::string((*texts)[index].view()).replace(10, 1, " "));
        state.splice({ 0, 0 }, count);
    }
    AnyElement element() const
    {
        return div().size_full().child(
            list(state, [texts = texts](size_t index, Window&, App&) -> AnyElement {
                return div().id(ElementId("message", index)).p(px(8)).child((*texts)[index]);
            }).size_full());
    }
};

void list_state_scroll_viewport(benchmark::State& state)
{
    test::TestApp app;
    Transcript transcript(10'000);
    auto window = open(app, [&] { return transcript.element(); });
    window.draw();
    transcript.state.scroll_to({ 5'000, 0 });
    window.draw();
    float step = 600;
    bench::FramePhases phases; // the rows' glyphs take most of it: paint apart from the list's own work
    for (auto _ : state) {
        transcript.state.scroll_by(step);
        phases.start_frame();
        window.draw();
        step = -step; // back and forth, so every frame lays out a fresh viewport
    }
    phases.report(state);
}
BENCHMARK(list_state_scroll_viewport)->Unit(benchmark::kMicrosecond);

void list_state_follow_tail_splice(benchmark::State& state)
{
    test::TestApp app;
    Transcript transcript(10'000);
    transcript.state.set_follow_tail(true);
    auto window = open(app, [&] { return transcript.element(); });
    window.draw();
    for (auto _ : state) {
        size_t count = transcript.texts->size();
        transcript.texts->emplace_back("a new reply");
        transcript.state.splice({ count, count }, 1);
        window.draw();
    }
}
BENCHMARK(list_state_follow_tail_splice)->Unit(benchmark::kMicrosecond);

/// About `bytes` of Markdown mixing every block kind, the same every run.
std::string markdown_document(size_t bytes)
{
    std::string text;
    for (size_t section = 0; text.size() < bytes; ++section) {
        text += "## Section " + std::to_string(section) + "\n\n";
        text
            += "A paragraph with **bold** and *italic* words, `inline code` and a [link](https://example.com/"
            + std::to_string(section) + ") that wraps over a few lines of the reader at its usual width.\n\n";
        text += "- first point\n- second point with more words\n  1. nested\n  2. nested again\n\n";
        text += "> a quoted remark about section " + std::to_string(section) + "\n\n";
        text += "```cpp\nint section = " + std::to_string(section) + ";\nreturn section * 2;\n```\n\n";
        if (section % 4 == 0)
            text += "| key | value |\n|---|---:|\n| a | 1 |\n| b | 2 |\n\n";
    }
    return text;
}

void markdown_first_frame(benchmark::State& state)
{
    test::TestApp app;
    const std::string document = markdown_document(1 << 20);
    SharedString shown(document);
    auto window
        = open(app, [&] { return div().size_full().overflow_y_scroll().child(kit::markdown("doc", shown)); });
    window.draw();
    int edition = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shown = SharedString(document + std::to_string(++edition)); // a document the view has not parsed
        state.ResumeTiming();
        window.draw();
    }
    state.counters["bytes"] = double(shown.size());
}
BENCHMARK(markdown_first_frame)->Unit(benchmark::kMillisecond);

} // namespace
