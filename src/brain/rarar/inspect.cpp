/*
 * Answers what lies under a window position over the drawn brain, as a target for the inspector
 * with short detail texts. rarar_target asks the scene for a hit and passes it to TargetBuilder,
 * which makes one kind of target per kind of hit; the text functions above it fill in the details.
 * Colours are named through a table, parcels through the model, and glows through the scene's last
 * frame input. Nothing is kept between calls: all of it is read from the scene and model passed
 * in.
 */
#include "brain/rarar/inspect.hpp"

#include "brain/rarar/sim.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace palette = gui::kit::palette;

namespace rarar::inspect {

namespace {

// Searched from the front, so if two palette colours were equal the earlier label would win. The
// count is written out: one larger than the list would leave a zero-filled entry, and black would
// then get an empty label instead of "ACTIVITY".
constexpr std::array<std::pair<uint32_t, std::string_view>, 16> ACTIVITY_LABELS = { {
    { palette::ACTIVITY_READING, "READING" },
    { sim::AMBIENT_COLOR, "AMBIENT" },
    { palette::ACTIVITY_RESEARCHING, "RESEARCHING" },
    { palette::MYRD, "MYRDCODE" },
    { palette::ACTIVITY_USING_TOOLS, "USING TOOLS" },
    { palette::ACTIVITY_PLANNING, "PLANNING" },
    { palette::CODEX, "CODEX" },
    { palette::ACTIVITY_THINKING, "THINKING" },
    { palette::ACTIVITY_EDITING, "EDITING" },
    { palette::CLAUDE, "CLAUDE CODE" },
    { palette::ACTIVITY_ERROR, "ERROR" },
    { palette::ACTIVITY_DELEGATING, "DELEGATING" },
    { palette::ACTIVITY_PROMPT, "YOUR PROMPT" },
    { palette::ACTIVITY_RESPONDING, "RESPONDING" },
    { palette::ACTIVITY_RUNNING, "RUNNING" },
    { palette::ACTIVITY_COMPACTING, "COMPACTING" },
} };

// Indexed by a parcel's side number, so the order is fixed: 0 is left, 1 is right, 2 is midline.
constexpr std::array<std::string_view, 3> SIDE_NAMES = { "left hemisphere", "right hemisphere", "midline" };
constexpr std::string_view SEPARATOR = " \u00B7 ";

// Not printf: the UI toolkit adopts the user's locale, which may write the decimal point as a comma.
std::string two_decimals(float value)
{
    // The largest float in fixed notation takes 39 digits, a point, two decimals and a sign, 43
    // characters. 64 therefore suffice, and the error code of to_chars needs no look. 0.4 comes
    // out as "0.40".
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::fixed, 2).ptr;
    return std::string(buffer, end);
}

// Null when the point lies past the map, the model has no parcel list, or the map names a parcel
// past that list. The checks run in this order because each one guards the access after it. The
// result points into the model's own list, so it must not outlive that list.
const fixture::Parcel* parcel_of(const models::BrainModel& model, size_t point)
{
    if (point >= model.parcel_of.size() || !model.parcels || model.parcel_of[point] >= model.parcels->size())
        return nullptr;
    return &(*model.parcels)[model.parcel_of[point]];
}

// Shorter than parcel(): just the number and the parcel's id, as in "neuron 12 · L_SF_A", or
// "neuron 12" alone without a parcel.
std::string neuron_text(const models::BrainModel& model, uint32_t point)
{
    std::string text = "neuron " + std::to_string(point);
    if (const fixture::Parcel* found = parcel_of(model, point))
        text += std::string(SEPARATOR) + found->id;
    return text;
}

// With the canvas at (100, 50), the window position (110, 70) becomes (10, 20).
std::array<float, 2> relative(render::Point2 screen, render::Point2 origin)
{
    return { screen.x - origin.x, screen.y - origin.y };
}

std::array<float, 3> array_of(geometry::Vec3 v)
{
    return { v.x, v.y, v.z };
}

} // namespace

// Compares the whole number, so a colour that was blended or carries extra alpha bits matches
// nothing and reads "ACTIVITY".
std::string_view activity_label(uint32_t color)
{
    for (auto [known, label] : ACTIVITY_LABELS)
        if (known == color)
            return label;
    return "ACTIVITY";
}

