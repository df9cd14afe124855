// Level of detail: which nodes a frame draws, in paint order, and how much detail each deserves.
#pragma once

#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/ids.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace orvilan_canvas_core::scene {
class Scene;
struct Node;
} // namespace orvilan_canvas_core::scene

namespace orvilan_canvas_core::lod {

using geom::Camera;
using geom::Rect;
using scene::NodeId;

enum class Detail : uint8_t { Outline = 0, Simplified = 1, Full = 2 };

struct LodConfig {
    /// At most this many cards stay at full detail; none: no limit.
    std::optional<size_t> max_live;
    /// Below this zoom nothing gets full detail.
    double full_zoom = 0.4;
    /// Pixels: a card whose shorter on-screen side is below this gets no full detail.
    double card_min_side = 120.0;
    /// Pixels: a node whose longer on-screen side is below this is only outlined.
    double min_screen_size = 32.0;
    /// Fraction by which thresholds widen against leaving the previous level; clamped to [0, 0.9].
    double hysteresis = 0.1;

    Detail detail_from(const scene::Node& node, std::optional<Detail> previous, double zoom) const;
};

/// One entry of the draw list; `rect` in screen pixels.
struct Visible {
    NodeId id;
    Rect rect;
    Detail detail = Detail::Outline;
    /// The scene's node, so the frame that draws the list looks none up again; valid while the scene
    /// is not changed. Lists made without it leave it empty.
    const scene::Node* node = nullptr;
};

/// The level a node had in the caller's previous plan, or none when it was not drawn.
using PreviousLevel = std::function<std::optional<Detail>(NodeId)>;

/// The draw lists of one view's successive frames: each is what `plan` gives with the levels of the list
/// before it as the previous ones. While only the pan moves, a frame filters a list made once for a
/// wider area instead of asking the grid and the scene again, and allocates nothing.
class KeptPlan {
public:
    /// Pixels the kept area reaches past the asked one on every side while panning.
    static constexpr double REACH = 256.0;

    /// Valid until the next call; the scene must not change while it is in use.
    const std::vector<Visible>& plan(const scene::Scene& scene, const Camera& camera, const LodConfig& config,
        double viewport_w, double viewport_h, double margin);
    /// How many lists were made by asking the grid rather than by filtering a kept one.
    uint64_t rebuilds() const { return m_rebuilds; }
    /// Off: every list is a fresh plan, as a reference to compare the kept ones with.
    void set_keeping(bool keeping) { m_keeping = keeping; }

private:
    struct Entry {
        NodeId id;
        const scene::Node* node;
        Rect rect; // world
        Detail fresh; // the level without a previous one
        Detail last; // the level in the list of frame `seen`
        uint64_t seen;
        bool frame;
    };
    struct Key {
        const scene::Scene* scene = nullptr;
        uint64_t lineage = 0;
        uint64_t revision = 0;
        size_t size = 0;
        double zoom = 0.0;
        double full_zoom = 0.0, card_min_side = 0.0, min_screen_size = 0.0, hysteresis = 0.0;
        bool operator==(const Key&) const = default;
    };

    void rebuild(const scene::Scene& scene, const Camera& camera, const LodConfig& config, const Rect& area);
    /// Moves the kept entries' levels into `m_levels` and drops the entries.
    void settle_levels();
    std::optional<Detail> level_of(NodeId id) const;

    std::vector<Entry> m_entries;
    std::vector<Visible> m_list;
    /// The last list's levels by id, made when the kept entries are replaced.
    std::vector<std::pair<NodeId, Detail>> m_levels;
    std::optional<Key> m_key;
    Rect m_area;
    bool m_kept = false; // m_entries and m_area answer for m_key
    bool m_keeping = true;
    uint64_t m_frame = 0;
    uint64_t m_rebuilds = 0;
};

/// Nodes meeting the viewport grown by `margin` pixels, frames first, then by stacking order.
std::vector<NodeId> visible(
    const scene::Scene& scene, const Camera& camera, double viewport_w, double viewport_h, double margin);
/// The draw list of one frame, in paint order.
std::vector<Visible> plan(const scene::Scene& scene, const Camera& camera, const LodConfig& config,
    const PreviousLevel& previous, double viewport_w, double viewport_h, double margin);

} // namespace orvilan_canvas_core::lod
