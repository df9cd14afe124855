/*
 * Checks the brain canvas from the geometry up to finished pixels: curve fitting, the projection
 * cache, zoom, then painting, partial repaints and hover picking. A fixture goes into a cache,
 * whose snapshot for given bounds, camera, viewport and scale holds the static projection; drawing
 * paints that once into a layer and puts the signals on top. Most painting tests either sample
 * single pixels or paint one frame in two ways and demand equal images. Where the blending switch
 * is turned off for a reference frame, it is turned on again afterwards, because it outlives the
 * painter and would carry over into later tests.
 */
#include "brain/render/canvas.hpp"

#include "gui/platform/window_detail.hpp"
#include "gui/test/scene.hpp"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace render {
namespace {

using fixture::Fixture;
using fixture::SignalVisual;
using geometry::Vec3;
using gui::Bounds;
using gui::Point;

// The fixture is built on the first call and shared from then on, so the tests that use it do not
// load it again. It is const because the caches of several tests hold the same object.
const std::shared_ptr<const Fixture>& embedded_fixture()
{
    static const std::shared_ptr<const Fixture> FIXTURE
        = std::make_shared<Fixture>(Fixture::embedded().value());
    return FIXTURE;
}

/// The live_signals a stimulus shows at `time_ms`: the same every run.
SignalList signals_at(uint64_t time_ms, std::array<float, 3> color, size_t budget)
{
    // The pool starts with blank slots on each call, so the result depends on the arguments alone
    // and not on an earlier stimulus. The active slots are copied out, and the list outlives the
    // pool.
    std::vector<fixture::SignalSlot> pool(fixture::SIGNAL_POOL_SIZE);
    EXPECT_TRUE(
        embedded_fixture()->update_signal_pool_with_budget(time_ms, color, budget, pool, 0.88f, 1.0f));
    return std::make_shared<const std::vector<SignalVisual>>(Fixture::copy_active_signals(pool));
}

// Builds a fixture by hand with straight axons, for tests that need known positions. The samples
// lie an eighth of the way apart, so sample 8 lands on the far end. Each axon names neurons 0 and
// 1 whatever `neurons` holds, so with an empty neuron list `axon_ends` is left empty too.
Fixture straight_fixture(std::vector<Vec3> neurons, std::vector<std::array<Vec3, 2>> axon_ends)
{
    Fixture f;
    f.neurons = std::move(neurons);
    for (size_t i = 0; i < axon_ends.size(); ++i) {
        fixture::Axon axon { 0, 1, {} };
        for (size_t k = 0; k < fixture::CURVE_SAMPLES; ++k)
            axon.points[k] = axon_ends[i][0] + (axon_ends[i][1] - axon_ends[i][0]) * (float(k) / 8.0f);
        f.axons.push_back(axon);
    }
    return f;
}

std::string rgb_hex(QColor c)
{
    return c.name(QColor::HexRgb).toStdString();
}

// Blends a 0xRRGGBBAA colour over an opaque 0xRRGGBB one, the expected value for translucent
// paint. For 0xC8F00026 over 0x0A0C08 the alpha is 38 / 255 = 0.149, so red is 200 × 0.149 + 10 ×
// 0.851, rounded to 38; green comes to 46 and blue to 7.
QColor over(uint32_t rgba_top, uint32_t rgb_below)
{
    double a = (rgba_top & 0xFF) / 255.0;
    auto mix = [&](int shift) {
        // The top colour carries its alpha in the low byte, so its channels sit eight bits higher
        // than those of the colour below.
        double top = (rgba_top >> (shift + 8)) & 0xFF, below = (rgb_below >> shift) & 0xFF;
        return int(std::lround(top * a + below * (1 - a)));
    };
    return QColor(mix(16), mix(8), mix(0));
}

// The slack holds for each channel by itself and includes its limit; alpha is not compared.
bool near_colour(QColor actual, QColor expected, int slack = 3)
{
    return std::abs(actual.red() - expected.red()) <= slack
        && std::abs(actual.green() - expected.green()) <= slack
        && std::abs(actual.blue() - expected.blue()) <= slack;
}

TEST(FitProjectedSpan, StraightAxonIsOneQuadAndBentOnesStayWithinTolerance)
{
    std::array<Point, 9> straight;
    for (size_t i = 0; i < 9; ++i)
        straight[i] = { 10.0f + 5.0f * float(i), 20.0f - 2.0f * float(i) };
    // Nine points have eight gaps between them, so eight segments are enough even if each gap gets
    // its own.
    std::array<SpanSegment, 8> segments;
    size_t count = 0;
    fit_projected_span(straight, 0, 8, segments, count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(segments[0].kind, SpanSegment::Kind::Quad);
    EXPECT_EQ(segments[0].from, straight[0]);
    EXPECT_EQ(segments[0].to, straight[8]);
    EXPECT_LE(segments[0].deviation, 1e-4f);

    // A zigzag cannot be one curve: the segments must join up from the first point to the last, each within
    // a quarter pixel of the points it covers.
    std::array<Point, 9> zigzag;
    for (size_t i = 0; i < 9; ++i)
        zigzag[i] = { 6.0f * float(i), (i % 2 == 0) ? 0.0f : 3.0f };
    // The count is passed by reference and still holds 1 from the straight line, so it is set back
    // before the array is used again.
    count = 0;
    fit_projected_span(zigzag, 0, 8, segments, count);
    ASSERT_GT(count, 1u);
    ASSERT_LE(count, 8u);
    EXPECT_EQ(segments[0].from, zigzag[0]);
    EXPECT_EQ(segments[count - 1].to, zigzag[8]);
    // Joints are compared for exact equality: the end of one segment must be the very point where
    // the next starts, or a gap could show in the drawn axon.
    for (size_t s = 0; s + 1 < count; ++s)
        EXPECT_EQ(segments[s].to, segments[s + 1].from);
    for (size_t s = 0; s < count; ++s)
        EXPECT_LE(segments[s].deviation, 0.25f);
}

TEST(RenderCache, ReusesTheProjectionOnlyForAnIdenticalRequest)
{
    RenderCache cache(embedded_fixture());
    Bounds bounds { { 0, 0 }, { 640, 400 } };
    camera::Camera camera;
    // The first request has nothing to reuse, so it builds the projection. With the default camera
    // the whole fixture is in view, which is why each axon and neuron is counted and no bucket is
    // empty.
    auto first = cache.snapshot(bounds, camera, { 640, 400 }, 1, nullptr);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->cache_hit);
    EXPECT_EQ(first->static_projection->projected_axons, fixture::AXON_COUNT);
    EXPECT_EQ(first->static_projection->projected_neurons, fixture::NEURON_COUNT);
    for (const auto& bucket : first->static_projection->axon_buckets)
        EXPECT_TRUE(bucket.has_value());

    // Equal arguments must return the same projection object, not merely an equal one, and report
    // no build time.
    auto again = cache.snapshot(bounds, camera, { 640, 400 }, 1, nullptr);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->cache_hit);
    EXPECT_EQ(again->static_build_ms, 0);
    EXPECT_EQ(again->static_projection, first->static_projection);

