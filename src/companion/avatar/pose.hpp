// The avatar's rig and pose solver: 64 animation numbers become a world rotation and position per bone,
// by forward kinematics down the hierarchy and two-bone inverse kinematics for the arms and legs.
#pragma once

#include "companion/avatar/model.hpp"
#include "platform/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace avatar::pose {

using geometry::Vec3;

/// A unit quaternion; composes as parent × child and rotates vectors as q·v·q⁻¹.
struct Quat {
    float w = 1;
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Quat&) const = default;
};

Quat operator*(Quat a, Quat b);
Vec3 rotate(Quat q, Vec3 v);
Quat conjugate(Quat q);
Quat axis_angle(Vec3 unit_axis, float radians);
/// A rotation vector in degrees: its direction is the axis, its length the angle.
Quat from_degrees(Vec3 rotation);

/// Rows of a 3 × 3 matrix.
struct Mat3 {
    std::array<Vec3, 3> rows { Vec3 { 1, 0, 0 }, Vec3 { 0, 1, 0 }, Vec3 { 0, 0, 1 } };
    Vec3 apply(Vec3 v) const { return { dot(rows[0], v), dot(rows[1], v), dot(rows[2], v) }; }
    bool operator==(const Mat3&) const = default;
};
Mat3 matrix(Quat q);
Quat quaternion(const Mat3& m);

struct Affine {
    Mat3 linear;
    Vec3 translation;
    Vec3 apply(Vec3 v) const { return linear.apply(v) + translation; }
    bool operator==(const Affine&) const = default;
};

using Pair = std::array<uint32_t, 2>;

struct Rig {
    std::vector<std::optional<uint32_t>> parents;
    std::vector<Vec3> rest_heads;
    std::vector<Vec3> rest_tails;
    std::vector<Vec3> hinges;
    Pair eye_bones {};
    Pair shoulder_bones {};
    Pair arm_bones {};
    Pair forearm_bones {};
    Pair hand_bones {};
    /// Side, finger (thumb to pinky), segment.
    std::array<std::array<std::array<uint32_t, 3>, 5>, 2> finger_bones {};
    Pair upleg_bones {};
    Pair leg_bones {};
    Pair foot_bones {};
    uint32_t hips_bone = 0, spine_bone = 0, spine1_bone = 0, spine2_bone = 0, neck_bone = 0, head_bone = 0;
    std::array<uint32_t, 3> cable_bones {};
    std::array<Vec3, 2> arm_poles {};
    std::array<Vec3, 2> leg_poles {};

    /// "the avatar has no {name} bone" for the first one missing.
    static platform::Result<Rig> build(const model::AvatarModel& model);
};

/// Angles in degrees, lengths in model units; rotation triples are (pitch, yaw, roll); pairs are left, right.
struct PoseParams {
    /// Yaw, pitch.
    std::array<float, 2> gaze {};
    std::array<Vec3, 2> shoulders {};
    /// From the upper-arm joint, in the chest's frame.
    std::array<Vec3, 2> hands {};
    std::array<Vec3, 2> elbows {};
    std::array<Vec3, 2> wrists {};
    std::array<float, 2> curl {};
    /// Per side: thumb, index, middle, ring, little.
    std::array<std::array<float, 5>, 2> fingers {};
    std::array<float, 2> foot_lift {};
    Vec3 hip_shift;
    Vec3 hips;
    Vec3 spine;
    Vec3 spine1;
    Vec3 spine2;
    Vec3 neck;
    Vec3 head;
    Vec3 cable;

    /// Every number a·(1 − t) + b·t; t is not clamped.
    static PoseParams lerp(const PoseParams& a, const PoseParams& b, float t);
    bool operator==(const PoseParams&) const = default;
};

struct Pose {
    std::vector<Quat> rotations;
    std::vector<Vec3> positions;

    Affine skin(const Rig& rig, uint32_t bone) const;
    std::vector<Affine> skins(const Rig& rig) const;
    /// The same into a kept buffer.
    void skins_into(const Rig& rig, std::vector<Affine>& out) const;
};

Pose solve(const Rig& rig, const PoseParams& params);

/// The middle joint of a two-bone chain from `root` toward `target`, bending toward `pole`.
Vec3 two_bone(Vec3 root, Vec3 target, Vec3 pole, float upper, float lower);
/// The rotation that carries the frame of (d0, p0) onto that of (d1, p1).
Quat align(Vec3 d0, Vec3 p0, Vec3 d1, Vec3 p1);

} // namespace avatar::pose
