// The selection's resize box, its eight handles and the resize gesture.
#include "orvilan_canvas_core/input.hpp"

#include <algorithm>
#include <cmath>

namespace orvilan_canvas_core::input {

namespace {

bool moves_left(Handle h)
{
    return h == Handle::TopLeft || h == Handle::BottomLeft || h == Handle::Left;
}
bool moves_right(Handle h)
{
    return h == Handle::TopRight || h == Handle::Right || h == Handle::BottomRight;
}
bool moves_top(Handle h)
{
    return h == Handle::TopLeft || h == Handle::Top || h == Handle::TopRight;
}
bool moves_bottom(Handle h)
{
    return h == Handle::BottomRight || h == Handle::Bottom || h == Handle::BottomLeft;
}

// Each spot is a fraction of the box's width and height measured from its top-left corner, with y
// growing downwards. handles() multiplies these by the actual box, so { 1.0, 0.5 } lands halfway
// down the right edge.
constexpr std::array<std::pair<Handle, V2>, 8> HANDLE_SPOTS { {
    { Handle::TopLeft, { 0.0, 0.0 } },
    { Handle::Top, { 0.5, 0.0 } },
    { Handle::TopRight, { 1.0, 0.0 } },
    { Handle::Right, { 1.0, 0.5 } },
    { Handle::BottomRight, { 1.0, 1.0 } },
    { Handle::Bottom, { 0.5, 1.0 } },
    { Handle::BottomLeft, { 0.0, 1.0 } },
    { Handle::Left, { 0.0, 0.5 } },
} };

} // namespace

// Converts the bounds of resize_ids() from world to screen coordinates by subtracting the pan and
// then scaling by the zoom. With pan.x 100 and zoom 2, a box at x 150 and 40 wide becomes x 100
// and 80 wide. There is no box outside the Select tool or without bounds, and handles() and
// handle_at() then report nothing.
std::optional<Rect> Editor::resize_box() const
{
    if (tool != Tool::Select)
        return std::nullopt;
    auto b = scene.bounds_of(resize_ids());
    if (!b)
        return std::nullopt;
    double z = camera.zoom;
    return Rect { (b->x - camera.pan.x) * z, (b->y - camera.pan.y) * z, b->w * z, b->h * z };
}

std::vector<std::pair<Handle, V2>> Editor::handles() const
{
    std::vector<std::pair<Handle, V2>> result;
    auto r = resize_box();
    if (!r)
        return result;
    for (const auto& [handle, f] : HANDLE_SPOTS)
        result.push_back({ handle, { r->x + f.x * r->w, r->y + f.y * r->h } });
    return result;
}

// Takes p in the same screen coordinates as resize_box(). Corners are tested before edges because
// their areas overlap, and on a box smaller than the reach the first matching corner wins,
// beginning with TopLeft.
std::optional<Handle> Editor::handle_at(V2 p) const
{
    auto box = resize_box();
    if (!box)
        return std::nullopt;
    const Rect& r = *box;
    double s = handle_reach;
    double dl = std::abs(p.x - r.x), dr = std::abs(p.x - (r.x + r.w));
    double dt = std::abs(p.y - r.y), db = std::abs(p.y - (r.y + r.h));
    if (dl <= s && dt <= s)
        return Handle::TopLeft;
    if (dr <= s && dt <= s)
        return Handle::TopRight;
    if (dr <= s && db <= s)
        return Handle::BottomRight;
    if (dl <= s && db <= s)
        return Handle::BottomLeft;
    // Edges catch the pointer within a narrower band than corners: a handle_reach of 8 gives 5
    // here. The bands run along the whole edge, not just around the drawn handle spot.
    double e = 0.625 * s;
    bool inside_x = r.x - e <= p.x && p.x <= r.x + r.w + e;
    bool outside_y = p.y < r.y - e || p.y > r.y + r.h + e;
    if (inside_x) {
        if (dt <= e)
            return Handle::Top;
        if (db <= e)
            return Handle::Bottom;
        if (outside_y)
            return std::nullopt;
    }
    if (!inside_x && outside_y)
        return std::nullopt;
    if (dl <= e)
        return Handle::Left;
    if (dr <= e)
        return Handle::Right;
    return std::nullopt;
}

// Stores the nodes as they are at the press, together with their joint box, so that resize_step()
// can compute every step from the start state instead of piling up rounding from earlier steps. An
// empty set returns before scene.begin(), so no transaction is opened for it. Every id from
// resize_ids() must exist, since the lookup is dereferenced unchecked.
void Editor::start_resize(Handle handle, V2 w)
{
    Gesture::Resize resize;
    for (NodeId id : resize_ids())
        resize.nodes.push_back(*scene.get(id));
    if (resize.nodes.empty())
        return;
    // Starting from infinities lets the first node set all four edges without a special case.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const scene::Node& n : resize.nodes) {
        x0 = std::min(x0, n.rect.x);
        y0 = std::min(y0, n.rect.y);
        x1 = std::max(x1, n.rect.x + n.rect.w);
        y1 = std::max(y1, n.rect.y + n.rect.h);
    }
    resize.start_box = { x0, y0, x1 - x0, y1 - y0 };
    resize.origin = w;
    resize.handle = handle;
    scene.begin("Resize");
    gesture.value = std::move(resize);
    effects.redraw = true;
}

