/*
 * Checks how canvas documents are written as JSON and read back. `saved` and `loaded` wrap the two
 * directions, record a failure and still return a value, so each test can go on with plain
 * objects. Array entries that cannot be used as nodes go to `unparsed` and unknown top-level keys
 * go to `extra`; `save` writes both back, so loading and saving does not lose them. The remaining
 * tests cover id counting, repairs, error sentences and the stepwise upgrade of older versions.
 */
#include "orvilan_canvas_core/format.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace orvilan_canvas_core::format {
namespace {

using scene::NodeId;
using scene::NodeKind;

// The error is read only when the check fails, since gtest evaluates the streamed message just
// then. A failed save yields an empty string.
std::string saved(const Document& document)
{
    auto text = save(document);
    EXPECT_TRUE(text) << text.error().text();
    return text ? *text : std::string();
}

// On failure this returns a blank document and a default report, so callers can unpack the pair
// either way.
std::pair<Document, LoadReport> loaded(std::string_view text)
{
    auto result = load_with_report(text);
    EXPECT_TRUE(result) << result.error().text();
    if (!result)
        return { Document("", ""), {} };
    return std::move(*result);
}

// Keeps the stored order and any repeated keys, since tests compare the exact sequence.
std::vector<std::string> keys_of(const json::Object& object)
{
    std::vector<std::string> keys;
    for (const json::Member& member : object)
        keys.push_back(member.key);
    return keys;
}

TEST(Save, BlankDocumentText)
{
    // A document without a camera has no "camera" key at all, while an empty node list is still
    // written. The text ends with a newline.
    EXPECT_EQ(saved(Document("a", "b")),
        "{\n"
        "  \"format\": \"orvilan-canvas\",\n"
        "  \"version\": 1,\n"
        "  \"id\": \"a\",\n"
        "  \"name\": \"b\",\n"
        "  \"next_id\": 1,\n"
        "  \"nodes\": []\n"
        "}\n");
}

TEST(Save, CameraNodesUnparsedAndKeptKeys)
{
    Document document("canvas-1", "Plans");
    // Neither value can be saved as it stands: the pan that is not a number is written as 0, 0 and
    // the zoom of 9 is cut to 4.
    document.camera = geom::Camera { { std::numeric_limits<double>::quiet_NaN(), 0 }, 9 };
    scene::Scene& scene = document.scene;
    NodeId note = scene.insert(NodeKind::Note { "hello" }, { 10, 20, 220, 160 });
    NodeId frame = scene.insert(NodeKind::Frame { "Area" }, { 0, 0, 800, 600 });
    scene.set_frame(note, frame);
    // Sets the optional fields on one node only. The frame in the expected text shows that they
    // are left out when unset.
    scene.update(note, [](scene::Node& n) {
        n.locked = true;
        n.label = "first";
    });
    // The scene itself would count on from 3, but this entry's id 40 pushes the written "next_id"
    // to 41.
    document.unparsed.push_back(json::Object { { "id", 40 }, { "kind", "mystery" } });
    document.extra.push_back("mode", "design");
    // This key collides with one that `save` writes itself. The extra value is skipped, as the
    // object would otherwise hold "nodes" twice.
    document.extra.push_back("nodes", "never written");
    EXPECT_EQ(saved(document), R"({
  "format": "orvilan-canvas",
  "version": 1,
  "id": "canvas-1",
  "name": "Plans",
  "next_id": 41,
  "camera": {
    "pan": {
      "x": 0.0,
      "y": 0.0
    },
    "zoom": 4.0
  },
  "nodes": [
    {
      "id": 1,
      "kind": {
        "type": "note",
        "text": "hello"
      },
      "rect": {
        "x": 10.0,
        "y": 20.0,
        "w": 220.0,
        "h": 160.0
      },
      "z": "a0",
      "frame": 2,
      "locked": true,
      "label": "first"
    },
    {
      "id": 2,
      "kind": {
        "type": "frame",
        "title": "Area"
      },
      "rect": {
        "x": 0.0,
        "y": 0.0,
        "w": 800.0,
        "h": 600.0
      },
      "z": "a1"
    },
    {
      "id": 40,
      "kind": "mystery"
    }
  ],
  "mode": "design"
}
)");
}

