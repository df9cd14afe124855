// Generated geometry of an atlas brain: points, named parcels, wiring and an optional surface.
#pragma once

#include "brain/geometry/vec3.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rarar::fixture {

/// A named piece of brain. `regions` holds bit r for each `rarar::agent::Region` r it serves.
struct Parcel {
    std::string id; // unique: "L_SF_A", "Tel-L"
    std::string code; // "SF"; for animals the same text as `id`
    std::string name; // "Superior frontal A"
    uint16_t regions = 0;
    uint8_t side = 0; // 0 left, 1 right, 2 midline
    uint8_t lobe = 0; // index into the fixture's `labels`
};

/// A closed triangle surface with one parcel per triangle.
struct SurfaceMesh {
    std::vector<geometry::Vec3> vertices;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<uint16_t> triangle_parcels;
};

/// Output of the generators; points are normalised into the unit ball: (raw - center) / scale.
struct RararFixture {
    std::vector<std::string> labels; // division names that a parcel's `lobe` indexes
    std::vector<Parcel> parcels;
    std::vector<geometry::Vec3> points;
    std::vector<uint16_t> parcel_of; // one parcel index per point
    std::vector<std::array<uint32_t, 2>> edges;
    std::string credit;
    std::optional<SurfaceMesh> surface;
    geometry::Vec3 center;
    float scale = 1;
};

} // namespace rarar::fixture
