// Level of detail: which nodes a frame draws, in paint order, and how much detail each deserves.
#pragma once

#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/ids.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

/// Nodes meeting the viewport grown by `margin` pixels, frames first, then by stacking order.
std::vector<NodeId> visible(
    const scene::Scene& scene, const Camera& camera, double viewport_w, double viewport_h, double margin);
/// The draw list of one frame, in paint order.
std::vector<Visible> plan(const scene::Scene& scene, const Camera& camera, const LodConfig& config,
    const PreviousLevel& previous, double viewport_w, double viewport_h, double margin);

} // namespace orvilan_canvas_core::lod
