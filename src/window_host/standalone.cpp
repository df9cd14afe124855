#include "window_host/host.hpp"

#include "gui/input/keymap.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"
#include "shell/app_paths.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <tuple>
#include <vector>

namespace window_host {

Result<RecordHandle> start_standalone(gui::App& app, const Standalone& run, const Services& services)
{
    // The run's window, the one beside it, then the neighbours they may open: every record is part of the
    // run (closing its window last quits). The quit handlers hold them, so that they live as long as the
    // application.
    std::vector<const Kind*> kinds { run.kind };
    if (run.beside)
        kinds.push_back(run.beside);
    std::ranges::copy_if(run.kinds, std::back_inserter(kinds),
        [&](const Kind* kind) { return kind != run.kind && kind != run.beside; });
    auto records = std::make_shared<std::vector<RecordHandle>>(make_records(kinds, services));
    for (const RecordHandle& record : *records)
        record->standalone = true;

    if (auto bound = app.bind_keys({ gui::KeyBinding::make<Quit>("cmd-q"),
            gui::KeyBinding::make<Quit>("ctrl-q"), gui::KeyBinding::make<Quit>("alt-f4") });
        !bound)
        return std::move(bound).error();
    // Quitting keeps every window's place, as closing each would; so does a logout or `kill`.
    auto quit = [records](gui::App& a) {
        for (const RecordHandle& record : *records)
            close_from_main(*record, a);
        a.quit();
    };
    app.on_action<Quit>([quit](const Quit&, gui::App& a) { quit(a); });
    app.on_end_requested([quit](gui::App& a) { quit(a); });

    RecordHandle record = records->front();
    Placement place = record->placement(app, std::nullopt);
    Placement beside_place;
    if (run.beside)
        std::tie(beside_place, place)
            = side_by_side(AppDisplays(app).set(), (*records)[1]->placement(app, std::nullopt), place,
                run.beside->place.least_size, run.kind->place.least_size);
    // Its own window first: one that cannot open (a brain that cannot load) leaves none beside it.
    if (auto opened = open_detached_window_at(record, app, place); !opened)
        return Error(std::string(run.kind->key) + " window could not open: " + opened.error().text());
    if (run.beside)
        if (auto opened = open_detached_window_at((*records)[1], app, beside_place); !opened)
            std::fprintf(stderr, "orvilan-desktop: %s window could not open: %s\n",
                std::string(run.beside->key).c_str(), opened.error().text().c_str());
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