TEST(Save, NodesInAscendingIdThenUnparsed)
{
    std::string text = R"({"format":"orvilan-canvas","nodes":[
        {"id":7,"kind":{"type":"note"},"rect":[0,0,1,1]},
        {"id":2,"kind":{"type":"note"},"rect":[0,0,1,1]},
        3,
        {"id":5,"kind":{"type":"note"},"rect":[0,0,1,1]}]})";
    // The ids arrive as 7, 2, 5 and must leave as 2, 5, 7. The bare 3 stood in the middle but
    // moves behind all the nodes.
    auto [document, report] = loaded(text);
    std::string out = saved(document);
    size_t two = out.find("\"id\": 2"), five = out.find("\"id\": 5"), seven = out.find("\"id\": 7");
    // The pattern includes the indentation and has no comma, so it matches only an entry that
    // stands last in the list.
    size_t three = out.find("    3\n");
    EXPECT_LT(two, five);
    EXPECT_LT(five, seven);
    EXPECT_LT(seven, three);
    // Needed because `npos` is the largest `size_t`: a missing 3 would satisfy the comparison
    // above.
    EXPECT_NE(three, std::string::npos);
}

TEST(Load, BareEnvelope)
{
    auto [document, report] = loaded(R"({"format":"orvilan-canvas"})");
    EXPECT_EQ(document.id, "");
    EXPECT_EQ(document.name, "");
    EXPECT_EQ(document.camera, std::nullopt);
    EXPECT_EQ(document.scene.size(), 0u);
    EXPECT_EQ(document.scene.next_id(), 1u);
    // A document that names no version counts as version 1 and not as migrated.
    EXPECT_EQ(report, (LoadReport { 0, 0, 0, 1, false }));
}

TEST(Load, UnreadableNodesAreKeptAsWritten)
{
    std::string good = R"({"id":1,"kind":{"type":"note","text":"ok"},"rect":[0,0,10,10]})";
    std::string odd = R"({"id":2,"kind":{"type":"hologram","depth":3},"rect":[0,0,10,10]})";
    auto [document, report] = loaded(R"({"format":"orvilan-canvas","nodes":[)" + good + ",3," + odd + "]}");
    EXPECT_EQ(document.scene.size(), 1u);
    ASSERT_EQ(document.unparsed.size(), 2u);
    // Unreadable entries keep their order from the input, and a bare number is kept just like an
    // object.
    EXPECT_EQ(document.unparsed[0], json::Value(3));
    EXPECT_EQ(report.kept, 2u);
    std::string out = saved(document);
    // The unknown kind comes back with its extra field "depth", which the loader cannot interpret.
    EXPECT_NE(out.find("\"type\": \"hologram\",\n        \"depth\": 3"), std::string::npos) << out;
    EXPECT_LT(out.find("\"text\": \"ok\""), out.find("    3,\n"));
    EXPECT_LT(out.find("    3,\n"), out.find("hologram"));
}

TEST(Load, NodeRepeatingAKeyIsKeptWithBothValues)
{
    // With two values for "x" the node is ambiguous, so it is kept as raw JSON and not put into
    // the scene.
    std::string node = R"({"id":1,"kind":{"type":"note"},"rect":{"x":0,"x":5,"y":0,"w":1,"h":1}})";
    auto [document, report] = loaded(R"({"format":"orvilan-canvas","nodes":[)" + node + "]}");
    EXPECT_EQ(document.scene.size(), 0u);
    EXPECT_EQ(report.kept, 1u);
    std::string out = saved(document);
    // The numbers appear as 0 and 5, not 0.0 and 5.0 as in the rect of a node that was read, which
    // shows that the raw text form survives.
    EXPECT_NE(out.find("\"x\": 0,\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"x\": 5,\n"), std::string::npos) << out;
}

TEST(Load, TopLevelRepeatsKeepTheLastValue)
{
    auto [document, report] = loaded(R"({"format":"orvilan-canvas","name":"old","name":"new"})");
    // Unlike inside a node, a repeated key at the top level is settled in favour of the later
    // value.
    EXPECT_EQ(document.name, "new");
}

TEST(Load, NextIdCoversUnparsedIds)
{
    auto [document, report]
        = loaded(R"({"format":"orvilan-canvas","next_id":12,"nodes":[{"id":40,"kind":1}]})");
    // The declared counter of 12 is too low for the kept id 40, so it rises to 40 + 1 = 41.
    // Otherwise a later node could get an id that the file already holds.
    EXPECT_EQ(document.scene.next_id(), 41u);
    EXPECT_NE(saved(document).find("\"next_id\": 41"), std::string::npos);
    // Nodes the scene set aside are kept too, and so are their ids.
    auto [again, again_report] = loaded(
        R"({"format":"orvilan-canvas","nodes":[{"id":3,"kind":{"type":"connector","from":{"node":1},"to":{"node":2}},"rect":[0,0,0,0]}]})");
    // The connector is well formed, but its end nodes 1 and 2 do not exist, so it leaves the
    // scene. Its id 3 still moves the counter to 4.
    EXPECT_EQ(again.unparsed.size(), 1u);
    EXPECT_EQ(again_report.kept, 1u);
    EXPECT_EQ(again.scene.next_id(), 4u);
}

