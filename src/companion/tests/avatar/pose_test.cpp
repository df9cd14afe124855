/*
 * Checks how a rig is found in the avatar model and how a set of pose parameters is solved into a
 * position and rotation for each bone. The tests start from parameters that reproduce the rest
 * pose, change one or two of them, solve again and compare joints with the rig's rest positions or
 * with a second solve. Limbs are judged by where their ends land, by the side they bend to and by
 * bone lengths staying the same. Other tests cover parameter blending, the two-bone solver and the
 * quaternion conversions on their own.
 */
#include "companion/avatar/pose.hpp"

#include "companion/avatar/model.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace avatar::pose {
namespace {

using geometry::Vec3;

const Rig& rig()
{
    // Built on first use and shared by the tests, which only read it. Dereferencing the result
    // relies on the shared model having every bone the rig asks for.
    static const Rig built = *Rig::build(model::shared());
    return built;
}

// The spawn pose: arms reaching their rest hands with their rest bend.
PoseParams rest_params()
{
    PoseParams p;
    for (size_t side = 0; side < 2; ++side) {
        // A hand target is an offset from the shoulder joint, not a point in the model's space, so
        // the rest offset is the hand's rest position minus the arm's.
        p.hands[side] = rig().rest_heads[rig().hand_bones[side]] - rig().rest_heads[rig().arm_bones[side]];
        p.elbows[side] = rig().arm_poles[side];
    }
    return p;
}

void expect_near(Vec3 a, Vec3 b, float tolerance, const char* what)
{
    // The tolerance applies to each axis separately, not to the distance between the points.
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

float angle_degrees(Quat q)
{
    // The scalar part is the cosine of half the angle: cos 5° gives 10°. The absolute value makes
    // q and -q, which are the same rotation, give the same angle, and the limit of 1 keeps a
    // rounding error from turning acos into NaN.
    return 2.0f * std::acos(std::min(std::fabs(q.w), 1.0f)) * 57.29578f;
}

bool finite(const Pose& pose)
{
    // Positions and rotations share the bone index, so the rotations must be at least as many as
    // the positions.
    for (size_t i = 0; i < pose.positions.size(); ++i) {
        const Quat& q = pose.rotations[i];
        if (!geometry::is_finite(pose.positions[i]) || !std::isfinite(q.w) || !std::isfinite(q.x)
            || !std::isfinite(q.y) || !std::isfinite(q.z))
            return false;
    }
    return true;
}

TEST(AvatarRig, FindsEveryBoneAndTheRestPoles)
{
    const Rig& r = rig();
    EXPECT_EQ(r.head_bone, 5u);
    EXPECT_EQ(r.hand_bones[0], 14u);
    EXPECT_EQ(r.finger_bones[1][4][2], 52u);
    // Poles are the directions joints bend toward: elbows back along -z, knees forward along +z.
    // Left and right differ only in the sign of x.
    expect_near(r.arm_poles[0], { 0.013f, -0.013f, -1.0f }, 0.002f, "left arm pole");
    expect_near(r.arm_poles[1], { -0.013f, -0.013f, -1.0f }, 0.002f, "right arm pole");
    expect_near(r.leg_poles[0], { 0.193f, -0.020f, 0.981f }, 0.002f, "left leg pole");
    expect_near(r.leg_poles[1], { -0.193f, -0.020f, 0.981f }, 0.002f, "right leg pole");
    // A finger bone has a unit hinge axis to curl about; a bone that does not curl, such as the
    // head, keeps a zero vector.
    EXPECT_NEAR(geometry::length(r.hinges[r.finger_bones[0][1][0]]), 1.0f, 1e-5f);
    EXPECT_EQ(r.hinges[r.head_bone], (Vec3 {}));
}

TEST(AvatarRig, NamesTheFirstMissingBone)
{
    model::AvatarModel broken = model::shared();
    // The lookup takes names without their "mixamorig:" prefix. Two bones are missing here, and
    // the error must name the thumb, so the order in which the rig looks bones up decides the
    // message.
    broken.bones[*broken.bone("LeftHandThumb1")].name = "mixamorig:LeftHandThumbX";
    broken.bones[*broken.bone("Neck")].name = "mixamorig:Collar";
    auto built = Rig::build(broken);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), "the avatar has no LeftHandThumb1 bone");
}

