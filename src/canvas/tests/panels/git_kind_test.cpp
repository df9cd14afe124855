/*
 * Installs the git feature into the test app before the window opens, fits the canvas into view
 * and waits for it to settle, then looks for the mounted body of the git card.
 */
#include "canvas/tests/view/canvas_harness.hpp"
#include "git_view/feature.hpp"
#include "registry/registry.hpp"

#include <gtest/gtest.h>

namespace canvas::panels {
namespace {

using namespace std::chrono_literals;

TEST(CanvasPanels, TheStarterGitCardShowsTheGitCardBody)
{
    canvas::view::testing::CanvasHarness h;
    const registry::Feature features[] = { git_view::feature::offers };
    registry::install(h.app.app(), registry::make(features));
    h.open(h.options());
    h.click("canvas-zoom-fit");
    h.wait(400ms);
    EXPECT_TRUE(h.window->find("canvas-git")) << "the git card's body is mounted in its frame";
}

} // namespace
} // namespace canvas::panels
