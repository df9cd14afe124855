// The JSON forms of points, boxes and cameras.
#include "orvilan_canvas_core/geom.hpp"

#include "json_detail.hpp"

namespace orvilan_canvas_core::geom {

using namespace json_detail;

namespace {

// The order of each key list is also the order of the values read with it: V2::deserialize takes
// n[0] as x and n[1] as y, so reordering keys here would silently swap coordinates.
constexpr std::array<std::string_view, 2> V2_KEYS { "x", "y" };
constexpr std::array<std::string_view, 4> RECT_KEYS { "x", "y", "w", "h" };
constexpr std::array<std::string_view, 2> CAMERA_KEYS { "pan", "zoom" };

// Reads the N numbers in key order and stops at the first failure: ORVILAN_TRY hands that error to
// the caller, so a partly filled array is not returned.
template <size_t N>
Result<std::array<double, N>> numbers_of(
    const json::Value& value, std::string_view what, const std::array<std::string_view, N>& keys)
{
    auto fields = ORVILAN_TRY(fields_of(value, what, keys, N));
    std::array<double, N> numbers {};
    for (size_t i = 0; i < N; ++i) {
        const json::Value* field = ORVILAN_TRY(required(fields[i], keys[i], what));
        numbers[i] = ORVILAN_TRY(number(*field, keys[i]));
    }
    return numbers;
}

} // namespace

json::Value V2::serialize() const
{
    return json::Object { { "x", x }, { "y", y } };
}

Result<V2> V2::deserialize(const json::Value& value)
{
    auto n = ORVILAN_TRY(numbers_of(value, "struct V2", V2_KEYS));
    return V2 { n[0], n[1] };
}

json::Value Rect::serialize() const
{
    return json::Object { { "x", x }, { "y", y }, { "w", w }, { "h", h } };
}

// Adds no range check of its own, so a caller that needs a non-negative w and h has to normalise
// the result.
Result<Rect> Rect::deserialize(const json::Value& value)
{
    auto n = ORVILAN_TRY(numbers_of(value, "struct Rect", RECT_KEYS));
    return Rect { n[0], n[1], n[2], n[3] };
}

json::Value Camera::serialize() const
{
    json::Object object;
    object.push_back("pan", pan.serialize());
    object.push_back("zoom", zoom);
    return object;
}

// Takes pan and zoom as read, without clamp_zoom; Camera::sanitized is the step that brings a
// loaded camera into the usable range.
Result<Camera> Camera::deserialize(const json::Value& value)
{
    auto fields = ORVILAN_TRY(fields_of(value, "struct Camera", CAMERA_KEYS, 2));
    const json::Value* pan = ORVILAN_TRY(required(fields[0], "pan", "struct Camera"));
    const json::Value* zoom = ORVILAN_TRY(required(fields[1], "zoom", "struct Camera"));
    Camera camera;
    camera.pan = ORVILAN_TRY(V2::deserialize(*pan));
    camera.zoom = ORVILAN_TRY(number(*zoom, "zoom"));
    return camera;
}

} // namespace orvilan_canvas_core::geom
