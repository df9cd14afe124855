// Where the one canvas view lives: in the main window, in a detached canvas window, or alone in the
// "--canvas" run. The runtime record says which; the hand-overs move the view without rebuilding it and
// save it as it goes. UI thread only.
#pragma once

#include "canvas/view/canvas_view.hpp"

#include "discovery/onboarding_view/layer.hpp"
#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/input/focus.hpp"
#include "gui/platform/window.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace canvas::window {

inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Canvas";
inline constexpr std::string_view PLACE_FILE = "canvas-window.json";
inline constexpr gui::Size MIN_SIZE { 720, 480 };

struct CanvasRuntime {
    std::optional<gui::FocusHandle> focus;
    std::optional<gui::WindowId> window;
    std::optional<gui::WeakEntity<view::CanvasView>> view;
    /// The canvas window holds the view.
    bool detached = false;
    std::optional<std::filesystem::path> data_root;
    /// The main window's view on its way into the canvas window; taken when the window opens, left here
    /// for the main window to take back when it cannot.
    std::optional<gui::Entity<view::CanvasView>> handover;
};
using RuntimeHandle = std::shared_ptr<CanvasRuntime>;

/// This UI thread's record, made on first use: every caller sees the same one.
RuntimeHandle shared_handle();

/// The canvas window's root: the title bar above the view.
class CanvasWindow : public gui::Render<CanvasWindow> {
public:
    explicit CanvasWindow(gui::Entity<view::CanvasView> view_in)
        : canvas(std::move(view_in))
    {
    }
    gui::AnyElement render(gui::Window& window, gui::Context<CanvasWindow>& cx) override;

    gui::Entity<view::CanvasView> canvas;
    /// The canvas tour without its step on the main window's layout switch, drawn over the window.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;
};

/// Opens the canvas window on its remembered place (on `display` when it has none) holding `view`, or a
/// new view when none is given. The window system's error when it cannot open; the runtime is then
/// untouched.
Result<gui::WindowId> open_detached_window(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> display, bool standalone,
    std::optional<gui::Entity<view::CanvasView>> given, const view::ViewOptions& options);
/// The view back from the canvas window for the main window, saved and re-homed; the window keeps its
/// place and goes. None when the canvas window does not hold the view.
std::optional<gui::Entity<view::CanvasView>> take_from_window(const RuntimeHandle& runtime, gui::App& app);
/// The main window is closing: the view is saved, the window keeps its place and goes.
void close_from_main(const RuntimeHandle& runtime, gui::App& app);
/// The canvas window closed itself.
void close_from_detached(CanvasRuntime& runtime);
void focus_detached_window(gui::App& app, const CanvasRuntime& runtime);

} // namespace canvas::window
