#include "canvas/panels/mode.hpp"

#include "canvas/panels/window_kind.hpp"
#include "canvas/window.hpp"
#include "gui/element/elements.hpp"
#include "gui/platform/window.hpp"

namespace canvas::panels {

CanvasMode::CanvasMode(registry::MainWindow& window)
    : m_window(window)
{
}

CanvasMode* canvas_mode(registry::ModeView* view)
{
    return dynamic_cast<CanvasMode*>(view);
}

bool CanvasMode::focused(const gui::Window& window) const
{
    return m_focus && m_focus->is_focused(window);
}

std::optional<gui::Entity<view::CanvasView>> CanvasMode::hand_over()
{
    return std::exchange(m_view, std::nullopt);
}

void CanvasMode::keep(gui::Entity<view::CanvasView> view)
{
    m_view = std::move(view);
}

gui::AnyElement CanvasMode::stage(gui::Window&, gui::App& app)
{
    if (!m_view)
        m_view = window::take_from_window(window::shared_handle(), app);
    if (!m_view)
        m_view = view::CanvasView::create(app, view_options(false, m_window.data_root()));
    m_focus = m_view->read(app).focus_handle;
    return gui::AnyElement(gui::div().id("canvas-layout").size_full().min_h_0().relative().child(*m_view));
}

std::string CanvasMode::key_context(const gui::App&) const
{
    return "ORVILAN_CANVAS_LAYOUT";
}

void CanvasMode::hidden(gui::Window& window, gui::App& app)
{
    m_window.root_focus().focus(window);
    if (m_view)
        m_view->update(app, [](view::CanvasView& shown, view::Cx& cx) { shown.set_shown(false, cx); });
}

} // namespace canvas::panels
