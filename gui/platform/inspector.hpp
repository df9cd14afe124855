// The element inspector's hooks: picking an element of a window by pointer, its id and state, and the
// application's renderer and pickable filter. Free functions, so that the window header stays small.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/core/unique_fn.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace gui {

class App;
class Window;

/// An element as the inspector names it: its global id ("root.chat.chat-send"), where it was built and
/// how many elements with the same id and site came before it in the frame.
struct InspectorElementId {
    std::string global_id;
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t instance = 0;

    bool operator==(const InspectorElementId&) const = default;
};

/// What the inspector keeps of a div: its box and the size of its content.
struct DivInspectorState {
    Bounds bounds;
    Size content_size;
};

/// While on, every div with an id is recorded and is a pick candidate; the panel width is kept for the
/// application (no panel of our own is drawn).
void set_inspector(Window& window, bool on, float panel_width = 0);
bool inspector_on(const Window& window);
/// The active element follows the pointer until a left press selects it; that press goes no further,
/// and its release is dispatched as usual.
void start_inspector_picking(Window& window);
bool is_inspector_picking(const Window& window);
std::optional<InspectorElementId> inspector_active_element(const Window& window);
/// The state the last frame recorded for `id`; none when no element of the frame has that id.
std::optional<DivInspectorState> inspector_state(const Window& window, const InspectorElementId& id);
/// The pointer in window pixels, mapped through the root paint transform.
Point inspector_pointer(const Window& window);

/// Runs after every frame of a window whose inspector is on.
void set_inspector_renderer(App& app, UniqueFn<void(Window&, App&)> renderer);
/// Elements it refuses are never active; picking reaches what lies beneath them.
void set_inspector_pickable(App& app, UniqueFn<bool(const InspectorElementId&)> pickable);
/// Hears the state of the active element on every frame of a window whose inspector is on.
void on_div_inspector_state(
    App& app, UniqueFn<void(const InspectorElementId&, const DivInspectorState&, Window&, App&)> callback);

} // namespace gui
