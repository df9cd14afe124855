/*
 * Builds tiny brain models of one to three points, paints them in a scene and checks the texts and
 * targets that describe what lies under a pointer. A model gives the parcel names, while the scene
 * gives the projected positions, the glows and the signals of its last painted frame. A scene
 * therefore has to be prepared before a pointer can hit something, and painted before its glows
 * and signals count. Expected hits are computed from the scene's own projection instead of fixed
 * pixels.
 */
#include "brain/rarar/inspect.hpp"

#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace rarar::inspect {
namespace {

using agent::Region;
using geometry::Vec3;

const camera::Camera STRAIGHT { 45, 0, 0, 3, 1 };
// The canvas does not start at 0, 0, so mixing up window positions with positions inside the
// canvas shifts a result by 10 or 20 and fails a check.
const render::Bounds CANVAS { 10, 20, 600, 400 };

// The one edge joins points 0 and 1. parcel_of may be shorter than points: a point past its end
// has no parcel, which several tests rely on.
models::BrainModel model_of(
    std::vector<Vec3> points, std::vector<uint16_t> parcel_of, bool approximate = false)
{
    models::BrainModel model;
    model.points = std::make_shared<const std::vector<Vec3>>(std::move(points));
    model.edges = std::make_shared<const std::vector<std::array<uint32_t, 2>>>(
        std::vector<std::array<uint32_t, 2>> { { 0, 1 } });
    model.parcel_of = std::move(parcel_of);
    model.labels = std::make_shared<const std::vector<std::string>>(std::vector<std::string> { "Frontal" });
    // The first parcel lies in two regions, on the left side and in the labelled lobe 0. The
    // second has no region and lies on the right, so the pair covers both sides and both the
    // filled and the empty region text.
    model.parcels = std::make_shared<const std::vector<fixture::Parcel>>(std::vector<fixture::Parcel> {
        { "L_SF_A", "SF", "Superior frontal A",
            uint16_t(agent::bit(Region::Visual) | agent::bit(Region::Memory)), 0, 0 },
        { "R_X_B", "X", "Elsewhere B", 0, 1, 4 }, // lobe 4 has no label
    });
    model.parcels_approximate = approximate;
    return model;
}

render::RararScene scene_of(const models::BrainModel& model)
{
    auto scene
        = render::RararScene::create(model.points, model.edges, model.region_neurons(agent::ALL_REGIONS), 1);
    // Projects the points onto the canvas; without this step the scene has no geometry and no
    // target is found.
    scene.prepare(CANVAS, STRAIGHT, 1);
    return scene;
}

TEST(ParcelText, NamesParcelLobeAndSide)
{
    auto model = model_of({ { 0, 0, 0 }, { 0.5f, 0, 0 }, { 0.2f, 0.2f, 0 } }, { 0, 1 });
    EXPECT_EQ(parcel(model, 0), "L_SF_A \u00B7 Superior frontal A \u00B7 Frontal \u00B7 left hemisphere");
    // A lobe without a label leaves its place empty between the separators instead of failing or
    // reading past the label list.
    EXPECT_EQ(parcel(model, 1), "R_X_B \u00B7 Elsewhere B \u00B7  \u00B7 right hemisphere");
    // Point 2 exists but parcel_of has only two entries, so its parcel is "unknown".
    EXPECT_EQ(parcel(model, 2), "unknown");
    // An approximate assignment of parcels is marked by the sign in front of the name.
    auto approximate = model_of({ { 0, 0, 0 } }, { 0 }, true);
    EXPECT_EQ(parcel(approximate, 0),
        "\u2248 L_SF_A \u00B7 Superior frontal A \u00B7 Frontal \u00B7 left hemisphere");
}

TEST(RegionList, GivesGlowsOfTheLastFrame)
{
    auto model = model_of({ { 0, 0, 0 }, { 0.5f, 0, 0 } }, { 0, 1 });
    auto scene = scene_of(model);
    uint16_t visual_and_memory = agent::bit(Region::Visual) | agent::bit(Region::Memory);
    EXPECT_EQ(region_list(scene, 0), "none");
    EXPECT_EQ(
        region_list(scene, visual_and_memory), "Visual (glow 0.00), Memory (glow 0.00)"); // nothing painted
    render::FrameInput input;
    // Glows are indexed by region: slot 1 is read back as Visual and slot 8 as Memory. The 1.7 is
    // over the range and shows as 1.00.
    input.glows[1] = { 0.42f, 0x34D6FF };
    input.glows[8] = { 1.7f, 0xFFFFFF };
    scene.paint(input);
    EXPECT_EQ(region_list(scene, visual_and_memory), "Visual (glow 0.42), Memory (glow 1.00)");
}

// The Qt application runs under the user's locale; numbers in these texts keep their decimal point.
TEST(RegionList, WritesADecimalPointUnderACommaLocale)
{
    // Copied into a string, because the buffer that setlocale returns may be overwritten by the
    // calls below.
    std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const char* comma = nullptr;
    for (const char* name : { "de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8" })
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    // Most machines have no such locale compiled: build one from the system's locale sources. Its numbers
    // are all that is used, and a one-byte charset compiles in a quarter of the time UTF-8 takes.
    auto compiled = platform::TempFolder::create();
    ASSERT_TRUE(compiled) << compiled.error().text();
    // Declared out here so that LOCPATH, where the C library looks for compiled locales, stays set
    // to the end of the test once it is needed.
    std::optional<platform::testing::ScopedEnv> locale_path;
    if (!comma) {
        auto built = platform::process::run({ .program = "localedef",
            .arguments
            = { "-i", "de_DE", "-f", "ISO-8859-1", (compiled->path() / "de_DE.ISO-8859-1").string() } });
        locale_path.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>> {
            { "LOCPATH", compiled->path().string() } });
        // setlocale returns null when it cannot load the name, so a build that ran but left
        // nothing usable does not count.
        if (built && built->status.success() && std::setlocale(LC_NUMERIC, "de_DE.ISO-8859-1"))
            comma = "de_DE.ISO-8859-1";
    }
    if (!comma)
        ORVILAN_MISSING_PEER("no locale with a decimal comma is installed, and localedef could not make one");