    // One altered request; each row differs from the base request in a single argument.
    struct Change {
        const char* what;
        Bounds bounds;
        camera::Camera camera;
        camera::Viewport viewport;
        float scale;
    };
    camera::Camera turned = camera;
    turned.yaw_degrees += 0.5f;
    const Change changes[] = {
        { "bounds", { { 1, 0 }, { 640, 400 } }, camera, { 640, 400 }, 1 },
        { "camera", bounds, turned, { 640, 400 }, 1 },
        { "viewport", bounds, camera, { 640, 401 }, 1 },
        { "scale", bounds, camera, { 640, 400 }, 2 },
    };
    for (const Change& c : changes) {
        // Asks for the base request again, since the previous round left the cache on an altered
        // one. The miss that follows is then due to the one argument that differs.
        ASSERT_TRUE(cache.snapshot(bounds, camera, { 640, 400 }, 1, nullptr));
        auto changed = cache.snapshot(c.bounds, c.camera, c.viewport, c.scale, nullptr);
        ASSERT_TRUE(changed) << c.what;
        EXPECT_FALSE(changed->cache_hit) << c.what;
    }

    // NaN compares unequal to itself, so a camera holding one cannot match even its own copy. The
    // request still succeeds; it merely costs a rebuild.
    camera::Camera nan_camera = camera;
    nan_camera.fov_y_degrees = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(cache.snapshot(bounds, nan_camera, { 640, 400 }, 1, nullptr));
    auto nan_again = cache.snapshot(bounds, nan_camera, { 640, 400 }, 1, nullptr);
    ASSERT_TRUE(nan_again);
    EXPECT_FALSE(nan_again->cache_hit) << "a NaN never matches, so it rebuilds every frame";

    // Returns the cache to a valid request after the NaN camera. The failing request with width 0
    // comes next, and the pointer kept here shows that the old projection survived it.
    auto kept = cache.snapshot(bounds, camera, { 640, 400 }, 1, nullptr);
    auto bad = cache.snapshot(bounds, camera, { 0, 400 }, 1, nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "static projection received an invalid viewport");
    auto after = cache.snapshot(bounds, camera, { 640, 400 }, 1, nullptr);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->cache_hit) << "a failed rebuild leaves the cache as it was";
    EXPECT_EQ(after->static_projection, kept->static_projection);
}

TEST(RenderCache, LeavesOutPartlyHiddenAxonsWholeAndSizesDotsByDepth)
{
    // Camera at yaw 0, pitch 0, distance 3: depth = 3 + z.
    Fixture f = straight_fixture({ { 0, 0, -0.5f }, { 0.2f, 0, 0.5f } },
        { { Vec3 { -0.5f, 0, 0 }, Vec3 { 0.5f, 0, 0 } }, { Vec3 { 0, 0, 0 }, Vec3 { 0, 0, -3.5f } },
            { Vec3 { -0.5f, 0.2f, 0 }, Vec3 { 0.5f, 0.2f, 0 } } });
    RenderCache cache(std::make_shared<const Fixture>(std::move(f)));
    // The neurons at z -0.5 and 0.5 are then 2.5 and 3.5 deep, either side of the 3.0 at which
    // dots get smaller. The second axon ends at z -3.5, a depth of -0.5, so it passes behind the
    // eye.
    camera::Camera camera { 36, 0, 0, 3, 1 };
    auto snapshot = cache.snapshot({ { 10, 20 }, { 400, 300 } }, camera, { 400, 300 }, 1, nullptr);
    ASSERT_TRUE(snapshot);
    // Buckets keep the index of their axon: leaving out axon 1 empties slot 1 and does not move
    // axon 2 forward. The count of projected axons covers just the two that remain.
    const ProjectedStatic& projection = *snapshot->static_projection;
    EXPECT_EQ(projection.projected_axons, 2u);
    EXPECT_TRUE(projection.axon_buckets[0]);
    EXPECT_FALSE(projection.axon_buckets[1]) << "the axon reaching behind the eye is dropped whole";
    EXPECT_TRUE(projection.axon_buckets[2]) << "and the next one keeps its own bucket";
    ASSERT_EQ(projection.neuron_dots.size(), 2u);
    EXPECT_FLOAT_EQ(float(projection.neuron_dots[0].width()), 3.6f);
    EXPECT_FLOAT_EQ(float(projection.neuron_dots[1].width()), 2.7f) << "deeper than 3.0";
    EXPECT_NEAR(projection.neuron_dots[0].center().x(), 10 + 200, 1e-3) << "offset by the canvas origin";
}

