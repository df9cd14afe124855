#include "window_host/host.hpp"

#include "gui/input/keymap.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"
#include "shell/app_paths.hpp"

#include <cstdio>
#include <tuple>
#include <vector>

namespace window_host {

namespace {

/// The records of a stand-alone run: the window's, and those of the neighbours it opens. The run's quit
/// handlers hold it, so that every record lives as long as the application.
struct RunRecords {
    std::vector<RecordHandle> made;
    std::span<const Kind* const> kinds;
    /// What the run's records are made with; its lookup reaches this table weakly, as the records hold it.
    Services services;

    /// Every record of the run is part of it: closing its window last quits.
    RecordHandle add(const Kind& kind)
    {
        RecordHandle record = made.emplace_back(kind.make_record(services));
        record->standalone = true;
        return record;
    }
    RecordHandle find(std::string_view key)
    {
        for (const RecordHandle& record : made)
            if (record->kind().key == key)
                return record;
        for (const Kind* kind : kinds)
            if (kind->key == key && kind->make_record)
                return add(*kind);
        return nullptr;
    }
};
} // namespace

Result<RecordHandle> start_standalone(gui::App& app, const Standalone& run, const Services& services)
{
    auto records = std::make_shared<RunRecords>(RunRecords { {}, run.kinds, services });
    // The neighbours a window of the run opens are the run's own, made when first asked for.
    records->services.neighbour = [weak = std::weak_ptr(records)](std::string_view key) -> RecordHandle {
        auto known = weak.lock();
        return known ? known->find(key) : nullptr;
    };

    if (auto bound = app.bind_keys({ gui::KeyBinding::make<Quit>("cmd-q"),
            gui::KeyBinding::make<Quit>("ctrl-q"), gui::KeyBinding::make<Quit>("alt-f4") });
        !bound)
        return std::move(bound).error();
    // Quitting keeps every window's place, as closing each would; so does a logout or `kill`.
    auto quit = [records](gui::App& a) {
        for (const RecordHandle& record : records->made)
            close_from_main(*record, a);
        a.quit();
    };
    app.on_action<Quit>([quit](const Quit&, gui::App& a) { quit(a); });
    app.on_end_requested([quit](gui::App& a) { quit(a); });

    RecordHandle record = records->add(*run.kind);
    const std::string failed = std::string(run.kind->key) + " window could not open: ";
    if (auto ready = record->prepare(app); !ready)
        return Error(failed + ready.error().text());
    Placement place = record->placement(app, std::nullopt);
    if (run.beside) {
        RecordHandle beside = records->add(*run.beside);
        Placement beside_place = beside->placement(app, std::nullopt);
        std::tie(beside_place, place) = side_by_side(AppDisplays(app).set(), beside_place, place,
            run.beside->place.least_size, run.kind->place.least_size);
        Result<void> ready = beside->prepare(app);
        Result<gui::WindowId> opened
            = ready ? open_detached_window_at(beside, app, beside_place) : std::move(ready).error();
        if (!opened)
            std::fprintf(stderr, "orvilan-desktop: %s window could not open: %s\n",
                std::string(run.beside->key).c_str(), opened.error().text().c_str());
    }
    auto opened = open_detached_window_at(record, app, place);
    if (!opened)
        return Error(failed + opened.error().text());
    focus_detached_window(*record, app);
    return record;
}

int run_standalone(const Standalone& run)
{
    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    bool failed = false;
    int code = gui::Application::run(1, arguments, [&](gui::App& app) {
        run.setup(app);
        Services services { runtime_log::RuntimeLogStore::create(), app_paths::data_root(), {} };
        auto started = start_standalone(app, run, services);
        if (!started) {
            std::fprintf(stderr, "orvilan-desktop: %s\n", started.error().text().c_str());
            failed = true;
            if (app_windows(app) == 0)
                app.quit();
        }
    });
    // The window could not open: a failure, whatever the event loop returned.
    return failed ? FAILED_TO_OPEN : code;
}

} // namespace window_host
