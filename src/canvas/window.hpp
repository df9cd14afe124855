// Where the one canvas view lives: in the main window, in a detached canvas window that the window host
// carries, or alone in the "--canvas" run. The runtime record says which; the hand-overs move the view
// without rebuilding it and save it as it goes. UI thread only.
#pragma once

#include "canvas/view/canvas_view.hpp"

#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/input/focus.hpp"
#include "gui/platform/window.hpp"
#include "platform/result.hpp"
#include "window_host/host.hpp"
#include "window_host/onboarding_view/layer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace canvas::window {

inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Canvas";
inline constexpr std::string_view PLACE_FILE = "canvas-window.json";
inline constexpr gui::Size MIN_SIZE { 720, 480 };

/// The kind: "--canvas", the canvas tour without its step on the main window's layout switch; it keeps
/// its place only when it closes.
extern const window_host::Kind KIND;
/// The canvas tour, shown by this window and by the main window in Canvas mode, whose layout switch is
/// its last step.
extern const onboarding::tour::Tour TOUR;

struct CanvasRuntime : window_host::Record {
    explicit CanvasRuntime(std::optional<std::filesystem::path> data_root = std::nullopt)
        : window_host::Record(KIND, std::move(data_root))
    {
    }
    /// The view the window shows, handed over or new; its focus handle is the window's.
    gui::FocusHandle make_focus(gui::App& app) override;
    /// The view `make_focus` made or took, for the window's root.
    gui::Entity<view::CanvasView> take_shown() { return *std::exchange(m_shown, std::nullopt); }
    /// The view is saved as it goes.
    void closing(gui::Window& window, gui::App& app) override;
    void forget() override { view.reset(); }

    std::optional<gui::WeakEntity<view::CanvasView>> view;
    /// The main window's view on its way into the canvas window; taken when the window opens, left here
    /// for the main window to take back when it cannot.
    std::optional<gui::Entity<view::CanvasView>> handover;
    /// The options of a view the window makes (with the record's data folder); the profile's by default.
    std::function<view::ViewOptions(bool standalone, const std::optional<std::filesystem::path>& data_root)>
        view_options;

private:
    std::optional<gui::Entity<view::CanvasView>> m_shown;
};
using RuntimeHandle = std::shared_ptr<CanvasRuntime>;

/// This UI thread's record, made on first use: every caller sees the same one.
RuntimeHandle shared_handle();

/// The canvas window's root: the title bar above the view.
class CanvasWindow : public gui::Render<CanvasWindow> {
public:
    CanvasWindow(const RuntimeHandle& runtime, gui::Window&, gui::Context<CanvasWindow>&)
        : canvas(runtime->take_shown())
    {
    }
    gui::AnyElement render(gui::Window& window, gui::Context<CanvasWindow>& cx) override;

    gui::Entity<view::CanvasView> canvas;
    /// The canvas tour without its step on the main window's layout switch, drawn over the window.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;
};

/// The view back from the canvas window for the main window, saved and re-homed; the window keeps its
/// place and goes. None when the canvas window does not hold the view.
std::optional<gui::Entity<view::CanvasView>> take_from_window(const RuntimeHandle& runtime, gui::App& app);

} // namespace canvas::window
