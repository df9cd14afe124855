// The atlas scene on screen: the canvas element that prepares and paints a stage's scene, and the painter
// of one frame's draw list. Kept apart from the scene because it needs the element layer.
#pragma once

#include "brain/rarar/cell.hpp"
#include "brain/rarar/perf.hpp"
#include "brain/rarar/render.hpp"
#include "gui/element/elements.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace gui {
class Window;
}

namespace rarar::render {

using SceneCell = cell::Shared<RararScene>;
using PaintedCell = cell::Shared<size_t>; // signal dots drawn by the last paint
using MeterCell = cell::Shared<perf::PerfMeter>;

/// A canvas that may repaint alone (gui::Window::refresh_canvas): `live` hands each paint its frame's
/// input, and `painted` receives where the paint drew what may change while the camera holds, when it
/// painted every pixel of its bounds.
struct KeptScene {
    /// What the last paint drew that may change, in the canvas's coordinates, and where the canvas was.
    struct Painted {
        std::optional<gui::Bounds> changing;
        gui::Transform transform; // the canvas's coordinates to the window's
        gui::Bounds canvas; // window coordinates
    };
    uint64_t key = 0;
    std::function<void(FrameInput&)> live; // writes the input over the last one, into its room
    std::shared_ptr<std::optional<Painted>> painted = std::make_shared<std::optional<Painted>>();
};

/// What a kept scene repaints alone to show the `next` signals: where its last paint drew what may change
/// and where these go (window coordinates, whole pixels, within the canvas). None when the last paint
/// could not be repainted alone, or the scene morphs.
std::optional<gui::Bounds> damage_for(
    const KeptScene& kept, const RararScene& scene, const std::vector<SignalDot>& next);

/// Fills its parent. Prepaint projects the scene for the canvas bounds and `input`'s camera; paint draws it,
/// keeps `input` in the scene for hit tests, stores the signal count in `painted` and counts a frame and
/// its time on `meter`. With `kept`, `input` is what `kept.live` gives at each paint.
gui::Canvas rarar_canvas(
    SceneCell scene, PaintedCell painted, MeterCell meter, FrameInput input, KeptScene kept = {});

/// Draws one frame's draw list into `window` over `bounds`; returns the signal dots drawn.
size_t paint_scene(ScenePaint& list, gui::Bounds bounds, gui::Window& window);

/// Off, every frame draws its ground and edges afresh instead of copying the pixels kept from the last
/// one (tests compare the two).
void keep_ground(bool on);
/// Whether the last frame on this thread copied its dots with the kept ground instead of drawing them.
bool dots_came_kept();
/// Whether the last surface streamed on this thread was written straight into the device's pixels
/// instead of filled apart and drawn over.
bool surface_went_in_place();

} // namespace rarar::render
