// The text system's frame costs: wrapped paragraphs cold and warm, and the reference scene's rows.
#include "gui/text/text_system.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace gui;

constexpr size_t PARAGRAPHS = 500;
constexpr size_t PARAGRAPH_CHARACTERS = 200;
constexpr float PARAGRAPH_WIDTH = 420;
constexpr size_t ROWS = 300;

// Same words every run: a seeded generator over a small vocabulary.
std::vector<SharedString> paragraphs()
{
    static constexpr std::array<std::string_view, 16> WORDS = { "agent", "edits", "the", "file", "while",
        "reviewer", "reads", "a", "diff", "of", "seven", "changed", "lines", "before", "merging", "it" };
    // The standard fixes mt19937's sequence for a given seed, and a plain remainder is as
    // portable, unlike the standard distributions, whose results vary by library.
    std::mt19937 random(42);
    std::vector<SharedString> texts;
    for (size_t i = 0; i < PARAGRAPHS; ++i) {
        std::string text;
        // The loop overshoots and the resize below cuts the excess, so the texts are exactly 200
        // bytes long. At 198 bytes, adding "agent " gives 204 and the cut leaves "ag". The words
        // are ASCII, so a cut can't split a character.
        while (text.size() < PARAGRAPH_CHARACTERS) {
            text += WORDS[random() % WORDS.size()];
            text += ' ';
        }
        text.resize(PARAGRAPH_CHARACTERS);
        texts.emplace_back(std::move(text));
    }
    return texts;
}

TextStyle body_style()
{
    TextStyle style;
    style.font = Font { SharedString(std::string(getenv("BENCH_FONT") ? getenv("BENCH_FONT") : "Inter")) };
    style.font_size = 14;
    return style;
}

// What the frame asks of the text system for a wrapped paragraph: a measure, then the layout to paint.
void lay_out(TextSystem& text, const std::vector<SharedString>& texts, const TextStyle& style)
{
    for (const SharedString& paragraph : texts) {
        benchmark::DoNotOptimize(
            text.measure(paragraph, style, {}, AvailableWidth::definite(PARAGRAPH_WIDTH)));
        benchmark::DoNotOptimize(text.layout(paragraph, style, {}, PARAGRAPH_WIDTH));
    }
    // Closes the pass as one frame, so each benchmark iteration that calls this stands for one
    // frame.
    text.finish_frame();
}

void paragraphs_cold(benchmark::State& state)
{
    TextSystem text;
    auto texts = paragraphs();
    TextStyle style = body_style();
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied with the clock stopped, so only the work of filling the caches again is timed.
        text.clear_caches();
        state.ResumeTiming();
        lay_out(text, texts, style);
    }
}
BENCHMARK(paragraphs_cold)->Unit(benchmark::kMillisecond);

// The cold first frame a window shows: every paragraph laid out, the lines of a 1280×720 view painted.
void paragraphs_cold_painted(benchmark::State& state)
{
    TextSystem text;
    auto texts = paragraphs();
    TextStyle style = body_style();
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        text.clear_caches();
        image.fill(Qt::white);
        state.ResumeTiming();
        lay_out(text, texts, style);
        // The painter lives for one iteration, so it has let go of the image before the next fill.
        QPainter painter(&image);
        float y = 0;
        for (const SharedString& paragraph : texts) {
            // Stops at the first paragraph that starts at or below the bottom edge; one that
            // starts above it is painted even if it runs past. With heights of 50, the last of 15
            // starts at 700 and the loop ends at 750.
            if (y >= float(image.height()))
                break;
            TextLayout layout = text.layout(paragraph, style, {}, PARAGRAPH_WIDTH);
            layout.paint(painter, { 0, y }, style);
            y += layout.size().height;
        }
    }
}
BENCHMARK(paragraphs_cold_painted)->Unit(benchmark::kMillisecond);

