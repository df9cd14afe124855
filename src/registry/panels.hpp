// Panels a feature lets other windows host: the tasks panel, the plan panel, the git card, the IDE card.
// The hosting window asks for one by kind and places its element; the panel keeps its own state and reads
// its own feature's hubs. UI thread only.
#pragma once

#include "gui/element/element.hpp"
#include "platform/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gui {
class App;
}

namespace registry {

/// The agent session a hosted panel is about: the host's followed or selected session.
struct PanelSubject {
    /// "claude", "codex" or "myrd".
    std::string agent;
    std::string session_id;
    /// The session's log; empty for an agent that keeps none (MYRDcode's database).
    std::filesystem::path transcript;
    /// Where the agent works; empty while unknown.
    std::filesystem::path working_folder;
    bool operator==(const PanelSubject&) const = default;
};

/// What a host's stage shows, for a panel that stands over it (the companion over the live diff stage).
struct PanelStage {
    /// An edit replays on the stage.
    bool replaying = false;
    /// The height kept free at the stage's bottom.
    float inset = 0;
    /// The host's status text.
    std::optional<std::string> caption;
    /// The detached canvas window is open.
    bool canvas_open = false;
};

class Panel {
public:
    virtual ~Panel() = default;
    /// The panel's content, laid out in the place the host gives it.
    virtual gui::AnyElement element(gui::Window& window, gui::App& app) = 0;
    /// The panel in one line, for a host `width` wide that is short of room; the whole panel when it has
    /// no such form.
    virtual gui::AnyElement line(gui::Window& window, gui::App& app, float width)
    {
        (void)width;
        return element(window, app);
    }
    /// The host's subject changed; none: the host shows no session.
    virtual void follow(const std::optional<PanelSubject>& subject, gui::App& app)
    {
        (void)subject, (void)app;
    }
    /// Whether the host shows the panel now: a panel that is not shown holds no lease on its hubs.
    virtual void set_shown(bool shown, gui::App& app) { (void)shown, (void)app; }
    /// Each tick of the host; true when what the panel draws changed.
    virtual bool tick(gui::App& app)
    {
        (void)app;
        return false;
    }
    /// What the panel lays over the whole host window while it waits for an answer (a confirmation); none
    /// otherwise.
    virtual std::optional<gui::AnyElement> overlay(gui::Window& window, gui::App& app)
    {
        (void)window, (void)app;
        return std::nullopt;
    }
    /// The number the host's tab for the panel shows (the tasks still running).
    virtual size_t count() const { return 0; }
    /// On each of the host's refreshes, for a panel that stands over its stage.
    virtual void stage(const PanelStage& stage, gui::App& app) { (void)stage, (void)app; }
    /// The host's key that hides or shows what the panel shows of itself (the companion's portrait).
    virtual void toggle_hidden(gui::App& app) { (void)app; }
};

/// What a hosted panel may ask of the window that hosts it; a host leaves empty what it cannot do (a canvas
/// card has no switch to hide it).
struct PanelHost {
    /// Hides the panel, as the host's own switch for it would.
    std::function<void(gui::App&)> hide;
    /// Shows a notice in the host window, such as why a window could not open.
    std::function<void(std::string, gui::App&)> notice;
    /// Opens, or brings forward, the detached window of `key` ("memory", "git") from the host's window.
    std::function<Result<void>(std::string_view key, gui::App&)> show_window;
    /// The host runs as the whole application: a window the panel opens joins that run.
    bool standalone = false;
};

struct PanelOffer {
    /// "tasks", "plan", "git", "ide", …
    std::string_view kind;
    std::function<std::unique_ptr<Panel>(gui::App& app, PanelHost host)> make;
};

/// A new panel of `kind` from the feature that offers it; null when no feature of this build does.
std::unique_ptr<Panel> make_panel(gui::App& app, std::string_view kind, PanelHost host = {});

} // namespace registry
