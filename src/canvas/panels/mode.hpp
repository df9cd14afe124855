// The main window's Canvas mode: the canvas view on the stage (the one the canvas window gives back, else
// a new one), told when the mode hides, and handed to the canvas window when that opens. While the mode
// holds the view, its chat card shows the window's Chat mode (`registry::CanvasChat`), and keys typed in
// that card are the chat's. The window keeps the layout switch, the sidebar's folding and the mode before
// the canvas. UI thread only.
#pragma once

#include "canvas/view/canvas_view.hpp"
#include "registry/main_window.hpp"

#include <memory>
#include <optional>
#include <string>

namespace canvas::panels {

class CanvasMode final : public registry::ModeView {
public:
    explicit CanvasMode(registry::MainWindow& window);

    /// The view while the main window holds it; none before the mode first shows, and while the canvas
    /// window holds it.
    const std::optional<gui::Entity<view::CanvasView>>& view() const { return m_view; }
    /// Keyboard focus is in the canvas: the window's own shortcuts leave its keys alone.
    bool focused(const gui::Window& window) const;
    /// The view goes to the canvas window as it is, unsaved changes included; `keep` takes it back when
    /// that window could not open.
    std::optional<gui::Entity<view::CanvasView>> hand_over();
    void keep(gui::Entity<view::CanvasView> view);

    gui::AnyElement stage(gui::Window& window, gui::App& app) override;
    std::string key_context(const gui::App& app) const override;
    void hidden(gui::Window& window, gui::App& app) override;
    bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) override;

private:
    /// The window's chat on the view's chat card: mounted once per holding of the view, and told at each
    /// frame whether a chat card is there.
    void lend_chat(gui::Window& window, gui::App& app);
    registry::CanvasChat* chat() const;

    registry::MainWindow& m_window;
    std::optional<gui::Entity<view::CanvasView>> m_view;
    std::optional<gui::FocusHandle> m_focus;
    /// Gone with the mode: the chat mounted on a view that outlives it shows nothing then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// The Canvas mode among a window's mode views; null when it is not the canvas's.
CanvasMode* canvas_mode(registry::ModeView* view);

} // namespace canvas::panels
