/*
 * Turns one set of animation numbers into a world rotation and position for each bone, then into
 * the matrices that carry rest-pose points along. Rig::build looks up the needed bones by name
 * once and derives finger hinges and limb bend directions from the rest pose. solve walks the
 * bones in index order, placing each from its parent, and at an upper arm or thigh bends the whole
 * limb toward its target with two_bone and align. Its result feeds Pose::skin, which needs the
 * same rig.
 */
#include "companion/avatar/pose.hpp"

#include "companion/avatar/vec_detail.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace avatar::pose {

using detail::perpendicular;
using detail::reject;
using detail::unit_of;
using detail::unit_or;

namespace {

constexpr float DEGREES = 0.017453292f;

// The way a limb bends at rest: the middle joint's offset from the straight line between root and
// end, as a unit vector. A limb straight to within 0.001 has no such offset, so the hint decides,
// less its part along the limb.
Vec3 rest_pole(Vec3 root, Vec3 middle, Vec3 end, Vec3 hint)
{
    Vec3 axis = unit_or(end - root, { 0, -1, 0 });
    Vec3 v = reject(middle - root, axis);
    float length = geometry::length(v);
    if (length > 0.001f)
        return v / length;
    return unit_or(reject(hint, axis), hint);
}

// One orthonormal frame as its three columns.
std::array<Vec3, 3> frame_of(Vec3 direction, Vec3 pole)
{
    Vec3 first = unit_or(direction, { 0, -1, 0 });
    Vec3 second = detail::unit_rejection(pole, first).value_or(perpendicular(first));
    return { first, second, geometry::cross(first, second) };
}

} // namespace

Quat operator*(Quat a, Quat b)
{
    return {
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
    };
}

Vec3 rotate(Quat q, Vec3 v)
{
    Vec3 u { q.x, q.y, q.z };
    Vec3 t = geometry::cross(u, v) * 2.0f;
    return v + t * q.w + geometry::cross(u, t);
}

// The inverse, but only of a unit quaternion.
Quat conjugate(Quat q)
{
    return { q.w, -q.x, -q.y, -q.z };
}

Quat axis_angle(Vec3 unit_axis, float radians)
{
    float s = std::sin(radians * 0.5f);
    return { std::cos(radians * 0.5f), unit_axis.x * s, unit_axis.y * s, unit_axis.z * s };
}

// The three numbers form one rotation vector, not three turns in sequence: (0, 90, 0) is 90
// degrees about y. Lengths near zero, and NaN, give no rotation, which also keeps the division
// below from a zero length.
Quat from_degrees(Vec3 rotation)
{
    Vec3 v = rotation * DEGREES;
    float angle = geometry::length(v);
    if (!(angle >= 0.000001f))
        return {};
    return axis_angle(v / angle, angle);
}

Mat3 matrix(Quat q)
{
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    Mat3 m;
    m.rows[0] = { 1 - 2 * (yy + zz), 2 * (xy - wz), 2 * (xz + wy) };
    m.rows[1] = { 2 * (xy + wz), 1 - 2 * (xx + zz), 2 * (yz - wx) };
    m.rows[2] = { 2 * (xz - wy), 2 * (yz + wx), 1 - 2 * (xx + yy) };
    return m;
}

Quat quaternion(const Mat3& m)
{
    const auto& r = m.rows;
    float trace = r[0].x + r[1].y + r[2].z;
    Quat q;
    // Each branch divides by four times the component it takes from the diagonal, and the choice
    // keeps that divisor well above zero. Identity has trace 3, so s is 4 and w is 1; a half turn
    // about x has trace -1 and takes the next branch, where s is 4 and x is 1.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = { 0.25f * s, (r[2].y - r[1].z) / s, (r[0].z - r[2].x) / s, (r[1].x - r[0].y) / s };
    } else if (r[0].x > r[1].y && r[0].x > r[2].z) {
        float s = std::sqrt(1.0f + r[0].x - r[1].y - r[2].z) * 2.0f;
        q = { (r[2].y - r[1].z) / s, 0.25f * s, (r[0].y + r[1].x) / s, (r[0].z + r[2].x) / s };
    } else if (r[1].y > r[2].z) {
        float s = std::sqrt(1.0f + r[1].y - r[0].x - r[2].z) * 2.0f;
        q = { (r[0].z - r[2].x) / s, (r[0].y + r[1].x) / s, 0.25f * s, (r[1].z + r[2].y) / s };
    } else {
        float s = std::sqrt(1.0f + r[2].z - r[0].x - r[1].y) * 2.0f;
        q = { (r[1].x - r[0].y) / s, (r[0].z + r[2].x) / s, (r[1].z + r[2].y) / s, 0.25f * s };
    }
    float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(length > 0) || !std::isfinite(length))
        return {};
    return { q.w / length, q.x / length, q.y / length, q.z / length };
}

