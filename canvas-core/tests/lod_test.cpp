/*
 * Checks how much detail a canvas node is drawn with, which nodes a view shows, and that a plan
 * kept between frames equals one made afresh. A node's size on screen, the zoom and its previous
 * level decide between Full, Simplified and Outline; plan then culls, orders and places the nodes
 * and applies the live card limit. Levels from one frame feed the next, so the frame sequences
 * depend on their order. PlanTest supplies the shared scene, and FreshPlans serves as the
 * reference that KeptPlan is compared with step by step.
 */
#include "orvilan_canvas_core/lod.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>

namespace orvilan_canvas_core::lod {
namespace {

using scene::Node;
using scene::NodeKind;

// The default thresholds. The expected levels below are worked out from them, so changing a
// default means redoing those numbers.
const LodConfig VIEW_CONFIG {};

Node node_of(NodeKind kind, double w, double h)
{
    Node node;
    node.kind = std::move(kind);
    node.rect = { 0, 0, w, h };
    return node;
}

TEST(DetailFrom, WithoutAPreviousLevel)
{
    Node note = node_of(NodeKind::Note {}, 300, 200);
    EXPECT_EQ(VIEW_CONFIG.detail_from(note, std::nullopt, 1.0), Detail::Full);
    // At zoom 0.1 the note is 30 by 20 pixels, under the outline threshold of 32. At 0.3 it is 90
    // by 60, large enough, but the zoom itself is too low for Full.
    EXPECT_EQ(VIEW_CONFIG.detail_from(note, std::nullopt, 0.1), Detail::Outline);
    EXPECT_EQ(VIEW_CONFIG.detail_from(note, std::nullopt, 0.3), Detail::Simplified);
    Node terminal = node_of(NodeKind::Terminal {}, 100, 400);
    Node tall_note = node_of(NodeKind::Note {}, 100, 400);
    // Cards have a minimum side of their own, which a terminal 100 wide misses at zoom 1. A note
    // of the same size is not held to it.
    EXPECT_EQ(VIEW_CONFIG.detail_from(terminal, std::nullopt, 1.0), Detail::Simplified);
    EXPECT_EQ(VIEW_CONFIG.detail_from(tall_note, std::nullopt, 1.0), Detail::Full);
    // A zoom that is zero, negative or not a number gives the same level as zoom 1 here, not the
    // Outline that a size of nothing would suggest.
    for (double zoom : { 0.0, -2.0, std::numeric_limits<double>::quiet_NaN() }) {
        SCOPED_TRACE(zoom);
        EXPECT_EQ(VIEW_CONFIG.detail_from(note, std::nullopt, zoom), Detail::Full);
    }
}

TEST(DetailFrom, HysteresisHoldsTheLevelNearAThreshold)
{
    struct Case {
        std::string_view name;
        double side, zoom;
        Detail previous, expected;
    };
    // The limits lie 10% either side of the thresholds: 32 gives 28.8 and 35.2, and zoom 0.4 gives
    // 0.36 and 0.44. A node must pass the far limit to change level. Leaving Outline at zoom 1
    // goes straight to Full, because the zoom asks for nothing less.
    const Case cases[] = {
        { "outline stays below 35.2", 33, 1.0, Detail::Outline, Detail::Outline },
        { "outline leaves above 35.2", 36, 1.0, Detail::Outline, Detail::Full },
        { "simplified does not drop at 29 (limit 28.8)", 29, 1.0, Detail::Simplified, Detail::Full },
        { "drops at 28", 28, 1.0, Detail::Simplified, Detail::Outline },
        { "full holds at zoom 0.37 (limit 0.36)", 1000, 0.37, Detail::Full, Detail::Full },
        { "simplified holds at zoom 0.43 (limit 0.44)", 1000, 0.43, Detail::Simplified, Detail::Simplified },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The side is given in screen pixels, so dividing by the zoom yields the world size. 1000
        // pixels at zoom 0.37 is about 2703 units, far above the outline limit, which leaves the
        // zoom alone to decide.
        Node note = node_of(NodeKind::Note {}, c.side / c.zoom, c.side / c.zoom);
        EXPECT_EQ(VIEW_CONFIG.detail_from(note, c.previous, c.zoom), c.expected);
    }
    Node card = node_of(NodeKind::Browser {}, 115, 500);
    // 115 pixels lies inside the band around the card minimum, so the same card keeps whichever
    // level it had.
    EXPECT_EQ(VIEW_CONFIG.detail_from(card, Detail::Full, 1.0), Detail::Full);
    EXPECT_EQ(VIEW_CONFIG.detail_from(card, Detail::Simplified, 1.0), Detail::Simplified);
}

class PlanTest : public ::testing::Test {
protected:
    // Insertion order sets the stacking: of two nodes of the same kind, the later one lies higher.
    // The live limit test relies on this for its tie.
    scene::NodeId add(NodeKind kind, Rect rect) { return m_scene.insert(std::move(kind), rect); }
    std::vector<scene::NodeId> ids(const std::vector<Visible>& list)
    {
        std::vector<scene::NodeId> result;
        for (const Visible& v : list)
            result.push_back(v.id);
        return result;
    }
    scene::Scene m_scene;
};

TEST_F(PlanTest, CullsWithAPixelMarginAndPaintsFramesFirst)
{
    auto note = add(NodeKind::Note {}, { 10, 10, 50, 50 });
    auto frame = add(NodeKind::Frame {}, { 0, 0, 500, 500 });
    auto near = add(NodeKind::Note {}, { 1380, 10, 50, 50 }); // 100 px right of the view at zoom 1
    add(NodeKind::Note {}, { 1600, 10, 50, 50 }); // 320 px right: outside the margin
    geom::Camera camera { { 0, 0 }, 1.0 };
    // The frame comes first although it was inserted after the note. The near note starts at 1380,
    // 100 past the right edge at 1280, and so falls within the margin of 200.
    EXPECT_EQ(visible(m_scene, camera, 1280, 800, 200), (std::vector<scene::NodeId> { frame, note, near }));
    // A negative or NaN margin still shows what overlaps the view itself, but the near note is
    // gone.
    EXPECT_EQ(visible(m_scene, camera, 1280, 800, -5), (std::vector<scene::NodeId> { frame, note }));
    EXPECT_EQ(visible(m_scene, camera, 1280, 800, std::numeric_limits<double>::quiet_NaN()),
        (std::vector<scene::NodeId> { frame, note }));
    // At zoom 2 the same 200 pixels are 100 world units.
    geom::Camera zoomed { { 0, 0 }, 2.0 };
    // 2500 pixels at zoom 2 are 1250 units, and the margin adds 100, so the area ends at 1350,
    // short of the near note at 1380.
    EXPECT_EQ(visible(m_scene, zoomed, 2500, 1600, 200), (std::vector<scene::NodeId> { frame, note }));

    auto list = plan(m_scene, zoomed, VIEW_CONFIG, nullptr, 1280, 800, 200);
    ASSERT_EQ(list.size(), 2u);
    // The planned rectangle is in screen pixels: 10 and 50 units double to 20 and 100.
    EXPECT_EQ(list[1].rect, (Rect { 20, 20, 100, 100 }));
}

TEST_F(PlanTest, LiveCardLimitKeepsTheLargestVisibleCards)
{
    auto small = add(NodeKind::Terminal {}, { 0, 0, 200, 200 });
    auto big_low = add(NodeKind::Terminal {}, { 500, 0, 300, 300 });
    auto big_high = add(NodeKind::Terminal {}, { 900, 0, 300, 300 });
    // Starts 10 pixels right of the view, so the margin lists it, but none of it can be seen. It
    // is as large as the big cards and highest in the stack, so it would take a live place if the
    // ranking ignored visibility.
    auto outside = add(NodeKind::Terminal {}, { 1290, 0, 300, 300 });
    LodConfig config;
    config.max_live = 2;
    auto list = plan(m_scene, {}, config, nullptr, 1280, 800, 200);
    std::map<scene::NodeId, Detail> detail;
    for (const Visible& v : list)
        detail[v.id] = v.detail;
    EXPECT_EQ(detail[big_low], Detail::Full);
    EXPECT_EQ(detail[big_high], Detail::Full);
    EXPECT_EQ(detail[small], Detail::Simplified);
    EXPECT_EQ(detail[outside], Detail::Simplified);

    // Equal areas: the one higher in the stack wins.
    config.max_live = 1;
    // With no margin the outside card is not listed at all, leaving two cards of 300 by 300 to
    // compete for the single place.
    list = plan(m_scene, {}, config, nullptr, 1280, 800, 0);
    for (const Visible& v : list)
        EXPECT_EQ(v.detail == Detail::Full, v.id == big_high);
    // Zero means no live cards. Having no limit is expressed by leaving the optional empty.
    config.max_live = 0;
    for (const Visible& v : plan(m_scene, {}, config, nullptr, 1280, 800, 0))
        EXPECT_EQ(v.detail, Detail::Simplified);
}

TEST_F(PlanTest, PreviousLevelsFeedHysteresis)
{
    auto note = add(NodeKind::Note {}, { 0, 0, 1000, 1000 });
    // Zoom 0.37 lies between the lower limit 0.36 and the threshold 0.4, so the result depends on
    // history: Simplified without any, Full if the note was Full before.
    geom::Camera camera { { 0, 0 }, 0.37 };
    auto fresh = plan(m_scene, camera, VIEW_CONFIG, nullptr, 1280, 800, 0);
    EXPECT_EQ(fresh[0].detail, Detail::Simplified);
    PreviousLevel was_full = [&](scene::NodeId id) -> std::optional<Detail> {
        return id == note ? std::optional(Detail::Full) : std::nullopt;
    };
    EXPECT_EQ(plan(m_scene, camera, VIEW_CONFIG, was_full, 1280, 800, 0)[0].detail, Detail::Full);
}

/// A fresh plan of every frame, fed with the levels of its own last list, as the canvas view used to
/// make them: what a kept plan must give, entry for entry.
class FreshPlans {
public:
    std::vector<Visible> plan(const scene::Scene& scene, const geom::Camera& camera, const LodConfig& config,
        double w, double h, double margin)
    {
        auto list = lod::plan(
            scene, camera, config,
            [&](scene::NodeId id) -> std::optional<Detail> {
                auto found = m_last.find(id);
                return found == m_last.end() ? std::nullopt : std::optional(found->second);
            },
            w, h, margin);
        // Cleared only after planning, since the callback reads these levels during the call. A
        // node that drops out of the list loses its history and is judged afresh when it returns.
        m_last.clear();
        for (const Visible& entry : list)
            m_last[entry.id] = entry.detail;
        return list;
    }

private:
    std::map<scene::NodeId, Detail> m_last;
};

TEST_F(PlanTest, AKeptPlanGivesWhatAFreshPlanGivesFrameAfterFrame)
{
    // Notes on a loose grid whose sides straddle the outline threshold at the zooms below, a frame,
    // cards, connectors between neighbours and a rectangle too large for the grid's cells.
    std::vector<scene::NodeId> placed;
    for (int index = 0; index < 900; ++index) {
        // Sides run from 260 to 380 in steps of 20. They stay below the column spacing of 400, and
        // the heights, at most 228, below the row spacing of 300, so the grid nodes do not
        // overlap.
        double side = 260.0 + double(index % 7) * 20.0;
        Rect rect { double(index % 30) * 400.0, double(index / 30) * 300.0, side, side * 0.6 };
        if (index % 11 == 0)
            placed.push_back(add(NodeKind::Terminal {}, rect));
        else
            placed.push_back(add(NodeKind::Note { "n" }, rect));
        // Every ninth node is joined to the one just before it, which gives 100 connectors.
        if (index % 9 == 8)
            m_scene.connect({ placed[placed.size() - 2] }, { placed.back() }, connector::Route::Elbow);
    }
    add(NodeKind::Frame {}, { 800, 600, 2400, 1800 });
    add(NodeKind::Shape {}, { -5e6, -5e6, 1e7, 1e7 });

    struct Step {
        const char* name;
        std::function<void(geom::Camera&, scene::Scene&, LodConfig&, geom::V2&)> change;
        bool filtered; // answered from the kept list, without asking the grid
    };
    // The steps build on one another, so order matters. Some changes cost two rebuilds in a row:
    // the second frame has the levels of the first to go by, while the first had none, and the
    // frames after the zoom to 0.09 and after the moved note are rebuilt too. Later pans are
    // answered from the kept list until one leaves its area.
    const Step steps[] = {
        { "first frame", [](auto&, auto&, auto&, auto&) {}, false },
        { "the same frame again", [](auto&, auto&, auto&, auto&) {}, false },
        { "pan 7 px", [](geom::Camera& c, auto&, auto&, auto&) { c.pan.x += 7 / c.zoom; }, true },
        { "pan back", [](geom::Camera& c, auto&, auto&, auto&) { c.pan.x -= 7 / c.zoom; }, true },
        { "pan 200 px down and left",
            [](geom::Camera& c, auto&, auto&, auto&) {
                // The pan is in world units, so dividing by the zoom keeps a step the same number
                // of pixels: 120 pixels at zoom 0.1 are 1200 units.
                c.pan.x -= 120 / c.zoom;
                c.pan.y += 80 / c.zoom;
            },
            true },
        { "pan beyond the kept area", [](geom::Camera& c, auto&, auto&, auto&) { c.pan.x += 900 / c.zoom; },
            false },
        { "pan within it again", [](geom::Camera& c, auto&, auto&, auto&) { c.pan.y += 30 / c.zoom; }, true },
        // 0.1: the notes are 26..38 px wide, some outlined; 0.09 keeps the outlined ones and those
        // above the threshold by hysteresis; a pan keeps them so; a fresh judgement would not.
        { "zoom out to 0.09", [](geom::Camera& c, auto&, auto&, auto&) { c.zoom = 0.09; }, false },
        { "pan at 0.09", [](geom::Camera& c, auto&, auto&, auto&) { c.pan.x += 40 / c.zoom; }, false },
        { "pan on at 0.09", [](geom::Camera& c, auto&, auto&, auto&) { c.pan.x += 40 / c.zoom; }, true },
        { "zoom in to 0.5", [](geom::Camera& c, auto&, auto&, auto&) { c.zoom = 0.5; }, false },
        { "move a note in view",
            [&](auto&, scene::Scene& s, auto&, auto&) {
                s.update(placed[32], [](scene::Node& node) { node.rect.x += 50; });
            },
            false },
        { "pan after the edit", [](geom::Camera& c, auto&, auto&, auto&) { c.pan.x += 5; }, false },
        { "remove a node", [&](auto&, scene::Scene& s, auto&, auto&) { s.remove(placed[33]); }, false },
        { "a narrower viewport",
            [](auto&, auto&, auto&, geom::V2& v) {
                v = { 900, 700 };
            },
            false },
        { "panned in the narrower viewport",
            [](geom::Camera& c, auto&, auto&, auto&) { c.pan.y -= 10 / c.zoom; }, true },
        { "a different threshold", [](auto&, auto&, LodConfig& config, auto&) { config.card_min_side = 300; },
            false },
        { "a live card limit", [](auto&, auto&, LodConfig& config, auto&) { config.max_live = 1; }, false },
        { "no limit again", [](auto&, auto&, LodConfig& config, auto&) { config.max_live.reset(); }, false },
        { "a NaN pan",
            [](geom::Camera& c, auto&, auto&, auto&) { c.pan.x = std::numeric_limits<double>::quiet_NaN(); },
            false },
        { "back in view",
            [](geom::Camera& c, auto&, auto&, auto&) {
                // Set outright, because adding anything to a NaN pan leaves it NaN.
                c.pan = { 900, 700 };
            },
            false },
        { "a scene put in its place",
            [&](auto&, scene::Scene& s, auto&, auto&) {
                scene::Scene other = s.clone();
                other.remove(placed[40]);
                // The Scene object stays at the same address while its content is exchanged, so a
                // kept plan that recognised its scene by address alone would give a stale list
                // here.
                s = std::move(other);
            },
            false },
    };
    geom::Camera camera { { 300, 200 }, 0.1 };
    LodConfig config = VIEW_CONFIG;
    geom::V2 viewport { 1280, 800 };
    KeptPlan kept;
    FreshPlans fresh;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(camera, m_scene, config, viewport);
        // Read before planning, so that comparing afterwards tells whether this step was rebuilt
        // or filtered.
        uint64_t rebuilds = kept.rebuilds();
        const std::vector<Visible>& got = kept.plan(m_scene, camera, config, viewport.x, viewport.y, 200);
        // Must run for every step, even the filtered ones, because its levels carry over from the
        // last list it made.
        std::vector<Visible> want = fresh.plan(m_scene, camera, config, viewport.x, viewport.y, 200);
        EXPECT_EQ(kept.rebuilds() == rebuilds, step.filtered);
        // Stops the test on unequal sizes, since the loop below indexes both lists together.
        ASSERT_EQ(got.size(), want.size());
        // Differences are counted, so a broken step reports one failure instead of one for each
        // entry.
        size_t differing = 0;
        for (size_t index = 0; index < got.size(); ++index)
            differing += !(got[index].id == want[index].id && got[index].rect == want[index].rect
                && got[index].detail == want[index].detail && got[index].node == want[index].node);
        EXPECT_EQ(differing, 0u);
    }
}

} // namespace
} // namespace orvilan_canvas_core::lod
