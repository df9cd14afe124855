// The detached brain window's content: the shell that places the atlas canvas where the window measured
// the stage, and the stage view that draws the latest frame input.
#pragma once

#include "brain/rarar/cell.hpp"
#include "brain/rarar/render_canvas.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace rarar::stage_view {

/// Where the stage canvas lies, in window coordinates; `canvas` may reach past the visible `clip`.
struct StagePlacement {
    bool shown = false;
    gui::Bounds clip;
    gui::Bounds canvas;
    bool operator==(const StagePlacement&) const = default;
};

using PlacementCell = cell::Shared<StagePlacement>;
using ClipCell = cell::Shared<std::optional<gui::Bounds>>;

/// Measures the visible stage area: goes where the stage shows, and fills that parent.
gui::Div measure_clip(ClipCell clip);
/// Measures the full stage canvas and writes the placement; until the clip is measured it equals the
/// canvas.
gui::Div measure_canvas(ClipCell clip, PlacementCell placement);

/// Off, the stage is drawn under the opaque panels too (tests compare the two).
void skip_covered(bool on);

/// The atlas canvas of the window, fed a new input every tick.
struct BrainStage : gui::Render<BrainStage> {
    std::optional<render::FrameInput> input; // none before the first tick
    render::SceneCell scene;
    render::PaintedCell painted;
    render::MeterCell meter;
    /// Set, the canvas reads its input here when it paints, not `input`, and keeps itself under
    /// `kept.key`: a tick that changes nothing else repaints it without building the window again
    /// (gui::Window::refresh_canvas).
    std::shared_ptr<std::optional<render::FrameInput>> live;
    render::KeptScene kept;

    gui::AnyElement render(gui::Window& window, gui::Context<BrainStage>& cx) override;
};

/// The window's root: the stage at its measured place under the window's own view.
struct BrainShell : gui::Render<BrainShell> {
    std::function<gui::AnyElement(gui::Window&, gui::App&)> window; // the brain window's view
    std::optional<gui::Entity<BrainStage>> stage;
    PlacementCell placement;
    /// How far opaque panels over the stage cover it from its left and right: it is not drawn there.
    std::function<std::pair<float, float>(gui::App&)> covered;
    bool glass = false; // on this platform frosted glass is off

    gui::AnyElement render(gui::Window& window, gui::Context<BrainShell>& cx) override;
};

} // namespace rarar::stage_view
