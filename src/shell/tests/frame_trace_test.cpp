/*
 * Checks the text of the frame trace and the way it runs in a test application, then the pacing of
 * the frame clock. The formatting tests pass samples, spans and counts straight to the functions
 * that build lines. The FrameTraceRun tests start the trace, draw windows, time spans and move the
 * test clock forward, then compare the lines sent to a callback. Whether the trace has started is
 * shared by the whole process, so those tests reset it before and after each run.
 */
#include "shell/frame_clock.hpp"
#include "shell/frame_trace.hpp"

#include "gui/element/div.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace frame_trace {
namespace {

using namespace std::chrono_literals;
using gui::WindowId;

// Makes one sample for each draw time, all for the same window, turning milliseconds into whole
// nanoseconds: 0.4 becomes 400000.
std::vector<FrameSample> samples(WindowId window, std::initializer_list<double> draws_ms)
{
    std::vector<FrameSample> out;
    for (double ms : draws_ms)
        out.push_back({ window, std::chrono::nanoseconds(int64_t(ms * 1e6)) });
    return out;
}

// Only the exact text "0" counts as zero; "00" and " 0" both turn the trace on.
TEST(FrameTrace, OnlyAnEmptyOrZeroValueKeepsItOff)
{
    EXPECT_FALSE(requested(nullptr));
    EXPECT_FALSE(requested(""));
    EXPECT_FALSE(requested("0"));
    for (const char* on : { "1", "00", "yes", " 0" })
        EXPECT_TRUE(requested(on)) << on;
}

TEST(FrameTrace, ReportLines)
{
    // The twenty samples are added from slowest to fastest, so the percentile comes out right only
    // if the report orders them itself.
    std::vector<FrameSample> twenty, hundred;
    for (int ms = 20; ms >= 1; --ms)
        twenty.push_back(samples({ 3 }, { double(ms) })[0]);
    for (int ms = 1; ms <= 100; ++ms)
        hundred.push_back(samples({ 4 }, { double(ms) })[0]);
    // Windows 3, 4 and 9 have no label and must appear as "window" with their id.
    std::map<WindowId, std::string> labels = { { { 1 }, "window 1" }, { { 2 }, "Cable" } };
    struct Case {
        std::vector<FrameSample> samples;
        std::optional<double> busy;
        std::chrono::nanoseconds interval;
        std::string line;
    };
    // The samples of window 2 come first here, yet the line must list window 1 first: the order
    // follows the ids.
    std::vector<FrameSample> mixed = samples({ 2 }, { 0.4, 0.5 });
    auto first = samples({ 1 }, { 3, 1 });
    mixed.insert(mixed.end(), first.begin(), first.end());
    // Rates are rounded: 3 frames in 2 s are 1.5 and print as 2/s, and 100 in 2.05 s are 48.8 and
    // print as 49/s. The p95 is the sample at rank 0.95 times the count, rounded up: the 19th of
    // 20, and the last of 3. An interval of zero must not divide by zero; one frame then prints as
    // 1000000/s, as if a microsecond had passed.
    const Case cases[] = {
        { {}, std::nullopt, 2s, "frame-trace 2.0s ui-thread ? | no frames" },
        { samples({ 1 }, { 8, 8, 8 }), std::nullopt, 2s,
            "frame-trace 2.0s ui-thread ? | window 1 2/s mean 8.00 p95 8.00 max 8.00 ms" },
        { twenty, std::nullopt, 2s,
            "frame-trace 2.0s ui-thread ? | window 3 10/s mean 10.50 p95 19.00 max 20.00 ms" },
        { hundred, 0.254, 2050ms,
            "frame-trace 2.0s ui-thread 25% | window 4 49/s mean 50.50 p95 95.00 max 100.00 ms" },
        { mixed, std::nullopt, 2s,
            "frame-trace 2.0s ui-thread ? | window 1 1/s mean 2.00 p95 3.00 max 3.00 ms"
            " | Cable 1/s mean 0.45 p95 0.50 max 0.50 ms" },
        { samples({ 9 }, { 1 }), std::nullopt, 0ns,
            "frame-trace 0.0s ui-thread ? | window 9 1000000/s mean 1.00 p95 1.00 max 1.00 ms" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(report(c.samples, labels, c.interval, c.busy), c.line);
}

TEST(FrameTrace, SpansLine)
{
    std::map<std::string_view, SpanTotal> spans = {
        { "card.git", { 3, 300us } },
        { "brain", { 120, 240ms } },
    };
    // For "brain", 120 spans in 2 s are 60/s, 240 ms over 120 is a mean of 2.00 ms, and 240 ms
    // over 2 s is 120 ms/s. For "card.git", 0.15 ms/s rounds to 0.
    EXPECT_EQ(spans_line(spans, 2s),
        "frame-spans | brain 60/s mean 2.00 ms (120 ms/s) | card.git 2/s mean 0.10 ms (0 ms/s)");
}

// The environment variable, the started state and the cable window outlive a test, so they are
// cleared here to keep one test from affecting the next.
class FrameTraceRun : public ::testing::Test {
protected:
    void SetUp() override { detail::forget_started(); }
    void TearDown() override
    {
        ::unsetenv("ORVILAN_FRAME_TRACE");
        detail::forget_started();
        set_cable_window(std::nullopt);
    }
};

struct Blank : gui::Render<Blank> {
    gui::AnyElement render(gui::Window&, gui::Context<Blank>&) override { return gui::div().size_full(); }
};

TEST_F(FrameTraceRun, ReportsEveryTwoSecondsOnceStarted)
{
    ::setenv("ORVILAN_FRAME_TRACE", "yes", 1);
    gui::test::TestApp app;
    std::vector<std::string> lines;
    start(app.app(), [&](std::string_view line) { lines.emplace_back(line); });
    // A second start must do nothing. If it took effect, its lines would raise the counts checked
    // below.
    start(app.app(), [&](std::string_view line) { lines.emplace_back("second " + std::string(line)); });
    auto main = app.open_window({ 200, 100 },
        [](gui::Window&, gui::App& cx) { return cx.new_entity<Blank>([](auto&) { return Blank(); }); });
    auto cable = app.open_window({ 200, 100 },
        [](gui::Window&, gui::App& cx) { return cx.new_entity<Blank>([](auto&) { return Blank(); }); });
    set_cable_window(cable.id());
    set_window_name(main.id(), "brain");
    // Opening a window may already have drawn frames, so the total is compared with this starting
    // value.
    const uint64_t before = main.frames_drawn();
    for (int frame = 0; frame < 2; ++frame) {
        main.draw();
        cable.draw();
        // The span ends with each pass of the loop, which gives two spans in the interval, or 1/s.
        auto timed = span("card.git");
    }
    app.advance(2s);
    ASSERT_EQ(lines.size(), 3u);
    // The name "brain" appears only in the frames-drawn line; this line still uses the window's
    // id.
    EXPECT_TRUE(lines[0].starts_with(
        "frame-trace 2.0s ui-thread ? | window " + std::to_string(main.id().value) + " 1/s mean "))
        << lines[0];
    EXPECT_NE(lines[0].find(" | Cable 1/s mean "), std::string::npos) << lines[0];
    const std::string drawn = "frames-drawn | brain " + std::to_string(before + 2) + " | Cable ";
    EXPECT_TRUE(lines[1].starts_with(drawn)) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("frame-spans | card.git 1/s mean ")) << lines[2];

    // Spans and samples were drained: a quiet interval reports no frames and no spans line, and the
    // counts stand where they were.
    app.advance(2s);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "frame-trace 2.0s ui-thread ? | no frames");
    EXPECT_EQ(lines[4], lines[1]);
}

TEST(FrameTrace, FramesLineNamesEachWindowInIdOrder)
{
    EXPECT_EQ(frames_line({ { { 3 }, { "live diff", 7 } }, { { 1 }, { "window 1", 812 } } }),
        "frames-drawn | window 1 812 | live diff 7");
    EXPECT_EQ(frames_line({}), "frames-drawn");
}

TEST_F(FrameTraceRun, OffWithoutTheVariableAndSpansRecordNothing)
{
    ::setenv("ORVILAN_FRAME_TRACE", "0", 1);
    gui::test::TestApp app;
    std::vector<std::string> lines;
    start(app.app(), [&](std::string_view line) { lines.emplace_back(line); });
    {
        // The inner scope ends the span before the checks, so it would have been recorded if the
        // trace were on.
        auto timed = span("card.git");
    }
    // Long enough for two reports at the usual interval of two seconds.
    app.advance(5s);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(take_spans().empty());
}

TEST(FrameClock, NeverReleasesSoonerThanOneFrame)
{
    gui::test::TestApp app;
    // Taken before the clock exists, so the measured time cannot come out shorter than the time
    // the clock itself waited.
    auto before = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> released;
    app.app()
        .spawn([&released](gui::AsyncApp cx) -> gui::Task<> {
            frame_clock::FrameClock clock(cx);
            for (int frame = 0; frame < 3; ++frame)
                co_await clock.next();
            // The release time of the third frame. Only the total of three waits is checked, not
            // each gap.
            released = clock.last();
        })
        .detach();
    app.run_until_idle();
    ASSERT_TRUE(released);
    EXPECT_GE(*released - before, 3 * frame_clock::FRAME);
}

} // namespace
} // namespace frame_trace
