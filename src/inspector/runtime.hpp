// The element inspector's shared state on the UI thread, its hooks into the element layer's picking, the
// brain canvases' picks, and the copies it makes. One runtime per UI thread, shared by the windows.
#pragma once

#include "brain/inspector/snapshot.hpp"
#include "brain/inspector/target.hpp"
#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "gui/input/focus.hpp"
#include "gui/platform/inspector.hpp"
#include "window_host/host.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gui {
class Window;
}

namespace inspector {

/// Which window started the inspection.
enum class InspectorHost : uint8_t { Main, Ide, Brain, Git, Plan, Memory };

enum class OpenError : uint8_t { CouldNotOpen, ClosedBeforeActivation };
/// "CouldNotOpen", "ClosedBeforeActivation".
std::string_view open_error_text(OpenError error);

/// A brain canvas's pick at a window position.
using CanvasPick = std::function<std::optional<InspectTarget>(gui::Point)>;

/// The inspector window as the window host carries it: not in the application's table, as the inspection
/// opens it; its place is per host window.
extern const window_host::Kind KIND;

/// The inspection and its window's record: the host opens, keeps and closes the window, the inspector
/// gives its own steps (pinned or not, its place per host, the inspection ending with the window).
struct InspectorRuntime : window_host::Record {
    InspectorRuntime();
    gui::WindowOptions options(const window_host::Placement& placement) const override;
    bool save_place(const gui::Window& window, const gui::App& app) const override;
    /// The inspection ends with the window, and forgets the window it picked in.
    void forget() override;
    /// Focus goes back to the window that was picked in.
    void closed(gui::App& app) override;

    std::string mode;
    std::optional<std::string> last_copy;
    std::optional<gui::Instant> copied_until;
    std::optional<InspectTarget> hover;
    std::optional<InspectTarget> locked;
    std::optional<gui::FocusHandle> main_focus;
    /// The inspector window's focus handle and the window: the record's.
    std::optional<gui::FocusHandle>& detached_focus = focus;
    std::map<gui::WindowId, CanvasPick> canvases;
    /// The last state the element layer reported per element, keyed by `element_key`.
    std::map<std::string, gui::DivInspectorState> element_states;
    std::optional<gui::WindowId> pick_window;
    std::optional<gui::WindowId>& detached_window = window;
    std::optional<BrainPickSnapshot> brain_snapshot;
    bool active = false;
    std::array<bool, 6> pinned { false, true, true, true, true, true };
    bool picking = false;
    bool just_locked = false;
    bool copy_pending = false;
    InspectorHost host = InspectorHost::Main;
    // `data_root`, the record's: where the placement files live; none: nothing is read or written.

    bool host_pinned() const { return pinned[size_t(host)]; }
};
using RuntimeHandle = std::shared_ptr<InspectorRuntime>;

RuntimeHandle new_handle(std::string mode);
/// The installed runtime; one made with `mode` and installed when there is none.
RuntimeHandle ensure_installed(gui::App& app, std::string mode);
/// Hooks `runtime` into the element layer: the state recorder, the renderer and the pickable filter.
void install(gui::App& app, RuntimeHandle runtime);
/// The installed runtime, if any.
RuntimeHandle installed(gui::App& app);

void set_mode(InspectorRuntime& runtime, std::string mode);
/// Whether an inspection is open and picks in `window`.
bool targets(const InspectorRuntime& runtime, gui::WindowId window);
void begin_picking(InspectorRuntime& runtime);
void set_main_focus(InspectorRuntime& runtime, std::optional<gui::FocusHandle> focus);
void set_detached_focus(InspectorRuntime& runtime, std::optional<gui::FocusHandle> focus);

/// Writes the Markdown with its JSON to the clipboard and notes it as the last copy for 2 s.
void copy_target(const RuntimeHandle& runtime, const InspectTarget& target, gui::App& app);
/// Copies `hover` while picking, else `locked`; nothing without a target.
void copy_current(const RuntimeHandle& runtime, gui::App& app);
/// The copy of a pick click: `locked`, else `hover` (which becomes locked); without either the copy waits
/// for the next lock.
void copy_pick(const RuntimeHandle& runtime, gui::App& app);

/// The key of an element in `element_states`: global id, site and instance.
std::string element_key(const gui::InspectorElementId& id);
/// Elements the kit's window root and toast layer build are never picked.
bool pickable(const gui::InspectorElementId& id);
/// A creation site as the copy names it: from the repository's root as "orvilan-desktop/...", else
/// "external/{file name}", else "external/unknown-source".
std::string relative_source_path(std::string_view path);
/// The target of the element layer's active element in `window`.
std::optional<InspectTarget> resolve_target(const RuntimeHandle& runtime, gui::Window& window, gui::App& app);
/// Runs after every frame of a window whose inspector is on: follows the pointer, locks on the click,
/// makes a pending copy and redraws the inspector window.
void renderer_hook(const RuntimeHandle& runtime, gui::Window& window, gui::App& app);

void register_canvas(InspectorRuntime& runtime, gui::WindowId window, CanvasPick pick);
void unregister_canvas(InspectorRuntime& runtime, gui::WindowId window);
/// Kept only while an inspection is open.
void publish_brain_snapshot(InspectorRuntime& runtime, BrainPickSnapshot snapshot);
void clear_brain_snapshot(InspectorRuntime& runtime);

/// The outcome of `open_or_restart`: `opened` when a new inspector window opened, else picking restarted
/// in the open one.
struct OpenOutcome {
    std::optional<OpenError> error;
    bool opened = false;
};
/// Starts an inspection from `window` for `host`, or restarts picking when one from the same host is open.
OpenOutcome open_or_restart(const RuntimeHandle& runtime, gui::Window& window, gui::FocusHandle focus,
    InspectorHost host, gui::App& app);

/// A pointer release in `window` while it may be picking: ends the pick; a pick of the window's own
/// inspector button (`button_id`) restarts the inspection, else, with `copies`, the pick is copied.
/// True when the release belonged to the inspector.
bool pick_click(const RuntimeHandle& runtime, gui::Window& window, std::string_view button_id, bool copies,
    gui::FocusHandle focus, gui::App& app);

/// Redraws the inspector window, when open.
void refresh_detached_window(const RuntimeHandle& runtime, gui::App& app);
/// Switches picking off in the pick window when that is not `window`.
void release_other_window(const RuntimeHandle& runtime, gui::WindowId window, gui::App& app);
/// A host window closes: ends the inspection that picks in it, if one does.
void release_window(gui::Window& window, gui::App& app);
/// Ends the inspection from `window`, and its window goes; true when anything was open there.
bool close(const RuntimeHandle& runtime, gui::Window& window, gui::App& app);

/// The host of the detached windows by the label a window inspects under: "IDE", "BRAIN", "GIT", "PLAN",
/// "MEMORY"; Main for any other.
InspectorHost host_of(std::string_view mode);

} // namespace inspector
