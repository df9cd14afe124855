// Files dropped on a window from outside (a file manager's drag): elements that take them, the drag-over
// state, and the entries the Qt translation and the harness call.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/element/div.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace gui {

struct ExternalPaths {
    std::vector<std::filesystem::path> paths;
};
using DropHandler = std::function<void(const ExternalPaths&, Window&, App&)>;

/// Makes `element` take files dropped on it; the topmost taker under the pointer gets them.
Div on_drop_paths(Div element, DropHandler handler);
/// Where files from outside are being dragged over the window, if they are.
std::optional<Point> drag_position(const Window& window);
/// Whether files are being dragged over `bounds` (window coordinates): a view's drag-over look.
bool is_dragged_over(const Window& window, Bounds bounds);

/// The window system's drag of `paths` moved to `position`; true when a taker lies under it.
bool drag_paths_over(Window& window, Point position, std::vector<std::filesystem::path> paths, App& app);
/// The drag left the window or was cancelled.
void drag_left(Window& window);
/// The drop: the topmost taker under `position` gets the paths; true when one did.
bool drop_paths(Window& window, Point position, std::vector<std::filesystem::path> paths, App& app);

} // namespace gui
