// Any bytes as a detached window's place file ("live-diff-window.json" and its siblings): a record that
// reads writes back the same, and wherever it says the window was, the window opens on a display and
// inside that display's work area.
#include "window_host/place.hpp"

#include "platform/fuzz/seeds.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace place = window_host;

namespace {

std::vector<std::string> seeds()
{
    return {
        place::write_config({ 1, 120, 80, 1280, 720, std::nullopt }),
        place::write_config({ 1, -1900.5f, 0.1f, 480, 1400, "0b1c2d3e-aaaa-bbbb-cccc-0123456789ab" }),
        R"([1, 3, 4, 800, 600, null])",
        R"({"version":2,"x":5000,"y":-5000,"width":1600,"height":480})",
    };
}

gui::DisplayInfo display(std::string name, gui::Bounds bounds, gui::Bounds visible)
{
    gui::DisplayInfo info;
    info.id = gui::display_id_for_name(name);
    info.name = std::move(name);
    info.bounds = bounds;
    info.visible_bounds = visible;
    return info;
}

bool inside(const gui::Bounds& inner, const gui::Bounds& outer)
{
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y
        && inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + 0.5f
        && inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height + 0.5f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = place::read_config(text);
    if (!record)
        return 0;
    auto again = place::read_config(place::write_config(*record));
    if (!again || !(*again == *record))
        std::abort();
    if (!place::TOOL_WINDOW_LIMITS.accepts(record->x, record->y, record->width, record->height))
        return 0;

    // A laptop's panel with a taskbar, and a smaller display to its left.
    static const std::vector<gui::DisplayInfo> displays {
        display("panel", { { 0, 0 }, { 1920, 1080 } }, { { 0, 0 }, { 1920, 1040 } }),
        display("side", { { -1024, 200 }, { 1024, 768 } }, { { -1024, 200 }, { 1024, 768 } }),
    };
    place::DisplaySet set { displays, displays[0].id };
    place::Placement placed = place::place_window(set, std::nullopt, *record);
    if (!placed.display)
        std::abort();
    const gui::DisplayInfo* on = nullptr;
    for (const gui::DisplayInfo& candidate : displays)
        if (candidate.id == *placed.display)
            on = &candidate;
    if (!on)
        std::abort();
    if (!inside(placed.bounds, on->visible_bounds))
        std::abort();
    if (!std::isfinite(placed.bounds.size.width) || placed.bounds.size.width <= 0)
        std::abort();
    return 0;
}
