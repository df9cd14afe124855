// What a feature adds to the main window: the content of a mode (its stage, sidebar and context panel),
// and its share of the window's frame (a pump before each frame, overlays, title-bar controls, rail
// items, keys taken before the rest, a say at quitting). The main window keeps the frame, the modes and
// the density; it asks the registry for everything else and includes no feature's view. UI thread only.
#pragma once

#include "chrome/titlebar.hpp"
#include "gui/element/div.hpp"
#include "gui/element/element.hpp"
#include "gui/input/focus.hpp"
#include "platform/siphash.hpp"
#include "shell/desktop_ui_settings.hpp"
#include "shell/modes.hpp"
#include "shell/runtime_log/store.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gui {
class App;
class Div;
class Window;
struct KeyDownEvent;
} // namespace gui

namespace onboarding::tour {
struct Tour;
}

namespace registry {

class MainPart;
class ModeView;

/// The main window's change of navigation density: whether it still moves, and which one it is.
struct NavigationTransition {
    bool running = false;
    uint64_t generation = 0;
};

/// What the main window lends the features it carries, for the length of their calls.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual app::DesktopMode mode() const = 0;
    /// Switches mode as the rail does (focus, the tour, the overlays that close with it).
    virtual void set_mode(app::DesktopMode mode, gui::Window& window, gui::App& app) = 0;
    /// Draws the main window again.
    virtual void notify(gui::App& app) = 0;
    /// The window's root entity, which a part's handlers redraw.
    virtual gui::EntityId entity() const = 0;
    /// The root's focus, where keys go when nothing else holds them.
    virtual gui::FocusHandle root_focus() const = 0;
    /// Keyboard focus to the stage of the mode shown, as leaving an overlay gives it back.
    virtual void focus_stage(gui::Window& window, gui::App& app) = 0;
    /// How much navigation the window shows; an overlay beside the rail places itself by it.
    virtual desktop_ui_settings::NavigationDensity density() const = 0;
    /// A measurement run drives the window: no overlay, timer or tour of its own.
    virtual bool measurement() const = 0;
    /// None: nothing is kept on disk.
    virtual std::optional<std::filesystem::path> data_root() const = 0;
    /// Before an overlay opens, the others that may not show with it close.
    virtual void close_other_overlays(app::TopLevelOverlay keep, gui::Window& window, gui::App& app) = 0;
    /// Another part of the window, by its offer's key; null when none was made.
    virtual MainPart* part(std::string_view key) const = 0;
    /// The content of a mode as its feature offered it; null for a mode no feature offers.
    virtual ModeView* mode_view(app::DesktopMode mode) const = 0;
    virtual NavigationTransition navigation_transition() const = 0;
    /// Quits as the Quit key does: the parts' questions first.
    virtual void quit(gui::Window& window, gui::App& app) = 0;
    /// One of the title bar's own popovers (system status, version) is open.
    virtual bool popover_open() const = 0;
    /// The tooltip of a part's title-bar button `id`: the window keeps its state, so that the title bar's
    /// rules (one tooltip at a time, Escape hides it, an overlay opening hides it) cover it.
    virtual ui::chrome::TitlebarTooltipContext titlebar_tooltip(std::string_view id) = 0;
    /// Shows a workbench view; unlike the rail, writes no log line.
    virtual void set_workbench_view(app::WorkbenchView view, gui::App& app) = 0;
    /// Changes the density as the title bar's control does.
    virtual void set_density(
        desktop_ui_settings::NavigationDensity density, gui::Window& window, gui::App& app)
        = 0;
    /// The session's preferences (sounds, density, glass) as the settings dialog shows them.
    virtual desktop_ui_settings::SessionPreferences preferences() const = 0;
    /// Puts what changed in `preferences` in force at once and saves it.
    virtual void set_preferences(
        const desktop_ui_settings::SessionPreferences& preferences, gui::Window& window, gui::App& app)
        = 0;
    /// The sound switches refuse changes (sounds were turned off for the whole process).
    virtual bool sounds_disabled() const = 0;
    /// The warning a failed save left; none after a good one.
    virtual std::optional<std::string> preferences_notice() const = 0;
    /// A line in the application's runtime log.
    virtual void record(runtime_log::RuntimeLogLevel level, runtime_log::RuntimeLogCategory category,
        std::string_view text) const = 0;
};

/// Where a part's title-bar control or rail item goes, left to right / top to bottom; a rail item with a
/// negative place comes before the window's own settings item.
using Order = int;

/// What a part asks the user before the application quits: a warning with two answers, quit or stay.
struct QuitQuestion {
    std::string title, detail;
    std::string quit_answer, stay_answer;
    /// The question is put to the user now (once, while its prompt is open).
    std::function<void()> asked;
    /// The user's answer: true to quit.
    std::function<void(bool quit)> answered;
};

