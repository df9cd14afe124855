/*
 * Turns one inspect target into Markdown for copying, a JSON object, or the title and lines of a
 * card. The copy, JSON and card-line writers visit the variant and pick a branch by type, with the
 * canvas as the last else, while the labels and titles go by the alternative's index and so depend
 * on the variant's order. Number helpers sit underneath, so a coordinate reads the same in the
 * Markdown and on the card. An absent optional of a UI element is treated differently by each:
 * Markdown leaves its line out, JSON writes null and the card says "unavailable".
 */
#include "inspector/target_text.hpp"

#include "platform/json/writer.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace inspector {

namespace {

using platform::json::Array;
using platform::json::Object;
using platform::json::Value;

// Three decimals for each component, so 1, -0.5 and 2.25 give "[1.000, -0.500, 2.250]". An empty
// span gives "[]", and a NaN component appears as the word NaN.
std::string vec_text(std::span<const float> values)
{
    std::string text = "[";
    for (size_t index = 0; index < values.size(); ++index) {
        if (index)
            text += ", ";
        text += fixed(values[index], 3);
    }
    return text + "]";
}

std::string code(const std::string& value)
{
    return "`" + value + "`";
}

/// A float widened to f64; NaN and the infinities have no JSON number.
Value float_json(float value)
{
    return std::isfinite(value) ? Value(value) : Value(nullptr);
}

// Keeps one array element per input value: a component that is not finite becomes null in its
// place, so the later ones do not shift to another axis.
Value floats_json(std::span<const float> values)
{
    Array array;
    for (float value : values)
        array.push_back(float_json(value));
    return array;
}

// The numbers keep their full float value here, unlike the text form, which rounds them to one
// decimal.
Value bounds_json(const BoundsData& bounds)
{
    return Object { { "x", float_json(bounds.x) }, { "y", float_json(bounds.y) },
        { "width", float_json(bounds.width) }, { "height", float_json(bounds.height) } };
}

void add_details_json(Object& object, const std::vector<Detail>& details)
{
    // With no details the key is left out altogether, so a reader of the JSON has to accept a
    // missing "details" as well as a filled one.
    if (details.empty())
        return;
    // An array of label and value pairs, not an object keyed by label, keeps the order of the
    // details and lets two of them share a label.
    Array array;
    for (const Detail& detail : details)
        array.push_back(Object { { "label", detail.label }, { "value", detail.value } });
    object.push_back("details", std::move(array));
}

// The case numbers are positions in the variant: 0 UI element, 1 neuron, 2 axon, 3 signal,
// anything else canvas. Reordering the alternatives still compiles but puts the wrong label on a
// target, so this switch and the one for the card title must change along with it.
std::string type_label(const InspectTarget& target)
{
    switch (target.index()) {
    case 0:
        return "Native UI element";
    case 1:
        return "Brain neuron";
    case 2:
        return "Brain axon";
    case 3:
        return "active Brain signal";
    default:
        return "Brain canvas";
    }
}

// Points into `target` itself, so the result is good only while that target lives unchanged. UI
// elements and the canvas give null, which callers must check; a brain object without details
// gives a pointer to an empty vector instead.
const std::vector<Detail>* details_of(const InspectTarget& target)
{
    if (auto* neuron = std::get_if<NeuronTarget>(&target))
        return &neuron->details;
    if (auto* axon = std::get_if<AxonTarget>(&target))
        return &axon->details;
    if (auto* signal = std::get_if<SignalTarget>(&target))
        return &signal->details;
    return nullptr;
}

std::string upper(std::string text)
{
    // Works byte by byte. The cast matters because `toupper` is undefined for negative values,
    // which a plain `char` can hold for bytes above 127.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string fixed(float value, int decimals)
{
    // NaN and the infinities are spelled out first because the C library's own spelling of them
    // differs between platforms.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The largest float has 39 digits before the point, so with a sign, the point and three
    // decimals it needs 44 characters and fits. `snprintf` would cut a longer text short rather
    // than write past the end.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, double(value));
    return buffer;
}

// One decimal is enough for reading: an x of 12.34 shows as "x 12.3".
std::string bounds_text(const BoundsData& bounds)
{
    return "x " + fixed(bounds.x, 1) + ", y " + fixed(bounds.y, 1) + ", w " + fixed(bounds.width, 1) + ", h "
        + fixed(bounds.height, 1);
}

// Collects whole lines first and joins them at the end, so each branch may add as many or as few
// as it has. Radius, content size and camera are not among them; those are found in the JSON.
std::string copy_markdown(std::string_view mode, const InspectTarget& target)
{
    std::vector<std::string> lines { "## ORVILAN desktop target", "- Type: " + type_label(target),
        "- Mode: " + std::string(mode) };
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, UiTarget>) {
                lines.push_back("- Element ID: " + code(t.element_id));
                lines.push_back("- Global ID: " + code(t.global_id));
                lines.push_back("- Instance: " + code(std::to_string(t.instance_id)));
                // Path, line and column are joined by colons, as in `src/a.cpp:12:5`.
                if (t.source)
                    lines.push_back("- Source: "
                        + code(t.source->path + ":" + std::to_string(t.source->line) + ":"
                            + std::to_string(t.source->column)));
                if (t.bounds)
                    lines.push_back("- Bounds: " + code(bounds_text(*t.bounds)));
            } else if constexpr (std::is_same_v<T, NeuronTarget>) {
                lines.push_back("- Neuron index: " + code(std::to_string(t.index)));
                lines.push_back("- World position: " + code(vec_text(t.world_position)));
                lines.push_back("- Screen position: " + code(vec_text(t.screen_position)));
                lines.push_back("- Depth: " + code(fixed(t.depth, 3)));
            } else if constexpr (std::is_same_v<T, AxonTarget>) {
                lines.push_back("- Axon index: " + code(std::to_string(t.index)));
                lines.push_back("- Source neuron: " + code(std::to_string(t.source_neuron)));
                lines.push_back("- Target neuron: " + code(std::to_string(t.target_neuron)));
                lines.push_back("- Closest screen position: " + code(vec_text(t.closest_screen_position)));
                lines.push_back("- Depth: " + code(fixed(t.depth, 3)));
            } else if constexpr (std::is_same_v<T, SignalTarget>) {
                lines.push_back("- Active signal index: " + code(std::to_string(t.active_index)));
                lines.push_back("- World position: " + code(vec_text(t.world_position)));
                lines.push_back("- Screen position: " + code(vec_text(t.screen_position)));
                lines.push_back("- Depth: " + code(fixed(t.depth, 3)));
            } else {
                // This branch takes every type not named above, so a new alternative would land
                // here and compile only if it has `bounds`.
                lines.push_back("- Canvas target: no individual Brain object under the pointer");
                lines.push_back("- Bounds: " + code(bounds_text(t.bounds)));
            }
        },
        target);
    // Details come after the fields of the variant, with their labels in the case they were given;
    // the card puts the same labels in capitals.
    if (const auto* details = details_of(target))
        for (const Detail& detail : *details)
            lines.push_back("- " + detail.label + ": " + detail.value);
    // The newline goes before every line but the first, so the text does not end in one.
    std::string text;
    for (size_t index = 0; index < lines.size(); ++index) {
        if (index)
            text += '\n';
        text += lines[index];
    }
    return text;
}

