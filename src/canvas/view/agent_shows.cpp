// The agents' drawing shows on the stage: the outline a pointer drags out and the size badge above it.
#include "canvas/view/canvas_view.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"

#include <QPainter>

namespace palette = gui::kit::palette;

namespace canvas::view {

namespace {

using gui::px;
using gui::rgb;

// Splits 0xRRGGBB into its channels and adds the alpha: 0x3366CC gives 51, 102, 204.
QColor colour_of(uint32_t tint, int alpha)
{
    return QColor(int((tint >> 16) & 0xff), int((tint >> 8) & 0xff), int(tint & 0xff), alpha);
}

} // namespace

std::optional<gui::AnyElement> render_badge(const stage::Sketch& sketch, double width, double height)
{
    if (!design::badge_fits(sketch))
        return std::nullopt;
    // A holder of no width on the sketch's centre line, so that the pill is centred on it.
    float left = float((sketch.x0 + sketch.x1) * 0.5);
    // The smaller y is the upper edge whichever way the drag went. With y0 = 100 and y1 = 60 the
    // top is 38, so the 16 px pill ends at 54, 6 px above the outline.
    float top = float(std::min(sketch.y0, sketch.y1) - 22.0);
    auto pill = gui::div()
                    .flex_none()
                    .h(px(16))
                    .p_x(px(6))
                    .flex()
                    .flex_row()
                    .items_center()
                    .rounded(px(8))
                    .bg(rgb(sketch.tint))
                    .text_size(px(10))
                    .text_color(rgb(palette::WINDOW))
                    .whitespace_nowrap()
                    .child(gui::SharedString(design::badge_text(width, height)));
    return gui::AnyElement(
        gui::div().absolute().left(px(left)).top(px(top)).w(px(0)).flex().flex_row().justify_center().child(
            std::move(pill)));
}

// Pairs each sketch with its size, if it has one. The lookup gives the tint of the agent's
// pointer, or nothing for an id that agent_pointers doesn't hold.
std::vector<std::pair<stage::Sketch, std::optional<core::geom::V2>>> CanvasView::sketches() const
{
    const design::Shows& shows = m_bridge->design().shows;
    if (shows.empty())
        return {};
    return shows.sketches(
        cursors.presence, editor.camera, [this](const std::string& id) -> std::optional<uint32_t> {
            auto found = agent_pointers.find(id);
            if (found == agent_pointers.end())
                return std::nullopt;
            return found->second.pointer.tint();
        });
}

void CanvasView::paint_sketches(QPainter& painter) const
{
    for (const auto& [sketch, size] : sketches()) {
        // Alpha 0xe6 is about 90 percent for the outline; the fill below uses 0x1a, about 10
        // percent, so the content under it stays readable.
        painter.setPen(QPen(colour_of(sketch.tint, 0xe6), 1.5, Qt::DashLine));
        if (sketch.line) {
            painter.drawLine(QPointF(sketch.x0, sketch.y0), QPointF(sketch.x1, sketch.y1));
            continue;
        }
        painter.setBrush(colour_of(sketch.tint, 0x1a));
        // A drag may run up or to the left, which gives a negative width or height; normalized
        // swaps the edges.
        painter.drawRect(QRectF(QPointF(sketch.x0, sketch.y0), QPointF(sketch.x1, sketch.y1)).normalized());
    }
}

// Badges are elements, not painted, so they are added apart from the outlines. A sketch without a
// size gets none, nor does one that render_badge turns down.
void CanvasView::add_badges(gui::Div& root) const
{
    for (const auto& [sketch, size] : sketches())
        if (size)
            if (auto badge = render_badge(sketch, size->x, size->y))
                root.child(std::move(*badge));
}

} // namespace canvas::view