/// A feature's share of the main window's frame; made with the window, dropped with it.
class MainPart {
public:
    virtual ~MainPart() = default;
    /// Before each frame's tree is built: pumps and polls.
    virtual void frame(gui::Window& window, gui::App& app) { (void)window, (void)app; }
    /// An overlay over the window while it shows; parts are layered in the order of their offers.
    virtual std::optional<gui::AnyElement> overlay(gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return std::nullopt;
    }
    /// Controls for the title bar, each with its place: after the density control, before the layout switch.
    virtual std::vector<std::pair<Order, gui::AnyElement>> titlebar_controls(
        gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return {};
    }
    /// Items for the activity rail, each with its place.
    virtual std::vector<std::pair<Order, gui::AnyElement>> rail_items(gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return {};
    }
    /// What the part's title-bar controls and rail items show, written into `hash`: the window keeps
    /// them built while it holds (their hover, press and focus are followed without it). A part that
    /// offers either writes everything they show; false: they may change at any frame, and the title bar
    /// and rail are built at every frame.
    virtual bool chrome_fingerprint(platform::SipHasher13& hash, gui::Window& window, gui::App& app)
    {
        (void)hash, (void)window, (void)app;
        return true;
    }
    /// The actions and capture listeners the part hangs on the window's root.
    virtual void root(gui::Div& root, gui::Window& window, gui::App& app)
    {
        (void)root, (void)window, (void)app;
    }
    /// While the part takes keys of its own from the whole window (the inspector picking), the word that
    /// opens the root's key context in place of the mode's ("ORVILAN_INSPECTOR").
    virtual std::optional<std::string> root_context(const gui::Window& window) const
    {
        (void)window;
        return std::nullopt;
    }
    /// The window switched to `mode`.
    virtual void mode_changed(app::DesktopMode mode, gui::Window& window, gui::App& app)
    {
        (void)mode, (void)window, (void)app;
    }
    /// A key-down before the window's own keys (an open overlay's, a running tour's); true when taken.
    virtual bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app)
    {
        (void)event, (void)window, (void)app;
        return false;
    }
    /// Whether keyboard focus is inside the part's overlay.
    virtual bool holds_focus(const gui::Window& window) const
    {
        (void)window;
        return false;
    }
    /// The one-overlay rule: `opening` is about to show, so the part's own overlay closes unless it is it.
    virtual void overlay_opening(app::TopLevelOverlay opening, gui::Window& window, gui::App& app)
    {
        (void)opening, (void)window, (void)app;
    }
    /// Asked before the application quits, with no effect of its own: the question to put to the user
    /// first ("Codex is still working"); none: the part has nothing to ask.
    virtual std::optional<QuitQuestion> quit_question(gui::App& app)
    {
        (void)app;
        return std::nullopt;
    }
    /// The application quits: the part stops its runtimes and lets go of its leases.
    virtual void quitting(gui::App& app) { (void)app; }
};

/// The content of a main-window mode.
class ModeView {
public:
    virtual ~ModeView() = default;
    /// The stage, and the footer under it; none: no footer.
    virtual gui::AnyElement stage(gui::Window& window, gui::App& app) = 0;
    virtual std::optional<gui::AnyElement> footer(gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return std::nullopt;
    }
    /// The navigation sidebar; none: the window's launcher.
    virtual std::optional<gui::AnyElement> sidebar(gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return std::nullopt;
    }
    /// The right-hand context panel; none: the window's telemetry panel.
    virtual std::optional<gui::AnyElement> context_panel(bool narrow, gui::Window& window, gui::App& app)
    {
        (void)narrow, (void)window, (void)app;
        return std::nullopt;
    }
    /// The key context of the root while the mode shows ("ORVILAN CHAT").
    virtual std::string key_context(const gui::App& app) const
    {
        (void)app;
        return "ORVILAN";
    }
    /// The mode shows, or stops showing.
    virtual void shown(gui::Window& window, gui::App& app) { (void)window, (void)app; }
    virtual void hidden(gui::Window& window, gui::App& app) { (void)window, (void)app; }
    /// Keyboard focus into the mode's stage (after the mode was chosen).
    virtual void focus(gui::Window& window, gui::App& app) { (void)window, (void)app; }
    /// A key-down while the mode shows, after the overlays' keys and before the window's shortcuts; true
    /// when taken.
    virtual bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app)
    {
        (void)event, (void)window, (void)app;
        return false;
    }
    /// The navigation density starts to change, and its change has settled (by generation): a stage
    /// that keeps a reading position holds it across the resize.
    virtual void navigation_started(uint64_t generation, gui::App& app) { (void)generation, (void)app; }
    virtual void navigation_settled(uint64_t generation, gui::App& app) { (void)generation, (void)app; }
};

/// The Chat mode as the Canvas mode reaches it for the canvas's chat card, which shows the window's chat
/// while the window shows the canvas. A mode view that lends its content there implements it too.
class CanvasChat {
public:
    virtual ~CanvasChat() = default;
    /// Whether the canvas shows a chat card: told at every frame of the Canvas mode, and false when that
    /// mode is left. On a change the chat makes its source ready for the card, or parks it.
    virtual void set_on_canvas(bool on, gui::Window& window, gui::App& app) = 0;
    /// The card's body, `width` wide: the chat's stage with its find bar over it.
    virtual gui::AnyElement canvas_card(float width, gui::Window& window, gui::App& app) = 0;
};

struct MainPartOffer {
    std::string_view key;
    std::function<std::unique_ptr<MainPart>(MainWindow& window, gui::App& app)> make;
};

/// The tour of a mode whose stage another feature draws (the canvas's, in the Canvas mode).
struct ModeTourOffer {
    app::DesktopMode mode = app::DesktopMode::Dashboard;
    const onboarding::tour::Tour* tour = nullptr;
};

struct ModeOffer {
    app::DesktopMode mode = app::DesktopMode::Dashboard;
    std::function<std::unique_ptr<ModeView>(MainWindow& window, gui::App& app)> make;
};

} // namespace registry
