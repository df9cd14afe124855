/*
 * Fixes the exact text made from a picked target in its three forms: Markdown for the clipboard,
 * JSON metadata beside it, and the short lines of the inspector's card. The forms treat missing
 * data differently: Markdown leaves the line out, JSON writes null, and the card says
 * "unavailable". Most comparisons are on whole strings, so a change in order, rounding or wording
 * fails here and must be made on purpose.
 */
#include "inspector/target_text.hpp"

#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace inspector;

TEST(CopyText, EachKindWritesItsLinesInOrder)
{
    camera::Camera camera;
    struct Case {
        const char* name;
        InspectTarget target;
        std::string markdown;
    };
    // UI bounds have one decimal and world or screen positions three. 20.25 is exact in binary, so
    // it is a tie and rounds to the even digit, 20.2; 800.04 becomes 800.0 and a depth of 1.2346
    // becomes 1.235. Details follow the fixed lines in the order given. Some fields stay out of
    // this form, such as the content size, the camera and the neuron's radius.
    const Case cases[] = {
        { "a UI element with everything",
            UiTarget { "chat-send", "root.chat.chat-send", 2,
                SourceLocation { "orvilan-desktop/src/ui/chat.cpp", 41, 9 },
                BoundsData { 10, 20.25f, 30, 40 }, std::array<float, 2> { 30, 40 } },
            "## ORVILAN desktop target\n- Type: Native UI element\n- Mode: CHAT\n- Element ID: `chat-send`\n"
            "- Global ID: `root.chat.chat-send`\n- Instance: `2`\n- Source: "
            "`orvilan-desktop/src/ui/chat.cpp:41:9`\n"
            "- Bounds: `x 10.0, y 20.2, w 30.0, h 40.0`" },
        { "a UI element without state: six lines", UiTarget { "x", "x", 0, {}, {}, {} },
            "## ORVILAN desktop target\n- Type: Native UI element\n- Mode: CHAT\n- Element ID: `x`\n"
            "- Global ID: `x`\n- Instance: `0`" },
        { "a neuron with details and a negative coordinate",
            NeuronTarget { 7, { -1.25f, 0, 2 }, { 3.5f, 4 }, 1.2346f, 1.8f, camera,
                { { "Region", "Frontal" }, { "Glow", "0.42" } } },
            "## ORVILAN desktop target\n- Type: Brain neuron\n- Mode: CHAT\n- Neuron index: `7`\n"
            "- World position: `[-1.250, 0.000, 2.000]`\n- Screen position: `[3.500, 4.000]`\n- Depth: "
            "`1.235`\n"
            "- Region: Frontal\n- Glow: 0.42" },
        { "an axon with a NaN depth", AxonTarget { 3, 1, 2, { 5, 6 }, NAN, camera, {} },
            "## ORVILAN desktop target\n- Type: Brain axon\n- Mode: CHAT\n- Axon index: `3`\n- Source "
            "neuron: `1`\n"
            "- Target neuron: `2`\n- Closest screen position: `[5.000, 6.000]`\n- Depth: `NaN`" },
        { "a signal", SignalTarget { 4, { 0, 1, 0 }, { 9, 9 }, 2, 3, { 1, 0, 0, 1 }, camera, {} },
            "## ORVILAN desktop target\n- Type: active Brain signal\n- Mode: CHAT\n- Active signal index: "
            "`4`\n"
            "- World position: `[0.000, 1.000, 0.000]`\n- Screen position: `[9.000, 9.000]`\n- Depth: "
            "`2.000`" },
        { "the canvas itself", BrainCanvasTarget { { 0, 34, 800.04f, 600 }, camera },
            "## ORVILAN desktop target\n- Type: Brain canvas\n- Mode: CHAT\n"
            "- Canvas target: no individual Brain object under the pointer\n- Bounds: `x 0.0, y 34.0, w "
            "800.0, h 600.0`" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(copy_markdown("CHAT", c.target), c.markdown) << c.name;
}

TEST(CopyText, MetadataIsTheEnvelopeWithTheTargetsFieldsInOrder)
{
    UiTarget bare { "x", "root.x", 1, {}, {}, {} };
    // Compared as a whole string, so the order of the keys is part of the format. Absent source,
    // bounds and content size keep their keys with null, so a reader finds the same keys on each
    // UI target.
    EXPECT_EQ(copy_metadata("BRAIN", bare),
        R"({"schema":"orvilan-desktop-inspect.v1","mode":"BRAIN","target":{"kind":"ui","element_id":"x",)"
        R"("global_id":"root.x","instance_id":1,"source":null,"bounds":null,"content_size":null}})");

    camera::Camera camera;
    // Each value here tests a rule: NaN cannot be written as a JSON number, 0.1f is not exactly
    // 0.1, and the details are empty.
    NeuronTarget plain { 1, { 0.1f, 0, 0 }, { 0, 0 }, NAN, 1.8f, camera, {} };
    std::string json = copy_metadata("BRAIN", plain);
    EXPECT_EQ(json.find("\"details\""), std::string::npos) << "no details: no key";
    EXPECT_NE(json.find("\"depth\":null"), std::string::npos) << "NaN has no JSON number";
    // The float nearest to 0.1, widened to double, prints as 0.10000000149011612. The digits keep
    // the stored value exactly instead of a rounded one.
    EXPECT_NE(json.find("0.10000000149011612"), std::string::npos) << "floats are widened, not shortened";
    EXPECT_NE(json.find(R"("kind":"neuron","index":1,"world_position")"), std::string::npos);

    // With details present, their key comes last in the target, right after the camera object,
    // whose closing brace starts the searched text.
    plain.details = { { "Region", "Frontal" } };
    EXPECT_NE(copy_metadata("BRAIN", plain).find(R"("camera":{)"), std::string::npos);
    EXPECT_NE(copy_metadata("BRAIN", plain).find(R"(},"details":[{"label":"Region","value":"Frontal"}]})"),
        std::string::npos);
}

TEST(CardText, LinesOfTheInspectorWindow)
{
    UiTarget bare { "x", "root.x", 0, {}, {}, {} };
    EXPECT_EQ(card_title(bare), "UI ELEMENT");
    // The card keeps its six lines even without data, so its layout does not jump as the pointer
    // moves between elements.
    EXPECT_EQ(card_lines(bare),
        (std::vector<std::string> { "ID / x", "GLOBAL / root.x", "INSTANCE / 0", "SOURCE / unavailable",
            "BOUNDS / unavailable", "CONTENT / unavailable" }));

    camera::Camera camera;
    // The two labels differ in letter case on purpose: labels are put in capitals while values
    // stay as given, so "glow" becomes GLOW and "Frontal A" is unchanged.
    NeuronTarget neuron { 2, { 1, 2, 3 }, { 4, 5 }, 0.5f, 1.35f, camera,
        { { "Region", "Frontal A" }, { "glow", "x" } } };
    auto lines = card_lines(neuron);
    // Five fixed lines, the radius being the last, and then one for each of the two details.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "RADIUS / 1.35px");
    EXPECT_EQ(lines[5], "REGION / Frontal A");
    EXPECT_EQ(lines[6], "GLOW / x");
}

} // namespace
