// Kit components that need the window while they are built (their element state, the theme): their tree
// is made when layout asks for it. Internal to the kit.
#pragma once

#include "gui/core/arena.hpp"
#include "gui/element/element.hpp"
#include "gui/platform/window_detail.hpp"

namespace gui::kit::detail {

class ComponentElement final : public Element {
public:
    explicit ComponentElement(UniqueFn<AnyElement(Window&, App&)> build_in)
        : build(std::move(build_in))
    {
    }
    layout::NodeId request_layout(Window& window, App& app) override
    {
        child = build(window, app);
        node = child->request_layout(window, app);
        return node;
    }
    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        child->prepaint(parent_origin, window, app);
        bounds = child->bounds;
    }
    void paint(Window& window, App& app) override { child->paint(window, app); }

    UniqueFn<AnyElement(Window&, App&)> build;
    AnyElement child;
};

inline AnyElement component(UniqueFn<AnyElement(Window&, App&)> build)
{
    return AnyElement(current_arena().make<ComponentElement>(std::move(build)));
}

/// State kept for `id` under the element being built (call from a component's build), with a salt so
/// different components under one id never share a slot.
template <class S> S& state_for(Window& window, const ElementId& id, uint64_t salt)
{
    auto& impl = window.impl();
    return impl.element_state<S>(gui::detail::child_id_hash(impl.id_hashes.back(), id) ^ salt);
}

} // namespace gui::kit::detail
