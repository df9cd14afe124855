#include "orvilan_canvas_core/lod.hpp"

#include "orvilan_canvas_core/scene.hpp"

#include <algorithm>
#include <cmath>

namespace orvilan_canvas_core::lod {

namespace {

bool is_card(const scene::Node& node)
{
    using scene::NodeKind;
    return node.kind.is<NodeKind::Panel>() || node.kind.is<NodeKind::Browser>()
        || node.kind.is<NodeKind::Terminal>();
}

double visible_area(const Rect& r, double w, double h)
{
    double x0 = std::max(r.x, 0.0), x1 = std::min(r.x + r.w, w);
    double y0 = std::max(r.y, 0.0), y1 = std::min(r.y + r.h, h);
    if (!(x1 > x0) || !(y1 > y0))
        return 0.0;
    return (x1 - x0) * (y1 - y0);
}

void limit_live_cards(
    const scene::Scene& scene, std::vector<Visible>& list, size_t max_live, double w, double h)
{
    struct Candidate {
        size_t index;
        double area;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].detail == Detail::Full && is_card(list[i].node ? *list[i].node : *scene.get(list[i].id)))
            candidates.push_back({ i, visible_area(list[i].rect, w, h) });
    // Larger first; between equal areas the one higher in the stack.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.area != b.area)
            return a.area > b.area;
        return a.index > b.index;
    });
    for (size_t rank = max_live; rank < candidates.size(); ++rank)
        list[candidates[rank].index].detail = Detail::Simplified;
}

} // namespace

Detail LodConfig::detail_from(const scene::Node& node, std::optional<Detail> previous, double zoom) const
{
    double z = std::isfinite(zoom) && zoom > 0.0 ? zoom : 1.0;
    double sw = z * std::abs(node.rect.w);
    double sh = z * std::abs(node.rect.h);
    double larger = std::max(sw, sh);
    double smaller = std::min(sw, sh);
    double h = std::clamp(std::isnan(hysteresis) ? 0.0 : hysteresis, 0.0, 0.9);
    bool card = is_card(node);
    if (!previous) {
        if (larger < min_screen_size)
            return Detail::Outline;
        if (z < full_zoom || (card && smaller < card_min_side))
            return Detail::Simplified;
        return Detail::Full;
    }
    double keep = 1.0 - h;
    double leave = 1.0 + h;
    if (larger < min_screen_size * (*previous == Detail::Outline ? leave : keep))
        return Detail::Outline;
    bool was_full = *previous == Detail::Full;
    if (z < full_zoom * (was_full ? keep : leave))
        return Detail::Simplified;
    if (card && smaller < card_min_side * (was_full ? keep : leave))
        return Detail::Simplified;
    return Detail::Full;
}

std::vector<NodeId> visible(
    const scene::Scene& scene, const Camera& camera, double w, double h, double margin)
{
    double m = std::isfinite(margin) ? std::max(margin, 0.0) : 0.0;
    m /= camera.zoom;
    Rect query { camera.pan.x - m, camera.pan.y - m, w / camera.zoom + 2 * m, h / camera.zoom + 2 * m };
    std::vector<NodeId> ids = scene.grid().query(query);
    std::stable_partition(ids.begin(), ids.end(), [&](NodeId id) {
        const scene::Node* node = scene.get(id);
        return node && node->is_frame();
    });
    return ids;
}

std::vector<Visible> plan(const scene::Scene& scene, const Camera& camera, const LodConfig& config,
    const PreviousLevel& previous, double w, double h, double margin)
{
    // As `visible`, frames first, each node looked up once: far out the list holds thousands.
    double m = std::isfinite(margin) ? std::max(margin, 0.0) : 0.0;
    m /= camera.zoom;
    Rect query { camera.pan.x - m, camera.pan.y - m, w / camera.zoom + 2 * m, h / camera.zoom + 2 * m };
    std::vector<NodeId> ids = scene.grid().query(query);
    std::vector<Visible> list, others;
    list.reserve(ids.size());
    others.reserve(ids.size());
    for (NodeId id : ids) {
        const scene::Node* node = scene.get(id);
        if (!node)
            continue;
        const Rect& r = node->rect;
        Rect screen { (r.x - camera.pan.x) * camera.zoom, (r.y - camera.pan.y) * camera.zoom,
            r.w * camera.zoom, r.h * camera.zoom };
        (node->is_frame() ? list : others)
            .push_back({ id, screen,
                config.detail_from(*node, previous ? previous(id) : std::nullopt, camera.zoom), node });
    }
    list.insert(list.end(), others.begin(), others.end());
    if (config.max_live)
        limit_live_cards(scene, list, *config.max_live, w, h);
    return list;
}

} // namespace orvilan_canvas_core::lod