    auto model = model_of({ { -0.5f, 0, 0 }, { 0.5f, 0, 0 } }, { 0, 1 });
    auto scene = scene_of(model);
    render::FrameInput input;
    input.glows[1] = { 0.42f, 0x34D6FF };
    // The energy of 0.5 gives a second number to format, by way of the signal's details as well as
    // the region list.
    input.signals.push_back({ { 0, 0.3f, 0 }, 0xC8F000, 0.5f, 0, 1 });
    scene.paint(input);
    std::string regions = region_list(scene, agent::bit(Region::Visual));
    auto projected = scene.geometry()->projector.project({ 0, 0.3f, 0 });
    // The projector works from the corner of the canvas, so the canvas origin (10, 20) is added to
    // get the pointer's position in the window.
    auto target = rarar_target(scene, model, { 10 + projected->x, 20 + projected->y });
    // Restored once both texts are made and before they are checked: the locale holds for the
    // whole process, and a failing ASSERT returns from the test at once.
    std::setlocale(LC_NUMERIC, before.c_str());

    EXPECT_EQ(regions, "Visual (glow 0.42)") << comma;
    ASSERT_TRUE(target && std::holds_alternative<inspector::SignalTarget>(*target));
    EXPECT_EQ(std::get<inspector::SignalTarget>(*target).details[1].value, "0.50") << comma;
}

