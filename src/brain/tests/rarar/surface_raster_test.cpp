/*
 * Checks how projected surface faces are filled into pixel buffers, mostly by reaching the same
 * picture in two ways. Small flat meshes settle which pixels a face owns and that nothing lands
 * outside a clip. The larger tests take the human model's surface and compare a raster that has
 * painted before with a new one that fills the same frame from nothing; the pixels must be equal.
 * Two switches outside the rasters, `set_up_eight_at_a_time` and `record_shown_faces`, choose how
 * the work is done, and tests that change them set them back to true.
 */
#include "brain/rarar/surface_raster.hpp"

#include "brain/rarar/models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace rarar::surface_raster {
namespace {

using surface::Face;
using surface::SurfaceFrame;

/// A flat mesh whose triangles are given straight in window coordinates, parcel k in lobe k, so that
/// neighbouring parcels get different colours. Every face is lit head-on (level 11): its base colour.
struct FlatMesh {
    // `parcels[t]` belongs to `triangles[t]`, so whoever inserts a face must insert into both
    // lists at the same index.
    std::vector<SurfaceFrame::Point> points;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<uint16_t> parcels;

    surface::Surface surface() const
    {
        auto mesh = std::make_shared<fixture::SurfaceMesh>();
        // The depth stays 0. The places that get painted come from `frame()`, which hands over the
        // same points as if a camera had already projected them.
        for (auto p : points)
            mesh->vertices.push_back({ p.x, p.y, 0 });
        mesh->triangles = triangles;
        mesh->triangle_parcels = parcels;
        std::vector<fixture::Parcel> table;
        // Parcels 0 to 5 have an entry here; meshes built in the tests must keep their parcel
        // numbers below 6.
        for (uint8_t k = 0; k < 6; ++k)
            table.push_back({ "P" + std::to_string(k), "P", "Parcel", 0, 0, k });
        return surface::Surface::create(std::move(mesh), table);
    }
    // Takes the place of a camera's projection: the faces keep the order of `triangles`, and all
    // have the same light level.
    SurfaceFrame frame() const
    {
        SurfaceFrame frame;
        frame.points = points;
        for (uint32_t t = 0; t < triangles.size(); ++t)
            frame.faces.push_back({ 0, t, 11 });
        return frame;
    }
    // What a face leaves in the buffer under `PLAIN`: its base colour with full alpha. The alpha
    // keeps the value from being 0, which is how the tests tell a painted pixel from an empty one.
    uint32_t pixel_of(const surface::Surface& surface, uint32_t triangle) const
    {
        return 0xFF000000u | surface.face_colors()[triangle];
    }
};

// No glows and no fading, so that a face shows its own colour unchanged.
const surface::PaintState PLAIN = surface::PaintState::from({}, 0x07080B, 1.0f);

// Two triangles on either side of the diagonal from the first corner to the third, both in parcel
// 0, so that the pair shows as one colour.
FlatMesh rectangle(float x0, float y0, float x1, float y1)
{
    return { { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } }, { { 0, 1, 2 }, { 0, 2, 3 } }, { 0, 0 } };
}

struct CentreCase {
    const char* name;
    FlatMesh mesh;
    DeviceMap map;
    PixelBox expected; // the device pixels painted
};

TEST(SurfaceRaster, PaintsThePixelsWhoseCentresLieInside)
{
    // A left edge at 2.5 runs through the centre of pixel 2, which is painted; at 2.51 that centre
    // lies outside and painting starts at 3. On the right, 6.5 leaves pixel 6 out and 6.51 takes
    // it in. With scale 2 and offset (3, 1), the corner (2, 3) goes to 2 × 2 + 3 = 7 and 3 × 2 + 1
    // = 7, and (6, 5) goes to 15 and 11.
    const CentreCase cases[] = {
        { "whole pixels", rectangle(2, 3, 6, 5), { 1, 0, 0 }, { 2, 3, 6, 5 } },
        { "edges through centres: left and top in, right and bottom out", rectangle(2.5f, 3.5f, 6.5f, 5.5f),
            { 1, 0, 0 }, { 2, 3, 6, 5 } },
        { "edges just past centres", rectangle(2.51f, 3.51f, 6.51f, 5.51f), { 1, 0, 0 }, { 3, 4, 7, 6 } },
        { "scale 2", rectangle(2, 3, 6, 5), { 2, 0, 0 }, { 4, 6, 12, 10 } },
        { "scale 2 and a device offset", rectangle(2, 3, 6, 5), { 2, 3, 1 }, { 7, 7, 15, 11 } },
        { "partly outside the canvas", rectangle(-4, -4, 3, 2), { 1, 0, 0 }, { 0, 0, 3, 2 } },
    };
    for (const CentreCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto surface = c.mesh.surface();
        Raster raster;
        raster.paint(surface, c.mesh.frame(), PLAIN, { 0, 0, 20, 16 }, c.map);
        uint32_t pixel = c.mesh.pixel_of(surface, 0);
        PixelBox bounds = raster.bounds();
        // Walks the raster's whole bounds and not just the expected box, so that a stray pixel
        // beside it fails too.
        for (int32_t y = bounds.top; y < bounds.bottom; ++y)
            for (int32_t x = bounds.left; x < bounds.right; ++x) {
                bool inside = x >= c.expected.left && x < c.expected.right && y >= c.expected.top
                    && y < c.expected.bottom;
                ASSERT_EQ(raster.at(x, y), inside ? pixel : 0u) << x << ", " << y;
            }
        // The reported box may be larger than the painted pixels but must not be smaller, so this
        // tests that it contains them and not that it is equal.
        EXPECT_EQ(raster.painted().intersect(c.expected), c.expected) << "the painted box holds them";
    }
}

