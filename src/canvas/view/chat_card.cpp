/*
 * Draws the body of the chat card from a mount callback, or a centred notice while there is none.
 * Each sync records the first live card, and focused and focus answer for that card alone. The
 * focus handle and the app are taken on the first body that has a mount, so before then no focus
 * is reported and focus does nothing.
 */
#include "canvas/view/chat_card.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/plan_view/widgets.hpp"

namespace canvas::view::chat_card {

namespace widgets = plan_view::widgets;

void ChatCards::sync(const cards::Frame& frame)
{
    // Later live cards are ignored; an empty list clears the record, and focused then returns
    // nothing even if the chat holds the focus.
    m_live = frame.live.empty() ? std::nullopt : std::optional(frame.live.front());
}

std::optional<gui::AnyElement> ChatCards::body(
    cards::NodeId, const cards::core::scene::Node& node, gui::Window& window, gui::App& app)
{
    if (!m_mount)
        return absent(m_standalone);
    // The handle is kept across builds, because a new one each time would lose the focus the last
    // one held.
    if (!m_focus) {
        m_focus = app.focus_handle();
        m_app.emplace(app);
    }
    return gui::AnyElement(gui::div()
                               .id("canvas-chat-card")
                               .track_focus(*m_focus)
                               .size_full()
                               .flex()
                               .flex_col()
                               .child((*m_mount)(float(node.rect.w), window, app)));
}

bool ChatCards::holds_focus(const gui::Window& window) const
{
    // The handle outlives an unmount, so the mount is tested too.
    return m_mount && m_focus && m_app && m_focus->contains_focused(window, *m_app);
}

std::optional<cards::NodeId> ChatCards::focused(const gui::Window& window) const
{
    return m_live && holds_focus(window) ? m_live : std::nullopt;
}

void ChatCards::focus(cards::NodeId id, gui::Window& window)
{
    // An empty m_live equals no id, so nothing is focused when no card is live.
    if (m_focus && id == m_live)
        m_focus->focus(window);
}

gui::AnyElement absent(bool standalone)
{
    std::string_view how = standalone ? "Open ORVILAN and switch it to Canvas to chat here"
                                      : "Switch the main window to Canvas (Ctrl+Shift+K) to chat here";
    return gui::AnyElement(
        gui::div()
            .id("canvas-chat-absent")
            .size_full()
            .flex()
            .flex_col()
            .items_center()
            .justify_center()
            .p(gui::px(12))
            .gap(gui::px(8))
            .text_xs()
            .child(widgets::icon("activity/mode-chat.svg", 0x69696F, 20.0f))
            .child(gui::div()
                       .text_color(gui::rgb(0xA4A4AA))
                       .child(gui::SharedString("Chat is in the main window")))
            .child(gui::div().text_color(gui::rgb(0x69696F)).child(gui::SharedString(std::string(how)))));
}

} // namespace canvas::view::chat_card