TEST(RararTarget, DescribesWhatLiesUnderThePointer)
{
    auto model = model_of({ { -0.5f, 0, 0 }, { 0.5f, 0, 0 } }, { 0 }); // point 1 has no parcel
    auto scene = scene_of(model);
    render::FrameInput input;
    // This signal sits exactly on point 0, so a pointer there is over a signal and a dot together,
    // and the signal has to win. The second lies off the line between the points.
    input.signals.push_back({ { -0.5f, 0, 0 }, 0x123456, 0.5f, 12, 40 });
    input.signals.push_back({ { 0, 0.2f, 0 }, 0xC8F000, 1.0f, 0, 1 });
    scene.paint(input);
    const auto& geometry = *scene.geometry();
    render::Point2 a = geometry.dots[0]->center, b = geometry.dots[1]->center;

    // A pointer off the canvas, like one on an empty spot inside it, gets the canvas itself as its
    // target, with the bounds and camera in use.
    auto outside = rarar_target(scene, model, { 5, 5 });
    ASSERT_TRUE(outside && std::holds_alternative<inspector::BrainCanvasTarget>(*outside));
    EXPECT_EQ(std::get<inspector::BrainCanvasTarget>(*outside).bounds,
        (inspector::BoundsData { 10, 20, 600, 400 }));
    EXPECT_EQ(std::get<inspector::BrainCanvasTarget>(*outside).camera, STRAIGHT);
    auto empty = rarar_target(scene, model, { 15, 25 });
    ASSERT_TRUE(empty && std::holds_alternative<inspector::BrainCanvasTarget>(*empty));

    auto signal = rarar_target(scene, model, a);
    ASSERT_TRUE(signal && std::holds_alternative<inspector::SignalTarget>(*signal));
    const auto& s = std::get<inspector::SignalTarget>(*signal);
    EXPECT_EQ(s.active_index, 0u);
    // Dot centres are window positions, while a target reports its position within the canvas,
    // hence the canvas origin taken off.
    EXPECT_FLOAT_EQ(s.screen_position[0], a.x - 10);
    EXPECT_FLOAT_EQ(s.screen_position[1], a.y - 20);
    EXPECT_FLOAT_EQ(s.color[0], 0x12 / 255.0f);
    EXPECT_FLOAT_EQ(s.color[3], 1.0f);
    // The colour 0x123456 belongs to no known activity, so the general label is used. Neurons 12
    // and 40 are not in this model and are named by number alone.
    EXPECT_EQ(s.details,
        (std::vector<inspector::Detail> {
            { "Activity", "ACTIVITY" },
            { "Energy", "0.50" },
            { "From", "neuron 12" },
            { "To", "neuron 40" },
        }));

    auto neuron = rarar_target(scene, model, b);
    ASSERT_TRUE(neuron && std::holds_alternative<inspector::NeuronTarget>(*neuron));
    const auto& n = std::get<inspector::NeuronTarget>(*neuron);
    EXPECT_EQ(n.index, 1u);
    EXPECT_EQ(n.world_position, (std::array<float, 3> { 0.5f, 0, 0 }));
    EXPECT_EQ(n.details, (std::vector<inspector::Detail> { { "Parcel", "unknown" }, { "Regions", "none" } }));

    // Two pixels below the line and 30 to the right of its middle: near enough to hit the axon,
    // yet clear of the dots at its ends. The closest position reported lies on the line itself, at
    // a.y, not at the pointer.
    auto axon = rarar_target(scene, model, { (a.x + b.x) / 2 + 30, a.y + 2 });
    ASSERT_TRUE(axon && std::holds_alternative<inspector::AxonTarget>(*axon));
    const auto& x = std::get<inspector::AxonTarget>(*axon);
    EXPECT_EQ(x.source_neuron, 0u);
    EXPECT_EQ(x.target_neuron, 1u);
    EXPECT_FLOAT_EQ(x.closest_screen_position[1], a.y - 20);
    EXPECT_EQ(x.details[0].value, parcel(model, 0));
    EXPECT_EQ(x.details[1], (inspector::Detail { "To", "unknown" }));
}

TEST(RararTarget, NamesSignalEndsByTheirParcels)
{
    auto model = model_of({ { -0.5f, 0, 0 }, { 0.5f, 0, 0 } }, { 0, 1 });
    auto scene = scene_of(model);
    render::FrameInput input;
    // Neuron 0 has a parcel and gets its short name added; neuron 7 is past the end of the model
    // and keeps only its number.
    input.signals.push_back({ { 0, 0.3f, 0 }, 0xC8F000, 1.0f, 0, 7 });
    scene.paint(input);
    auto at = scene.inspect({ 0, 0 });
    EXPECT_FALSE(at);
    auto projected = scene.geometry()->projector.project({ 0, 0.3f, 0 });
    auto target = rarar_target(scene, model, { 10 + projected->x, 20 + projected->y });
    ASSERT_TRUE(target && std::holds_alternative<inspector::SignalTarget>(*target));
    const auto& details = std::get<inspector::SignalTarget>(*target).details;
    EXPECT_EQ(details[0].value, "EDITING");
    EXPECT_EQ(details[1].value, "1.00");
    EXPECT_EQ(details[2].value, "neuron 0 \u00B7 L_SF_A");
    EXPECT_EQ(details[3].value, "neuron 7");
    // The label depends on the signal's colour alone, so it can be asked for without a scene.
    EXPECT_EQ(activity_label(0xD97757), "CLAUDE CODE");
    EXPECT_EQ(activity_label(0xFFFFFF), "COMPACTING");
}

TEST(RararTarget, NeedsAProjectedScene)
{
    auto model = model_of({ { 0, 0, 0 } }, { 0 });
    // Created but never prepared: even the canvas target, which any pointer gets otherwise, is
    // missing.
    auto scene = render::RararScene::create(model.points, model.edges, {}, 1);
    EXPECT_FALSE(rarar_target(scene, model, { 50, 50 }));
}

} // namespace
} // namespace rarar::inspect
