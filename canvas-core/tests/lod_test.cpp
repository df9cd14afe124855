#include "orvilan_canvas_core/lod.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <map>

namespace orvilan_canvas_core::lod {
namespace {

using scene::Node;
using scene::NodeKind;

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
    EXPECT_EQ(VIEW_CONFIG.detail_from(note, std::nullopt, 0.1), Detail::Outline);
    EXPECT_EQ(VIEW_CONFIG.detail_from(note, std::nullopt, 0.3), Detail::Simplified);
    Node terminal = node_of(NodeKind::Terminal {}, 100, 400);
    Node tall_note = node_of(NodeKind::Note {}, 100, 400);
    EXPECT_EQ(VIEW_CONFIG.detail_from(terminal, std::nullopt, 1.0), Detail::Simplified);
    EXPECT_EQ(VIEW_CONFIG.detail_from(tall_note, std::nullopt, 1.0), Detail::Full);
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
        Node note = node_of(NodeKind::Note {}, c.side / c.zoom, c.side / c.zoom);
        EXPECT_EQ(VIEW_CONFIG.detail_from(note, c.previous, c.zoom), c.expected);
    }
    Node card = node_of(NodeKind::Browser {}, 115, 500);
    EXPECT_EQ(VIEW_CONFIG.detail_from(card, Detail::Full, 1.0), Detail::Full);
    EXPECT_EQ(VIEW_CONFIG.detail_from(card, Detail::Simplified, 1.0), Detail::Simplified);
}

class PlanTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(visible(m_scene, camera, 1280, 800, 200), (std::vector<scene::NodeId> { frame, note, near }));
    EXPECT_EQ(visible(m_scene, camera, 1280, 800, -5), (std::vector<scene::NodeId> { frame, note }));
    EXPECT_EQ(visible(m_scene, camera, 1280, 800, std::numeric_limits<double>::quiet_NaN()),
        (std::vector<scene::NodeId> { frame, note }));
    // At zoom 2 the same 200 pixels are 100 world units.
    geom::Camera zoomed { { 0, 0 }, 2.0 };
    EXPECT_EQ(visible(m_scene, zoomed, 2500, 1600, 200), (std::vector<scene::NodeId> { frame, note }));

    auto list = plan(m_scene, zoomed, VIEW_CONFIG, nullptr, 1280, 800, 200);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].rect, (Rect { 20, 20, 100, 100 }));
}

TEST_F(PlanTest, LiveCardLimitKeepsTheLargestVisibleCards)
{
    auto small = add(NodeKind::Terminal {}, { 0, 0, 200, 200 });
    auto big_low = add(NodeKind::Terminal {}, { 500, 0, 300, 300 });
    auto big_high = add(NodeKind::Terminal {}, { 900, 0, 300, 300 });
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
    list = plan(m_scene, {}, config, nullptr, 1280, 800, 0);
    for (const Visible& v : list)
        EXPECT_EQ(v.detail == Detail::Full, v.id == big_high);
    config.max_live = 0;
    for (const Visible& v : plan(m_scene, {}, config, nullptr, 1280, 800, 0))
        EXPECT_EQ(v.detail, Detail::Simplified);
}

TEST_F(PlanTest, PreviousLevelsFeedHysteresis)
{
    auto note = add(NodeKind::Note {}, { 0, 0, 1000, 1000 });
    geom::Camera camera { { 0, 0 }, 0.37 };
    auto fresh = plan(m_scene, camera, VIEW_CONFIG, nullptr, 1280, 800, 0);
    EXPECT_EQ(fresh[0].detail, Detail::Simplified);
    PreviousLevel was_full = [&](scene::NodeId id) -> std::optional<Detail> {
        return id == note ? std::optional(Detail::Full) : std::nullopt;
    };
    EXPECT_EQ(plan(m_scene, camera, VIEW_CONFIG, was_full, 1280, 800, 0)[0].detail, Detail::Full);
}

} // namespace
} // namespace orvilan_canvas_core::lod
