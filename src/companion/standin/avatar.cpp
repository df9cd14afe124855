/*
 * Generates a whole avatar model in code: a skeleton, seven layers of points, and a graph of
 * neurons and axons. The skeleton comes first, since the shapes and paths are built on its bones;
 * points are then scattered over those shapes and paths. One random stream runs through all the
 * steps in order, so adding, removing or moving a draw changes what is generated after it. Bones
 * are looked up by name while building, and a missing one ends the program. The finished model is
 * built on first use and then shared.
 */
#include "companion/standin/avatar.hpp"

#include "brain/standin/nearest_pairs.hpp"
#include "companion/avatar/vec_detail.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace palette = gui::kit::palette;

namespace standin::avatar {

using ::avatar::model::AvatarModel;
using ::avatar::model::Axon;
using ::avatar::model::Neuron;

namespace {

using ::avatar::detail::unit_of;

constexpr std::string_view PREFIX = "mixamorig:";

int16_t millimetres(float value)
{
    float truncated = std::trunc(value);
    // Converting an out-of-range float to int16_t is undefined, so the limits come first. The test
    // is negated so that NaN, which fails every comparison, also ends up at -32768.
    if (!(truncated >= -32768.0f))
        return -32768;
    if (truncated > 32767.0f)
        return 32767;
    return int16_t(truncated);
}

std::string_view strip_all(std::string_view name, std::string_view prefix)
{
    // The prefix must not be empty: every name starts with an empty one, and the loop would never
    // end.
    while (name.starts_with(prefix))
        name.remove_prefix(prefix.size());
    return name;
}

struct Builder {
    Skeleton skeleton;

