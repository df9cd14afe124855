// The memory window: one per application, a thin frame around a memory body that it ticks once a frame,
// with its title bar, its keys (Escape leaves the reader, then closes), its place kept in
// "memory-window.json" and its ways of coming and going. UI thread only.
#pragma once

#include "discovery/onboarding_view/layer.hpp"
#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "live_diff/window/place.hpp"
#include "memory_view/window/body.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace memory_view::window {

inline constexpr std::string_view PLACE_FILE = live_diff::window::MEMORY_PLACE_FILE;
inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Memory";
inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_MEMORY";

/// Links the main window, the command line and other windows to the one memory window.
struct MemoryRuntime {
    std::optional<gui::FocusHandle> focus;
    std::optional<gui::WindowId> window;
    /// The open window's body.
    std::optional<gui::WeakEntity<MemoryBody>> body;
    bool open = false;
    /// Where the window keeps its place; none: it keeps none.
    std::optional<std::filesystem::path> data_root;
    /// What every body the window makes is given.
    BodyServices services;
    /// The window is the whole application: closing the last window quits.
    bool standalone = false;
};
using MemoryHandle = std::shared_ptr<MemoryRuntime>;

/// A record over the UI thread's hubs.
MemoryHandle new_runtime(std::optional<std::filesystem::path> data_root);

class MemoryWindow : public gui::Render<MemoryWindow> {
public:
    MemoryWindow(MemoryHandle runtime, gui::FocusHandle focus, gui::Entity<MemoryBody> body);

    /// Ticks the body once a frame for as long as the window lives.
    void start_refresh(gui::Context<MemoryWindow>& cx);
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<MemoryWindow>& cx);
    gui::AnyElement render(gui::Window& window, gui::Context<MemoryWindow>& cx) override;

    const gui::Entity<MemoryBody>& body() const { return m_body; }
    gui::Subscription bounds_observer;
    /// The memory tour, drawn over the window.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;

private:
    MemoryHandle m_runtime;
    gui::FocusHandle m_focus;
    gui::Entity<MemoryBody> m_body;
};

gui::WindowOptions window_options(const live_diff::window::Placement& placement);
/// Opens the window at its remembered place (`preferred`: the display of the window that asks) and fills
/// the record; the window system's error when it cannot.
Result<gui::WindowId> open_detached_window(
    const MemoryHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred);
/// Brings the open window forward with keyboard focus in it; nothing when none is open.
void focus_detached_window(const MemoryRuntime& runtime, gui::App& app);
/// The main window closes: the memory window keeps its place and goes.
void close_from_main(MemoryRuntime& runtime, gui::App& app);
/// The window closes itself: the record forgets it.
void close_from_detached(MemoryRuntime& runtime);
/// Asks for `file` in the reader (at the window's next tick), opening the window when it is not open.
Result<void> show(const MemoryHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred,
    std::optional<std::filesystem::path> file);

} // namespace memory_view::window
