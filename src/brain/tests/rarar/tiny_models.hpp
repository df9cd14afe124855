// Hand-made atlas models small enough to reason about pixel by pixel: a few points in a plane facing the
// default test camera, one parcel per region group.
#pragma once

#include "brain/rarar/models.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace rarar::tiny {

using geometry::Vec3;
using Edge = std::array<uint32_t, 2>;

/// `points` joined by `edges`; point i takes parcel `parcel_of[i]` of: 0 serving Language, 1 serving
/// Motor, 2 serving nothing.
inline models::SharedModel model(models::BrainModelId id, std::vector<Vec3> points, std::vector<Edge> edges,
    std::vector<uint16_t> parcel_of, render::Tuning tuning = {})
{
    models::BrainModel built;
    built.id = id;
    built.points = std::make_shared<const std::vector<Vec3>>(std::move(points));
    built.edges = std::make_shared<const std::vector<Edge>>(std::move(edges));
    built.parcel_of = std::move(parcel_of);
    built.parcels = std::make_shared<const std::vector<fixture::Parcel>>(std::vector<fixture::Parcel> {
        { "LANG", "LANG", "Language parcel", agent::bit(agent::Region::Language), 0, 0 },
        { "MOT", "MOT", "Motor parcel", agent::bit(agent::Region::Motor), 1, 1 },
        { "NONE", "NONE", "Quiet parcel", 0, 2, 2 },
    });
    built.tuning = tuning;
    return std::make_shared<const models::BrainModel>(std::move(built));
}

/// Three points on the x axis, the outer two joined to the middle one.
inline models::SharedModel line(models::BrainModelId id = models::BrainModelId::RararParticle)
{
    return model(id, { { -0.5f, 0, 0 }, { 0, 0, 0 }, { 0.5f, 0, 0 } }, { { 0, 1 }, { 1, 2 } }, { 0, 1, 2 });
}

/// Two points on the y axis, joined.
inline models::SharedModel column(models::BrainModelId id = models::BrainModelId::Neural)
{
    return model(id, { { 0, -0.5f, 0 }, { 0, 0.5f, 0 } }, { { 0, 1 } }, { 1, 0 });
}

} // namespace rarar::tiny
