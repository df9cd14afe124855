// The modes whose subsystems are still to come fail here with a plain sentence; each is replaced
// by its own entry point as that subsystem lands.
#include "app/main_detail.hpp"

#include "app/run_app.hpp"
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
    switch (window) {
    case StandaloneWindow::Brain:
    case StandaloneWindow::Studio:
        return Error("the brain window is not available yet");
    case StandaloneWindow::Plan:
        return Error("the plan window is not available yet");
    case StandaloneWindow::Git:
        return Error("the git window is not available yet");
    case StandaloneWindow::Memory:
        return Error("the memory window is not available yet");
    case StandaloneWindow::Canvas:
        return Error("the canvas window is not available yet");
    case StandaloneWindow::LiveDiff:
        return Error("the live diff window is not available yet");
    }
    return Error("this window is not available yet");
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
