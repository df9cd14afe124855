#include "app/tests/stage_harness.hpp"

#include "benchmark/paint_recorder.hpp"
#include "benchmark/run_state.hpp"
#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;
using benchmark::BenchmarkAction;
using stage_test::hand_frame;
using stage_test::StageHarness;

std::shared_ptr<benchmark::RunState> measured_run(const std::filesystem::path& report)
{
    benchmark::BenchmarkOptions options;
    options.report = report;
    return std::make_shared<benchmark::RunState>(options,
        benchmark::PaintRecorder(platform::time::Instant::now()), std::make_shared<std::atomic<int>>(4));
}

/// Ready, and one ambient frame on screen.
void bring_up_measured_stage(StageHarness& h)
{
    h.hand().report(worker::lifecycle::Ready { 0 });
    h.hand().publish(hand_frame(0, 1, 0, worker::RUN_READY, worker::ACTIVITY_IDLE));
    h.app.advance(8ms);
    h.window->draw();
}

std::vector<std::string> unexpected_actions(const benchmark::RunState& run)
{
    std::vector<std::string> actions;
    for (const auto& input : run.raw.unexpected_inputs)
        actions.push_back(input.action + (input.binding ? "=" + *input.binding : ""));
    return actions;
}

TEST(MeasurementRun, OnlyThePermittedKeyReachesItsActionAndEveryOtherInputIsFiled)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "gate.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    bring_up_measured_stage(h);
    EXPECT_TRUE(h.hand().commands().empty()) << "a run asks for no ambient activity";

    // Keys without a permit change nothing and are filed with their keystroke.
    h.key("1");
    h.key("space");
    EXPECT_TRUE(h.hand().commands().empty());
    EXPECT_EQ(unexpected_actions(*run), (std::vector<std::string> { "keyboard=1", "keyboard=space" }));

    // With a permit for "3", "space" is still refused; "3" triggers its preset with a worker command.
    ASSERT_TRUE(run->arm(BenchmarkAction::stimulus(2), "3"));
    h.key("space");
    EXPECT_EQ(run->raw.unexpected_inputs.back().binding, "space");
    EXPECT_TRUE(run->permit) << "the refused key did not use the permit";
    h.key("3");
    auto sent = h.hand().commands();
    ASSERT_EQ(sent.size(), 1u);
    auto verified = run->verify(BenchmarkAction::stimulus(2), "3", "GUI");
    ASSERT_TRUE(verified) << verified.error().text();
    EXPECT_EQ(*verified, sent[0].sequence);
    ASSERT_EQ(run->raw.accepted_actions.size(), 1u);
    EXPECT_EQ(run->raw.accepted_actions[0].action, "stimulus:language");

    // A handler asked without a permit refuses and files the control it stands for.
    h.act([](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.toggle_pause(cx); });
    EXPECT_EQ(run->raw.unexpected_inputs.back().action, "control:pause");
    EXPECT_TRUE(h.hand().commands().empty());
}

TEST(MeasurementRun, TheCanvasPaintsAreRecordedAndTheFirstReadyPaintIsKept)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "gate.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    EXPECT_FALSE(run->recorder.snapshot().first_ready_paint_ms) << "no paint is ready before the worker is";
    bring_up_measured_stage(h);
    benchmark::PaintSnapshot first = run->recorder.snapshot();
    ASSERT_TRUE(first.first_ready_paint_ms);
    EXPECT_GE(first.paint_count, 1u);
    EXPECT_EQ(first.last_run_state, benchmark::RunStateKind::Ready);

    h.hand().publish(hand_frame(0, 2, 0, worker::RUN_READY, worker::ACTIVITY_IDLE));
    h.app.advance(8ms);
    h.window->draw();
    benchmark::PaintSnapshot later = run->recorder.snapshot();
    EXPECT_GT(later.paint_count, first.paint_count);
    EXPECT_EQ(later.first_ready_paint_ms, first.first_ready_paint_ms);
}

TEST(MeasurementRun, FinalisationWritesOneReportAndStoresItsExitCode)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "out" / "gate.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    bring_up_measured_stage(h);
    h.act([&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
        self.finalize_benchmark("no real canvas paint within 10 seconds", h.window->window(), cx);
    });
    EXPECT_FALSE(h.state().run) << "the run state was taken out";
    EXPECT_EQ(run->exit_code->load(), 4);
    auto report
        = metrics::GateReport::parse(*platform::files::read_text(data.path() / "out" / "gate.json", 1 << 24));
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->status, metrics::GateStatus::Fail);
    EXPECT_EQ(report->failures.back(), "no real canvas paint within 10 seconds");

    // A second call finds no run: it writes nothing more.
    std::filesystem::remove(data.path() / "out" / "gate.json");
    h.act([&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
        self.finalize_benchmark("late", h.window->window(), cx);
    });
    EXPECT_FALSE(std::filesystem::exists(data.path() / "out" / "gate.json"));
}

TEST(MeasurementRun, AScriptThatSeesNoReadyPaintEndsTheRunWithItsReport)
{
    struct Case {
        benchmark::BenchmarkKind kind;
        const char* failure;
    };
    const Case cases[] = {
        { benchmark::BenchmarkKind::Benchmark, "no real canvas paint within 10 seconds" },
        { benchmark::BenchmarkKind::TimingProbe,
            "focused probe did not observe a real canvas paint within 10 seconds" },
    };
    for (const Case& c : cases) {
        platform::TempFolder data;
        auto run = measured_run(data.path() / "report.json");
        run->options.kind = c.kind;
        // The worker never reports Ready, so no paint is ready.
        StageHarness h(data.path(), { .hand_worker = true, .run = run, .run_script = true });
        for (int step = 0; step < 1100 && h.state().run; ++step)
            h.app.advance(10ms);
        ASSERT_FALSE(h.state().run) << c.failure;
        EXPECT_EQ(run->exit_code->load(), 4);
        EXPECT_EQ(run->machine.phase, benchmark::BenchmarkPhase::WaitingForFirstPaint);
        auto text = platform::files::read_text(data.path() / "report.json", 1 << 24);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(c.failure), std::string::npos) << *text;
        EXPECT_TRUE(run->raw.accepted_actions.empty()) << "no keystroke was sent";
    }
}

} // namespace
} // namespace app