// Floats pass through the helpers that turn non-finite values into null, which is what lets the
// result be written as JSON. A new float field must go the same way.
Value target_json(const InspectTarget& target)
{
    Object object;
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, UiTarget>) {
                object.push_back("kind", "ui");
                object.push_back("element_id", t.element_id);
                object.push_back("global_id", t.global_id);
                object.push_back("instance_id", t.instance_id);
                // Both arms are made a `Value` so that the conditional has one type. The key stays
                // even without a source, so absence reads as null.
                object.push_back("source",
                    t.source ? Value(Object { { "path", t.source->path }, { "line", t.source->line },
                        { "column", t.source->column } })
                             : Value(nullptr));
                object.push_back("bounds", t.bounds ? bounds_json(*t.bounds) : Value(nullptr));
                object.push_back(
                    "content_size", t.content_size ? floats_json(*t.content_size) : Value(nullptr));
            } else if constexpr (std::is_same_v<T, NeuronTarget>) {
                object.push_back("kind", "neuron");
                object.push_back("index", t.index);
                object.push_back("world_position", floats_json(t.world_position));
                object.push_back("screen_position", floats_json(t.screen_position));
                object.push_back("depth", float_json(t.depth));
                object.push_back("radius", float_json(t.radius));
                object.push_back("camera", t.camera.to_json());
                add_details_json(object, t.details);
            } else if constexpr (std::is_same_v<T, AxonTarget>) {
                object.push_back("kind", "axon");
                object.push_back("index", t.index);
                object.push_back("source_neuron", t.source_neuron);
                object.push_back("target_neuron", t.target_neuron);
                object.push_back("closest_screen_position", floats_json(t.closest_screen_position));
                object.push_back("depth", float_json(t.depth));
                object.push_back("camera", t.camera.to_json());
                add_details_json(object, t.details);
            } else if constexpr (std::is_same_v<T, SignalTarget>) {
                object.push_back("kind", "signal");
                object.push_back("active_index", t.active_index);
                object.push_back("world_position", floats_json(t.world_position));
                object.push_back("screen_position", floats_json(t.screen_position));
                object.push_back("depth", float_json(t.depth));
                object.push_back("radius", float_json(t.radius));
                object.push_back("color", floats_json(t.color));
                object.push_back("camera", t.camera.to_json());
                add_details_json(object, t.details);
            } else {
                object.push_back("kind", "brain_canvas");
                object.push_back("bounds", bounds_json(t.bounds));
                object.push_back("camera", t.camera.to_json());
            }
        },
        target);
    return object;
}

