#include "window_host/host.hpp"

#include "chrome/titlebar.hpp"
#include "gui/input/keymap.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"
#include "shell/app_paths.hpp"
#include "shell/frame_trace.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"
#include "window_host/titlebar.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <vector>

namespace window_host {

struct Hosting {
    static void keep_place(const RecordHandle& record, gui::Window& window)
    {
        record->m_saved = {};
        record->m_keeping = window.observe_bounds([weak = std::weak_ptr(record)](
                                                      gui::Window& moved, gui::App& app) {
            RecordHandle kept = weak.lock();
            if (!kept || kept->window != moved.id())
                return;
            const PlaceRule& rule = kept->kind().place;
            kept->m_saved.save_if_changed(window_geometry(moved, app), [&](const WindowGeometry& geometry) {
                return save_place(kept->data_root, rule.file, geometry, rule.limits);
            });
        });
    }
    static void forget(Record& record)
    {
        record.m_keeping = {};
        record.m_saved = {};
    }
};

namespace {

struct InstalledInspector {
    InspectorHook hook;
};

void release_inspector(gui::Window& window, gui::App& app)
{
    if (const InspectorHook* hook = inspector(app); hook && hook->release)
        hook->release(window, app);
}

/// The steps of every close but the removal: the inspector lets go, the window's own steps, its place.
void let_go(Record& record, gui::Window& window, gui::App& app)
{
    release_inspector(window, app);
    record.closing(window, app);
    save_window_geometry(window, app, record.kind().place, record.data_root);
}

Result<gui::WindowId> open_at(const RecordHandle& record, gui::App& app, const Placement& placement)
{
    gui::WindowOptions options = record->options(placement);
    auto opened = app.open_window<gui::kit::Root>(std::move(options), [&](gui::Window& window, gui::App& cx) {
        // Filled first: the bounds reported while the window first shows find the record on it.
        record->open = true;
        record->window = window.id();
        record->focus = record->make_focus(cx);
        window.on_should_close([record](gui::Window& closing, gui::App& a) {
            if (a.is_quitting())
                return true;
            // Counted before this window goes.
            const size_t windows = app_windows(a);
            let_go(*record, closing, a);
            if (record->window == closing.id())
                close_from_detached(*record);
            if (record->standalone && windows <= 1)
                a.quit();
            return true;
        });
        if (record->kind().tour)
            record->tour = onboarding::layer::TourLayer::make(cx, *record->kind().tour,
                { record->kind().tour_without.begin(), record->kind().tour_without.end() });
        if (record->keeps_place_as_it_moves())
            Hosting::keep_place(record, window);
        return record->make_root(window, cx);
    });
    if (!opened)
        return std::move(opened).error();
    ui::glass::clear_root(opened->id(), app);
    if (!app.window(opened->id()))
        return Error(gui::WINDOW_NOT_FOUND);
    record->window = opened->id();
    record->opened(app);
    return opened->id();
}

/// The records of a stand-alone run: the window's, and those of the neighbours it opens.
struct RunRecords {
    std::vector<RecordHandle> all;
    std::map<std::string, RecordHandle, std::less<>> by_key;
    std::span<const Kind* const> kinds;
    /// What the run's records are made with; its lookup reaches this table weakly, as the records hold it.
    Services services;