/// Twice the signed area of (a, b, p): which side of the edge a→b the point lies on.
float side(SurfaceFrame::Point a, SurfaceFrame::Point b, float px, float py)
{
    // The sign tells the side and 0 means on the line. Divided by the length of the edge, the
    // value becomes a distance in pixels, which is what the slack below is compared with.
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

/// Within `slack` pixels of the triangle (so that a centre on a shared edge may go to either face).
bool near_triangle(const FlatMesh& mesh, uint32_t t, float px, float py, float slack)
{
    auto [i, j, k] = mesh.triangles[t];
    SurfaceFrame::Point a = mesh.points[i], b = mesh.points[j], c = mesh.points[k];
    auto inside = [&](SurfaceFrame::Point u, SurfaceFrame::Point v) {
        float length = std::hypot(v.x - u.x, v.y - u.y);
        return side(u, v, px, py) / length >= -slack;
    };
    // Faces may wind either way. The third corner tells which side is the inner one; for the other
    // winding the edges are walked backwards, so that `inside` can keep testing the same sign.
    return side(a, b, c.x, c.y) > 0 ? inside(a, b) && inside(b, c) && inside(c, a)
                                    : inside(b, a) && inside(c, b) && inside(a, c);
}

/// A square of cells with jittered inner corners, each cell split along alternating diagonals and
/// coloured like a checkerboard: many shared edges at every slope.
FlatMesh jittered_grid(int cells, float size)
{
    FlatMesh mesh;
    // A fixed seed gives the same mesh in every run, so that a pixel reported by a failing test
    // can be found again.
    uint32_t seed = 12345;
    auto jitter = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits make a fraction from 0 to just below 1, which a float holds exactly.
        // After the shift by a half, the result lies within 0.3 of a cell either way.
        return (float(seed >> 8) / float(1u << 24) - 0.5f) * size * 0.6f;
    };
    for (int y = 0; y <= cells; ++y)
        for (int x = 0; x <= cells; ++x) {
            bool inner = x > 0 && x < cells && y > 0 && y < cells;
            // Corners on the rim stay where they are, so the outline is an exact square and a test
            // can work out which pixels lie in it. Within the braces the x jitter is drawn before
            // the y jitter, which keeps the sequence fixed.
            mesh.points.push_back({ 3.3f + float(x) * size + (inner ? jitter() : 0.0f),
                2.7f + float(y) * size + (inner ? jitter() : 0.0f) });
        }
    auto at = [&](int x, int y) { return uint32_t(y * (cells + 1) + x); };
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            uint32_t a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            // A cell's two faces get parcels 0 and 2, or 1 and 3 in the cells next to it. Faces
            // that share an edge thus never share a parcel, and a pixel given to the wrong one
            // shows.
            uint16_t parcel = uint16_t((x + y) % 2);
            if ((x + y) % 3 == 0) {
                mesh.triangles.push_back({ a, b, c });
                mesh.triangles.push_back({ a, c, d });
            } else {
                mesh.triangles.push_back({ a, b, d });
                mesh.triangles.push_back({ b, c, d });
            }
            mesh.parcels.push_back(parcel);
            mesh.parcels.push_back(uint16_t(parcel + 2));
        }
    return mesh;
}

TEST(SurfaceRaster, FacesSharingEdgesLeaveNoGapAndNoStrayPixel)
{
    FlatMesh mesh = jittered_grid(12, 9.0f);
    auto surface = mesh.surface();
    // Twelve cells of 9 make 108, so the square reaches from 3.3 to 111.3 across and from 2.7 to
    // 110.7 down.
    float last = 3.3f + 12 * 9.0f, first_y = 2.7f, last_y = 2.7f + 12 * 9.0f;
    for (float scale : { 1.0f, 2.0f, 1.5f }) {
        SCOPED_TRACE(scale);
        Raster raster;
        raster.paint(surface, mesh.frame(), PLAIN, { 0, 0, 120, 120 }, { scale, 0, 0 });
        PixelBox bounds = raster.bounds();
        for (int32_t y = bounds.top; y < bounds.bottom; ++y)
            for (int32_t x = bounds.left; x < bounds.right; ++x) {
                // The pixel's centre taken back to window coordinates, in which the mesh is given:
                // at scale 2, pixel 7 has its centre at 7.5 / 2 = 3.75.
                float px = (float(x) + 0.5f) / scale, py = (float(y) + 0.5f) / scale;
                // The outline follows the same rule as a single face: left and top edges belong to
                // it, right and bottom edges do not.
                bool in_square = px >= 3.3f && px < last && py >= first_y && py < last_y;
                uint32_t got = raster.at(x, y);
                if (!in_square) {
                    ASSERT_EQ(got, 0u) << "outside at " << x << ", " << y;
                    continue;
                }
                ASSERT_NE(got, 0u) << "a gap at " << x << ", " << y;
                bool explained = false;
                // A centre on a shared edge may go to either neighbour, so any face of the right
                // colour that comes within a thousandth of the centre will do. A face of that
                // colour elsewhere in the grid will not.
                for (uint32_t t = 0; t < mesh.triangles.size() && !explained; ++t)
                    explained = mesh.pixel_of(surface, t) == got && near_triangle(mesh, t, px, py, 1e-3f);
                ASSERT_TRUE(explained) << "a pixel of a face that does not cover " << x << ", " << y;
            }
    }
}