// Wraps the target's JSON in an envelope whose schema name tells a reader which layout to expect.
std::string copy_metadata(std::string_view mode, const InspectTarget& target)
{
    Value metadata = Object { { "schema", std::string(SCHEMA) }, { "mode", std::string(mode) },
        { "target", target_json(target) } };
    auto written = platform::json::write(metadata);
    // Every value above is writable: no NaN reaches the writer.
    return written ? *written : std::string("{}");
}

// The label alone is put in capitals: label "Region" with value "v1" becomes "REGION / v1". Lines
// already in the vector stay in front.
void with_details(std::vector<std::string>& lines, const std::vector<Detail>& details)
{
    for (const Detail& detail : details)
        lines.push_back(upper(detail.label) + " / " + detail.value);
}

std::string card_title(const InspectTarget& target)
{
    // Follows the same index order as the type label of the Markdown, with the canvas as the
    // default.
    switch (target.index()) {
    case 0:
        return "UI ELEMENT";
    case 1:
        return "BRAIN / NEURON";
    case 2:
        return "BRAIN / AXON";
    case 3:
        return "BRAIN / ACTIVE SIGNAL";
    default:
        return "BRAIN / CANVAS";
    }
}

// Each line is a caption in capitals, a slash and the value. The order of the calls is the order
// on the card, and details, where the target has them, come last.
std::vector<std::string> card_lines(const InspectTarget& target)
{
    std::vector<std::string> lines;
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, UiTarget>) {
                lines.push_back("ID / " + t.element_id);
                lines.push_back("GLOBAL / " + t.global_id);
                lines.push_back("INSTANCE / " + std::to_string(t.instance_id));
                lines.push_back("SOURCE / "
                    + (t.source ? t.source->path + ":" + std::to_string(t.source->line) + ":"
                                + std::to_string(t.source->column)
                                : std::string("unavailable")));
                // Unlike the Markdown, the card keeps a line for each missing value, so a UI
                // element has six lines whatever it lacks.
                lines.push_back(
                    "BOUNDS / " + (t.bounds ? bounds_text(*t.bounds) : std::string("unavailable")));
                // Width then height with one decimal, such as "120.0 x 40.0".
                lines.push_back("CONTENT / "
                    + (t.content_size
                            ? fixed((*t.content_size)[0], 1) + " x " + fixed((*t.content_size)[1], 1)
                            : std::string("unavailable")));
            } else if constexpr (std::is_same_v<T, NeuronTarget>) {
                lines.push_back("INDEX / " + std::to_string(t.index));
                lines.push_back("WORLD / " + vec_text(t.world_position));
                lines.push_back("SCREEN / " + vec_text(t.screen_position));
                lines.push_back("DEPTH / " + fixed(t.depth, 3));
                // Two decimals here, against three for depth and positions: a radius of 4.5 shows
                // as "4.50px".
                lines.push_back("RADIUS / " + fixed(t.radius, 2) + "px");
                with_details(lines, t.details);
            } else if constexpr (std::is_same_v<T, AxonTarget>) {
                lines.push_back("INDEX / " + std::to_string(t.index));
                lines.push_back("SOURCE / NEURON " + std::to_string(t.source_neuron));
                lines.push_back("TARGET / NEURON " + std::to_string(t.target_neuron));
                lines.push_back("SCREEN / " + vec_text(t.closest_screen_position));
                lines.push_back("DEPTH / " + fixed(t.depth, 3));
                with_details(lines, t.details);
            } else if constexpr (std::is_same_v<T, SignalTarget>) {
                lines.push_back("ACTIVE INDEX / " + std::to_string(t.active_index));
                lines.push_back("WORLD / " + vec_text(t.world_position));
                lines.push_back("SCREEN / " + vec_text(t.screen_position));
                lines.push_back("DEPTH / " + fixed(t.depth, 3));
                lines.push_back("RADIUS / " + fixed(t.radius, 2) + "px");
                with_details(lines, t.details);
            } else {
                lines.push_back("BOUNDS / " + bounds_text(t.bounds));
            }
        },
        target);
    return lines;
}

} // namespace inspector
