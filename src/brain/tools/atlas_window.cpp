// One atlas model alive in a window, to look at by hand (not part of the application): regions lit in
// turn, signals spreading, the camera turning slowly. With --screenshot, saves the X screen after two
// seconds and quits.
//   orvilan-atlas-window [--model human-atlas] [--screenshot shot.png]
#include "brain/rarar/render_canvas.hpp"
#include "brain/rarar/stage.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace palette = gui::kit::palette;

namespace {

using namespace rarar;

// Each tick advances the simulation by this fixed step, whatever time really passed between two
// timer calls.
constexpr float FRAME = 1.0f / 60.0f;
// The agents' colours, lighting two regions as a busy session does.

struct AtlasWindow : gui::Render<AtlasWindow> {
    std::shared_ptr<stage::RararStage> stage;
    render::PaintedCell painted = cell::make_shared<size_t>(size_t(0));
    render::MeterCell meter = cell::make_shared<perf::PerfMeter>();
    // Keeps what lasts from tick to tick, the camera and the glows; the signal dots are added to a
    // copy at each drawing.
    render::FrameInput input;
    int frame = 0;

    void tick()
    {
        // A new region is stimulated every 45 ticks, 0.75 s of simulated time. Frame 0 lights
        // region 0, frame 45 region 1, and the remainder wraps back to 0 after the last region.
        // The two colours alternate, because frame % 90 is 0 at frames 0 and 90 but 45 at frames
        // 45 and 135.
        if (frame % 45 == 0) {
            size_t region = size_t(frame / 45) % agent::REGION_COUNT;
            stage->sim.stimulate(
                stage->regions[region].second, 12, frame % 90 ? palette::CLAUDE : palette::CODEX, 1.0f);
        }
        stage->advance_with(true, FRAME);
        // The angle is computed from the frame number instead of being added up: frame 0 gives 20
        // degrees, frame 100 gives 35.
        input.camera.yaw_degrees = 20.0f + float(frame) * 0.15f;
        ++frame;
    }

    gui::AnyElement render(gui::Window&, gui::Context<AtlasWindow>&) override
    {
        render::FrameInput shown = input;
        shown.signals = stage->signal_dots();
        return gui::div().size_full().child(
            render::rarar_canvas(stage->scene, painted, meter, std::move(shown)));
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::string screenshot;
    auto model_id = models::BrainModelId::HumanRarar;
    // Stopping at index + 1 < argc keeps argv[index + 1] valid; an option standing last without a
    // value is ignored.
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "--screenshot") == 0)
            screenshot = argv[index + 1];
        if (std::strcmp(argv[index], "--model") == 0) {
            auto named = models::from_slug(argv[index + 1]);
            if (!named) {
                std::fprintf(stderr, "orvilan-atlas-window: no model is called \"%s\"\n", argv[index + 1]);
                return 2;
            }
            model_id = *named;
        }
    }
    auto model = models::load(model_id);
    if (!model) {
        std::fprintf(stderr, "orvilan-atlas-window: %s\n", model.error().text().c_str());
        return 1;
    }
    return gui::Application::run(argc, argv, [screenshot, shared = *model](gui::App& app) {
        gui::WindowOptions options;
        options.title = "ORVILAN atlas brain";
        options.bounds.restore = { { 0, 0 }, { 1100, 760 } };
        // Empty until the window's builder below has run; the timer needs the entity after
        // open_window returns, so it is kept out here.
        std::optional<gui::Entity<AtlasWindow>> view;
        auto window = app.open_window<AtlasWindow>(options, [&](gui::Window&, gui::App& cx) {
            view = cx.new_entity<AtlasWindow>([&](gui::Context<AtlasWindow>&) {
                AtlasWindow built;
                built.stage = std::make_shared<stage::RararStage>(shared);
                built.input.glows[size_t(agent::Region::Language)] = { 0.9f, palette::CLAUDE };
                built.input.glows[size_t(agent::Region::Visual)] = { 0.6f, palette::CODEX };
                return built;
            });
            return *view;
        });
        if (!window) {
            std::fprintf(stderr, "orvilan-atlas-window: %s\n", window.error().text().c_str());
            app.quit();
            return;
        }
        // The application object is the parent, so Qt deletes the timer with it.
        auto* timer = new QTimer(QGuiApplication::instance());
        QObject::connect(timer, &QTimer::timeout, [entity = *view, app]() mutable {
            entity.update(app, [](AtlasWindow& shown, gui::Context<AtlasWindow>& cx) {
                shown.tick();
                cx.notify();
            });
        });
        timer->start(16);
        if (screenshot.empty())
            return;
        // About 125 ticks of 16 ms fit into the two seconds, enough for the stimuli of frames 0,
        // 45 and 90.
        QTimer::singleShot(2000, [screenshot, app]() mutable {
            // Window id 0 stands for the whole screen, so anything covering this window is in the
            // picture too.
            QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            if (!shot.save(QString::fromStdString(screenshot)))
                std::fprintf(stderr, "orvilan-atlas-window: cannot save %s\n", screenshot.c_str());
            app.quit();
        });
    });
}