TEST(SurfaceRaster, WritesIntoATargetOnlyWithinItsClip)
{
    // A face far larger than the buffer, with a corner beyond any screen.
    FlatMesh huge { { { -50, -50 }, { 1e30f, 5 }, { -50, 1e6f } }, { { 0, 1, 2 } }, { 1 } };
    auto surface = huge.surface();
    constexpr uint32_t UNTOUCHED = 0x12345678;
    const int32_t width = 16, height = 10;
    const size_t guard = 64;
    // The guard lies past the size that the target is given, so a write that runs over the end
    // lands in this vector, where the loop below finds it.
    std::vector<uint32_t> pixels(size_t(width * height) + guard, UNTOUCHED);
    // The buffer holds device pixels (100, 200) to (116, 210); only its lower right part may be written.
    Target target { pixels.data(), size_t(width * height), width, { 100, 200, 116, 210 },
        { 109, 204, 130, 230 } };
    Raster raster;
    // The map's offset equals the buffer's corner, so window (0, 0) falls on the buffer's first
    // pixel. The clip starts 9 columns and 4 rows in and reaches past the buffer to 130 and 230;
    // the returned box stops at the buffer's own end, 116 and 210.
    PixelBox written = raster.paint_into(target, surface, huge.frame(), PLAIN, { 1, 100, 200 });
    uint32_t pixel = huge.pixel_of(surface, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            bool in_clip = x >= 9 && y >= 4;
            ASSERT_EQ(pixels[size_t(y * width + x)], in_clip ? pixel : UNTOUCHED) << x << ", " << y;
        }
    for (size_t g = 0; g < guard; ++g)
        ASSERT_EQ(pixels[size_t(width * height) + g], UNTOUCHED) << "past the buffer's end";
    EXPECT_EQ(written, (PixelBox { 109, 204, 116, 210 }));

    FlatMesh broken { { { 0, 0 }, { NAN, 5 }, { 5, 5 } }, { { 0, 1, 2 } }, { 0 } };
    EXPECT_TRUE(raster.paint_into(target, broken.surface(), broken.frame(), PLAIN, { 1, 100, 200 }).empty())
        << "a face with a corner that is not finite is left out";
}

TEST(SurfaceRaster, SpansOfEveryLengthWriteTheSamePixelsWithEitherStores)
{
    // Rows one to twenty pixels wide ending at the right edge, the narrowest at the buffer's last pixel;
    // slivers whose rows grow a pixel at a time; a grid of faces sharing edges; at three scales.
    FlatMesh mesh;
    // Joins a part to the mesh. Its indices move up by the number of points already there, and its
    // parcels are shifted by the number of faces so far, modulo the six table entries. The two
    // halves of a rectangle thus get different colours, and the diagonal between them is tested
    // too.
    auto add = [&](FlatMesh part) {
        auto base = uint32_t(mesh.points.size());
        for (auto p : part.points)
            mesh.points.push_back(p);
        for (auto t : part.triangles)
            mesh.triangles.push_back({ t[0] + base, t[1] + base, t[2] + base });
        for (uint16_t k : part.parcels)
            mesh.parcels.push_back(uint16_t((k + mesh.parcels.size()) % 6));
    };
    // For w = 1 this is the box from (47, 39) to (48, 40), for w = 20 the one from (28, 20) to
    // (48, 21): going up, each row is a pixel longer at scale 1.
    for (int w = 1; w <= 20; ++w)
        add(rectangle(48.0f - float(w), 40.0f - float(w), 48, 41.0f - float(w)));
    for (int k = 0; k < 6; ++k)
        add({ { { 2.0f + 7 * float(k), 1 }, { 2.2f + 7 * float(k), 1 }, { 9.0f + 7 * float(k), 19.5f } },
            { { 0, 1, 2 } }, { 0 } });
    add(jittered_grid(3, 5.3f));
    auto surface = mesh.surface();
    constexpr uint32_t UNTOUCHED = 0x12345678;
    for (float scale : { 1.0f, 2.0f, 1.5f }) {
        SCOPED_TRACE(scale);
        // Rounded up so that the scaled mesh fits: at 1.5, the 48 × 40 canvas becomes 72 × 60.
        auto width = int32_t(std::ceil(48 * scale)), height = int32_t(std::ceil(40 * scale));
        // Paints the same mesh under either setting with a new raster. The switch outlasts the
        // raster, so it goes back to true before the pixels are handed over.
        auto paint = [&](bool masked) {
            std::vector<uint32_t> pixels(size_t(width * height) + 64, UNTOUCHED);
            Target target { pixels.data(), size_t(width * height), width, { 0, 0, width, height },
                { 0, 0, width, height } };
            set_up_eight_at_a_time(masked);
            Raster raster;
            raster.paint_into(target, surface, mesh.frame(), PLAIN, { scale, 0, 0 });
            set_up_eight_at_a_time(true);
            return pixels;
        };
        std::vector<uint32_t> plain = paint(false), masked = paint(true);
        for (size_t i = 0; i < plain.size(); ++i)
            ASSERT_EQ(masked[i], plain[i]) << "pixel " << i % size_t(width) << ", " << i / size_t(width);
        // The centre of the last pixel lies on the diagonal between faces 0 and 1. That diagonal
        // is the left edge of face 0, and left edges belong to their face, so the pixel is face
        // 0's.
        EXPECT_EQ(plain[size_t(width * height) - 1], mesh.pixel_of(surface, 0)) << "the buffer's last pixel";
        EXPECT_EQ(plain[size_t(width * height)], UNTOUCHED) << "past the buffer's end";
    }
}

