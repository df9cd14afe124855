#include "canvas/panels/git_kind.hpp"
#include "canvas/tests/view/canvas_harness.hpp"

#include <gtest/gtest.h>

namespace canvas::panels {
namespace {

using namespace std::chrono_literals;

TEST(CanvasPanels, TheStarterGitCardShowsTheGitCardBody)
{
    canvas::view::testing::CanvasHarness h;
    canvas::view::ViewOptions options = h.options();
    options.cards = plug_panels;
    h.open(options);
    h.click("canvas-zoom-fit");
    h.wait(400ms);
    EXPECT_TRUE(h.window->find("canvas-git")) << "the git card's body is mounted in its frame";
}

} // namespace
} // namespace canvas::panels