TEST(Load, NullNodesAndBadEnvelopeValues)
{
    // A null node list counts as empty, whereas an object, string or number there is an error.
    // Other values of the wrong type fall back to their defaults without failing the load.
    auto [document, report] = loaded(
        R"({"format":"orvilan-canvas","nodes":null,"id":5,"name":["x"],"camera":"up","next_id":-3})");
    EXPECT_EQ(document.scene.size(), 0u);
    EXPECT_EQ(document.id, "");
    EXPECT_EQ(document.name, "");
    EXPECT_EQ(document.camera, std::nullopt);
    EXPECT_EQ(document.scene.next_id(), 1u);
}

TEST(Load, CameraIsSanitised)
{
    auto [document, report] = loaded(R"({"format":"orvilan-canvas","camera":{"pan":[3,4],"zoom":0.01}})");
    // The pan may also be written as a pair. A zoom of 0.01 is raised to 0.1, the lower
    // counterpart of the limit of 4 seen when saving.
    EXPECT_EQ(document.camera, (geom::Camera { { 3, 4 }, 0.1 }));
}

TEST(Load, KeptKeysFollowTheRemovalOrder)
{
    auto [document, report]
        = loaded(R"({"format":"orvilan-canvas","version":1,"id":"i","name":"n","next_id":1,)"
                 R"("camera":[[0,0],1],"nodes":[],"k1":1,"k2":2,"k3":3})");
    // This is the order that results when the last key fills the place of each removed one: taking
    // out "version" moves k3 to place 1, then "format" moves k2 to place 0, and "id" moves k1 to
    // place 2.
    EXPECT_EQ(keys_of(document.extra), (std::vector<std::string> { "k2", "k3", "k1" }));
    auto [other, other_report] = loaded(R"({"mode":"coding","format":"orvilan-canvas","theme":{"a":1}})");
    EXPECT_EQ(keys_of(other.extra), (std::vector<std::string> { "mode", "theme" }));
    std::string out = saved(other);
    // Extra keys are written after the nodes, in the order in which `extra` holds them.
    EXPECT_LT(out.find("\"nodes\""), out.find("\"mode\""));
    EXPECT_LT(out.find("\"mode\""), out.find("\"theme\""));
}

TEST(Load, ErrorSentences)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // A version must be written as a whole number: even 1.0 is refused. A foreign format name is
    // quoted in the message with its special characters escaped.
    const Case cases[] = {
        { "[1,2]", "not a canvas document (no \"format\" field)" },
        { R"({"nodes":[]})", "not a canvas document (no \"format\" field)" },
        { R"({"format":7})", "not a canvas document (no \"format\" field)" },
        { R"({"format":"other"})", "not a canvas document (format is \"other\")" },
        { R"({"format":"a\"b\\c\n"})", R"(not a canvas document (format is "a\"b\\c\n"))" },
        { R"({"format":"orvilan-canvas","version":0})",
            "invalid canvas document: \"version\" must be a positive whole number" },
        { R"({"format":"orvilan-canvas","version":-1})",
            "invalid canvas document: \"version\" must be a positive whole number" },
        { R"({"format":"orvilan-canvas","version":1.5})",
            "invalid canvas document: \"version\" must be a positive whole number" },
        { R"({"format":"orvilan-canvas","version":1.0})",
            "invalid canvas document: \"version\" must be a positive whole number" },
        { R"({"format":"orvilan-canvas","version":"1"})",
            "invalid canvas document: \"version\" must be a positive whole number" },
        { R"({"format":"orvilan-canvas","version":true})",
            "invalid canvas document: \"version\" must be a positive whole number" },
        { R"({"format":"orvilan-canvas","version":null})",
            "invalid canvas document: \"version\" must be a positive whole number" },
        { R"({"format":"orvilan-canvas","version":2})",
            "canvas document version 2 is newer than this build supports (1)" },
        { R"({"format":"orvilan-canvas","nodes":{}})", "invalid canvas document: \"nodes\" must be a list" },
        { R"({"format":"orvilan-canvas","nodes":"x"})", "invalid canvas document: \"nodes\" must be a list" },
        { R"({"format":"orvilan-canvas","nodes":4})", "invalid canvas document: \"nodes\" must be a list" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Calls `load` directly, because the `loaded` helper would record the expected error as a
        // test failure.
        auto result = load(c.text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
    }
    // Only the prefix and the position are checked here, not the full wording of the JSON error.
    auto broken = load("{\"format\": ");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("not valid JSON: ")) << broken.error().text();
    EXPECT_NE(broken.error().text().find("line 1"), std::string::npos) << broken.error().text();
}