platform::Result<Rig> Rig::build(const model::AvatarModel& model)
{
    std::optional<std::string> missing;
    // Records only the first name not found, so the lookup order decides which bone the error
    // names. Index 0 is returned meanwhile and goes unused, as build fails before reading the rest
    // pose.
    auto find = [&](const std::string& name) -> uint32_t {
        auto index = model.bone(name);
        if (!index && !missing)
            missing = name;
        return index.value_or(0);
    };
    static constexpr std::array<const char*, 2> SIDES = { "Left", "Right" };
    static constexpr std::array<const char*, 5> FINGERS = { "Thumb", "Index", "Middle", "Ring", "Pinky" };
    Rig rig;
    for (size_t side = 0; side < 2; ++side)
        for (size_t finger = 0; finger < 5; ++finger)
            for (size_t segment = 0; segment < 3; ++segment)
                rig.finger_bones[side][finger][segment]
                    = find(std::string(SIDES[side]) + "Hand" + FINGERS[finger] + std::to_string(segment + 1));
    rig.hips_bone = find("Hips");
    rig.spine_bone = find("Spine");
    rig.spine1_bone = find("Spine1");
    rig.spine2_bone = find("Spine2");
    rig.neck_bone = find("Neck");
    rig.head_bone = find("Head");
    rig.eye_bones = { find("LeftEye"), find("RightEye") };
    rig.cable_bones = { find("PortCable1"), find("PortCable2"), find("PortCable3") };
    auto pair = [&](const char* base) -> Pair {
        uint32_t left = find(std::string("Left") + base);
        uint32_t right = find(std::string("Right") + base);
        return { left, right };
    };
    rig.shoulder_bones = pair("Shoulder");
    rig.arm_bones = pair("Arm");
    rig.forearm_bones = pair("ForeArm");
    rig.hand_bones = pair("Hand");
    rig.upleg_bones = pair("UpLeg");
    rig.leg_bones = pair("Leg");
    rig.foot_bones = pair("Foot");
    if (missing)
        return platform::Error("the avatar has no " + *missing + " bone");

    for (const auto& bone : model.bones) {
        rig.parents.push_back(bone.parent);
        rig.rest_heads.push_back(bone.head);
        rig.rest_tails.push_back(bone.tail);
    }
    rig.hinges.assign(model.bones.size(), Vec3 {});
    for (const auto& side : rig.finger_bones)
        for (const auto& finger : side)
            for (uint32_t bone : finger) {
                Vec3 d = rig.rest_tails[bone] - rig.rest_heads[bone];
                // The up axis crossed with the bone: level, and square to the finger. A positive
                // angle about it turns a level finger downward on either hand; a finger along x
                // gets the hinge (0, 0, -1). An upright finger has no such axis and takes z.
                rig.hinges[bone] = unit_or(Vec3 { d.z, 0, -d.x }, { 0, 0, 1 });
            }
    for (size_t side = 0; side < 2; ++side) {
        rig.arm_poles[side] = rest_pole(rig.rest_heads[rig.arm_bones[side]],
            rig.rest_heads[rig.forearm_bones[side]], rig.rest_heads[rig.hand_bones[side]], { 0, 0, -1 });
        rig.leg_poles[side] = rest_pole(rig.rest_heads[rig.upleg_bones[side]],
            rig.rest_heads[rig.leg_bones[side]], rig.rest_heads[rig.foot_bones[side]], { 0, 0, 1 });
    }
    return rig;
}

