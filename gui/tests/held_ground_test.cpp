// A stage that copies its ground under moving discs frame after frame: where the window vouches for its
// pixels only stale parts of the ground are copied back, and every frame must still equal a whole copy.
#include "gui/element/elements.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace held_ground {

using namespace gui;
using namespace std::chrono_literals;

// The key that ties the canvas to its repaints: paint passes it to keep_canvas and the test's
// frames pass it to refresh_canvas, so both must use this value.
constexpr uint64_t STAGE = 21;
constexpr Bounds STAGE_AT { { 10, 10 }, { 240, 150 } };

/// What both windows show: the stage's discs, its ground's pattern, what lies over it.
struct Scene {
    std::vector<Disc> discs; // stage coordinates
    std::optional<Bounds> ring; // an outline the stage paints over its discs, stage coordinates
    int pattern = 1;
    bool card = false; // a translucent card over the stage
    float card_left = 30.5f;
    std::optional<uint64_t> card_layer; // the card's pixels kept under this key
    float ripple = 0; // how much larger a ring painted over the card's pixels is
    std::optional<Bounds> block; // an opaque box over the stage, window coordinates
    // Kept per window, as a stage keeps its ground: rebuilt when the pattern or device size changes.
    struct Ground {
        QImage image;
        uint64_t id = 0;
        int pattern = 0;
    };
};

uint64_t next_ground_id()
{
    static uint64_t last = 0;
    return ++last;
}

/// Opaque noise that differs from pixel to pixel, so a pixel copied from the wrong place shows.
QImage ground_image(int width, int height, int pattern)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(pattern) * 83492791u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            // Opaque and dark: the mask leaves a channel at most 63, and the last term keeps red
            // at 16 or more, green at 24 and blue at 48. Magenta, with 255 in red and blue,
            // therefore cannot be mistaken for ground.
            row[x] = 0xFF000000u | (h & 0x003F3F3Fu) | 0x00101830u;
        }
    }
    return image;
}

