#include "tests/standin/geometry_digest.hpp"

#include "fixture/fixture.hpp"
#include "rarar/models.hpp"
#include "rarar/surface.hpp"
#include "standin/brain.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace standin::testing {

namespace {

// Takes lists through add, then hex once: finishing the digest ends the context's use.
class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
    }

    // Hashes the elements' own bytes, so T must be plain data without pointers or padding.
    template <typename T> void add(const std::vector<T>& list)
    {
        // The length goes in first to mark where a list ends; without it {1,2},{3} and {1},{2,3}
        // would hash alike.
        uint64_t size = list.size();
        EVP_DigestUpdate(m_context.get(), &size, sizeof size);
        EVP_DigestUpdate(m_context.get(), list.data(), list.size() * sizeof(T));
    }

    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        std::string text;
        char pair[3];
        for (unsigned int i = 0; i < length; ++i) {
            // Two digits per byte keep leading zeros, so 0x0a gives "0a" and 32 bytes give 64
            // characters.
            std::snprintf(pair, sizeof pair, "%02x", digest[i]);
            text += pair;
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

} // namespace

// When a part cannot be loaded, the text is an error message in place of a digest.
std::string geometry_digest()
{
    Sha256 sha;
    sha.add(*brain::obj_vertices());

    auto classic = fixture::Fixture::embedded();
    if (!classic)
        return "fixture failed: " + classic.error().text();
    sha.add(classic->neurons);
    // Each axon is added as its own list, so moving a point from one axon to the next changes the
    // digest.
    for (const fixture::Axon& axon : classic->axons)
        sha.add(std::vector<geometry::Vec3>(axon.points.begin(), axon.points.end()));

    auto atlas = brain::rarar();
    if (!atlas)
        return "atlas failed: " + atlas.error().text();
    auto mesh = brain::human_surface(*atlas);
    sha.add(mesh.vertices);
    sha.add(mesh.triangles);
    sha.add(mesh.triangle_parcels);

    for (rarar::models::BrainModelId id : rarar::models::ALL_MODELS) {
        auto model = rarar::models::build(id);
        if (!model)
            return "model failed: " + model.error().text();
        sha.add(*model->points);
        sha.add(*model->edges);
        sha.add(model->parcel_of);
        // An absent optional part adds nothing, while an empty list would still add its length.
        if (model->point_scale)
            sha.add(*model->point_scale);
        if (model->surface) {
            sha.add(model->surface->normals());
            sha.add(model->surface->face_colors());
        }
    }
    return sha.hex();
}

} // namespace standin::testing