    // A parent has to be pushed before its children, because find aborts on a name that is not
    // there yet. Parent indices are therefore lower than their children's.
    uint32_t push(std::string_view name, std::optional<std::string_view> parent, Vec3 head, Vec3 tail)
    {
        std::optional<uint32_t> parent_index;
        if (parent)
            parent_index = skeleton.find(*parent);
        skeleton.bones.push_back({ parent_index, std::string(PREFIX) + std::string(name), head, tail });
        return uint32_t(skeleton.bones.size() - 1);
    }
};

// `s` is 1 or -1 and mirrors x only, so both sides share one set of numbers. Along the arm, and
// along the leg, each bone's head repeats the tail of the bone before it; change both together or
// the limb comes apart.
void push_side(Builder& builder, std::string_view side, float s)
{
    auto named = [&](std::string_view base) { return std::string(side) + std::string(base); };
    builder.push(named("Shoulder"), "Spine2", { 0.03f * s, 1.44f, 0 }, { 0.17f * s, 1.455f, -0.01f });
    builder.push(
        named("Arm"), named("Shoulder"), { 0.17f * s, 1.455f, -0.01f }, { 0.375f * s, 1.25f, -0.03f });
    builder.push(named("ForeArm"), named("Arm"), { 0.375f * s, 1.25f, -0.03f }, { 0.56f * s, 1.065f, 0 });
    builder.push(named("Hand"), named("ForeArm"), { 0.56f * s, 1.065f, 0 }, { 0.615f * s, 1.01f, 0.005f });
    struct Finger {
        std::string_view name;
        Vec3 base;
        Vec3 direction;
        std::array<float, 3> lengths;
    };
    const std::array<Finger, 5> fingers = { {
        { "Thumb", { 0.58f * s, 1.05f, 0.03f }, { 0.5f * s, -0.5f, 0.6f }, { 0.035f, 0.03f, 0.025f } },
        { "Index", { 0.615f * s, 1.01f, 0.035f }, { 0.707f * s, -0.707f, 0.03f }, { 0.04f, 0.025f, 0.02f } },
        { "Middle", { 0.615f * s, 1.01f, 0.015f }, { 0.707f * s, -0.707f, 0.03f },
            { 0.045f, 0.028f, 0.022f } },
        { "Ring", { 0.615f * s, 1.01f, -0.005f }, { 0.707f * s, -0.707f, 0.03f }, { 0.042f, 0.026f, 0.02f } },
        { "Pinky", { 0.615f * s, 1.01f, -0.023f }, { 0.707f * s, -0.707f, 0.03f },
            { 0.033f, 0.02f, 0.018f } },
    } };
    for (const Finger& finger : fingers) {
        // The directions in the table are not of unit length, so without this the phalanx lengths
        // would be scaled.
        Vec3 d = finger.direction / geometry::length(finger.direction);
        Vec3 from = finger.base;
        std::string parent = named("Hand");
        // Lays three bones end to end: the first hangs from the hand and each later one from the
        // bone before it, as in LeftHandThumb1, LeftHandThumb2, LeftHandThumb3.
        for (int k = 0; k < 3; ++k) {
            Vec3 to = from + d * finger.lengths[size_t(k)];
            std::string name = named("Hand") + std::string(finger.name) + std::to_string(k + 1);
            builder.push(name, parent, from, to);
            parent = name;
            from = to;
        }
    }
    builder.push(named("UpLeg"), "Hips", { 0.09f * s, 0.96f, 0 }, { 0.1f * s, 0.52f, 0.015f });
    builder.push(named("Leg"), named("UpLeg"), { 0.1f * s, 0.52f, 0.015f }, { 0.1f * s, 0.09f, -0.02f });
    builder.push(named("Foot"), named("Leg"), { 0.1f * s, 0.09f, -0.02f }, { 0.1f * s, 0.025f, 0.11f });
    builder.push(named("ToeBase"), named("Foot"), { 0.1f * s, 0.025f, 0.11f }, { 0.1f * s, 0.02f, 0.18f });
}

// Mean radius times bone length grows like the capsule's side area. Constant factors are left out,
// since a pick depends only on the weights' proportions.
float capsule_weight(const Capsule& capsule, std::span<const Bone> bones)
{
    const Bone& bone = bones[capsule.bone];
    float mean = (capsule.radii[0] + capsule.radii[1] + capsule.radii[2] + capsule.radii[3]) / 4.0f;
    return mean * geometry::length(bone.tail - bone.head);
}

float shape_weight(const Shape& shape, std::span<const Bone> bones)
{
    if (const auto* capsule = std::get_if<Capsule>(&shape))
        return capsule_weight(*capsule, bones);
    const Vec3 r = std::get<Ellipsoid>(shape).radii;
    return r.x * r.z + r.x * r.y + r.y * r.z;
}

Point ellipsoid_point(Stream& rng, const Ellipsoid& shape)
{
    // A solid shape is filled throughout its volume; otherwise the points lie on the surface only.
    Vec3 v = shape.solid ? rng.ball() : rng.direction();
    const Vec3 r = shape.radii;
    Point point;
    point.position = shape.centre + Vec3 { r.x * v.x, r.y * v.y, r.z * v.z };
    // An ellipsoid's normal is the offset divided by the squared radii. `v` is the offset already
    // divided once, so one more division is enough; scaling by the radii instead would tilt the
    // normals on a stretched shape. A zero offset falls back to straight up.
    point.normal = unit_of(Vec3 { v.x / r.x, v.y / r.y, v.z / r.z }).value_or(Vec3 { 0, 1, 0 });
    // Joint indices are stored in 8 bits, which the 57 bones of this skeleton fit. Unused slots
    // name bone 0 but carry no weight.
    point.joints = { uint8_t(shape.bone), 0, 0, 0 };
    point.weights = { 1, 0, 0, 0 };
    // All points of one ellipsoid share a key, the height of its centre in millimetres.
    point.key = millimetres(shape.centre.y * 1000.0f);
    return point;
}

Point capsule_point(Stream& rng, const Capsule& shape, std::span<const Bone> bones)
{
    const Bone& bone = bones[shape.bone];
    const Vec3 h0 = bone.head;
    const Vec3 h1 = bone.tail;
    Vec3 axis = unit_of(h1 - h0).value_or(Vec3 { 0, 1, 0 });
    float t = rng.draw();
    Vec3 p;
    while (true) {
        // `p` is the part of the direction that lies across the bone. Directions nearly along the
        // bone leave too little of it to normalise well, so anything not longer than 0.2 (0.04
        // squared) is drawn again.
        Vec3 d = rng.direction();
        p = d - axis * geometry::dot(d, axis);
        if (geometry::dot(p, p) > 0.04f)
            break;
    }
    Vec3 p_hat = p / geometry::length(p);
    // Projecting z across the bone gives the front, but for a bone that runs along z almost
    // nothing would remain. ToeBase is such a case, with an axis z of about 0.997, and takes y as
    // its reference instead.
    Vec3 reference = std::fabs(axis.z) < 0.9f ? Vec3 { 0, 0, 1 } : Vec3 { 0, 1, 0 };
    Vec3 front = unit_of(reference - axis * geometry::dot(axis, reference)).value_or(Vec3 {});
    Vec3 side = geometry::cross(axis, front);
    const auto& r = shape.radii;
    // The radii are ordered side and front at the head, then side and front at the tail, and blend
    // linearly between. Unscaled Hips go from 0.165 to 0.15 at the side, so halfway along the side
    // radius is 0.1575.
    float rs = r[0] + t * (r[2] - r[0]);
    float rf = r[1] + t * (r[3] - r[1]);
    float gp = geometry::dot(side, p_hat);
    float fp = geometry::dot(front, p_hat);
    Point point;
    point.position = h0 + (h1 - h0) * t + side * (rs * gp) + front * (rf * fp);
    // This is the normal of the elliptical cross-section; the taper along the bone is not counted.
    // The floor of 0.0001 prevents a division by zero for a zero radius.
    point.normal
        = unit_of(side * (gp / std::max(rs, 0.0001f)) + front * (fp / std::max(rf, 0.0001f))).value_or(p_hat);
    // The first fifth of a bone shares its weight with the parent, so that points near the joint
    // follow both. The parent's share falls from 0.5 at the head to 0 at `t` = 0.2; at `t` = 0.1
    // the weights are 0.75 and 0.25.
    if (t < 0.2f && bone.parent) {
        float e = (1.0f - t / 0.2f) * 0.5f;
        point.joints = { uint8_t(shape.bone), uint8_t(*bone.parent), 0, 0 };
        point.weights = { 1.0f - e, e, 0, 0 };
    } else {
        point.joints = { uint8_t(shape.bone), 0, 0, 0 };
        point.weights = { 1, 0, 0, 0 };
    }
    // Half the sum of the two heights, times 1000: every point of the capsule gets the height of
    // the bone's middle in millimetres.
    point.key = millimetres((h0.y + h1.y) * 500.0f);
    return point;
}

// Builds the four pieces of one limb's path, from `root` on the trunk to the tail of `end_bone`.
// `start` is the distance already travelled at `root`. Each limb uses three channel bits from
// `channel_base` up: the first two pieces share one, and the third and fourth have their own. With
// base 3 these are 0x8, 0x10 and 0x20.
std::vector<Segment> limb_segments(const Skeleton& skeleton, std::string_view side, uint32_t channel_base,
    bool arm, Vec3 root, float start, std::string_view end_bone)
{
    auto bone = [&](std::string_view base) { return skeleton.find(std::string(side) + std::string(base)); };
    auto head = [&](std::string_view base) { return skeleton.bones[bone(base)].head; };
    auto tail = [&](std::string_view base) { return skeleton.bones[bone(base)].tail; };
    struct Piece {
        uint32_t bone;
        Vec3 a;
        Vec3 b;
        uint32_t shift;
    };
    std::array<Piece, 4> pieces;
    // Each piece begins where the one before it ends. The last is a single straight line bound to
    // the Hand or Foot bone, even when `end_bone` lies further out, such as HandMiddle3.
    if (arm)
        pieces = { {
            { bone("Shoulder"), root, head("Arm"), 0 },
            { bone("Arm"), head("Arm"), tail("Arm"), 0 },
            { bone("ForeArm"), tail("Arm"), tail("ForeArm"), 1 },
            { bone("Hand"), tail("ForeArm"), tail(end_bone), 2 },
        } };
    else
        pieces = { {
            { skeleton.find("Hips"), root, head("UpLeg"), 0 },
            { bone("UpLeg"), head("UpLeg"), tail("UpLeg"), 0 },
            { bone("Leg"), tail("UpLeg"), tail("Leg"), 1 },
            { bone("Foot"), tail("Leg"), tail(end_bone), 2 },
        } };
    std::vector<Segment> segments;
    for (const Piece& piece : pieces) {
        segments.push_back({ piece.bone, piece.a, piece.b, 1u << (channel_base + piece.shift), start });
        // Carries the distance on, so that the next piece continues the count instead of starting
        // again at zero.
        start = start + geometry::length(piece.b - piece.a);
    }
    return segments;
}

std::vector<Segment> vessel_segments(const Skeleton& skeleton)
{
    const Vec3 j { 0, 1.4f, 0.02f };
    auto b = [&](std::string_view name) { return skeleton.find(name); };
    std::vector<Segment> segments = {
        { b("Spine2"), { 0.025f, 1.33f, 0.04f }, j, 0x1000, 0 },
        { b("Spine2"), j, { 0, 1.3f, -0.02f }, 0x1000, 0.076974f },
        { b("Spine1"), { 0, 1.3f, -0.02f }, { 0, 1.18f, -0.02f }, 0x1000, 0.184677f },
        { b("Spine"), { 0, 1.18f, -0.02f }, { 0, 1.05f, -0.01f }, 0x1000, 0.304677f },
        { b("Hips"), { 0, 1.05f, -0.01f }, { 0, 0.98f, 0 }, 0x1000, 0.435061f },
        { b("Neck"), j, { 0.03f, 1.5f, 0.02f }, 0x1000, 0.076974f },
        { b("Head"), { 0.03f, 1.5f, 0.02f }, { 0.035f, 1.62f, 0.03f }, 0x1000, 0.181377f },
        { b("Neck"), j, { -0.03f, 1.5f, 0.02f }, 0x1000, 0.076974f },
        { b("Head"), { -0.03f, 1.5f, 0.02f }, { -0.035f, 1.62f, 0.03f }, 0x1000, 0.181377f },
    };
    for (auto [side, c] : { std::pair { "Left", 0u }, std::pair { "Right", 3u } }) {
        auto limb = limb_segments(skeleton, side, c, true, j, 0.076974f, "Hand");
        segments.insert(segments.end(), limb.begin(), limb.end());
    }
    // 0.505772 is the distance at the lower end of the trunk, where the legs branch off: 0.435061
    // plus the last segment's 0.070711.
    for (auto [side, c] : { std::pair { "Left", 6u }, std::pair { "Right", 9u } }) {
        auto limb = limb_segments(skeleton, side, c, false, { 0, 0.98f, 0 }, 0.505772f, "Foot");
        segments.insert(segments.end(), limb.begin(), limb.end());
    }
    return segments;
}

// Follows the same scheme as the vessels: hand-computed starts, 0x1000 for the trunk and three
// bits for each limb. The arms branch after the first segment, at 0.136015, and the legs at the
// lower end. The paths reach further than the vessels, to the middle fingertip and the toes.
std::vector<Segment> nerve_segments(const Skeleton& skeleton)
{
    auto b = [&](std::string_view name) { return skeleton.find(name); };
    std::vector<Segment> segments = {
        { b("Neck"), { 0, 1.6f, -0.02f }, { 0, 1.47f, -0.06f }, 0x1000, 0 },
        { b("Spine2"), { 0, 1.47f, -0.06f }, { 0, 1.34f, -0.07f }, 0x1000, 0.136015f },
        { b("Spine1"), { 0, 1.34f, -0.07f }, { 0, 1.22f, -0.07f }, 0x1000, 0.266399f },
        { b("Spine"), { 0, 1.22f, -0.07f }, { 0, 1.1f, -0.06f }, 0x1000, 0.386399f },
        { b("Hips"), { 0, 1.1f, -0.06f }, { 0, 1.0f, -0.05f }, 0x1000, 0.506815f },
    };
    for (auto [side, c] : { std::pair { "Left", 0u }, std::pair { "Right", 3u } }) {
        auto limb = limb_segments(skeleton, side, c, true, { 0, 1.47f, -0.06f }, 0.136015f, "HandMiddle3");
        segments.insert(segments.end(), limb.begin(), limb.end());
    }
    for (auto [side, c] : { std::pair { "Left", 6u }, std::pair { "Right", 9u } }) {
        auto limb = limb_segments(skeleton, side, c, false, { 0, 1.0f, -0.05f }, 0.607313f, "ToeBase");
        segments.insert(segments.end(), limb.begin(), limb.end());
    }
    const Vec3 centre { 0, 1.735f, 0.015f };
    // The eye paths are separate from the trunk, so their distance starts at 0 in the middle of
    // the brain and each has a channel bit of its own.
    segments.push_back({ b("Head"), centre, skeleton.bones[b("LeftEye")].head, 0x4000, 0 });
    segments.push_back({ b("Head"), centre, skeleton.bones[b("RightEye")].head, 0x8000, 0 });
    return segments;
}

std::vector<Shape> skeleton_shapes(const Skeleton& skeleton)
{
    std::vector<Shape> shapes;
    for (size_t i = 0; i < skeleton.bones.size(); ++i) {
        std::string_view name = strip_all(skeleton.bones[i].name, PREFIX);
        if (name.find("Cable") != std::string_view::npos || name.find("Eye") != std::string_view::npos)
            continue;
        auto radii = skin_radii(skeleton.bones[i].name);
        if (!radii)
            continue;
        // Thins the skin radii down to bone, with a thicker trunk. Finger radii of 0.009 would
        // shrink to about 0.0025, so the floor of 0.005 below applies to them.
        float f = (name == "Hips" || name.starts_with("Spine")) ? 0.7f : 0.28f;
        Capsule capsule { uint32_t(i), {} };
        for (size_t k = 0; k < 4; ++k)
            capsule.radii[k] = std::max((*radii)[k] * f, 0.005f);
        shapes.push_back(capsule);
    }
    // The head has no row in the radii table and so made no capsule above. These radii are 0.86
    // times the full head radii in surface_shapes.
    shapes.push_back(
        Ellipsoid { false, { 0, 1.705f, 0.02f }, { 0.06708f, 0.0989f, 0.08428f }, skeleton.find("Head") });
    return shapes;
}

// Spreads points evenly through an ellipsoid. brain_region divides by the same centre and radii,
// so the two must change together.
Vec3 brain_position(Stream& rng)
{
    Vec3 v = rng.ball();
    return { 0.062f * v.x, 1.735f + 0.058f * v.y, 0.015f + 0.08f * v.z };
}

} // namespace

// One step of the SplitMix64 generator. Only the top 24 bits are kept, which a float holds
// exactly, so the result lies in [0, 1) and never rounds up to 1.
float Stream::draw()
{
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return float(z >> 40) * 0x1p-24f;
}

Vec3 Stream::ball()
{
    // Tries points in the cube until one falls inside the unit ball, which keeps the spread even.
    // The number of draws used therefore varies from call to call.
    while (true) {
        float x = signed_draw();
        float y = signed_draw();
        float z = signed_draw();
        Vec3 v { x, y, z };
        if (geometry::dot(v, v) <= 1.0f)
            return v;
    }
}

Vec3 Stream::direction()
{
    while (true) {
        float x = signed_draw();
        float y = signed_draw();
        float z = signed_draw();
        Vec3 v { x, y, z };
        float squared = geometry::dot(v, v);
        // Points outside the ball would favour the cube's corners, and points within 0.1 of the
        // centre are too short to normalise well, so both are drawn again.
        if (squared > 0.01f && squared <= 1.0f)
            return v / geometry::length(v);
    }
}

// Picks an index in proportion to its weight. With weights 1 and 3 and a draw of 0.5, `remaining`
// starts at 2, is not below 1, drops to 1 and is below 3, so index 1 is chosen. The list must not
// be empty, because size() - 1 would wrap around.
size_t Stream::weighted(std::span<const float> weights)
{
    float total = 0;
    for (float w : weights)
        total += w;
    float remaining = draw() * total;
    size_t i = 0;
    while (i < weights.size() && !(remaining < weights[i])) {
        remaining -= weights[i];
        ++i;
    }
    // Rounding in the subtractions can carry the walk past the end; the last index then stands.
    return std::min(i, weights.size() - 1);
}

uint32_t Skeleton::find(std::string_view name) const
{
    for (size_t i = 0; i < bones.size(); ++i) {
        std::string_view bone = bones[i].name;
        // Exactly one prefix is removed before comparing, so callers pass the bare name, as in
        // "LeftHand".
        if (bone.starts_with(PREFIX) && bone.substr(PREFIX.size()) == name)
            return uint32_t(i);
    }
    // The tables are fixed, so this is a fault of the program, never of the input.
    std::fprintf(stderr, "generated skeleton lacks %.*s\n", int(name.size()), name.data());
    std::abort();
}

// Gives side and front radii at the head, then at the tail. Removing the side from the name lets
// one row serve both limbs. Names without radii, such as Head and the eyes, give nothing, and
// callers skip those bones.
std::optional<std::array<float, 4>> skin_radii(std::string_view name)
{
    name = strip_all(name, PREFIX);
    name = strip_all(name, "Left");
    name = strip_all(name, "Right");
    struct Row {
        std::string_view name;
        std::array<float, 4> radii;
    };
    static constexpr std::array<Row, 16> TABLE = { {
        { "Hips", { 0.165f, 0.115f, 0.15f, 0.105f } },
        { "Spine", { 0.15f, 0.105f, 0.155f, 0.11f } },
        { "Spine1", { 0.155f, 0.11f, 0.17f, 0.11f } },
        { "Spine2", { 0.17f, 0.11f, 0.12f, 0.08f } },
        { "Neck", { 0.055f, 0.055f, 0.05f, 0.05f } },
        { "Shoulder", { 0.055f, 0.055f, 0.05f, 0.05f } },
        { "Arm", { 0.048f, 0.048f, 0.04f, 0.04f } },
        { "ForeArm", { 0.04f, 0.04f, 0.03f, 0.03f } },
        { "Hand", { 0.03f, 0.022f, 0.032f, 0.02f } },
        { "UpLeg", { 0.08f, 0.08f, 0.055f, 0.055f } },
        { "Leg", { 0.052f, 0.052f, 0.035f, 0.035f } },
        { "Foot", { 0.035f, 0.035f, 0.03f, 0.03f } },
        { "ToeBase", { 0.028f, 0.02f, 0.022f, 0.015f } },
        { "PortCable1", { 0.012f, 0.012f, 0.012f, 0.012f } },
        { "PortCable2", { 0.012f, 0.012f, 0.012f, 0.012f } },
        { "PortCable3", { 0.012f, 0.012f, 0.012f, 0.012f } },
    } };
    for (const Row& row : TABLE)
        if (row.name == name)
            return row.radii;
    // The hand itself was found in the table, so only finger bones get here: LeftHandIndex2 has
    // become HandIndex2.
    if (name.size() >= 4 && name.starts_with("Hand"))
        return std::array<float, 4> { 0.009f, 0.009f, 0.008f, 0.008f };
    return std::nullopt;
}

std::vector<Shape> surface_shapes(std::span<const Bone> bones, float capsule_scale, float head_scale)
{
    std::vector<Shape> shapes;
    uint32_t head = 0;
    for (size_t i = 0; i < bones.size(); ++i) {
        if (bones[i].name == "mixamorig:Head")
            head = uint32_t(i);
        auto radii = skin_radii(bones[i].name);
        if (!radii)
            continue;
        Capsule capsule { uint32_t(i), {} };
        for (size_t k = 0; k < 4; ++k)
            capsule.radii[k] = (*radii)[k] * capsule_scale;
        shapes.push_back(capsule);
    }
    // The head bone has no capsule, so this ellipsoid covers it. Should no bone carry the exact
    // head name, the points are bound to bone 0.
    shapes.push_back(
        Ellipsoid { false, { 0, 1.705f, 0.02f }, Vec3 { 0.078f, 0.115f, 0.098f } * head_scale, head });
    return shapes;
}

std::vector<Point> sample_layer(
    Stream& rng, std::span<const Bone> bones, std::span<const Shape> shapes, size_t count)
{
    std::vector<float> weights;
    weights.reserve(shapes.size());
    // The weights keep the order of the shapes, because the index picked below is used for both.
    for (const Shape& shape : shapes)
        weights.push_back(shape_weight(shape, bones));
    std::vector<Point> points;
    points.reserve(count);
    for (size_t n = 0; n < count; ++n) {
        const Shape& shape = shapes[rng.weighted(weights)];
        if (const auto* capsule = std::get_if<Capsule>(&shape))
            points.push_back(capsule_point(rng, *capsule, bones));
        else
            points.push_back(ellipsoid_point(rng, std::get<Ellipsoid>(shape)));
    }
    return points;
}

std::vector<Point> path_points(
    Stream& rng, std::span<const Bone>, std::span<const Segment> segments, size_t count)
{
    std::vector<float> lengths;
    lengths.reserve(segments.size());
    // Weighting by length gives long and short segments the same density of points.
    for (const Segment& segment : segments)
        lengths.push_back(geometry::length(segment.b - segment.a));
    std::vector<Point> points;
    points.reserve(count);
    for (size_t n = 0; n < count; ++n) {
        size_t pick = rng.weighted(lengths);
        const Segment& segment = segments[pick];
        float s = rng.draw();
        Vec3 jitter = rng.ball() * 0.004f;
        Point point;
        point.position = segment.a * (1.0f - s) + segment.b * s + jitter;
        // The offset from the path serves as the normal too, so the points face outwards from the
        // line like a thin tube of up to 4 mm radius.
        point.normal = unit_of(jitter).value_or(Vec3 { 0, 1, 0 });
        point.weights = { 1, 0, 0, 0 };
        point.joints = { uint8_t(segment.bone), 0, 0, 0 };
        point.channels = segment.channels;
        // The key is the distance along the path in millimetres, without the jitter. Halfway along
        // the second vessel segment it is 76.974 + 53.85, cut to 130.
        point.key = millimetres((segment.start + s * lengths[pick]) * 1000.0f);
        points.push_back(point);
    }
    return points;
}

Skeleton skeleton()
{
    Builder builder;
    builder.push("Hips", std::nullopt, { 0, 1.0f, 0 }, { 0, 1.1f, 0 });
    builder.push("Spine", "Hips", { 0, 1.1f, 0 }, { 0, 1.22f, 0.01f });
    builder.push("Spine1", "Spine", { 0, 1.22f, 0.01f }, { 0, 1.34f, 0.01f });
    builder.push("Spine2", "Spine1", { 0, 1.34f, 0.01f }, { 0, 1.47f, 0 });
    builder.push("Neck", "Spine2", { 0, 1.49f, 0 }, { 0, 1.59f, 0.015f });
    builder.push("Head", "Neck", { 0, 1.59f, 0.015f }, { 0, 1.8f, 0.03f });
    builder.push("LeftEye", "Head", { 0.032f, 1.705f, 0.085f }, { 0.032f, 1.705f, 0.115f });
    builder.push("RightEye", "Head", { -0.032f, 1.705f, 0.085f }, { -0.032f, 1.705f, 0.115f });
    builder.push("PortCable1", "Head", { 0, 1.64f, -0.085f }, { 0, 1.56f, -0.14f });
    builder.push("PortCable2", "PortCable1", { 0, 1.56f, -0.14f }, { 0, 1.46f, -0.17f });
    builder.push("PortCable3", "PortCable2", { 0, 1.46f, -0.17f }, { 0, 1.36f, -0.18f });
    push_side(builder, "Left", 1.0f);
    push_side(builder, "Right", -1.0f);
    // Returning a member of a local object would copy it; the move avoids that.
    return std::move(builder.skeleton);
}

std::pair<uint16_t, float> brain_region(Vec3 position)
{
    // Scales the position so that each coordinate runs from -1 to 1 across the brain.
    float nx = position.x / 0.062f;
    float ny = (position.y - 1.735f) / 0.058f;
    float dz = position.z - 0.015f;
    float nz = dz / 0.08f;
    // Only this strip, the upper half within 12 mm of the centre in z, has a band. It grows with
    // the distance from the middle on either side: 0.031 gives 0.5, and the cap keeps it below 1.
    // Every other region returns -1 for no band.
    if (ny > 0 && std::fabs(dz) < 0.012f)
        return { 1, std::min(std::fabs(position.x) / 0.062f, 0.999f) };
    uint16_t region;
    // The order of the tests matters, as the first match wins. With nx 0, ny -0.5 and nz -0.4 a
    // point is in region 11, although the test for 12 would also hold.
    if (nz > 0.35f)
        region = ny > 0.1f ? 3 : std::fabs(nx) > 0.45f ? 5 : 2;
    else if (nz > 0)
        region = ny > 0.3f ? 10 : std::fabs(nx) > 0.6f ? 13 : 4;
    else if (nz < -0.55f)
        region = 6;
    else if (ny > 0.35f)
        region = 8;
    else if (std::fabs(nx) > 0.55f)
        region = 7;
    else if (ny < -0.4f)
        region = 11;
    else if (nz < -0.3f && ny < -0.2f)
        region = 12;
    else
        region = 14;
    return { region, -1.0f };
}

AvatarModel model()
{
    Skeleton bones = skeleton();
    Stream rng;
    std::array<std::vector<Point>, ::avatar::model::LAYER_COUNT> layers;

    layers[0] = sample_layer(rng, bones.bones, skeleton_shapes(bones), 2200);

    auto organ = [&](Vec3 centre, Vec3 radii, std::string_view bone) -> Shape {
        return Ellipsoid { true, centre, radii, bones.find(bone) };
    };
    const std::vector<Shape> organs = {
        organ({ 0.025f, 1.33f, 0.04f }, { 0.045f, 0.05f, 0.04f }, "Spine2"),
        organ({ 0.075f, 1.35f, 0 }, { 0.06f, 0.1f, 0.06f }, "Spine2"),
        organ({ -0.075f, 1.35f, 0 }, { 0.06f, 0.1f, 0.06f }, "Spine2"),
        organ({ -0.06f, 1.2f, 0.03f }, { 0.08f, 0.05f, 0.06f }, "Spine1"),
        organ({ 0.05f, 1.19f, 0.04f }, { 0.05f, 0.04f, 0.04f }, "Spine1"),
        organ({ 0, 1.06f, 0.04f }, { 0.1f, 0.07f, 0.06f }, "Spine"),
    };
    layers[1] = sample_layer(rng, bones.bones, organs, 600);

    const uint32_t head = bones.find("Head");
    const Vec3 brain_centre { 0, 1.735f, 0.015f };
    for (int n = 0; n < 800; ++n) {
        Point point;
        point.position = brain_position(rng);
        point.normal = unit_of(point.position - brain_centre).value_or(Vec3 { 0, 1, 0 });
        point.joints = { uint8_t(head), 0, 0, 0 };
        point.weights = { 1, 0, 0, 0 };
        auto [region, band] = brain_region(point.position);
        point.key = int16_t(region);
        // Brain points use these two fields differently from the other layers: the key is the
        // region, and the channels hold the band in ten-thousandths (0.5 becomes 5000), or opaque
        // white where there is no band.
        point.channels = band >= 0 ? uint32_t(band * 10000.0f) : palette::opaque(palette::WHITE);
        layers[2].push_back(point);
    }

    layers[3] = path_points(rng, bones.bones, vessel_segments(bones), 1000);
    layers[4] = path_points(rng, bones.bones, nerve_segments(bones), 1600);
    layers[5] = sample_layer(rng, bones.bones, surface_shapes(bones.bones, 0.86f, 0.9f), 2000);
    layers[6] = sample_layer(rng, bones.bones, surface_shapes(bones.bones, 1.0f, 1.0f), 3000);

    AvatarModel model;
    model.source = "Generated in code";
    uint32_t at = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        // The layers lie end to end in one list, each described by its first index and the index
        // past its last. Layer 0 is 0 to 2200 and layer 1 is 2200 to 2800.
        model.layers[i] = { at, at + uint32_t(layers[i].size()) };
        at += uint32_t(layers[i].size());
        model.points.insert(model.points.end(), layers[i].begin(), layers[i].end());
    }

