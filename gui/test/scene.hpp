// A view whose tree comes from a function, so a test (or a benchmark) states its scene inline.
#pragma once

#include "gui/test/test_app.hpp"

#include <functional>

namespace gui::test {

struct SceneView : Render<SceneView> {
    std::function<AnyElement(Window&, App&)> build;
    AnyElement render(Window& window, Context<SceneView>& cx) override { return build(window, cx); }
};

/// Opens an exposed window of `size` showing `build`'s tree; nothing is drawn yet.
inline TestWindow open_scene(TestApp& app, Size size, std::function<AnyElement(Window&, App&)> build)
{
    return app.open_window(size, [&](Window&, App& cx) {
        return cx.new_entity<SceneView>([&](Context<SceneView>&) {
            SceneView scene;
            scene.build = std::move(build);
            return scene;
        });
    });
}

} // namespace gui::test