// The zoom is held between 0.35 and 2.4. A canvas one pixel wide would ask for less than the lower
// limit, and a camera ten units away from a tall canvas for more than the upper one.
TEST(FittedZoom, FitsTheBrainWithinItsBounds)
{
    camera::Camera camera;
    EXPECT_EQ(fitted_zoom(camera, { 1, 1000 }), 0.35f) << "a sliver of a canvas";
    camera::Camera far = camera;
    far.distance = 10;
    EXPECT_EQ(fitted_zoom(far, { 4000, 1000 }), 2.4f);
    // Within the limits the height decides for a wide canvas: 0.86 world units span 80% of it.
    float zoom = fitted_zoom(camera, { 1600, 400 });
    // Rebuilds the projection by hand: half of the 36° view in radians gives a focal length of
    // about 615.5 px for a height of 400. For 0.86 units to cover 320 px, distance / zoom must
    // come to about 1.65.
    float focal = 400 / (2 * std::tan(36 * 0.017453292f / 2));
    EXPECT_NEAR(0.86f * focal / (camera.distance / zoom), 0.8f * 400, 1e-2f);
}

/// A canvas of `size` in a scene of its own.
struct CanvasScene {
    // Members are destroyed in reverse order, so declaring the app first keeps it alive until the
    // window opened in it is gone. The window is optional because it can be opened only once the
    // inputs are filled in.
    gui::test::TestApp app;
    std::shared_ptr<BrainCanvasInputs> inputs = std::make_shared<BrainCanvasInputs>();
    std::optional<gui::test::TestWindow> window;

    CanvasScene(std::shared_ptr<const Fixture> fixture, gui::Size size)
    {
        inputs->cache = std::make_shared<RenderCache>(std::move(fixture));
        inputs->style = BrainCanvasStyle::stage();
        inputs->telemetry = std::make_shared<RenderTelemetryStore>();
        // The builder shares ownership of the inputs and reads them each time it runs. A test can
        // therefore change the style, signals or inspector after the scene is open, and the next
        // frame built shows the change.
        window.emplace(gui::test::open_scene(app, size, [inputs = inputs](gui::Window&, gui::App&) {
            return gui::AnyElement(gui::div().id("host").size_full().child(brain_canvas_styled(*inputs)));
        }));
    }
};

TEST(BrainCanvas, PaintsTheSignalColourClassesAndGlow)
{
    struct Case {
        std::array<float, 4> color;
        bool glow;
        uint32_t expected_rgb;
    };
    // The signal's colour picks a class and is not painted as it stands: cyan comes out in the
    // same lime as yellow-green, and blue in a brighter lime. With the glow style even grey, which
    // has its own class otherwise, turns lime.
    const Case cases[] = {
        { { 0.78f, 0.94f, 0.0f, 1 }, false, 0xC8F000 },
        { { 0.0f, 1.0f, 1.0f, 1 }, false, 0xC8F000 },
        { { 1.0f, 0.65f, 0.0f, 1 }, false, 0xF0B35C },
        { { 0.2f, 0.3f, 0.9f, 1 }, false, 0xD6FF1A },
        { { 0.5f, 0.5f, 0.5f, 1 }, false, 0xB8BBC1 },
        { { 0.5f, 0.5f, 0.5f, 1 }, true, 0xC8F000 },
    };
    // With no neurons or axons, nothing but the background lies beneath the signal, so a sampled
    // pixel has one exact expected colour.
    auto empty = std::make_shared<const Fixture>(straight_fixture({}, {}));
    for (const Case& c : cases) {
        CanvasScene scene(empty, { 200, 200 });
        if (c.glow)
            scene.inputs->style = BrainCanvasStyle::ai();
        // The world origin projects to the middle of the canvas, (100, 100), which is where the
        // square's colour is sampled below.
        scene.inputs->live_signals = std::make_shared<const std::vector<SignalVisual>>(
            std::vector<SignalVisual> { { c.color, { 0, 0, 0 }, 4 } });
        for (float dpr : { 1.0f, 2.0f }) {
            QImage image = scene.window->render_image(dpr);
            EXPECT_EQ(
                rgb_hex(gui::test::sample(image, { 100, 100 })), rgb_hex(QColor::fromRgb(c.expected_rgb)))
                << "dpr " << dpr;
        }
        if (c.glow) {
            // Core 2.1 × 4 = 8.4 px, halo 21.84 px at 0.3 × 0.5 of the glow colour over the background.
            QImage image = scene.window->render_image(1);
            // x = 115 lies 15 px from the centre: past the 8.4 px core but within the 21.84 px
            // halo. An opacity of 0.15 is 38 of 255, the alpha used here. The next sample, 30 px
            // out, is plain background.
            EXPECT_TRUE(near_colour(gui::test::sample(image, { 115, 100 }), over(0xC8F00000 | 38, 0x0A0C08)));
            EXPECT_EQ(rgb_hex(gui::test::sample(image, { 130, 100 })), "#0a0c08");
        }
    }
}

