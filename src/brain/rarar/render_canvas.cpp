#include "brain/rarar/render_canvas.hpp"

#include "gui/platform/window.hpp"
#include "shell/frame_trace.hpp"
#include "ui/glass.hpp"
#include "ui/polygons.hpp"

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QPen>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace rarar::render {

namespace {

using Clock = std::chrono::steady_clock;
using FilledPaths = std::vector<std::pair<gui::Color, gui::Path>>;

gui::Point point(Point2 p)
{
    return { p.x, p.y };
}

Bounds scene_bounds(gui::Bounds bounds)
{
    return { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
}

/// Each run's triangles as one patch whose outline is filled: shared edges cancel, so a run is one path
/// however many faces it has.
FilledPaths run_paths(
    const surface::Surface& surface, const surface::SurfaceFrame& frame, const surface::PaintState& state)
{
    std::vector<surface::SurfaceRun> runs = surface.runs(frame, state);
    ui::polygons::MeshPatches patches;
    const auto& triangles = surface.mesh().triangles;
    for (size_t r = 0; r < runs.size(); ++r) {
        if (r > 0)
            patches.start_patch();
        for (uint32_t t : runs[r].triangles)
            patches.triangle(triangles[t][0], triangles[t][1], triangles[t][2]);
    }
    thread_local std::vector<gui::Point> points;
    points.clear();
    points.reserve(frame.points.size());
    for (const auto& p : frame.points)
        points.push_back({ p.x, p.y });
    thread_local std::vector<uint32_t> ids;
    ids.resize(runs.size());
    std::iota(ids.begin(), ids.end(), 0u);

    FilledPaths paths;
    for (auto& [run, path] : patches.build(ids, points))
        paths.emplace_back(gui::rgb(runs[run].color), std::move(path));
    return paths;
}

void fill_all(const FilledPaths& paths, gui::Window& window)
{
    for (const auto& [color, path] : paths)
        window.paint_path(path, color);
}

// A paint state must repeat before its paths are kept: while glows change every frame, keeping would only
// cost memory.
void paint_surface(SurfacePaint& paint, gui::Bounds bounds, gui::Window& window)
{
    if (paint.step == surface::RunStep::Nothing)
        return;
    window.paint_layer(bounds, [&] {
        surface::SurfaceFrame& frame = *paint.frame;
        switch (paint.step) {
        case surface::RunStep::Nothing:
            break;
        case surface::RunStep::Stream:
            fill_all(run_paths(*paint.surface, frame, paint.state), window);
            break;
        case surface::RunStep::BuildAndKeep: {
            auto paths = std::make_shared<const FilledPaths>(run_paths(*paint.surface, frame, paint.state));
            fill_all(*paths, window);
            frame.cache.keep(std::move(paths));
            break;
        }
        case surface::RunStep::FillKept:
            fill_all(*std::static_pointer_cast<const FilledPaths>(frame.cache.kept()), window);
            break;
        }
    });
}

/// A band's edges as lines from the middle of each quad's start side to the middle of its end side.
const std::vector<QLineF>& band_lines(const EdgeBand& band)
{
    if (!band.kept) {
        std::vector<QLineF> lines;
        lines.reserve(band.quads.size());
        for (const auto& q : band.quads)
            lines.emplace_back(
                (q[0].x + q[3].x) / 2, (q[0].y + q[3].y) / 2, (q[1].x + q[2].x) / 2, (q[1].y + q[2].y) / 2);
        band.kept = std::make_shared<const std::vector<QLineF>>(std::move(lines));
    }
    return *std::static_pointer_cast<const std::vector<QLineF>>(band.kept);
}

void paint_edges(const ScenePaint& list, gui::Window& window)
{
    if (list.edges.empty())
        return;
    QPainter& painter = window.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& [band, color] : list.edges) {
        const auto& lines = band_lines(*band);
        QPen pen(QColor(int(color >> 24), int(color >> 16 & 0xFF), int(color >> 8 & 0xFF), int(color & 0xFF)),
            list.edge_width);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLines(lines.data(), int(lines.size()));
    }
    painter.restore();
}

void add_discs(const std::vector<Circle>& circles, std::vector<gui::Disc>& discs)
{
    for (const Circle& circle : circles)
        discs.push_back({ point(circle.center), circle.diameter / 2.0f, gui::rgba(circle.rgba) });
}

float scale_at(const gui::Window& window)
{
    return window.scale_factor() * window.current_scale();
}

} // namespace

size_t paint_scene(ScenePaint& list, gui::Bounds bounds, gui::Window& window)
{
    if (!ui::glass::see_through())
        window.paint_quad(gui::fill(bounds, gui::rgb(list.background)));
    if (list.old_surface)
        paint_surface(*list.old_surface, bounds, window);
    if (list.surface)
        paint_surface(*list.surface, bounds, window);
    window.paint_layer(bounds, [&] { paint_edges(list, window); });

    window.paint_layer(bounds, [&] {
        thread_local std::vector<gui::Disc> discs;
        discs.clear();
        discs.reserve(list.ghosts.size() + list.dots.size() + list.signals.size());
        add_discs(list.ghosts, discs);
        add_discs(list.dots, discs);
        add_discs(list.signals, discs);
        window.paint_discs(discs);
        if (const auto& ring = list.hover_ring) {
            float radius = ring->diameter / 2.0f;
            gui::Bounds box { { ring->center.x - radius, ring->center.y - radius },
                { ring->diameter, ring->diameter } };
            window.paint_quad(
                gui::outline(box, gui::rgba(ring->rgba), 1).corners(gui::Corners<float>::all(radius)));
        }
    });
    return list.painted_signals;
}

gui::Canvas rarar_canvas(SceneCell scene, PaintedCell painted, MeterCell meter, FrameInput input)
{
    camera::Camera camera = input.camera;
    auto canvas = gui::canvas(
        [scene, camera](gui::Bounds bounds, gui::Window& window, gui::App&) {
            auto span = frame_trace::span("brain.stage.prepare");
            auto start = Clock::now();
            scene->write(
                [&](RararScene& shown) { shown.prepare(scene_bounds(bounds), camera, scale_at(window)); });
            return std::chrono::nanoseconds(Clock::now() - start);
        },
        [scene, painted, meter, input = std::move(input)](
            gui::Bounds bounds, std::chrono::nanoseconds& prepared, gui::Window& window, gui::App&) mutable {
            auto span = frame_trace::span("brain.stage.paint");
            auto start = Clock::now();
            size_t count = scene->write([&](RararScene& shown) {
                ScenePaint list = shown.paint(std::move(input));
                return paint_scene(list, bounds, window);
            });
            painted->write([&](size_t& drawn) { drawn = count; });
            auto spent = prepared + std::chrono::nanoseconds(Clock::now() - start);
            meter->write([&](perf::PerfMeter& frames) {
                frames.count_frame();
                frames.spend(spent);
            });
        });
    canvas.size_full();
    return canvas;
}

} // namespace rarar::render
