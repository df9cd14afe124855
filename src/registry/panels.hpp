// Panels a feature lets other windows host: the tasks panel, the plan panel, the git card, the IDE card.
// The hosting window asks for one by kind and places its element; the panel keeps its own state and reads
// its own feature's hubs. UI thread only.
#pragma once

#include "gui/element/element.hpp"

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

class Panel {
public:
    virtual ~Panel() = default;
    /// The panel's content, laid out in the place the host gives it.
    virtual gui::AnyElement element(gui::Window& window, gui::App& app) = 0;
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
};

struct PanelOffer {
    /// "tasks", "plan", "git", "ide", …
    std::string_view kind;
    std::function<std::unique_ptr<Panel>(gui::App& app)> make;
};

/// A new panel of `kind` from the feature that offers it; null when no feature of this build does.
std::unique_ptr<Panel> make_panel(gui::App& app, std::string_view kind);

} // namespace registry