// The view both windows show. render reads the card and the block from the scene itself, while the
// canvas's callbacks read discs, ring and pattern later, through the shared pointer. A change to
// the first group therefore needs a frame that renders again; the second can be shown by
// repainting the canvas alone.
struct Stage : Render<Stage> {
    std::shared_ptr<Scene> scene;
    // Held by pointer so that the paint callback, which copies the pointer, finds the same Ground
    // frame after frame. A Stage makes its own, so the two windows do not share one.
    std::shared_ptr<Scene::Ground> ground = std::make_shared<Scene::Ground>();
    AnyElement render(Window&, Context<Stage>&) override
    {
        auto read = [scene = scene](Bounds bounds, Window& window, App&) {
            window.cover(bounds);
            return *scene;
        };
        auto paint = [ground = ground](Bounds bounds, Scene& shown, Window& window, App&) {
            const float scale = window.scale_factor();
            const int width = int(std::lround(bounds.size.width * scale));
            const int height = int(std::lround(bounds.size.height * scale));
            // A default QImage is 0 by 0, so the first paint builds the ground. Sizes are in
            // device pixels: the stage of 240 by 150 needs 480 by 300 at scale 2.
            if (ground->image.width() != width || ground->image.height() != height
                || ground->pattern != shown.pattern) {
                ground->image = ground_image(width, height, shown.pattern);
                ground->image.setDevicePixelRatio(scale);
                ground->pattern = shown.pattern;
                // New pixels need a new id: under the old one the window could take the ground it
                // still holds for current and leave the old pattern standing.
                ground->id = next_ground_id();
            }
            window.paint_layer(bounds, [&] {
                std::vector<Disc> discs = shown.discs;
                // Discs are kept relative to the stage but painted in window coordinates: with the
                // stage at 10, 10 a centre at 5, 5 goes to 15, 15. The shift is made on a copy, so
                // `shown` stays as it was.
                for (Disc& disc : discs)
                    disc.center = { disc.center.x + bounds.left(), disc.center.y + bounds.top() };
                // On false the ground and discs are painted one after the other, ground first, or
                // it would cover the discs.
                if (!window.paint_image_under_discs(bounds, ground->image, discs, ground->id)) {
                    window.paint_image(bounds, ground->image);
                    window.paint_discs(discs);
                }
                if (shown.ring) {
                    Bounds ring = *shown.ring;
                    ring.origin = { ring.left() + bounds.left(), ring.top() + bounds.top() };
                    window.paint_quad(outline(ring, rgba(0xffe080ff), 1).corners(Corners<float>::all(5)));
                }
            });
            window.keep_canvas(STAGE);
        };
        // The top at 24.25 puts the card's edge between device pixels even at scale 2. Its
        // background is translucent, so ground or discs left stale under it show through.
        Div card = div()
                       .absolute()
                       .top(px(24.25f))
                       .left(px(scene->card_left))
                       .w(px(90))
                       .h(px(48.5f))
                       .rounded(px(7))
                       .bg(rgba(0x20304088))
                       .border_1()
                       .border_color(rgba(0xffffff60))
                       .shadow_md()
                       .p(px(5))
                       .text_xs()
                       .text_color(rgb(0xe8eef4))
                       .child("AGENT");
        // The small ring goes in through over_layer, so that ripple can change its size while the
        // card's own kept pixels stay the same.
        if (scene->card_layer) {
            card.kept_layer(*scene->card_layer);
            card.child(over_layer(div()
                                      .absolute()
                                      .left(px(40))
                                      .top(px(8))
                                      .size(px(10 + scene->ripple))
                                      .rounded_full()
                                      .border_1()
                                      .border_color(rgba(0xffe080c0))));
        }
        std::optional<Div> block;
        if (scene->block)
            block = div()
                        .absolute()
                        .left(px(scene->block->left()))
                        .top(px(scene->block->top()))
                        .w(px(scene->block->size.width))
                        .h(px(scene->block->size.height))
                        .bg(rgb(0x705020))
                        .p(px(8))
                        .flex()
                        .flex_col()
                        .child(div().text_xs().text_color(rgb(0xffffff)).child("BOX"))
                        .child(div().flex_1().bg(rgb(0x2050a0)));
        // Children paint in order, so the card lies over the canvas and the block over the stage.
        // The block is placed from the root, hence its window coordinates, while the card's left
        // counts from the stage: 30.5 there is 40.5 in the window.
        return div()
            .relative()
            .size_full()
            .bg(rgb(0xf2f0ea))
            .child(div()
                       .absolute()
                       .left(px(STAGE_AT.left()))
                       .top(px(STAGE_AT.top()))
                       .w(px(STAGE_AT.size.width))
                       .h(px(STAGE_AT.size.height))
                       .bg(rgb(0x0b1020))
                       .child(canvas<Scene>(std::move(read), std::move(paint)).size_full())
                       .child(scene->card ? std::optional<Div>(card) : std::nullopt))
            .child(block)
            .child(div().absolute().left(px(262)).top(px(12)).text_xs().child("status"));
    }
};

/// Discs of every kind the raster draws (sprites, large ones, faint and opaque), some past the stage's edges.
std::vector<Disc> scattered(std::mt19937& random, size_t count)
{
    std::uniform_real_distribution<float> x(-6, STAGE_AT.size.width + 6), y(-6, STAGE_AT.size.height + 6);
    std::uniform_real_distribution<float> radius(0.8f, 3.2f), unit(0, 1);
    std::vector<Disc> discs;
    for (size_t index = 0; index < count; ++index) {
        // Indices 0, 37, 74 and so on get the large radius, which makes 11 large discs among 400.
        const float r = index % 37 == 0 ? 9.5f : radius(random);
        discs.push_back({ { x(random), y(random) }, r,
            { unit(random), unit(random), unit(random), 0.15f + 0.85f * unit(random) } });
    }
    return discs;
}

/// The same scene in two windows: `held` draws frames as asked (its surface kept from frame to frame),
/// `whole` copies the whole ground into a surface that holds nothing of the last frame.
struct Pair {
    test::TestApp app;
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    std::optional<test::TestWindow> held, whole;

