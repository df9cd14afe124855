// Window chrome: the options every window opens with, the title bars we draw ourselves (the windows are
// frameless), the caption buttons, and the square title-bar action buttons with their one shared tooltip.
#pragma once

#include "gui/core/element_id.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/input/focus.hpp"
#include "gui/platform/window.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui::chrome {

/// The main window's options: "ORVILAN", at least 1024 × 640, not resizable during a measurement run.
gui::WindowOptions window_options(gui::Bounds bounds, bool measurement);
/// A tool window's options: its title and least size, a plain window at `bounds`, the background the
/// glass preferences ask for.
gui::WindowOptions tool_window_options(gui::Bounds bounds, std::string title, gui::Size min_size);

/// A left press moves the window; the second press of a double click toggles maximise instead.
gui::Div title_drag(gui::Div element);

/// The main title bar: the leading slot, a drag spacer that never shrinks below 48 px, the trailing slot.
/// `hide_slots` (a measurement run) leaves only the spacer.
gui::Div titlebar(bool hide_slots, std::optional<gui::AnyElement> leading,
    std::optional<gui::AnyElement> trailing, std::source_location location = std::source_location::current());
/// A tool window's 34 px bar: its title and a state word on the left (which drags the window), the
/// caption buttons on the right.
gui::Div tool_titlebar(
    const char* id, uint32_t fill, gui::SharedString title, std::string state, bool maximized);
/// Minimise, maximise (restore while `maximized`) and close, drawn by us because the windows are frameless.
gui::Div caption_controls(bool maximized);

/// What a title-bar tooltip shows; `shortcut` already passed through `keys::label`.
struct TitlebarTooltip {
    std::string title;
    std::optional<std::string> shortcut;
};

/// The per-button flags behind the one-tooltip rule.
struct TitlebarTooltipRuntime {
    std::optional<std::pair<TitlebarTooltip, gui::TooltipBuilder>> cached;
    bool focused = false;
    bool hovered = false;
    bool dismissed = false;
};

/// One per button, shared by its owner and the button's handlers.
class TitlebarTooltipState {
public:
    TitlebarTooltipState()
        : m_runtime(std::make_shared<TitlebarTooltipRuntime>())
    {
    }
    TitlebarTooltipRuntime& runtime() const { return *m_runtime; }
    /// The tooltip view, rebuilt only when its texts change.
    gui::TooltipBuilder cached_view(const TitlebarTooltip& tooltip) const;
    bool operator==(const TitlebarTooltipState& other) const { return m_runtime == other.m_runtime; }

private:
    std::shared_ptr<TitlebarTooltipRuntime> m_runtime;
};

/// One per window: which button's tooltip is visible, if any.
class TitlebarTooltipCoordinator {
public:
    TitlebarTooltipCoordinator()
        : m_visible(std::make_shared<std::optional<std::pair<std::string, TitlebarTooltipState>>>())
    {
    }
    void observe_hover(std::string_view id, bool hovered, const TitlebarTooltipState& state) const;
    /// Escape: hides the shown tooltip (another button's first); true when one was hidden.
    bool dismiss_visible(std::string_view id, const TitlebarTooltipState& state) const;
    void release(std::string_view id) const;
    std::optional<std::string> visible_id() const;
    /// Whether `id`'s tooltip may show this frame, by the visibility rule.
    bool may_show(std::string_view id, const TitlebarTooltipState& state) const;

private:
    std::shared_ptr<std::optional<std::pair<std::string, TitlebarTooltipState>>> m_visible;
};

struct TitlebarTooltipContext {
    TitlebarTooltipState state;
    TitlebarTooltipCoordinator coordinator;
};

struct TitlebarActionState {
    std::optional<std::string> badge;
    bool active = false;
    std::optional<bool> expanded;
};

/// A 30 × 30 focusable title-bar button; the caller adds its click handler.
gui::Div titlebar_action(std::string_view id, gui::AnyElement icon, gui::SharedString label,
    const TitlebarActionState& state, gui::FocusHandle focus, const TitlebarTooltip& tooltip,
    const TitlebarTooltipContext& context, std::source_location location = std::source_location::current());

} // namespace ui::chrome
