/*
 * Decides which nodes are drawn for a camera and in how much detail. A viewport is widened by a
 * margin, turned into scene units and put to the scene's grid; each node found gets a level from
 * the zoom and its size on screen, with frames ahead of everything else. Levels depend on the
 * previous ones, so a node near a threshold does not flicker. KeptPlan gives such lists frame
 * after frame: it plans afresh when its key changes, and during a pan filters entries kept for a
 * wider area.
 */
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

// The area of the rect inside the viewport, which starts at 0,0. A rect at -50,10 of 200 by 100 in
// a viewport of 100 by 80 shows 100 by 70, so 7000. The negated tests also turn a NaN rect into 0,
// which keeps the sort by area well ordered.
double visible_area(const Rect& r, double w, double h)
{
    double x0 = std::max(r.x, 0.0), x1 = std::min(r.x + r.w, w);
    double y0 = std::max(r.y, 0.0), y1 = std::min(r.y + r.h, h);
    if (!(x1 > x0) || !(y1 > y0))
        return 0.0;
    return (x1 - x0) * (y1 - y0);
}

// Only cards at full detail compete for the places; the rest of the list is left alone.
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
    // With a limit of 2 and 5 candidates, the three with the least visible area drop to
    // Simplified; a limit of 5 or more changes nothing.
    for (size_t rank = max_live; rank < candidates.size(); ++rank)
        list[candidates[rank].index].detail = Detail::Simplified;
}

} // namespace

Detail LodConfig::detail_from(const scene::Node& node, std::optional<Detail> previous, double zoom) const
{
    // An unusable zoom is judged as 1, and sizes are taken as absolute, so a rect with negative
    // width or height still gets a sensible level.
    double z = std::isfinite(zoom) && zoom > 0.0 ? zoom : 1.0;
    double sw = z * std::abs(node.rect.w);
    double sh = z * std::abs(node.rect.h);
    double larger = std::max(sw, sh);
    double smaller = std::min(sw, sh);
    // NaN has to be caught before the clamp, which would pass it through. The cap of 0.9 keeps the
    // lower factor above zero.
    double h = std::clamp(std::isnan(hysteresis) ? 0.0 : hysteresis, 0.0, 0.9);
    bool card = is_card(node);
    if (!previous) {
        if (larger < min_screen_size)
            return Detail::Outline;
        if (z < full_zoom || (card && smaller < card_min_side))
            return Detail::Simplified;
        return Detail::Full;
    }
    // Each threshold splits in two, and the previous level picks the side. With full_zoom 0.5 and
    // hysteresis 0.1, a full node stays full down to 0.45, while another one becomes full only
    // from 0.55.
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
    // The margin is given in screen units: at zoom 0.5 a margin of 100 becomes 200 scene units,
    // and a viewport 800 wide asks for 2000. The zoom must not be zero.
    m /= camera.zoom;
    Rect query { camera.pan.x - m, camera.pan.y - m, w / camera.zoom + 2 * m, h / camera.zoom + 2 * m };
    std::vector<NodeId> ids = scene.grid().query(query);
    // The partition is stable, so frames and the rest each keep the order the grid gave. An id
    // without a node stays in the list among the rest.
    std::stable_partition(ids.begin(), ids.end(), [&](NodeId id) {
        const scene::Node* node = scene.get(id);
        return node && node->is_frame();
    });
    return ids;
}

// Entries point at the scene's own nodes, so the list is good only while those nodes stay in
// place.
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
        // Screen position is the distance from the pan times the zoom: x 150 with pan 100 at zoom
        // 2 lands at 100.
        Rect screen { (r.x - camera.pan.x) * camera.zoom, (r.y - camera.pan.y) * camera.zoom,
            r.w * camera.zoom, r.h * camera.zoom };
        (node->is_frame() ? list : others)
            .push_back({ id, screen,
                config.detail_from(*node, previous ? previous(id) : std::nullopt, camera.zoom), node });
    }
    list.insert(list.end(), others.begin(), others.end());
    // This has to wait until both lists are joined, since ties are settled by position in the
    // final order.
    if (config.max_live)
        limit_live_cards(scene, list, *config.max_live, w, h);
    return list;
}

namespace {

// Marks a kept entry that has not been in a list yet; no frame number is expected to reach it.
constexpr uint64_t NEVER = ~uint64_t(0);

bool usable(const Camera& camera)
{
    return std::isfinite(camera.zoom) && camera.zoom > 0.0 && std::isfinite(camera.pan.x)
        && std::isfinite(camera.pan.y);
}

bool by_id(const std::pair<NodeId, Detail>& a, const std::pair<NodeId, Detail>& b)
{
    return a.first < b.first;
}

} // namespace

// Saves the levels of the last filtered list before its entries are thrown away. Entries that were
// kept but outside that list are left out, so they start without a previous level. After a plain
// plan nothing is kept, and the levels stored by that plan stay as they are.
void KeptPlan::settle_levels()
{
    if (!m_kept)
        return;
    m_levels.clear();
    for (const Entry& entry : m_entries)
        if (entry.seen == m_frame)
            m_levels.emplace_back(entry.id, entry.last);
    std::sort(m_levels.begin(), m_levels.end(), by_id);
    m_entries.clear();
    m_kept = false;
}

