/*
 * Turns yaw, pitch, distance, zoom and field of view into a rotation, an eye distance and a focal
 * length for one viewport. The projector's constructor does the trigonometry once, and its inline
 * methods reuse the result for each point. Camera::project builds a new projector on every call,
 * so a loop over many points is cheaper with one projector held outside it.
 */
#include "brain/camera/camera.hpp"

#include "platform/json/value.hpp"

#include <cmath>

namespace camera {

namespace {

constexpr float RADIANS_PER_DEGREE = 0.017453292f;

// The axis must have unit length, or the result is not a pure rotation.
Quaternion about_axis(geometry::Vec3 axis, float degrees)
{
    float half = degrees * RADIANS_PER_DEGREE * 0.5f;
    float s = std::sin(half);
    return { axis.x * s, axis.y * s, axis.z * s, std::cos(half) };
}

Quaternion multiply(Quaternion a, Quaternion b)
{
    return {
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}

} // namespace

std::optional<ProjectedPoint> Camera::project(geometry::Vec3 point, Viewport viewport) const
{
    bool usable = std::isfinite(viewport.width) && std::isfinite(viewport.height) && viewport.width > 0
        && viewport.height > 0;
    if (!usable)
        return std::nullopt;
    return CameraProjector(*this, viewport).project(point);
}

platform::json::Value Camera::to_json() const
{
    using platform::json::Value;
    return platform::json::Object {
        { "fov_y_degrees", Value::from_f32(fov_y_degrees) },
        { "yaw_degrees", Value::from_f32(yaw_degrees) },
        { "pitch_degrees", Value::from_f32(pitch_degrees) },
        { "distance", Value::from_f32(distance) },
        { "zoom", Value::from_f32(zoom) },
    };
}

// Pitch is the left factor, so yaw acts first. The focal length depends on the height alone: 720
// px at 36 degrees gives about 1108 px.
CameraProjector::CameraProjector(const Camera& camera, Viewport viewport)
    : rotation(
        multiply(about_axis({ 1, 0, 0 }, camera.pitch_degrees), about_axis({ 0, 1, 0 }, camera.yaw_degrees)))
    , distance(camera.distance / camera.zoom)
    , focal(viewport.height / (2.0f * std::tan(camera.fov_y_degrees * RADIANS_PER_DEGREE / 2.0f)))
    , viewport(viewport)
{
}

} // namespace camera
