// Connector ends and the pure routing of a connector's polyline between two node boxes.
#pragma once

#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/ids.hpp"

#include "platform/result.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::json {
class Value;
}

namespace orvilan_canvas_core::connector {

using geom::Rect;
using geom::V2;

/// One end of a connector: the node and where on it, as fractions of its width and height.
struct Binding {
    scene::NodeId node;
    V2 anchor { 0.5, 0.5 };
    bool operator==(const Binding&) const = default;

    /// {"node", "anchor"}; read from that object or from [node, anchor]; no anchor reads as the centre.
    platform::json::Value serialize() const;
    static Result<Binding> deserialize(const platform::json::Value& value);
};

enum class Route : uint8_t { Straight, Elbow };
inline constexpr std::array<std::string_view, 2> ROUTE_WORDS { "straight", "elbow" };

platform::json::Value serialize(Route route);
Result<Route> deserialize_route(const platform::json::Value& value);

/// World point of an anchor on a box; non-finite components count as 0.5, others are clamped to
/// [-10, 10].
V2 bound_point(const Rect& rect, V2 anchor);

/// The polyline from the `from` box to the `to` box: at least two finite points.
std::vector<V2> route(const Rect& from, const Rect& to, V2 anchor_from, V2 anchor_to, Route kind);
/// One segment with its ends 6 units outside the two boxes, or the bound points when they overlap.
std::vector<V2> route_straight(const Rect& from, const Rect& to, V2 point_from, V2 point_to);
/// Horizontal and vertical runs around both boxes, preferring few bends.
std::vector<V2> route_elbow(const Rect& from, const Rect& to, V2 point_from, V2 point_to);
/// Where the segment p→q crosses the box outline nearest to q; at a corner the earlier edge of
/// top, right, bottom, left wins.
std::optional<V2> outline_hit(const Rect& rect, V2 p, V2 q);
/// Whether segment p→q crosses the edge e0→e1, ends included; parallel edges never cross.
std::optional<double> segment_crossing(V2 p, V2 q, V2 e0, V2 e1);

} // namespace orvilan_canvas_core::connector
