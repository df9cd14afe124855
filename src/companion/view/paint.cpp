#include "companion/view/paint.hpp"

#include "gui/core/color.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace avatar::render {

namespace {

gui::Color tinted(uint32_t rgb, float alpha)
{
    return gui::rgba((rgb << 8) | uint32_t(std::round(std::clamp(alpha, 0.0f, 1.0f) * 255.0f)));
}

void add_discs(std::vector<gui::Disc>& out, std::span<const Dot> dots, float scale)
{
    for (const Dot& dot : dots)
        out.push_back({ { dot.pos.x, dot.pos.y }, dot.diameter * scale / 2, gui::rgba(dot.rgba) });
}

} // namespace

gui::Path line_path(std::span<const Line> segments, float width)
{
    std::vector<std::pair<gui::Point, gui::Point>> edges;
    edges.reserve(segments.size() * 4);
    for (const auto& [a, b] : segments) {
        float dx = b.x - a.x;
        float dy = b.y - a.y;
        float length = std::sqrt(dx * dx + dy * dy);
        if (!(length >= 0.001f))
            continue;
        float nx = -dy / length * width / 2;
        float ny = dx / length * width / 2;
        gui::Point p0 { a.x + nx, a.y + ny };
        gui::Point p1 { b.x + nx, b.y + ny };
        gui::Point p2 { b.x - nx, b.y - ny };
        gui::Point p3 { a.x - nx, a.y - ny };
        edges.push_back({ p0, p1 });
        edges.push_back({ p1, p2 });
        edges.push_back({ p2, p3 });
        edges.push_back({ p3, p0 });
    }
    return gui::PathBuilder::from_directed_edges(edges);
}

void paint(gui::Window& window, const DrawList& list, float opacity, float scale)
{
    float w = std::clamp(0.9f * scale, 0.6f, 1.4f);
    if (!list.cold_axons.empty())
        window.paint_path(line_path(list.cold_axons, 0.8f * w), tinted(0xEDA8B3, 0.1f * opacity));
    if (!list.bones.empty())
        window.paint_path(line_path(list.bones, w), tinted(0xD6ECFF, 0.28f * opacity));
    if (!list.hot_axons.empty())
        window.paint_path(line_path(list.hot_axons, w), tinted(0xFFE9F0, 0.34f * opacity));

    // Discs are one software pass: halos under dots, in the order build made them.
    std::vector<gui::Disc> discs;
    discs.reserve(list.halos.size() + list.dots.size() + list.joint_marks.size() * 2);
    add_discs(discs, list.halos, 1.0f);
    add_discs(discs, list.dots, 1.0f);
    window.paint_discs(discs);
    for (const Dot& mark : list.joint_marks) {
        gui::Color colour = gui::rgba(mark.rgba);
        gui::Bounds ring { { mark.pos.x - mark.diameter / 2, mark.pos.y - mark.diameter / 2 },
            { mark.diameter, mark.diameter } };
        window.paint_quad(
            gui::outline(ring, colour, 1.0f).corners(gui::Corners<float>::all(mark.diameter / 2)));
    }
    discs.clear();
    for (const Dot& mark : list.joint_marks)
        discs.push_back({ { mark.pos.x, mark.pos.y }, 0.14f * mark.diameter, gui::rgba(mark.rgba) });
    window.paint_discs(discs);
}

} // namespace avatar::render
