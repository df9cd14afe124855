#include "canvas/view/chat_card.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "ui/plan_view/widgets.hpp"

namespace canvas::view::chat_card {

namespace widgets = plan_view::widgets;

std::optional<gui::AnyElement> ChatCards::body(
    cards::NodeId, const cards::core::scene::Node&, gui::Window& window, gui::App& app)
{
    if (m_mount)
        return (*m_mount)(window, app);
    return absent(m_standalone);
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
