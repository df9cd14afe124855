/*
 * Opens, places, focuses and closes detached windows, each through a shared Record that is emptied
 * at the close and can be opened again. open_detached_window_at fills the record while the window
 * is being made; a close by the user and one by close_from_main both run let_go while the window
 * still exists, then Hosting::forget. A record marked standalone belongs to a run that quits the
 * app when the user closes its last window. The inspector is an optional hook kept as an app
 * global, and the functions that use it do nothing when it is not installed.
 */
#include "window_host/host.hpp"

#include "chrome/titlebar.hpp"
#include "gui/platform/window.hpp"
#include "shell/frame_trace.hpp"
#include "ui/glass.hpp"
#include "window_host/titlebar.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

namespace window_host {

struct Hosting {
    static void keep_place(const RecordHandle& record, gui::Window& window)
    {
        // Starts afresh, so the first geometry of a reopened window is not compared with the last
        // one of the window before.
        record->m_saved = {};
        // The record stores this subscription, so a strong handle in the callback would form a
        // cycle that keeps the record alive.
        record->m_keeping
            = window.observe_bounds([weak = std::weak_ptr(record)](gui::Window& moved, gui::App& app) {
                  RecordHandle kept = weak.lock();
                  // After a close the record has no window id, and after a reopening it has
                  // another, so a late report from the old window saves nothing.
                  if (!kept || kept->window != moved.id())
                      return;
                  kept->m_saved.save_if_changed(window_geometry(moved, app),
                      [&](const WindowGeometry&) { return kept->save_place(moved, app); });
              });
    }
    // Undoes what opening put on the record. Emptying m_keeping ends the bounds watch, and the
    // record's own forget runs last, when window and focus are already cleared.
    static void forget(Record& record)
    {
        record.open = false;
        record.window.reset();
        record.focus.reset();
        record.tour.reset();
        record.m_keeping = {};
        record.forget();
    }
};
namespace {

/// The steps of every close but the removal: the inspector lets go, the window's own steps, its place.
void let_go(Record& record, gui::Window& window, gui::App& app)
{
    if (const InspectorHook* hook = inspector(app); hook && hook->release)
        hook->release(window, app);
    frame_trace::set_window_name(window.id(), std::nullopt);
    record.closing(window, app);
    // The place is saved last but still before the removal, because the geometry is read from the
    // live window.
    record.save_place(window, app);
}

/// The user's close or the window's own, but the removal: true when it was its stand-alone run's last.
bool close_by_user(Record& record, gui::Window& window, gui::App& app)
{
    let_go(record, window, app);
    // Counted once what went with it (the inspector window) has gone; this one still counts.
    const bool last = record.standalone && app_windows(app) <= 1;
    // A record that already points to another window is left as it is. closed runs before forget,
    // so it still finds the window id and focus on the record.
    if (record.window == window.id()) {
        record.closed(app);
        Hosting::forget(record);
    }
    return last;
}
} // namespace

// Meant for a record that is not open, which show_on checks first: window and focus are
// overwritten without a look. A failed prepare returns before a window is made.
Result<gui::WindowId> open_detached_window_at(
    const RecordHandle& record, gui::App& app, const Placement& placement)
{
    ORVILAN_TRY(record->prepare(app));
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    gui::WindowOptions options = record->options(placement);
    auto opened = app.open_window<gui::kit::Root>(std::move(options), [&](gui::Window& window, gui::App& cx) {
        // Filled first: the bounds reported while the window first shows find the record on it.
        record->open = true;
        record->window = window.id();
        record->focus = record->make_focus(cx);
        // The handler holds the record strongly, so the record lasts as long as the handler does.
        // During a quit the closing steps and a second quit are skipped; true lets the window
        // close in either case.
        window.on_should_close([record](gui::Window& closing, gui::App& a) {
            if (!a.is_quitting() && close_by_user(*record, closing, a))
                a.quit();
            return true;
        });
        if (record->kind().tour)
            record->tour = onboarding::layer::TourLayer::make(cx, *record->kind().tour,
                { record->kind().tour_without.begin(), record->kind().tour_without.end() });
        if (record->kind().keeps_place_as_it_moves)
            Hosting::keep_place(record, window);
        if (record->kind().keys_at_once)
            window.focus(*record->focus);
        return record->kind().body(*record, window, cx);
    });
    if (!opened)
        return std::move(opened).error(); // no window was made: the record is as it was
    // Gone at once (closed as it was made): the record forgets what it took from it.
    if (!app.window(opened->id())) {
        Hosting::forget(*record);
        return Error(gui::WINDOW_NOT_FOUND);
    }
    ui::glass::clear_root(opened->id(), app);
    frame_trace::set_window_name(opened->id(), std::string(record->kind().key));
    record->opened(app);
    return opened->id();
}

// Keeps a pointer to kind, not a copy, so the Kind must outlive the record.
Record::Record(const Kind& kind, std::optional<std::filesystem::path> data_root_in)
    : data_root(std::move(data_root_in))
    , m_kind(&kind)
{
}

gui::FocusHandle Record::make_focus(gui::App& app)
{
    return app.focus_handle();
}

Placement Record::placement(const gui::App& app, std::optional<gui::DisplayId> preferred) const
{
    return restored_placement(app, preferred, kind().place, data_root);
}

bool Record::save_place(const gui::Window& window, const gui::App& app) const
{
    return save_window_geometry(window, app, kind().place, data_root);
}

gui::WindowOptions Record::options(const Placement& placement) const
{
    gui::WindowOptions options = ui::chrome::tool_window_options(
        placement.bounds, std::string(kind().title), kind().place.least_size);
    if (!kind().tool_options)
        options.background = gui::WindowOptions {}.background;
    options.display = placement.display;
    return options;
}

Result<gui::WindowId> open_detached_window(
    const RecordHandle& record, gui::App& app, std::optional<gui::DisplayId> preferred)
{
    return open_detached_window_at(record, app, record->placement(app, preferred));
}

bool focus_detached_window(const Record& record, gui::App& app, bool activate)
{
    // The id may outlast its window, so it is looked up at each call; a missing id or focus handle
    // counts as gone too.
    gui::Window* window = record.window && record.focus ? app.window(*record.window) : nullptr;
    if (!window)
        return false; // gone already: nothing to bring forward
    if (activate)
        window->activate_window();
    window->focus(*record.focus);
    return true;
}

Result<void> show_on(const RecordHandle& record, gui::App& app, std::optional<gui::DisplayId> display,
    std::optional<bool> standalone)
{
    // The standalone argument takes effect just when the window is opened here: one already open
    // keeps its flag, and an empty argument keeps the record's.
    if (!record->open) {
        record->standalone = standalone.value_or(record->standalone);
        ORVILAN_TRY(open_detached_window(record, app, display));
    }
    focus_detached_window(*record, app);
    return {};
}

std::optional<Neighbour> neighbour(
    const Services& services, std::string_view key_in, std::weak_ptr<const Record> owner)
{
    if (!services.neighbour)
        return std::nullopt;
    // Looks the record up at each use instead of once, so a neighbour made later is found and this
    // closure keeps none alive.
    auto find = [find = services.neighbour, key = std::string(key_in)] { return find(key); };
    auto window = [find]() -> std::optional<gui::WindowId> {
        RecordHandle record = find();
        return record && record->open ? record->window : std::nullopt;
    };
    return Neighbour { [window] { return window().has_value(); },
        [find, key = std::string(key_in), owner](gui::App& app, std::optional<gui::DisplayId> display) {
            // With the owner gone there is nothing to do, and that counts as success. With the
            // owner alive but no record found, the caller gets an error. Otherwise the neighbour
            // is shown, and if it has to be opened it takes the owner's standalone flag.
            auto opener = owner.lock();
            RecordHandle record = opener ? find() : nullptr;
            if (!record)
                return opener ? Result<void>(Error("the " + key + " window is not available yet"))
                              : Result<void>();
            return show_on(record, app, display, opener->standalone);
        },
        window };
}

std::optional<gui::DisplayId> display_of(const gui::Window& window, const gui::App& app)
{
    std::optional<gui::DisplayInfo> display = window.display(app);
    return display ? std::optional(display->id) : std::nullopt;
}

std::vector<RecordHandle> make_records(std::span<const Kind* const> kinds, Services services, bool neighbours)
{
    // Weak: a window that finds its neighbours through the lookup must not keep them alive.
    auto made = std::make_shared<std::vector<std::weak_ptr<Record>>>();
    // Set before the loop below, since each record is given services as it is made. The list
    // behind the lookup is shared and filled afterwards, so the first record can find later ones
    // once they exist.
    if (neighbours)
        services.neighbour = [made](std::string_view key) -> RecordHandle {
            for (const std::weak_ptr<Record>& weak : *made)
                if (RecordHandle record = weak.lock(); record && record->kind().key == key)
                    return record;
            return nullptr;
        };
    std::vector<RecordHandle> records;
    for (const Kind* kind : kinds)
        made->push_back(records.emplace_back(kind->make_record(services)));
    return records;
}

void close_from_main(Record& record, gui::App& app)
{
    gui::Window* window = record.window ? app.window(*record.window) : nullptr;
    if (window)
        let_go(record, *window, app);
    // forget clears the window id, so the window was looked up beforehand and is removed through
    // that pointer. It also runs when there is no window, to clear a record whose window is gone.
    Hosting::forget(record);
    if (window)
        window->remove_window();
}

size_t app_windows(const gui::App& app)
{
    // Windows already closing and pop-ups are not counted, so neither keeps a stand-alone run from
    // ending.
    return size_t(std::ranges::count_if(app.windows(), [&](gui::WindowId id) {
        const gui::Window* window = app.window(id);
        return window && !window->is_closing() && window->options().kind != gui::WindowKind::PopUp;
    }));
}

void install_inspector(gui::App& app, InspectorHook hook)
{
    app.set_global(std::move(hook));
}

const InspectorHook* inspector(gui::App& app)
{
    return app.has_global<InspectorHook>() ? &app.global<InspectorHook>() : nullptr;
}

bool inspecting(const gui::Window& window, gui::App& app)
{
    const InspectorHook* hook = inspector(app);
    return hook && hook->targets && hook->targets(window, app);
}

// Gives a text just when a start failed; an empty answer covers started, stopped and nothing to
// do. A start that fails with "busy" gives "INSPECTOR COULD NOT OPEN (busy)".
std::optional<std::string> toggle_inspector(const Record& record, gui::Window& window, gui::App& app)
{
    const InspectorHook* hook = inspector(app);
    if (!hook || !record.focus)
        return std::nullopt;
    if (inspecting(window, app)) {
        if (hook->release)
            hook->release(window, app);
        return std::nullopt;
    }
    std::optional<std::string> failed
        = hook->start ? hook->start(window, *record.focus, record.kind().inspector_mode, app) : std::nullopt;
    return failed ? std::optional("INSPECTOR COULD NOT OPEN (" + *failed + ")") : std::nullopt;
}

std::optional<gui::Div> inspect_button(std::string_view id, const gui::Window& window, gui::App& app)
{
    if (!inspector(app))
        return std::nullopt;
    return control_button(id, "INSPECT (I)", inspecting(window, app));
}

InspectorKey inspector_key(
    const Record& record, const gui::Keystroke& keystroke, gui::Window& window, gui::App& app, bool letter)
{
    const InspectorHook* hook = inspector(app);
    if (!hook)
        return {};
    // Key names are lower case already.
    const std::string& key = keystroke.key;
    const gui::Modifiers& held = keystroke.modifiers;
    const bool plain = !held.control && !held.alt && !held.platform && !held.shift;
    if ((held.secondary() && held.shift && key == "e") || (plain && letter && key == "i")
        || (plain && key == "escape" && inspecting(window, app)))
        return { true, toggle_inspector(record, window, app) };
    if (held.secondary() && !held.shift && key == "c" && inspecting(window, app) && hook->copy) {
        hook->copy(app);
        return { true, std::nullopt };
    }
    return {};
}

gui::Handler<gui::MouseUpEvent> pick_release(std::weak_ptr<const Record> weak, std::string_view button)
{
    return [weak, button = std::string(button)](
               const gui::MouseUpEvent& event, gui::Window& window, gui::App& app) {
        const InspectorHook* hook = inspector(app);
        auto record = weak.lock();
        if (event.button == gui::MouseButton::Left && hook && hook->pick_release && record && record->focus
            && hook->pick_release(window, button, *record->focus, app))
            app.stop_propagation();
    };
}

void canvas_pick(gui::WindowId window, std::any pick, gui::App& app)
{
    const InspectorHook* hook = inspector(app);
    if (hook && hook->canvas)
        hook->canvas(window, std::move(pick), app);
}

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
    // A failure here is reported and the run goes on, since its own window is open by now.
    if (beside)
        if (auto opened = open_detached_window_at(beside, app, beside_place); !opened)
            std::fprintf(stderr, "orvilan-desktop: %s window could not open: %s\n",
                std::string(beside->kind().key).c_str(), opened.error().text().c_str());
    // The window beside it was opened later, so the focus is brought back to the run's own window.
    focus_detached_window(*window, app);
    return {};
}

// Records are closed before app.quit, while their windows still exist, so that each can save its
// place; the should-close handler skips those steps once a quit is under way. Null entries are
// passed over.
void quit(std::span<const RecordHandle> records, gui::App& app)
{
    for (const RecordHandle& record : records)
        if (record)
            close_from_main(*record, app);
    app.quit();
}

} // namespace window_host
