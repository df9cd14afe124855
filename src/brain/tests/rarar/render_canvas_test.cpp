#include "brain/rarar/render_canvas.hpp"

#include "brain/rarar/stage.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/scene.hpp"
#include "gui/test/test_app.hpp"
#include "tiny_models.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace rarar::render {
namespace {

using geometry::Vec3;

// The canvas sits inside a black frame, so its origin is not the window's.
constexpr gui::Size WINDOW { 400, 300 };
const gui::Bounds CANVAS_AT { { 20, 10 }, { 360, 280 } };
const camera::Camera FACING { 45, 0, 0, 3, 1 };

/// Where a model point lands on screen under FACING.
gui::Point screen(Vec3 p)
{
    float f = CANVAS_AT.size.height / (2.0f * std::tan(22.5f * 3.14159265f / 180.0f));
    float depth = FACING.distance + p.z;
    return { CANVAS_AT.origin.x + CANVAS_AT.size.width / 2 + f * p.x / depth,
        CANVAS_AT.origin.y + CANVAS_AT.size.height / 2 - f * p.y / depth };
}

std::string hex(QColor color)
{
    return color.name().toStdString();
}

/// Within `tolerance` per channel of 0xRRGGBB.
::testing::AssertionResult close_to(QColor color, uint32_t rgb, int tolerance = 3)
{
    int want[3] = { int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF) };
    int got[3] = { color.red(), color.green(), color.blue() };
    for (int c = 0; c < 3; ++c)
        if (std::abs(want[c] - got[c]) > tolerance) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "#%06x", rgb);
            return ::testing::AssertionFailure() << hex(color) << " is not " << buffer;
        }
    return ::testing::AssertionSuccess();
}

/// Big opaque dots and wide opaque edges, so that single pixels can be probed.
Tuning probe_tuning(uint32_t point_color)
{
    Tuning tuning;
    tuning.point_size = 14;
    tuning.point_color = point_color;
    tuning.point_alpha = 1;
    tuning.edge_width = 6;
    tuning.edge_colors = { 0x00C000FF, 0x00C000FF, 0x00C000FF };
    return tuning;
}

/// The window drawn whole into an image of `format`, over magenta so that a pixel left out shows.
QImage whole_frame(gui::Window& window, gui::App& app, QImage::Format format, float scale)
{
    QImage image(int(WINDOW.width * scale), int(WINDOW.height * scale), format);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    window.draw_into(painter, scale, app);
    return image;
}

/// A box at the canvas's place in the window.
gui::Div at_canvas()
{
    return gui::div()
        .absolute()
        .left(gui::px(CANVAS_AT.origin.x))
        .top(gui::px(CANVAS_AT.origin.y))
        .w(gui::px(CANVAS_AT.size.width))
        .h(gui::px(CANVAS_AT.size.height));
}

/// A window whose one canvas draws the stage from `input` as it stands at each build, kept as `kept`; at
/// `dpr` when given, drawn once.
auto open_kept_stage(gui::test::TestApp& app, std::shared_ptr<stage::RararStage> stage,
    std::shared_ptr<FrameInput> input, KeptScene kept, std::optional<float> dpr)
{
    auto window = gui::test::open_scene(app, WINDOW, [stage, input, kept](gui::Window&, gui::App&) {
        return gui::AnyElement(
            gui::div()
                .size_full()
                .bg(gui::rgb(0x000000))
                .child(at_canvas().child(rarar_canvas(stage->scene, cell::make_shared<size_t>(size_t(0)),
                    cell::make_shared<perf::PerfMeter>(), *input, kept))));
    });
    window.window().set_recording(false);
    if (dpr)
        window.window().set_viewport(WINDOW, *dpr);
    app.advance(std::chrono::milliseconds(1));
    return window;
}

/// Repaints the stage's damage since the last frame from the ground the window holds: a ground goes back
/// when `restores` says so, and the window shows what a whole frame with the ground copied fresh shows.
void refresh_and_compare(gui::Window& window, gui::test::TestApp& app, stage::RararStage& stage,
    const KeptScene& kept, const FrameInput& input, float dpr, bool restores)
{
    std::optional<gui::Bounds> damage
        = stage.scene->read([&](const RararScene& scene) { return damage_for(kept, scene, input.signals); });
    ASSERT_TRUE(damage);
    const QImage& surface = *window.impl().surface;
    const uint64_t restored = window.impl().grounds_restored;
    window.refresh_canvas(kept.key, *damage);
    app.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(window.impl().grounds_restored > restored, restores);
    keep_ground(false);
    const QImage fresh = whole_frame(window, app.app(), surface.format(), dpr);
    keep_ground(true);
    EXPECT_TRUE(surface == fresh);
}

/// A view that draws a stage's scene the way the brain views do, with hover picked from real mouse moves.
struct AtlasView : gui::Render<AtlasView> {
    std::shared_ptr<stage::RararStage> stage;
    PaintedCell painted = cell::make_shared<size_t>(size_t(0));
    MeterCell meter = cell::make_shared<perf::PerfMeter>();
    FrameInput input;
    bool with_signals = false;
    std::optional<float> shown_width; // the canvas shows only this much of its width from the left

