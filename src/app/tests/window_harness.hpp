// The main window on a headless test app, as the window tests want it: the kit and the keys installed,
// reduced motion, the window recording its elements, exposed and drawn once.
#pragma once

#include "app/actions.hpp"
#include "app/code_highlighter.hpp"
#include "app/desktop_app.hpp"
#include "app/run_app.hpp"

#include "gui/test/test_app.hpp"
#include "ui/activity.hpp"

#include <gtest/gtest.h>

namespace app::window_test {

struct OpenedWindow {
    gui::test::TestWindow window;
    gui::Entity<DesktopApp> view;
};

inline std::optional<OpenedWindow> open_test_main_window(
    gui::test::TestApp& app, DesktopInputs inputs, gui::Size size)
{
    app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
    app.app().set_reduced_motion(true);
    init_kit(app.app());
    EXPECT_TRUE(install_key_map(app.app(), false));
    auto handle = open_main_window(app.app(), std::move(inputs), { { 0, 0 }, size });
    EXPECT_TRUE(handle);
    if (!handle)
        return std::nullopt;
    OpenedWindow opened { gui::test::TestWindow(app, handle->window), handle->view };
    opened.window.window().set_viewport(size, 1);
    opened.window.window().set_recording(true);
    opened.window.set_exposed(true);
    opened.window.draw();
    return opened;
}

} // namespace app::window_test
