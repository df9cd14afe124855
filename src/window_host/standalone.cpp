#include "window_host/host.hpp"

#include <cstdio>
#include <string>
#include <tuple>

namespace window_host {

Result<void> start_standalone(gui::App& app, std::span<const RecordHandle> records,
    const RecordHandle& window, const RecordHandle& beside)
{
    // The neighbours its windows open are part of the run too.
    for (const RecordHandle& record : records)
        if (record)
            record->standalone = true;
    Placement place = window->placement(app, std::nullopt);
    Placement beside_place;
    if (beside)
        std::tie(beside_place, place)
            = side_by_side(AppDisplays(app).set(), beside->placement(app, std::nullopt), place,
                beside->kind().place.least_size, window->kind().place.least_size);
    // Its own window first: one that cannot open (a brain that cannot load) leaves none beside it.
    if (auto opened = open_detached_window_at(window, app, place); !opened)
        return Error(std::string(window->kind().key) + " window could not open: " + opened.error().text());
    if (beside)
        if (auto opened = open_detached_window_at(beside, app, beside_place); !opened)
            std::fprintf(stderr, "orvilan-desktop: %s window could not open: %s\n",
                std::string(beside->kind().key).c_str(), opened.error().text().c_str());
    focus_detached_window(*window, app);
    return {};
}

void quit(std::span<const RecordHandle> records, gui::App& app)
{
    for (const RecordHandle& record : records)
        if (record)
            close_from_main(*record, app);
    app.quit();
}

} // namespace window_host
