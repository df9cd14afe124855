// The memory window: one per application, a thin frame around a memory body that it ticks by the
// window host's rule, with its title bar, its INSPECT toggle and its keys (Escape leaves the reader, then
// closes); the window host keeps its place in "memory-window.json" and opens and closes it. UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "memory_view/window/body.hpp"
#include "window_host/host.hpp"
#include "window_host/onboarding_view/layer.hpp"
#include "window_host/pace.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace memory_view::window {

inline constexpr std::string_view PLACE_FILE = "memory-window.json";
inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Memory";
inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_MEMORY";

/// The kind: "--memory", the memory tour, INSPECT under "MEMORY".
extern const window_host::Kind KIND;
/// Its tour: the sources and the reader.
extern const onboarding::tour::Tour TOUR;

/// Links the main window, the command line and other windows to the one memory window.
struct MemoryRuntime : window_host::Record {
    explicit MemoryRuntime(std::optional<std::filesystem::path> data_root = std::nullopt)
        : window_host::Record(KIND, std::move(data_root))
    {
    }
    void forget() override { body.reset(); }

    /// The open window's body.
    std::optional<gui::WeakEntity<MemoryBody>> body;
    /// What every body the window makes is given.
    BodyServices services;
};
using MemoryHandle = std::shared_ptr<MemoryRuntime>;

/// A record over the UI thread's hubs.
MemoryHandle new_runtime(std::optional<std::filesystem::path> data_root);

class MemoryWindow : public gui::Render<MemoryWindow> {
public:
    /// Makes its body with the record's services, which the record then keeps.
    MemoryWindow(MemoryHandle runtime, gui::Window& window, gui::Context<MemoryWindow>& cx);

    /// Ticks the body for as long as the window lives: once a frame while it moves, every 100 ms while
    /// it rests; whatever the body redraws for (a click, a key) brings the frame pace back.
    void start_refresh(gui::Context<MemoryWindow>& cx);
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<MemoryWindow>& cx);
    /// INSPECT (I): the element inspector picks in this window, or the inspection that picks here ends.
    void toggle_inspector(gui::Window& window, gui::Context<MemoryWindow>& cx);
    gui::AnyElement render(gui::Window& window, gui::Context<MemoryWindow>& cx) override;

    const gui::Entity<MemoryBody>& body() const { return m_body; }
    /// The memory tour, drawn over the window.
    std::optional<gui::Entity<onboarding::layer::TourLayer>> tour;
    /// A notice in the title bar's detail for a few seconds (the inspector could not open).
    std::optional<std::pair<std::string, gui::Instant>> notice;

private:
    window_host::Pace tick(gui::Context<MemoryWindow>& cx);

    MemoryHandle m_runtime;
    gui::FocusHandle m_focus;
    gui::Entity<MemoryBody> m_body;
    window_host::Ticks<MemoryWindow> m_ticks { [](MemoryWindow& self, gui::Context<MemoryWindow>& cx) {
        return self.tick(cx);
    } };
    gui::Subscription m_body_drawn;
};

} // namespace memory_view::window