    gui::AnyElement render(gui::Window&, gui::Context<AtlasView>& cx) override
    {
        FrameInput frame = input;
        if (with_signals)
            frame.signals = stage->signal_dots();
        auto hover = cx.listener([](AtlasView& self, const gui::MouseMoveEvent& event, gui::Window&,
                                     gui::Context<AtlasView>& vcx) {
            std::optional<uint32_t> picked;
            self.stage->scene->try_read([&](const RararScene& scene) {
                picked = scene.pick({ event.position.x, event.position.y });
            });
            if (picked != self.input.hover) {
                self.input.hover = picked;
                vcx.notify();
            }
        });
        auto placed = at_canvas()
                          .on_mouse_move(std::move(hover))
                          .child(rarar_canvas(stage->scene, painted, meter, std::move(frame)));
        if (shown_width)
            placed = gui::div()
                         .absolute()
                         .left(gui::px(CANVAS_AT.origin.x))
                         .top(gui::px(CANVAS_AT.origin.y))
                         .w(gui::px(*shown_width))
                         .h(gui::px(CANVAS_AT.size.height))
                         .overflow_hidden()
                         .child(placed.left(gui::px(0)).top(gui::px(0)));
        return gui::div().size_full().bg(gui::rgb(0x000000)).child(std::move(placed));
    }
};

struct Harness {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<AtlasView>> entity;

    explicit Harness(models::SharedModel model, FrameInput input = { {}, {}, {}, FACING })
    {
        auto stage = std::make_shared<stage::RararStage>(std::move(model));
        window = app.open_window(WINDOW, [&](gui::Window&, gui::App& cx) {
            entity = cx.new_entity<AtlasView>([&](gui::Context<AtlasView>&) {
                AtlasView built;
                built.stage = stage;
                built.input = std::move(input);
                return built;
            });
            return *entity;
        });
        window->draw();
    }
    const AtlasView& state() { return entity->read(app.app()); }
    template <class F> void change(F&& f)
    {
        entity->update(app.app(), [&](AtlasView& view, gui::Context<AtlasView>& cx) {
            f(view);
            cx.notify();
        });
    }
    stage::RararStage& stage() { return *state().stage; }
    QColor at(gui::Point point, float scale = 1)
    {
        return gui::test::sample(window->render_image(scale), point);
    }
    size_t painted()
    {
        return state().painted->read([](const size_t& n) { return n; });
    }
};

models::SharedModel probe_line(uint32_t color = 0x4A8DFF)
{
    auto line = tiny::line();
    return tiny::model(line->id, *line->points, *line->edges, line->parcel_of, probe_tuning(color));
}

TEST(RararCanvas, PaintsBackgroundEdgesDotsSignalsAndRingAtBothScales)
{
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        FrameInput input { {}, {}, {}, FACING };
        input.glows[size_t(agent::Region::Motor)] = { 1.0f, 0xFF2020 }; // the middle point's region
        input.signals.push_back({ { 0, 0.3f, 0 }, 0xFFFF00, 1.0f, 1, 2 });
        input.signals.push_back({ { 0, 0.3f, 5 }, 0x00FFFF, 1.0f, 1, 2 }); // far behind: a speck elsewhere
        input.signals.push_back({ { 0, 0, -3 }, 0xFF00FF, 1.0f, 1, 2 }); // at the eye: not drawn
        Harness h(probe_line(), input);
        QImage image = h.window->render_image(scale);
        auto at = [&](gui::Point p) { return gui::test::sample(image, p); };

        EXPECT_TRUE(close_to(at({ 5, 5 }), 0x000000)) << "outside the canvas";
        EXPECT_TRUE(close_to(at({ 30, 20 }), BACKGROUND)) << "the canvas's own background";
        EXPECT_TRUE(close_to(at(screen({ -0.5f, 0, 0 })), 0x4A8DFF)) << "a resting dot";
        EXPECT_TRUE(close_to(at(screen({ 0, 0, 0 })), 0xFF2020)) << "a glowing dot takes its region's colour";
        // Glow 1 grows the dot by 80 %: 14 px becomes 25.2 px.
        EXPECT_TRUE(close_to(at({ screen({ 0, 0, 0 }).x, screen({ 0, 0, 0 }).y + 11 }), 0xFF2020));
        EXPECT_TRUE(close_to(at({ screen({ 0, 0, 0 }).x, screen({ 0, 0, 0 }).y + 14 }), BACKGROUND));
        EXPECT_TRUE(close_to(at(screen({ -0.25f, 0, 0 })), 0x00C000)) << "an edge between two dots";
        EXPECT_TRUE(close_to(at(screen({ 0, 0.3f, 0 })), 0xFFFF00)) << "a signal";
        EXPECT_EQ(h.painted(), 2u) << "the signal at the eye is not counted";
    }
}

TEST(RararCanvas, HoverRingFollowsRealMouseMoves)
{
    Harness h(probe_line());
    gui::Point middle = screen({ 0, 0, 0 });
    gui::Point right = screen({ 0.5f, 0, 0 });
    // Ring radius max(7 + 4, 10) = 11, a 1-pixel border inside it: the brightest device pixel straight above
    // the centre, 9 to 12 pixels up, is the ring's.
    auto ring_at = [&](gui::Point centre, float scale = 1) {
        QImage image = h.window->render_image(scale);
        QColor brightest(0, 0, 0);
        for (int y = int(std::floor((centre.y - 12) * scale)); y < int(std::ceil((centre.y - 9) * scale));
             ++y) {
            QColor c = image.pixelColor(int(centre.x * scale), y);
            if (c.red() > brightest.red())
                brightest = c;
        }
        return brightest;
    };
    auto ring_probe = [](gui::Point centre) { return gui::Point { centre.x, centre.y - 10.5f }; };

    EXPECT_TRUE(close_to(h.at(ring_probe(middle)), BACKGROUND));
    h.window->mouse_move({ middle.x + 9, middle.y + 3 }); // within the 10-pixel pick radius
    EXPECT_EQ(h.state().input.hover, 1u);
    for (float scale : { 1.0f, 2.0f }) {
        QColor ring = ring_at(middle, scale);
        EXPECT_GT(ring.red(), 180) << hex(ring) << " at scale " << scale;
        EXPECT_GT(ring.blue(), 180) << hex(ring);
        EXPECT_TRUE(close_to(ring_at(right, scale), BACKGROUND));
    }

    h.window->mouse_move({ right.x - 3, right.y });
    EXPECT_EQ(h.state().input.hover, 2u);
    EXPECT_TRUE(close_to(h.at(ring_probe(middle)), BACKGROUND));
    EXPECT_GT(ring_at(right).red(), 180);

    h.window->mouse_move({ 200, 40 }); // far from every dot
    EXPECT_FALSE(h.state().input.hover);
}

