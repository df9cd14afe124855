/*
 * Looks window kinds up by enum value and turns a selection of windows into an array of records
 * indexed by that same enum. The enum order, the registry's order and the array slots have to
 * agree, because each lookup is a plain index with no range check. A start with one window as the
 * whole application takes such an array, ties quitting to it, then hands the chosen records to the
 * window host.
 */
#include "app/window_host.hpp"

#include "app/actions.hpp"
#include "app/features.hpp"
#include "inspector/runtime.hpp"
#include "registry/windows.hpp"

#include <string>
#include <vector>

namespace app {

std::span<const window_host::Kind* const> detached_window_kinds()
{
    // Each feature offers its kind through the registry, in the order of `DetachedWindow`.
    static const std::vector<const window_host::Kind*> kinds = registry::window_kinds(*features());
    // The list is built on the first call and reused, so the returned span stays valid after the
    // call.
    return kinds;
}

const window_host::Kind& detached_window_kind(DetachedWindow window)
{
    return *detached_window_kinds()[size_t(window)];
}

WindowRecords make_window_records(
    WindowServices services, bool neighbours, std::span<const DetachedWindow> which)
{
    std::vector<const window_host::Kind*> kinds;
    for (DetachedWindow window : which)
        kinds.push_back(&detached_window_kind(window));
    std::vector<WindowRuntime> made = window_host::make_records(kinds, std::move(services), neighbours);
    WindowRecords records;
    // `made` follows the order of `which`, not of the enum: for { Git, Brain }, made[0] goes to
    // slot 3 and made[1] to slot 2.
    for (size_t index = 0; index < which.size(); ++index)
        records[size_t(which[index])] = made[index];
    return records;
}

Result<void> start_alone(gui::App& app, const WindowRecords& records, Alone alone)
{
    // The inspector comes with a window that has its INSPECT toggle; each inspection names its own window.
    if (const window_host::Kind& kind = detached_window_kind(alone.window); !kind.inspector_mode.empty())
        inspector::ensure_installed(app, std::string(kind.inspector_mode));
    // The records are captured by value, so both quit handlers keep their handles after this
    // function returns.
    auto quit = [records](gui::App& a) { window_host::quit(records, a); };
    app.on_action<Quit>([quit](const Quit&, gui::App& a) { quit(a); });
    app.on_end_requested(quit);
    return window_host::start_standalone(
        app, records, records[size_t(alone.window)], alone.beside ? records[size_t(*alone.beside)] : nullptr);
}

} // namespace app
