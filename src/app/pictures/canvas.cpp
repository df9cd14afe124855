// The canvas: the starter layout with its chrome and panels, and each card kind alone on a canvas of its
// own.
#include "pictures.hpp"

#include "agents/rarar/lanes_hub.hpp"
#include "app/features.hpp"
#include "canvas/panels/live_agents.hpp"
#include "canvas/panels/window_kind.hpp"
#include "canvas/tests/view/canvas_harness.hpp"

#include <gtest/gtest.h>

namespace canvas::view {
namespace {

using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;
using testing::CanvasHarness;

// A harness with its canvas already open. Changes to the view go through `update`; clicks, keys
// and drags go straight to the harness, and `save` waits for those.
struct Canvas {
    CanvasHarness h;

    Canvas()
    {
        // The features and all options have to be in place before `open`, which builds the view
        // from them. The wait then lets the first layout come to rest.
        app::install_features(h.app.app());
        ViewOptions options = h.options();
        options.cards = panels::plug_own;
        panels::follow_agents(options, nullptr, rarar::lanes_hub::shared());
        h.open(options);
        h.wait(400ms);
    }
    void update(auto&& change)
    {
        // The notify marks the view as changed, because `change` may write its fields directly, as
        // `alone` does with the camera.
        h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
            change(v, cx);
            cx.notify();
        });
        h.wait(400ms);
    }
    /// Only `kind` on the board, at zoom 1.
    void alone(scene::NodeKind kind, scene::Rect rect = { 0, 0, 520, 560 })
    {
        update([&](CanvasView& v, Cx&) {
            v.editor.edit("picture", [&](scene::Scene& s) {
                // The ids are collected first and removed in a second loop, since removing nodes
                // while iterating over the scene would change what is being walked.
                std::vector<scene::NodeId> starters;
                for (const auto* node : s.iter())
                    starters.push_back(node->id);
                for (const scene::NodeId id : starters)
                    s.remove(id);
                // Clearing and inserting happen within one edit, so the scene goes from the
                // starter layout to the single card in one step.
                return s.insert(kind, rect);
            });
            // Set outside the scene edit and with fixed values, so each card is framed in the same
            // way whatever the camera showed before.
            v.editor.camera.pan = { -20, -20 };
            v.editor.camera.zoom = 1;
        });
    }
    void save(std::string_view name)
    {
        // Needed even after `update`, which has waited already, because a click, key or drag on
        // the harness may have come in between.
        h.wait(400ms);
        pictures::save(*h.window, name);
    }
};

// One canvas serves the whole sequence, so each step builds on the last. A panel is toggled on,
// saved and toggled off again; leaving out the second toggle would put it into the next pictures
// too. The fitted zoom and the design mode are not undone, so the later pictures depend on their
// place in the order.
TEST(CanvasPictures, StarterLayoutAndChrome)
{
    Canvas c;
    c.save("canvas-starter");
    c.h.click("canvas-zoom-fit");
    c.save("canvas-starter-fitted");
    c.update([](CanvasView& v, Cx& cx) { v.toggle_prefs(cx); });
    c.save("canvas-settings-panel");
    c.update([](CanvasView& v, Cx& cx) { v.toggle_prefs(cx); });
    c.update([](CanvasView& v, Cx& cx) { v.toggle_access(cx); });
    c.save("canvas-access-panel");
    c.update([](CanvasView& v, Cx& cx) { v.toggle_access(cx); });
    c.update([](CanvasView& v, Cx& cx) { v.toggle_roles(cx); });
    c.save("canvas-roles-panel");
    c.update([](CanvasView& v, Cx& cx) { v.toggle_roles(cx); });
    c.update([](CanvasView& v, Cx& cx) { v.toggle_layers(cx); });
    c.save("canvas-layers-panel");
    c.update([](CanvasView& v, Cx& cx) { v.toggle_layers(cx); });
    c.h.click("canvas-mode-design");
    c.save("canvas-design");
    c.update([](CanvasView& v, Cx& cx) { v.toggle_export(cx); });
    c.save("canvas-export-panel");
    c.update([](CanvasView& v, Cx& cx) { v.toggle_export(cx); });
    // The key comes before the drag, which runs 120 to the right and 90 down. The canvas is still
    // in design mode here, with the export panel closed.
    c.h.key("r");
    c.h.drag({ 300, 650 }, { 420, 740 });
    c.save("canvas-style-inspector");
}

TEST(CanvasPictures, EachCardKindAlone)
{
    // The name is both the picture's file name and the trace in a failure, so it must be unique: a
    // second card of the same name would overwrite the first picture.
    struct Case {
        const char* name;
        scene::NodeKind kind;
    };
    const Case cases[] = {
        { "card-agent", scene::NodeKind::Panel { scene::PanelKind::Agent } },
        { "card-plan", scene::NodeKind::Panel { scene::PanelKind::Plan } },
        { "card-memory", scene::NodeKind::Panel { scene::PanelKind::Memory } },
        { "card-ide", scene::NodeKind::Panel { scene::PanelKind::Ide } },
        { "card-git", scene::NodeKind::Panel { scene::PanelKind::Git } },
        { "card-telemetry", scene::NodeKind::Panel { scene::PanelKind::Telemetry } },
        { "card-tasks", scene::NodeKind::Panel { scene::PanelKind::Tasks } },
        { "card-brain", scene::NodeKind::Panel { scene::PanelKind::Brain } },
        { "card-chat", scene::NodeKind::Panel { scene::PanelKind::Chat } },
        { "card-browser", scene::NodeKind::Browser { "https://example.test/", { 1280, 800 } } },
        { "card-note", scene::NodeKind::Note { "A note on the board" } },
        { "card-frame", scene::NodeKind::Frame { "Frame" } },
        { "card-shape", scene::NodeKind::Shape {} },
        { "card-text", scene::NodeKind::Text { "Some text" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new canvas for each kind, so neither nodes nor camera carry over from the case before.
        Canvas canvas;
        canvas.alone(c.kind);
        canvas.save(c.name);
    }
}

} // namespace
} // namespace canvas::view