/// One triangle facing the camera at z = −0.5, covering the middle of the canvas.
models::SharedModel behind_glass()
{
    auto mesh = std::make_shared<const fixture::SurfaceMesh>(
        fixture::SurfaceMesh { { { -0.9f, -0.9f, -0.5f }, { -0.9f, 0.9f, -0.5f }, { 0.9f, -0.9f, -0.5f } },
            { { 0, 1, 2 } }, { 0 } });
    std::vector<fixture::Parcel> parcels
        = { { "P", "P", "Parcel", agent::bit(agent::Region::Visual), 0, 0 } };
    auto model = tiny::model(models::BrainModelId::HumanRarar,
        { { -0.3f, -0.3f, 0.5f }, { -0.3f, -0.3f, -0.8f } }, {}, { 2, 2 }, probe_tuning(0xFFFFFF));
    auto with_surface = std::make_shared<models::BrainModel>(*model);
    with_surface->surface = std::make_shared<const surface::Surface>(surface::Surface::create(mesh, parcels));
    return with_surface;
}

uint32_t run_color(const RararScene& scene, const surface::Glows& glows)
{
    const auto& frame = *scene.geometry()->surface_frame;
    auto runs = scene.surface()->runs(frame, surface::PaintState::from(glows, BACKGROUND, 1));
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? 0 : runs[0].color;
}

TEST(RararCanvas, SurfaceHidesWhatLiesBehindItAndKeepsItsPathsOnceTheStateRepeats)
{
    Harness h(behind_glass());
    auto scene = h.stage().scene;
    uint32_t plain = scene->read([](const RararScene& s) { return run_color(s, {}); });
    gui::Point inside = screen({ -0.6f, -0.6f, -0.5f });
    for (float scale : { 1.0f, 2.0f })
        EXPECT_TRUE(close_to(h.at(inside, scale), plain)) << scale;
    EXPECT_TRUE(close_to(h.at(screen({ 0.6f, 0.6f, -0.5f })), BACKGROUND)) << "beyond the triangle's edge";
    EXPECT_TRUE(close_to(h.at(screen({ -0.3f, -0.3f, 0.5f })), plain)) << "the point behind is hidden";
    EXPECT_TRUE(close_to(h.at(screen({ -0.3f, -0.3f, -0.8f })), 0xFFFFFF)) << "the point in front shows";

    auto kept = [&] {
        return scene->read([](const RararScene& s) { return s.geometry()->surface_frame->cache.kept(); });
    };
    // Where the ground is not kept (seen through, on fractional pixels), the surface keeps its own pixels.
    keep_ground(false);
    h.window->draw();
    // Every draw above painted the same state: the paths are kept and reused as they are.
    auto first = kept();
    ASSERT_TRUE(first);
    h.window->draw();
    EXPECT_EQ(kept(), first);

    // A region glow changes the colour: streamed once, kept when it repeats.
    h.change([](AtlasView& view) { view.input.glows[size_t(agent::Region::Visual)] = { 1.0f, 0x00FF00 }; });
    uint32_t lit = scene->read([&](const RararScene& s) { return run_color(s, h.state().input.glows); });
    EXPECT_NE(lit, plain);
    EXPECT_TRUE(close_to(h.at(inside), lit));
    EXPECT_FALSE(kept());
    EXPECT_TRUE(close_to(h.at(inside), lit));
    EXPECT_TRUE(kept());
    keep_ground(true);
}

TEST(RararCanvas, AStreamedSurfaceLooksAlikeOnEveryKindOfImageAndStaysInsideTheCanvas)
{
    // Zoomed in, the triangle reaches past every side of the canvas.
    Harness h(behind_glass(), { {}, {}, {}, { 45, 0, 0, 1, 1 } });
    auto scene = h.stage().scene;
    gui::Point corner { CANVAS_AT.origin.x + 4, CANVAS_AT.origin.y + 4 }; // inside the triangle
    const std::pair<QImage::Format, const char*> formats[] = {
        { QImage::Format_ARGB32_Premultiplied, "written in place" },
        { QImage::Format_RGB32, "written in place, opaque image" },
        { QImage::Format_RGB888, "filled apart and blended over" },
    };
    int step = 0;
    for (const auto& [format, how] : formats)
        for (float scale : { 1.0f, 2.0f }) {
            SCOPED_TRACE(std::string(how) + " at scale " + std::to_string(scale));
            // A new glow level every time, so that every draw streams the runs instead of keeping them.
            float glow = float(++step) / 8.0f;
            h.change([&](AtlasView& view) {
                view.input.glows[size_t(agent::Region::Visual)] = { glow, 0x00FF00 };
            });
            QImage image(int(WINDOW.width * scale), int(WINDOW.height * scale), format);
            image.setDevicePixelRatio(scale);
            QPainter painter(&image);
            h.window->window().draw_into(painter, scale, h.app.app());
            painter.end();
            uint32_t lit
                = scene->read([&](const RararScene& s) { return run_color(s, h.state().input.glows); });
            EXPECT_FALSE(
                scene->read([](const RararScene& s) { return s.geometry()->surface_frame->cache.kept(); }));
            EXPECT_TRUE(close_to(gui::test::sample(image, corner), lit));
            EXPECT_TRUE(close_to(gui::test::sample(image, { 150, 200 }), lit)) << "below left of the middle";
            EXPECT_TRUE(close_to(gui::test::sample(image, { 5, 5 }), 0x000000))
                << "the frame around the canvas";
            EXPECT_TRUE(close_to(gui::test::sample(image, { 10, 295 }), 0x000000));
        }
}