    explicit Pair(float scale)
    {
        // Both windows get the same Scene pointer and a Stage of their own, so one change to the
        // scene reaches both while their grounds stay apart.
        auto open = [&] {
            return app.open_window({ 320, 180 }, [&](Window&, App& cx) {
                return cx.new_entity<Stage>([&](Context<Stage>&) {
                    Stage stage;
                    stage.scene = scene;
                    return stage;
                });
            });
        };
        held = open();
        whole = open();
        for (test::TestWindow* window : { &*held, &*whole })
            window->window().set_recording(false); // as a real window draws
        for (test::TestWindow* window : { &*held, &*whole })
            window->window().set_viewport({ 320, 180 }, scale);
        // Without this the reference could reuse its own last frame by the very path under test,
        // and an error common to both windows would go unseen.
        whole->window().impl().holds_pixels = false;
    }
    Window& win() { return held->window(); }
    uint64_t restored() { return win().impl().grounds_restored; }
    /// The reference: a whole frame of the scene into a surface painted over with magenta first.
    QImage expected()
    {
        QImage& surface = *whole->window().impl().surface;
        // Magenta stays wherever the frame fails to paint, so a gap in the reference shows up as a
        // difference.
        surface.fill(Qt::magenta);
        whole->draw();
        return surface.copy();
    }
    /// Pixels of the held window that differ from the reference, with the first one named.
    std::string differences()
    {
        // Draws the reference from the scene as it is now, so the held window must already have
        // drawn its frame for that scene. The held surface is read as it lies.
        const QImage want = expected();
        const QImage& got = *win().impl().surface;
        if (want.size() != got.size())
            return "sizes differ";
        size_t count = 0;
        std::string first;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                if (got.pixel(x, y) != want.pixel(x, y) && count++ == 0)
                    first = " first at " + std::to_string(x) + "," + std::to_string(y);
        return count ? std::to_string(count) + " pixels differ" + first : "";
    }
};

