// The minimap in the stage's corner: the whole canvas and the visible area, and jumping there.
#include "canvas/view/canvas_view.hpp"

#include "canvas/view/minimap.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <vector>

namespace palette = gui::kit::palette;

namespace canvas::view {

namespace {

// The pan is the world point at the stage's top-left corner, and the viewport is in screen pixels:
// 1200 pixels at zoom 2 show 600 world units.
core::geom::Rect visible_area(const core::input::Editor& editor)
{
    const auto& camera = editor.camera;
    return { camera.pan.x, camera.pan.y, editor.viewport.x / camera.zoom, editor.viewport.y / camera.zoom };
}

QRectF mini_rect(const core::geom::Rect& r)
{
    return QRectF(r.x, r.y, r.w, r.h);
}

} // namespace

/// The minimap's nodes over the scene's own world, drawn again only when the scene or the selection
/// changed; each frame places that picture in the world it shows, so panning redraws no node.
struct MinimapCache {
    QImage image;
    uint64_t revision = 0;
    // A hash of the selected ids, compared only for equality.
    uint64_t selection = 0;
    gui::Size size;
    float scale = 0.0f;
    /// The world drawn, and where it lies in the picture.
    std::optional<core::geom::Rect> world;
    // In logical pixels; `paint_minimap` multiplies it by the scale to address the image's real
    // pixels.
    QRectF source;
};

// Draws the cached node picture first and the visible area's outline over it. The picture has its
// own world, so it is moved and stretched into the world shown now, which also depends on the
// camera.
void CanvasView::paint_minimap(gui::Bounds bounds, gui::Window& window)
{
    core::geom::Rect world = minimap::world_of(scene_bounds(), visible_area(editor), minimap_frozen);
    auto fit = minimap::Fit::of(world, { double(bounds.size.width), double(bounds.size.height) });
    const auto& scene = editor.scene;
    // Mixes the count and the ids into one key. Overflow wraps, being unsigned, and the same ids
    // in another order would cost only a redraw.
    uint64_t selection = scene.selection().size();
    for (NodeId id : scene.selection())
        selection = selection * 1099511628211ull + id.value;
    float scale = window.scale_factor();
    if (!m_minimap_cache)
        m_minimap_cache = std::make_shared<MinimapCache>();
    MinimapCache& cache = *m_minimap_cache;
    // Everything the picture's pixels depend on is compared here; the camera is left out because
    // the picture is independent of it. A new input to `paint_minimap_nodes` needs a key here too,
    // or a stale picture stays.
    if (cache.image.isNull() || cache.revision != scene.revision() || cache.selection != selection
        || cache.size.width != bounds.size.width || cache.size.height != bounds.size.height
        || cache.scale != scale)
        paint_minimap_nodes(cache, { bounds.size.width, bounds.size.height }, scale, selection);
    QPainter& painter = window.painter();
    painter.save();
    painter.setClipRect(
        QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height), Qt::IntersectClip);
    painter.translate(bounds.origin.x, bounds.origin.y);
    if (cache.world) {
        const core::geom::Rect& drawn = *cache.world;
        // The same mapping as `Fit::place`, but without its 2 pixel minimum, which would distort
        // the picture.
        QRectF target((drawn.x - world.x) * fit.scale + fit.offset.x,
            (drawn.y - world.y) * fit.scale + fit.offset.y, drawn.w * fit.scale, drawn.h * fit.scale);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(
            target, cache.image, QRectF(cache.source.topLeft() * scale, cache.source.size() * scale));
    }
    painter.setPen(QPen(QColor(0xd6, 0xff, 0x1a), 1.0));
    painter.setBrush(QColor(0xc8, 0xf0, 0x00, 0x14));
    painter.drawRoundedRect(mini_rect(fit.place(world, visible_area(editor))), 2.0, 2.0);
    painter.restore();
}

