// The perspective camera of every 3-D brain view, and its projection prepared for one viewport.
#pragma once

#include "brain/geometry/vec3.hpp"

#include <optional>

namespace platform::json {
class Value;
}

namespace camera {

/// A projected point: pixels from the viewport's top-left corner, and depth along the view (larger is
/// farther).
struct ProjectedPoint {
    float x = 0;
    float y = 0;
    float depth = 0;
};

struct Viewport {
    float width = 0;
    float height = 0;
};

struct Camera {
    float fov_y_degrees = 36;
    float yaw_degrees = 20; // turn of the model about the vertical axis
    float pitch_degrees = -10; // tilt of the model about the horizontal axis
    float distance = 3; // eye to model origin, world units
    float zoom = 1; // the effective eye distance is distance / zoom

    /// Exact float comparison: a NaN field never compares equal.
    bool operator==(const Camera&) const = default;

    /// Projects without precomputation; none for a viewport that is not finite and positive, a point that
    /// is not finite, or one at or behind the near limit.
    std::optional<ProjectedPoint> project(geometry::Vec3 point, Viewport viewport) const;

    /// The object the inspector copies: "fov_y_degrees", "yaw_degrees", "pitch_degrees", "distance",
    /// "zoom", in this order. Never read back.
    platform::json::Value to_json() const;
};

struct Quaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;
};

/// Points at or nearer than this depth are not visible.
inline constexpr float NEAR_LIMIT = 0.01f;

/// A camera prepared for one viewport.
class CameraProjector {
public:
    CameraProjector() = default;
    CameraProjector(const Camera& camera, Viewport viewport);

    /// The camera's rotation applied to `point`: yaw about Y, then pitch about X. Inline, since surfaces
    /// and dots turn thousands of points per frame.
    geometry::Vec3 rotate(geometry::Vec3 point) const
    {
        geometry::Vec3 axis { rotation.x, rotation.y, rotation.z };
        float w = rotation.w;
        return point * (w * w - geometry::dot(axis, axis)) + axis * (geometry::dot(point, axis) * 2.0f)
            + geometry::cross(axis, point) * (w * 2.0f);
    }
    /// Inline too: every signal and dot of a frame is projected.
    std::optional<ProjectedPoint> project(geometry::Vec3 point) const
    {
        if (!geometry::is_finite(point))
            return std::nullopt;
        geometry::Vec3 turned = rotate(point);
        float depth = distance + turned.z;
        if (depth <= NEAR_LIMIT) // a NaN depth counts as visible
            return std::nullopt;
        return ProjectedPoint {
            viewport.width / 2.0f + turned.x * focal / depth,
            viewport.height / 2.0f - turned.y * focal / depth,
            depth,
        };
    }

    Quaternion rotation;
    float distance = 0; // camera distance / zoom
    float focal = 0; // pixels per world unit at depth 1
    Viewport viewport;
};

} // namespace camera
