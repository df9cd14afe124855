/*
 * Turns drags and drops of outside files into window state and handler calls. While a frame is
 * built, each taker adds its visible bounds and handler to that frame's list; drags and drops are
 * then tested against the committed frame's list. A drag's position and paths live in the window
 * until the drag leaves or drops.
 */
#include "gui/platform/drops.hpp"

#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"

#include <memory>
#include <utility>

namespace gui {

namespace {

/// The topmost taker of the last frame under `position`.
std::shared_ptr<DropHandler> drop_taker_at(const Window& window, Point position)
{
    const auto& takers = window.impl().committed->drop_targets;
    // Walks backwards because later registrations lie on top; an empty list skips the loop.
    for (size_t index = takers.size(); index-- > 0;)
        if (takers[index].bounds.contains(position))
            return takers[index].handler;
    return nullptr;
}

} // namespace

Div on_drop_paths(Div element, DropHandler handler)
{
    auto shared = std::make_shared<DropHandler>(std::move(handler));
    Div layer = measure_layer([shared](Bounds bounds, Window& window, App&) {
        auto& impl = window.impl();
        // Clipped to the innermost mask, so a part scrolled out of view takes no drop.
        Bounds visible = impl.masks.empty() ? bounds : bounds.intersect(impl.masks.back());
        impl.current->drop_targets.push_back({ visible, shared });
    });
    // First among the children: a taker inside this element registers after it, so it lies on top.
    auto& children = element.element().children;
    children.insert(children.begin(), AnyElement(std::move(layer)));
    return element;
}

std::optional<Point> drag_position(const Window& window)
{
    return window.impl().drag_position;
}

bool is_dragged_over(const Window& window, Bounds bounds)
{
    const auto& at = window.impl().drag_position;
    return at && bounds.contains(*at);
}

bool drag_paths_over(Window& window, Point position, std::vector<std::filesystem::path> paths, App&)
{
    auto& impl = window.impl();
    bool moved = impl.drag_position != position;
    impl.drag_position = position;
    impl.drag_paths = std::move(paths);
    // Only a changed position redraws; repeated reports from a still pointer cost no frame.
    if (moved)
        window.refresh();
    return drop_taker_at(window, position) != nullptr;
}

void drag_left(Window& window)
{
    auto& impl = window.impl();
    if (!impl.drag_position)
        return;
    impl.drag_position.reset();
    impl.drag_paths.clear();
    window.refresh();
}

bool drop_paths(Window& window, Point position, std::vector<std::filesystem::path> paths, App& app)
{
    // Ends the drag state even when nobody takes the files. The shared pointer fetched next keeps
    // the handler alive if its own call causes the frame to be replaced.
    drag_left(window);
    auto taker = drop_taker_at(window, position);
    if (!taker || paths.empty())
        return false;
    app.begin_update();
    (*taker)(ExternalPaths { std::move(paths) }, window, app);
    app.end_update();
    return true;
}

} // namespace gui
