/*
 * Decides where the inspector window goes and keeps that place in a small file for each host.
 * Opening loads the file, chooses a display, derives a rectangle from the saved place, the host
 * window or the centre, and clamps it to the work area. Moving an open window skips the file but
 * ends in the same clamp. Loading and saving apply the same version, bounds and size checks, so a
 * file that passes one passes the other.
 */
#include "inspector/placement.hpp"

#include "gui/core/app.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <compare>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace inspector {

namespace {

constexpr float BESIDE_WIDTH = 440;
constexpr float BESIDE_MAX_HEIGHT = 640;
constexpr float BESIDE_GAP = 8;

// Compares in the total order of floats, where a positive NaN sorts above every number:
// total_min(NaN, 5) is 5, whereas std::min would return the NaN.
float total_min(float a, float b)
{
    return std::strong_order(a, b) <= 0 ? a : b;
}
// The counterpart keeps a positive NaN, so total_max(NaN, 5) is NaN. In the clamp below a
// total_min follows and replaces it with a finite edge.
float total_max(float a, float b)
{
    return std::strong_order(a, b) >= 0 ? a : b;
}

std::string error_text(const std::error_code& error)
{
    return error.message();
}

const gui::DisplayInfo* display_with_id(
    std::span<const gui::DisplayInfo> displays, std::optional<gui::DisplayId> id)
{
    if (id)
        for (const gui::DisplayInfo& display : displays)
            if (display.id == *id)
                return &display;
    return nullptr;
}

/// Inside the host window's bottom-right corner, 16 from its right and 48 from its bottom.
gui::Bounds inside_corner(const gui::Bounds& host)
{
    // For a host 900 high at y = 0 the height is min(780, 640) = 640 and y is 900 - 640 - 48 =
    // 212. The 456 is the width of 440 plus the 16 of margin. A low host can give a height under
    // the minimum, even a negative one; the clamp at the end of place_inspector raises it.
    float height = std::min(host.size.height - 120, BESIDE_MAX_HEIGHT);
    return { { host.origin.x + host.size.width - 456, host.origin.y + host.size.height - height - 48 },
        { BESIDE_WIDTH, height } };
}

} // namespace

std::string_view config_file_name(InspectorHost host)
{
    switch (host) {
    case InspectorHost::Main:
        return "inspector-window.json";
    case InspectorHost::Ide:
        return "inspector-ide-window.json";
    case InspectorHost::Brain:
        return "inspector-brain-window.json";
    case InspectorHost::Git:
        return "inspector-git-window.json";
    case InspectorHost::Plan:
        return "inspector-plan-window.json";
    case InspectorHost::Memory:
        return "inspector-memory-window.json";
    }
    // Reached by a value outside the enumerators, which then shares the main window's file.
    return "inspector-window.json";
}

std::string InspectorConfigStore::io_error(
    const std::filesystem::path& path, std::string_view action, std::string_view error)
{
    return "could not " + std::string(action) + " at " + path.string() + ": " + std::string(error);
}