// Runs one table of steps on a Pair at scale 1 and on a fresh one at scale 2. The steps build on
// one another: card, ring, block, pattern and window size stay as a step left them, so moving or
// removing a step changes what later ones test.
TEST(Frames, AHeldGroundUnderMovingDiscsCopiesBackOnlyWhatIsStaleAndShowsWhatAWholeCopyShows)
{
    struct Step {
        const char* name;
        std::function<void(Pair&)> change; // the scene, and the frame it asks for
        // Checked over the whole step: true asks for at least one restore among its frames, not
        // one in each, and false for none.
        bool restores; // the held window copies back only stale parts of its ground
        bool compare = true; // with a whole copy: false where the surface lost what the frame did not repaint
    };
    // The fixed seed repeats the same discs from run to run. The generator is not seeded again
    // between the scales, so scale 2 gets other discs than scale 1.
    std::mt19937 random(7);
    auto move = [&](Pair& pair) { pair.scene->discs = scattered(random, 400); };
    // Enough for discs, ring and pattern, which the canvas reads when it paints. Advancing the
    // clock lets the requested frame be drawn before the step ends.
    auto stage_frame = [](Pair& pair) {
        pair.win().refresh_canvas(STAGE, STAGE_AT);
        pair.app.advance(20ms);
    };
    // Only the discs near the stage's top left move, and only there is repainted.
    auto corner_frame = [](Pair& pair) {
        // A chosen disc ends with its centre below 61.25. With the largest radius, 9.5, its edge
        // stays below 70.75, or 80.75 in the window, which is within the 90 repainted here. A disc
        // that crossed that line would be left half moved.
        for (Disc& disc : pair.scene->discs)
            if (disc.center.x < 60 && disc.center.y < 60)
                disc.center.x += 1.25f;
        pair.win().refresh_canvas(STAGE, { { 0, 0 }, { 90, 90 } });
        pair.app.advance(20ms);
    };
    // Three replays, as a stage repaints frame after frame under a card whose pixels are kept.
    auto kept_card_frame = [&](Pair& pair) {
        for (int frame = 0; frame < 3; ++frame) {
            move(pair);
            stage_frame(pair);
        }
    };
    // Asks for a whole frame, which a change to the card or the block needs because render reads
    // them.
    auto built_frame = [](Pair& pair) {
        pair.win().refresh();
        pair.app.advance(20ms);
    };
    const std::vector<Step> steps {
        { "the first frame after the window opens",
            [&](Pair& pair) {
                // No ground has been painted yet, so there is nothing to copy back in parts and no
                // restore is expected.
                move(pair);
                built_frame(pair);
            },
            false },
        { "discs move: the stage repaints alone",
            [&](Pair& pair) {
                move(pair);
                stage_frame(pair);
            },
            true },
        { "discs move again and a ring goes over them",
            [&](Pair& pair) {
                move(pair);
                pair.scene->ring = Bounds { { 100.5f, 40 }, { 15, 15 } };
                stage_frame(pair);
            },
            true },
        { "discs move within a part of the stage", [&](Pair& pair) { corner_frame(pair); }, true },
        { "the ring goes",
            [&](Pair& pair) {
                pair.scene->ring.reset();
                stage_frame(pair);
            },
            true },
        { "a whole built frame of the same scene", [&](Pair& pair) { built_frame(pair); }, true },
        { "a translucent card comes over the stage",
            [&](Pair& pair) {
                pair.scene->card = true;
                move(pair);
                built_frame(pair);
            },
            true },
        { "discs move under the card: the tree is painted again over the stage",
            [&](Pair& pair) {
                move(pair);
                stage_frame(pair);
            },
            true },
        { "the card moves: only its area is repainted, part of the stage with it",
            [&](Pair& pair) {
                pair.scene->card_left = 80.75f;
                // The card's old and new places, 40.5 to 130.5 and 90.75 to 180.75 across and
                // 34.25 to 82.75 down, both lie in this area. It ends at 114 down and the stage at
                // 160, so the lower part of the stage keeps its pixels.
                pair.win().refresh_area({ { 14, 14 }, { 240, 100 } });
                pair.app.advance(20ms);
            },
            true },
        { "the card's pixels are kept",
            [&](Pair& pair) {
                pair.scene->card_layer = 7;
                move(pair);
                built_frame(pair);
            },
            true },
        { "discs move under the kept card", [&](Pair& pair) { kept_card_frame(pair); }, true },
        { "discs move under it within a part of the stage", [&](Pair& pair) { corner_frame(pair); }, true },
        { "and all over it again", [&](Pair& pair) { kept_card_frame(pair); }, true },
        { "a ring comes under the kept card in a replay",
            [&](Pair& pair) {
                move(pair);
                pair.scene->ring = Bounds { { 40, 20 }, { 15, 15 } };
                stage_frame(pair);
            },
            true },
        { "discs move under the ring and the card", [&](Pair& pair) { kept_card_frame(pair); }, true },
        { "the ring goes",
            [&](Pair& pair) {
                pair.scene->ring.reset();
                kept_card_frame(pair);
            },
            true },
        { "the ring over the card's pixels grows",
            [&](Pair& pair) {
                pair.scene->ripple = 6;
                move(pair);
                built_frame(pair);
                kept_card_frame(pair);
            },
            true },
        { "the kept card moves",
            [&](Pair& pair) {
                // The key stays 7 while the card goes from 80.75 to 20.25, so the kept pixels must
                // follow its place. At scale 1 the fraction of its left edge changes as well.
                pair.scene->card_left = 20.25f;
                move(pair);
                built_frame(pair);
                kept_card_frame(pair);
            },
            true },
        { "the window is drawn into another painter between replays",
            [&](Pair& pair) {
                move(pair);
                // Paints the moved discs into another image while the held surface still shows the
                // earlier ones. The replays that follow must go by what the surface holds, not by
                // what was painted last.
                QImage elsewhere = pair.held->render_image(pair.win().scale_factor());
                EXPECT_TRUE(elsewhere == pair.expected());
                kept_card_frame(pair);
            },
            true },
        { "the card goes away, discs move",
            [&](Pair& pair) {
                pair.scene->card = false;
                pair.scene->card_layer.reset();
                move(pair);
                built_frame(pair);
            },
            true },
        { "an opaque box lies over the stage",
            [&](Pair& pair) {
                pair.scene->block = Bounds { { 120, 60 }, { 70, 40 } };
                built_frame(pair);
            },
            true },
        { "it moves off the stage while the discs move",
            [&](Pair& pair) {
                // The box still covers a corner of the stage, from 230, 140 to 250, 160. The place
                // it left must show ground and the new discs again.
                pair.scene->block = Bounds { { 230, 140 }, { 70, 30 } };
                move(pair);
                built_frame(pair);
            },
            true },
        { "a frame of two areas far apart, the stage's clipped in parts",
            [&](Pair& pair) {
                move(pair);
                pair.scene->block.reset();
                pair.win().refresh_area({ { 10, 10 }, { 240, 150 } });
                // Reaches to 320, 180 and so takes in the whole place the box leaves, including
                // the part beyond the stage that the first area misses.
                pair.win().refresh_area({ { 230, 140 }, { 90, 40 } });
                pair.app.advance(20ms);
            },
            true },
        { "the window is drawn into another painter in between",
            [&](Pair& pair) {
                // Twice: the second image may well lie where the first lay.
                for (int time = 0; time < 2; ++time) {
                    move(pair);
                    QImage elsewhere = pair.held->render_image(pair.win().scale_factor());
                    EXPECT_TRUE(elsewhere == pair.expected());
                }
                stage_frame(pair);
            },
            true },
        { "the ground's pattern changes",
            [&](Pair& pair) {
                // The paint callback builds a new image under a new id, so the ground held under
                // the old id is of no use and the new one is copied whole.
                pair.scene->pattern = 2;
                move(pair);
                stage_frame(pair);
            },
            false },
        { "the window is hidden and shown again, its pixels lost, then part of the stage repaints",
            [&](Pair& pair) {
                // Hiding the window has to end its claim to the pixels. Otherwise the next frame
                // would copy back a few stale cells and leave magenta between them.
                pair.held->set_exposed(false);
                pair.held->set_exposed(true);
                // As a window system may hand the surface back: what lay there is lost.
                QImage& surface = *pair.win().impl().surface;
                QPainter scribble(&surface);
                scribble.fillRect(
                    QRectF(STAGE_AT.left(), STAGE_AT.top(), STAGE_AT.size.width, STAGE_AT.size.height),
                    Qt::magenta);
                // Qt allows one active painter on an image, so this one must end before the frame
                // paints into the surface.
                scribble.end();
                // Repaints the top left alone, so magenta stays on the rest of the stage and a
                // comparison would fail. The step checks just that no ground is restored in parts.
                corner_frame(pair);
            },
            false, false },
        { "discs move all over the stage",
            [&](Pair& pair) {
                // Magenta still lies beyond the corner that the last step repainted, so this
                // comparison passes only if the frame copies the ground there too.
                move(pair);
                stage_frame(pair);
            },
            true },
        { "the window grows",
            [&](Pair& pair) {
                // Both windows grow, or the size check would fail. The stage keeps its size, and
                // with it its ground and id, yet the frame is expected to copy the ground whole.
                for (test::TestWindow* window : { &*pair.held, &*pair.whole })
                    window->window().set_viewport({ 340, 190 }, window->window().scale_factor());
                move(pair);
                built_frame(pair);
            },
            false },
        { "discs move after it grew",
            [&](Pair& pair) {
                move(pair);
                stage_frame(pair);
            },
            true },
    };
    for (float scale : { 1.0f, 2.0f }) {
        Pair pair(scale);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.name) + " at scale " + std::to_string(scale));
            const uint64_t restored = pair.restored();
            step.change(pair);
            EXPECT_EQ(pair.restored() > restored, step.restores);
            if (step.compare) {
                EXPECT_EQ(pair.differences(), "");
            }
        }
    }
}