TEST(RararCanvas, EdgeLinesAreBuiltOncePerProjection)
{
    Harness h(probe_line());
    auto scene = h.stage().scene;
    auto band_path = [&] {
        return scene->read([](const RararScene& s) { return s.geometry()->edge_paths.at(0).kept; });
    };
    auto built = band_path();
    ASSERT_TRUE(built);
    h.window->draw();
    EXPECT_EQ(band_path(), built);

    h.change([](AtlasView& view) { view.input.camera.yaw_degrees = 30; });
    h.window->draw();
    EXPECT_NE(band_path(), built) << "a new projection gets new lines";
    EXPECT_TRUE(band_path());
}

TEST(RararCanvas, AFrameFromTheKeptGroundShowsWhatAFreshOneShows)
{
    // Turned, so that the wide edges run slanted and their antialiased rims show any difference.
    FrameInput input { {}, {}, {}, { 45, 30, 20, 3, 1 } };
    input.glows[size_t(agent::Region::Motor)] = { 0.5f, 0xFF2020 };
    input.signals.push_back({ { -0.2f, 0, 0 }, 0xFFFF00, 1.0f, 1, 2 }); // on an edge
    input.hover = 1;
    Harness h(probe_line(), input);
    auto scene = h.stage().scene;
    auto ground = [&] { return scene->read([](const RararScene& s) { return s.geometry()->kept_ground; }); };
    auto frame = [&](QImage::Format format, float scale) {
        return whole_frame(h.window->window(), h.app.app(), format, scale);
    };
    for (QImage::Format format : { QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32 })
        for (float scale : { 1.0f, 2.0f }) {
            SCOPED_TRACE(std::to_string(int(format)) + " at scale " + std::to_string(scale));
            keep_ground(false);
            const QImage fresh = frame(format, scale);
            keep_ground(true);
            const QImage made = frame(format, scale);
            const auto kept = ground();
            ASSERT_TRUE(kept) << "an opaque ground on whole pixels is kept";
            const QImage copied = frame(format, scale);
            EXPECT_EQ(ground(), kept) << "the same projection and scale copy what they kept";
            EXPECT_TRUE(made == fresh) << "the frame that keeps the ground";
            EXPECT_TRUE(copied == fresh) << "the frame that copies it";
        }

    // What moves over the ground is drawn over the copy: signals, dots that glow, the hover ring.
    frame(QImage::Format_RGB32, 1);
    const auto kept = ground();
    h.change([](AtlasView& view) {
        view.input.glows[size_t(agent::Region::Motor)] = { 1.0f, 0x20FF20 };
        view.input.hover = 2;
        view.with_signals = false;
    });
    const QImage moved = frame(QImage::Format_RGB32, 1);
    EXPECT_EQ(ground(), kept);
    keep_ground(false);
    EXPECT_TRUE(moved == frame(QImage::Format_RGB32, 1));
    keep_ground(true);

    h.change([](AtlasView& view) { view.input.camera.yaw_degrees = 50; });
    h.window->draw();
    EXPECT_NE(ground(), kept) << "a new projection draws its ground again";
}

TEST(RararCanvas, DotsThatHoldStillComeWithTheKeptGroundAndShowWhatAFreshFrameShows)
{
    FrameInput input { {}, {}, {}, { 45, 30, 20, 3, 1 } };
    input.glows[size_t(agent::Region::Motor)] = { 0.5f, 0xFF2020 }; // a glowing dot, larger and tinted
    input.signals.push_back({ { -0.2f, 0, 0 }, 0xFFFF00, 1.0f, 1, 2 });
    input.hover = 0;
    Harness h(probe_line(), input);
    gui::Window& window = h.window->window();
    auto frame
        = [&](QImage::Format format, float scale) { return whole_frame(window, h.app.app(), format, scale); };
    auto fresh = [&](QImage::Format format, float scale) {
        keep_ground(false);
        QImage image = frame(format, scale);
        keep_ground(true);
        EXPECT_FALSE(dots_came_kept());
        return image;
    };
    for (QImage::Format format : { QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32 })
        for (float scale : { 1.0f, 2.0f }) {
            SCOPED_TRACE(std::to_string(int(format)) + " at scale " + std::to_string(scale));
            const QImage expected = fresh(format, scale);
            // A frame that sees the dots of the last one again keeps them on the ground; the next copies
            // them.
            const bool kept[] = { false, true, true };
            for (int index = 0; index < 3; ++index) {
                EXPECT_TRUE(frame(format, scale) == expected) << "frame " << index;
                // The first may follow a frame of the same dots.
                EXPECT_TRUE(index == 0 || dots_came_kept()) << "frame " << index;
            }
            // A glow that moves changes the dots: drawn over the ground again until they hold still.
            h.change([](AtlasView& view) { view.input.glows[size_t(agent::Region::Motor)].first = 0.8f; });
            const QImage brighter = fresh(format, scale);
            EXPECT_FALSE(brighter == expected);
            for (int index = 0; index < 3; ++index) {
                EXPECT_TRUE(frame(format, scale) == brighter) << "brighter frame " << index;
                EXPECT_EQ(dots_came_kept(), kept[index]) << "brighter frame " << index;
            }
            h.change([](AtlasView& view) { view.input.glows[size_t(agent::Region::Motor)].first = 0.5f; });
        }

    // Dots made anew twice with no frame over the kept ground between: the set it compares with is not
    // written over, or it would take the newest dots for those it kept.
    for (int index = 0; index < 3; ++index)
        frame(QImage::Format_RGB32, 1);
    EXPECT_TRUE(dots_came_kept());
    h.change([](AtlasView& view) { view.input.glows[size_t(agent::Region::Motor)].first = 0.8f; });
    fresh(QImage::Format_RGB32, 1);
    h.change([](AtlasView& view) { view.input.glows[size_t(agent::Region::Motor)].first = 0.3f; });
    const QImage dimmer = frame(QImage::Format_RGB32, 1);
    EXPECT_TRUE(dimmer == fresh(QImage::Format_RGB32, 1));
    h.change([](AtlasView& view) { view.input.glows[size_t(agent::Region::Motor)].first = 0.5f; });

    // Dots kept while a panel hid part of the stage do not stand for the whole stage once it shows.
    const QImage whole = fresh(QImage::Format_RGB32, 1);
    h.change([](AtlasView& view) { view.shown_width = CANVAS_AT.size.width / 2; });
    for (int index = 0; index < 3; ++index)
        frame(QImage::Format_RGB32, 1);
    EXPECT_TRUE(dots_came_kept());
    h.change([](AtlasView& view) { view.shown_width.reset(); });
    EXPECT_TRUE(frame(QImage::Format_RGB32, 1) == whole);

    // A frame that repaints only around what moved (the signal and the hover ring) over the last frame's
    // pixels shows what a whole fresh one shows, the kept dots under a clip on whole pixels included.
    const gui::Bounds area { { 100, 60 }, { 200, 180 } };
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        window.set_viewport(WINDOW, scale);
        for (int index = 0; index < 3; ++index)
            window.draw(h.app.app());
        h.change([](AtlasView& view) {
            view.input.signals.front().position = { 0.2f, 0.05f, 0 };
            view.input.hover = 1;
        });
        window.draw(h.app.app(), area);
        EXPECT_TRUE(dots_came_kept());
        const QImage damaged = *window.impl().surface;
        keep_ground(false);
        window.draw(h.app.app());
        keep_ground(true);
        EXPECT_TRUE(damaged == *window.impl().surface);
        h.change([&](AtlasView& view) { view.input = input; });
    }
}

