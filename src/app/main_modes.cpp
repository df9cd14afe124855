// The modes whose subsystems are still to come fail here with a plain sentence; each is replaced
// by its own entry point as that subsystem lands. The windows run alone through the window table.
#include "app/main_detail.hpp"

#include "app/run_app.hpp"
#include "app/window_host.hpp"
#include "app/windows/slots.hpp"
#include "benchmark/offline.hpp"
#include "brain/fixture/fixture.hpp"
#include "memory/platform_self_test/platform_self_test.hpp"
#include "memory/probe_report.hpp"

#include <cstdio>

namespace orvilan_desktop::detail {

Result<int> run_main_window(platform::time::Instant)
{
    auto fixture = fixture::Fixture::embedded();
    if (!fixture)
        return fixture.error();
    return app::run_app(std::make_shared<const fixture::Fixture>(std::move(*fixture)));
}

Result<int> run_standalone_window(StandaloneWindow window)
{
    // Each flag runs its window through the window table; "--studio" is the brain window's with the live
    // diff window beside it.
    if (window == StandaloneWindow::Studio)
        return app::windows::run_studio_alone();
    static constexpr app::DetachedWindow WINDOWS[] = { app::DetachedWindow::Brain, app::DetachedWindow::Brain,
        app::DetachedWindow::Plan, app::DetachedWindow::Git, app::DetachedWindow::Memory,
        app::DetachedWindow::Canvas, app::DetachedWindow::LiveDiff };
    return app::run_alone(WINDOWS[size_t(window)]);
}

Result<int> run_measurement(const benchmark::BenchmarkOptions&, platform::time::Instant)
{
    return Error("measurement runs are not available yet");
}

Result<int> validate_report(const std::filesystem::path& report)
{
    ORVILAN_TRY(benchmark::validate_report_file(report));
    return 0;
}

Result<int> finalize_report(const std::filesystem::path& report, const std::filesystem::path& samples)
{
    return ORVILAN_TRY(benchmark::finalize_report(report, samples));
}

Result<int> finalize_memory_probe_report(const std::filesystem::path& native,
    const std::filesystem::path& samples, const std::filesystem::path& output)
{
    return ORVILAN_TRY(memory::finalize_memory_probe_report(native, samples, output));
}

Result<int> run_platform_self_test()
{
    platform_self_test::Report report = platform_self_test::run();
    std::printf("%s\n", report.json.c_str());
    std::fflush(stdout);
    return report.ok ? 0 : 1;
}

} // namespace orvilan_desktop::detail