// A flex row asks a wrapping text for its min-content and max-content widths before the final one.
void paragraphs_cold_all_measures(benchmark::State& state)
{
    TextSystem text;
    auto texts = paragraphs();
    TextStyle style = body_style();
    for (auto _ : state) {
        state.PauseTiming();
        text.clear_caches();
        state.ResumeTiming();
        for (const SharedString& paragraph : texts) {
            // With the two requests in lay_out(), a paragraph costs four per iteration; the
            // difference from paragraphs_cold is the price of these two.
            benchmark::DoNotOptimize(text.measure(paragraph, style, {}, AvailableWidth::min_content()));
            benchmark::DoNotOptimize(text.measure(paragraph, style, {}, AvailableWidth::max_content()));
        }
        lay_out(text, texts, style);
    }
}
BENCHMARK(paragraphs_cold_all_measures)->Unit(benchmark::kMillisecond);

// A window being resized: every frame wraps the same paragraphs at a width never seen before.
void paragraphs_resize(benchmark::State& state)
{
    TextSystem text;
    auto texts = paragraphs();
    TextStyle style = body_style();
    // This pass is not timed, and resetting the statistics after it keeps its shaping out of the
    // reported counter.
    lay_out(text, texts, style);
    text.reset_stats();
    size_t frame = 0;
    for (auto _ : state) {
        // Widths climb by an eighth, which a float holds exactly: frame 1 wraps at 420.125, frame
        // 3999 at 919.875, and frame 4000 is back at 420.
        float width = PARAGRAPH_WIDTH + float(++frame % 4000) * 0.125f;
        for (const SharedString& paragraph : texts) {
            benchmark::DoNotOptimize(text.measure(paragraph, style, {}, AvailableWidth::definite(width)));
            benchmark::DoNotOptimize(text.layout(paragraph, style, {}, width));
        }
        text.finish_frame();
    }
    // Average over the timed frames: 1000 shaped in 500 iterations reports 2. Read after the loop,
    // when the iteration count is final.
    state.counters["shaped_per_frame"] = double(text.stats().shaped) / double(state.iterations());
}
BENCHMARK(paragraphs_resize)->Unit(benchmark::kMillisecond);

void paragraphs_warm(benchmark::State& state)
{
    TextSystem text;
    auto texts = paragraphs();
    TextStyle style = body_style();
    lay_out(text, texts, style);
    text.reset_stats();
    for (auto _ : state)
        lay_out(text, texts, style);
    state.counters["shaped_per_frame"] = double(text.stats().shaped) / double(state.iterations());
}
BENCHMARK(paragraphs_warm)->Unit(benchmark::kMillisecond);

// The reference scene's text: per row a title and a path truncated at its start, measured and laid out.
void reference_rows_warm(benchmark::State& state)
{
    TextSystem text;
    std::vector<std::pair<SharedString, SharedString>> rows;
    for (size_t i = 0; i < ROWS; ++i)
        rows.emplace_back(SharedString("Session " + std::to_string(i) + " — refactor the diff view"),
            SharedString("/home/user/projects/orvilan/src/module_" + std::to_string(i) + "/window/view.cpp"));
    TextStyle title = body_style();
    title.white_space = WhiteSpace::Nowrap;
    // Copied after white_space is set, so paths don't wrap either.
    TextStyle path = title;
    path.font = Font { "Menlo" };
    path.font_size = 12;
    path.overflow = TextOverflow::EllipsisStart;
    // Four requests per row, 1200 per frame: the natural width first, then a layout at a fixed
    // width.
    auto frame = [&] {
        for (const auto& [name, file] : rows) {
            benchmark::DoNotOptimize(text.measure(name, title, {}, AvailableWidth::max_content()));
            benchmark::DoNotOptimize(text.layout(name, title, {}, 300));
            benchmark::DoNotOptimize(text.measure(file, path, {}, AvailableWidth::max_content()));
            benchmark::DoNotOptimize(text.layout(file, path, {}, 180));
        }
        text.finish_frame();
    };
    frame();
    text.reset_stats();
    for (auto _ : state)
        frame();
    state.counters["shaped_per_frame"] = double(text.stats().shaped) / double(state.iterations());
}
BENCHMARK(reference_rows_warm)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The final 0 keeps a platform already chosen in the environment. This has to come before
    // QGuiApplication, which reads the variable when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // Qt has taken its own arguments by now and Initialize() removes the benchmark ones, so
    // anything left is an unknown option and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