Result<std::optional<InspectorWindowConfig>> InspectorConfigStore::load() const
{
    std::error_code error;
    auto size = std::filesystem::file_size(m_path, error);
    if (error) {
        // A missing file is the normal first start and no error: the result is a success that
        // holds nothing.
        if (error == std::errc::no_such_file_or_directory)
            return std::optional<InspectorWindowConfig>();
        return Error(io_error(m_path, "read configuration metadata", error_text(error)));
    }
    // The size is checked before reading, so an oversized file is not pulled into memory.
    if (size > CONFIG_LIMIT)
        return Error(
            "saved inspector configuration exceeds the " + std::to_string(CONFIG_LIMIT) + "-byte limit");
    std::ifstream file(m_path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that could not be opened has its fail bit set without end of file, and is reported
    // here.
    if (!file && !file.eof())
        return Error(io_error(m_path, "read configuration", std::strerror(errno)));
    auto config = window_host::read_config(text.str());
    if (!config)
        return Error("saved inspector configuration is invalid: " + config.error().text());
    if (config->version != 1)
        return Error(
            "saved inspector configuration version " + std::to_string(config->version) + " is unsupported");
    if (!INSPECTOR_LIMITS.accepts(config->x, config->y, config->width, config->height))
        return Error("saved inspector configuration contains invalid window bounds");
    return std::optional<InspectorWindowConfig>(*config);
}

Result<void> InspectorConfigStore::save(const InspectorWindowConfig& config) const
{
    // The same checks as in load, made before anything is written, so a refused configuration
    // leaves the old file in place.
    if (config.version != 1)
        return Error("cannot save an unsupported inspector configuration version");
    if (!INSPECTOR_LIMITS.accepts(config.x, config.y, config.width, config.height))
        return Error("cannot save invalid inspector window bounds");
    std::string text = window_host::write_config(config);
    if (text.size() > CONFIG_LIMIT)
        return Error("inspector configuration exceeds the " + std::to_string(CONFIG_LIMIT) + "-byte limit");
    std::filesystem::path parent = m_path.parent_path();
    if (parent.empty())
        return Error("inspector configuration path has no parent");
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
        return Error(io_error(m_path, "create configuration directory", error_text(error)));
    std::string name = m_path.filename().string();
    if (name.empty())
        name = "inspector-window.json";
    // The temporary file sits in the same folder, because a rename cannot cross file systems. The
    // process id keeps two running instances from writing to the same one: process 4711 uses
    // ".inspector-window.json.4711.tmp".
    std::filesystem::path temporary = parent / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        // Closing flushes the buffer, so a full disk shows up in the stream's state before the
        // rename replaces the good file.
        file.close();
        if (!file)
            return Error(io_error(m_path, "write temporary configuration", std::strerror(errno)));
    }
    std::filesystem::rename(temporary, m_path, error);
    if (error) {
        // The cleanup has its own error code, so that the reason the rename failed is still there
        // for the message.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return Error(io_error(m_path, "finalize configuration", error_text(error)));
    }
    return {};
}

gui::Bounds clamp_to_work_area(gui::Bounds rect, gui::Bounds work)
{
    // The size is settled first, since the furthest origin depends on it. On a work area from 0 to
    // 1920, a window at 1700 and 460 wide keeps its width and moves to min(1460, 1700) = 1460. On
    // one 300 wide, the minimum of 360 drops to 300 and the window fills it from its origin.
    auto axis = [](float origin, float size, float work_origin, float work_size, float minimum) {
        float lower = total_min(work_size, minimum);
        float fitted = total_max(lower, total_min(size, work_size));
        return std::pair(total_min(work_origin + work_size - fitted, total_max(origin, work_origin)), fitted);
    };
    auto [x, width] = axis(rect.origin.x, rect.size.width, work.origin.x, work.size.width, MIN_SIZE.width);
    auto [y, height]
        = axis(rect.origin.y, rect.size.height, work.origin.y, work.size.height, MIN_SIZE.height);
    return { { x, y }, { width, height } };
}

WindowGeometry window_geometry(const gui::Window& window, const gui::App& app)
{
    return window_host::window_geometry(window, app);
}

PanelGeometry panel_geometry(const gui::Window& window, const gui::App& app)
{
    auto display = window.display(app);
    return { window.window_bounds().restore, display ? std::optional(display->id) : std::nullopt };
}

bool save_window_geometry(const InspectorRuntime& runtime, const gui::Window& window, const gui::App& app)
{
    if (!runtime.data_root)
        return true;
    WindowGeometry geometry = window_geometry(window, app);
    InspectorConfigStore store(*runtime.data_root / std::string(config_file_name(runtime.host)));
    return bool(
        store.save({ 1, geometry.x, geometry.y, geometry.width, geometry.height, geometry.monitor_uuid }));
}

