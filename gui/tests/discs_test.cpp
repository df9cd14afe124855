#include "gui/paint/discs.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <vector>

namespace {

using gui::Color;
using gui::Disc;
using gui::detail::DiscRaster;
using gui::detail::PixelRect;

constexpr int WIDTH = 333; // odd, so that rows end at every offset within a step of the blend
constexpr int HEIGHT = 201;

std::vector<uint32_t> noise(std::mt19937& random)
{
    std::uniform_int_distribution<uint32_t> pixel(0, 0xFFFFFF);
    std::vector<uint32_t> pixels(size_t(WIDTH) * HEIGHT);
    for (uint32_t& p : pixels)
        p = 0xFF000000u | pixel(random);
    return pixels;
}

// Each wider way the processor runs, against the portable one.
class DiscWidths : public testing::TestWithParam<DiscRaster::Width> { };

TEST_P(DiscWidths, PaintWhatThePortableRasterPaints)
{
    DiscRaster raster;
    if (!raster.use_width(GetParam()))
        GTEST_SKIP() << "this processor does not run that raster";
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(-12, WIDTH + 12), y(-12, HEIGHT + 12), unit(0, 1);
    // Every sprite size, from a pixel to past the largest kept one, with the extremes of alpha.
    std::vector<Disc> discs;
    for (int index = 0; index < 1500; ++index) {
        float radius = index % 10 == 0 ? 20 + 20 * unit(random) : 0.2f + 6 * unit(random) * unit(random);
        float alpha = index % 7 == 0 ? 1.0f : index % 11 == 0 ? 1.0f / 255 : unit(random);
        Disc disc { { x(random), y(random) }, radius,
            Color { unit(random), unit(random), unit(random), alpha } };
        // What placing must clamp or drop alike: channels past 0–1 or not numbers, alpha over 1, centres
        // and radii that are not finite or not above 0.
        if (index % 13 == 3)
            disc.color.r = NAN;
        if (index % 13 == 5)
            disc.color.g = INFINITY, disc.color.b = -0.5f;
        if (index % 13 == 7)
            disc.color.a = 1.7f;
        if (index % 29 == 0)
            disc.center.x = NAN;
        if (index % 31 == 0)
            disc.radius = index % 2 ? -1.0f : NAN;
        discs.push_back(disc);
    }
    const gui::Transform scales[] = { { 1, {} }, { 1.37f, { -3.25f, 2.5f } } };
    const PixelRect visibles[] = { { 0, 0, WIDTH, HEIGHT }, { 37, 13, 201, 150 }, { 5, 0, 3, HEIGHT } };
    const std::vector<uint32_t> ground = noise(random);
    for (const gui::Transform& device : scales)
        for (const PixelRect& visible : visibles) {
            SCOPED_TRACE(testing::Message() << "scale " << device.scale << ", visible from " << visible.left
                                            << " over " << visible.width);
            std::vector<uint32_t> wide = ground, portable = ground;
            raster.use_width(GetParam());
            raster.draw(discs, device, visible, wide.data(), WIDTH);
            raster.use_width(DiscRaster::Width::Portable);
            raster.draw(discs, device, visible, portable.data(), WIDTH);
            int wrong = 0, changed = 0;
            for (size_t at = 0; at < ground.size(); ++at) {
                wrong += wide[at] != portable[at];
                changed += portable[at] != ground[at];
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(changed, 0);
        }
}

// Small discs drawn in one go, where the raster lists them band by band, against the same drawn one by one,
// where each lies in a band of its own: a part of a disc that a band leaves out or stamps out of turn shows.
class DiscOrder : public testing::TestWithParam<DiscRaster::Width> { };

TEST_P(DiscOrder, DiscsDrawnTogetherLookAsIfDrawnOneByOne)
{
    DiscRaster raster;
    if (!raster.use_width(GetParam()))
        GTEST_SKIP() << "this processor does not run that raster";
    std::mt19937 random(9);
    std::uniform_real_distribution<float> x(-6, WIDTH + 6), y(-6, HEIGHT + 6), radius(0.3f, 4.5f), unit(0, 1);
    std::vector<Disc> discs;
    for (int index = 0; index < 2500; ++index)
        discs.push_back({ { x(random), y(random) }, radius(random),
            Color { unit(random), unit(random), unit(random), 0.2f + 0.8f * unit(random) } });
    // Crowded rows across a band's edge, and discs whose last step of a row ends at the right edge.
    for (int index = 0; index < 300; ++index)
        discs.push_back({ { x(random), 28 + 8 * unit(random) }, radius(random),
            Color { unit(random), unit(random), unit(random), 0.5f } });
    for (int index = 0; index < 60; ++index)
        discs.push_back({ { WIDTH - 4 + 2 * unit(random), y(random) }, 1.5f + unit(random),
            Color { unit(random), unit(random), unit(random), 0.7f } });
    const PixelRect visibles[] = { { 0, 0, WIDTH, HEIGHT }, { 37, 13, 201, 150 } };
    const std::vector<uint32_t> ground = noise(random);
    for (const PixelRect& visible : visibles) {
        SCOPED_TRACE(testing::Message() << "visible from " << visible.left << " over " << visible.width);
        std::vector<uint32_t> together = ground, in_turn = ground;
        raster.draw(discs, gui::Transform {}, visible, together.data(), WIDTH);
        for (const Disc& disc : discs)
            raster.draw(std::span(&disc, 1), gui::Transform {}, visible, in_turn.data(), WIDTH);
        int wrong = 0;
        for (size_t at = 0; at < ground.size(); ++at)
            wrong += together[at] != in_turn[at];
        EXPECT_EQ(wrong, 0);
        EXPECT_NE(together, ground);
    }
}

// The same discs through each way of drawing them: straight into pixels, under a ground copied in band by
// band, and strip by strip handed on; and every pixel they change lies where the raster says its bands'
// discs may blend, within the visible area.
TEST(DiscPaths, EachWayDrawsTheSamePixelsWithinTheBandsItReports)
{
    DiscRaster raster;
    std::mt19937 random(13);
    std::uniform_real_distribution<float> x(-12, WIDTH + 12), y(-12, HEIGHT + 12), unit(0, 1);
    std::vector<Disc> scattered, crowd;
    for (int index = 0; index < 1200; ++index) {
        // Crowded in an ellipse, as a brain's dots are, with a few too large for a sprite; the crowd alone
        // leaves the visible area's edges bare.
        const float angle = 6.2831853f * unit(random), distance = std::sqrt(unit(random));
        const gui::Point at = index % 3 == 0 ? gui::Point { x(random), y(random) }
                                             : gui::Point { WIDTH / 2.0f + 120 * distance * std::cos(angle),
                                                   HEIGHT / 2.0f + 80 * distance * std::sin(angle) };
        const float radius = index % 97 == 0 ? 34 + 10 * unit(random) : 0.4f + 4 * unit(random);
        scattered.push_back(
            { at, radius, Color { unit(random), unit(random), unit(random), 0.1f + 0.9f * unit(random) } });
        if (index % 3 != 0)
            crowd.push_back(scattered.back());
    }
    const gui::Transform scales[] = { { 1, {} }, { 1.37f, { -3.25f, 2.5f } } };
    const PixelRect visibles[] = { { 0, 0, WIDTH, HEIGHT }, { 37, 13, 201, 150 }, { 160, 40, 9, 100 } };
    const std::vector<uint32_t> ground = noise(random);
    for (const std::vector<Disc>* drawn : { &scattered, &crowd })
        for (const gui::Transform& device : scales)
            for (const PixelRect& visible : visibles) {
                SCOPED_TRACE(testing::Message()
                    << drawn->size() << " discs, scale " << device.scale << ", visible from " << visible.left
                    << ", " << visible.top << " over " << visible.width);
                const std::span<const Disc> discs = *drawn;
                std::vector<uint32_t> straight = ground;
                raster.draw(discs, device, visible, straight.data(), WIDTH);
                const std::vector<PixelRect> covered(raster.covered().begin(), raster.covered().end());
                auto inside = [](const PixelRect& rect, int px, int py) {
                    return px >= rect.left && px < rect.left + rect.width && py >= rect.top
                        && py < rect.top + rect.height;
                };
                int outside = 0;
                for (int py = 0; py < HEIGHT; ++py)
                    for (int px = 0; px < WIDTH; ++px)
                        if (straight[size_t(py) * WIDTH + size_t(px)]
                            != ground[size_t(py) * WIDTH + size_t(px)])
                            outside += std::ranges::none_of(
                                covered, [&](const PixelRect& rect) { return inside(rect, px, py); });
                EXPECT_EQ(outside, 0);
                for (const PixelRect& rect : covered)
                    EXPECT_TRUE(inside(visible, rect.left, rect.top)
                        && inside(visible, rect.left + rect.width - 1, rect.top + rect.height - 1));
                EXPECT_NE(straight, ground);

                // Over pixels that hold anything but the ground, which the draw copies in first.
                std::vector<uint32_t> under(ground.size(), 0xFF123456u);
                raster.draw(discs, device, visible, under.data(), WIDTH,
                    DiscRaster::Ground {
                        ground.data(), WIDTH, { 0, 0, WIDTH, HEIGHT }, { 0, 0, WIDTH, HEIGHT }, {} });
                EXPECT_EQ(under, straight);

                // The strips hold what the discs make over transparent pixels.
                std::vector<uint32_t> clear(ground.size(), 0), strips(ground.size(), 0);
                raster.draw(discs, device, visible, clear.data(), WIDTH);
                raster.draw(discs, device, visible, [&](const QImage& image, PixelRect part) {
                    for (int row = 0; row < part.height; ++row)
                        std::memcpy(strips.data() + size_t(part.top + row) * WIDTH + size_t(part.left),
                            image.constScanLine(row), size_t(part.width) * 4);
                });
                EXPECT_EQ(strips, clear);
            }
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscOrder,
    testing::Values(DiscRaster::Width::Portable, DiscRaster::Width::Eight, DiscRaster::Width::Sixteen),
    [](const testing::TestParamInfo<DiscRaster::Width>& param) {
        return param.param == DiscRaster::Width::Portable ? "Portable"
            : param.param == DiscRaster::Width::Eight     ? "Eight"
                                                          : "Sixteen";
    });

INSTANTIATE_TEST_SUITE_P(Discs, DiscWidths,
    testing::Values(DiscRaster::Width::Eight, DiscRaster::Width::Sixteen),
    [](const testing::TestParamInfo<DiscRaster::Width>& param) {
        return param.param == DiscRaster::Width::Eight ? "Eight" : "Sixteen";
    });

// Frames of a stage: dots that mostly come back where they were with other colours, then signals. Drawn by a
// raster that keeps the dots as placed from frame to frame and by one that places every disc afresh, in
// areas that change by turns, with the raster drawing other discs in between: the pixels must agree, and
// every pixel the kept draw changes must lie within the bands it reports.
class DiscKept : public testing::TestWithParam<DiscRaster::Width> { };

TEST_P(DiscKept, DotsKeptAsPlacedDrawWhatPlacingThemAfreshDraws)
{
    DiscRaster kept, fresh;
    if (!kept.use_width(GetParam()) || !fresh.use_width(GetParam()))
        GTEST_SKIP() << "this processor does not run that raster";
    std::mt19937 random(21);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<Disc> dots;
    for (int index = 0; index < 1203; ++index) {
        const float angle = 6.2831853f * unit(random), distance = std::sqrt(unit(random));
        dots.push_back({ { WIDTH / 2.0f + 170 * distance * std::cos(angle),
                             HEIGHT / 2.0f + 105 * distance * std::sin(angle) },
            0.4f + 3.5f * unit(random), Color { unit(random), unit(random), unit(random), unit(random) } });
    }
    const std::vector<Disc> still = dots;
    const PixelRect box { 10, 5, WIDTH - 20, HEIGHT - 10 };
    // The whole box, parts of it, one across a band's edge, and one reaching past the box.
    const PixelRect areas[] = { box, { 37, 13, 201, 150 }, { 120, 40, 90, 100 }, { 10, 36, WIDTH - 20, 61 },
        { 0, 0, WIDTH, HEIGHT } };
    const std::vector<uint32_t> ground = noise(random);
    const DiscRaster::Ground under { ground.data(), WIDTH, box, box, {} };
    std::vector<uint32_t> other(ground.size());
    for (int frame = 0; frame < 40; ++frame) {
        // A glow fading over every dot, and radii easing over a third of them (now and then to another
        // sprite step).
        const float glow = 1.0f - float(frame) / 40;
        for (size_t index = 0; index < dots.size(); ++index) {
            dots[index].color.a = still[index].color.a * (0.3f + 0.7f * glow);
            dots[index].color.r = std::min(1.0f, still[index].color.r + 0.2f * glow);
            if (index % 3 == 0)
                dots[index].radius = still[index].radius + 0.011f * float(frame);
        }
        // One walks down across band edges, one out of the box's side and back, one fades out and
        // back, one shrinks to nothing and back, one loses its centre for a frame, one grows past the
        // sprites for a frame, and one jumps.
        dots[7].center = { 150, 20 + 1.7f * float(frame) };
        dots[8].center = { 14 - std::abs(float(frame) - 20), 90 };
        dots[9].color.a = frame % 10 < 3 ? 0 : 0.8f;
        dots[10].radius = frame % 7 == 2 ? 0 : 2.5f;
        dots[11].center.x = frame == 13 ? NAN : still[11].center.x;
        dots[12].radius = frame == 17 ? 40 : 2;
        dots[13].center = frame % 5 == 0 ? gui::Point { 300, 150 } : still[13].center;
        std::vector<Disc> discs = dots;
        // Signals after the dots: a different few each frame, and for one frame a crowd in one band, past
        // the room any band had.
        const int signals = frame == 25 ? 3000 : 40 + frame * 7 % 50;
        for (int index = 0; index < signals; ++index)
            discs.push_back(
                { { WIDTH * unit(random), frame == 25 ? 70 + 10 * unit(random) : HEIGHT * unit(random) },
                    0.5f + 2.5f * unit(random), Color { unit(random), unit(random), unit(random), 0.9f } });
        // Now and then the stage at another scale, or with a dot fewer kept.
        const gui::Transform device
            = frame >= 30 && frame < 33 ? gui::Transform { 1.25f, { -20, -10 } } : gui::Transform {};
        const size_t steady = frame == 21 ? dots.size() - 1 : dots.size();
        const PixelRect visible = areas[size_t(frame) % std::size(areas)];
        SCOPED_TRACE(testing::Message() << "frame " << frame << ", visible from " << visible.left << ", "
                                        << visible.top << " over " << visible.width);
        std::vector<uint32_t> by_kept(ground.size(), 0xFF123456u), by_fresh = by_kept;
        kept.draw(discs, device, visible, by_kept.data(), WIDTH, under, steady);
        fresh.draw(discs, device, visible, by_fresh.data(), WIDTH, under);
        int wrong = 0;
        for (size_t at = 0; at < ground.size(); ++at)
            wrong += by_kept[at] != by_fresh[at];
        EXPECT_EQ(wrong, 0);
        int outside = 0;
        for (int py = 0; py < HEIGHT; ++py)
            for (int px = 0; px < WIDTH; ++px) {
                const size_t at = size_t(py) * WIDTH + size_t(px);
                // The ground's first pixel lies at the box's corner.
                const bool copied = px >= box.left && px < box.left + box.width && py >= box.top
                    && py < box.top + box.height;
                const uint32_t was
                    = copied ? ground[size_t(py - box.top) * WIDTH + size_t(px - box.left)] : 0xFF123456u;
                if (by_kept[at] != was)
                    outside += std::ranges::none_of(kept.covered(), [&](const PixelRect& rect) {
                        return px >= rect.left && px < rect.left + rect.width && py >= rect.top
                            && py < rect.top + rect.height;
                    });
            }
        EXPECT_EQ(outside, 0);
        // Other discs in between, as another canvas draws its own.
        kept.draw(std::span(discs).first(50), gui::Transform { 0.5f, {} }, box, other.data(), WIDTH);
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscKept,
    testing::Values(DiscRaster::Width::Portable, DiscRaster::Width::Eight, DiscRaster::Width::Sixteen),
    [](const testing::TestParamInfo<DiscRaster::Width>& param) {
        return param.param == DiscRaster::Width::Portable ? "Portable"
            : param.param == DiscRaster::Width::Eight     ? "Eight"
                                                          : "Sixteen";
    });

} // namespace