TEST(AvatarPose, RestParametersLeaveTheBodyAtRest)
{
    Pose pose = solve(rig(), rest_params());
    ASSERT_TRUE(finite(pose));
    for (uint32_t bone : { rig().hips_bone, rig().spine2_bone, rig().head_bone, rig().eye_bones[0],
             rig().cable_bones[2], rig().finger_bones[0][1][2] })
        expect_near(
            pose.positions[bone], rig().rest_heads[bone], 1e-4f, "trunk, eyes, cable and fingers at rest");
    // Compared exactly: with no turn asked for, these bones must have the identity itself, not a
    // rotation close to it.
    for (uint32_t bone : { rig().head_bone, rig().eye_bones[1], rig().cable_bones[0] })
        EXPECT_EQ(pose.rotations[bone], Quat {});
    for (size_t side = 0; side < 2; ++side) {
        // Elbows, hands and feet are solved toward targets and poles, so they are allowed 2e-3
        // where the trunk gets 1e-4.
        expect_near(pose.positions[rig().forearm_bones[side]], rig().rest_heads[rig().forearm_bones[side]],
            2e-3f, "elbow");
        expect_near(
            pose.positions[rig().hand_bones[side]], rig().rest_heads[rig().hand_bones[side]], 2e-3f, "hand");
        expect_near(
            pose.positions[rig().foot_bones[side]], rig().rest_heads[rig().foot_bones[side]], 2e-3f, "foot");
    }
    // A bone in the rest pose skins to the identity.
    Affine head = pose.skin(rig(), rig().head_bone);
    EXPECT_EQ(head.linear, Mat3 {});
    expect_near(head.translation, {}, 1e-6f, "rest translation");
}

TEST(AvatarPose, LoweredHipsBendTheKneesForwardWhileTheFeetStay)
{
    PoseParams p = rest_params();
    // Only the hips are lowered. The head must drop by the same 0.1, while the foot targets stay
    // put and the knees take up the difference.
    p.hip_shift = { 0, -0.1f, 0 };
    Pose rest = solve(rig(), rest_params());
    Pose pose = solve(rig(), p);
    ASSERT_TRUE(finite(pose));
    EXPECT_NEAR(pose.positions[rig().head_bone].y, rest.positions[rig().head_bone].y - 0.1f, 1e-4f);
    for (size_t side = 0; side < 2; ++side) {
        expect_near(pose.positions[rig().foot_bones[side]], rig().rest_heads[rig().foot_bones[side]], 2e-3f,
            "foot stays on its target");
        uint32_t knee = rig().leg_bones[side];
        EXPECT_GT(pose.positions[knee].z, rest.positions[knee].z + 0.02f) << "knee bends toward the leg pole";
        // The thigh's rest length, which bending must not stretch or shrink.
        float upper = geometry::length(rig().rest_heads[knee] - rig().rest_heads[rig().upleg_bones[side]]);
        EXPECT_NEAR(
            geometry::length(pose.positions[knee] - pose.positions[rig().upleg_bones[side]]), upper, 1e-4f);
    }
}

TEST(AvatarPose, DegenerateArmTargetsStayFinite)
{
    struct Case {
        const char* name;
        Vec3 hand;
        Vec3 elbow;
    };
    // Each case removes something the solver needs: a zero reach has no direction, and a zero pole
    // or one parallel to the reach gives no side to bend to. The third pole is exactly twice the
    // hand offset.
    const Case cases[] = {
        { "target on the shoulder joint", { 0, 0, 0 }, { 0.35f, 0, -1 } },
        { "no elbow pole", { 0.2f, -0.3f, 0 }, { 0, 0, 0 } },
        { "pole along the reach", { 0.2f, -0.3f, 0 }, { 0.4f, -0.6f, 0 } },
        { "out of reach", { 2, 0, 0 }, { 0.35f, 0, -1 } },
    };
    for (const Case& c : cases) {
        PoseParams p = rest_params();
        p.hands[0] = c.hand;
        p.elbows[0] = c.elbow;
        Pose pose = solve(rig(), p);
        EXPECT_TRUE(finite(pose)) << c.name;
        Vec3 shoulder = pose.positions[rig().arm_bones[0]];
        float upper = geometry::length(
            rig().rest_heads[rig().forearm_bones[0]] - rig().rest_heads[rig().arm_bones[0]]);
        // Even without a usable direction the elbow must stay one upper-arm length from the
        // shoulder.
        EXPECT_NEAR(geometry::length(pose.positions[rig().forearm_bones[0]] - shoulder), upper, 1e-4f)
            << c.name;
    }
    // Out of reach: the arm straightens toward the target and the hand stops short of it.
    PoseParams far = rest_params();
    far.hands[0] = { 2, 0, 0 };
    Pose pose = solve(rig(), far);
    Vec3 shoulder = pose.positions[rig().arm_bones[0]];
    Vec3 hand = pose.positions[rig().hand_bones[0]];
    Vec3 reach = geometry::normalized(hand - shoulder);
    EXPECT_NEAR(reach.x, 1.0f, 1e-3f);
    EXPECT_LT(geometry::length(hand - shoulder), 2.0f);
}

