#include "app/window_host.hpp"

#include "app/features.hpp"
#include "app/run_app.hpp"
#include "inspector/runtime.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace app {

namespace {

// The inspector comes with a window that has its INSPECT toggle; each inspection names its own window.
Result<int> run(const window_host::Kind& kind, const window_host::Kind* beside = nullptr)
{
    return window_host::run_standalone(
        { .kind = &kind, .kinds = detached_window_kinds(), .beside = beside, .setup = [&kind](gui::App& app) {
             if (auto ready = set_up_ui(app); !ready)
                 std::fprintf(stderr, "orvilan-desktop: %s\n", ready.error().text().c_str());
             if (!kind.inspector_mode.empty())
                 inspector::ensure_installed(app, std::string(kind.inspector_mode));
         } });
}

} // namespace

std::string_view label(DetachedWindow window)
{
    return detached_window_kind(window).key;
}

std::span<const window_host::Kind* const> detached_window_kinds()
{
    // Each feature offers its kind through the registry, in the order of `DetachedWindow`.
    static const std::vector<const window_host::Kind*> kinds = [] {
        std::vector<const window_host::Kind*> out;
        for (const registry::WindowOffer* offer : features()->all<registry::WindowOffer>())
            out.push_back(offer->kind);
        return out;
    }();
    return kinds;
}

const window_host::Kind& detached_window_kind(DetachedWindow window)
{
    return *detached_window_kinds()[size_t(window)];
}

WindowRecords make_window_records(
    WindowServices services, bool neighbours, std::span<const DetachedWindow> which)
{
    // Weak: a window that finds its neighbours through the lookup must not keep them alive.
    auto made = std::make_shared<std::vector<std::weak_ptr<window_host::Record>>>();
    if (neighbours)
        services.neighbour = [made](std::string_view key) -> WindowRuntime {
            for (const std::weak_ptr<window_host::Record>& weak : *made)
                if (WindowRuntime record = weak.lock(); record && record->kind().key == key)
                    return record;
            return nullptr;
        };
    WindowRecords records;
    for (DetachedWindow window : which)
        made->push_back(records[size_t(window)] = detached_window_kind(window).make_record(services));
    return records;
}

Result<int> run_alone(DetachedWindow window)
{
    const window_host::Kind& kind = detached_window_kind(window);
    if (kind.flag.empty())
        return Error("the " + std::string(kind.key) + " window is not available yet");
    return run(kind);
}

Result<int> run_studio_alone()
{
    return run(detached_window_kind(DetachedWindow::Brain), &detached_window_kind(DetachedWindow::LiveDiff));
}

} // namespace app
