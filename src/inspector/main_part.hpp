// The element inspector from the main window: its rail item, Ctrl+Shift+E, the copy and Escape keys while
// it picks there, the release that ends a pick, the mode it inspects under, and its window closing with
// the main one. Offered to the main window as one of its parts. UI thread only.
#pragma once

#include "inspector/runtime.hpp"
#include "registry/main_window.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace inspector {

inline constexpr std::string_view MAIN_PART = "inspector";

class MainPart final : public registry::MainPart {
public:
    MainPart(registry::MainWindow& window, gui::App& app);

    std::vector<std::pair<registry::Order, gui::AnyElement>> rail_items(
        gui::Window& window, gui::App& app) override;
    bool chrome_fingerprint(platform::SipHasher13& hash, gui::Window& window, gui::App& app) override;
    void root(gui::Div& root, gui::Window& window, gui::App& app) override;
    std::optional<std::string> root_context(const gui::Window& window) const override;
    void mode_changed(app::DesktopMode mode, gui::Window& window, gui::App& app) override;
    void quitting(gui::App& app) override;

    /// Whether the inspection picks in `window`; the copy and Escape keys go to it then.
    bool targets(const gui::Window& window) const;
    void toggle(gui::Window& window, gui::App& app);
    void open_or_restart(gui::Window& window, gui::App& app);
    void close(gui::Window& window, gui::App& app);
    /// The release that ended a pick: true when it belonged to the inspector (and went no further).
    bool pick_release(gui::Window& window, gui::App& app);

private:
    registry::MainWindow& m_main;
    RuntimeHandle m_runtime;
    /// Handlers of the last frame may run after the part is gone; they hold this.
    std::shared_ptr<MainPart*> m_self;
};

} // namespace inspector
