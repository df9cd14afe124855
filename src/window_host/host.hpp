// The host every detached window lives in. A kind of window registers what is its own (its place file,
// options, tour, the label it inspects under and the record that makes its view); the host does
// what they all share: placing the window and keeping its place, opening it on its display, focusing it,
// closing it from either side, the inspector's hold on it, and running it as the whole application. The
// host names no kind; the application hands it its table. UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/input/action.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/root.hpp"
#include "platform/result.hpp"
#include "shell/runtime_log/store.hpp"
#include "window_host/onboarding_view/layer.hpp"
#include "window_host/place.hpp"

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace window_host {

class Record;
using RecordHandle = std::shared_ptr<Record>;

/// What start-up hands every kind when it makes a record.
struct Services {
    std::shared_ptr<runtime_log::RuntimeLogStore> runtime_log;
    /// None: no window keeps its place.
    std::optional<std::filesystem::path> data_root;
    /// Another kind's record by its key, for a window that opens its neighbours; null when there is none.
    /// Asked when needed, so that records made later are found.
    std::function<RecordHandle(std::string_view key)> neighbour;
};

/// A kind of detached window as it registers with the host.
struct Kind {
    /// How sentences and log lines name it: "git" in "git window opened".
    std::string_view key;
    /// Its place file and sizes; the least size is the window's too.
    PlaceRule place;
    /// The system window title.
    std::string_view title;
    /// The tool windows' options (the glass preferences' background); else plain options.
    bool tool_options = true;
    /// The keys go to its focus handle as it opens, before its root is made.
    bool keys_at_once = false;
    /// It keeps its place on every move; else only when it closes.
    bool keeps_place_as_it_moves = true;
    /// Its tour, and the tour's anchors that this window does not have.
    const onboarding::tour::Tour* tour = nullptr;
    std::span<const std::string_view> tour_without;
    /// The inspector's label for this window ("GIT"); empty: the window has no INSPECT toggle.
    std::string_view inspector_mode;
    RecordHandle (*make_record)(const Services& services) = nullptr;
    /// The window's root over its view (`body<Runtime, View>`), made on its new window once the record's
    /// `focus` and `tour` are set. Its view paints the whole window: the kit's fill beneath it is cleared.
    gui::Entity<gui::kit::Root> (*body)(Record& record, gui::Window& window, gui::App& app) = nullptr;
};

/// A detached window's record: whether it is open, where it takes keyboard focus and where it keeps its
/// place. Shared by whoever opens the window and the window's own handlers; a kind derives its record
/// from it and gives the host the window's own steps.
class Record : public std::enable_shared_from_this<Record> {
public:
    explicit Record(const Kind& kind, std::optional<std::filesystem::path> data_root = std::nullopt);
    virtual ~Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    const Kind& kind() const { return *m_kind; }

    std::optional<gui::WindowId> window;
    std::optional<gui::FocusHandle> focus;
    /// True from the moment the window's content is built until it closes.
    bool open = false;
    /// The window is the whole application (or was opened by one that is): closing it last quits.
    bool standalone = false;
    std::optional<std::filesystem::path> data_root;
    /// The open window's tour layer, made before its root.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;

    // --- The window's own steps
    /// Before the window opens; an error stops the opening.
    virtual Result<void> prepare(gui::App&) { return {}; }
    /// The focus handle the window takes; a new one by default.
    virtual gui::FocusHandle make_focus(gui::App& app);
    /// Where it opens: its place file over the displays.
    Placement placement(const gui::App& app, std::optional<gui::DisplayId> preferred) const;
    virtual gui::WindowOptions options(const Placement& placement) const;
    /// After it opened.
    virtual void opened(gui::App&) { }
    /// It goes, by the user or with the main window, after the inspector let go and before its place is
    /// saved.
    virtual void closing(gui::Window&, gui::App&) { }
    /// Writes its place: its kind's file by default. True when written or when nothing is to be written.
    virtual bool save_place(const gui::Window& window, const gui::App& app) const;
    /// The record forgets the window: what points into it goes.
    virtual void forget() { }
    /// It closed itself (the user, or its own controls), just before the record forgets it.
    virtual void closed(gui::App&) { }

private:
    friend struct Hosting;
    const Kind* m_kind;
    SavedGeometry m_saved;
    gui::Subscription m_keeping;
};

/// A kind's `make_record` for a window whose one record the application shares (`shared`), with the
/// run's data folder.
template <auto shared> RecordHandle shared_record(const Services& services)
{
    auto record = shared();
    record->data_root = services.data_root;
    return record;
}

/// The window's root over its view, which first takes the window's tour layer and starts its refresh
/// (those it has).
template <class View>
gui::Entity<gui::kit::Root> carry(
    gui::Entity<View> view, const Record& record, gui::Window& window, gui::App& app)
{
    view.update(app, [&](View& shown, gui::Context<View>& cx) {
        if constexpr (requires { shown.tour = record.tour; })
            shown.tour = record.tour;
        if constexpr (requires { shown.start_refresh(cx); })
            shown.start_refresh(cx);
    });
    return gui::kit::Root::wrap(view, window, app);
}

/// A kind's body: the view `View(record, window, cx)`, kept in the record's `view` when it has one, carried.
template <class Runtime, class View>
gui::Entity<gui::kit::Root> body(Record& record, gui::Window& window, gui::App& app)
{
    auto self = std::static_pointer_cast<Runtime>(record.shared_from_this());
    auto view = app.new_entity<View>([&](gui::Context<View>& cx) { return View(self, window, cx); });
    if constexpr (requires { self->view = view.downgrade(); })
        self->view = view.downgrade();
    return carry(view, record, window, app);
}

/// Opens the record's window at its place (`preferred`, the asking window's display, helps to choose the
/// display) and fills the record, which must be closed. The error says why it could not open; the record
/// is then closed still.
Result<gui::WindowId> open_detached_window(
    const RecordHandle& record, gui::App& app, std::optional<gui::DisplayId> preferred);
/// As `open_detached_window`, at a placement the caller chose (two windows laid side by side, a window
/// moved to another display).
Result<gui::WindowId> open_detached_window_at(
    const RecordHandle& record, gui::App& app, const Placement& placement);
/// Keyboard focus into the open window, brought to the front first when `activate`; false when none is
/// open.
bool focus_detached_window(const Record& record, gui::App& app, bool activate = true);
/// Focuses the open window, or opens it on `display` (for another window's button: the caller's, and as
/// part of the caller's stand-alone run when `standalone`) and focuses it.
Result<void> show_on(const RecordHandle& record, gui::App& app, std::optional<gui::DisplayId> display,
    std::optional<bool> standalone = std::nullopt);
/// Another kind's window that a window brings up (the live diff window's BRAIN, the brain window's git),
/// as its run provides it.
struct Neighbour {
    std::function<bool()> is_open;
    /// Opens it when closed (on `display`, as part of its opener's run), then focuses it.
    std::function<Result<void>(gui::App& app, std::optional<gui::DisplayId> display)> show;
    /// Its window while it is open.
    std::function<std::optional<gui::WindowId>()> window;
};
/// The neighbour `key` that `services` find, for `owner`'s buttons; none when they find no neighbours. Its
/// `show` does nothing once `owner` is gone and says "the {key} window is not available yet" when there is
/// no such record.
std::optional<Neighbour> neighbour(
    const Services& services, std::string_view key, std::weak_ptr<const Record> owner);
/// The display `window` is on, if any.
std::optional<gui::DisplayId> display_of(const gui::Window& window, const gui::App& app);
/// The records of `kinds`, each made with `services`; with `neighbours`, each finds the others as its
/// neighbours.
std::vector<RecordHandle> make_records(
    std::span<const Kind* const> kinds, Services services, bool neighbours = true);
/// The main window is closing: the window keeps its place and goes, without its close handler. (Its own
/// controls close it as the user does, through `gui::Window::request_close`.)
void close_from_main(Record& record, gui::App& app);
/// The windows that keep the application running: pop-ups (the cable overlay) and windows on their way
/// out do not count.
size_t app_windows(const gui::App& app);

// --- The inspector
/// The element inspector as the host reaches it; installed with the inspector, so that the host needs
/// none of it. A window has its INSPECT toggle while one is installed.
struct InspectorHook {
    /// Whether an inspection picks in `window`.
    std::function<bool(const gui::Window& window, gui::App& app)> targets;
    /// Starts an inspection from `window` under `mode`, or restarts it; the sentence of a failure.
    std::function<std::optional<std::string>(
        gui::Window& window, gui::FocusHandle focus, std::string_view mode, gui::App& app)>
        start;
    /// Ends the inspection that picks in `window`.
    std::function<void(gui::Window& window, gui::App& app)> release;
    /// A left release in `window` while it may pick: true when it was the inspector's (`button`: the
    /// window's INSPECT toggle, whose pick restarts the inspection).
    std::function<bool(gui::Window& window, std::string_view button, gui::FocusHandle focus, gui::App& app)>
        pick_release;
    /// COPY FOR AI of the current target.
    std::function<void(gui::App& app)> copy;
    /// Lets the inspection name the objects `window`'s own canvas draws (the brain window's cells):
    /// `pick` holds the inspector's canvas pick, which the host carries without knowing its types; an
    /// empty one drops the window's.
    std::function<void(gui::WindowId window, std::any pick, gui::App& app)> canvas;
};
void install_inspector(gui::App& app, InspectorHook hook);
/// None while no inspector is installed.
const InspectorHook* inspector(gui::App& app);
/// Whether an inspection picks in `window`.
bool inspecting(const gui::Window& window, gui::App& app);
/// INSPECT (I): picks in `window`, or ends the inspection that picks there. The notice a window shows
/// when it could not open: "INSPECTOR COULD NOT OPEN (…)".
std::optional<std::string> toggle_inspector(const Record& record, gui::Window& window, gui::App& app);
/// The window's INSPECT toggle (`id`), lit while it picks there; none while no inspector is installed.
std::optional<gui::Div> inspect_button(std::string_view id, const gui::Window& window, gui::App& app);
/// What a key did for the inspector: whether it took it, and the notice of a failed opening.
struct InspectorKey {
    bool taken = false;
    std::optional<std::string> notice;
};
/// The inspector's keys in a window: Ctrl+Shift+E toggles it (I too, where `letter`: no text field holds
/// the key), Escape ends the inspection that picks here, Ctrl+C copies its target while it does.
InspectorKey inspector_key(
    const Record& record, const gui::Keystroke& keystroke, gui::Window& window, gui::App& app, bool letter);
/// A window's capture-phase pointer release: the left release that ends a pick is the inspector's and goes
/// no further (`button`: the window's INSPECT toggle, see `InspectorHook::pick_release`).
gui::Handler<gui::MouseUpEvent> pick_release(std::weak_ptr<const Record> record, std::string_view button);
/// Gives the inspector `window`'s canvas pick (see `InspectorHook::canvas`); nothing while none is installed.
void canvas_pick(gui::WindowId window, std::any pick, gui::App& app);

// --- The whole application
/// The exit code of a run whose window could not open.
inline constexpr int FAILED_TO_OPEN = 4;

/// Opens `window` as the whole application, and `beside` (when given) beside it ("--studio"; its failure is
/// said and not fatal). Every one of the run's `records` is part of it: closing its window last quits. The
/// sentence why `window` could not open ("{key} window could not open: {}"); none is then left up.
Result<void> start_standalone(gui::App& app, std::span<const RecordHandle> records,
    const RecordHandle& window, const RecordHandle& beside = nullptr);
/// The application quits: every window keeps its place and goes as it does with the main window.
void quit(std::span<const RecordHandle> records, gui::App& app);
} // namespace window_host