PoseParams PoseParams::lerp(const PoseParams& a, const PoseParams& b, float t)
{
    using Numbers = std::array<float, 64>;
    // The struct is blended as a bare run of 64 floats, so a new field must be made of floats and
    // the count here changed with it.
    static_assert(sizeof(PoseParams) == sizeof(Numbers));
    auto x = std::bit_cast<Numbers>(a);
    auto y = std::bit_cast<Numbers>(b);
    Numbers out;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = x[i] * (1.0f - t) + y[i] * t;
    return std::bit_cast<PoseParams>(out);
}

Vec3 two_bone(Vec3 root, Vec3 target, Vec3 pole, float upper, float lower)
{
    // The distance is kept within what the two bones can span, so the triangle below exists and d
    // stays above zero for bones of ordinary length. A target out of reach is approached along its
    // direction with the limb almost straight.
    float lo = std::fabs(upper - lower) + 0.0001f;
    float hi = (upper + lower) * 0.99995f;
    Vec3 v = target - root;
    Vec3 dir = unit_or(v, { 0, -1, 0 });
    float d = std::min(std::max(geometry::length(v), lo), hi);
    // Law of cosines: x is how far along the reach the joint lies, h how far off it. With both
    // bones 1 long and the target 1 away, x is 0.5 and h is 0.866.
    float x = (upper * upper - lower * lower + d * d) / (2.0f * d);
    float h = std::sqrt(std::max(upper * upper - x * x, 0.0f));
    Vec3 w = detail::unit_rejection(pole, dir).value_or(perpendicular(dir));
    return root + dir * x + w * h;
}

Quat align(Vec3 d0, Vec3 p0, Vec3 d1, Vec3 p1)
{
    auto from = frame_of(d0, p0);
    auto to = frame_of(d1, p1);
    Mat3 m;
    for (int i = 0; i < 3; ++i) {
        auto component = [](Vec3 v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; };
        Vec3 row;
        float* out[3] = { &row.x, &row.y, &row.z };
        // Sums the axes of the second frame times those of the first transposed, which takes each
        // axis of the first to its counterpart.
        for (int j = 0; j < 3; ++j)
            *out[j] = component(to[0], i) * component(from[0], j)
                + component(to[1], i) * component(from[1], j) + component(to[2], i) * component(from[2], j);
        m.rows[size_t(i)] = row;
    }
    return quaternion(m);
}

