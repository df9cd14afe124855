// A test window whose tree comes from a function, so each test states its scene inline, and a log the
// scene's listeners write to.
#pragma once

#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui::test {

using Log = std::shared_ptr<std::vector<std::string>>;

struct Scene : Render<Scene> {
    std::function<AnyElement()> build;
    AnyElement render(Window&, Context<Scene>&) override { return build(); }
};

struct Harness {
    TestApp app;
    std::optional<TestWindow> window;
    Log log = std::make_shared<std::vector<std::string>>();

    Harness() = default;
    explicit Harness(std::function<AnyElement(Log)> build, Size size = { 400, 300 })
    {
        open(std::move(build), size);
    }
    /// Opens the window and draws its first frame.
    void open(std::function<AnyElement(Log)> build, Size size = { 400, 300 })
    {
        window = app.open_window(size, [&](Window&, App& cx) {
            return cx.new_entity<Scene>([&](Context<Scene>&) {
                Scene scene;
                scene.build = [build, log = log] { return build(log); };
                return scene;
            });
        });
        window->draw();
    }
    Point center(std::string_view id) { return window->find(id)->center(); }
    std::vector<std::string> take()
    {
        auto taken = *log;
        log->clear();
        return taken;
    }
};

/// A listener of any event that logs `text`.
inline auto logger(Log log, std::string text)
{
    return [log, text](const auto&, Window&, App&) { log->push_back(text); };
}

} // namespace gui::test
