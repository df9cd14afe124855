// Seeded synthetic canvases for the benchmarks: the same scene on every run.
#pragma once

#include "orvilan_canvas_core/scene.hpp"

#include <cstddef>
#include <cstdint>

namespace orvilan_canvas_core::bench {

/// Spacing of the lattice the nodes sit on, in world units.
inline constexpr double SPACING = 320.0;

/// A scene of about `count` nodes of every kind on a jittered square lattice: cards, notes, shapes,
/// texts, pen strokes, images, frames around some blocks and connectors between neighbours.
scene::Scene synthetic_scene(size_t count, uint64_t seed);

/// The world point at the middle of the lattice of a scene of `count` nodes.
geom::V2 middle_of(size_t count);

} // namespace orvilan_canvas_core::bench