Pose solve(const Rig& rig, const PoseParams& params)
{
    const size_t count = rig.parents.size();
    std::vector<Quat> local(count);
    struct Override {
        Vec3 position;
        Quat rotation;
    };
    std::vector<std::optional<Override>> overrides(count);

    local[rig.hips_bone] = from_degrees(params.hips);
    local[rig.spine_bone] = from_degrees(params.spine);
    local[rig.spine1_bone] = from_degrees(params.spine1);
    local[rig.spine2_bone] = from_degrees(params.spine2);
    local[rig.neck_bone] = from_degrees(params.neck);
    local[rig.head_bone] = from_degrees(params.head);
    Quat eyes = from_degrees({ params.gaze[1], params.gaze[0], 0 });
    local[rig.eye_bones[0]] = eyes;
    local[rig.eye_bones[1]] = eyes;
    local[rig.cable_bones[0]] = from_degrees(params.cable * 0.6f);
    local[rig.cable_bones[1]] = from_degrees(params.cable * 0.8f);
    local[rig.cable_bones[2]] = from_degrees(params.cable * 1.0f);
    for (size_t side = 0; side < 2; ++side) {
        local[rig.shoulder_bones[side]] = from_degrees(params.shoulders[side]);
        for (size_t finger = 0; finger < 5; ++finger) {
            float c = finger == 0 ? 0.45f * params.curl[side] : params.curl[side];
            float f = params.fingers[side][finger];
            for (size_t segment = 0; segment < 3; ++segment) {
                uint32_t bone = rig.finger_bones[side][finger][segment];
                // The tip segment takes only 0.6 of the finger's own bend: with curl 40 and finger
                // 10, an index finger bends 50, 50, 46 degrees and a thumb 28, 28, 24.
                float degrees = segment < 2 ? c + f : c + 0.6f * f;
                local[bone] = axis_angle(rig.hinges[bone], degrees * DEGREES);
            }
        }
    }

    Pose pose;
    pose.rotations.resize(count);
    pose.positions.resize(count);
    // One pass suffices because a parent must have a smaller index than its child; the chest must
    // likewise come before the arms, and an upper limb bone before its middle and end joints.
    for (uint32_t i = 0; i < count; ++i) {
        Quat frame;
        if (auto parent = rig.parents[i]) {
            pose.positions[i] = pose.positions[*parent]
                + rotate(pose.rotations[*parent], rig.rest_heads[i] - rig.rest_heads[*parent]);
            frame = pose.rotations[*parent];
        } else {
            pose.positions[i] = params.hip_shift + rig.rest_heads[i];
        }
        // Forearms and shins were already placed in world space by the upper limb bone, so their
        // parent's frame is not applied again.
        if (overrides[i]) {
            pose.positions[i] = overrides[i]->position;
            pose.rotations[i] = overrides[i]->rotation;
            continue;
        }
        pose.rotations[i] = frame * local[i];

        for (size_t side = 0; side < 2; ++side) {
            bool arm = i == rig.arm_bones[side];
            if (!arm && i != rig.upleg_bones[side])
                continue;
            uint32_t middle = arm ? rig.forearm_bones[side] : rig.leg_bones[side];
            uint32_t end = arm ? rig.hand_bones[side] : rig.foot_bones[side];
            Vec3 upper = rig.rest_heads[middle] - rig.rest_heads[i];
            Vec3 lower = rig.rest_heads[end] - rig.rest_heads[middle];
            float a = geometry::length(upper);
            float b = geometry::length(lower);
            Vec3 p = pose.positions[i];
            Vec3 target, pole, rest;
            if (arm) {
                // Hand targets move with the chest, so leaning carries the hands along.
                Quat chest = pose.rotations[rig.spine2_bone];
                target = p + rotate(chest, params.hands[side]);
                pole = rotate(chest, params.elbows[side]);
                rest = rig.arm_poles[side];
            } else {
                // Foot targets come from the rest pose in world space, so the feet stay planted
                // while the hips move.
                target = rig.rest_heads[end] + Vec3 { 0, params.foot_lift[side], 0 };
                pole = rotate(pose.rotations[rig.hips_bone], rig.leg_poles[side]);
                rest = rig.leg_poles[side];
            }
            Vec3 knee = two_bone(p, target, pole, a, b);
            Vec3 reach = unit_or(target - p, { 0, -1, 0 });
            Vec3 bend = reject(knee - p, reach);
            // A straight limb has no bend of its own, and the pole settles its twist.
            if (geometry::length(bend) <= 0.00001f)
                bend = pole;
            // The lower bone aims from the bent joint at the real target, and forward kinematics
            // then sets the end joint, so a limb short of its target points at it without
            // stretching.
            Vec3 lower_dir = unit_of(target - knee).value_or(lower / b);
            pose.rotations[i] = align(upper, rest, knee - p, bend);
            overrides[middle] = Override { knee, align(lower, rest, lower_dir * b, bend) };
            if (arm)
                local[end] = local[end] * from_degrees(params.wrists[side]);
        }
    }
    return pose;
}

Affine Pose::skin(const Rig& rig, uint32_t bone) const
{
    Affine affine;
    affine.linear = matrix(rotations[bone]);
    // Chosen so that the bone's rest head lands on its posed position; the input is a point in
    // rest-pose model space.
    affine.translation = positions[bone] - affine.linear.apply(rig.rest_heads[bone]);
    return affine;
}

std::vector<Affine> Pose::skins(const Rig& rig) const
{
    std::vector<Affine> out;
    skins_into(rig, out);
    return out;
}

void Pose::skins_into(const Rig& rig, std::vector<Affine>& out) const
{
    out.resize(rotations.size());
    for (uint32_t i = 0; i < rotations.size(); ++i)
        out[i] = skin(rig, i);
}

} // namespace avatar::pose