    std::vector<Vec3> positions;
    for (int n = 0; n < 1000; ++n) {
        Neuron neuron;
        neuron.position = brain_position(rng);
        auto [region, band] = brain_region(neuron.position);
        neuron.region = region;
        neuron.band = band;
        // Within 4 mm of the middle a neuron belongs to neither side and gets 0.
        neuron.side = neuron.position.x > 0.004f ? 1 : neuron.position.x < -0.004f ? 2 : 0;
        model.neurons.push_back(neuron);
        // Positions and neurons are filled together, so an index from the pair search is valid in
        // both lists.
        positions.push_back(neuron.position);
    }
    for (const auto& pair : standin::nearest_pairs(positions, 4, 0.03f)) {
        Vec3 a = positions[pair[0]];
        Vec3 b = positions[pair[1]];
        Vec3 jitter = rng.ball() * 0.004f;
        // The two inner points lie at one third and two thirds of the way from `a` to `b`. Both
        // are shifted by the same jitter, without which they would lie on the straight line.
        model.axons.push_back({ pair, a * (2.0f / 3.0f) + b * (1.0f / 3.0f) + jitter,
            a * (1.0f / 3.0f) + b * (2.0f / 3.0f) + jitter });
    }
    // This has to come last: the layers above still look up bones in the skeleton, which the move
    // empties.
    model.bones = std::move(bones.bones);
    return model;
}

} // namespace standin::avatar

namespace avatar::model {

std::optional<uint32_t> AvatarModel::bone(std::string_view name) const
{
    for (size_t i = 0; i < bones.size(); ++i) {
        std::string_view bone = bones[i].name;
        // The prefix is 10 characters long. The length test comes first, so substr never starts
        // past the end of a short name, which would throw. An unknown name gives nothing here,
        // whereas Skeleton::find aborts.
        if (bone.size() == 10 + name.size() && bone.starts_with("mixamorig:") && bone.substr(10) == name)
            return uint32_t(i);
    }
    return std::nullopt;
}

const AvatarModel& shared()
{
    // Built once, on first use, and never changed: a read-only cell shared by every companion.
    static const AvatarModel generated = standin::avatar::model();
    return generated;
}

} // namespace avatar::model