// Works in four stages: move the dragged edges, snap them, enforce minimum sizes and aspect ratio,
// then place the box again and map each stored node into it.
void Editor::resize_step(const Gesture::Resize& resize, V2 w)
{
    const Handle h = resize.handle;
    const Rect& sb = resize.start_box;
    double x0 = sb.x, y0 = sb.y, w0 = sb.w, h0 = sb.h;
    double right0 = x0 + w0, bottom0 = y0 + h0;
    V2 d { w.x - resize.origin.x, w.y - resize.origin.y };
    // Both sides must be positive because the ratio below is w0 / h0.
    bool keep_aspect = mods.shift && w0 > 0.0 && h0 > 0.0;
    bool symmetric = mods.alt;

    double left = x0, right = right0, top = y0, bottom = bottom0;
    if (moves_left(h)) {
        left = x0 + d.x;
        // Symmetric resizing moves the opposite edge by the same amount the other way, which keeps
        // the centre still. A box from 10 to 110 dragged right by 20 runs from -10 to 130, still
        // centred on 60.
        right = symmetric ? right0 - d.x : right0;
    } else if (moves_right(h)) {
        right = right0 + d.x;
        left = symmetric ? x0 - d.x : x0;
    }
    if (moves_top(h)) {
        top = y0 + d.y;
        bottom = symmetric ? bottom0 - d.y : bottom0;
    } else if (moves_bottom(h)) {
        bottom = bottom0 + d.y;
        top = symmetric ? y0 - d.y : y0;
    }

    // Cleared on every step, so old guides vanish as soon as a modifier turns snapping off.
    guides.clear();
    if (snapping && !mods.cmd && !keep_aspect && !symmetric && right > left && bottom > top) {
        std::vector<NodeId> resized;
        for (const scene::Node& n : resize.nodes)
            resized.push_back(n.id);
        std::vector<Rect> candidates = snap_candidates(resized);
        // Only the edges being dragged may snap; an anchored edge must not pull the box away from
        // its place.
        snap::AnchorMask x_mask { moves_left(h), false, moves_right(h) };
        snap::AnchorMask y_mask { moves_top(h), false, moves_bottom(h) };
        // Dividing by the zoom keeps the snapping reach constant on screen; the lower bound on the
        // zoom prevents division by zero.
        auto snapped = snap::snap_rect({ left, top, right - left, bottom - top }, x_mask, y_mask, candidates,
            snap_distance / std::max(camera.zoom, 1e-9));
        guides = snapped.guides;
        bool guided_x
            = std::any_of(guides.begin(), guides.end(), [](const snap::Guide& g) { return g.axis == 0; });
        bool guided_y
            = std::any_of(guides.begin(), guides.end(), [](const snap::Guide& g) { return g.axis == 1; });
        // An axis with a guide takes the offset from snap_rect, and an axis without one falls back
        // to snapped_offset().
        auto place = [&](double& edge, bool guided, double offset) {
            edge = guided ? edge + offset : snapped_offset(edge);
        };
        if (moves_left(h))
            place(left, guided_x, snapped.dx);
        else if (moves_right(h))
            place(right, guided_x, snapped.dx);
        if (moves_top(h))
            place(top, guided_y, snapped.dy);
        else if (moves_bottom(h))
            place(bottom, guided_y, snapped.dy);
    }

    // Finds the smallest scale at which no node drops below its minimum. Widths 100 and 50 with a
    // minimum of 20 give 0.2 and 0.4, so a 200 wide box may shrink to 80. Nodes with a zero side
    // are left out to avoid dividing by it.
    double fx = 0.0, fy = 0.0;
    for (const scene::Node& n : resize.nodes) {
        V2 m = min_size(n.kind);
        if (n.rect.w > 0.0)
            fx = std::max(fx, m.x / n.rect.w);
        if (n.rect.h > 0.0)
            fy = std::max(fy, m.y / n.rect.h);
    }
    double min_w = w0 * fx, min_h = h0 * fy;
    // Dragging past the opposite edge stops at zero instead of flipping the box.
    double ww = std::max(right - left, 0.0);
    double hh = std::max(bottom - top, 0.0);
    bool side_x = h == Handle::Left || h == Handle::Right;
    bool side_y = h == Handle::Top || h == Handle::Bottom;
    // A side handle derives the other dimension from the dragged one. A corner follows whichever
    // dimension gives the larger box: from 200 by 100, a drag to 240 by 150 becomes 300 by 150.
    if (keep_aspect) {
        double a = w0 / h0;
        if (side_x)
            hh = ww / a;
        else if (side_y)
            ww = a * hh;
        else if (ww / a < hh)
            ww = a * hh;
        else
            hh = ww / a;
        // One factor enlarges both dimensions, so reaching the minimum doesn't disturb the ratio.
        double k = std::max({ min_w / std::max(ww, 1e-9), min_h / std::max(hh, 1e-9), 1.0 });
        ww *= k;
        hh *= k;
    } else {
        ww = std::max(ww, min_w);
        hh = std::max(hh, min_h);
    }
    // The position is derived from the final size, so the anchored edge stays put even when the
    // minimum took effect. With the right edge at 110 and a final width of 20, a left drag gives x
    // 90. An axis without a dragged edge, or a symmetric resize, is centred instead.
    double x = side_y || symmetric ? (x0 + right0) / 2.0 - ww / 2.0 : moves_left(h) ? right0 - ww : x0;
    double y = side_x || symmetric ? (y0 + bottom0) / 2.0 - hh / 2.0 : moves_top(h) ? bottom0 - hh : y0;
    double sx = w0 > 0.0 ? ww / w0 : 1.0;
    double sy = h0 > 0.0 ? hh / h0 : 1.0;
    bool one = resize.nodes.size() == 1;
    bool changed = false;
    // A single node takes the box directly, which lets a side of zero length grow. Scaling, as
    // used for several nodes, would leave it at zero.
    for (const scene::Node& n : resize.nodes) {
        Rect next = one
            ? Rect { x, y, ww, hh }
            : Rect { x + sx * (n.rect.x - x0), y + sy * (n.rect.y - y0), sx * n.rect.w, sy * n.rect.h };
        // The stroke and rectangle from the press are put back first, so the resize starts from
        // the original points and not from the previous step's result.
        if (n.kind.is<NodeKind::Ink>())
            changed |= scene.update(n.id, [&](scene::Node& current) {
                current.kind = n.kind;
                current.rect = n.rect;
            });
        changed |= scene.resize(n.id, next);
    }
    if (changed)
        effects.scene_changed = true;
    effects.redraw = true;
}

} // namespace orvilan_canvas_core::input