/// Fills `frame` into a ground of its own with faces set up eight at a time and one at a time; both must
/// write the same pixels and report the same box.
void expect_either_stores_alike(const surface::Surface& surface, const SurfaceFrame& frame, DeviceMap map,
    PixelBox clip, int32_t width, int32_t height)
{
    constexpr uint32_t GROUND = 0xFF07080B;
    // A new raster for each setting, so that the second paint cannot draw on anything that the
    // first one kept.
    auto paint = [&](bool masked, PixelBox& written) {
        std::vector<uint32_t> pixels(size_t(width) * size_t(height), GROUND);
        set_up_eight_at_a_time(masked);
        Raster raster;
        written = raster.paint_into({ pixels.data(), pixels.size(), width, { 0, 0, width, height }, clip },
            surface, frame, PLAIN, map);
        set_up_eight_at_a_time(true);
        return pixels;
    };
    PixelBox plain_box, masked_box;
    std::vector<uint32_t> plain = paint(false, plain_box), masked = paint(true, masked_box);
    EXPECT_EQ(masked_box, plain_box);
    // Differences are counted rather than asserted one by one, so a failure gives a single message
    // with their number and the first place.
    size_t differ = 0, first = plain.size();
    for (size_t i = 0; i < plain.size(); ++i)
        if (masked[i] != plain[i]) {
            ++differ;
            first = std::min(first, i);
        }
    EXPECT_EQ(differ, 0u) << "first at " << first % size_t(width) << ", " << first / size_t(width);
    // Two untouched buffers would be equal as well, so at least one pixel must have left the
    // ground colour.
    EXPECT_NE(std::count(plain.begin(), plain.end(), GROUND), ptrdiff_t(plain.size())) << "something drawn";
}

TEST(SurfaceRaster, TheAtlasAndFarFacesFillTheSamePixelsWithEitherStores)
{
    // Faces are set up eight at a time where the processor allows it: the real surface from several
    // sides and scales, and faces with a corner past what fixed point walks (or not finite) put among
    // ordinary ones at several places of a group.
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    // A reference into what `human` holds, so `human` must stay in scope for as long as the
    // surface is used.
    const surface::Surface& atlas = *(*human)->surface;
    struct AtlasCase {
        const char* name;
        camera::Camera camera;
        DeviceMap map;
        PixelBox clip;
    };
    // Wide enough for the frame at the fractional scale: (10 + 1280) × 1.5 + 3.25 = 1938.25.
    const PixelBox whole { 0, 0, 1940, 1230 };
    const AtlasCase cases[] = {
        { "turned", { 36, 200, -10, 6, 1 }, { 1, 0, 0 }, whole },
        { "from the side, zoomed", { 36, 290, 15, 6, 2.5f }, { 1, 0, 0 }, whole },
        { "from above at a fractional scale", { 36, 20, -80, 3, 1 }, { 1.5f, 3.25f, 0.5f }, whole },
        { "close, at scale 2, clipped", { 36, 120, 5, 3, 4 }, { 2, 0, 0 }, { 113, 97, 1801, 1111 } },
        { "through the model", { 36, 70, -20, 3, 12 }, { 1, 0, 0 }, whole },
    };
    for (const AtlasCase& c : cases) {
        SCOPED_TRACE(c.name);
        const camera::CameraProjector projector(c.camera, { 1280, 800 });
        SurfaceFrame frame = atlas.project(projector, 10, 20, 1280, 800);
        // A camera that missed the model would leave few faces or none, and the comparison would
        // prove little.
        ASSERT_GT(frame.faces.size(), 1000u);
        expect_either_stores_alike(atlas, frame, c.map, c.clip, 1940, 1230);
    }

    FlatMesh mixed = jittered_grid(4, 7.0f); // 32 faces sharing edges
    // Index of the first of the four points added next; `far + 2` is the one that is not finite.
    const auto far = uint32_t(mixed.points.size());
    mixed.points.push_back({ -3e6f, 12 });
    mixed.points.push_back({ 40, 2e7f });
    mixed.points.push_back({ NAN, 5 });
    mixed.points.push_back({ 20, -4e9f });
    for (uint32_t k = 0; k < 12; ++k) {
        // The list grows as faces go in, so the places are uneven: 32 / 12 = 2 gives 0, 2, 4 and
        // 6, and from 36 faces on the step is 3, giving 12, 15 and so on. The far faces thus come
        // at different positions within a group of eight.
        const auto at = uint32_t(k * (mixed.triangles.size() / 12));
        // Copies the three corners, because the insertion below may move the list's storage.
        const auto [a, b, c] = mixed.triangles[at];
        const std::array<uint32_t, 3> reaching[]
            = { { far, b, c }, { a, far + 1, c }, { a, b, far + 2 }, { far + 3, b, c } };
        // Each new face keeps two corners of the ordinary one before it and has a far point for
        // the third. Its parcel goes in at the same index, or the colours of the faces after it
        // would shift; 4 and 5 are parcels that the grid does not use.
        mixed.triangles.insert(mixed.triangles.begin() + at + 1, reaching[k % 4]);
        mixed.parcels.insert(mixed.parcels.begin() + at + 1, uint16_t(4 + k % 2));
    }
    auto surface = mixed.surface();
    for (float scale : { 1.0f, 2.0f, 1.5f }) {
        SCOPED_TRACE(scale);
        expect_either_stores_alike(surface, mixed.frame(), { scale, 0, 0 }, { 0, 0, 80, 70 }, 80, 70);
    }
}

TEST(SurfaceRaster, APaintClearsWhatTheLastOneCovered)
{
    FlatMesh big = rectangle(1, 1, 15, 11);
    FlatMesh small = rectangle(4, 4, 6, 6);
    Raster raster;
    raster.paint(big.surface(), big.frame(), PLAIN, { 0, 0, 16, 12 }, { 1, 0, 0 });
    EXPECT_EQ(raster.painted(), (PixelBox { 1, 1, 15, 11 }));
    auto surface = small.surface();
    raster.paint(surface, small.frame(), PLAIN, { 0, 0, 16, 12 }, { 1, 0, 0 });
    EXPECT_EQ(raster.painted(), (PixelBox { 4, 4, 6, 6 }));
    // Counted over the whole canvas: anything left of the large rectangle would raise the number
    // above the 2 × 2 pixels of the small one.
    size_t painted = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x)
            painted += raster.at(x, y) != 0;
    EXPECT_EQ(painted, 4u);
    EXPECT_EQ(raster.at(5, 5), small.pixel_of(surface, 0));

    // A frame without faces must clear as well, although nothing new takes the place of the last
    // picture.
    raster.paint(surface, SurfaceFrame {}, PLAIN, { 0, 0, 16, 12 }, { 1, 0, 0 });
    EXPECT_TRUE(raster.painted().empty());
    EXPECT_EQ(raster.at(5, 5), 0u);
}