// Works in three steps: choose a display, find a candidate rectangle, clamp it to that display's
// work area. A later source is tried only if the earlier ones gave nothing, so the order of the
// tests is the rule.
InspectorPlacement place_inspector(InspectorHost host, std::span<const gui::DisplayInfo> displays,
    std::optional<gui::DisplayId> primary, const std::optional<InspectorWindowConfig>& saved,
    std::optional<gui::DisplayId> preferred, std::optional<gui::Bounds> host_bounds)
{
    const gui::DisplayInfo* display = nullptr;
    if (saved && saved->monitor_uuid)
        for (const gui::DisplayInfo& candidate : displays)
            if (candidate.uuid && *candidate.uuid == *saved->monitor_uuid) {
                display = &candidate;
                break;
            }
    // The main window's inspector tries the primary display before the preferred one, the others
    // the reverse. That is why the preferred display is asked for both before and after the
    // primary.
    if (!display && host != InspectorHost::Main)
        display = display_with_id(displays, preferred);
    if (!display)
        display = display_with_id(displays, primary);
    if (!display && host == InspectorHost::Main)
        display = display_with_id(displays, preferred);
    if (!display && !displays.empty())
        display = &displays.front();
    // With no displays there is no work area to clamp to, so the default size at the origin is
    // returned without a display id.
    if (!display)
        return { { { 0, 0 }, DEFAULT_SIZE }, std::nullopt };

    const gui::Bounds& work = display->visible_bounds;
    std::optional<gui::Bounds> candidate;
    if (saved) {
        gui::Bounds rect { { saved->x, saved->y }, { saved->width, saved->height } };
        // On the display it was saved for, a place is kept even if it now lies outside the work
        // area, as the clamp pulls it back. On another display it has to overlap the work area, or
        // it is dropped.
        bool same_display = display->uuid && saved->monitor_uuid && *display->uuid == *saved->monitor_uuid;
        if (same_display || window_host::overlaps(rect, work))
            candidate = rect;
    }
    if (!candidate && host_bounds && host != InspectorHost::Main) {
        const gui::Bounds& h = *host_bounds;
        if (host == InspectorHost::Ide) {
            candidate = inside_corner(h);
        } else {
            float height = std::min(work.size.height - 32, BESIDE_MAX_HEIGHT);
            // Right of the host first, then left, then inside it. With a work area from 0 to 1920,
            // a host ending at 1000 gives 1000 + 8 + 440 = 1448, which fits, so x is 1008. One
            // spanning 500 to 1600 would reach 2048, so the left is tried: 500 - 448 = 52.
            if (h.right() + BESIDE_GAP + BESIDE_WIDTH <= work.right())
                candidate = gui::Bounds { { h.right() + BESIDE_GAP, h.origin.y }, { BESIDE_WIDTH, height } };
            else if (h.origin.x - (BESIDE_WIDTH + BESIDE_GAP) >= work.origin.x)
                candidate = gui::Bounds { { h.origin.x - (BESIDE_WIDTH + BESIDE_GAP), h.origin.y },
                    { BESIDE_WIDTH, height } };
            else
                candidate = inside_corner(h);
        }
    }
    // Centred at the default size: a work area of 1920 × 1040 at the origin gives x = 730 and y =
    // 160.
    if (!candidate)
        candidate = gui::Bounds { { work.origin.x + (work.size.width - DEFAULT_SIZE.width) / 2,
                                      work.origin.y + (work.size.height - DEFAULT_SIZE.height) / 2 },
            DEFAULT_SIZE };
    return { clamp_to_work_area(*candidate, work), display->id };
}

InspectorPlacement restored_placement(const InspectorRuntime& runtime, const gui::App& app,
    std::optional<gui::DisplayId> preferred, std::optional<gui::Bounds> host_bounds)
{
    const window_host::AppDisplays shown(app);
    std::optional<InspectorWindowConfig> saved;
    if (runtime.data_root) {
        InspectorConfigStore store(*runtime.data_root / std::string(config_file_name(runtime.host)));
        // A file that cannot be used counts as no saved place, so it does not stop the window from
        // opening.
        if (auto loaded = store.load())
            saved = *loaded;
    }
    return place_inspector(runtime.host, shown.displays, shown.primary, saved, preferred, host_bounds);
}

Result<window_host::Placement> moved_placement(
    const gui::App& app, const PanelGeometry& present, std::optional<gui::DisplayId> target)
{
    const window_host::AppDisplays displays(app);
    const window_host::DisplaySet set = displays.set();
    // The target, else the display the window is on, else the primary display, else the first.
    const gui::DisplayInfo* display
        = target ? window_host::choose_display(set, target, std::nullopt) : nullptr;
    // The chosen display may be another than the one asked for, so its id is compared. Without a
    // target the pointer is null and the test stops before *target is read.
    if (!display || display->id != *target)
        display = window_host::choose_display(set, present.display_id, std::nullopt);
    if (!display)
        return Error(std::string(NO_DISPLAY));

    const gui::Bounds& work = display->visible_bounds;
    gui::Bounds rect = present.bounds;
    // Centring depends on a target being asked for, not found: if that display is gone, the window
    // is centred on the one that replaced it.
    if (target)
        rect.origin = { work.origin.x + (work.size.width - rect.size.width) / 2,
            work.origin.y + (work.size.height - rect.size.height) / 2 };
    return window_host::Placement { clamp_to_work_area(rect, work), display->id };
}

} // namespace inspector