TEST(RararCanvas, TheHumanSurfaceKeptWithTheGroundShowsWhatAFreshFrameShows)
{
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    FrameInput input { {}, {}, {}, { 36, 200, -10, 6, 1 } };
    input.signals.push_back({ { 0.1f, 0.2f, -0.6f }, 0xFFFF00, 1.0f, 1, 2 });
    input.signals.push_back({ { -0.3f, 0.0f, 0.0f }, 0x00FFFF, 0.5f, 1, 2 }); // inside: hidden
    Harness h(*human, input);
    gui::Window& window = h.window->window();
    auto scene = h.stage().scene;
    auto ground = [&] { return scene->read([](const RararScene& s) { return s.geometry()->kept_ground; }); };
    auto frame
        = [&](QImage::Format format, float scale) { return whole_frame(window, h.app.app(), format, scale); };
    // Two glows that tint different faces (language and motor parcels).
    auto glow = [&](float language) {
        h.change([&](AtlasView& view) {
            view.input.glows[size_t(agent::Region::Language)] = { language, 0xD97757 };
            view.input.glows[size_t(agent::Region::Motor)] = { 1.0f - language, 0x8FB8FF };
        });
    };
    for (QImage::Format format : { QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32 })
        for (float scale : { 1.0f, 2.0f }) {
            SCOPED_TRACE(std::to_string(int(format)) + " at scale " + std::to_string(scale));
            keep_ground(false);
            glow(0.9f);
            const QImage bright = frame(format, scale);
            glow(0.2f);
            const QImage dim = frame(format, scale);
            keep_ground(true);
            ASSERT_FALSE(bright == dim);
            // A state drawn once is drawn straight while nothing is kept; seen again it goes into the kept
            // ground, which the frames after copy, the dots with it once they repeat; every state after is
            // recoloured in the kept ground in place.
            struct Step {
                float language;
                bool copied; // the dots came with the kept ground
            };
            const Step steps[] = { { 0.9f, false }, { 0.9f, false }, { 0.9f, true }, { 0.9f, true },
                { 0.2f, false }, { 0.9f, false }, { 0.9f, true }, { 0.2f, false }, { 0.2f, true },
                { 0.2f, true }, { 0.2f, true } };
            int index = 0;
            for (const Step& step : steps) {
                SCOPED_TRACE("step " + std::to_string(index++));
                glow(step.language);
                EXPECT_TRUE(frame(format, scale) == (step.language > 0.5f ? bright : dim));
                EXPECT_EQ(dots_came_kept(), step.copied);
            }
            EXPECT_TRUE(ground());
        }

    // A frame that repaints only around a signal that moved, over the kept ground on whole pixels, shows
    // what a whole fresh one shows.
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        window.set_viewport(WINDOW, scale);
        for (int index = 0; index < 4; ++index)
            window.draw(h.app.app());
        ASSERT_TRUE(ground());
        h.change([](AtlasView& view) { view.input.signals.front().position = { 0.15f, 0.1f, -0.6f }; });
        window.draw(h.app.app(), gui::Bounds { { 120, 80 }, { 160, 140 } });
        const QImage damaged = *window.impl().surface;
        keep_ground(false);
        window.draw(h.app.app());
        keep_ground(true);
        EXPECT_TRUE(damaged == *window.impl().surface);
        h.change([&](AtlasView& view) { view.input.signals = input.signals; });
    }
}