// Stores the keys before the return for an empty scene. In that case the image may still hold an
// older picture, and the empty `cache.world` is what stops `paint_minimap` from drawing it.
void CanvasView::paint_minimap_nodes(MinimapCache& cache, gui::Size size, float scale, uint64_t selection)
{
    const auto& scene = editor.scene;
    cache.revision = scene.revision();
    cache.selection = selection;
    cache.size = size;
    cache.scale = scale;
    auto bounds = scene_bounds();
    cache.world.reset();
    if (!bounds)
        return;
    // Passing the bounds as the visible area too gives just the bounds grown by the margin, with
    // no trace of the camera. That is what lets the picture survive panning and zooming.
    core::geom::Rect world = minimap::world_of(bounds, *bounds, std::nullopt);
    auto fit = minimap::Fit::of(world, { double(size.width), double(size.height) });
    cache.world = world;
    // Only the part covered by the world is kept, without the empty bands that centring leaves on
    // the looser side.
    cache.source = QRectF(fit.offset.x, fit.offset.y, world.w * fit.scale, world.h * fit.scale);
    // Rounded up so that a fractional scale cuts off no edge: 168 × 112 at 1.25 gives 210 × 140
    // pixels.
    QSize pixels(
        std::max(1, int(std::ceil(size.width * scale))), std::max(1, int(std::ceil(size.height * scale))));
    if (cache.image.size() != pixels)
        cache.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // Lets the painter below work in logical pixels, the units of `fit`. The fill is needed
    // because a reused image still holds the last picture.
    cache.image.setDevicePixelRatio(scale);
    cache.image.fill(Qt::transparent);
    // Three batches, back to front within each: frames, the others, the selected.
    std::vector<QRectF> frames, others, picked;
    for (const auto& [z, id] : scene.z_order()) {
        const core::scene::Node* node = scene.get(id);
        if (!node || node->is_connector())
            continue;
        QRectF r = mini_rect(fit.place(world, node->rect));
        // Tested before the selection, so a selected frame stays in the frames' batch and looks
        // like the others.
        if (node->is_frame())
            frames.push_back(r);
        else if (scene.is_selected(id))
            picked.push_back(r);
        else
            others.push_back(r);
    }
    QPainter painter(&cache.image);
    painter.setPen(QPen(QColor(255, 255, 255, 0x3d), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRects(frames.data(), int(frames.size()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 0x2e));
    painter.drawRects(others.data(), int(others.size()));
    painter.setPen(QPen(QColor(0xc8, 0xf0, 0x00, 0xcc), 1.0));
    painter.setBrush(QColor(0xc8, 0xf0, 0x00, 0x66));
    painter.drawRects(picked.data(), int(picked.size()));
}

// Recomputes the bounds only when the scene's revision has moved on. The reference is to a member
// that a later call may overwrite, so copy the value to keep it across scene changes.
const std::optional<core::geom::Rect>& CanvasView::scene_bounds()
{
    uint64_t revision = editor.scene.revision();
    if (m_bounds_revision != revision) {
        m_bounds_revision = revision;
        m_scene_bounds = editor.scene.bounds();
    }
    return m_scene_bounds;
}

gui::AnyElement CanvasView::render_minimap(Cx& cx)
{
    // Over a card the minimap needs a ground that hides it.
    bool over_card = false;
    // These bounds were stored by the first callback below when it last ran, so the test uses an
    // earlier layout. Before the first one no overlap is assumed.
    if (spots->minimap)
        for (const gui::Bounds& card : card_rects) {
            const gui::Bounds& m = *spots->minimap;
            // Strict comparisons: a card that only touches the minimap's edge does not count as
            // under it.
            if (card.origin.x < m.origin.x + m.size.width && m.origin.x < card.origin.x + card.size.width
                && card.origin.y < m.origin.y + m.size.height
                && m.origin.y < card.origin.y + card.size.height) {
                over_card = true;
                break;
            }
        }
    auto weak = cx.weak_entity();
    // The first callback records where the minimap landed, which `minimap_to` needs to turn a
    // press into a minimap pixel. The second paints and registers the press handler with the same
    // bounds.
    auto content = gui::canvas(
        [weak](gui::Bounds bounds, gui::Window&, gui::App& app) {
            (void)weak.update(app, [&](CanvasView& view, Cx&) { view.spots->minimap = bounds; });
            return 0;
        },
        [weak](gui::Bounds bounds, int&, gui::Window& w, gui::App& app) {
            (void)weak.update(app, [&](CanvasView& view, Cx&) { view.paint_minimap(bounds, w); });
            w.on_mouse_event<gui::MouseDownEvent>([weak, bounds](const gui::MouseDownEvent& event,
                                                      gui::DispatchPhase phase, gui::Window&, gui::App& a) {
                if (phase != gui::DispatchPhase::Bubble || !bounds.contains(event.position))
                    return;
                (void)weak.update(a, [&](CanvasView& view, Cx& vcx) {
                    if (event.button == gui::MouseButton::Left) {
                        // Freezing has to come before `minimap_to`, which returns early without a
                        // frozen world. While it is set, the world no longer grows or shrinks with
                        // the camera, so a given pixel keeps meaning the same world point.
                        view.minimap_frozen
                            = minimap::world_of(view.scene_bounds(), visible_area(view.editor), std::nullopt);
                        view.minimap_to(event.position, vcx);
                    }
                });
                // Runs for every button pressed inside the bounds, though only the left one moves
                // the camera.
                a.stop_propagation();
            });
        });
    return gui::AnyElement(
        gui::div()
            .id("canvas-minimap")
            .absolute()
            .right(gui::px(12))
            .bottom(gui::px(12))
            .w(gui::px(minimap::WIDTH))
            .h(gui::px(minimap::HEIGHT))
            .rounded(gui::px(8))
            .border_1()
            .border_color(gui::rgba(palette::HAIRLINE))
            .bg(over_card ? gui::rgba(palette::tint(palette::CARD, 0xf2)) : gui::rgb(palette::CARD))
            .overflow_hidden()
            .occlude()
            .cursor_pointer()
            .child(std::move(content.absolute().inset_0())));
}

// Centres the stage on the world point under `point`, which is in the same window coordinates as
// the stored bounds. Does nothing unless a world is frozen and the minimap has been laid out.
void CanvasView::minimap_to(gui::Point point, Cx& cx)
{
    if (!minimap_frozen || !spots->minimap)
        return;
    const gui::Bounds& b = *spots->minimap;
    auto fit = minimap::Fit::of(*minimap_frozen, { double(b.size.width), double(b.size.height) });
    core::geom::V2 at
        = fit.world_at(*minimap_frozen, { double(point.x - b.origin.x), double(point.y - b.origin.y) });
    // The pan is a corner, so half the visible area is taken off. For the point (1000, 500) with a
    // 1200 × 800 viewport at zoom 2, the pan becomes (700, 300).
    editor.camera.pan = { at.x - editor.viewport.x / (2.0 * editor.camera.zoom),
        at.y - editor.viewport.y / (2.0 * editor.camera.zoom) };
    flight.reset();
    followed.reset();
    m_schedule.changed(cx.now());
    cx.notify();
}

} // namespace canvas::view
