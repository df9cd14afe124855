/*
 * Opens, focuses and closes the log window and keeps the shared runtime record in step with it.
 * Opening reads the saved place, fits it to a display's work area, creates the window and fills
 * the record's window, focus and open fields. Both ways of closing clear those fields through
 * close_from_detached, which leaves the store and the data folder for the next opening.
 */
#include "runtime_log/lifecycle.hpp"

#include "gui/kit/root.hpp"
#include "runtime_log/window.hpp"

#include <algorithm>

namespace runtime_log {

namespace place = live_diff::window;

place::Placement place_log_window(place::DisplaySet set, std::optional<gui::DisplayId> preferred,
    const std::optional<place::LiveDiffWindowConfig>& record)
{
    const gui::DisplayInfo* display = place::choose_display(set, preferred, record);
    if (!display)
        return { { { 0, 0 }, DEFAULT_SIZE }, std::nullopt };
    const gui::Bounds& work = display->visible_bounds;
    // Centred at the default size: a work area of 1440 × 900 at (0, 0) gives x = (1440 - 760) / 2
    // = 340 and y = (900 - 560) / 2 = 170.
    gui::Bounds candidate { { work.origin.x + (work.size.width - DEFAULT_SIZE.width) / 2,
                                work.origin.y + (work.size.height - DEFAULT_SIZE.height) / 2 },
        DEFAULT_SIZE };
    if (record) {
        gui::Bounds saved { { record->x, record->y }, { record->width, record->height } };
        // A saved place that misses this work area, say from a display since unplugged, is dropped
        // whole, its size as well as its position.
        if (place::overlaps(saved, work))
            candidate = saved;
    }
    // Fitted into the work area, axis by axis.
    auto fit = [](float origin, float size, float work_origin, float work_size, float minimum) {
        // The minimum gives way to a smaller work area, so the fitted size never exceeds the work
        // area: 500 wide with a minimum of 560 gives 500.
        float least = std::min(work_size, minimum);
        float fitted = std::max(least, std::min(size, work_size));
        // The far edge is applied last; since the fitted size is at most the work area, that
        // cannot push the origin before the area's start. A width of 760 saved at x = 1200 in an
        // area 1440 wide from 0 moves to min(1440 - 760, 1200) = 680.
        return std::pair(std::min(work_origin + work_size - fitted, std::max(origin, work_origin)), fitted);
    };
    auto [x, width]
        = fit(candidate.origin.x, candidate.size.width, work.origin.x, work.size.width, MIN_SIZE.width);
    auto [y, height]
        = fit(candidate.origin.y, candidate.size.height, work.origin.y, work.size.height, MIN_SIZE.height);
    return { { { x, y }, { width, height } }, display->id };
}

place::Placement restored_placement(const gui::App& app, std::optional<gui::DisplayId> preferred,
    const std::optional<std::filesystem::path>& data_root)
{
    std::vector<gui::DisplayInfo> displays = app.displays();
    auto primary = app.primary_display();
    place::DisplaySet set { displays, primary ? std::optional(primary->id) : std::nullopt };
    return place_log_window(set, preferred, place::load_place(data_root, PLACE_FILE, PLACE_LIMITS));
}

gui::WindowOptions window_options(const place::Placement& placement)
{
    gui::WindowOptions options;
    options.title = std::string(WINDOW_TITLE);
    options.bounds.state = gui::WindowBounds::State::Windowed;
    options.bounds.restore = placement.bounds;
    options.display = placement.display;
    options.min_size = MIN_SIZE;
    return options;
}

Result<gui::WindowId> open_detached_window(
    const RuntimeHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred)
{
    place::Placement placement = restored_placement(app, preferred, runtime->data_root);
    auto opened
        = app.open_window<gui::kit::Root>(window_options(placement), [&](gui::Window& window, gui::App& cx) {
              gui::FocusHandle focus = cx.focus_handle();
              runtime->open = true;
              runtime->window = window.id();
              runtime->focus = focus;
              // The user closes it: its place is kept, whichever window the record names.
              window.on_should_close([runtime](gui::Window& closing, gui::App& a) {
                  // The captured handle keeps the record alive for as long as the handler exists.
                  // The save's result is ignored, so a failed write does not stop the closing.
                  save_window_geometry(closing, a, runtime->data_root);
                  close_from_detached(*runtime);
                  return true;
              });
              auto view = cx.new_entity<RuntimeLogWindow>(
                  [&](gui::Context<RuntimeLogWindow>&) { return RuntimeLogWindow(runtime, focus); });
              view.update(cx, [&](RuntimeLogWindow& self, gui::Context<RuntimeLogWindow>& vcx) {
                  self.bounds_observer = vcx.observe_window_bounds(window,
                      [](RuntimeLogWindow& owner, gui::Window& moved, gui::Context<RuntimeLogWindow>& ocx) {
                          owner.save_geometry_if_changed(moved, ocx);
                      });
                  self.start_refresh(vcx);
              });
              auto root = gui::kit::Root::wrap(view, window, cx);
              // The view fills the whole window: a theme fill beneath it would be painted for nothing.
              root.update(cx,
                  [](gui::kit::Root& kit_root, auto&) { kit_root.set_background(gui::TRANSPARENT_BLACK); });
              return root;
          });
    if (!opened)
        return std::move(opened).error();
    runtime->window = opened->id();
    return opened->id();
}

void focus_detached_window(const RuntimeLogRuntime& runtime, gui::App& app)
{
    if (!runtime.window || !runtime.focus)
        return;
    gui::Window* window = app.window(*runtime.window);
    if (!window)
        return; // gone already: nothing to bring forward
    window->activate_window();
    window->focus(*runtime.focus);
}

void close_from_detached(RuntimeLogRuntime& runtime)
{
    runtime.open = false;
    runtime.window.reset();
    runtime.focus.reset();
}

void close_from_main(RuntimeLogRuntime& runtime, gui::App& app)
{
    // Copied out first, because close_from_detached empties the record's window id.
    std::optional<gui::WindowId> closing = runtime.window;
    close_from_detached(runtime);
    if (!closing)
        return;
    if (gui::Window* window = app.window(*closing)) {
        // The geometry is read from the live window, so it is saved before remove_window.
        save_window_geometry(*window, app, runtime.data_root);
        window->remove_window();
    }
}

bool save_window_geometry(
    const gui::Window& window, const gui::App& app, const std::optional<std::filesystem::path>& data_root)
{
    // restored_placement reads with the same file name and limits, so the two must change
    // together.
    return place::save_place(data_root, PLACE_FILE, place::window_geometry(window, app), PLACE_LIMITS);
}

} // namespace runtime_log
