/*
 * Shows a canvas view on the main window's stage and lends the window's chat to the view's chat
 * card. `stage` fetches the view when none is held, from the canvas window if that gives one back,
 * else by creating it, and then refreshes the focus handle and the chat. `hand_over` empties
 * `m_view`, so the next `stage` looks for a view again, while `keep` puts one back. `hidden` ends
 * the chat's loan and tells the view that it is no longer shown.
 */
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
    // The exchange leaves the member empty. A plain move would leave it holding a moved-from
    // entity, and `stage` would not fetch a new view.
    return std::exchange(m_view, std::nullopt);
}

void CanvasMode::keep(gui::Entity<view::CanvasView> view)
{
    m_view = std::move(view);
}

gui::AnyElement CanvasMode::stage(gui::Window& window, gui::App& app)
{
    if (!m_view)
        m_view = window::take_from_window(window::shared_handle(), app);
    if (!m_view)
        m_view = view::CanvasView::create(app, view_options(false, m_window.data_root()));
    // Read again at each call, because the view may have been replaced since the last one.
    m_focus = m_view->read(app).focus_handle;
    lend_chat(window, app);
    return gui::AnyElement(gui::div().id("canvas-layout").size_full().min_h_0().relative().child(*m_view));
}

registry::CanvasChat* CanvasMode::chat() const
{
    return dynamic_cast<registry::CanvasChat*>(m_window.mode_view(app::DesktopMode::Chat));
}

void CanvasMode::lend_chat(gui::Window& window, gui::App& app)
{
    registry::CanvasChat* lent = chat();
    if (!lent)
        return;
    bool has_card = false;
    m_view->update(app, [&](view::CanvasView& shown, view::Cx& vcx) {
        // Noted before the early return below, so the chat hears about its card on frames that
        // mount nothing too.
        has_card = shown.live_panel(orvilan_canvas_core::scene::PanelKind::Chat).has_value();
        if (!shown.chat_cards || shown.chat_cards->mounted())
            return;
        shown.mount_chat(
            [this, alive = std::weak_ptr<bool>(m_alive)](
                float width, gui::Window& w, gui::App& a) -> gui::AnyElement {
                // The view can outlive this mode, so `m_alive` is tested before `chat()` touches
                // `this`.
                registry::CanvasChat* now = alive.lock() ? chat() : nullptr;
                // Outside the Canvas mode, or during a measurement, the card stays an empty box of
                // full size.
                if (!now || m_window.mode() != app::DesktopMode::Canvas || m_window.measurement())
                    return gui::AnyElement(gui::div().size_full());
                return now->canvas_card(width, w, a);
            },
            vcx);
    });
    lent->set_on_canvas(has_card, window, app);
}

bool CanvasMode::key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app)
{
    // Keys typed in the chat on the card are the chat's, as in the Chat mode.
    if (!m_view || !m_view->read(app).chat_cards || !m_view->read(app).chat_cards->holds_focus(window))
        return false;
    registry::ModeView* shown = m_window.mode_view(app::DesktopMode::Chat);
    return shown && shown->key_down(event, window, app);
}

std::string CanvasMode::key_context(const gui::App&) const
{
    return "ORVILAN_CANVAS_LAYOUT";
}

void CanvasMode::hidden(gui::Window& window, gui::App& app)
{
    if (registry::CanvasChat* lent = chat())
        lent->set_on_canvas(false, window, app);
    // Takes the focus off the canvas, so keys do not keep going to a hidden view.
    m_window.root_focus().focus(window);
    if (m_view)
        m_view->update(app, [](view::CanvasView& shown, view::Cx& cx) { shown.set_shown(false, cx); });
}

} // namespace canvas::panels
