/*
 * Checks the generated avatar against the tables it is built from: bones, point layers, brain
 * regions, neurons and axons. Most tests read the shared model and walk one layer through its
 * index range, whose end is exclusive. Where the whole model would hide a rule, a test calls the
 * generating function itself with a single segment or capsule and a fresh Stream, and works out by
 * hand where the points may lie. The meaning of a point's key and channels depends on its layer:
 * distance along a path for vessels and nerves, region and band for the brain.
 */
#include "companion/avatar/model.hpp"
#include "companion/standin/avatar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace standin::avatar {
namespace {

using ::avatar::model::AvatarModel;
using ::avatar::model::LayerKind;

const AvatarModel& generated()
{
    return ::avatar::model::shared();
}

TEST(AvatarModel, HasTheSkeletonLayersAndBrainOfTheTables)
{
    const AvatarModel& model = generated();
    EXPECT_EQ(model.source, "Generated in code");
    ASSERT_EQ(model.bones.size(), 57u);
    EXPECT_EQ(model.bones[0].name, "mixamorig:Hips");
    EXPECT_FALSE(model.bones[0].parent);
    EXPECT_EQ(model.bones[14].name, "mixamorig:LeftHand");
    EXPECT_EQ(model.bones[15].name, "mixamorig:LeftHandThumb1");
    EXPECT_EQ(model.bones[34].name, "mixamorig:RightShoulder");
    EXPECT_EQ(model.bones[56].name, "mixamorig:RightToeBase");
    // Parents come before their children, so one forward pass can build the pose. The loop starts
    // at 1 because the root has no parent to dereference.
    for (size_t i = 1; i < model.bones.size(); ++i)
        EXPECT_LT(*model.bones[i].parent, i) << model.bones[i].name;

    ASSERT_EQ(model.points.size(), 11200u);
    // Each range starts where the one before it ends, and together they cover all 11200 points.
    const std::array<std::pair<uint32_t, uint32_t>, 7> layers = { { { 0, 2200 }, { 2200, 2800 },
        { 2800, 3600 }, { 3600, 4600 }, { 4600, 6200 }, { 6200, 8200 }, { 8200, 11200 } } };
    EXPECT_EQ(model.layers, layers);
    EXPECT_EQ(model.neurons.size(), 1000u);
    EXPECT_GT(model.axons.size(), 1000u);
    for (const auto& axon : model.axons) {
        // Ends are stored in rising order, which rules out an axon from a neuron to itself and
        // lets the check below on the second end cover both.
        EXPECT_LT(axon.ends[0], axon.ends[1]);
        EXPECT_LT(axon.ends[1], 1000u);
    }
    for (const auto& point : model.points)
        for (uint8_t joint : point.joints)
            EXPECT_LT(joint, model.bones.size());
}

TEST(AvatarModel, FindsBonesByBaseName)
{
    const AvatarModel& model = generated();
    EXPECT_EQ(model.bone("Head"), 5u);
    EXPECT_EQ(model.bone("Tail"), std::nullopt);
    // The lookup takes the name without its prefix; the full name finds nothing.
    EXPECT_EQ(model.bone("mixamorig:Head"), std::nullopt);
    EXPECT_EQ(model.bone("RightToeBase"), 56u);
}

TEST(AvatarModel, SkinRadiiFollowTheTable)
{
    using R = std::optional<std::array<float, 4>>;
    EXPECT_EQ(skin_radii("mixamorig:LeftHandPinky3"), (R { { 0.009f, 0.009f, 0.008f, 0.008f } }));
    // Side and front at the head, then side and front at the tail: this hand gets wider but
    // flatter towards the fingers.
    EXPECT_EQ(skin_radii("mixamorig:RightHand"), (R { { 0.03f, 0.022f, 0.032f, 0.02f } }));
    EXPECT_EQ(skin_radii("mixamorig:Head"), std::nullopt);
    EXPECT_EQ(skin_radii("mixamorig:LeftEye"), std::nullopt);
    EXPECT_EQ(skin_radii("mixamorig:PortCable3"), (R { { 0.012f, 0.012f, 0.012f, 0.012f } }));
    // A name with the prefix and the side doubled still finds its entry.
    EXPECT_EQ(skin_radii("mixamorig:mixamorig:LeftLeftSpine1"), (R { { 0.155f, 0.11f, 0.17f, 0.11f } }));
}

TEST(AvatarModel, SkeletonLayerLeavesEyesAndCableOutWhileTheShellsKeepTheCable)
{
    const AvatarModel& model = generated();
    auto [begin, end] = model.layer(LayerKind::Skeleton);
    for (uint32_t i = begin; i < end; ++i)
        for (size_t k = 0; k < 4; ++k) {
            // A joint of zero weight does not move the point, so its index may name whatever bone
            // it likes.
            if (model.points[i].weights[k] == 0)
                continue;
            const std::string& name = model.bones[model.points[i].joints[k]].name;
            EXPECT_EQ(name.find("Eye"), std::string::npos) << name;
            EXPECT_EQ(name.find("Cable"), std::string::npos) << name;
        }
    // The cable must keep its capsules at the reduced scale as well as at full size.
    for (float scale : { 0.86f, 1.0f }) {
        std::set<uint32_t> capsule_bones;
        for (const Shape& shape : surface_shapes(model.bones, scale, 1.0f))
            if (const auto* capsule = std::get_if<Capsule>(&shape))
                capsule_bones.insert(capsule->bone);
        for (std::string_view cable : { "PortCable1", "PortCable2", "PortCable3" })
            EXPECT_TRUE(capsule_bones.contains(*model.bone(cable))) << cable;
    }
}

TEST(AvatarModel, PathKeysMeasureTheDistanceFromTheRoot)
{
    const AvatarModel& model = generated();
    for (LayerKind layer : { LayerKind::Vessels, LayerKind::Nerves }) {
        auto [begin, end] = model.layer(layer);
        for (uint32_t i = begin; i < end; ++i) {
            const auto& point = model.points[i];
            EXPECT_NE(point.channels, 0u);
            EXPECT_GE(point.key, 0);
            EXPECT_LT(point.key, 2000);
            if (point.channels == 0x4000 || point.channels == 0x8000) {
                EXPECT_LE(point.key, 120) << "optic paths start at 0 and are about 0.1 long";
            }
        }
    }
    // One piece alone: every key lies between its start and end distances.
    Stream rng;
    // The piece is √(0.13² + 0.01²), about 0.1304, long and starts at 0.136015, so it ends near
    // 0.2664. Keys count thousandths, which puts them between 136 and 267.
    const Segment piece { 3, { 0, 1.47f, -0.06f }, { 0, 1.34f, -0.07f }, 0x1000, 0.136015f };
    for (const auto& point : path_points(rng, model.bones, std::span(&piece, 1), 200)) {
        EXPECT_GE(point.key, 136);
        EXPECT_LE(point.key, 267);
        EXPECT_EQ(point.joints[0], 3);
    }
}

TEST(AvatarModel, BrainPointsLieInTheBrainWithTheirRegions)
{
    const AvatarModel& model = generated();
    auto [begin, end] = model.layer(LayerKind::Brain);
    std::set<int> seen;
    for (uint32_t i = begin; i < end; ++i) {
        const auto& point = model.points[i];
        // Distance from the brain's centre in units of its radii: the squares add up to at most 1
        // inside the ellipsoid, with a little slack for rounding.
        float x = point.position.x / 0.062f;
        float y = (point.position.y - 1.735f) / 0.058f;
        float z = (point.position.z - 0.015f) / 0.08f;
        EXPECT_LE(x * x + y * y + z * z, 1.0001f);
        // Code 9 lies within the range but is given to no point.
        EXPECT_TRUE(point.key >= 1 && point.key <= 14 && point.key != 9) << point.key;
        seen.insert(point.key);
        // Region 1 stores its band in ten-thousandths, and the band stops at 0.999, hence 9990.
        // The other regions hold all ones to mark that they have no band.
        if (point.key == 1)
            EXPECT_LE(point.channels, 9990u);
        else
            EXPECT_EQ(point.channels, 0xFFFFFFFFu);
    }
    // Thirteen codes are possible; asking for ten leaves room for small regions that the random
    // points may miss.
    EXPECT_GE(seen.size(), 10u);
    for (const auto& neuron : model.neurons) {
        EXPECT_EQ(neuron.region == 1, neuron.band >= 0);
        // Side 1 is positive x and side 2 negative x; the strip within 0.004 of the middle belongs
        // to neither.
        EXPECT_EQ(neuron.side, neuron.position.x > 0.004f ? 1 : neuron.position.x < -0.004f ? 2 : 0);
    }
}

TEST(AvatarModel, RegionRulesInOrder)
{
    struct Case {
        geometry::Vec3 at;
        uint16_t region;
    };
    const Case cases[] = {
        { { 0.031f, 1.75f, 0.015f }, 1 }, // top band, half way out
        { { 0, 1.75f, 0.07f }, 3 }, // front and high
        { { 0.04f, 1.735f, 0.07f }, 5 }, // front, low, to the side
        { { 0, 1.735f, 0.07f }, 2 },
        { { 0, 1.76f, 0.03f }, 10 },
        { { 0.05f, 1.735f, 0.02f }, 13 },
        { { 0, 1.735f, 0.02f }, 4 },
        { { 0, 1.735f, -0.04f }, 6 },
        { { 0, 1.76f, -0.01f }, 8 },
        { { 0.04f, 1.735f, -0.01f }, 7 },
        { { 0, 1.71f, -0.01f }, 11 },
        { { 0, 1.72f, -0.02f }, 12 },
        { { 0, 1.73f, 0.01f }, 14 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(brain_region(c.at).first, c.region) << c.at.x << " " << c.at.y << " " << c.at.z;
    // The band is the share of the 0.062 side radius: 0.031 is half of it. The next point lies
    // outside at 0.07, about 1.13, and is held at 0.999 so that the band stays below 1.
    EXPECT_NEAR(brain_region({ 0.031f, 1.75f, 0.015f }).second, 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(brain_region({ 0.07f, 1.75f, 0.015f }).second, 0.999f);
}

TEST(AvatarModel, CapsulePointsLieOnTheirCrossSection)
{
    const AvatarModel& model = generated();
    const uint32_t bone = *model.bone("LeftForeArm");
    // Four different radii, so that swapping side with front or head with tail would move points
    // out of the limits below.
    const Capsule capsule { bone, { 0.04f, 0.05f, 0.02f, 0.03f } };
    const std::vector<Shape> shapes { capsule };
    Stream rng;
    const auto& b = model.bones[bone];
    geometry::Vec3 axis = geometry::normalized(b.tail - b.head);
    float length = geometry::length(b.tail - b.head);
    for (const auto& point : sample_layer(rng, model.bones, shapes, 300)) {
        geometry::Vec3 offset = point.position - b.head;
        // Share of the way from head to tail, 0 to 1. Halfway, the side radius is 0.03 and the
        // front radius 0.04.
        float t = geometry::dot(offset, axis) / length;
        ASSERT_GE(t, -1e-4f);
        ASSERT_LE(t, 1.0001f);
        float rs = 0.04f + t * (0.02f - 0.04f);
        float rf = 0.05f + t * (0.03f - 0.05f);
        // Distance from the axis, with the part along the bone removed. On an ellipse it lies
        // between the two radii, whatever the angle.
        float radial = geometry::length(offset - axis * geometry::dot(offset, axis));
        EXPECT_GE(radial, std::min(rs, rf) - 1e-4f);
        EXPECT_LE(radial, std::max(rs, rf) + 1e-4f);
        EXPECT_NEAR(geometry::length(point.normal), 1.0f, 1e-4f);
        // Near the head the parent bone takes part of the weight, so that the skin bends smoothly
        // at the joint; the two shares make up the whole.
        if (t < 0.2f) {
            EXPECT_EQ(point.joints[1], *b.parent);
            EXPECT_NEAR(point.weights[0] + point.weights[1], 1.0f, 1e-6f);
        }
    }
}

TEST(AvatarModel, TwoGenerationsAreIdentical)
{
    // model() returns by value, so two separately generated bodies are compared here, not the
    // shared one with itself.
    EXPECT_TRUE(model() == model());
}

} // namespace
} // namespace standin::avatar
