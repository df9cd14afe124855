/*
 * Feeds generated geometry, list by list, into one byte string and returns its SHA-256 as hex. A
 * source that fails to build ends the work early, and its error text is returned in place of the
 * digest. The order of the add calls is part of the result, so moving one changes the digest.
 */
#include "brain/tests/standin/geometry_digest.hpp"

#include "brain/fixture/fixture.hpp"
#include "brain/rarar/models.hpp"
#include "brain/rarar/surface.hpp"
#include "brain/standin/brain.hpp"

#include "platform/crypto.hpp"

#include <vector>

namespace standin::testing {

namespace {

/// Every list's length and bytes, one after another.
class Bytes {
public:
    template <typename T> void add(const std::vector<T>& list)
    {
        // The length keeps list boundaries in the digest: {1, 2}, {3} and {1}, {2, 3} hold the
        // same elements but give different bytes.
        uint64_t size = list.size();
        m_bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
        // Raw memory is hashed, so T must be trivially copyable and free of padding, whose bytes
        // could differ between runs.
        m_bytes.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(T));
    }
    std::string hex() const { return platform::crypto::sha256_hex(m_bytes); }

private:
    std::string m_bytes;
};

} // namespace

std::string geometry_digest()
{
    Bytes all;
    all.add(*brain::obj_vertices());

    auto classic = fixture::Fixture::embedded();
    if (!classic)
        return "fixture failed: " + classic.error().text();
    all.add(classic->neurons);
    for (const fixture::Axon& axon : classic->axons)
        all.add(std::vector<geometry::Vec3>(axon.points.begin(), axon.points.end()));

    auto atlas = brain::rarar();
    if (!atlas)
        return "atlas failed: " + atlas.error().text();
    auto mesh = brain::human_surface(*atlas);
    all.add(mesh.vertices);
    all.add(mesh.triangles);
    all.add(mesh.triangle_parcels);

    for (rarar::models::BrainModelId id : rarar::models::ALL_MODELS) {
        auto model = rarar::models::build(id);
        if (!model)
            return "model failed: " + model.error().text();
        all.add(*model->points);
        all.add(*model->edges);
        all.add(model->parcel_of);
        if (model->point_scale)
            all.add(*model->point_scale);
        if (model->surface) {
            all.add(model->surface->normals());
            all.add(model->surface->face_colors());
        }
    }
    return all.hex();
}

} // namespace standin::testing
