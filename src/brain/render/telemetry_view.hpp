// The render telemetry of the Classic brain canvas: a detailed section for the side panel and a compact
// three-line strip for the foot of the brain stage, taken from the shared store as frames are drawn.
#pragma once

#include "brain/render/telemetry.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ui::telemetry {

inline constexpr std::chrono::milliseconds REFRESH { 100 };

std::string format_count(std::optional<uint64_t> value);
std::string format_buffer(const std::optional<render::RenderFrameSample>& stats);
std::string format_target(const std::optional<render::RenderFrameSample>& stats);
gui::Div compact_line(std::string text);
/// The 84 px readout under the brain stage, for lines of `compact_line`; frosted over the glass backdrop.
gui::Div footer_strip(gui::ElementId id);

/// Whether two snapshots differ in anything the views show.
bool shown_values_differ(const render::RenderTelemetrySnapshot& a, const render::RenderTelemetrySnapshot& b);

/// The view never asks for a frame itself: the canvas it reports on paints in the same window, so a
/// repaint for new figures would record a paint and bring new figures, for ever. It takes the store's
/// snapshot when a frame that the stage asked for is built, at most every 100 ms, so that the figures
/// stay readable while the stage animates.
class RenderTelemetryView : public gui::Render<RenderTelemetryView> {
public:
    RenderTelemetryView(std::shared_ptr<render::RenderTelemetryStore> store, bool detailed);

    /// Takes the store's snapshot when 100 ms have passed since the last one; true when a shown value
    /// changed.
    bool refresh(std::chrono::nanoseconds now);
    const render::RenderTelemetrySnapshot& snapshot() const { return m_snapshot; }
    bool detailed() const { return m_detailed; }

    gui::AnyElement render(gui::Window& window, gui::Context<RenderTelemetryView>& cx) override;

private:
    std::shared_ptr<render::RenderTelemetryStore> m_store;
    render::RenderTelemetrySnapshot m_snapshot;
    std::optional<std::chrono::nanoseconds> m_taken_at;
    bool m_detailed;
};

} // namespace ui::telemetry