TEST(AvatarPose, TwoBoneHandlesACollapsedTarget)
{
    Vec3 knee = two_bone({ 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 1 }, 0.3f, 0.2f);
    // The distance is raised to |a − b| + 0.0001 along (0, −1, 0), and the joint leans toward the pole.
    EXPECT_TRUE(geometry::is_finite(knee));
    // With lengths 0.3 and 0.2 and a distance of 0.1001 the limb is folded nearly flat, so the
    // joint leaves the line by only about 0.011, toward +z.
    EXPECT_NEAR(geometry::length(knee), 0.3f, 1e-5f);
    EXPECT_GT(knee.z, 0.0f);
    // The target is 1 away but the two lengths reach only 0.5, so the limb is straight and the
    // joint lies 0.3 down the line; the zero pole then has nothing to decide.
    Vec3 straight = two_bone({ 0, 0, 0 }, { 0, -1, 0 }, { 0, 0, 0 }, 0.3f, 0.2f);
    EXPECT_NEAR(straight.y, -0.3f, 1e-3f);
}

TEST(AvatarPose, GazeTurnsBothEyesAboutTheVertical)
{
    PoseParams p = rest_params();
    p.gaze = { 10, 0 };
    Pose pose = solve(rig(), p);
    for (uint32_t eye : rig().eye_bones) {
        Quat q = pose.rotations[eye];
        EXPECT_NEAR(angle_degrees(q), 10.0f, 1e-3f);
        // A turn of 10° about the vertical has a y part of sin 5°, about 0.087. Either sign
        // passes.
        EXPECT_NEAR(std::fabs(q.y), std::sin(5.0f * 0.017453292f), 1e-6f);
    }
    p.gaze = { 0, 0 };
    EXPECT_EQ(solve(rig(), p).rotations[rig().eye_bones[0]], Quat {});
}

TEST(AvatarPose, CurlBendsEachFingerSegmentAboutItsHinge)
{
    PoseParams p = rest_params();
    p.curl = { 90, 90 };
    p.fingers[0][2] = 10;
    Pose pose = solve(rig(), p);
    auto bend = [&](size_t finger, size_t segment) {
        uint32_t bone = rig().finger_bones[0][finger][segment];
        uint32_t parent = *rig().parents[bone];
        // Undoing the parent's rotation leaves the segment's own bend; without that, the bends of
        // earlier segments would add up along the finger.
        return angle_degrees(conjugate(pose.rotations[parent]) * pose.rotations[bone]);
    };
    for (size_t segment = 0; segment < 3; ++segment) {
        // A curl of 90 bends finger 1 by the full 90° at each segment, and finger 0 by 0.45 of it,
        // 40.5°.
        EXPECT_NEAR(bend(1, segment), 90.0f, 0.01f);
        EXPECT_NEAR(bend(0, segment), 40.5f, 0.01f);
    }
    // The extra 10 given to finger 2 adds to the curl: 100° on the first two segments, but 96° on
    // the last.
    EXPECT_NEAR(bend(2, 0), 100.0f, 0.01f);
    EXPECT_NEAR(bend(2, 1), 100.0f, 0.01f);
    EXPECT_NEAR(bend(2, 2), 96.0f, 0.01f);
}

TEST(AvatarPose, LerpBlendsEveryNumberWithoutClamping)
{
    PoseParams a;
    PoseParams b;
    a.gaze = { 1, 2 };
    b.gaze = { 3, 6 };
    b.cable = { 10, 0, -10 };
    b.fingers[1][4] = 8;
    EXPECT_EQ(PoseParams::lerp(a, b, 0), a);
    EXPECT_EQ(PoseParams::lerp(a, b, 1), b);
    // A factor of 2 goes as far again past b: gaze 1 + 2 × 2 = 5 and 2 + 2 × 4 = 10.
    PoseParams twice = PoseParams::lerp(a, b, 2);
    EXPECT_EQ(twice.gaze, (std::array<float, 2> { 5, 10 }));
    EXPECT_EQ(twice.cable, (Vec3 { 20, 0, -20 }));
    EXPECT_EQ(twice.fingers[1][4], 16);
}

TEST(AvatarPose, QuaternionsRoundTripThroughMatrices)
{
    // Angles near 180° leave the scalar part close to zero, cos 89.5° being about 0.0087, where a
    // conversion that divides by it would lose precision.
    for (Vec3 v : { Vec3 { 30, 0, 0 }, Vec3 { 0, -120, 0 }, Vec3 { 10, 20, 170 }, Vec3 { 0, 0, 179 } }) {
        Quat q = from_degrees(v);
        Quat back = quaternion(matrix(q));
        // The way back may return -q, the same rotation, so its sign is matched to q before the
        // parts are compared.
        float sign = (q.w * back.w + q.x * back.x + q.y * back.y + q.z * back.z) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.w * sign, q.w, 1e-5f);
        EXPECT_NEAR(back.x * sign, q.x, 1e-5f);
        EXPECT_NEAR(back.y * sign, q.y, 1e-5f);
        EXPECT_NEAR(back.z * sign, q.z, 1e-5f);
        Vec3 x { 0.3f, -0.2f, 0.9f };
        expect_near(rotate(q, x), matrix(q).apply(x), 1e-5f, "matrix and quaternion rotate alike");
    }
}

} // namespace
} // namespace avatar::pose
