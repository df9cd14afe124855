// Around the Brain stage: the footer under the SIMULATION stage (atlas readout or render strip) and the
// glass backdrop that paints the brain behind the whole workbench where the platform draws glass.
#include "brain/mode/stage.hpp"

#include "brain/rarar/perf.hpp"
#include "brain/rarar/window.hpp"
#include "brain/render/telemetry_view.hpp"
#include "chrome/numbers.hpp"
#include "chrome/workbench.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cctype>

namespace palette = gui::kit::palette;

namespace brain_mode {

using gui::px;
using gui::rgb;
using rarar::window::group_thousands;
using ui::numbers::join;
using Cx = gui::App;

namespace {

constexpr float TITLE_BAR = 34;

// The cast to unsigned char is needed because std::toupper is undefined for a negative char, which
// a byte above 127 can be.
std::string upper_case(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

} // namespace

// Returns a rectangle centred on the free area between the left panels and the right-hand reserve,
// yet large enough to cover the whole area below the title bar. With a 1440 by 900 viewport, 300
// of left panels and a wide layout, the centre is (726, 391), the size is 1452 by 950 and the
// origin is (0, -84).
gui::Bounds backdrop_bounds(gui::Size viewport, const ui::workbench::NavigationLayout& layout, bool narrow)
{
    float width = viewport.width;
    float height = viewport.height - TITLE_BAR;
    float left = std::max(layout.rail_width + layout.sidebar_width + layout.workspace_inset, 0.0f);
    // The floor of 1 keeps the free area positive when the panels take more than the window has.
    float free_width = std::max(width - left - (narrow ? 0.0f : 288.0f), 1.0f);
    float free_height = std::max(height - (narrow ? 384.0f : 84.0f), 1.0f);
    float cx = left + free_width / 2;
    float cy = free_height / 2;
    // Doubling the distance from the centre to the farther edge makes a centred rectangle reach
    // both edges. In the example above 726 beats 714, so the width is 1452.
    float w = 2 * std::max({ cx, width - cx, 0.5f });
    float h = 2 * std::max({ cy, height - cy, 0.5f });
    return { { cx - w / 2, cy - h / 2 }, { w, h } };
}

// Gives no footer outside Brain mode, under a cover or in a measurement run. The caller's classic
// footer is handed back for the Classic brain and also while the atlas stage is not there yet.
std::optional<gui::AnyElement> Stage::stage_footer(std::optional<gui::AnyElement> classic) const
{
    if (main.mode() != app::DesktopMode::Brain || covered() || m_measurement)
        return std::nullopt;
    if (stage_brain.is_classic() || !rarar_stage)
        return classic;
    const rarar::models::BrainModel& model = *rarar_stage->model;
    // The model's edges and points can be null, which reads as a count of zero. The drawn figure
    // is the smaller of the edge count and the tuning limit.
    size_t axons = model.edges ? model.edges->size() : 0;
    std::string perf
        = m_meter->read([](const rarar::perf::PerfMeter& meter) { return rarar::perf::perf_label(meter); });
    gui::Div footer = ui::telemetry::footer_strip(gui::ElementId(std::string("stage-atlas-telemetry")));
    return footer
        .child(ui::telemetry::compact_line(
            join("RARAR | ", rarar::models::caption(model.id), " | ", upper_case(model.credit))))
        .child(ui::telemetry::compact_line(
            join("NEURONS ", group_thousands(model.points ? model.points->size() : 0), " | AXONS ",
                group_thousands(axons), " (", group_thousands(std::min(axons, model.tuning.max_edges)),
                " DRAWN) | SIGNALS ", group_thousands(rarar_stage->sim.signals().size()))))
        .child(ui::telemetry::compact_line(std::move(perf)));
}

gui::AnyElement Stage::brain_backdrop(gui::AnyElement brain, gui::Bounds rectangle)
{
    // Window-level, capture phase: a drag that began on the brain goes on over any panel, and its release
    // there does not click what lies under it.
    auto handlers = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [weak = weak_from_this()](gui::Bounds, int&, gui::Window& window, gui::App&) {
            // The handlers hold the stage weakly, so a registered one does not keep it alive.
            window.on_mouse_event<gui::MouseMoveEvent>(
                [weak](
                    const gui::MouseMoveEvent& event, gui::DispatchPhase phase, gui::Window&, gui::App& app) {
                    if (phase != gui::DispatchPhase::Capture)
                        return;
                    (void)detail::update(
                        weak, app, [&](Stage& self, Cx& vcx) { self.on_brain_mouse_move(event, vcx); });
                });
            window.on_mouse_event<gui::MouseUpEvent>(
                [weak](
                    const gui::MouseUpEvent& event, gui::DispatchPhase phase, gui::Window&, gui::App& app) {
                    if (phase != gui::DispatchPhase::Capture || event.button != gui::MouseButton::Left)
                        return;
                    (void)detail::update(weak, app, [&](Stage& self, Cx& vcx) {
                        // The flag is read before it is cleared, because it tells a drag from a
                        // plain click. A click without movement is let through to the element
                        // beneath.
                        bool moved = self.camera_moved;
                        self.camera_dragging = self.camera_moved = false;
                        if (moved)
                            vcx.stop_propagation();
                    });
                });
        });
    // The canvas exists just for its paint callback, which registers the handlers, so it takes no
    // room.
    handlers.size(px(0));
    // The outer element fills its parent and clips, since the frame inside may start at a negative
    // origin and run past the window.
    return gui::div()
        .id("workbench-brain-backdrop")
        .absolute()
        .top(px(0))
        .left(px(0))
        .size_full()
        .overflow_hidden()
        .bg(ui::glass::see_through() ? gui::rgba(palette::tint(palette::STAGE, 0x90)) : rgb(palette::STAGE))
        .child(gui::div()
                   .id("workbench-brain-backdrop-frame")
                   .absolute()
                   .left(px(rectangle.origin.x))
                   .top(px(rectangle.origin.y))
                   .w(px(rectangle.size.width))
                   .h(px(rectangle.size.height))
                   .flex()
                   .child(std::move(brain)))
        .child(std::move(handlers));
}

} // namespace brain_mode