TEST(BrainCanvas, GlowCoreNeverShrinksBelowHalfAPixel)
{
    CanvasScene scene(std::make_shared<const Fixture>(straight_fixture({}, {})), { 100, 100 });
    scene.inputs->style = BrainCanvasStyle::ai();
    scene.inputs->live_signals = std::make_shared<const std::vector<SignalVisual>>(
        std::vector<SignalVisual> { { { 1, 1, 1, 1 }, { 0, 0, 0 }, 0.1f } });
    // At four device pixels per pixel: the core covers 49.5..50.5 (2.1 × 0.1 would be 0.21), the halo
    // 48.7..51.3.
    QImage image = scene.window->render_image(4);
    EXPECT_EQ(rgb_hex(gui::test::sample(image, { 49.5f, 49.5f })), "#c8f000") << "the whole core";
    // The core's right edge is at 50.5 and does not include that point, so the sample there falls
    // in the halo. Its green must lie above the background's 0x0C and well under the core's 0xF0.
    QColor halo = gui::test::sample(image, { 50.5f, 49.5f });
    EXPECT_GT(halo.green(), 0x0C) << "the faint halo";
    EXPECT_LT(halo.green(), 0x80);
    EXPECT_EQ(rgb_hex(gui::test::sample(image, { 51.6f, 49.5f })), "#0a0c08") << "outside the halo";
}

TEST(BrainCanvas, ClassicBrainFrameIsTheSameAtBothScales)
{
    CanvasScene scene(embedded_fixture(), { 640, 400 });
    scene.inputs->live_signals = signals_at(700, { 0.78f, 0.94f, 0.0f }, 2048);
    scene.inputs->frame_info = { 3, 1, 35, 700, true, state::AppState::Active };
    std::vector<RenderPaintEvidence> evidence;
    // Each paint reports what it drew through this callback, and the reports are gathered in
    // order. The first one describes the scene's very first paint, which the checks after the loop
    // rely on.
    scene.inputs->evidence = std::make_shared<std::function<void(const RenderPaintEvidence&, gui::App&)>>(
        [&](const RenderPaintEvidence& e, gui::App&) { evidence.push_back(e); });

    // A cache of its own supplies the expected positions. Asking the scene's cache instead would
    // fill it beforehand, and the first paint could no longer be seen to miss.
    RenderCache probe_cache(embedded_fixture());
    auto projection
        = probe_cache.snapshot({ { 0, 0 }, { 640, 400 } }, camera::Camera {}, { 640, 400 }, 1, nullptr);
    ASSERT_TRUE(projection);
    // A lone neuron, away from every one_signal, shows the neuron colour over an axon-free background.
    QRectF lone;
    // Takes the first dot whose centre is more than 8 px from each projected signal, so that its
    // colour is not covered by a square. Signals that do not project have no place on the canvas
    // and are passed over.
    for (const QRectF& dot : projection->static_projection->neuron_dots) {
        bool clear = true;
        for (const SignalVisual& s : *scene.inputs->live_signals)
            if (auto at = projection->static_projection->projector.project(s.position))
                clear = clear && std::hypot(at->x - dot.center().x(), at->y - dot.center().y()) > 8;
        if (clear) {
            lone = dot;
            break;
        }
    }
    ASSERT_FALSE(lone.isEmpty());

    for (float dpr : { 1.0f, 2.0f }) {
        QImage image = scene.window->render_image(dpr);
        EXPECT_EQ(image.width(), int(640 * dpr));
        EXPECT_EQ(rgb_hex(gui::test::sample(image, { 3, 3 })), "#0a0a0b") << "background, dpr " << dpr;
        EXPECT_TRUE(near_colour(gui::test::sample(image, { 320, 398 }), QColor(0x2B, 0x2C, 0x31)))
            << "baseline 2 px above the bottom, dpr " << dpr;

        // Every one_signal is painted, in its colour class, at its projected place.
        ASSERT_FALSE(evidence.empty());
        EXPECT_EQ(evidence.back().painted_signal_quads, scene.inputs->live_signals->size());
        // This is the last signal in the list, in spite of its name. It comes from a yellow-green
        // stimulus, so the pixel at its projected place must be strong in green and have more red
        // than blue.
        const SignalVisual& first = scene.inputs->live_signals->back();
        auto at = projection->static_projection->projector.project(first.position);
        ASSERT_TRUE(at);
        QColor one_signal = gui::test::sample(image, { at->x, at->y });
        EXPECT_GT(one_signal.green(), 150) << "a lime one_signal, dpr " << dpr;
        EXPECT_GT(one_signal.red(), one_signal.blue());

        QColor dot = gui::test::sample(image, { float(lone.center().x()), float(lone.center().y()) });
        EXPECT_GT(dot.lightness(), 120) << "neuron dot, dpr " << dpr;
    }
    // At least one paint per scale is expected. The first had an empty cache and so must be a
    // miss, and it must carry the sequence number and run state given in the frame info.
    ASSERT_GE(evidence.size(), 2u);
    EXPECT_FALSE(evidence[0].cache_hit);
    EXPECT_EQ(evidence[0].frame_sequence, 35u);
    EXPECT_EQ(evidence[0].run_state, state::AppState::Active);
    EXPECT_FALSE(evidence[0].render_error);

    // Telemetry keeps the latest paint, here the one at two device pixels per pixel. The scale is
    // therefore 2, while the view size stays in logical pixels at 640 by 400.
    auto telemetry = scene.inputs->telemetry->snapshot();
    ASSERT_TRUE(telemetry.last);
    EXPECT_EQ(telemetry.last->projected_axons, fixture::AXON_COUNT);
    EXPECT_EQ(telemetry.last->projected_neurons, fixture::NEURON_COUNT);
    EXPECT_EQ(telemetry.last->active_signals, scene.inputs->live_signals->size());
    EXPECT_EQ(telemetry.last->signal_capacity, 4096u);
    EXPECT_EQ(telemetry.last->view_width, 640u);
    EXPECT_EQ(telemetry.last->view_height, 400u);
    EXPECT_EQ(telemetry.last->scale, 2.0f);
    EXPECT_EQ(telemetry.last->target, PaintTarget {});
}