TEST(RararCanvas, RepaintedAloneWhereWhatMovesWasAndGoesItShowsWhatAWholeFrameShows)
{
    constexpr uint64_t KEY = 9;
    struct Step {
        const char* what;
        std::function<void(FrameInput&)> change;
    };
    const std::vector<Step> steps {
        { "a signal moves",
            [](FrameInput& in) {
                in.signals[0].position = { 0.3f, 0.1f, 0 };
            } },
        { "a signal comes",
            [](FrameInput& in) {
                in.signals.push_back({ { -0.5f, -0.3f, 0 }, 0x00FFFF, 1, 0, 1 });
            } },
        { "a glow rises",
            [](FrameInput& in) {
                in.glows[size_t(agent::Region::Visual)] = { 1.0f, 0x00FF00 };
            } },
        { "a glow fades", [](FrameInput& in) { in.glows[size_t(agent::Region::Visual)].first = 0.4f; } },
        { "the signals go out", [](FrameInput& in) { in.signals.clear(); } },
    };
    for (auto [name, model] :
        { std::pair { "dots and edges", probe_line() }, std::pair { "a surface", behind_glass() } })
        for (float dpr : { 1.0f, 2.0f }) {
            SCOPED_TRACE(std::string(name) + " at dpr " + std::to_string(dpr));
            gui::test::TestApp app;
            auto stage = std::make_shared<stage::RararStage>(model);
            auto input = std::make_shared<FrameInput>(FrameInput { {}, {}, {}, { 45, 20, 10, 3, 1 } });
            input->signals.push_back({ { -0.2f, 0, 0 }, 0xFFFF00, 1.0f, 1, 2 });
            KeptScene kept;
            kept.key = KEY;
            kept.live = [input](FrameInput& shown) { shown = *input; };
            auto window = open_kept_stage(app, stage, input, kept, dpr);
            const QImage& surface = *window.window().impl().surface;
            for (const Step& step : steps) {
                SCOPED_TRACE(step.what);
                step.change(*input);
                std::optional<gui::Bounds> damage = stage->scene->read(
                    [&](const RararScene& scene) { return damage_for(kept, scene, input->signals); });
                ASSERT_TRUE(damage);
                uint64_t alone = window.window().canvas_frames();
                window.window().refresh_canvas(KEY, *damage);
                app.advance(std::chrono::milliseconds(20));
                EXPECT_EQ(window.window().canvas_frames(), alone + 1);
                QImage repainted = surface.copy();
                window.window().refresh();
                app.advance(std::chrono::milliseconds(20));
                EXPECT_TRUE(repainted == surface);
            }
        }
}

// Frame after frame the window's pixels hold the stage's last paint, and the ground goes back only where
// that paint's discs were: each frame must show what a fresh frame (the ground copied whole) shows, as the
// dots move, hold still (the ground then holds them too) and move again.
TEST(RararCanvas, FramesOverTheHeldGroundShowWhatAFreshFrameShows)
{
    constexpr uint64_t KEY = 9;
    struct Step {
        const char* what;
        std::function<void(FrameInput&)> change;
        bool restores; // copies back only the stale part of the ground
    };
    const std::vector<Step> steps {
        { "a signal moves over dots that hold still",
            [](FrameInput& in) {
                in.signals[0].position = { 0.3f, 0.1f, 0 };
            },
            false },
        { "it moves again",
            [](FrameInput& in) {
                in.signals[0].position = { 0.1f, -0.2f, 0 };
            },
            true },
        { "the pointer rings a dot", [](FrameInput& in) { in.hover = 1; }, true },
        { "a glow rises: the dots change",
            [](FrameInput& in) {
                in.glows[size_t(agent::Region::Motor)] = { 1.0f, 0x00FF00 };
            },
            false },
        { "it eases", [](FrameInput& in) { in.glows[size_t(agent::Region::Motor)].first = 0.7f; }, true },
        { "it eases on, the ring goes",
            [](FrameInput& in) {
                in.glows[size_t(agent::Region::Motor)].first = 0.5f;
                in.hover.reset();
            },
            true },
        // The dots held still since the last frame: the ground with them on it comes in.
        { "the signals go out", [](FrameInput& in) { in.signals.clear(); }, false },
        { "a signal comes",
            [](FrameInput& in) {
                in.signals.push_back({ { -0.5f, -0.3f, 0 }, 0x00FFFF, 1, 0, 1 });
            },
            true },
    };
    for (float dpr : { 1.0f, 2.0f }) {
        SCOPED_TRACE("dpr " + std::to_string(dpr));
        gui::test::TestApp app;
        auto stage = std::make_shared<stage::RararStage>(probe_line());
        auto input = std::make_shared<FrameInput>(FrameInput { {}, {}, {}, { 45, 20, 10, 3, 1 } });
        input->glows[size_t(agent::Region::Motor)] = { 0.5f, 0xFF2020 };
        input->signals.push_back({ { -0.2f, 0, 0 }, 0xFFFF00, 1.0f, 1, 2 });
        KeptScene kept;
        kept.key = KEY;
        kept.live = [input](FrameInput& shown) { shown = *input; };
        auto window = open_kept_stage(app, stage, input, kept, dpr);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.change(*input);
            refresh_and_compare(window.window(), app, *stage, kept, *input, dpr, step.restores);
        }
    }
}