std::optional<Detail> KeptPlan::level_of(NodeId id) const
{
    // The level in the probe is only filler, because by_id compares ids alone. The search needs
    // m_levels sorted by id.
    auto found = std::lower_bound(m_levels.begin(), m_levels.end(), std::pair(id, Detail::Outline), by_id);
    if (found == m_levels.end() || found->first != id)
        return std::nullopt;
    return found->second;
}

// The returned list belongs to this object and is overwritten by the next call.
const std::vector<Visible>& KeptPlan::plan(const scene::Scene& scene, const Camera& camera,
    const LodConfig& config, double w, double h, double margin)
{
    double m = std::isfinite(margin) ? std::max(margin, 0.0) : 0.0;
    m /= camera.zoom;
    Rect query { camera.pan.x - m, camera.pan.y - m, w / camera.zoom + 2 * m, h / camera.zoom + 2 * m };
    // A live-card limit ranks by visible area, which shifts with every pan, so stored levels could
    // not answer it.
    bool plain = !m_keeping || !usable(camera) || !std::isfinite(query.w) || !std::isfinite(query.h)
        || config.max_live;
    // The pan and viewport are left out of the key, as these may change while entries are reused.
    // Kept entries hold node pointers and rects, so anything that could make those or their levels
    // stale must change the key.
    Key key { &scene, scene.lineage(), scene.revision(), scene.size(), camera.zoom, config.full_zoom,
        config.card_min_side, config.min_screen_size, config.hysteresis };
    if (plain || !(m_key && *m_key == key)) {
        // The first frame after an edit or a zoom, which may well come again next frame, or one that a
        // kept list cannot answer: the plain plan, fed with the last list's levels.
        settle_levels();
        // The callback reads m_levels while the plan is made, so they may be replaced only
        // afterwards.
        m_list = lod::plan(
            scene, camera, config, [this](NodeId id) { return level_of(id); }, w, h, margin);
        m_levels.clear();
        for (const Visible& entry : m_list)
            m_levels.emplace_back(entry.id, entry.detail);
        std::sort(m_levels.begin(), m_levels.end(), by_id);
        // Without a key the next frame cannot match and plans afresh too. With one, an equal key
        // next time leads to the filtering below, which first builds the entries.
        if (plain)
            m_key.reset();
        else
            m_key = key;
        ++m_frame;
        ++m_rebuilds;
        return m_list;
    }
    // Only the pan (or the viewport) moved since the last list: keep a wider area, so that the next
    // frames of the pan filter it.
    bool inside = m_kept && query.x >= m_area.x && query.y >= m_area.y
        && query.x + query.w <= m_area.x + m_area.w && query.y + query.h <= m_area.y + m_area.h;
    if (!inside) {
        // The reach is divided by the zoom so that it spans the same distance on screen at every
        // zoom.
        double reach = REACH / camera.zoom;
        rebuild(scene, camera, config,
            { query.x - reach, query.y - reach, query.w + 2 * reach, query.h + 2 * reach });
    }
    // Must come after the rebuild, which stamps entries from the last list with the old m_frame;
    // they then count as seen in frame - 1.
    uint64_t frame = ++m_frame;
    m_list.clear();
    for (Entry& entry : m_entries) {
        const Rect& r = entry.rect;
        // Rects that merely touch the edge of the query count as inside.
        if (!(query.x <= r.x + r.w && r.x <= query.x + query.w && query.y <= r.y + r.h
                && r.y <= query.y + query.h))
            continue;
        // At one zoom a level is its own next level, so a node that stays in the list keeps it.
        if (entry.seen != frame - 1)
            entry.last = entry.fresh;
        entry.seen = frame;
        m_list.push_back({ entry.id,
            { (r.x - camera.pan.x) * camera.zoom, (r.y - camera.pan.y) * camera.zoom, r.w * camera.zoom,
                r.h * camera.zoom },
            entry.last, entry.node });
    }
    return m_list;
}

void KeptPlan::rebuild(
    const scene::Scene& scene, const Camera& camera, const LodConfig& config, const Rect& area)
{
    ++m_rebuilds;
    // The old entries must be settled first, because level_of below reads what this saves from
    // them.
    settle_levels();
    std::vector<NodeId> ids = scene.grid().query(area);
    m_entries.reserve(ids.size());
    for (NodeId id : ids) {
        const scene::Node* node = scene.get(id);
        if (!node)
            continue;
        Entry entry { id, node, node->rect, config.detail_from(*node, std::nullopt, camera.zoom),
            Detail::Outline, NEVER, node->is_frame() };
        if (auto was = level_of(id)) {
            // Judged once against its level in the last list, as a fresh plan of the next frame would.
            entry.last = config.detail_from(*node, *was, camera.zoom);
            entry.seen = m_frame;
        }
        m_entries.push_back(entry);
    }
    // Frames go first once here, and filtering keeps that order, so each list matches the order of
    // a plain plan.
    if (std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.frame; }))
        std::stable_partition(
            m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.frame; });
    m_area = area;
    m_kept = true;
}

} // namespace orvilan_canvas_core::lod