TEST(BrainCanvas, TheStaticPartIsPaintedOnceAndBlittedPixelForPixel)
{
    RenderCache cache(embedded_fixture());
    BrainCanvasStyle style = BrainCanvasStyle::stage();
    // With the baseline off and no signals in the snapshot, what remains in the canvas is the
    // static part, which can be compared with the layer directly.
    style.baseline = false;
    struct Case {
        float dpr;
        Bounds bounds;
    };
    // The cases cover a canvas at the image's origin, one moved away from it, and one whose edge
    // falls between device pixels: 10.5 × 1.5 = 15.75.
    const Case cases[] = {
        { 1, { { 0, 0 }, { 640, 400 } } },
        { 2, { { 13, 7 }, { 300, 200 } } },
        { 1.5f, { { 10.5f, 3 }, { 301, 199 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpr);
        auto snapshot = cache.snapshot(
            c.bounds, camera::Camera {}, { c.bounds.size.width, c.bounds.size.height }, c.dpr, nullptr);
        ASSERT_TRUE(snapshot);
        auto paint = [&] {
            QImage image(int(700 * c.dpr), int(450 * c.dpr), QImage::Format_RGB32);
            image.setDevicePixelRatio(c.dpr);
            image.fill(Qt::white);
            QPainter painter(&image);
            draw_canvas(painter, c.bounds, *snapshot, std::nullopt, style);
            return image;
        };
        QImage first = paint();
        // The layer is read after the first paint, because drawing is what creates it. QImage's
        // cache key changes when the image is altered or replaced, so an equal key after the
        // second paint shows that the layer was not painted again.
        const auto& layer = snapshot->static_projection->layer;
        ASSERT_TRUE(layer);
        qint64 kept = layer->image.cacheKey();
        EXPECT_EQ(paint(), first) << "a steady frame paints the same";
        EXPECT_EQ(layer->image.cacheKey(), kept) << "from the same layer";

        // Inside the canvas the frame is the layer, pixel for pixel; outside it nothing is painted.
        QRect inner = QRect(layer->device_origin, layer->image.size()).adjusted(1, 1, -1, -1);
        // The comparison works in device pixels and leaves out a one-pixel rim, where a canvas
        // edge between two pixels may mix with the white around it. The layer has its own origin,
        // so the rectangle is moved back by the layer's position before copying.
        QImage shown = first.copy(inner);
        shown.setDevicePixelRatio(1);
        EXPECT_EQ(shown, layer->image.copy(inner.translated(-layer->device_origin)));
        EXPECT_EQ(first.pixel(int(first.width()) - 1, int(first.height()) - 1), QColor(Qt::white).rgb());
    }

    // A turned camera is a new projection, painted anew; the turned frame is not the old one.
    Bounds bounds { { 0, 0 }, { 320, 200 } };
    camera::Camera turned;
    turned.yaw_degrees += 30;
    QImage frames[2];
    // Both frames use one cache and the same bounds, so the camera alone tells them apart. Were
    // the old layer reused for the turned camera, the two images would be equal.
    for (size_t i = 0; i < 2; ++i) {
        auto snapshot = cache.snapshot(bounds, i ? turned : camera::Camera {}, { 320, 200 }, 1, nullptr);
        ASSERT_TRUE(snapshot);
        frames[i] = QImage(320, 200, QImage::Format_RGB32);
        QPainter painter(&frames[i]);
        draw_canvas(painter, bounds, *snapshot, std::nullopt, style);
    }
    EXPECT_NE(frames[0], frames[1]);
}

/// Pixels that differ between two images of one size (every pixel when the sizes differ).
int differing_pixels(const QImage& a, const QImage& b)
{
    // Pixels cannot be paired across different sizes, and a difference in format counts as a full
    // mismatch too, so neither can pass for zero.
    if (a.size() != b.size() || a.format() != b.format())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

TEST(BrainCanvas, SignalsBlendedIntoTheKeptLayerShowWhatThePainterShowsFillingThem)
{
    // The Conversation Brain's lit brain, thousands of overlapping halos, plus squares in every alpha
    // (where the engine's 16-bit premultiplying rounds apart from an 8-bit one), tiny and faint ones.
    std::vector<SignalVisual> lit = *signals_at(700, { 1.0f, 0.56f, 0.24f }, 2048);
    for (int alpha = 0; alpha < 256; ++alpha) {
        // The half step puts a × 255 midway between whole numbers, for instance 227.5 for 227, so
        // a float error cannot tip a truncated value into its neighbour. The last step comes out
        // slightly above 1.
        float a = (float(alpha) + 0.5f) / 255;
        // Spreads the 256 alphas over a 16 by 16 grid, with x and y running from -0.4 to 0.35.
        // Steps of 0.05 are small enough for neighbouring squares to overlap, and two colours
        // share each place.
        Vec3 at { float(alpha % 16) / 20 - 0.4f, float(alpha / 16) / 20 - 0.4f, 0.1f };
        float radius = 6.3f + float(alpha % 5);
        lit.push_back({ { 0.2f + float(alpha % 7) / 10, 0.9f, 0.1f, a }, at, radius });
        lit.push_back({ { 0.2f, 0.3f, 0.9f, a }, at, radius }); // #d6ff1a at 227 is one such alpha
    }
    lit.push_back({ { 1, 1, 1, 1 }, { 0.05f, 0.02f, 0 }, 0.01f });
    auto signals = std::make_shared<const std::vector<SignalVisual>>(lit);
    // A few small squares over a wide canvas: copying their reach would cost more than filling them.
    auto sparse = std::make_shared<const std::vector<SignalVisual>>(
        std::vector<SignalVisual>(lit.begin(), lit.begin() + 3));

    struct Case {
        float dpr;
        Bounds bounds;
        BrainCanvasStyle style;
        SignalList signals;
        bool blended;
    };
    // The last column tells whether a lit copy of the layer is expected. The sparse case must
    // leave it empty and still show the same picture.
    const Case cases[] = {
        { 1, { { 0, 0 }, { 640, 400 } }, BrainCanvasStyle::human(), signals, true },
        { 2, { { 13, 7 }, { 300, 200 } }, BrainCanvasStyle::ai(), signals, true },
        { 1, { { 5, 9 }, { 420, 310 } }, BrainCanvasStyle::stage(), signals, true },
        { 1.5f, { { 10.5f, 3 }, { 301, 199 } }, BrainCanvasStyle::human(), signals, true },
        { 2, { { 0, 0 }, { 640, 400 } }, BrainCanvasStyle::stage(), sparse, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpr);
        // A fresh cache for each case means a fresh layer without a lit copy, so whether one
        // exists afterwards depends on this case alone.
        RenderCache cache(embedded_fixture());
        auto snapshot = cache.snapshot(
            c.bounds, camera::Camera {}, { c.bounds.size.width, c.bounds.size.height }, c.dpr, c.signals);
        ASSERT_TRUE(snapshot);
        auto paint = [&](bool into_layer) {
            QImage image(int(700 * c.dpr), int(450 * c.dpr), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.dpr);
            image.fill(Qt::white);
            QPainter painter(&image);
            // The switch is not tied to the painter or the snapshot, so it is set directly before
            // the draw and put back to true directly after.
            blend_signals_into_layer(into_layer);
            DrawResult drawn = draw_canvas(painter, c.bounds, *snapshot, std::nullopt, c.style);
            blend_signals_into_layer(true);
            EXPECT_EQ(drawn.painted_signals, c.signals->size());
            return image;
        };
        // The reference is painted first, while the layer has no lit copy yet. Blending then
        // creates the copy, and the third paint below reuses it, which would show any light left
        // in it from the second.
        QImage filled = paint(false);
        QImage blended = paint(true);
        ASSERT_TRUE(snapshot->static_projection->layer);
        EXPECT_EQ(snapshot->static_projection->layer->lit.isNull(), !c.blended)
            << "blended into the layer's copy";
        EXPECT_EQ(differing_pixels(blended, filled), 0);
        EXPECT_EQ(differing_pixels(paint(true), filled), 0) << "the copy's storage serves the next frame";
    }

    // In a window, under its clip and at both scales; a halo reaching past the canvas is filled by the
    // painter as before, and shows the same.
    CanvasScene scene(embedded_fixture(), { 640, 400 });
    scene.inputs->style = BrainCanvasStyle::ai();
    // The added signal of radius 400 gets a glow core of 2.1 × 400 = 840 px, far past the edges of
    // a 640 by 400 canvas. It is the one difference between the two rounds.
    for (bool reaching_out : { false, true }) {
        std::vector<SignalVisual> shown = lit;
        if (reaching_out)
            shown.push_back({ { 1, 1, 1, 1 }, { 0, 0, 0 }, 400 });
        scene.inputs->live_signals = std::make_shared<const std::vector<SignalVisual>>(shown);
        // Each change of scale is a different request to the cache, so it brings a new projection
        // whose layer has no lit copy. That is why the copy can be absent in the second round
        // although the first one made it.
        for (float dpr : { 1.0f, 2.0f }) {
            blend_signals_into_layer(false);
            QImage filled = scene.window->render_image(dpr);
            blend_signals_into_layer(true);
            EXPECT_EQ(differing_pixels(scene.window->render_image(dpr), filled), 0)
                << "dpr " << dpr << " reaching out " << reaching_out;
            // Looked up after both renders, as the cache then holds the projection for the current
            // scale.
            const auto& layer = scene.inputs->cache->static_projection()->layer;
            ASSERT_TRUE(layer);
            EXPECT_EQ(layer->lit.isNull(), reaching_out) << "only a halo reaching out is filled";
        }
    }
}

TEST(BrainCanvas, ALitCopyKeptFromFrameToFrameShowsEachFrameAsAFreshFill)
{
    // Frames in a row over one layer, each changing its squares another way; every frame must show what
    // the painter shows filling its squares afresh, with no light left over from the frames before. Faint
    // squares, so that a square blended once too often or left out shows.
    std::vector<SignalVisual> first = *signals_at(700, { 1.0f, 0.56f, 0.24f }, 2048);
    for (SignalVisual& one : first)
        one.color[3] *= 0.15f;
    // Applies a change to a copy of the first frame, so the changes do not build on one another.
    // Going from one frame to the next therefore undoes the previous change and makes a new one at
    // the same time.
    auto changed = [&](auto&& change) {
        std::vector<SignalVisual> next = first;
        change(next);
        return next;
    };
    // The order matters, since each frame is blended over what the one before left in the lit
    // copy. The list covers no change, removal at the end, a move and a fade within the list, an
    // addition, a full replacement and a return.
    const std::vector<std::pair<const char*, std::vector<SignalVisual>>> frames = {
        { "first", first },
        { "the same again", first },
        { "the last few gone", changed([](auto& v) { v.resize(v.size() - 7); }) },
        { "one moved in the middle", changed([](auto& v) { v[v.size() / 2].position.x += 0.05f; }) },
        { "one fainter", changed([](auto& v) { v[3].color[3] *= 0.5f; }) },
        { "one more at the end", changed([](auto& v) {
             v.push_back({ { 1, 1, 1, 1 }, { 0, 0, 0 }, 3 });
         }) },
        { "all others", *signals_at(1900, { 0.72f, 1.0f, 0.0f }, 2048) },
        { "back to the first", first },
    };
    const Bounds bounds { { 7, 5 }, { 420, 300 } };
    // The cache lives outside the loop and the bounds, camera and scale stay the same, so all
    // frames share one layer and its lit copy. A cache for each frame would start afresh and hide
    // leftovers.
    RenderCache cache(embedded_fixture());
    for (const auto& [name, shown] : frames) {
        SCOPED_TRACE(name);
        auto snapshot = cache.snapshot(bounds, camera::Camera {}, { 420, 300 }, 1,
            std::make_shared<const std::vector<SignalVisual>>(shown));
        ASSERT_TRUE(snapshot);
        auto paint = [&](bool into_layer) {
            QImage image(440, 320, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            blend_signals_into_layer(into_layer);
            draw_canvas(painter, bounds, *snapshot, std::nullopt, BrainCanvasStyle::human());
            blend_signals_into_layer(true);
            return image;
        };
        // The blended frame comes first, so it meets the lit copy as the previous frame left it.
        // The plain fill is the reference and does not depend on that copy.
        QImage blended = paint(true);
        EXPECT_FALSE(snapshot->static_projection->layer->lit.isNull());
        EXPECT_EQ(differing_pixels(blended, paint(false)), 0);
    }
}

TEST(BrainCanvas, RepaintedAloneWhereItsSignalsWereAndGoItShowsWhatAWholeFrameShows)
{
    constexpr uint64_t KEY = 42;
    for (bool glow : { false, true })
        for (float dpr : { 1.0f, 2.0f }) {
            SCOPED_TRACE(testing::Message() << (glow ? "glow" : "colour classes") << ", dpr " << dpr);
            gui::test::TestApp app;
            auto inputs = std::make_shared<BrainCanvasInputs>();
            inputs->cache = std::make_shared<RenderCache>(embedded_fixture());
            inputs->style = glow ? BrainCanvasStyle::ai() : BrainCanvasStyle::stage();
            // A shared slot for the current signals. The live callback copies it into the inputs,
            // so a new list can reach the canvas when it is repainted alone, without the scene
            // being rebuilt.
            auto shown = std::make_shared<SignalList>(signals_at(700, { 0.78f, 0.94f, 0.0f }, 600));
            inputs->kept_key = KEY;
            inputs->live = [shown](BrainCanvasInputs& live) { live.live_signals = *shown; };
            // Placed off the window's origin, beside a panel that lies over nothing of it.
            auto window = gui::test::open_scene(app, { 700, 420 }, [inputs](gui::Window&, gui::App&) {
                return gui::AnyElement(gui::div()
                                           .size_full()
                                           .flex()
                                           .p(gui::px(11))
                                           .child(gui::div().w(gui::px(40)).bg(gui::rgb(0x334455)))
                                           .child(gui::div().flex_1().child(brain_canvas_styled(*inputs))));
            });
            window.window().set_recording(false);
            window.window().set_viewport({ 700, 420 }, dpr);
            app.advance(std::chrono::milliseconds(1));
            // This refers to the window's own surface, which later frames paint over. The partial
            // result is therefore copied before the full refresh.
            const QImage& surface = *window.window().impl().surface;
            std::vector<SignalList> frames;
            // The times give small steps, from 700 to 720 and 760, and a large jump to 1500. Then
            // come no signals at all and, after that, a larger set in another colour, so squares
            // have to vanish and appear in turn.
            for (uint64_t t : { 720, 760, 1500, 1520 })
                frames.push_back(signals_at(t, { 1.0f, 0.65f, 0.0f }, 600));
            frames.push_back(nullptr); // the signals go out
            frames.push_back(signals_at(900, { 0.5f, 0.5f, 0.5f }, 2048));
            for (const SignalList& next : frames) {
                // The damage is asked for before the new list goes into the slot, because it must
                // cover the squares still on screen as well as those about to appear. Repainting
                // the new places alone would leave the old squares standing.
                std::optional<Bounds> damage = inputs->cache->signal_damage(next, inputs->style);
                ASSERT_TRUE(damage);
                *shown = next;
                uint64_t alone = window.window().canvas_frames();
                window.window().refresh_canvas(KEY, *damage);
                app.advance(std::chrono::milliseconds(20));
                // Exactly one more canvas frame shows that the repaint went the partial way.
                // Without this check a full repaint would pass the image comparison and prove
                // nothing.
                EXPECT_EQ(window.window().canvas_frames(), alone + 1);
                QImage repainted = surface.copy();
                // Paints the whole window with the same signals. The surface must then equal the
                // copy, so the partial repaint neither missed a pixel nor changed one outside the
                // canvas.
                window.window().refresh();
                app.advance(std::chrono::milliseconds(20));
                EXPECT_TRUE(repainted == surface) << "signals " << (next ? next->size() : 0);
            }
        }
}

TEST(BrainCanvas, HoverPicksAndOutlinesThroughMouseEvents)
{
    CanvasScene scene(embedded_fixture(), { 640, 400 });
    auto inspector = std::make_shared<CanvasInspector>();
    inspector->picking = true;
    scene.inputs->inspector = inspector;
    // Picking works on geometry that a paint publishes, so a frame has to be drawn before the
    // first mouse event.
    scene.window->draw();
    ASSERT_TRUE(inspector->geometry) << "picking publishes the projected geometry";

    const inspector::BrainNeuronPick& neuron = inspector->geometry->neurons[100];
    scene.window->mouse_move({ neuron.screen[0], neuron.screen[1] });
    ASSERT_TRUE(inspector->target);
    // Points into the inspector's target, so it is used up before the next mouse move replaces
    // that target.
    auto* picked = std::get_if<inspector::NeuronTarget>(&*inspector->target);
    ASSERT_NE(picked, nullptr);
    // Neurons crowd, so the pick is the nearest one under the pointer, here or a neighbour within reach.
    EXPECT_LE(std::hypot(picked->screen_position[0] - neuron.screen[0],
                  picked->screen_position[1] - neuron.screen[1]),
        neuron.radius + 4);

    QImage image = scene.window->render_image(1);
    // The outline's box reaches 4 px past the picked dot's radius. Sampling half a pixel inside
    // its left edge hits the line itself.
    float half = picked->radius + 4;
    EXPECT_EQ(rgb_hex(gui::test::sample(
                  image, { picked->screen_position[0] - half + 0.5f, picked->screen_position[1] })),
        "#c8f000")
        << "the outline's left edge";
    EXPECT_EQ(scene.inputs->telemetry->snapshot().last->target,
        (PaintTarget { PaintTarget::Kind::Neuron, picked->index }));

    // No neuron or axon is within reach of this corner, so the pick falls back to the canvas as a
    // whole. Telemetry is written while painting, hence the draw before it is read.
    scene.window->mouse_move({ 2, 2 });
    ASSERT_TRUE(inspector->target);
    EXPECT_TRUE(std::holds_alternative<inspector::BrainCanvasTarget>(*inspector->target));
    scene.window->draw();
    EXPECT_EQ(
        scene.inputs->telemetry->snapshot().last->target, (PaintTarget { PaintTarget::Kind::Canvas, 0 }));

    // A UI element designated by the inspector is not the canvas's to outline.
    inspector->picking = false;
    inspector->target = inspector::UiTarget { "host", "", 0, {}, {}, {} };
    image = scene.window->render_image(1);
    EXPECT_EQ(scene.inputs->telemetry->snapshot().last->target, PaintTarget {});
    EXPECT_EQ(rgb_hex(gui::test::sample(image, { 0.5f, 200 })), "#0a0a0b");
}

// The cache refuses a viewport with a side of 0, as the cache test above shows, so the canvas has
// to ask for at least one pixel. A width of 0 becomes 1, while the height of 50 passes through
// unchanged.
TEST(BrainCanvas, AZeroSizeCanvasProjectsIntoOnePixel)
{
    gui::test::TestApp app;
    auto inputs = std::make_shared<BrainCanvasInputs>();
    inputs->cache = std::make_shared<RenderCache>(embedded_fixture());
    inputs->style = BrainCanvasStyle::stage();
    inputs->telemetry = std::make_shared<RenderTelemetryStore>();
    auto window = gui::test::open_scene(app, { 200, 100 }, [inputs](gui::Window&, gui::App&) {
        return gui::AnyElement(gui::div().size_full().child(
            gui::div().w(gui::px(0)).h(gui::px(50)).child(brain_canvas_styled(*inputs))));
    });
    window.draw();
    auto sample = inputs->telemetry->snapshot().last;
    ASSERT_TRUE(sample) << "a zero-width canvas still paints";
    EXPECT_EQ(sample->view_width, 1u);
    EXPECT_EQ(sample->view_height, 50u);
}

TEST(RenderPaintEvidence, TextNamesEveryFieldInOrder)
{
    RenderPaintEvidence e;
    e.ready = true;
    e.painted_signal_quads = 3;
    e.frame_sequence = 9;
    e.render_error = "boom";
    // Optional fields print as None when unset and as Some(...) when set, with strings in quotes.
    // Checking the start, one field in between and the end catches a field that is moved at either
    // end or loses its wrapper.
    std::string text = e.text();
    EXPECT_TRUE(text.starts_with(
        "RenderPaintEvidence { ready: true, painted_signal_quads: 3, applied_command_sequence: None"));
    EXPECT_NE(text.find("frame_sequence: Some(9)"), std::string::npos);
    EXPECT_TRUE(text.ends_with("render_error: Some(\"boom\") }"));
}

} // namespace
} // namespace render
