// The application's canvas as its window kind builds it, with every feature the application lists: each
// panel card kind a feature offers shows its body, so a feature missing from the list, or an offer that
// plugs nothing on the application's view, shows as a card left a tile.
#include "app/features.hpp"
#include "canvas/panels/window_kind.hpp"
#include "canvas/tests/view/canvas_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace app {
namespace {

using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;

TEST(ApplicationCanvas, EachFeaturesPanelCardShowsItsBody)
{
    const std::pair<scene::PanelKind, const char*> cases[] = {
        { scene::PanelKind::Agent, "canvas-agent-hud" },
        { scene::PanelKind::Telemetry, "canvas-telemetry-body" },
        { scene::PanelKind::Brain, "canvas-brain" },
        { scene::PanelKind::Tasks, "brain-tasks-body" },
        { scene::PanelKind::Ide, "ide-card-empty" },
        { scene::PanelKind::Git, "canvas-git" },
        { scene::PanelKind::Plan, "brain-plan-goal" },
        { scene::PanelKind::Memory, "memory-body" },
    };
    for (const auto& [kind, id] : cases) {
        SCOPED_TRACE(id);
        canvas::view::testing::CanvasHarness h;
        install_features(h.app.app());
        h.open(canvas::panels::view_options(false, h.data_root()));
        h.view->update(h.app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
            v.editor.edit("test", [&](scene::Scene& s) {
                std::vector<scene::NodeId> starters;
                for (const auto* node : s.iter())
                    starters.push_back(node->id);
                for (const scene::NodeId node : starters)
                    s.remove(node);
                return s.insert(scene::NodeKind::Panel { kind }, { 0, 0, 520, 560 });
            });
            v.editor.camera.pan = { -20, -20 };
            v.editor.camera.zoom = 1;
            cx.notify();
        });
        h.wait(400ms);
        EXPECT_TRUE(h.window->find(id));
    }
}

} // namespace
} // namespace app