// Long edges walked from their top drift from a crossing worked out afresh at a lower row by a little
// per row: a clip's top must not start them anew, or a part of the stage differs from the whole frame.
TEST(SurfaceRaster, AClipShowsTheWholeFramesPixelsWhereverItsTopCutsTheFaces)
{
    FlatMesh mesh;
    for (int k = 0; k < 24; ++k) {
        // The edges move only a few pixels sideways over 997 rows. For k = 0 the lean is 1/3, so
        // the right edge moves 997 / 3 × 0.01 ≈ 3.3 to the left and the left edge 997 / 3 × 0.012
        // ≈ 4 to the right. Edges this steep pass close to many pixel centres, where a small drift
        // is enough to change a pixel.
        const float x = 3.0f + 15.0f * float(k) + 0.1f * float(k % 7),
                    lean = 1.0f / (3.0f + 0.37f * float(k));
        const auto base = uint32_t(mesh.points.size());
        mesh.points.push_back({ x, 0.25f });
        mesh.points.push_back({ x + 11.0f, 0.25f });
        mesh.points.push_back({ x + 11.0f - 997.0f * lean * 0.01f, 997.5f });
        mesh.points.push_back({ x + 997.0f * lean * 0.012f, 997.5f });
        mesh.triangles.push_back({ base, base + 1, base + 2 });
        mesh.triangles.push_back({ base, base + 2, base + 3 });
        mesh.parcels.push_back(uint16_t(k % 6));
        mesh.parcels.push_back(uint16_t((k + 3) % 6));
    }
    auto surface = mesh.surface();
    constexpr int32_t WIDTH = 400, HEIGHT = 1000;
    constexpr uint32_t GROUND = 0xFF07080B;
    const PixelBox whole { 0, 0, WIDTH, HEIGHT };
    // Off for the whole picture and for its parts alike; it goes back on only after the last part
    // is painted.
    record_shown_faces(false);
    std::vector<uint32_t> expected(size_t(WIDTH) * HEIGHT, GROUND);
    Raster raster;
    raster.paint_into(
        { expected.data(), expected.size(), WIDTH, whole, whole }, surface, mesh.frame(), PLAIN, { 1, 0, 0 });
    size_t differ = 0;
    // Steps of 3 from row 1 cut the faces at 333 different rows. Each clip is 40 rows high, except
    // for the last ones, which end at row 1000.
    for (int32_t top = 1; top < HEIGHT; top += 3) {
        const PixelBox clip { 0, top, WIDTH, std::min(top + 40, HEIGHT) };
        std::vector<uint32_t> part(expected.size(), GROUND);
        // The buffer is as large as the one for the whole picture, so the same index means the
        // same pixel in both. The last box names the stage, of which the clip is only a part.
        raster.paint_into({ part.data(), part.size(), WIDTH, whole, clip, whole }, surface, mesh.frame(),
            PLAIN, { 1, 0, 0 });
        for (int32_t y = clip.top; y < clip.bottom; ++y)
            for (int32_t x = 0; x < WIDTH; ++x)
                differ += part[size_t(y) * WIDTH + size_t(x)] != expected[size_t(y) * WIDTH + size_t(x)];
    }
    record_shown_faces(true);
    EXPECT_EQ(differ, 0u);
}

// A paint within a clip is a part of a whole frame: it shows what a fresh fill of the whole stage shows
// there, however the clips of one projection's paints move, and writes nothing outside its clip.
TEST(SurfaceRaster, ATurningCameraColoursEachFrameAsAFreshRasterDoes)
{
    // One raster paints a camera's turn in one glowing state, so every frame after the first takes its
    // colours from what the last frame worked out; a fresh raster works each frame's out anew.
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    const surface::Surface& atlas = *(*human)->surface;
    surface::Glows glows {};
    glows[size_t(agent::Region::Language)] = { 0.8f, 0xD97757 };
    glows[size_t(agent::Region::Motor)] = { 0.5f, 0x8FB8FF };
    const surface::PaintState state = surface::PaintState::from(glows, 0x07080B, 0.75f);
    constexpr int32_t WIDTH = 1300, HEIGHT = 830;
    constexpr uint32_t GROUND = 0xFF07080B;
    const PixelBox whole { 0, 0, WIDTH, HEIGHT };
    Raster turning;
    // Two steps of 3 degrees and then a jump of 84, which turns another side of the model to the
    // camera. The raster must cope with both, as it is the same one throughout.
    for (float yaw : { 200.0f, 203.0f, 206.0f, 290.0f }) {
        SCOPED_TRACE(yaw);
        const camera::CameraProjector projector(camera::Camera { 36, yaw, -10, 6, 1 }, { 1280, 800 });
        const SurfaceFrame frame = atlas.project(projector, 10, 20, 1280, 800);
        std::vector<uint32_t> kept(size_t(WIDTH) * HEIGHT, GROUND), fresh = kept;
        turning.paint_into(
            { kept.data(), kept.size(), WIDTH, whole, whole }, atlas, frame, state, { 1, 0, 0 });
        Raster once;
        once.paint_into(
            { fresh.data(), fresh.size(), WIDTH, whole, whole }, atlas, frame, state, { 1, 0, 0 });
        // The distance to the first mismatch equals the size only when no pixel differs; otherwise
        // the failure shows the index of that pixel.
        EXPECT_EQ(std::mismatch(kept.begin(), kept.end(), fresh.begin()).first - kept.begin(),
            ptrdiff_t(kept.size()))
            << "the first pixel that differs";
        // Rules out that the two are equal because both are almost bare ground.
        EXPECT_GT(std::count_if(kept.begin(), kept.end(), [](uint32_t p) { return p != GROUND; }), 50000);
    }
}

