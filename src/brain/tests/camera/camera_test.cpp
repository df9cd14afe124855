/*
 * Checks a camera's projection against numbers worked out by hand. A point is turned by yaw and
 * pitch, moved back by the camera's distance and divided by its depth to land on the screen.
 * CameraProjector is built from a camera and a viewport, while Camera::project takes the viewport
 * with the call; input that cannot be projected gives an empty result. The last tests cover
 * equality and the JSON form.
 */
#include "brain/camera/camera.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace camera {
namespace {

using geometry::Vec3;

// Yaw about Y first, then pitch about X, as written out by hand.
Vec3 turned_by_hand(Vec3 p, float yaw_degrees, float pitch_degrees)
{
    float yaw = yaw_degrees * 0.017453292f, pitch = pitch_degrees * 0.017453292f;
    float x1 = p.x * std::cos(yaw) + p.z * std::sin(yaw);
    float y1 = p.y;
    // The pitch below uses this already yawed z1 rather than p.z, which is what fixes the order of
    // the two turns.
    float z1 = -p.x * std::sin(yaw) + p.z * std::cos(yaw);
    return { x1, y1 * std::cos(pitch) - z1 * std::sin(pitch), y1 * std::sin(pitch) + z1 * std::cos(pitch) };
}

TEST(CameraProjector, RotatesByYawThenPitch)
{
    const Vec3 points[] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0.3f, -0.4f, 0.5f } };
    // The quarter turns try yaw and pitch alone; the mixed angles would expose a swapped order.
    const std::pair<float, float> angles[] = { { 20, -10 }, { 90, 0 }, { 0, 90 }, { -135, 45 } };
    for (auto [yaw, pitch] : angles)
        for (Vec3 p : points) {
            CameraProjector projector(Camera { 36, yaw, pitch, 3, 1 }, { 800, 600 });
            Vec3 expected = turned_by_hand(p, yaw, pitch);
            Vec3 got = projector.rotate(p);
            EXPECT_NEAR(got.x, expected.x, 1e-5f);
            EXPECT_NEAR(got.y, expected.y, 1e-5f);
            EXPECT_NEAR(got.z, expected.z, 1e-5f);
        }
}

TEST(CameraProjector, ProjectsInFrontOfTheNearLimit)
{
    // Distance 3 over zoom 1.5 leaves the camera 2 away, and without any turn a point's depth is 2
    // + z.
    Camera camera { 90, 0, 0, 3, 1.5f };
    CameraProjector projector(camera, { 800, 600 });
    EXPECT_FLOAT_EQ(projector.distance, 2.0f);
    EXPECT_NEAR(projector.focal, 300.0f, 1e-3f); // 600 / (2 tan 45°)

    auto centre = projector.project({ 0, 0, 0 });
    ASSERT_TRUE(centre);
    EXPECT_FLOAT_EQ(centre->x, 400);
    EXPECT_FLOAT_EQ(centre->y, 300);
    EXPECT_FLOAT_EQ(centre->depth, 2);

    // One unit off the axis at depth 2 moves 300 × 1 / 2 = 150 pixels.
    auto up_right = projector.project({ 1, 1, 0 });
    ASSERT_TRUE(up_right);
    EXPECT_NEAR(up_right->x, 400 + 150, 1e-2f);
    EXPECT_NEAR(up_right->y, 300 - 150, 1e-2f); // screen y grows downward

    EXPECT_FALSE(projector.project({ 0, 0, -1.99f })); // depth 0.01: at the near limit
    EXPECT_TRUE(projector.project({ 0, 0, -1.98f }));
    EXPECT_FALSE(projector.project({ std::numeric_limits<float>::quiet_NaN(), 0, 0 }));
    EXPECT_FALSE(projector.project({ std::numeric_limits<float>::infinity(), 0, 0 }));

    EXPECT_TRUE(camera.project({ 0, 0, 0 }, { 800, 600 }));
    EXPECT_FALSE(camera.project({ 0, 0, 0 }, { 0, 600 }));
    EXPECT_FALSE(camera.project({ 0, 0, 0 }, { 800, std::numeric_limits<float>::infinity() }));
}

TEST(Camera, ComparesExactly)
{
    Camera a, b;
    EXPECT_EQ(a, b);
    // NaN differs from itself, so equality has to compare float values; comparing bytes would find
    // b equal to b.
    b.fov_y_degrees = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(b, b);
}

TEST(Camera, JsonKeepsFieldOrderAndShortFloats)
{
    Camera camera { 36, 20, -10, 3, 1.1f };
    EXPECT_EQ(platform::json::write(camera.to_json()).value(),
        R"({"fov_y_degrees":36.0,"yaw_degrees":20.0,"pitch_degrees":-10.0,"distance":3.0,"zoom":1.1})");
}

} // namespace
} // namespace camera
