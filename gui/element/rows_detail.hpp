// Rows laid out apart from the window's tree, each as its own root at a given width, then placed at an
// offset inside a container: the virtual lists' rows and the Markdown view's visible blocks.
#pragma once

#include "gui/element/div.hpp"
#include "gui/platform/window_detail.hpp"

namespace gui::detail {

/// A row laid out as its own root, placed at a fixed offset inside its list.
class RowElement final : public Element {
public:
    bool paints_as_placed() const override { return true; }
    RowElement(AnyElement child_in, Point offset_in)
        : child(child_in)
        , offset(offset_in)
    {
        node = child->node;
    }
    layout::NodeId request_layout(Window&, App&) override { return node; }
    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        child->prepaint(parent_origin + offset, window, app);
        bounds = child->bounds;
    }
    void paint(Window& window, App& app) override { child->paint(window, app); }

    AnyElement child;
    Point offset;
};

/// The list's content box, relative to its border box, and its border box in the current transform.
struct ListGeometry {
    Bounds border_box;
    Point content_offset;
    Size content;
    float padding_height = 0; // top and bottom padding
    float viewport_height = 0; // the padding box
};

inline ListGeometry geometry(const DivElement& box, Point parent_origin, Window& window)
{
    const layout::NodeLayout& layout = window.impl().tree.layout(box.node);
    ListGeometry result;
    result.border_box = { parent_origin + layout.bounds.origin, layout.bounds.size };
    const Edges<float>& border = layout.border;
    const Edges<float>& padding = layout.padding;
    result.content_offset = { border.left + padding.left, border.top + padding.top };
    result.content = {
        std::max(0.0f, layout.bounds.size.width - border.left - border.right - padding.left - padding.right),
        std::max(0.0f, layout.bounds.size.height - border.top - border.bottom - padding.top - padding.bottom)
    };
    result.padding_height = padding.top + padding.bottom;
    result.viewport_height = std::max(0.0f, layout.bounds.size.height - border.top - border.bottom);
    return result;
}

/// Builds rows in prepaint under the list's inherited text style and id, each laid out as a root at the
/// list's width.
struct RowLayout {
    Window& window;
    App& app;
    DivElement& box;
    float width;

    float lay_out(AnyElement element) const
    {
        auto& impl = window.impl();
        impl.text_styles.push_back(box.text_style);
        impl.id_hashes.push_back(box.global_id);
        layout::NodeId node = element->request_layout(window, app);
        impl.id_hashes.pop_back();
        impl.text_styles.pop_back();
        impl.tree.compute(
            node, { layout::AvailableSpace::definite(width), layout::AvailableSpace::max_content() });
        return impl.tree.layout(node).bounds.size.height;
    }
    void place(AnyElement element, Point offset) const
    {
        box.children.push_back(AnyElement(current_arena().make<RowElement>(element, offset)));
    }
};

} // namespace gui::detail