// A glow that moves recolours the surface within the kept ground in place: the window goes on holding the
// rest of it, and copies back only the recoloured stretches and where the last frame's discs went.
TEST(RararCanvas, ASurfaceRecolouredInPlaceKeepsTheHeldGroundAndShowsWhatAFreshFrameShows)
{
    constexpr uint64_t KEY = 11;
    for (float dpr : { 1.0f, 2.0f }) {
        SCOPED_TRACE("dpr " + std::to_string(dpr));
        gui::test::TestApp app;
        auto stage = std::make_shared<stage::RararStage>(behind_glass());
        auto input = std::make_shared<FrameInput>(FrameInput { {}, {}, {}, { 45, 20, 10, 3, 1 } });
        input->glows[size_t(agent::Region::Visual)] = { 0.5f, 0xFF2020 };
        input->signals.push_back({ { -0.2f, 0, -0.8f }, 0xFFFF00, 1.0f, 1, 2 });
        KeptScene kept;
        kept.key = KEY;
        kept.live = [input](FrameInput& shown) { shown = *input; };
        auto window = open_kept_stage(app, stage, input, kept, dpr);
        // The first state is drawn straight; seen again it goes into a new kept ground, with the dots that
        // held still. Each state after is recoloured there in place: the ground without the dots (which
        // change with the glow) comes in whole once, then only its stale part, until the dots hold still.
        struct Step {
            float glow;
            float signal_x;
            bool restores; // copies back only the stale part of the ground
        };
        const Step steps[] = { { 0.5f, -0.1f, false }, { 0.5f, 0.0f, false }, { 0.9f, 0.1f, false },
            { 0.2f, 0.1f, true }, { 0.9f, 0.2f, true }, { 0.9f, 0.3f, false } };
        int index = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            input->glows[size_t(agent::Region::Visual)].first = step.glow;
            input->signals[0].position.x = step.signal_x;
            refresh_and_compare(window.window(), app, *stage, kept, *input, dpr, step.restores);
        }
    }
}

/// A paint device that hands its painting over to an image, as a window hands its own to its backing store.
class HandedOver final : public QPaintDevice {
public:
    explicit HandedOver(QImage& image)
        : m_image(image)
    {
    }
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_image.width();
        case PdmHeight:
            return m_image.height();
        case PdmWidthMM:
            return m_image.widthMM();
        case PdmHeightMM:
            return m_image.heightMM();
        case PdmNumColors:
            return m_image.colorCount();
        case PdmDepth:
            return m_image.depth();
        case PdmDpiX:
            return m_image.logicalDpiX();
        case PdmDpiY:
            return m_image.logicalDpiY();
        case PdmPhysicalDpiX:
            return m_image.physicalDpiX();
        case PdmPhysicalDpiY:
            return m_image.physicalDpiY();
        case PdmDevicePixelRatio:
            return int(m_image.devicePixelRatio());
        case PdmDevicePixelRatioScaled:
            return int(m_image.devicePixelRatio() * devicePixelRatioFScale());
        }
        return 0;
    }
    QPaintDevice* redirected(QPoint*) const override { return &m_image; }

private:
    QImage& m_image;
};

TEST(RararCanvas, AStreamedSurfaceGoesStraightIntoTheImageAWindowsPainterHandsItsPaintingTo)
{
    Harness h(behind_glass(), { {}, {}, {}, { 45, 0, 0, 1, 1 } });
    int step = 0;
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        auto frame = [&](bool handed_over) {
            // A new glow level every time: every draw streams the surface.
            float glow = float(++step) / 8.0f;
            h.change([&](AtlasView& view) {
                view.input.glows[size_t(agent::Region::Visual)] = { glow, 0x00FF00 };
            });
            QImage image(
                int(WINDOW.width * scale), int(WINDOW.height * scale), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::magenta);
            HandedOver device(image);
            QPainter painter;
            if (handed_over)
                painter.begin(&device);
            else
                painter.begin(&image);
            h.window->window().draw_into(painter, scale, h.app.app());
            painter.end();
            EXPECT_TRUE(surface_went_in_place());
            return std::pair { image, glow };
        };
        auto [straight, first] = frame(false);
        auto [handed, second] = frame(true);
        // The same glow again, straight, to compare with.
        step -= 1;
        auto [again, same] = frame(false);
        ASSERT_EQ(same, second);
        EXPECT_TRUE(handed == again);
        EXPECT_FALSE(straight == again) << "each glow shows";
    }
}

TEST(RararCanvas, AStreamedSurfaceOverTwoAreasApartLeavesThePixelsBetweenThemAlone)
{
    // The surface fills the canvas; a new glow is painted into two areas far apart, which the window
    // clips to as two rectangles: what lies between them keeps the last frame's colour.
    gui::test::TestApp app;
    auto stage = std::make_shared<stage::RararStage>(behind_glass());
    auto input = std::make_shared<FrameInput>(FrameInput { {}, {}, {}, { 45, 0, 0, 1, 1 } });
    KeptScene kept;
    kept.key = 13;
    kept.live = [input](FrameInput& shown) { shown = *input; };
    auto window = open_kept_stage(app, stage, input, kept, std::nullopt);
    const QImage& surface = *window.window().impl().surface;
    auto lit
        = [&] { return stage->scene->read([&](const RararScene& s) { return run_color(s, input->glows); }); };
    const uint32_t before = lit();
    const gui::Point left { 55, 255 }, between { 130, 255 }, right { 205, 255 };
    for (gui::Point at : { left, between, right })
        ASSERT_TRUE(close_to(gui::test::sample(surface, at), before)) << at.x << ", " << at.y;
    input->glows[size_t(agent::Region::Visual)] = { 0.9f, 0x00FF00 };
    const uint32_t after = lit();
    ASSERT_FALSE(close_to(QColor(QRgb(before)), after, 20));
    EXPECT_TRUE(surface_went_in_place()) << "under one rectangle";
    window.window().refresh_area({ { 30, 230 }, { 50, 50 } });
    window.window().refresh_area({ { 180, 230 }, { 50, 50 } });
    app.advance(std::chrono::milliseconds(20));
    EXPECT_FALSE(surface_went_in_place());
    EXPECT_TRUE(close_to(gui::test::sample(surface, left), after));
    EXPECT_TRUE(close_to(gui::test::sample(surface, right), after));
    EXPECT_TRUE(close_to(gui::test::sample(surface, between), before)) << "not asked for";
}

