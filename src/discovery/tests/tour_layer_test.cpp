// The tour layer in a window of its own: automatic start, the keys through Qt's events, the spotlight and
// its blockers, the card's place, the announcement and what is written to the progress file.
#include "discovery/onboarding/anchors.hpp"
#include "discovery/onboarding/store.hpp"
#include "discovery/onboarding_view/layer.hpp"

#include "gui/element/elements.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "ui/activity.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace onboarding::layer {
namespace {

using namespace std::chrono_literals;
using gui::px;
using tour::TourId;

struct Target {
    std::string_view anchor;
    gui::Bounds bounds;
};

/// A window with a few controls marked as anchors, the help button and the layer over them. Key-downs
/// that reach the window are counted, as a window's own handlers would see them.
struct Host : gui::Render<Host> {
    gui::Entity<TourLayer> layer;
    std::vector<Target> targets;
    int keys_seen = 0;

    Host(gui::Entity<TourLayer> layer_in, std::vector<Target> targets_in)
        : layer(std::move(layer_in))
        , targets(std::move(targets_in))
    {
    }

    gui::AnyElement render(gui::Window&, gui::Context<Host>& cx) override
    {
        gui::Div root = gui::div().id("host").size_full().relative();
        root.on_key_down(cx.listener(
            [](Host& self, const gui::KeyDownEvent& event, gui::Window&, gui::Context<Host>& hcx) {
                bool taken = self.layer.update(hcx, [&](TourLayer& l, gui::Context<TourLayer>& lcx) {
                    return !l.swallowed() && l.take(event.keystroke, lcx);
                });
                if (!taken)
                    ++self.keys_seen;
            }));
        root.child(gui::div().absolute().left(px(700)).top(px(4)).child(help_button(layer)));
        for (const Target& target : targets)
            root.child(gui::div()
                           .absolute()
                           .left(px(target.bounds.origin.x))
                           .top(px(target.bounds.origin.y))
                           .w(px(target.bounds.size.width))
                           .h(px(target.bounds.size.height))
                           .child(gui::measure_layer(
                               [anchor = target.anchor](gui::Bounds b, gui::Window& w, gui::App&) {
                                   anchors::record(w.id().value, anchor,
                                       { b.origin.x, b.origin.y, b.size.width, b.size.height });
                               })));
        root.child(layer);
        return gui::AnyElement(std::move(root));
    }
};

const std::vector<Target> WORKBENCH = {
    { "workbench.status", { { 20, 60 }, { 200, 40 } } },
    { "workbench.model", { { 20, 120 }, { 200, 40 } } },
    { "workbench.presets", { { 20, 180 }, { 200, 80 } } },
    { "workbench.open", { { 20, 280 }, { 200, 60 } } },
    { "workbench.telemetry", { { 560, 60 }, { 220, 300 } } },
};

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Harness {
    platform::TempFolder home;
    std::filesystem::path file = home.path() / "onboarding.json";
    gui::test::TestApp app { gui::test::TestOptions { .qt_windows = true } };
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<TourLayer>> layer;
    std::optional<gui::Entity<Host>> host;

    explicit Harness(bool fresh, std::vector<Target> targets = WORKBENCH, TourId tour = TourId::Workbench,
        bool reduced = true)
    {
        unsetenv(std::string(store::DISABLE_VARIABLE).c_str());
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        app.app().set_reduced_motion(reduced);
        open(fresh, std::move(targets), tour);
    }

    void open(bool fresh, std::vector<Target> targets, TourId tour)
    {
        auto store = std::make_shared<store::Store>(file, false);
        auto made = TourLayer::make(app.app(), tour, {}, Profile { store, fresh });
        layer = made;
        window.emplace(app.open_window({ 800, 600 }, [&](gui::Window&, gui::App& a) {
            auto entity = a.new_entity<Host>([&](gui::Context<Host>&) { return Host(made, targets); });
            host = entity;
            return entity;
        }));
        window->draw();
    }

    const TourLayer& tours() { return layer->read(app.app()); }
    std::optional<tour::Run> run() { return tours().run(); }
    size_t pos() { return run() ? run()->pos : SIZE_MAX; }
    template <class F> auto with(F&& f)
    {
        return layer->update(app.app(), [&](TourLayer& l, gui::Context<TourLayer>& cx) { return f(l, cx); });
    }
    /// Time passes and the window draws what is due, then once more so that the anchors drawn in a frame
    /// reach the layer.
    void wait(std::chrono::nanoseconds delta)
    {
        app.advance(delta);
        window->draw();
        app.advance(20ms);
        window->draw();
    }
    /// A key press and release sent to the Qt window, as the window system would.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& typed = {})
    {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, typed);
        QCoreApplication::sendEvent(window->native_window(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, typed);
        QCoreApplication::sendEvent(window->native_window(), &up);
        wait(20ms);
    }
    int keys_seen() { return host->read(app.app()).keys_seen; }
    std::string text(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->text() : std::string("<absent>");
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        wait(20ms);
    }
    void click_next() { click("tour-next"); }
};

TEST(TourLayer, AFreshProfileStartsTheWelcomeTourAfter700MsThenChainsTheWorkbenchTour)
{
    Harness h(true);
    h.wait(600ms);
    EXPECT_FALSE(h.run()) << "not before 700 ms";
    h.wait(100ms);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.run()->tour, TourId::Welcome);
    EXPECT_EQ(h.run()->steps.size(), 3u);
    EXPECT_TRUE(h.has("tour-block-all")) << "the welcome cards point at nothing";
    EXPECT_FALSE(h.has("tour-block-top"));
    EXPECT_EQ(h.text("tour-counter"), "1 of 3");
    EXPECT_FALSE(h.has("tour-back"));
    auto card = h.window->find("tour-card");
    ASSERT_TRUE(card);
    EXPECT_NEAR(card->bounds().center().x, 400, 1) << "centred";
    EXPECT_NEAR(card->bounds().center().y, 300, 1);

    h.press(Qt::Key_Right);
    EXPECT_EQ(h.text("tour-counter"), "2 of 3");
    EXPECT_TRUE(h.has("tour-back"));
    h.press(Qt::Key_Return);
    EXPECT_EQ(h.text("tour-next"), "Done");
    h.press(Qt::Key_Space);
    ASSERT_TRUE(h.run()) << "Done chains the workbench tour";
    EXPECT_EQ(h.run()->tour, TourId::Workbench);
    EXPECT_EQ(h.text("tour-counter"), "1 of 5");
    EXPECT_EQ(h.keys_seen(), 0) << "the tour kept every key";

    // Each card's spotlight sits 6 px around its control.
    for (size_t step = 0; step < WORKBENCH.size(); ++step) {
        ASSERT_EQ(h.pos(), step);
        const gui::Bounds control = WORKBENCH[step].bounds;
        EXPECT_EQ(h.tours().spot(),
            (Rect { control.origin.x - 6, control.origin.y - 6, control.size.width + 12,
                control.size.height + 12 }))
            << step;
        EXPECT_TRUE(h.has("tour-block-top"));
        h.click_next();
    }
    EXPECT_FALSE(h.run());
    EXPECT_FALSE(h.has("tour-layer"));
    EXPECT_EQ(read_text(h.file),
        "{\n  \"version\": 1,\n  \"welcome\": true,\n  \"announced\": false,\n  \"tours\": {\n"
        "    \"welcome\": 1,\n    \"workbench\": 1\n  },\n  \"quiet\": false\n}");
}

} // namespace
} // namespace onboarding::layer