std::string parcel(const models::BrainModel& model, size_t point)
{
    const fixture::Parcel* found = parcel_of(model, point);
    if (!found)
        return "unknown";
    // A lobe or side number out of range gives an empty string, while the separators stay: the
    // text keeps its four parts.
    std::string lobe = model.labels && found->lobe < model.labels->size() ? (*model.labels)[found->lobe] : "";
    std::string side = found->side < SIDE_NAMES.size() ? std::string(SIDE_NAMES[found->side]) : "";
    std::string text = model.parcels_approximate ? "\u2248 " : "";
    text += found->id + std::string(SEPARATOR) + found->name + std::string(SEPARATOR) + lobe
        + std::string(SEPARATOR) + side;
    return text;
}

// The order follows ALL_REGIONS, not the order of the bits in the mask; bits that belong to no
// listed region are ignored.
std::string region_list(const render::RararScene& scene, uint16_t regions)
{
    std::string text;
    for (agent::Region region : agent::ALL_REGIONS) {
        if (!(regions & agent::bit(region)))
            continue;
        const auto& input = scene.frame_input();
        // Before the first frame there is no input, and each listed region then reads glow 0.00.
        // Values beyond 0 to 1 are clamped for the text.
        float glow = input ? std::clamp(input->glows[agent::index(region)].first, 0.0f, 1.0f) : 0.0f;
        if (!text.empty())
            text += ", ";
        text += std::string(agent::region_name(region)) + " (glow " + two_decimals(glow) + ")";
    }
    return text.empty() ? "none" : text;
}

namespace {

// The visitor for the scene's hit variant, with one overload per kind of hit; a new kind without
// its overload does not compile. It holds references to the scene and model, so it is made for a
// single visit and not stored.
struct TargetBuilder {
    const render::RararScene& scene;
    const models::BrainModel& model;
    render::Point2 origin;
    camera::Camera camera;

    inspector::InspectTarget operator()(const render::PointHit& hit) const
    {
        // A neuron past the end of the mask list gets mask 0, which region_list turns into "none".
        uint16_t mask = hit.index < scene.region_mask().size() ? scene.region_mask()[hit.index] : 0;
        return inspector::NeuronTarget { hit.index, array_of(hit.position), relative(hit.screen, origin),
            hit.depth, hit.radius, camera,
            { { "Parcel", parcel(model, hit.index) }, { "Regions", region_list(scene, mask) } } };
    }

    inspector::InspectTarget operator()(const render::EdgeHit& hit) const
    {
        return inspector::AxonTarget { hit.index, hit.first, hit.second, relative(hit.closest, origin),
            hit.depth, camera,
            { { "From", parcel(model, hit.first) }, { "To", parcel(model, hit.second) } } };
    }

    inspector::InspectTarget operator()(const render::SignalHit& hit) const
    {
        // Splits 0xRRGGBB into shares of 255 with full alpha: 0xFF8000 becomes 1.0, 0.502, 0.0,
        // 1.0.
        std::array<float, 4> color = { float(hit.color >> 16 & 0xFF) / 255.0f,
            float(hit.color >> 8 & 0xFF) / 255.0f, float(hit.color & 0xFF) / 255.0f, 1.0f };
        // The value after the depth grows with the signal's strength: 1.0 at strength 0 and 2.25
        // at strength 1.
        return inspector::SignalTarget { hit.index, array_of(hit.position), relative(hit.screen, origin),
            hit.depth, (2.5f * hit.strength + 2.0f) / 2.0f, color, camera,
            {
                { "Activity", std::string(activity_label(hit.color)) },
                { "Energy", two_decimals(hit.strength) },
                { "From", neuron_text(model, hit.from) },
                { "To", neuron_text(model, hit.to) },
            } };
    }
};

} // namespace

std::optional<inspector::InspectTarget> rarar_target(
    const render::RararScene& scene, const models::BrainModel& model, render::Point2 position)
{
    const auto& geometry = scene.geometry();
    if (!geometry)
        return std::nullopt;
    const render::Bounds& b = geometry->bounds;
    // A position that hits no object still yields a target, the canvas with its bounds and camera,
    // so an empty result means that there is no geometry yet.
    auto hit = scene.inspect(position);
    if (!hit)
        return inspector::BrainCanvasTarget { { b.x, b.y, b.width, b.height }, geometry->camera };
    return std::visit(TargetBuilder { scene, model, { b.x, b.y }, geometry->camera }, *hit);
}

} // namespace rarar::inspect