// A canvas built with its frame input is painted again, from what it was built with, when the window
// repaints a kept canvas lying over it: that second paint must still show the signals.
TEST(RararCanvas, ABuiltCanvasPaintedAgainUnderAKeptOneShowsWhatAWholeFrameShows)
{
    constexpr uint64_t KEY = 11;
    gui::test::TestApp app;
    auto stage = std::make_shared<stage::RararStage>(probe_line());
    FrameInput input { {}, {}, {}, { 45, 20, 10, 3, 1 } };
    input.signals.push_back({ { -0.2f, 0, 0 }, 0xFFFF00, 1.0f, 1, 2 });
    input.signals.push_back({ { 0.3f, 0.1f, 0 }, 0x00FFFF, 1.0f, 1, 2 });
    auto tint = std::make_shared<uint32_t>(0xFF000040);
    auto window = gui::test::open_scene(app, WINDOW, [&, stage, tint](gui::Window&, gui::App&) {
        return gui::AnyElement(
            gui::div()
                .size_full()
                .bg(gui::rgb(0x000000))
                .child(at_canvas().child(rarar_canvas(stage->scene, cell::make_shared<size_t>(size_t(0)),
                    cell::make_shared<perf::PerfMeter>(), input)))
                .child(at_canvas().child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
                    [tint](gui::Bounds bounds, int&, gui::Window& on, gui::App&) {
                        on.keep_canvas(KEY, false);
                        on.paint_quad(gui::fill(bounds, gui::rgba(*tint)));
                    }).size_full())));
    });
    window.window().set_recording(false);
    app.advance(std::chrono::milliseconds(1));
    const QImage& surface = *window.window().impl().surface;
    for (uint32_t next : { 0xFF00FF30u, 0x00FF0020u }) {
        *tint = next;
        uint64_t replays = window.window().replay_frames();
        window.window().refresh_canvas(KEY, CANVAS_AT);
        app.advance(std::chrono::milliseconds(20));
        ASSERT_EQ(window.window().replay_frames(), replays + 1);
        QImage replayed = surface.copy();
        window.window().refresh();
        app.advance(std::chrono::milliseconds(20));
        EXPECT_TRUE(replayed == surface);
    }
}

TEST(RararCanvas, EachPaintCountsOneFrameAndItsTimeOnTheMeter)
{
    Harness h(probe_line());
    auto frames = [&] { return h.state().meter->read([](const perf::PerfMeter& m) { return m.frames; }); };
    uint32_t before = frames();
    EXPECT_GE(before, 1u);
    h.window->draw();
    h.window->draw();
    EXPECT_EQ(frames(), before + 2);
    auto meter = h.state().meter->read([](const perf::PerfMeter& m) { return m; });
    EXPECT_GT(meter.busy.count(), 0);
    auto kept = h.stage().scene->read([](const RararScene& s) { return s.frame_input(); });
    ASSERT_TRUE(kept) << "the last input stays with the scene for hit tests";
    EXPECT_EQ(kept->camera, FACING);
}

/// Morph from three red dots on a line into two green dots on a column.
struct MorphCase {
    const char* name;
    float seconds; // since the switch
    std::vector<std::pair<Vec3, uint32_t>> probes; // point and expected colour
};

TEST(RararCanvas, MorphFramesCrossFadeFromTheOldModelToTheNew)
{
    auto red = probe_line(0xFF3030);
    // Uneven, so that every nearest-point pairing is unique: both new points start at the origin and every
    // ghost heads for (0, −0.5, 0).
    auto green = tiny::model(models::BrainModelId::Neural, { { 0, -0.5f, 0 }, { 0, 0.6f, 0 } }, { { 0, 1 } },
        { 1, 0 }, probe_tuning(0x30FF30));
    // Halfway alpha over the background: round(c/2 + bg/2).
    auto half = [](uint32_t c) {
        auto mix = [&](int shift) {
            return uint32_t(
                std::lround((double(c >> shift & 0xFF) + double(BACKGROUND >> shift & 0xFF)) / 2));
        };
        return mix(16) << 16 | mix(8) << 8 | mix(0);
    };
    const MorphCase cases[] = {
        { "0 s: the old dots as ghosts, the new ones invisible", 0,
            { { { -0.5f, 0, 0 }, 0xFF3030 }, { { 0.5f, 0, 0 }, 0xFF3030 }, { { 0, 0.6f, 0 }, BACKGROUND },
                { { 0, 0.3f, 0 }, BACKGROUND } } },
        { "0.4 s: eased halfway, both at half opacity", 0.4f,
            { { { 0, 0.3f, 0 }, half(0x30FF30) }, { { -0.25f, -0.25f, 0 }, half(0xFF3030) },
                { { -0.5f, 0, 0 }, BACKGROUND } } },
        { "0.8 s: settled on the new model", 0.8f,
            { { { 0, 0.6f, 0 }, 0x30FF30 }, { { 0, -0.5f, 0 }, 0x30FF30 }, { { -0.5f, 0, 0 }, BACKGROUND },
                { { 0.25f, -0.25f, 0 }, BACKGROUND } } },
    };
    for (const MorphCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(red);
        h.stage().switch_to(green);
        for (float done = 0; done < c.seconds - 1e-6f;) {
            float dt = std::min(1.0f / 60.0f, c.seconds - done);
            h.stage().advance_with(false, dt);
            done += dt;
        }
        for (float scale : { 1.0f, 2.0f })
            for (const auto& [point, color] : c.probes)
                EXPECT_TRUE(close_to(h.at(screen(point), scale), color, 4))
                    << point.x << ", " << point.y << " at scale " << scale;
    }
}

} // namespace
} // namespace rarar::render
