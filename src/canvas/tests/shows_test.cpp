// The agents' drawing shows: steps paced to the show's length, nodes hidden until their step is drawn,
// the outline a pointer drags out, and the size badge's words.
#include "canvas/design.hpp"

#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>

#include <map>

namespace canvas::design {
namespace {

namespace agent = orvilan_canvas_core::agent;
using orvilan_canvas_core::connector::Route;
using orvilan_canvas_core::geom::Camera;
using orvilan_canvas_core::scene::NodeKind;
using orvilan_canvas_core::scene::Scene;

// One key names both the pointer in `pointers` and its queue in `shows`, so a show's steps can
// find the pointer that draws them.
const std::string POINTER = "mcp:Claude Code";

struct ShowTest : ::testing::Test {
    Scene scene;
    Presence pointers;
    Shows shows;

    // Clears the optional idle time, so idleness plays no part in the timed runs below.
    ShowTest() { pointers.timing.idle.reset(); }

    NodeId note(double x) { return scene.insert(NodeKind::Note { "n" }, { x, 0, 100, 80 }); }
    // A drag from the top left to the far corner of a note-sized box. The place is passed apart
    // from the id, so a test can aim a drag away from where its node lies.
    static Act box(NodeId id, double x) { return Act { { id }, false, false, { x, 0 }, { x + 100, 80 } }; }
    // Runs frames of 1/60 s until `until`.
    void play(double& t, double until)
    {
        // `t` is the caller's, so a second call goes on from the time the first one reached.
        for (; t < until; t += 1.0 / 60.0) {
            // The pointer moves first; the show then judges its steps by where the pointer is at
            // this same `t`.
            pointers.step(t);
            shows.step(scene, pointers, t);
        }
    }
    bool shown(NodeId id) const { return !shows.hidden().contains(id); }
};

TEST_F(ShowTest, AShowLastsAboutItsLengthWithinTheStepBounds)
{
    // The values fit a show of 2.4 s shared out evenly, with each step held between 0.08 and 1 s:
    // 2.4 / 3 = 0.8, while 2.4 / 1 is cut to 1 and 2.4 / 40 = 0.06 is raised to 0.08.
    const std::pair<size_t, double> cases[] = { { 1, 1.0 }, { 3, 0.8 }, { 40, 0.08 } };
    for (auto [count, step] : cases) {
        std::vector<Act> acts;
        for (size_t i = 0; i < count; ++i)
            acts.push_back(box(note(double(i) * 200), double(i) * 200));
        // Each pass replaces the show of the pass before under the same key, so the second one
        // hides 3 nodes, not 1 + 3.
        shows.begin(POINTER, acts);
        EXPECT_DOUBLE_EQ(shows.queues().at(POINTER).step_time, step) << count;
        EXPECT_EQ(shows.hidden().size(), count);
    }
}

TEST_F(ShowTest, EachStepsNodesAppearWhenThePointersDragArrives)
{
    NodeId a = note(0), b = note(300), c = note(600);
    pointers.join(POINTER, { -200, -200 }, 0);
    shows.begin(POINTER, { box(a, 0), box(b, 300), box(c, 600) });
    EXPECT_FALSE(shown(a) || shown(b) || shown(c));

    std::map<NodeId, double> appeared;
    // The 4 s bound ends the loop if a step never finishes; the count below then fails.
    for (double t = 0; t < 4.0 && appeared.size() < 3; t += 1.0 / 60.0) {
        pointers.step(t);
        shows.step(scene, pointers, t);
        for (NodeId id : { a, b, c })
            if (shown(id) && !appeared.contains(id)) {
                appeared[id] = t;
                // A node appears only where its drag ended: at the far corner of its box.
                const auto* node = scene.get(id);
                EXPECT_NEAR(pointers.get(POINTER)->position.x, node->rect.x + 100, 1e-6);
                EXPECT_NEAR(pointers.get(POINTER)->position.y, 80, 1e-6);
            }
    }
    // Must stop the test here: `appeared[c]` on a missing id would insert 0 and compare as a real
    // time.
    ASSERT_EQ(appeared.size(), 3u);
    EXPECT_LT(appeared[a], appeared[b]);
    EXPECT_LT(appeared[b], appeared[c]);
    EXPECT_LE(appeared[c], 2.4 + 1e-9) << "three steps of at most 0.8 s";
    EXPECT_TRUE(shows.empty());
}

TEST_F(ShowTest, PressesHideNothingAndGoneNodesAreSkipped)
{
    NodeId kept = note(0), gone = note(300);
    double t = 0;
    pointers.join(POINTER, { 0, 0 }, t);
    Act press { {}, true, false, { 50, 40 }, {} };
    // The drag for `gone` is aimed at x = 1000, far from everything else, so a pointer that went
    // there would be noticed.
    shows.begin(POINTER, { press, box(gone, 1000), box(kept, 0) });
    EXPECT_EQ(shows.hidden(), (std::unordered_set<NodeId> { gone, kept }));
    // Removed only after the show began, so its step is already queued when the node disappears.
    scene.remove(gone);

    play(t, 0.5);
    ASSERT_TRUE(pointers.get(POINTER)->pressed_at) << "a change clicks where it was made";
    play(t, 3.0);
    EXPECT_TRUE(shows.empty());
    // The last drag ends at x = 100, the far corner of the box of `kept`; a trip towards 1000
    // would leave the pointer well past 200.
    EXPECT_LT(pointers.get(POINTER)->position.x, 200) << "the pointer never went to the deleted node";
}

TEST_F(ShowTest, ANewShowOrAnEndRevealsWhatTheOldOneStillHid)
{
    NodeId first = note(0), second = note(300), third = note(600);
    pointers.join(POINTER, { 0, 0 }, 0);
    shows.begin(POINTER, { box(first, 0), box(second, 300) });
    // Same key, so this replaces the running show, and nodes whose steps were never drawn must not
    // stay hidden.
    shows.begin(POINTER, { box(third, 600) });
    EXPECT_TRUE(shown(first) && shown(second));
    EXPECT_FALSE(shown(third));
    shows.end(POINTER);
    EXPECT_TRUE(shown(third));
    EXPECT_TRUE(shows.empty());
    shows.begin(POINTER, {});
    EXPECT_TRUE(shows.empty());
}

TEST_F(ShowTest, ConnectorsAreDrawnAfterTheCardsTheyJoin)
{
    NodeId a = note(0), b = note(300);
    NodeId link = *scene.connect({ a }, { b }, Route::Straight);
    agent::Done done;
    agent::Mark joined { agent::Mark::Kind::Made, { link }, true, { 100, 40 }, { 300, 40 }, {} };
    agent::Mark first { agent::Mark::Kind::Made, { a }, false, { 0, 0 }, { 100, 80 }, {} };
    agent::Mark changed { agent::Mark::Kind::Changed, { b }, false, {}, {}, { 350, 40 } };
    // The connector comes first on purpose: only it moves to the end, while the other two marks
    // keep their order.
    done.marks = { joined, first, changed };
    std::vector<Act> acts = Act::of(done, scene);
    ASSERT_EQ(acts.size(), 3u);
    EXPECT_EQ(acts[0].ids, std::vector<NodeId> { a });
    EXPECT_TRUE(acts[1].press);
    EXPECT_TRUE(acts[1].ids.empty()) << "a change hides nothing";
    EXPECT_EQ(acts[1].from, (V2 { 350, 40 }));
    EXPECT_EQ(acts[2].ids, std::vector<NodeId> { link });
    EXPECT_TRUE(acts[2].line);
}

TEST_F(ShowTest, TheSketchGrowsToThePointerWithinItsBoxAndOnlyABoxHasASize)
{
    NodeId drawn = note(100);
    NodeId line = note(500);
    auto tint = [](const std::string&) -> std::optional<uint32_t> { return 0xD97757; };
    const std::string other = "mcp:Codex";
    pointers.join(POINTER, { 100, 100 }, 0);
    pointers.join(other, { 0, 0 }, 0);
    shows.begin(POINTER, { Act { { drawn }, false, false, { 100, 100 }, { 300, 200 } } });
    shows.begin(other, { Act { { line }, false, true, { 0, 0 }, { 40, 0 } } });
    // Both start where their drags begin, so both are dragging at once.
    shows.step(scene, pointers, 0);
    // Placed by hand outside the box, right of its edge at 300 and above its top at 100, so the
    // sketch's end must be held at (300, 100).
    pointers.cursors.at(POINTER).position = { 350, 50 };

    Camera camera { { 50, 0 }, 2.0 };
    auto drawn_now = shows.sketches(pointers, camera, tint);
    ASSERT_EQ(drawn_now.size(), 2u);
    // The order of the two sketches is not relied on; the `line` flag tells them apart.
    auto [sketch, size] = drawn_now[1].first.line ? drawn_now[0] : drawn_now[1];
    // Screen corners are (point - pan) * zoom: x runs from (100 - 50) * 2 = 100 to (300 - 50) * 2
    // = 500, and both y are 100 * 2 = 200.
    EXPECT_EQ(sketch, (stage::Sketch { 100, 200, 500, 200, 0xD97757, false }));
    // The size stays in canvas units, 300 - 100 = 200, not the 400 it spans on screen.
    EXPECT_EQ(size, (V2 { 200, 0 }));
    auto [stroke, none] = drawn_now[1].first.line ? drawn_now[1] : drawn_now[0];
    EXPECT_TRUE(stroke.line);
    EXPECT_FALSE(none);

    auto untinted = [](const std::string&) -> std::optional<uint32_t> { return std::nullopt; };
    EXPECT_TRUE(shows.sketches(pointers, camera, untinted).empty());
}

TEST(SizeBadgeTest, WholeUnitsAndOnlyOnASketchLargeEnoughOnScreen)
{
    // Halves round up: 2.5 gives 3, where rounding to even would give 2.
    const std::tuple<double, double, std::string> sizes[] = {
        { 159.5, 120.4, "160 \u00d7 120" },
        { 0.4, 0.49, "0 \u00d7 0" },
        { 2.5, 1000, "3 \u00d7 1000" },
    };
    for (const auto& [w, h, text] : sizes)
        EXPECT_EQ(badge_text(w, h), text);

    // The least size is 28 by 14, both included. The second sketch has its corners swapped, as
    // when dragging up and left, and still fits; the last two each miss one side by a single unit.
    const std::pair<stage::Sketch, bool> fits[] = {
        { { 0, 0, 28, 14 }, true },
        { { 28, 14, 0, 0 }, true },
        { { 0, 0, 27, 40 }, false },
        { { 0, 0, 40, 13 }, false },
    };
    for (const auto& [sketch, fit] : fits)
        EXPECT_EQ(badge_fits(sketch), fit) << sketch.x1 << " × " << sketch.y1;
}

} // namespace
} // namespace canvas::design
