// The modes whose subsystems are still to come fail here with a plain sentence; each is replaced
// by its own entry point as that subsystem lands.
#include "app/main_detail.hpp"

#include "app/run_app.hpp"
#include "brain/fixture/fixture.hpp"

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

Result<int> validate_report(const std::filesystem::path&)
{
    return Error("report validation is not available yet");
}

Result<int> finalize_report(const std::filesystem::path&, const std::filesystem::path&)
{
    return Error("report finalization is not available yet");
}

Result<int> finalize_memory_probe_report(
    const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&)
{
    return Error("memory-probe report finalization is not available yet");
}

Result<int> run_platform_self_test()
{
    return Error("the platform self-test is not available yet");
}

} // namespace orvilan_desktop::detail