    RecordHandle add(const Kind& kind)
    {
        RecordHandle made = kind.make_record(services);
        by_key.emplace(std::string(kind.key), made);
        all.push_back(made);
        return made;
    }
    RecordHandle find(std::string_view key)
    {
        if (auto found = by_key.find(key); found != by_key.end())
            return found->second;
        for (const Kind* kind : kinds)
            if (kind->key == key && kind->make_record)
                return add(*kind);
        return nullptr;
    }
};

} // namespace

Record::Record(const Kind& kind, std::optional<std::filesystem::path> data_root_in)
    : data_root(std::move(data_root_in))
    , m_kind(&kind)
{
}

Record::~Record() = default;

gui::FocusHandle Record::make_focus(gui::App& app)
{
    return app.focus_handle();
}

Placement Record::placement(const gui::App& app, std::optional<gui::DisplayId> preferred) const
{
    return restored_placement(app, preferred, kind().place, data_root);
}

gui::WindowOptions Record::options(const Placement& placement) const
{
    gui::WindowOptions options;
    if (kind().tool_options) {
        options
            = ui::chrome::tool_window_options(placement.bounds, std::string(kind().title), kind().min_size);
    } else {
        options.title = std::string(kind().title);
        options.bounds.restore = placement.bounds;
        options.min_size = kind().min_size;
    }
    options.bounds.state = gui::WindowBounds::State::Windowed;
    options.display = placement.display;
    return options;
}

Result<gui::WindowId> open_detached_window(
    const RecordHandle& record, gui::App& app, std::optional<gui::DisplayId> preferred)
{
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    ORVILAN_TRY(record->prepare(app));
    return open_at(record, app, record->placement(app, preferred));
}

void focus_detached_window(const Record& record, gui::App& app)
{
    if (!record.window || !record.focus)
        return;
    gui::Window* window = app.window(*record.window);
    if (!window)
        return; // gone already: nothing to bring forward
    window->activate_window();
    window->focus(*record.focus);
}

Result<void> show(const RecordHandle& record, const gui::Window& caller, gui::App& app, bool standalone)
{
    if (!record->open) {
        auto display = caller.display(app);
        record->standalone = standalone;
        ORVILAN_TRY(open_detached_window(record, app, display ? std::optional(display->id) : std::nullopt));
    }
    focus_detached_window(*record, app);
    return {};
}

void close_from_detached(Record& record)
{
    record.open = false;
    record.window.reset();
    record.focus.reset();
    record.tour.reset();
    Hosting::forget(record);
    record.forget();
}

void close_from_main(Record& record, gui::App& app)
{
    std::optional<gui::WindowId> closing = record.window;
    gui::Window* window = closing ? app.window(*closing) : nullptr;
    if (window)
        let_go(record, *window, app);
    close_from_detached(record);
    if (window)
        window->remove_window();
}

void close_from_window(Record& record, gui::Window& window, gui::App& app)
{
    const size_t windows = app_windows(app);
    let_go(record, window, app);
    if (record.window == window.id())
        close_from_detached(record);
    const bool last = record.standalone && windows < 2;
    window.remove_window();
    if (last)
        app.quit();
}

size_t app_windows(const gui::App& app)
{
    size_t count = 0;
    for (gui::WindowId id : app.windows()) {
        const gui::Window* window = app.window(id);
        if (window && window->options().kind != gui::WindowKind::PopUp)
            ++count;
    }
    return count;
}

// --- The inspector

void install_inspector(gui::App& app, InspectorHook hook)
{
    app.set_global(InstalledInspector { std::move(hook) });
}

const InspectorHook* inspector(gui::App& app)
{
    if (!app.has_global<InstalledInspector>())
        return nullptr;
    return &app.global<InstalledInspector>().hook;
}

bool inspecting(const gui::Window& window, gui::App& app)
{
    const InspectorHook* hook = inspector(app);
    return hook && hook->targets && hook->targets(window, app);
}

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
    if (!hook->start)
        return std::nullopt;
    std::optional<std::string> failed = hook->start(window, *record.focus, record.kind().inspector_mode, app);
    if (!failed)
        return std::nullopt;
    return "INSPECTOR COULD NOT OPEN (" + *failed + ")";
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
    std::string key = keystroke.key;
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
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

bool pick_release(const Record& record, std::string_view button, gui::Window& window, gui::App& app)
{
    const InspectorHook* hook = inspector(app);
    return hook && hook->pick_release && record.focus
        && hook->pick_release(window, button, *record.focus, app);
}

// --- The whole application

std::pair<Placement, Placement> side_by_side(
    DisplaySet set, Placement beside, Placement window, gui::Size beside_least, gui::Size window_least)
{
    if (!overlaps(beside.bounds, window.bounds))
        return { beside, window };
    const gui::DisplayInfo* display = nullptr;
    for (const gui::DisplayInfo& candidate : set.displays)
        if (window.display && candidate.id == *window.display)
            display = &candidate;
    if (!display)
        return { beside, window };
    const gui::Bounds& work = display->visible_bounds;
    gui::Bounds left = beside.bounds, right = window.bounds;
    if (left.size.width + right.size.width > work.size.width) {
        left.size.width = std::max(beside_least.width, work.size.width / 2);
        right.size.width = work.size.width - left.size.width;
    }
    left.origin.x = work.origin.x + (work.size.width - left.size.width - right.size.width) / 2;
    right.origin.x = left.origin.x + left.size.width;
    return { { fit_into(left, work, beside_least), display->id },
        { fit_into(right, work, window_least), display->id } };
}

Result<RecordHandle> start_standalone(gui::App& app, const Standalone& run, const Services& services)
{
    auto records = std::make_shared<RunRecords>();
    records->kinds = run.kinds;
    records->services = services;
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
        for (const RecordHandle& record : records->all)
            if (record->open)
                close_from_main(*record, a);
        a.quit();
    };
    app.on_action<Quit>([quit](const Quit&, gui::App& a) { quit(a); });
    app.on_end_requested([quit](gui::App& a) { quit(a); });

    auto make = [&](const Kind& kind) {
        RecordHandle record = records->add(kind);
        record->standalone = true;
        return record;
    };
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    RecordHandle record = make(*run.kind);
    const std::string failed = std::string(run.kind->key) + " window could not open: ";
    if (auto ready = record->prepare(app); !ready)
        return Error(failed + ready.error().text());
    Placement place = record->placement(app, std::nullopt);
    if (run.beside) {
        RecordHandle beside = make(*run.beside);
        Placement beside_place = beside->placement(app, std::nullopt);
        std::vector<gui::DisplayInfo> displays = app.displays();
        auto primary = app.primary_display();
        std::tie(beside_place, place)
            = side_by_side({ displays, primary ? std::optional(primary->id) : std::nullopt }, beside_place,
                place, run.beside->min_size, run.kind->min_size);
        Result<void> ready = beside->prepare(app);
        Result<gui::WindowId> opened = ready ? open_at(beside, app, beside_place) : std::move(ready).error();
        if (!opened)
            std::fprintf(stderr, "orvilan-desktop: %s window could not open: %s\n",
                std::string(run.beside->key).c_str(), opened.error().text().c_str());
    }
    auto opened = open_at(record, app, place);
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
        app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
        if (run.setup)
            run.setup(app);
        else
            gui::kit::init(app, gui::kit::Theme {});
        frame_trace::start(app);
        ui::motion::follow_system(app);
        Services services { runtime_log::RuntimeLogStore::create(), app_paths::data_root(), {} };
        auto started = start_standalone(app, run, services);
        if (!started) {
            std::fprintf(stderr, "orvilan-desktop: %s\n", started.error().text().c_str());
            failed = true;
            if (app_windows(app) == 0)
                app.quit();
            return;
        }
        // The record lives as long as the application: the window's handlers hold it too.
        app.set_global(*started);
        if (gui::Window* window = app.window(*(*started)->window))
            window->activate_window();
    });
    // The window could not open: a failure, whatever the event loop returned.
    return failed ? FAILED_TO_OPEN : code;
}

} // namespace window_host