TEST(SurfaceRaster, AProjectionPaintedAgainShowsWhatAFreshFillShows)
{
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    const surface::Surface& atlas = *(*human)->surface;
    const camera::CameraProjector turned(camera::Camera { 36, 200, -10, 6, 1 }, { 1280, 800 });
    const camera::CameraProjector side(camera::Camera { 36, 290, 15, 6, 2.5f }, { 1280, 800 });
    surface::Glows language {}, both {};
    language[size_t(agent::Region::Language)] = { 0.8f, 0xD97757 };
    both = language;
    both[size_t(agent::Region::Motor)] = { 0.5f, 0x8FB8FF };
    // `lit` and `busy` differ in one region's glow, `busy` and `fading` only in the fade, and
    // `dark` has no glow at all. The steps below can so change the colours while the faces stay
    // where they are.
    const surface::PaintState dark = PLAIN, lit = surface::PaintState::from(language, 0x07080B, 1.0f),
                              busy = surface::PaintState::from(both, 0x07080B, 1.0f),
                              fading = surface::PaintState::from(both, 0x07080B, 0.4f);
    constexpr int32_t WIDTH = 1940, HEIGHT = 1230;
    constexpr uint32_t GROUND = 0xFF07080B;
    // `lower` is `part` with its top moved from 250 down to 401. `apart` shares no pixel with
    // either, so nothing painted for them can serve there.
    const PixelBox whole { 0, 0, WIDTH, HEIGHT }, part { 300, 250, 900, 700 }, lower { 300, 401, 900, 700 },
        apart { 1100, 333, 1500, 1007 };
    const DeviceMap one { 1, 0, 0 }, larger { 1.5f, 3, 0 };

    std::vector<SurfaceFrame> frames;
    frames.push_back(atlas.project(turned, 10, 20, 1280, 800));
    frames.push_back(atlas.project(side, 10, 20, 1280, 800));
    // The same camera again, in the storage of the first: another projection of the same faces.
    frames.push_back(atlas.project(turned, 10, 20, 1280, 800, atlas.project(turned, 10, 20, 1280, 800)));
    // The same faces a pixel to the right.
    frames.push_back(atlas.project(turned, 11, 20, 1280, 800));
    // The shifted frame must hold as many faces as the first, or the steps that paint it would
    // test more than a shift.
    ASSERT_EQ(frames[3].faces.size(), frames[0].faces.size());
    struct Step {
        const char* name;
        size_t frame;
        // Only a reference, so the states above must outlive the table of steps.
        const surface::PaintState& state;
        DeviceMap map;
        PixelBox clip;
        bool held = false; // painted into a buffer that holds only the clip's pixels, as the kept ground
    };
    // The order matters: one raster goes through the whole table, and each step is checked with
    // whatever the earlier ones left in it. Steps that repeat a projection, scale and clip in a
    // new state let it build on the last paint; steps that change one of the three must show
    // nothing stale.
    const Step steps[] = {
        { "the first paint of a projection", 0, dark, one, whole },
        { "painted again in another state", 0, lit, one, whole },
        { "and again", 0, busy, one, whole },
        { "fading", 0, fading, one, whole },
        { "back to the first state", 0, dark, one, whole },
        { "moved a pixel", 3, lit, one, whole },
        { "moved, again", 3, busy, one, whole },
        { "at another scale", 0, lit, larger, whole },
        { "at that scale again", 0, busy, larger, whole },
        { "within a smaller clip", 0, busy, larger, part },
        { "that clip again", 0, lit, larger, part },
        { "a clip whose top cuts faces", 0, busy, larger, lower },
        { "a clip elsewhere", 0, fading, larger, apart },
        { "that clip in a buffer of its own", 0, dark, larger, part, true },
        { "the camera moved", 1, dark, larger, part },
        { "the moved camera again", 1, busy, larger, lower },
        { "and again", 1, lit, larger, part },
        { "the first camera, projected anew", 2, dark, larger, lower },
        { "that projection again", 2, busy, larger, apart },
        { "and whole", 2, lit, larger, whole },
    };
    auto ground = [&] { return std::vector<uint32_t>(size_t(WIDTH) * HEIGHT, GROUND); };
    for (bool masked : { true, false }) {
        SCOPED_TRACE(masked ? "eight at a time" : "one at a time");
        set_up_eight_at_a_time(masked);
        // One raster for the whole table, but a new one for each setting, so that both run through
        // the same history from its beginning.
        Raster kept;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            std::vector<uint32_t> painted = ground(), fresh = ground();
            PixelBox on;
            if (step.held) {
                // This buffer has the clip's width as its row length, 900 - 300 = 600 pixels for
                // `part`, and starts at the clip's corner. Its rows are then copied to their
                // places in the full picture, so that the comparison below is the same for both
                // kinds of step.
                const int32_t width = step.clip.right - step.clip.left;
                std::vector<uint32_t> held(size_t(width) * size_t(step.clip.bottom - step.clip.top), GROUND);
                on = kept.paint_into({ held.data(), held.size(), width, step.clip, step.clip }, atlas,
                    frames[step.frame], step.state, step.map);
                for (int32_t y = step.clip.top; y < step.clip.bottom; ++y)
                    std::copy_n(held.begin() + ptrdiff_t(y - step.clip.top) * width, width,
                        painted.begin() + ptrdiff_t(y) * WIDTH + step.clip.left);
            } else {
                on = kept.paint_into({ painted.data(), painted.size(), WIDTH, whole, step.clip, whole },
                    atlas, frames[step.frame], step.state, step.map);
            }
            // The kept ground's buffer is a whole stage of its own.
            const PixelBox stage = step.held ? step.clip : whole;
            // The reference comes from a raster without a history and with recording off, so it
            // cannot share a mistake that arises from reusing earlier work.
            record_shown_faces(false);
            Raster once;
            PixelBox expected = once.paint_into({ fresh.data(), fresh.size(), WIDTH, whole, stage }, atlas,
                frames[step.frame], step.state, step.map);
            record_shown_faces(true);
            // A clip in which the model does not show would pass without testing anything.
            ASSERT_FALSE(expected.intersect(step.clip).empty());
            size_t differ = 0, outside = 0;
            for (int32_t y = 0; y < HEIGHT; ++y)
                for (int32_t x = 0; x < WIDTH; ++x) {
                    const size_t i = size_t(y) * WIDTH + size_t(x);
                    // Outside the clip the ground must be untouched. Inside it a pixel must equal
                    // the fresh one, and if it is painted it must also lie in the box that the
                    // paint returned, since that box has to hold everything written.
                    const bool in_clip = x >= step.clip.left && x < step.clip.right && y >= step.clip.top
                        && y < step.clip.bottom;
                    if (!in_clip)
                        outside += painted[i] != GROUND;
                    else if (painted[i] != fresh[i])
                        differ += 1;
                    else if (painted[i] != GROUND
                        && (x < on.left || x >= on.right || y < on.top || y >= on.bottom))
                        outside += 1; // written beyond the box it returned
                }
            EXPECT_EQ(differ, 0u);
            EXPECT_EQ(outside, 0u);
        }
    }
    set_up_eight_at_a_time(true);
}