TEST(Load, VersionOneIsNotAMigration)
{
    auto [document, report] = loaded(R"({"format":"orvilan-canvas","version":1})");
    EXPECT_EQ(report.from_version, 1u);
    EXPECT_FALSE(report.migrated);
}

TEST(Migrate, RunsStepsFromTheDeclaredVersion)
{
    // The step at index 0 lifts version 1 to 2, and the one at index 1 lifts 2 to 3. With two
    // steps the current version is therefore 3.
    std::vector<MigrationStep> steps {
        [](json::Value v) {
            (*v.as_object()).insert("step1", true);
            return v;
        },
        [](json::Value v) {
            (*v.as_object()).insert("step2", true);
            return v;
        },
    };
    auto from_two = migrate(json::Object { { "format", "orvilan-canvas" }, { "version", 2 } }, steps);
    ASSERT_TRUE(from_two);
    // The second value is the version the document started from, not the one it reached. Only the
    // second step has run.
    EXPECT_EQ(from_two->second, 2u);
    EXPECT_EQ(from_two->first.find("step1"), nullptr);
    EXPECT_NE(from_two->first.find("step2"), nullptr);
    EXPECT_EQ(*from_two->first.find("version"), json::Value(3));
    auto unversioned = migrate(json::Object { { "format", "orvilan-canvas" } }, steps);
    // A missing version means starting at 1, so both steps run. "version" comes last because it is
    // added only after them.
    EXPECT_EQ(keys_of(*unversioned->first.as_object()),
        (std::vector<std::string> { "format", "step1", "step2", "version" }));
    // A step must hand back an object, as the version is stored in it afterwards.
    std::vector<MigrationStep> broken { [](json::Value) { return json::Value(1); } };
    EXPECT_EQ(migrate(json::Object { { "format", "orvilan-canvas" } }, broken).error().text(),
        "invalid canvas document: a migration step did not return an object");
}

TEST(Load, RepairsAreReported)
{
    // Each node needs a different repair. Node 1 names itself as its frame and loses it, the first
    // node 2 shares the stacking key "a0" and gets a new one, and the second node 2 repeats an id
    // and is set aside. That last one does not count as rekeyed.
    auto [document, report] = loaded(R"({"format":"orvilan-canvas","nodes":[
        {"id":1,"kind":{"type":"note"},"rect":[0,0,1,1],"z":"a0","frame":1},
        {"id":2,"kind":{"type":"note"},"rect":[0,0,1,1],"z":"a0"},
        {"id":2,"kind":{"type":"note"},"rect":[0,0,1,1],"z":"a0"}]})");
    EXPECT_EQ(report.rekeyed, 1u);
    EXPECT_EQ(report.unframed, 1u);
    EXPECT_EQ(report.kept, 1u);
}

TEST(Document, SaveLoadSaveIsStable)
{
    Document document("d", "Round trip");
    // The fractions used here, such as -120.5 and 3.25, are exact in binary.
    document.camera = geom::Camera { { -120.5, 33 }, 0.75 };
    scene::Scene& scene = document.scene;
    NodeId a = scene.insert(NodeKind::Terminal { "claude", "/home/u" }, { 0, 0, 720, 440 });
    NodeId b = scene.insert(NodeKind::Shape { scene::ShapeKind::Diamond }, { 900, 100, 160, 120 });
    scene.connect({ a }, { b }, connector::Route::Elbow);
    scene.insert(NodeKind::Ink { { { 0, 0 }, { 3.25, -1 } }, {} }, { 5, 5, 4, 2 });
    document.extra.push_back("mode", "coding");
    std::string first = saved(document);
    auto [again, report] = loaded(first);
    EXPECT_EQ(saved(again), first);
    // Equal text alone would not reveal a field that `save` leaves out, so the nodes are compared
    // as well.
    for (const scene::Node* node : document.scene.iter())
        EXPECT_EQ(*again.scene.get(node->id), *node);
}

} // namespace
} // namespace orvilan_canvas_core::format
