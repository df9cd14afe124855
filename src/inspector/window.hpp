// The inspector window's view: what the inspection picks or locked, its buttons, the copied text, the
// display menu under MOVE, and its keys and actions. UI thread only; all state lives in the runtime.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/element/div.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "inspector/placement.hpp"
#include "inspector/runtime.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inspector {

inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_INSPECTOR";

/// One row of the display menu.
struct InspectorDisplayEntry {
    std::string label;
    gui::DisplayId display_id;
    gui::Bounds visible_bounds;
    bool is_primary = false;
};
std::vector<InspectorDisplayEntry> display_menu_entries(
    std::span<const gui::DisplayInfo> displays, std::optional<gui::DisplayId> primary);
/// By left edge, then top edge, then id; then numbered "DISPLAY 1 · 1512×945 · PRIMARY".
void sort_display_entries(std::vector<InspectorDisplayEntry>& entries);

/// The status line above the buttons.
std::string status_message(bool picking, InspectorHost host, bool copied);

/// A button of the button row; disabled changes only its look.
gui::Div inspector_button(std::string_view id, std::string label, bool disabled);

class InspectorWindow : public gui::Render<InspectorWindow> {
public:
    InspectorWindow(RuntimeHandle runtime, gui::Window& window, gui::Context<InspectorWindow>& cx);

    gui::AnyElement render(gui::Window& window, gui::Context<InspectorWindow>& cx) override;

    // Each acts only while this window is the inspection's window (close always closes).
    void focus(gui::Window& window, gui::Context<InspectorWindow>& cx);
    void copy_action(gui::Window& window, gui::Context<InspectorWindow>& cx);
    void close_action(gui::Window& window, gui::Context<InspectorWindow>& cx);
    void move_action(gui::Window& window, gui::Context<InspectorWindow>& cx);
    void close_move_menu(gui::Context<InspectorWindow>& cx);
    void toggle_pin_action(gui::Window& window, gui::Context<InspectorWindow>& cx);
    void pick_again(gui::Window& window, gui::Context<InspectorWindow>& cx);
    void choose_display(gui::DisplayId display, gui::Window& window, gui::Context<InspectorWindow>& cx);
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<InspectorWindow>& cx);

    gui::FocusHandle focus_handle;
    RuntimeHandle runtime;
    bool move_menu_open = false;
    std::optional<gui::Instant> menu_closed_at; // a press outside closed the menu

private:
    bool is_current(const gui::Window& window) const;
    gui::AnyElement display_menu(gui::Window& window, gui::Context<InspectorWindow>& cx);
};

} // namespace inspector
