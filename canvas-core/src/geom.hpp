// Plain geometric values of the infinite canvas and the view camera. World units are f64, x to the
// right and y downward; screen units are pixels of the view.
#pragma once

#include "platform/result.hpp"

#include <span>

namespace platform::json {
class Value;
}

namespace orvilan_canvas_core::geom {

inline constexpr double MIN_ZOOM = 0.1;
inline constexpr double MAX_ZOOM = 4.0;

/// A point or a vector.
struct V2 {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const V2&) const = default;

    /// {"x", "y"}; read from that object or from [x, y].
    platform::json::Value serialize() const;
    static Result<V2> deserialize(const platform::json::Value& value);
};

/// A box: top-left corner and size. The scene keeps node boxes normalised (finite, non-negative size).
struct Rect {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    bool operator==(const Rect&) const = default;

    /// Unsigned distance from the point to the border, from inside or outside.
    double outline_distance(double px, double py) const;

    /// {"x", "y", "w", "h"}; read from that object or from [x, y, w, h].
    platform::json::Value serialize() const;
    static Result<Rect> deserialize(const platform::json::Value& value);
};

/// Screen distances kept clear around a revealed box, in pixels.
struct Margin {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

/// `pan` is the world point at the view's top-left corner; `zoom` is pixels per world unit.
struct Camera {
    V2 pan;
    double zoom = 1.0;
    bool operator==(const Camera&) const = default;

    /// Zooms to `new_zoom` (clamped) keeping the world point under the screen point fixed.
    void zoom_about(double screen_x, double screen_y, double new_zoom);
    /// The smallest pan change that shows `rect` inside the viewport less the margin; zoom kept.
    Camera revealing(const Rect& rect, const Margin& margin, double viewport_w, double viewport_h) const;
    /// A camera fit for use: a non-finite pan becomes the origin, the zoom is clamped.
    Camera sanitized() const;

    /// {"pan", "zoom"}; read from that object or from [pan, zoom].
    platform::json::Value serialize() const;
    static Result<Camera> deserialize(const platform::json::Value& value);
};

struct FlightFrame {
    Camera camera;
    bool finished = false;
};

/// An animated camera move; times are seconds on the caller's monotonic clock.
struct CameraFlight {
    Camera from;
    Camera to;
    double start = 0.0;
    double duration = 0.0;

    /// The camera at time t: eased, with the zoom moving geometrically.
    FlightFrame at(double t) const;
};

/// The zoom limited to [MIN_ZOOM, MAX_ZOOM]; a non-finite zoom gives 1.
double clamp_zoom(double zoom);

/// The smallest box holding every point; an empty box at the origin for no points.
Rect points_box(std::span<const V2> points);
/// Whether two boxes overlap or touch, edges included.
bool meets(const Rect& a, const Rect& b);
/// Whether the point lies in the box, edges included.
bool contains_closed(const Rect& r, V2 p);

/// Distance between two points.
double distance(V2 a, V2 b);
/// Distance from the point to the nearest segment; +infinity for no points.
double polyline_distance(std::span<const V2> points, double px, double py);

} // namespace orvilan_canvas_core::geom