TEST(SurfaceRaster, APaintRecolouredInPlaceShowsWhatAFreshFillShows)
{
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    const surface::Surface& atlas = *(*human)->surface;
    const camera::CameraProjector turned(camera::Camera { 36, 200, -10, 6, 1 }, { 1280, 800 });
    const camera::CameraProjector side(camera::Camera { 36, 290, 15, 6, 2.5f }, { 1280, 800 });
    const SurfaceFrame front = atlas.project(turned, 10, 20, 1280, 800),
                       other = atlas.project(side, 10, 20, 1280, 800);
    constexpr uint32_t GROUND = 0xFF07080B;
    // Glows easing as a busy session's do: one region at a time, two at once, a region going dark, a
    // colour changing at the same level, the fade and the ground.
    auto state = [](float language, float motor, uint32_t motor_color = 0x8FB8FF, float fade = 1.0f,
                     uint32_t background = 0x07080B) {
        surface::Glows glows {};
        glows[size_t(agent::Region::Language)] = { language, 0xD97757 };
        glows[size_t(agent::Region::Motor)] = { motor, motor_color };
        // Visual glows at 0.3 in every state: a region that does not change must keep its colours
        // while others are recoloured around it.
        glows[size_t(agent::Region::Visual)] = { 0.3f, 0x40FF90 };
        return surface::PaintState::from(glows, background, fade);
    };
    struct Step {
        const char* name;
        surface::PaintState state;
    };
    // Each state is reached by recolouring the one before it, so the neighbours decide what is
    // tested. The second and third are equal, which must still succeed, and the last step changes
    // levels, colour, fade and ground all at once.
    const Step steps[] = {
        { "the first paint", state(0.8f, 0.5f) },
        { "one region eases", state(0.65f, 0.5f) },
        { "the same state", state(0.65f, 0.5f) },
        { "two regions ease", state(0.5f, 0.7f) },
        { "a region goes dark", state(0.0f, 0.7f) },
        { "it lights again", state(0.9f, 0.7f) },
        { "a colour changes at the same level", state(0.9f, 0.7f, 0xFF2020) },
        { "the fade moves", state(0.9f, 0.7f, 0xFF2020, 0.5f) },
        { "the ground changes", state(0.9f, 0.7f, 0xFF2020, 0.5f, 0x203040) },
        { "back to the first", state(0.8f, 0.5f) },
    };
    struct Place {
        const char* name;
        DeviceMap map;
        int32_t width, height;
        PixelBox clip;
    };
    // The second buffer holds just its clip: 1100 - 400 = 700 pixels across and 800 - 300 = 500
    // down.
    const Place places[] = {
        { "a whole stage", { 1, 0, 0 }, 1300, 830, { 0, 0, 1300, 830 } },
        { "scaled, in a buffer of its own", { 1.5f, 3, 0 }, 700, 500, { 400, 300, 1100, 800 } },
    };
    for (const Place& place : places)
        for (bool recorded_first : { false, true }) {
            SCOPED_TRACE(std::string(place.name) + (recorded_first ? ", recorded by a paint" : ""));
            const PixelBox& clip = place.clip;
            std::vector<uint32_t> kept(size_t(place.width) * size_t(place.height), GROUND);
            const Target target { kept.data(), kept.size(), place.width, clip, clip };
            Raster raster;
            // A projection the raster painted and recoloured before this one must leave nothing behind.
            raster.paint_into(target, atlas, other, steps[1].state, place.map);
            raster.paint_into(target, atlas, other, steps[2].state, place.map);
            ASSERT_TRUE(
                raster.recolour_into(target, atlas, other, steps[2].state, steps[3].state, place.map));
            // State, map and clip are those of the last recolouring, but the buffer shows `other`,
            // so a request for `front` must be refused.
            ASSERT_FALSE(
                raster.recolour_into(target, atlas, front, steps[3].state, steps[4].state, place.map));
            // A paint leaves pixels without a face as they are, so the picture of `other` has to
            // be wiped before `front` is painted.
            std::fill(kept.begin(), kept.end(), GROUND);
            raster.paint_into(target, atlas, front, steps[0].state, place.map);
            // With `recorded_first` the projection is painted twice before the first recolouring;
            // otherwise there is a single paint to go by. Both beginnings must lead to the same
            // pixels.
            if (recorded_first) {
                std::fill(kept.begin(), kept.end(), GROUND);
                raster.paint_into(target, atlas, front, steps[0].state, place.map);
            }
            for (size_t i = 1; i < std::size(steps); ++i) {
                SCOPED_TRACE(steps[i].name);
                const std::vector<uint32_t> before = kept;
                ASSERT_TRUE(raster.recolour_into(
                    target, atlas, front, steps[i - 1].state, steps[i].state, place.map));
                // What it tells it wrote holds every pixel that changed.
                std::vector<bool> told(kept.size(), false);
                // A stretch is part of one row, in device pixels and within the clip. To mark it
                // in the buffer the clip's corner is taken off: in the second place, device pixel
                // (400, 300) is index 0.
                for (const PixelBox& stretch : raster.recoloured()) {
                    ASSERT_EQ(stretch.bottom, stretch.top + 1);
                    ASSERT_EQ(stretch.intersect(clip), stretch);
                    for (int32_t x = stretch.left; x < stretch.right; ++x)
                        told[size_t(stretch.top - clip.top) * size_t(place.width) + size_t(x - clip.left)]
                            = true;
                }
                // Tested one way only. A stretch may hold pixels that kept their colour, but a
                // changed pixel outside every stretch would be missed by anyone who copies only
                // the stretches. The loop stops at the first one found.
                for (size_t at = 0; at < kept.size(); ++at)
                    if (kept[at] != before[at] && !told[at]) {
                        ADD_FAILURE() << "pixel " << clip.left + int32_t(at % size_t(place.width)) << ", "
                                      << clip.top + int32_t(at / size_t(place.width)) << " changed untold";
                        break;
                    }
                // The fresh fill is compared after each step. The recoloured buffer is not
                // repainted in between, so an error from an early step would stay in it and show.
                std::vector<uint32_t> fresh(kept.size(), GROUND);
                record_shown_faces(false);
                Raster once;
                once.paint_into({ fresh.data(), fresh.size(), place.width, clip, clip }, atlas, front,
                    steps[i].state, place.map);
                record_shown_faces(true);
                EXPECT_EQ(std::mismatch(kept.begin(), kept.end(), fresh.begin()).first - kept.begin(),
                    ptrdiff_t(kept.size()))
                    << "the first pixel that differs";
            }
        }
}

