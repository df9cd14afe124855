/*
 * Turns an open window's geometry into a small JSON record and back, and turns such a record into
 * bounds on a display that exists now. On the way out, window_geometry feeds save_place, which
 * checks the limits before write_config makes the text. On the way in, load_place parses first,
 * then checks version and limits, and a record that fails any of these counts as none.
 * place_window chooses the display before the bounds, because the record or the centred default is
 * fitted to that display's work area. Only the callback that keep_place registers remembers
 * anything between calls: the geometry saved last.
 */
#include "window_host/place.hpp"

#include "gui/core/app.hpp"
#include "gui/platform/window.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/settings_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace window_host {

namespace json = platform::json;

namespace {

// Used only in error texts; it is not a key or value of the file.
constexpr std::string_view RECORD_NAME = "struct LiveDiffWindowConfig";

Result<void> read_record_object(json::Reader root, LiveDiffWindowConfig& config)
{
    return root.object(json::Fields()
                           .field("version", config.version)
                           .field("x", config.x)
                           .field("y", config.y)
                           .field("width", config.width)
                           .field("height", config.height)
                           .optional("monitor_uuid", config.monitor_uuid)
                           .refuse_others());
}

Result<void> read_record_array(json::Reader root, LiveDiffWindowConfig& config)
{
    // Counts the elements as they are read, so it is both the position in the switch and, after
    // the loop, the length of the array.
    size_t index = 0;
    ORVILAN_TRY(root.elements([&](json::Reader element) -> Result<void> {
        switch (index++) {
        case 0:
            return element.read(config.version);
        case 1:
            return element.read(config.x);
        case 2:
            return element.read(config.y);
        case 3:
            return element.read(config.width);
        case 4:
            return element.read(config.height);
        case 5:
            return element.read(config.monitor_uuid);
        default:
            return element.error("invalid length, expected " + std::string(RECORD_NAME) + " with 6 elements");
        }
    }));
    // A seventh element already failed in the switch, so this catches arrays that are too short:
    // four values leave index at 4.
    if (index != 6)
        return Error("invalid length " + std::to_string(index) + ", expected " + std::string(RECORD_NAME)
            + " with 6 elements");
    return {};
}

/// The shortest text that reads back as the same float, with ".0" on whole values.
std::string float_text(float value)
{
    // The shortest form of a float, fixed or scientific, is far shorter than this, sign and
    // exponent included.
    char buffer[48];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // 1280 comes out as "1280" and becomes "1280.0"; "0.5" and "1e+20" already read as floats and
    // stay. The "n" catches "nan" and "inf", which must not get a suffix.
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

platform::settings_file::FileRules place_rules(
    const std::filesystem::path& data_root, std::string_view file_name)
{
    // Loading and saving share these rules, so both use the same path and the same size limit.
    return { data_root / std::string(file_name), PLACE_FILE_LIMIT,
        platform::settings_file::WriteMode::InPlace };
}

gui::Bounds centred(gui::Size size, const gui::Bounds& area)
{
    return { { area.origin.x + (area.size.width - size.width) / 2,
                 area.origin.y + (area.size.height - size.height) / 2 },
        size };
}

float overlap_area(const gui::Bounds& a, const gui::Bounds& b)
{
    // Disjoint rectangles leave here, so the product below never rests on what intersect gives for
    // them.
    if (!overlaps(a, b))
        return 0;
    gui::Bounds common = a.intersect(b);
    return common.size.width * common.size.height;
}

} // namespace

Result<LiveDiffWindowConfig> read_config(std::string_view text)
{
    // Filled in while parsing; after an error the half-filled record is dropped and only the error
    // is returned. The version is read but not judged here: load_place does that.
    LiveDiffWindowConfig config;
    auto read = json::read(text, [&](json::Reader root) -> Result<void> {
        switch (root.kind()) {
        case json::Kind::Object:
            return read_record_object(root, config);
        case json::Kind::Array:
            return read_record_array(root, config);
        default:
            return root.error("invalid type, expected " + std::string(RECORD_NAME));
        }
    });
    if (!read)
        return std::move(read).error().context("could not read " + std::string(RECORD_NAME));
    return config;
}

std::string write_config(const LiveDiffWindowConfig& config)
{
    // Stays null when there is no UUID and also when writing it as JSON fails, so the rest of the
    // place is still saved.
    std::string uuid = "null";
    if (config.monitor_uuid)
        if (auto written = json::write(json::Value(*config.monitor_uuid)))
            uuid = std::move(*written);
    return "{\n  \"version\": " + std::to_string(config.version) + ",\n  \"x\": " + float_text(config.x)
        + ",\n  \"y\": " + float_text(config.y) + ",\n  \"width\": " + float_text(config.width)
        + ",\n  \"height\": " + float_text(config.height) + ",\n  \"monitor_uuid\": " + uuid + "\n}";
}

bool PlaceLimits::accepts(float x, float y, float width, float height) const
{
    // x and y have no range, since a display may lie at negative coordinates, so this is their
    // only check.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        return false;
    return width >= min_width && width <= max_width && height >= min_height && height <= max_height;
}

std::optional<LiveDiffWindowConfig> load_place(const std::optional<std::filesystem::path>& data_root,
    std::string_view file_name, const PlaceLimits& limits)
{
    if (!data_root)
        return std::nullopt;
    auto text = platform::settings_file::read(place_rules(*data_root, file_name));
    if (!text || !*text)
        return std::nullopt;
    auto config = read_config(**text);
    // The order matters: the record may be looked at only once parsing is known to have succeeded.
    if (!config || config->version != PLACE_VERSION
        || !limits.accepts(config->x, config->y, config->width, config->height))
        return std::nullopt;
    return std::move(*config);
}

bool save_place(const std::optional<std::filesystem::path>& data_root, std::string_view file_name,
    const WindowGeometry& geometry, const PlaceLimits& limits)
{
    // Comes before the limits check, so without a data folder even a refused size counts as saved,
    // and SavedGeometry does not try it again.
    if (!data_root)
        return true;
    if (!limits.accepts(geometry))
        return false;
    // Filled by position: the order must follow the fields of LiveDiffWindowConfig, or two floats
    // would swap without a compile error.
    LiveDiffWindowConfig config { PLACE_VERSION, geometry.x, geometry.y, geometry.width, geometry.height,
        geometry.monitor_uuid };
    return bool(platform::settings_file::write(place_rules(*data_root, file_name), write_config(config)));
}

WindowGeometry window_geometry(const gui::Window& window, const gui::App& app)
{
    gui::Bounds bounds = window.window_bounds().restore;
    WindowGeometry geometry { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height, {} };
    if (auto display = window.display(app))
        geometry.monitor_uuid = display->uuid;
    return geometry;
}

bool save_window_geometry(const gui::Window& window, const gui::App& app, std::string_view file_name,
    const std::optional<std::filesystem::path>& data_root)
{
    return save_place(data_root, file_name, window_geometry(window, app), TOOL_WINDOW_LIMITS);
}

bool save_window_geometry(const gui::Window& window, const gui::App& app, const PlaceRule& rule,
    const std::optional<std::filesystem::path>& data_root)
{
    return save_place(data_root, rule.file, window_geometry(window, app), rule.limits);
}

bool overlaps(const gui::Bounds& a, const gui::Bounds& b)
{
    // Strict comparisons: spans 0 to 100 and 100 to 200 only touch, and do not overlap.
    return a.left() < b.right() && a.right() > b.left() && a.top() < b.bottom() && a.bottom() > b.top();
}

// The result points into `set.displays`, so it is valid only while the storage behind that span
// lives.
const gui::DisplayInfo* choose_display(DisplaySet set, std::optional<gui::DisplayId> preferred,
    const std::optional<LiveDiffWindowConfig>& record)
{
    auto with_id = [&](std::optional<gui::DisplayId> id) -> const gui::DisplayInfo* {
        if (id)
            for (const gui::DisplayInfo& display : set.displays)
                if (display.id == *id)
                    return &display;
        return nullptr;
    };
    // A UUID that matches no display falls through to `preferred`; the overlap rule is not tried
    // for such a record.
    if (record && record->monitor_uuid) {
        for (const gui::DisplayInfo& display : set.displays)
            if (display.uuid && *display.uuid == *record->monitor_uuid)
                return &display;
    } else if (record) {
        // No display identity was saved: the display the window was on is the one its place lies on.
        gui::Bounds saved { { record->x, record->y }, { record->width, record->height } };
        const gui::DisplayInfo* best = nullptr;
        // Starting at 0 with a strict comparison leaves out displays the record does not touch and
        // gives a tie to the earlier one. A record 1280 wide at x 1500 covers 420 of a display
        // ending at 1920 and 860 of its right neighbour, which wins if both cover its full height.
        float best_area = 0;
        for (const gui::DisplayInfo& display : set.displays) {
            float area = overlap_area(saved, display.visible_bounds);
            if (area > best_area) {
                best_area = area;
                best = &display;
            }
        }
        if (best)
            return best;
    }
    if (auto* display = with_id(preferred))
        return display;
    if (auto* display = with_id(set.primary))
        return display;
    return set.displays.empty() ? nullptr : &set.displays.front();
}

gui::Bounds fit_into(gui::Bounds rect, const gui::Bounds& work, gui::Size least)
{
    auto fit = [](float origin, float size, float work_origin, float work_size, float minimum) {
        // The minimum is itself capped by the work area: with a minimum of 480, a size of 300
        // grows to 480, but only to 400 where the work area is 400.
        float fitted = std::max(std::min(work_size, minimum), std::min(size, work_size));
        // Pulls the far edge in without passing the near one, as `fitted` never exceeds the work
        // size. A span of 1280 at 1000 in a work area from 0 to 1920 moves to 640.
        return std::pair(std::min(work_origin + work_size - fitted, std::max(origin, work_origin)), fitted);
    };
    auto [x, width] = fit(rect.origin.x, rect.size.width, work.origin.x, work.size.width, least.width);
    auto [y, height] = fit(rect.origin.y, rect.size.height, work.origin.y, work.size.height, least.height);
    return { { x, y }, { width, height } };
}

Placement place_window(DisplaySet set, std::optional<gui::DisplayId> preferred,
    const std::optional<LiveDiffWindowConfig>& record, const PlaceRule& rule)
{
    const gui::DisplayInfo* display = choose_display(set, preferred, record);
    if (!display)
        return { { { 0, 0 }, rule.default_size }, std::nullopt };
    const gui::Bounds& area = display->visible_bounds;
    if (record) {
        gui::Bounds saved { { record->x, record->y }, { record->width, record->height } };
        // A record that lies wholly off the chosen display loses its size too: the window then
        // opens at the default size.
        if (overlaps(saved, area))
            return { fit_into(saved, area, rule.least_size), display->id };
    }
    gui::Size size { std::min(rule.default_size.width, area.size.width),
        std::min(rule.default_size.height, area.size.height) };
    // Fitting changes the centred bounds only when the default size is below the least size.
    return { fit_into(centred(size, area), area, rule.least_size), display->id };
}

AppDisplays::AppDisplays(const gui::App& app)
    : displays(app.displays())
{
    if (auto shown = app.primary_display())
        primary = shown->id;
}

Placement restored_placement(const gui::App& app, std::optional<gui::DisplayId> preferred,
    const PlaceRule& rule, const std::optional<std::filesystem::path>& data_root)
{
    // The temporary AppDisplays owns the list that set() points into. It lives until the end of
    // this full expression, and the Placement returned holds an id, not a pointer.
    return place_window(
        AppDisplays(app).set(), preferred, load_place(data_root, rule.file, rule.limits), rule);
}

Placement restored_placement(const gui::App& app, std::optional<gui::DisplayId> preferred,
    std::string_view file_name, const std::optional<std::filesystem::path>& data_root)
{
    return restored_placement(app, preferred, PlaceRule { .file = file_name }, data_root);
}

gui::Subscription keep_place(gui::Window& window, std::string file_name,
    std::optional<std::filesystem::path> data_root, PlaceLimits limits)
{
    // The callback outlives this call, so it owns the file name and folder. `saved` starts empty,
    // so the first change of bounds is offered for saving even if the file already holds that
    // place.
    return window.observe_bounds(
        [saved = SavedGeometry(), file_name = std::move(file_name), data_root = std::move(data_root), limits](
            gui::Window& moved, gui::App& app) mutable {
            saved.save_if_changed(window_geometry(moved, app), [&](const WindowGeometry& geometry) {
                return save_place(data_root, file_name, geometry, limits);
            });
        });
}

std::pair<Placement, Placement> side_by_side(
    DisplaySet set, Placement beside, Placement window, gui::Size beside_least, gui::Size window_least)
{
    if (!overlaps(beside.bounds, window.bounds))
        return { beside, window };
    const gui::DisplayInfo* display = nullptr;
    // Only the display of `window` counts; when that is none or no longer listed, both placements
    // stay as they were.
    for (const gui::DisplayInfo& candidate : set.displays)
        if (window.display && candidate.id == *window.display)
            display = &candidate;
    if (!display)
        return { beside, window };
    const gui::Bounds& work = display->visible_bounds;
    gui::Bounds left = beside.bounds, right = window.bounds;
    // Two windows of 1280 on a work area of 1920 become 960 each. The left one gets half or its
    // least width, the right one what remains.
    if (left.size.width + right.size.width > work.size.width) {
        left.size.width = std::max(beside_least.width, work.size.width / 2);
        right.size.width = work.size.width - left.size.width;
    }
    // Centres the pair as one block: widths of 800 and 900 in 1920 leave 110 on each side, so they
    // start at 110 and 910. Heights and vertical positions change only in the fitting below.
    left.origin.x = work.origin.x + (work.size.width - left.size.width - right.size.width) / 2;
    right.origin.x = left.origin.x + left.size.width;
    return { { fit_into(left, work, beside_least), display->id },
        { fit_into(right, work, window_least), display->id } };
}

} // namespace window_host
