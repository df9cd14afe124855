// The seven atlas brain models: their identities, the immutable record of a built model, the
// process-wide cache behind `load`, and the nearest-point services the builders and the stage share.
#pragma once

#include "brain/rarar/agent.hpp"
#include "brain/rarar/fixture.hpp"
#include "brain/rarar/render.hpp"
#include "platform/result.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rarar::surface {
class Surface;
}

namespace rarar::models {

using geometry::Vec3;

enum class BrainModelId : uint8_t {
    RararParticle = 0,
    Neural = 1,
    HumanRarar = 2,
    Connectome = 3,
    ExplodedLobes = 4,
    Rat = 5,
    Zebrafish = 6,
};

/// The catalogue order.
inline constexpr std::array<BrainModelId, 7> ALL_MODELS = {
    BrainModelId::RararParticle,
    BrainModelId::Neural,
    BrainModelId::HumanRarar,
    BrainModelId::Connectome,
    BrainModelId::ExplodedLobes,
    BrainModelId::Rat,
    BrainModelId::Zebrafish,
};

/// The stored id: "rarar-particle", "neural", ...
std::string_view slug(BrainModelId id);
/// "Rarar Particle", "Neural", ...
std::string_view name(BrainModelId id);
/// "RARAR PARTICLE", "NEURAL", ...
std::string_view caption(BrainModelId id);
/// "A generated brain as 7,241 neurons", ...
std::string_view blurb(BrainModelId id);
/// The value's name, for logs and errors: "RararParticle", "ExplodedLobes", ...
std::string_view debug_name(BrainModelId id);
/// The id whose stored form is exactly `text`.
std::optional<BrainModelId> from_slug(std::string_view text);

/// One built model: immutable, shared by the cache, the views and background tasks.
struct BrainModel {
    std::vector<uint16_t> parcel_of; // per point, an index into `parcels`
    std::string credit;
    render::Points points;
    render::Edges edges; // the axons the simulation sends signals along
    std::shared_ptr<const std::vector<std::string>> labels; // lobe or division names
    std::shared_ptr<const std::vector<fixture::Parcel>> parcels;
    std::shared_ptr<const std::vector<float>> point_scale; // per-point dot size factor, or null
    std::shared_ptr<const surface::Surface> surface; // or null
    render::Tuning tuning;
    bool parcels_approximate = false; // carried over from the human atlas by nearest point
    BrainModelId id = BrainModelId::RararParticle;

    static BrainModel from_fixture(
        BrainModelId id, const fixture::RararFixture& fixture, const render::Tuning& tuning);

    /// Per requested region, in that order: the points whose parcel serves it, ascending.
    std::vector<std::pair<agent::Region, std::vector<uint32_t>>> region_neurons(
        std::span<const agent::Region> regions) const;
};

using SharedModel = std::shared_ptr<const BrainModel>;

/// The cached model, built on its first request. Any thread; the lock is never held while building.
Result<SharedModel> load(BrainModelId id);

/// A model cache; `load` uses the process's own.
class ModelCache {
public:
    using Builder = std::function<Result<BrainModel>(BrainModelId)>;
    /// The model stored under `id`, or the one `build` makes; a failed build stores nothing.
    Result<SharedModel> load(BrainModelId id, const Builder& build);

private:
    std::mutex m_mutex;
    std::unordered_map<BrainModelId, SharedModel> m_models;
};

/// A uniform hash grid over a copy of a point list, for exact nearest-point queries.
class PointGrid {
public:
    /// A cell below 2^-23 (zero and negative ones included) counts as 2^-23.
    PointGrid(std::vector<Vec3> points, float cell);
    PointGrid(PointGrid&&) noexcept;
    PointGrid& operator=(PointGrid&&) noexcept;
    ~PointGrid();

    /// The index of the point closest to `p`; the first met among equals. None for an empty grid.
    std::optional<uint32_t> nearest(Vec3 p) const;
    float cell() const;
    int32_t reach() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// For each point of `to`, where it starts its morph: the nearest point of `from`.
std::vector<Vec3> morph_starts(std::span<const Vec3> from, std::span<const Vec3> to);

/// The atlas parcel of each point, found by nearest atlas point after fitting the boxes onto each other.
std::vector<uint16_t> transfer_parcels(std::span<const Vec3> points, const fixture::RararFixture& atlas);

/// The process-wide human atlas, generated on first use.
Result<std::shared_ptr<const fixture::RararFixture>> yale();

/// Generates a model; `load` caches the result.
Result<BrainModel> build(BrainModelId id);
/// The same from a given atlas fixture.
Result<BrainModel> build_from(BrainModelId id, const fixture::RararFixture& atlas);

/// The human surface model over a given mesh of the atlas.
Result<BrainModel> build_human(const fixture::RararFixture& atlas, fixture::SurfaceMesh mesh);

/// The display tuning of each model.
render::Tuning tuning(BrainModelId id);

} // namespace rarar::models