TEST(SurfaceRaster, RecolouringInPlaceRefusesWhatItsLastPaintWasNot)
{
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    const surface::Surface& atlas = *(*human)->surface;
    const camera::CameraProjector turned(camera::Camera { 36, 200, -10, 6, 1 }, { 1280, 800 });
    // Both come from the same camera and the same place in the window, so they describe the same
    // picture. A raster must still tell them apart: it recolours the projection it painted, not
    // one that merely looks like it.
    const SurfaceFrame front = atlas.project(turned, 10, 20, 1280, 800),
                       again = atlas.project(turned, 10, 20, 1280, 800);
    surface::Glows glows {};
    glows[size_t(agent::Region::Language)] = { 0.8f, 0xD97757 };
    const surface::PaintState lit = surface::PaintState::from(glows, 0x07080B, 1.0f);
    constexpr int32_t WIDTH = 1300, HEIGHT = 830;
    const PixelBox whole { 0, 0, WIDTH, HEIGHT }, part { 100, 100, 900, 700 };
    std::vector<uint32_t> pixels(size_t(WIDTH) * HEIGHT, 0xFF07080B);
    const Target target { pixels.data(), pixels.size(), WIDTH, whole, whole };
    struct Case {
        const char* name;
        const SurfaceFrame& frame;
        const surface::PaintState& was;
        DeviceMap map;
        PixelBox clip;
        bool recolours;
    };
    // Each refused case differs from the accepted one in a single thing: the projection, the old
    // state, the scale, the offset or the clip.
    const Case cases[] = {
        { "what it painted", front, PLAIN, { 1, 0, 0 }, whole, true },
        { "another projection of the same camera", again, PLAIN, { 1, 0, 0 }, whole, false },
        { "from another state", front, lit, { 1, 0, 0 }, whole, false },
        { "at another scale", front, PLAIN, { 2, 0, 0 }, whole, false },
        { "moved", front, PLAIN, { 1, 1, 0 }, whole, false },
        { "within another clip", front, PLAIN, { 1, 0, 0 }, part, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new raster for each case, with the ground restored at the end of the loop, so that
        // neither an accepted nor a refused call affects the next case.
        Raster raster;
        raster.paint_into(target, atlas, front, PLAIN, { 1, 0, 0 });
        const std::vector<uint32_t> painted = pixels;
        Target asked = target;
        asked.clip = c.clip;
        // The stage is the whole even when the clip is a part, so that in the last case only the
        // clip differs from what was painted.
        asked.stage = whole;
        EXPECT_EQ(raster.recolour_into(asked, atlas, c.frame, c.was, lit, c.map), c.recolours);
        if (!c.recolours) {
            EXPECT_TRUE(pixels == painted) << "a refusal writes nothing";
        }
        std::fill(pixels.begin(), pixels.end(), 0xFF07080B);
    }
}

} // namespace
} // namespace rarar::surface_raster
