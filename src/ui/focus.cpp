#include "ui/focus.hpp"

#include "gui/kit/component_detail.hpp"

namespace ui::focus {

void keyed(gui::Div& element, int tab_index, bool tab_stop)
{
    // The handle is found at layout, when the window's element state is at hand, and the element reads
    // it in prepaint; both live in this frame's arena, so the pointer outlives its use.
    gui::detail::DivElement* owner = &element.element();
    element.child(
        gui::kit::detail::component([owner, tab_index, tab_stop](gui::Window& window, gui::App& app) {
            constexpr uint64_t SALT = 0x6b69742d666f6375; // "kit-focu"
            auto& slot = gui::kit::detail::state_for<std::optional<gui::FocusHandle>>(window, "focus", SALT);
            if (!slot)
                slot = app.focus_handle();
            slot->tab_index(tab_index).tab_stop(tab_stop);
            if (owner->focus_handle == nullptr)
                owner->focus_handle = gui::current_arena().make<gui::FocusHandle>(*slot);
            return gui::AnyElement(gui::div().absolute().size(gui::px(0)));
        }));
}

} // namespace ui::focus
