// The generators of every brain shape: the Classic vertex cloud, the human atlas, its surface, animals.
// Pure functions of fixed seeds; each returns new lists, except the vertex cloud, kept once per process.
#pragma once

#include "brain/geometry/vec3.hpp"
#include "brain/rarar/agent.hpp"
#include "brain/rarar/fixture.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace standin::brain {

inline constexpr size_t OBJ_VERTEX_COUNT = 14481;
inline constexpr size_t ATLAS_POINT_COUNT = 7241;
inline constexpr size_t ANCHOR_COUNT = 52;
inline constexpr std::string_view CREDIT = "Generated in code";

/// A unit direction placed on one brain hemisphere; `side` true gives the hemisphere of positive x
/// (the left one, parcels of side 0).
geometry::Vec3 hemisphere_point(geometry::Vec3 direction, bool side);

/// The 14481-point cloud of the Classic brain, generated on first use and shared for the process.
std::shared_ptr<const std::vector<geometry::Vec3>> obj_vertices();
std::vector<geometry::Vec3> obj_vertices_uncached();

/// 52 unit directions; entries 2k and 2k + 1 are the "A" and "B" parcels of atlas row k.
std::vector<geometry::Vec3> anchors();

/// The generated human atlas: 7241 points, 104 parcels, nearest-neighbour wiring.
Result<::rarar::fixture::RararFixture> rarar();

/// A closed surface over both hemispheres of the atlas, in the atlas's normalised frame.
::rarar::fixture::SurfaceMesh human_surface(const ::rarar::fixture::RararFixture& atlas);

/// One ellipsoid of an animal brain.
struct Piece {
    std::string_view code;
    std::string_view name;
    std::vector<::rarar::agent::Region> regions;
    geometry::Vec3 center;
    geometry::Vec3 radii;
    uint8_t lobe = 0; // "Forebrain", "Midbrain", "Hindbrain"
    bool paired = false; // present on both sides, mirrored in x
};

/// The 15 pieces of the rat and the 9 of the zebrafish.
const std::vector<Piece>& rat_pieces();
const std::vector<Piece>& zebrafish_pieces();
inline constexpr uint64_t RAT_SEED = 0x7A7B;
inline constexpr uint64_t ZEBRAFISH_SEED = 0xF15B;

/// An animal brain of about `total` points from its pieces.
::rarar::fixture::RararFixture animal(std::span<const Piece> pieces, uint64_t seed, size_t total);

/// Moves the points into the unit ball around the middle of their bounding box; returns that middle
/// and the largest distance from it (at least the float epsilon). Empty: centre 0, scale 1.
std::pair<geometry::Vec3, float> normalize(std::vector<geometry::Vec3>& points);

} // namespace standin::brain