// Puts StaleCells and a plain model through the same random changes, then compares the runs given
// back with the model. Cells are four columns wide and one row high, so marking widens to whole
// cells, while clearing needs a cell covered whole.
TEST(Pixels, StaleCellsGiveBackEveryStaleCellWithinAnAreaAndNothingElse)
{
    // A box that starts off the surface and is no whole number of cells wide; rows wider than a word.
    const detail::PixelRect box { -13, 5, 301, 23 };
    std::mt19937 random(3);
    auto any_rect = [&] {
        std::uniform_int_distribution<int> x(box.left - 20, box.left + box.width + 20);
        std::uniform_int_distribution<int> y(box.top - 5, box.top + box.height + 5);
        std::uniform_int_distribution<int> side(0, 290);
        const int left = x(random), top = y(random);
        // Widths run from 0 to 290 and heights, through the remainder, from 0 to 23, so empty
        // rectangles can occur and must change nothing.
        return detail::PixelRect { left, top, side(random), side(random) % 24 };
    };
    auto inside = [](const detail::PixelRect& r, int x, int y) {
        return x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        detail::StaleCells cells;
        cells.reset(box);
        // The model: a flag per cell of four columns from the box's left.
        const int columns = (box.width + 3) / 4;
        // 301 columns make (301 + 3) / 4 = 76 cells in a row, the last of them one column wide,
        // and 23 rows give 1748 flags.
        std::vector<uint8_t> stale(size_t(columns * box.height), 0);
        auto cell = [&](int x, int y) -> uint8_t& {
            return stale[size_t((y - box.top) * columns + (x - box.left) / 4)];
        };
        for (int change = 0; change < 6; ++change) {
            const detail::PixelRect rect = any_rect();
            if (change % 3 == 2) {
                cells.clear_within(rect);
                for (int y = box.top; y < box.top + box.height; ++y)
                    for (int c = 0; c < columns; ++c) {
                        // The last cell ends with the box: it starts at 287 and x1 is 288, not
                        // 291, so covering that one column is enough to clear it.
                        const int x0 = box.left + 4 * c, x1 = std::min(x0 + 4, box.left + box.width);
                        // A cell covered in part stays stale, because its pixels outside the
                        // rectangle have not been renewed.
                        if (inside(rect, x0, y) && inside(rect, x1 - 1, y))
                            cell(x0, y) = 0;
                    }
            } else if (change % 3 == 1) {
                // The same rectangle cut to the box, marked as the many small discs of a frame are.
                const int x0 = std::max(rect.left, box.left),
                          x1 = std::min(rect.left + rect.width, box.left + box.width);
                const int y0 = std::max(rect.top, box.top),
                          y1 = std::min(rect.top + rect.height, box.top + box.height);
                if (x0 < x1 && y0 < y1)
                    cells.mark_within(x0, y0, x1, y1);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        cell(x, y) = 1;
            } else {
                // mark takes the rectangle uncut, so leaving out what lies beyond the box is its
                // own work. One pixel makes its whole cell stale: marking column -11 gives back
                // -13 to -10.
                cells.mark(rect);
                for (int y = box.top; y < box.top + box.height; ++y)
                    for (int x = box.left; x < box.left + box.width; ++x)
                        if (inside(rect, x, y))
                            cell(x, y) = 1;
            }
        }
        // Every other round all of the box and past it.
        const detail::PixelRect within = round % 2
            ? any_rect()
            : detail::PixelRect { box.left - 4, box.top - 1, box.width + 9, box.height + 2 };
        // With a gap of 0 the runs must hold exactly the stale pixels. With 8 they may bridge
        // fresh pixels between stale ones, so the check there is that no stale pixel is missing.
        for (int gap : { 0, 8 }) {
            std::vector<uint8_t> given(size_t(box.width * box.height), 0);
            int last_row = box.top - 1, last_end = 0;
            cells.for_each_run(
                within,
                [&](int row, int left, int width) {
                    // A fatal assertion leaves the callback, not the test, so it does not by
                    // itself stop for_each_run.
                    ASSERT_GT(width, 0);
                    // last_end is exclusive and the comparison strict: after a run that ends at
                    // 11, the next in that row must start at 12 or later. Stale stretches that
                    // touch therefore have to come as one run.
                    ASSERT_TRUE(row > last_row || left > last_end) << "runs go left to right, top to bottom";
                    last_row = row, last_end = left + width;
                    for (int x = left; x < left + width; ++x) {
                        ASSERT_TRUE(inside(within, x, row) && inside(box, x, row));
                        given[size_t((row - box.top) * box.width + x - box.left)] = 1;
                    }
                },
                gap);
            for (int y = box.top; y < box.top + box.height; ++y)
                for (int x = box.left; x < box.left + box.width; ++x) {
                    const bool want = inside(within, x, y) && cell(x, y);
                    const bool got = given[size_t((y - box.top) * box.width + x - box.left)];
                    if (want) {
                        ASSERT_TRUE(got) << "a stale pixel left out at " << x << "," << y << " gap " << gap;
                    } else if (got && gap == 0) {
                        FAIL() << "a pixel given back that is not stale at " << x << "," << y;
                    }
                }
        }
    }
}

} // namespace held_ground
