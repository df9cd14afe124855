/*
 * Shows the canvas's paint telemetry as text, either as a column of metric rows or as a three-line
 * footer strip. Rendering first refreshes a private copy of the store's snapshot, at most once per
 * REFRESH interval, then formats that copy into strings that both layouts share. The copy is
 * replaced only when a displayed value differs, and the refresh reports whether that happened.
 */
#include "brain/render/telemetry_view.hpp"

#include "chrome/numbers.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/components.hpp"
#include "ui/glass.hpp"

#include <cmath>

namespace palette = gui::kit::palette;

namespace ui::telemetry {

using gui::px;
using gui::rgb;
using ui::numbers::fixed;
using ui::numbers::join;

namespace {

// Stands for a value that is not known, as opposed to one that is zero.
constexpr const char* DASH = "—";
// The strip's frost over the stage.
constexpr uint32_t STRIP_FROST = 0x141414db;

std::string ms(double value)
{
    return fixed(value, 2) + " ms";
}

std::string degrees(float value)
{
    return fixed(value, 1) + "°";
}

std::string two(double value)
{
    return fixed(value, 2);
}

// The values as they appear on screen, formatted once so that the rows and the strip cannot
// disagree.
struct Texts {
    std::string fps, frame, snapshot, draw, build, cache, view, buffer, dpr, yaw, pitch, distance, zoom, fov,
        target, signals;
};

Texts texts_of(const render::RenderTelemetrySnapshot& snapshot)
{
    const auto& s = snapshot.last;
    Texts t;
    // Tested by itself rather than through the sample: with a single paint in the window there is
    // a sample but no interval, so the frame time is a dash while the rate reads as zero.
    t.frame = snapshot.frame_ms ? ms(*snapshot.frame_ms) : DASH;
    t.fps = s ? fixed(snapshot.fps, 1) : DASH;
    t.snapshot = s ? ms(s->snapshot_ms) : DASH;
    t.draw = s ? ms(s->draw_ms) : DASH;
    t.build = s ? ms(s->static_build_ms) : DASH;
    t.cache = s ? (s->cache_hit ? "HIT" : "MISS") : DASH;
    t.view = s ? join(s->view_width, "x", s->view_height) : DASH;
    t.buffer = format_buffer(s);
    t.dpr = s ? two(s->scale) : DASH;
    t.yaw = s ? degrees(s->camera.yaw_degrees) : DASH;
    t.pitch = s ? degrees(s->camera.pitch_degrees) : DASH;
    t.distance = s ? two(s->camera.distance) : DASH;
    t.zoom = s ? two(s->camera.zoom) : DASH;
    t.fov = s ? degrees(s->camera.fov_y_degrees) : DASH;
    t.target = format_target(s);
    t.signals = s
        ? join(s->active_signals, " / ", s->signal_capacity, " (painted ", s->painted_signal_quads, ")")
        : DASH;
    return t;
}

} // namespace

// A count of zero prints as "0"; only an absent one becomes a dash.
std::string format_count(std::optional<uint64_t> value)
{
    return value ? std::to_string(*value) : DASH;
}

// Estimates the device pixel size from the logical size and the pixel ratio, rounding halves away
// from zero: 801 by 600 at a scale of 1.5 gives 1201.5 by 900, shown as 1202x900.
std::string format_buffer(const std::optional<render::RenderFrameSample>& stats)
{
    if (!stats)
        return DASH;
    auto width = static_cast<long long>(std::round(double(stats->scale) * stats->view_width));
    auto height = static_cast<long long>(std::round(double(stats->scale) * stats->view_height));
    return join(width, "x", height);
}

// No sample and a sample without a target both read "NONE", so this field never shows a dash.
std::string format_target(const std::optional<render::RenderFrameSample>& stats)
{
    if (!stats)
        return "NONE";
    switch (stats->target.kind) {
    case render::PaintTarget::Kind::Neuron:
        return join("NEURON #", stats->target.index);
    case render::PaintTarget::Kind::Axon:
        return join("AXON #", stats->target.index);
    case render::PaintTarget::Kind::Signal:
        return join("SIGNAL #", stats->target.index);
    case render::PaintTarget::Kind::Canvas:
        return "CANVAS";
    case render::PaintTarget::Kind::None:
        break;
    }
    return "NONE";
}

gui::Div compact_line(std::string text)
{
    return gui::div().w_full().min_w_0().truncate().child(std::move(text));
}

gui::Div footer_strip(gui::ElementId id)
{
    gui::Div strip = gui::div()
                         .id(std::move(id))
                         .flex_none()
                         .h(px(84))
                         .w_full()
                         .flex()
                         .flex_col()
                         .justify_center()
                         .gap(px(2))
                         .p_x(px(8))
                         .border_t(px(1))
                         .border_color(rgb(palette::RULE))
                         .bg(rgb(palette::STAGE))
                         .text_xs()
                         .font_family("Menlo")
                         .text_color(rgb(palette::TEXT_SECONDARY));
    // Needs both a backdrop and active glass; otherwise the strip keeps the plain stage background
    // set above.
    if (ui::glass::backdrop() && ui::glass::is_active())
        strip = ui::glass::frosted(std::move(strip), { {}, STRIP_FROST, 0 });
    return strip;
}

// Compares exactly, without a tolerance. A field newly added to the display must be added here
// too, or a change in it alone would leave the old value on screen.
bool shown_values_differ(const render::RenderTelemetrySnapshot& a, const render::RenderTelemetrySnapshot& b)
{
    if (a.frame_ms != b.frame_ms || a.fps != b.fps || a.last.has_value() != b.last.has_value())
        return true;
    // Both sides have or lack a sample together by now, so checking one is enough before
    // dereferencing both.
    if (!a.last)
        return false;
    const auto &x = *a.last, &y = *b.last;
    return x.target != y.target || x.snapshot_ms != y.snapshot_ms || x.static_build_ms != y.static_build_ms
        || x.draw_ms != y.draw_ms || x.painted_signal_quads != y.painted_signal_quads
        || x.projected_neurons != y.projected_neurons || x.projected_axons != y.projected_axons
        || x.active_signals != y.active_signals || x.signal_capacity != y.signal_capacity
        || x.camera.fov_y_degrees != y.camera.fov_y_degrees || x.camera.yaw_degrees != y.camera.yaw_degrees
        || x.camera.pitch_degrees != y.camera.pitch_degrees || x.camera.distance != y.camera.distance
        || x.camera.zoom != y.camera.zoom || x.view_width != y.view_width || x.view_height != y.view_height
        || x.scale != y.scale || x.cache_hit != y.cache_hit;
}

// The snapshot is read through m_store because the parameter has already been moved from; this
// relies on m_store being declared before m_snapshot. m_taken_at is not set here, so the first
// refresh is not held back by the interval.
RenderTelemetryView::RenderTelemetryView(std::shared_ptr<render::RenderTelemetryStore> store, bool detailed)
    : m_store(std::move(store))
    , m_snapshot(m_store ? m_store->snapshot() : render::RenderTelemetrySnapshot {})
    , m_detailed(detailed)
{
}

// True only when the kept snapshot was replaced. Without a store, within REFRESH of the last
// reading, or with equal values it returns false and the kept snapshot stays.
bool RenderTelemetryView::refresh(std::chrono::nanoseconds now)
{
    if (!m_store || (m_taken_at && now - *m_taken_at < REFRESH))
        return false;
    // Stamped before the comparison, so a reading that finds nothing new also starts a new
    // interval and the store's lock is not taken again on the next call.
    m_taken_at = now;
    auto next = m_store->snapshot();
    if (!shown_values_differ(next, m_snapshot))
        return false;
    m_snapshot = std::move(next);
    return true;
}

gui::AnyElement RenderTelemetryView::render(gui::Window&, gui::Context<RenderTelemetryView>& cx)
{
    // The result is not needed here: whether or not the snapshot was replaced, the current one is
    // drawn below.
    refresh(cx.now());
    Texts t = texts_of(m_snapshot);
    if (m_detailed) {
        using ui::components::metric_row;
        using ui::components::section_label;
        return gui::div()
            .id("render-telemetry-section")
            .w_full()
            .min_w_0()
            .flex()
            .flex_col()
            .gap(px(9))
            .child(section_label("RENDER TELEMETRY"))
            .child(metric_row("PAINT FPS", t.fps))
            .child(metric_row("PAINT FRAME", t.frame))
            .child(metric_row("SNAPSHOT", t.snapshot))
            .child(metric_row("DRAW CPU", t.draw))
            .child(metric_row("STATIC BUILD", t.build))
            .child(metric_row("CACHE", t.cache))
            .child(metric_row("VIEW", t.view))
            .child(metric_row("BUFFER EST", t.buffer))
            .child(metric_row("DPR", t.dpr))
            .child(section_label("CAMERA"))
            .child(metric_row("CAM YAW", t.yaw))
            .child(metric_row("CAM PITCH", t.pitch))
            .child(metric_row("DISTANCE", t.distance))
            .child(metric_row("ZOOM", t.zoom))
            .child(metric_row("FOV", t.fov))
            .child(metric_row("TARGET", t.target))
            .child(metric_row("PAINTED SIGNALS", t.signals));
    }
    // Refers into m_snapshot, which does not change again during this call. The strip needs the
    // sample itself for the neuron and axon counts, which have no entry in Texts.
    const auto& s = m_snapshot.last;
    // Without a sample the whole camera part collapses into one dash instead of five labelled
    // ones.
    std::string cam = s
        ? join("YAW ", t.yaw, " PITCH ", t.pitch, " DIST ", t.distance, " ZOOM ", t.zoom, " FOV ", t.fov)
        : DASH;
    gui::Div strip = footer_strip(gui::ElementId(std::string("brain-render-telemetry")));
    // The chain's result is discarded, so the lines reach the returned strip only because child
    // adds to it in place.
    strip
        .child(compact_line(join("QT RASTER CANVAS | PAINT ", t.fps, " | FRAME ", t.frame, " | SNAP ",
            t.snapshot, " | DRAW ", t.draw, " | BUILD ", t.build, " | CACHE ", t.cache)))
        .child(compact_line(join("CAM ", cam, " | VIEW ", t.view, " | BUF EST ", t.buffer, " | DPR ", t.dpr)))
        .child(compact_line(join("N ", format_count(s ? std::optional(s->projected_neurons) : std::nullopt),
            " | A ", format_count(s ? std::optional(s->projected_axons) : std::nullopt), " | SIG ", t.signals,
            " | TARGET ", t.target)));
    return strip;
}

} // namespace ui::telemetry
