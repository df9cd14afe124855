// The element inspector from the main window: opening, restarting and closing it, the pick release, and
// the picks of the brain stage.
#include "app/desktop_app.hpp"

#include "brain/inspector/snapshot.hpp"
#include "brain/rarar/inspect.hpp"
#include "brain/render/canvas.hpp"
#include "gui/platform/inspector.hpp"
#include "gui/platform/window.hpp"
#include "inspector/lifecycle.hpp"
#include "inspector/runtime.hpp"

#include <span>

namespace app {

using runtime_log::RuntimeLogCategory;
using runtime_log::RuntimeLogLevel;

// False without a runtime; otherwise true when the runtime's inspector is aimed at this particular
// window.
bool DesktopApp::inspector_targets(const gui::Window& window) const
{
    return inspector_runtime && inspector::targets(*inspector_runtime, window.id());
}

// Either sign counts as on: the runtime aiming at this window, or the platform's inspector being
// active in it. Testing both lets the toggle close an inspector that only one of them knows about.
void DesktopApp::toggle_inspector(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (inspector_targets(window) || gui::inspector_on(window))
        close_inspector(window, cx);
    else
        open_or_restart_inspector(window, cx);
}

// One call covers both cases. An outcome without an error tells by opened whether the inspector is
// new or only began picking again, and the log line follows that. The window is notified after a
// failure as well.
void DesktopApp::open_or_restart_inspector(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (!inspector_runtime)
        return;
    auto outcome = inspector::open_or_restart(
        inspector_runtime, window, focus_handle, inspector::InspectorHost::Main, cx);
    if (!outcome.error)
        record(RuntimeLogLevel::Info, RuntimeLogCategory::Inspector,
            outcome.opened ? "element inspector opened" : "element inspector picking restarted");
    else
        record(RuntimeLogLevel::Error, RuntimeLogCategory::Inspector,
            *outcome.error == inspector::OpenError::ClosedBeforeActivation
                ? "element inspector closed before activation"
                : "element inspector could not open");
    cx.notify();
}

// Logs only when close reports that it closed something, but notifies in either case.
void DesktopApp::close_inspector(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (!inspector_runtime)
        return;
    if (inspector::close(inspector_runtime, window, cx))
        record(RuntimeLogLevel::Info, RuntimeLogCategory::Inspector, "element inspector closed");
    cx.notify();
}

// Returns whether the inspector took the release; false means the click is still free for its
// usual use.
bool DesktopApp::inspector_pick_release(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (!inspector_runtime)
        return false;
    // The main window copies on its copy key or COPY FOR AI, not on the pick.
    bool taken
        = inspector::pick_click(inspector_runtime, window, "activity-inspector", false, focus_handle, cx);
    if (taken)
        cx.notify();
    return taken;
}

// Registers a hit test for this window, which turns a point into a target on the brain stage. The
// callback does not capture this: it copies the stage handle and holds the classic inspector
// weakly, so the registration does not keep that inspector alive.
void DesktopApp::register_inspector_canvas(gui::Window& window)
{
    if (!inspector_runtime)
        return;
    inspector::register_canvas(*inspector_runtime, window.id(),
        [stage = stage_inspect, classic = std::weak_ptr<render::CanvasInspector>(brain_inspector)](
            gui::Point at) -> std::optional<inspector::InspectTarget> {
            std::optional<inspector::InspectTarget> target;
            // Remembers that the stage supplied an atlas, apart from whether anything was hit. A
            // miss on the atlas thus returns empty instead of falling through to the Classic
            // geometry.
            bool atlas = false;
            stage->read([&](const std::optional<StageInspect>& inspect) {
                if (!inspect)
                    return;
                atlas = true;
                // The scene is read inside the model's read because the hit test needs both
                // together. An empty model leaves the target empty.
                inspect->model->read([&](const rarar::models::SharedModel& model) {
                    if (!model)
                        return;
                    inspect->scene->read([&](const rarar::render::RararScene& scene) {
                        target = rarar::inspect::rarar_target(scene, *model, { at.x, at.y });
                    });
                });
            });
            if (atlas)
                return target;
            // The Classic canvas publishes its geometry while it picks.
            auto held = classic.lock();
            // Nothing can be picked once the inspector is gone or while it holds no geometry.
            if (!held || !held->geometry)
                return std::nullopt;
            std::span<const fixture::SignalVisual> signals;
            // Without live signals the span stays empty, and the snapshot is built from the
            // geometry alone.
            if (held->live_signals)
                signals = *held->live_signals;
            // The snapshot is built anew for each hit test, so it uses the geometry and signals
            // held at that moment.
            return inspector::BrainPickSnapshot::from_geometry(held->geometry, signals).hit_test(at.x, at.y);
        });
}

} // namespace app
