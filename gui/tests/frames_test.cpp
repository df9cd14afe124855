#include "gui/element/elements.hpp"
#include "gui/element/kept.hpp"
#include "gui/paint/corners.hpp"
#include "gui/paint/image_cache.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace gui;
using namespace std::chrono_literals;

struct Ticker : Render<Ticker> {
    int value = 0;
    bool animate = false;
    AnyElement render(Window&, Context<Ticker>&) override
    {
        Div box = div().id("box").size(px(40)).bg(rgb(0x336699));
        if (!animate)
            return div().id("ticker").child(std::to_string(value)).child(box);
        return div().id("ticker").child(with_animation(
            box, "fade", Animation(150ms), [](Div d, float delta) { return d.opacity(delta); }));
    }
};

struct Fixture {
    test::TestApp app;
    std::optional<Entity<Ticker>> ticker;
    std::optional<test::TestWindow> window;
    std::vector<Instant> frame_starts;
    Subscription hook;

    Fixture()
    {
        window = app.open_window({ 200, 100 }, [&](Window&, App& cx) {
            ticker = cx.new_entity<Ticker>([](Context<Ticker>&) { return Ticker {}; });
            return *ticker;
        });
        hook = app.app().on_frame_drawn([this](WindowId, std::chrono::nanoseconds draw_time, App& cx) {
            EXPECT_GE(draw_time.count(), 0);
            frame_starts.push_back(cx.now());
        });
        app.advance(1ms); // the first frame
    }
    void bump()
    {
        ticker->update(app.app(), [](Ticker& t, Context<Ticker>& cx) {
            ++t.value;
            cx.notify();
        });
    }
};

struct TwoBoxes : Render<TwoBoxes> {
    uint32_t left = 0xff0000, right = 0x0000ff;
    AnyElement render(Window&, Context<TwoBoxes>&) override
    {
        return div()
            .size_full()
            .flex()
            .flex_row()
            .child(div().size(px(100)).bg(rgb(left)))
            .child(div().size(px(100)).bg(rgb(right)));
    }
};

/// A window of two boxes, run a first time: `boxes` holds them, to be recoloured.
auto open_two_boxes(test::TestApp& app, Size size, std::optional<Entity<TwoBoxes>>& boxes)
{
    auto window = app.open_window(size, [&](Window&, App& cx) {
        boxes = cx.new_entity<TwoBoxes>([](Context<TwoBoxes>&) { return TwoBoxes {}; });
        return *boxes;
    });
    return window;
}

/// Three boxes in a row, in the middle one a canvas that counts its paints, far from the other two.
struct ThreeBoxes : Render<ThreeBoxes> {
    uint32_t left = 0xff0000, middle = 0x00ff00, right = 0x0000ff;
    std::shared_ptr<int> middle_paints = std::make_shared<int>(0);
    AnyElement render(Window&, Context<ThreeBoxes>&) override
    {
        return div()
            .size_full()
            .flex()
            .flex_row()
            .child(div().size(px(100)).bg(rgb(left)).child("left"))
            .child(
                div().w(px(200)).h(px(100)).p_x(px(80)).child(canvas([](Bounds, Window&, App&) { return 0; },
                    [colour = middle, paints = middle_paints](Bounds bounds, int&, Window& window, App&) {
                        ++*paints;
                        window.painter().fillRect(
                            QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height),
                            QColor::fromRgb(colour));
                    }).size_full()))
            .child(div().size(px(100)).bg(rgb(right)).child("right"));
    }
};

TEST(Frames, AreasFarApartRepaintOnlyThemselvesAndWhatTheyShowAsAWholeFrameWould)
{
    test::TestApp app;
    std::optional<Entity<ThreeBoxes>> boxes;
    auto window = app.open_window({ 400, 100 }, [&](Window&, App& cx) {
        boxes = cx.new_entity<ThreeBoxes>([](Context<ThreeBoxes>&) { return ThreeBoxes {}; });
        return *boxes;
    });
    window.window().set_recording(false); // as a real window draws: what no area shows is left out
    app.advance(1ms);
    auto& state = const_cast<ThreeBoxes&>(boxes->read(app.app()));
    const QImage& surface = *window.window().impl().surface;
    auto shown = [&](int x, int y) { return surface.pixelColor(x, y).rgb() & 0xffffff; };
    ASSERT_EQ(shown(200, 50), 0x00ff00u);

    // Left and right asked for, the middle between them not: it keeps its pixels and is not painted.
    state.left = 0xffff00;
    state.middle = 0xff00ff;
    state.right = 0x00ffff;
    int paints = *state.middle_paints;
    window.window().refresh_area({ { 0, 0 }, { 100, 100 } });
    window.window().refresh_area({ { 300, 0 }, { 100, 100 } });
    app.advance(20ms);
    EXPECT_EQ(window.window().last_frame_area(), (Bounds { { 0, 0 }, { 400, 100 } }));
    EXPECT_EQ(shown(200, 50), 0x00ff00u);
    EXPECT_EQ(*state.middle_paints, paints);
    // What the two areas show is what a whole frame shows there, texts included.
    QImage parts = surface.copy();
    window.window().refresh();
    app.advance(20ms);
    EXPECT_EQ(shown(200, 50), 0xff00ffu);
    EXPECT_TRUE(parts.copy(0, 0, 100, 100) == surface.copy(0, 0, 100, 100));
    EXPECT_TRUE(parts.copy(300, 0, 100, 100) == surface.copy(300, 0, 100, 100));

    // Areas that overlap, or that cover most of their box, are one area: the middle is painted with them.
    for (auto [first, second] :
        { std::pair { Bounds { { 0, 0 }, { 190, 100 } }, Bounds { { 180, 0 }, { 30, 10 } } },
            std::pair { Bounds { { 0, 0 }, { 190, 100 } }, Bounds { { 210, 0 }, { 190, 100 } } } }) {
        state.middle ^= 0xffffff;
        window.window().refresh_area(first);
        window.window().refresh_area(second);
        app.advance(20ms);
        EXPECT_EQ(shown(185, 50), state.middle);
    }
}

/// Two large translucent cards over a striped ground, far apart, and a third across the gap between them.
struct TranslucentCards : Render<TranslucentCards> {
    uint32_t ground = 0x3366ff;
    AnyElement render(Window&, Context<TranslucentCards>&) override
    {
        auto card = [](float left, float top, float width) {
            return div().absolute().left(px(left)).top(px(top)).w(px(width)).h(px(120)).rounded(px(8)).bg(
                rgba(0x141c28d0));
        };
        return div()
            .size_full()
            .relative()
            .child(canvas([](Bounds, Window&, App&) { return 0; },
                [colour = ground](Bounds bounds, int&, Window& window, App&) {
                    for (float y = 0; y < bounds.size.height; y += 6)
                        window.painter().fillRect(
                            QRectF(bounds.origin.x, bounds.origin.y + y, bounds.size.width, 3),
                            QColor::fromRgb(colour ^ (uint32_t(y) * 0x010203u)));
                }).size_full())
            .child(card(10, 10, 140))
            .child(card(250, 10, 140))
            .child(card(60, 150, 280));
    }
};

TEST(Frames, TranslucentCardsInOnePartOfARepaintBlendAsAWholeFrameBlendsThem)
{
    test::TestApp app;
    std::optional<Entity<TranslucentCards>> cards;
    auto window = app.open_window({ 400, 300 }, [&](Window&, App& cx) {
        cards
            = cx.new_entity<TranslucentCards>([](Context<TranslucentCards>&) { return TranslucentCards {}; });
        return *cards;
    });
    window.window().set_recording(false);
    app.advance(1ms);
    auto& state = const_cast<TranslucentCards&>(cards->read(app.app()));
    const QImage& surface = *window.window().impl().surface;
    // Each area holds one upper card whole; the lower card spans both, which the painter clips to a
    // region of the two.
    for (const bool lower : { false, true }) {
        SCOPED_TRACE(lower);
        state.ground ^= 0x5a5a5a;
        const uint64_t straight = detail::straight_fills();
        const float bottom = lower ? 280 : 140;
        window.window().refresh_area({ { 0, 0 }, { 160, bottom } });
        window.window().refresh_area({ { 240, 0 }, { 160, bottom } });
        app.advance(20ms);
        ASSERT_TRUE(window.window().last_frame_area());
        EXPECT_GE(detail::straight_fills() - straight, 6u) << "both upper cards' straight parts";
        const QImage parts = surface.copy();
        window.window().refresh();
        app.advance(20ms);
        int differing = 0;
        for (int y = 0; y < int(bottom); ++y)
            for (int x = 0; x < 400; ++x)
                if (x < 160 || x >= 240)
                    differing += parts.pixel(x, y) != surface.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(Frames, AnAreaRefreshRepaintsOnlyItsAreaUnlessAWholeRefreshComes)
{
    test::TestApp app;
    std::optional<Entity<TwoBoxes>> boxes;
    auto window = open_two_boxes(app, { 200, 100 }, boxes);
    app.advance(1ms);
    auto shown = [&](Point at) {
        const QImage& surface = *window.window().impl().surface;
        return surface.pixelColor(int(at.x), int(at.y)).rgb() & 0xffffff;
    };
    auto recolour = [&](uint32_t left, uint32_t right) {
        auto& state = const_cast<TwoBoxes&>(boxes->read(app.app()));
        state.left = left;
        state.right = right;
    };
    ASSERT_EQ(shown({ 50, 50 }), 0xff0000u);

    // Both boxes change; only the left one's area is asked for: the right one keeps its pixels.
    recolour(0x00ff00, 0xffff00);
    window.window().refresh_area({ { 0, 0 }, { 100, 100 } });
    uint64_t frames = window.frames_drawn();
    app.advance(20ms);
    EXPECT_EQ(window.frames_drawn(), frames + 1);
    EXPECT_EQ(window.window().last_frame_area(), (Bounds { { 0, 0 }, { 100, 100 } }));
    EXPECT_EQ(shown({ 50, 50 }), 0x00ff00u);
    EXPECT_EQ(shown({ 150, 50 }), 0x0000ffu);

    // Areas add up; a whole refresh before the frame makes it whole.
    recolour(0xffffff, 0x000000);
    window.window().refresh_area({ { 0, 0 }, { 10, 10 } });
    window.window().refresh();
    window.window().refresh_area({ { 20, 20 }, { 10, 10 } });
    app.advance(20ms);
    EXPECT_EQ(window.window().last_frame_area(), std::nullopt);
    EXPECT_EQ(shown({ 50, 50 }), 0xffffffu);
    EXPECT_EQ(shown({ 150, 50 }), 0x000000u);
}

/// A stage whose canvas paints dots it reads itself and keeps itself for repainting alone, under a badge
/// painted over its corner; the view counts how often it is built.
struct KeptStage : Render<KeptStage> {
    static constexpr uint64_t KEY = 7;
    std::shared_ptr<std::vector<QRectF>> dots = std::make_shared<std::vector<QRectF>>();
    uint64_t key = KEY;
    float opacity = 1;
    int builds = 0;
    AnyElement render(Window&, Context<KeptStage>&) override
    {
        ++builds;
        auto paint = [dots = dots, key = key](Bounds bounds, int&, Window& window, App&) {
            QPainter& painter = window.painter();
            QRectF whole(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
            painter.fillRect(whole, QColor::fromRgb(0x102030));
            painter.setRenderHint(QPainter::Antialiasing, true);
            for (const QRectF& dot : *dots)
                painter.fillRect(dot.translated(whole.topLeft()), QColor(255, 200, 0, 180));
            window.keep_canvas(key);
        };
        return div()
            .size_full()
            .bg(rgb(0xeeeeee))
            .p(px(10))
            .child(
                div()
                    .relative()
                    .size_full()
                    .opacity(opacity)
                    .child(canvas([](Bounds, Window&, App&) { return 0; }, std::move(paint)).size_full())
                    .child(
                        div().absolute().top(px(0)).left(px(0)).size(px(30)).bg(rgb(0xcc0000)).child("A")));
    }
};

TEST(Frames, AKeptCanvasRepaintsAloneWhatAWholeFrameShowsAndOnlyWhereNothingLiesOverIt)
{
    test::TestApp app;
    std::optional<Entity<KeptStage>> stage;
    auto window = app.open_window({ 220, 120 }, [&](Window&, App& cx) {
        stage = cx.new_entity<KeptStage>([](Context<KeptStage>&) { return KeptStage {}; });
        return *stage;
    });
    window.window().set_recording(false); // as a real window draws
    app.advance(1ms);
    auto& state = const_cast<KeptStage&>(stage->read(app.app()));
    const QImage& surface = *window.window().impl().surface;
    // What a whole frame shows now.
    auto whole = [&] {
        QImage alone = surface.copy();
        window.window().refresh();
        app.advance(20ms);
        return alone;
    };
    struct Case {
        const char* name;
        std::vector<QRectF> before, after; // canvas coordinates
        Bounds area; // asked to repaint, window coordinates: where the dots were and go
        bool also_elsewhere; // another area asked for in the same frame
        bool alone; // expected: the canvas alone, no build
        bool replay; // expected: the last tree painted again, no build
    };
    const std::vector<Case> cases {
        { "dots move inside the canvas", { { 50, 30, 8, 8 } }, { { 60, 40, 8.5, 8.5 }, { 120, 70, 5, 5 } },
            { { 60, 40 }, { 80, 60 } }, false, true, false },
        { "dots on fractional places", { { 70, 40, 4, 4 } }, { { 70.25, 45.5, 3.3, 3.3 } },
            { { 78, 48 }, { 20, 20 } }, false, true, false },
        { "dots go away", { { 70, 40, 4, 4 } }, {}, { { 80, 50 }, { 4, 4 } }, false, true, false },
        { "the area reaches under the badge", {}, { { 25, 25, 6, 6 } }, { { 30, 30 }, { 20, 20 } }, false,
            false, true },
        { "the area reaches past the canvas", {}, { { 190, 90, 6, 6 } }, { { 195, 95 }, { 20, 20 } }, false,
            false, true },
        { "something else is asked for too", {}, { { 100, 50, 6, 6 } }, { { 100, 50 }, { 20, 20 } }, true,
            false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *state.dots = c.before;
        window.window().refresh();
        app.advance(20ms);
        *state.dots = c.after;
        int builds = state.builds;
        uint64_t alone = window.window().canvas_frames(), frames = window.frames_drawn();
        uint64_t replays = window.window().replay_frames();
        window.window().refresh_canvas(KeptStage::KEY, c.area);
        if (c.also_elsewhere)
            window.window().refresh_area({ { 0, 0 }, { 5, 5 } });
        app.advance(20ms);
        EXPECT_EQ(window.frames_drawn(), frames + 1);
        EXPECT_EQ(window.window().canvas_frames() - alone, c.alone ? 1u : 0u);
        EXPECT_EQ(window.window().replay_frames() - replays, c.replay ? 1u : 0u);
        EXPECT_EQ(state.builds - builds, c.alone || c.replay ? 0 : 1);
        EXPECT_TRUE(whole() == surface);
    }

    // The canvas painted translucent repaints only with the tree around it; another canvas's key is a
    // frame like any other.
    for (auto [key, opacity, replayed] :
        { std::tuple { uint64_t(8), 1.0f, false }, std::tuple { KeptStage::KEY, 0.5f, true } }) {
        state.key = key;
        state.opacity = opacity;
        state.dots->clear();
        window.window().refresh();
        app.advance(20ms);
        *state.dots = { { 80, 50, 6, 6 } };
        int builds = state.builds;
        uint64_t alone = window.window().canvas_frames(), replays = window.window().replay_frames();
        window.window().refresh_canvas(KeptStage::KEY, { { 70, 40 }, { 30, 30 } });
        app.advance(20ms);
        EXPECT_EQ(window.window().canvas_frames(), alone);
        EXPECT_EQ(window.window().replay_frames() - replays, replayed ? 1u : 0u);
        EXPECT_EQ(state.builds, builds + (replayed ? 0 : 1));
        EXPECT_TRUE(whole() == surface);
    }
}

/// The stage canvases' drawing: a dark ground and the dots read at prepaint, placed in its bounds.
void paint_dots(Bounds bounds, const std::vector<QRectF>& shown, Window& window)
{
    QPainter& painter = window.painter();
    QRectF whole(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
    painter.fillRect(whole, QColor::fromRgb(0x0b1020));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(120, 220, 90, 200));
    for (const QRectF& dot : shown)
        painter.drawEllipse(dot.translated(whole.topLeft()));
}

/// A stage canvas that reads its dots each time it is prepainted, under a translucent card on fractional
/// places (glass, border, shadow, a text, a bar, a button with a hover look), and a status line.
struct Overlaid : Render<Overlaid> {
    static constexpr uint64_t KEY = 11;
    std::shared_ptr<std::vector<QRectF>> dots = std::make_shared<std::vector<QRectF>>();
    int builds = 0, clicks = 0;
    std::shared_ptr<std::vector<bool>> hovers = std::make_shared<std::vector<bool>>();
    bool layered = false; // the card through a kept layer, its key following what it shows
    bool card_shown = true;
    float card_left = 20.25f;
    // A gauge in the card that reads its level as it paints, over the card's kept pixels or in them.
    bool gauge = false, gauge_over = true;
    std::shared_ptr<float> level = std::make_shared<float>(0.25f);
    AnyElement render(Window&, Context<Overlaid>& cx) override
    {
        ++builds;
        auto read = [dots = dots](Bounds, Window&, App&) { return *dots; };
        auto paint = [](Bounds bounds, std::vector<QRectF>& shown, Window& window, App&) {
            paint_dots(bounds, shown, window);
            window.keep_canvas(KEY);
        };
        Div button = div()
                         .id("go")
                         .h(px(16))
                         .flex_1()
                         .rounded(px(3))
                         .bg(rgba(0x3060ffa0))
                         .cursor_pointer()
                         .hover([](Style& style) { style.bg(rgba(0xff8040c0)); })
                         .on_hover([hovers = hovers](bool on, Window&, App&) { hovers->push_back(on); })
                         .on_click(cx.listener(
                             [](Overlaid& self, const ClickEvent&, Window&, Context<Overlaid>& vcx) {
                                 ++self.clicks;
                                 vcx.notify();
                             }));
        Div card
            = div()
                  .id("card")
                  .absolute()
                  .top(px(12.5f))
                  .left(px(card_left))
                  .w(px(96.5f))
                  .p(px(6))
                  .flex()
                  .flex_col()
                  .gap(px(4))
                  .rounded(px(8))
                  .bg(rgba(0x203040b0))
                  .border_1()
                  .border_color(rgba(0xffffff50))
                  .shadow_md()
                  .child(div().text_xs().text_color(rgb(0xe0e8f0)).child("AGENT " + std::to_string(clicks)))
                  .child(div().h(px(4)).w(px(61.3f)).rounded(px(2)).bg(rgba(0x80ff8080)))
                  // A pill of an opaque fill with its text, and discs: what a layer paints its own way.
                  .child(div()
                             .flex()
                             .flex_row()
                             .gap(px(4))
                             .child(div()
                                        .p_x(px(4))
                                        .rounded(px(6))
                                        .bg(rgb(0x2a6040))
                                        .text_xs()
                                        .text_color(rgb(0xffffff))
                                        .child("2 LIVE"))
                             .child(canvas([](Bounds, Window&, App&) { return 0; },
                                 [](Bounds bounds, int&, Window& window, App&) {
                                     const Disc discs[] = { { bounds.center(), 3.5f, rgba(0xffd040ff) },
                                         { { bounds.left() + 2.3f, bounds.top() + 3.1f }, 2.2f,
                                             rgba(0x40ff80c0) } };
                                     window.paint_discs(discs);
                                 })
                                        .w(px(14))
                                        .h(px(8)))
                             .child(button));
        if (gauge) {
            auto bar = canvas([](Bounds, Window&, App&) { return 0; },
                [level = level](Bounds bounds, int&, Window& window, App&) {
                    window.paint_quad(fill(
                        { bounds.origin, { bounds.size.width * *level, bounds.size.height } }, rgb(0x40c0ff))
                                          .corners(Corners<float>::all(2)));
                });
            bar.h(px(5)).w_full();
            if (gauge_over)
                card.child(over_layer(std::move(bar)));
            else
                card.child(std::move(bar));
        }
        if (layered)
            card.kept_layer(1000 + uint64_t(clicks));
        return div()
            .size_full()
            .flex()
            .flex_col()
            .bg(rgb(0xf4f4f0))
            .child(div()
                       .relative()
                       .w_full()
                       .h(px(110))
                       .child(canvas<std::vector<QRectF>>(std::move(read), std::move(paint)).size_full())
                       .child(card_shown ? std::optional<Div>(card) : std::nullopt))
            .child(div().text_xs().child("status line"));
    }
};

struct OverlaidFixture {
    test::TestApp app;
    std::optional<Entity<Overlaid>> stage;
    std::optional<test::TestWindow> window;
    Point go; // the button's centre
    OverlaidFixture()
    {
        window = app.open_window({ 200, 140 }, [&](Window&, App& cx) {
            stage = cx.new_entity<Overlaid>([](Context<Overlaid>&) { return Overlaid {}; });
            return *stage;
        });
        app.advance(1ms);
        go = window->find("go")->center();
        window->window().set_recording(false); // as a real window draws
        whole_frame();
    }
    Window& win() { return window->window(); }
    Overlaid& state() { return const_cast<Overlaid&>(stage->read(app.app())); }
    const QImage& surface() { return *win().impl().surface; }
    void whole_frame()
    {
        win().refresh();
        app.advance(20ms);
    }
    /// The surface now, and whether a whole frame of the same state draws the same pixels.
    bool equals_whole_frame()
    {
        QImage before = surface().copy();
        whole_frame();
        return before == surface();
    }
};

TEST(Frames, AKeptCanvasUnderATranslucentCardPaintsTheLastTreeAgainAsAWholeFrameWould)
{
    OverlaidFixture f;
    struct Case {
        const char* name;
        std::vector<QRectF> before, after; // canvas coordinates
        std::vector<Bounds> areas; // asked to repaint, window coordinates
        bool alone; // nothing lies over the canvas there: it repaints alone
    };
    const std::vector<Case> cases {
        { "dots move under the card", { { 30, 20, 9, 9 } }, { { 34.5, 24.25, 9.5, 9.5 } },
            { { { 28, 18 }, { 20, 20 } } }, false },
        { "dots on fractional places beside it", { { 160, 60, 4, 4 } }, { { 160.3, 61.7, 4.4, 3.1 } },
            { { { 159.5, 59.25 }, { 6.5, 7 } } }, true },
        { "an area across the card's edge and its shadow", { { 115, 40, 6, 6 } }, { { 118, 44, 6, 6 } },
            { { { 100.5, 30 }, { 30.25, 30 } } }, false },
        { "areas far apart", { { 10, 90, 5, 5 }, { 180, 10, 5, 5 } }, { { 12, 92, 5, 5 }, { 182, 12, 5, 5 } },
            { { { 9, 89 }, { 9, 9 } }, { { 179, 9 }, { 9, 9 } } }, false },
        { "an area reaching the status line", { { 60, 100, 8, 8 } }, { { 60, 104, 8, 6 } },
            { { { 55, 98 }, { 20, 24 } } }, false },
    };
    for (float scale : { 1.0f, 2.0f }) {
        f.win().set_viewport({ 200, 140 }, scale);
        f.app.advance(20ms);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
            *f.state().dots = c.before;
            f.whole_frame();
            *f.state().dots = c.after;
            int builds = f.state().builds;
            uint64_t frames = f.window->frames_drawn(), replays = f.win().replay_frames();
            uint64_t alone = f.win().canvas_frames();
            for (const Bounds& area : c.areas)
                f.win().refresh_canvas(Overlaid::KEY, area);
            f.app.advance(20ms);
            EXPECT_EQ(f.window->frames_drawn(), frames + 1);
            EXPECT_EQ(f.win().replay_frames() - replays, c.alone ? 0u : 1u);
            EXPECT_EQ(f.win().canvas_frames() - alone, c.alone ? 1u : 0u);
            EXPECT_EQ(f.state().builds, builds);
            EXPECT_EQ(f.win().last_frame_timings().layout.count(), 0);
            // Frames without a build follow each other on the same tree.
            f.state().dots->push_back(c.after.front().adjusted(1, 1.5, -1, -1));
            for (const Bounds& area : c.areas)
                f.win().refresh_canvas(Overlaid::KEY, area);
            f.app.advance(20ms);
            EXPECT_EQ(f.win().replay_frames() - replays, c.alone ? 0u : 2u);
            EXPECT_EQ(f.state().builds, builds);
            EXPECT_TRUE(f.equals_whole_frame());
        }
    }
}

/// Moves its child by an offset read as it paints, as a reveal slides what it holds in.
class Shifted final : public WrapElement {
public:
    Shifted(AnyElement child, std::shared_ptr<float> by)
        : WrapElement(child)
        , m_by(std::move(by))
    {
    }
    void paint(Window& window, App& app) override
    {
        if (*m_by == 0)
            return child().paint(window, app);
        window.with_transform({ 1, { *m_by, 0 } }, [&] { child().paint(window, app); });
    }

private:
    std::shared_ptr<float> m_by;
};

/// A stage canvas on the left; on the right, a box whose shadow reaches over the stage, a canvas whose fill
/// spills past its bounds, and a box that moves as it paints: each apart from the others in the tree.
struct Apart : Render<Apart> {
    static constexpr uint64_t STAGE = 21, SPILL = 22;
    std::shared_ptr<uint32_t> stage = std::make_shared<uint32_t>(0x203040),
                              spill = std::make_shared<uint32_t>(0x40a060);
    std::shared_ptr<float> shift = std::make_shared<float>(0);
    AnyElement render(Window&, Context<Apart>&) override
    {
        auto stage_paint = [colour = stage](Bounds bounds, int&, Window& window, App&) {
            window.paint_quad(fill(bounds, rgb(*colour)));
            window.keep_canvas(STAGE);
        };
        auto spill_paint = [colour = spill](Bounds bounds, int&, Window& window, App&) {
            window.paint_quad(fill(bounds.inset(-20), rgba(*colour << 8 | 0xc0)));
            window.keep_canvas(SPILL);
        };
        auto none = [](Bounds, Window&, App&) { return 0; };
        return div()
            .size_full()
            .relative()
            .bg(rgb(0xf0f0f0))
            .child(div().absolute().left(px(0)).top(px(0)).w(px(60)).h(px(60)).child(
                canvas(none, stage_paint).size_full()))
            .child(div()
                       .absolute()
                       .left(px(140))
                       .top(px(70))
                       .w(px(30))
                       .h(px(20))
                       .bg(rgb(0xffffff))
                       .shadow({ BoxShadow { rgba(0x000000a0), { -60, -40 }, 16, 4 } }))
            .child(div().absolute().left(px(220)).top(px(20)).w(px(30)).h(px(30)).child(
                canvas(none, spill_paint).size_full()))
            .child(div().absolute().left(px(150)).top(px(10)).w(px(40)).h(px(30)).child(AnyElement(
                current_arena().make<Shifted>(AnyElement(div().size_full().bg(rgb(0xd02020))), shift))));
    }
};

// A replay leaves out what lay wholly outside its area when built, and paints the same pixels there as a
// whole frame: a shadow far past its box, a canvas's spill that a partial build never painted, and what a
// wrapping element moves into the area as it paints.
TEST(Frames, AReplayLeavesOutWhatLiesApartAndShowsWhatAWholeFrameShows)
{
    test::TestApp app;
    std::optional<Entity<Apart>> view;
    auto window = app.open_window({ 300, 110 }, [&](Window&, App& cx) {
        view = cx.new_entity<Apart>([](Context<Apart>&) { return Apart {}; });
        return *view;
    });
    window.window().set_recording(false);
    app.advance(1ms);
    auto& state = const_cast<Apart&>(view->read(app.app()));
    Window& win = window.window();
    const QImage& surface = *win.impl().surface;
    auto whole_frame = [&] {
        win.refresh();
        app.advance(20ms);
    };
    // The pixels of `area` now, and whether a whole frame of the same state shows them.
    auto as_whole = [&](Bounds area) {
        const QRect rect(int(area.left()), int(area.top()), int(area.size.width), int(area.size.height));
        const QImage before = surface.copy(rect);
        whole_frame();
        return before == surface.copy(rect);
    };
    struct Case {
        const char* name;
        uint64_t key;
        Bounds area;
        bool partial_build_first; // an area far from the canvases built first
        float shift;
    };
    const Case cases[] = {
        { "the stage under a shadow from afar", Apart::STAGE, { { 0, 0 }, { 60, 60 } }, false, 0 },
        { "a spill a partial build left out", Apart::STAGE, { { 252, 20 }, { 18, 30 } }, true, 0 },
        { "a box moved over the stage as it paints", Apart::STAGE, { { 0, 0 }, { 60, 60 } }, false, -140 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *state.shift = 0;
        whole_frame();
        if (c.partial_build_first) {
            const uint64_t replays = win.replay_frames();
            win.refresh_area({ { 0, 40 }, { 40, 30 } });
            app.advance(20ms);
            ASSERT_EQ(win.replay_frames(), replays);
        }
        *state.stage ^= 0x305010;
        *state.spill ^= 0x602040;
        *state.shift = c.shift;
        const uint64_t replays = win.replay_frames(), left_out = win.impl().subtrees_left_out;
        win.refresh_canvas(c.key, c.area);
        app.advance(20ms);
        EXPECT_EQ(win.replay_frames(), replays + 1);
        EXPECT_GT(win.impl().subtrees_left_out, left_out) << "something lay apart";
        EXPECT_TRUE(as_whole(c.area));
    }
}

TEST(Frames, InputBetweenReplayedFramesMeetsTheLastBuiltFrameAndWhatItChangesIsBuilt)
{
    OverlaidFixture f;
    Overlaid& state = f.state();
    const Point go = f.go;
    const Bounds under_card { { 20, 10 }, { 110, 50 } };
    auto replay = [&](float shift) {
        *state.dots = { { 40 + shift, 30, 8, 8 } };
        f.win().refresh_canvas(Overlaid::KEY, under_card);
        f.app.advance(20ms);
    };
    auto& committed = *f.win().impl().committed;
    const size_t listeners = committed.listeners.size(), hitboxes = committed.hitboxes.size();
    const size_t cursors = committed.cursors.size(), hovers = committed.hovers.size();
    for (int frame = 0; frame < 4; ++frame)
        replay(float(frame));
    EXPECT_EQ(f.win().replay_frames(), 4u);
    // What the replays painted registered nothing for input.
    EXPECT_EQ(f.win().impl().committed, &committed);
    EXPECT_EQ(committed.listeners.size(), listeners);
    EXPECT_EQ(committed.hitboxes.size(), hitboxes);
    EXPECT_EQ(committed.cursors.size(), cursors);
    EXPECT_EQ(committed.hovers.size(), hovers);

    struct Step {
        const char* name;
        std::function<void()> input; // between the canvas's refresh and the frame
        bool replayed;
    };
    const std::vector<Step> steps {
        { "the pointer moves over the stage, hovering nothing new",
            [&] {
                f.window->mouse_move({ 150, 80 });
            },
            true },
        { "the pointer comes onto the button", [&] { f.window->mouse_move(go); }, false },
        { "the pointer moves within the button",
            [&] {
                f.window->mouse_move(go + Point { 2, 1 });
            },
            true },
        { "a click on the button", [&] { f.window->click(go); }, false },
        { "the pointer leaves the window", [&] { f.window->mouse_exit(); }, false },
    };
    int builds = state.builds;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        *state.dots = { { 45, 32, 8, 8 } };
        f.win().refresh_canvas(Overlaid::KEY, under_card);
        step.input();
        uint64_t replays = f.win().replay_frames();
        builds = state.builds;
        f.app.advance(20ms);
        EXPECT_EQ(f.win().replay_frames() - replays, step.replayed ? 1u : 0u);
        EXPECT_EQ(state.builds - builds, step.replayed ? 0 : 1);
        // A replay right after keeps the hover and the cursor as they were.
        auto cursor = f.win().current_cursor();
        replay(3);
        EXPECT_EQ(f.win().current_cursor(), cursor);
        EXPECT_TRUE(f.equals_whole_frame());
    }
    EXPECT_EQ(state.clicks, 1);
    EXPECT_EQ(*state.hovers, (std::vector<bool> { true, false }));
    EXPECT_EQ(f.window->find_text("AGENT 1").has_value(), false); // records are off in a real window
    f.win().set_recording(true);
    f.whole_frame();
    EXPECT_TRUE(f.window->find_text("AGENT 1").has_value());
}

/// Three columns: a stage canvas that reads its dots at prepaint under a translucent card, a middle panel
/// that counts its paints, and a panel of a number, a bar, a button with a hover look and a turning icon
/// that reads its angle when it paints; both canvases keep themselves.
struct Columns : Render<Columns> {
    static constexpr uint64_t STAGE = 21, SPINNER = 22;
    std::shared_ptr<std::vector<QRectF>> dots = std::make_shared<std::vector<QRectF>>();
    std::shared_ptr<float> angle = std::make_shared<float>(0.3f);
    std::shared_ptr<int> middle_paints = std::make_shared<int>(0);
    uint32_t middle = 0x305070;
    int value = 40;
    AnyElement render(Window&, Context<Columns>&) override
    {
        auto read = [dots = dots](Bounds, Window&, App&) { return *dots; };
        auto stage = [](Bounds bounds, std::vector<QRectF>& shown, Window& window, App&) {
            paint_dots(bounds, shown, window);
            window.keep_canvas(STAGE);
        };
        auto spinner = [angle = angle](Bounds bounds, int&, Window& window, App&) {
            window.paint_svg(bounds, "icons/star.svg", rgb(0xffd040), Transformation::rotate(*angle));
            window.keep_canvas(SPINNER, false);
        };
        auto counted = [paints = middle_paints](Bounds, int&, Window&, App&) { ++*paints; };
        Div card = div()
                       .absolute()
                       .top(px(10.5f))
                       .left(px(120.25f))
                       .w(px(90.5f))
                       .p(px(5))
                       .rounded(px(7))
                       .bg(rgba(0x203040b0))
                       .border_1()
                       .border_color(rgba(0xffffff50))
                       .shadow_md()
                       .text_xs()
                       .text_color(rgb(0xe0e8f0))
                       .child("CARD");
        return div()
            .size_full()
            .flex()
            .flex_row()
            .bg(rgb(0xf4f4f0))
            .child(div()
                       .relative()
                       .w(px(390))
                       .h_full()
                       .child(canvas<std::vector<QRectF>>(std::move(read), std::move(stage)).size_full())
                       .child(card))
            .child(
                div()
                    .w(px(150))
                    .h_full()
                    .p(px(4.5f))
                    .flex()
                    .flex_col()
                    .items_center()
                    .bg(rgb(middle))
                    .text_xs()
                    .text_color(rgb(0xffffff))
                    .child("PLAN")
                    .child(canvas([](Bounds, Window&, App&) { return 0; }, std::move(counted)).size(px(10))))
            .child(div()
                       .flex_1()
                       .h_full()
                       .p(px(6.25f))
                       .flex()
                       .flex_col()
                       .gap(px(3))
                       .bg(rgb(0x15181c))
                       .text_xs()
                       .text_color(rgb(0xb8c0c8))
                       .child(std::to_string(value) + " %")
                       .child(div().h(px(5)).w(px(float(value) * 0.7f)).rounded(px(2)).bg(rgba(0x6fd06fc0)))
                       .child(div()
                                  .id("go")
                                  .h(px(14))
                                  .w(px(40))
                                  .rounded(px(3))
                                  .bg(rgba(0x3060ffa0))
                                  .hover([](Style& style) { style.bg(rgba(0xff8040c0)); }))
                       .child(canvas([](Bounds, Window&, App&) { return 0; }, std::move(spinner))
                                  .w(px(47.5f))
                                  .h(px(47.5f))));
    }
};

TEST(Frames, SeparateAreasRepaintOnlyThemselvesBuiltOrReplayedAsAWholeFrameWould)
{
    test::TestApp app;
    std::optional<Entity<Columns>> view;
    auto window = app.open_window({ 640, 120 }, [&](Window&, App& cx) {
        view = cx.new_entity<Columns>([](Context<Columns>&) { return Columns {}; });
        return *view;
    });
    app.advance(1ms);
    const Point go = window.find("go")->center();
    window.window().set_recording(false); // as a real window draws
    auto& state = const_cast<Columns&>(view->read(app.app()));
    // Made again at another scale.
    auto surface = [&]() -> const QImage& { return *window.window().impl().surface; };
    struct Area {
        uint64_t canvas; // 0: not a canvas's (refresh_area)
        Bounds bounds;
    };
    struct Case {
        const char* name;
        std::vector<QRectF> before, after; // the stage's dots
        float turn; // of the icon
        int value; // added to the panel's number
        std::vector<Area> areas; // asked for: together, all that changes
        bool replayed;
        bool hovered = false; // the pointer on the panel's button first
    };
    const Bounds stage { { 0, 0 }, { 390, 120 } }, panel { { 540, 0 }, { 100, 120 } };
    const std::vector<Case> cases {
        { "the stage's dots and the panel's number", { { 60, 70, 6, 6 } },
            { { 40.5, 30.25, 9, 9 }, { 140, 20, 7, 7 } }, 0.5f, 7,
            { { Columns::STAGE, stage }, { 0, panel } }, false },
        { "dots under the card's edge and the icon turning", { { 118, 14, 6, 6 } },
            { { 118.5, 12, 8.5, 8.5 } }, 0.37f, 0,
            { { Columns::STAGE, { { 110.5, 5.25 }, { 30, 30 } } },
                { Columns::SPINNER, { { 571, 0 }, { 29, 120 } } } },
            true },
        { "the icon cut by its area, a dot far from it", { { 8, 100, 4, 4 } }, { { 9.5, 101.25, 4, 4 } },
            1.1f, 0,
            { { Columns::SPINNER, { { 560.5, 0 }, { 3.25, 120 } } },
                { Columns::STAGE, { { 5, 95 }, { 15.5, 15 } } } },
            true },
        { "the panel with its button hovered", { { 210, 100, 6, 6 } }, { { 212.25, 104, 6, 6 } }, 0, -11,
            { { 0, panel }, { Columns::STAGE, { { 200.5, 95 }, { 29.5, 20 } } } }, false, true },
    };
    for (float scale : { 1.0f, 2.0f }) {
        window.window().set_viewport({ 640, 120 }, scale);
        app.advance(20ms);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
            window.mouse_move(c.hovered ? go : Point { 100, 60 });
            *state.dots = c.before;
            window.window().refresh();
            app.advance(20ms);
            *state.dots = c.after;
            *state.angle += c.turn;
            state.value += c.value;
            state.middle ^= 0xffffff; // changed, not asked for
            const QImage before = surface().copy();
            const int paints = *state.middle_paints;
            const uint64_t replays = window.window().replay_frames();
            for (const Area& area : c.areas)
                if (area.canvas)
                    window.window().refresh_canvas(area.canvas, area.bounds);
                else
                    window.window().refresh_area(area.bounds);
            app.advance(20ms);
            EXPECT_EQ(window.window().replay_frames() - replays, c.replayed ? 1u : 0u);
            // The middle panel between the areas is not painted.
            EXPECT_EQ(*state.middle_paints, paints);
            const QImage parts = surface().copy();
            window.window().refresh();
            app.advance(20ms);
            // Within the areas (out to whole device pixels) what a whole frame shows; elsewhere, the middle
            // panel's new colour included, what was there.
            auto asked = [&](int x, int y) {
                return std::ranges::any_of(c.areas, [&](const Area& area) {
                    const Bounds& b = area.bounds;
                    return x >= int(std::floor(b.left() * scale)) && x < int(std::ceil(b.right() * scale))
                        && y >= int(std::floor(b.top() * scale)) && y < int(std::ceil(b.bottom() * scale));
                });
            };
            int inside = 0, outside = 0;
            for (int y = 0; y < parts.height(); ++y)
                for (int x = 0; x < parts.width(); ++x)
                    if (asked(x, y))
                        inside += parts.pixel(x, y) != surface().pixel(x, y);
                    else
                        outside += parts.pixel(x, y) != before.pixel(x, y);
            EXPECT_EQ(inside, 0);
            EXPECT_EQ(outside, 0);
        }
    }
}

/// A panel of rows (texts, bars, a button with a hover look and a click, a field that takes focus and keys)
/// beside a stage canvas, under a translucent card over both; the panel's content either kept (gui::kept,
/// its digest from what it shows) or built every frame in a plain box of the same style.
struct Panelled : Render<Panelled> {
    static constexpr uint64_t STAGE = 31, PANEL = 32;
    bool use_kept = true;
    bool pixels = false; // the kept content's pixels kept too
    int value = 3, clicks = 0, keys = 0, stage_shift = 0;
    uint64_t salt = 0; // in the digest only: a new one builds the same content afresh
    int builds = 0; // of the panel's content
    float panel_width = 150.5f;
    AnyElement content(Context<Panelled>& cx)
    {
        ++builds;
        Div rows = div().size_full().flex().flex_col().gap(px(3.5f)).p(px(5.25f)).bg(rgb(0x15181c)).text_xs();
        for (int row = 0; row < 7; ++row)
            rows.child(div()
                           .flex()
                           .flex_row()
                           .justify_between()
                           .text_color(rgb(0xb8c0c8))
                           .child("REGION " + std::to_string(row))
                           .child(div()
                                      .w(px(float((row * 7 + value) % 40) + 10.5f))
                                      .h(px(5))
                                      .rounded(px(2))
                                      .bg(rgba(0x6fd06fc0))));
        rows.child(
            div()
                .id("press")
                .h(px(14))
                .w(px(50))
                .rounded(px(3))
                .bg(rgba(0x3060ffa0))
                .cursor_pointer()
                .hover([](Style& style) { style.bg(rgba(0xff8040c0)); })
                .on_click(cx.listener([](Panelled& self, const ClickEvent&, Window&, Context<Panelled>& vcx) {
                    ++self.clicks;
                    vcx.notify();
                }))
                .child(std::to_string(clicks)));
        rows.child(div()
                       .id("field")
                       .focusable()
                       .h(px(12))
                       .w_full()
                       .bg(rgb(0x202428))
                       .focus([](Style& style) { style.bg(rgb(0x405060)); })
                       .on_key_down(cx.listener([](Panelled& self, const KeyDownEvent&, Window&,
                                                    Context<Panelled>&) { ++self.keys; })));
        return rows;
    }
    AnyElement render(Window& window, Context<Panelled>& cx) override
    {
        auto paint = [shift = stage_shift](Bounds bounds, int&, Window& into, App&) {
            into.paint_quad(fill(bounds, rgb(0x0b1020)));
            into.paint_quad(fill(
                { { bounds.left() + 20.5f + float(shift), bounds.top() + 30 }, { 9, 9 } }, rgba(0x60d0ffc0)));
            into.keep_canvas(STAGE);
        };
        AnyElement panel;
        if (!use_kept) {
            panel = div().w(px(panel_width)).h_full().pl(px(0.75f)).child(content(cx));
        } else {
            Kept box = kept(window, PANEL, uint64_t(value) * 1000003u + uint64_t(clicks) * 7919u + salt,
                [&] { return content(cx); });
            box.w(px(panel_width)).h_full().pl(px(0.75f));
            if (pixels)
                box.keep_pixels();
            panel = box;
        }
        return div()
            .relative()
            .size_full()
            .flex()
            .flex_row()
            .bg(rgb(0xf4f4f0))
            .child(panel)
            .child(canvas([](Bounds, Window&, App&) { return 0; }, std::move(paint)).flex_1().h_full())
            .child(div()
                       .absolute()
                       .top(px(20.5f))
                       .left(px(120.25f))
                       .w(px(80.5f))
                       .h(px(40))
                       .rounded(px(6))
                       .bg(rgba(0x203040b0))
                       .shadow_md());
    }
};

TEST(Frames, KeptContentIsBuiltOnceWhileItsDigestHoldsAndFramesShowAndDoWhatAFreshBuildWould)
{
    test::TestApp app;
    std::optional<Entity<Panelled>> view;
    auto window = app.open_window({ 320, 200 }, [&](Window&, App& cx) {
        view = cx.new_entity<Panelled>([](Context<Panelled>&) { return Panelled {}; });
        return *view;
    });
    app.advance(1ms);
    const Point press = window.find("press")->center(), field = window.find("field")->center();
    window.window().set_recording(false); // as a real window draws
    auto& state = const_cast<Panelled&>(view->read(app.app()));
    auto& impl = window.window().impl();
    auto surface = [&]() -> const QImage& { return *impl.surface; }; // made again when the window grows
    auto frame = [&] {
        window.window().refresh();
        app.advance(20ms);
    };
    // What the frame shows and leaves for input, then the same drawn with the content built in a plain box.
    struct Shown {
        QImage pixels;
        std::vector<std::tuple<float, float, float, float>> hitboxes;
        size_t listeners, cursors, dispatch;
        std::optional<CursorStyle> cursor;
    };
    auto shown = [&] {
        Shown now { surface().copy(), {}, impl.committed->listeners.size(), impl.committed->cursors.size(),
            impl.committed->dispatch.nodes.size(), window.window().current_cursor() };
        for (const auto& hitbox : impl.committed->hitboxes)
            now.hitboxes.push_back({ hitbox.bounds.origin.x, hitbox.bounds.origin.y, hitbox.bounds.size.width,
                hitbox.bounds.size.height });
        return now;
    };
    auto equals_plain = [&] {
        Shown kept = shown();
        state.use_kept = false;
        const int builds = state.builds;
        frame();
        Shown plain = shown();
        state.use_kept = true;
        frame();
        EXPECT_EQ(state.builds, builds + 2); // the plain frame builds it, the kept one afresh after it
        EXPECT_EQ(kept.hitboxes, plain.hitboxes);
        EXPECT_EQ(kept.listeners, plain.listeners);
        EXPECT_EQ(kept.cursors, plain.cursors);
        EXPECT_EQ(kept.dispatch, plain.dispatch);
        EXPECT_EQ(kept.cursor, plain.cursor);
        return kept.pixels == plain.pixels;
    };
    struct Step {
        const char* name;
        std::function<void()> act; // then a frame
        bool rebuilt; // the content built again
        bool laid_out; // laid out again
    };
    const std::vector<Step> steps {
        { "the stage moves beside it", [&] { ++state.stage_shift; }, false, false },
        { "the same content under a new digest", [&] { ++state.salt; }, true, true },
        { "what it shows changes", [&] { state.value += 5; }, true, true },
        { "the pointer comes onto its button", [&] { window.mouse_move(press); }, false, false },
        { "the pointer moves within it",
            [&] {
                window.mouse_move(press + Point { 3, 1 });
            },
            false, false },
        { "a click on the button", [&] { window.click(press); }, true, true },
        { "a click on the field focuses it", [&] { window.click(field); }, false, false },
        { "the stage moves again", [&] { ++state.stage_shift; }, false, false },
        { "the box grows", [&] { state.panel_width += 10.25f; }, false, true },
        { "the window grows taller",
            [&] {
                window.window().set_viewport({ 320, 211.5f }, window.window().scale_factor());
            },
            false, true },
        { "the pointer leaves", [&] { window.mouse_exit(); }, false, false },
    };
    for (auto [scale, pixels] : { std::pair { 1.0f, false }, std::pair { 2.0f, false },
             std::pair { 1.0f, true }, std::pair { 2.0f, true } }) {
        state.pixels = pixels;
        window.window().set_viewport({ 320, 200 }, scale);
        frame();
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.name) + " at scale " + std::to_string(scale)
                + (pixels ? ", its pixels kept" : ""));
            const int builds = state.builds;
            const uint64_t layouts = impl.subtree_layouts;
            step.act();
            frame();
            EXPECT_EQ(state.builds - builds, step.rebuilt ? 1 : 0);
            EXPECT_EQ(impl.subtree_layouts > layouts, step.laid_out);
            // A frame more with nothing changed builds and lays out nothing.
            const int settled = state.builds;
            const uint64_t settled_layouts = impl.subtree_layouts, layers = window.window().layers_painted();
            frame();
            EXPECT_EQ(state.builds, settled);
            EXPECT_EQ(impl.subtree_layouts, settled_layouts);
            EXPECT_EQ(
                window.window().layers_painted(), layers); // its pixels, when kept, composited as they are
            // The stage repainted from the last tree over the kept panel and under the card.
            window.window().refresh_canvas(Panelled::STAGE, { { 100.5, 10 }, { 120, 60 } });
            app.advance(20ms);
            EXPECT_TRUE(equals_plain());
        }
    }
    EXPECT_EQ(state.clicks, 4);
    // The field took focus from a click on kept content and keeps it over frames that reuse it.
    const int keys = state.keys;
    window.key("a");
    EXPECT_EQ(state.keys, keys + 1);
}

/// The largest difference of any channel of any pixel, and of those within `within` (device pixels).
std::pair<int, int> largest_differences(const QImage& a, const QImage& b, QRect within)
{
    if (a.size() != b.size())
        return { 256, 256 };
    std::pair<int, int> largest { 0, 0 };
    for (int y = 0; y < a.height(); ++y) {
        const auto* one = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* two = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            int& into = within.contains(x, y) ? largest.second : largest.first;
            for (int shift : { 0, 8, 16, 24 })
                into
                    = std::max(into, std::abs(int((one[x] >> shift) & 0xff) - int((two[x] >> shift) & 0xff)));
        }
    }
    return largest;
}

TEST(Frames, ACardKeptAsALayerIsPaintedOnceAndCompositedAsItWouldBeDrawn)
{
    OverlaidFixture f;
    Overlaid& state = f.state();
    auto refresh = [&] { f.win().refresh(); };
    // The card's pixels next to drawing it straight: the same but for the blends' rounding, and its text
    // (blended onto the translucent glass in the layer, onto the opaque frame when drawn straight).
    // And what it registers for input, composited or painted.
    auto registered = [&] {
        const auto& frame = *f.win().impl().committed;
        return std::tuple { frame.listeners.size(), frame.hovers.size(), frame.cursors.size() };
    };
    auto like_straight = [&](float scale) {
        QImage layered = f.surface().copy();
        auto layered_registered = registered();
        state.layered = false;
        f.whole_frame();
        QImage straight = f.surface().copy();
        EXPECT_EQ(layered_registered, registered());
        state.layered = true;
        f.whole_frame();
        QRect text
            = QRectF((state.card_left + 6) * scale, 19 * scale, 60 * scale, 15 * scale).toAlignedRect();
        auto [elsewhere, in_text] = largest_differences(layered, straight, text);
        return elsewhere <= 2 && in_text <= 40;
    };
    const Bounds under_card { { 20, 10 }, { 110, 50 } };
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        f.win().set_viewport({ 200, 140 }, scale);
        *state.dots = { { 30, 20, 9, 9 } };
        state.layered = true;
        f.whole_frame();
        EXPECT_TRUE(like_straight(scale));
        uint64_t painted = f.win().layers_painted();
        f.whole_frame();
        EXPECT_EQ(f.win().layers_painted(), painted); // whole frames composite the same pixels

        const Point go = f.go - Point { 20.25f, 0 };
        struct Step {
            const char* name;
            std::function<void()> change;
            bool repainted; // the layer painted afresh
        };
        const std::vector<Step> steps {
            { "the stage moves beneath it",
                [&] {
                    *state.dots = { { 36.5, 24.25, 9, 9 } };
                },
                false },
            { "the card moves by a whole device pixel",
                [&] {
                    state.card_left += 1;
                    refresh();
                },
                false },
            { "the card moves by a part of one",
                [&] {
                    state.card_left += 0.25f;
                    refresh();
                },
                true },
            { "the pointer comes onto its button",
                [&] {
                    f.window->mouse_move(go + Point { state.card_left, 0 });
                },
                true },
            { "the pointer moves within it",
                [&] {
                    f.window->mouse_move(go + Point { state.card_left + 3, 1 });
                },
                false },
            { "a click changes what it shows",
                [&] {
                    f.window->click(go + Point { state.card_left + 3, 1 });
                },
                true },
            { "the pointer leaves", [&] { f.window->mouse_exit(); }, true },
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            painted = f.win().layers_painted();
            step.change();
            f.win().refresh_canvas(Overlaid::KEY, under_card);
            f.app.advance(20ms);
            EXPECT_EQ(f.win().layers_painted() - painted, step.repainted ? 1u : 0u);
            // Replays of the moving stage composite the card again, as a whole frame does.
            painted = f.win().layers_painted();
            uint64_t replays = f.win().replay_frames();
            state.dots->push_back({ 60, 30, 5.5, 5.5 });
            f.win().refresh_canvas(Overlaid::KEY, under_card);
            f.app.advance(20ms);
            EXPECT_EQ(f.win().replay_frames(), replays + 1);
            EXPECT_TRUE(f.equals_whole_frame());
            EXPECT_EQ(f.win().layers_painted(), painted);
            EXPECT_TRUE(like_straight(scale));
        }
        state.card_left = 20.25f;
    }
    EXPECT_EQ(state.clicks, 2);
    // A layer no frame reaches any more is let go.
    EXPECT_EQ(f.win().impl().layers.size(), 1u);
    state.card_shown = false;
    f.whole_frame();
    EXPECT_TRUE(f.win().impl().layers.empty());
}

TEST(Frames, WhatPaintsOverACardKeptAsALayerShowsWhatItReadsNowWhileTheCardsPixelsHold)
{
    // The gauge's level moves with no build: replays of the stage beneath paint it as it reads now, over
    // the card's pixels, which they composite as they are. Within the card's pixels it would show the level
    // they were painted with.
    for (bool over : { true, false }) {
        SCOPED_TRACE(over ? "over the layer" : "within the layer");
        OverlaidFixture f;
        Overlaid& state = f.state();
        state.gauge = true;
        state.gauge_over = over;
        state.layered = true;
        *state.level = 0.25f;
        f.whole_frame();
        const Bounds under_card { { 20, 10 }, { 110, 80 } }; // the gauge's row too
        const QRect text = QRectF(state.card_left + 6, 19, 60, 15).toAlignedRect();
        int stale = 0;
        for (float level : { 0.5f, 0.9f, 0.1f }) {
            SCOPED_TRACE(level);
            const uint64_t painted = f.win().layers_painted(), replays = f.win().replay_frames();
            *state.level = level;
            f.win().refresh_canvas(Overlaid::KEY, under_card);
            f.app.advance(20ms);
            ASSERT_EQ(f.win().replay_frames(), replays + 1);
            EXPECT_EQ(f.win().layers_painted(), painted);
            const QImage replayed = f.surface().copy();
            // What a whole frame of the card drawn straight shows, but for the blends' rounding and its text.
            state.layered = false;
            f.whole_frame();
            const auto [elsewhere, in_text] = largest_differences(replayed, f.surface(), text);
            stale += elsewhere > 2;
            state.layered = true;
            f.whole_frame();
        }
        EXPECT_EQ(stale, over ? 0 : 3);
        EXPECT_EQ(f.win().impl().layers.size(), 1u);
    }
}

TEST(Frames, IdleWindowDrawsNothing)
{
    Fixture f;
    uint64_t first = f.window->frames_drawn();
    EXPECT_EQ(first, 1u);
    f.app.advance(10s);
    EXPECT_EQ(f.window->frames_drawn(), first);
    // A pointer move that changes no hover state draws nothing either.
    f.window->mouse_move({ 150, 80 });
    f.window->mouse_move({ 160, 90 });
    f.app.advance(1s);
    EXPECT_EQ(f.window->frames_drawn(), first);
}

/// A card whose body is a view of its own: the card keeps the body's drawing within its bounds unless a
/// case says otherwise.
struct Card : Render<Card> {
    std::optional<Entity<Ticker>> body;
    bool clips = true, read_outside = false, pops_up = false;
    AnyElement render(Window&, Context<Card>& cx) override
    {
        Div card = div().id("card").absolute().left(px(60)).top(px(10)).w(px(80)).h(px(50)).bg(rgb(0x202020));
        card.confine();
        if (clips)
            card.overflow_hidden();
        card.child(*body);
        if (pops_up)
            card.child(deferred(AnyElement(div().size(px(4)).bg(rgb(0xffffff)))));
        Div root = div().size_full().relative().bg(rgb(0x101010)).child("left").child(std::move(card));
        if (read_outside)
            root.child(std::to_string(body->read(cx).value));
        return root;
    }
};

TEST(Frames, ANotifyOfAViewInsideAConfiningElementRepaintsThatElementAlone)
{
    struct Case {
        const char* what;
        void (*set)(Card&);
        bool confined;
    };
    const Case cases[] = {
        { "read only inside", [](Card&) {}, true },
        { "read outside too", [](Card& c) { c.read_outside = true; }, false },
        { "drawing beyond its bounds", [](Card& c) { c.clips = false; }, false },
        { "with a deferred layer inside", [](Card& c) { c.pops_up = true; }, false },
    };
    for (const Case& c : cases) {
        test::TestApp app;
        std::optional<Entity<Card>> card;
        auto window = app.open_window({ 200, 100 }, [&](Window&, App& cx) {
            card = cx.new_entity<Card>([&](Context<Card>& made) {
                Card value;
                value.body = made.new_entity<Ticker>([](Context<Ticker>&) { return Ticker {}; });
                c.set(value);
                return value;
            });
            return *card;
        });
        window.window().set_recording(false);
        app.advance(1ms);
        uint64_t before = window.frames_drawn();
        QImage first = window.window().impl().surface->copy();
        card->read(app.app()).body->update(app.app(), [](Ticker& t, Context<Ticker>& cx) {
            t.value = 7;
            cx.notify();
        });
        app.advance(20ms);
        EXPECT_EQ(window.frames_drawn(), before + 1) << c.what;
        std::optional<Bounds> area = window.window().last_frame_area();
        if (c.confined)
            EXPECT_EQ(area, (Bounds { { 60, 10 }, { 80, 50 } })) << c.what;
        else
            EXPECT_EQ(area, std::nullopt) << c.what;
        // What the area shows is what a whole frame shows.
        QImage shown = window.window().impl().surface->copy();
        window.window().refresh();
        app.advance(20ms);
        EXPECT_FALSE(shown == first) << c.what << ": the new value shows";
        EXPECT_TRUE(shown == *window.window().impl().surface) << c.what;
    }
}

TEST(Frames, OneNotifyOneFrame)
{
    Fixture f;
    uint64_t before = f.window->frames_drawn();
    f.app.advance(100ms);
    f.bump();
    f.app.advance(100ms);
    EXPECT_EQ(f.window->frames_drawn(), before + 1);
    ASSERT_TRUE(f.window->find_text("1"));
    // Notifying an entity no window read draws nothing.
    auto other = f.app.app().new_entity<Ticker>([](Context<Ticker>&) { return Ticker {}; });
    other.update(f.app.app(), [](Ticker&, Context<Ticker>& cx) { cx.notify(); });
    f.app.advance(100ms);
    EXPECT_EQ(f.window->frames_drawn(), before + 1);
}

TEST(Frames, PacedAtSixtyPerSecond)
{
    Fixture f;
    f.app.advance(100ms);
    f.frame_starts.clear();
    for (int ms = 0; ms < 100; ++ms) {
        f.bump();
        f.app.advance(1ms);
    }
    ASSERT_GE(f.frame_starts.size(), 6u);
    EXPECT_LE(f.frame_starts.size(), 7u);
    for (size_t index = 1; index < f.frame_starts.size(); ++index)
        EXPECT_GE(f.frame_starts[index] - f.frame_starts[index - 1], FRAME_INTERVAL);
}

TEST(Frames, AnAreaThatMayWaitGoesOutWithTheFrameAnAnimationSaidItWouldAskFor)
{
    const Bounds left { { 0, 0 }, { 100, 100 } }, right { { 100, 0 }, { 100, 100 } };
    enum class Then : uint8_t { AnimationAsks, NothingAsks, WholeRefresh };
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> expected; // from the area's refresh
        Then then; // at the expected instant, or 10 ms in for a whole refresh
        size_t frames;
        std::chrono::milliseconds first; // the first frame, from the area's refresh
        std::optional<Bounds> area; // what it repainted; none: all of it
    };
    const Case cases[] = {
        { "no frame expected: at its turn", std::nullopt, Then::NothingAsks, 1, 0ms, left },
        { "expected within three frames: one frame with it", 30ms, Then::AnimationAsks, 1, 30ms,
            Bounds { { 0, 0 }, { 200, 100 } } },
        { "the animation asks for none: a little after", 30ms, Then::NothingAsks, 1, 34ms, left },
        { "a whole refresh meanwhile takes it", 30ms, Then::WholeRefresh, 1, 10ms, std::nullopt },
        { "expected too late: at its turn", 60ms, Then::AnimationAsks, 2, 0ms, left },
        { "expected before now: at its turn", -5ms, Then::NothingAsks, 1, 0ms, left },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp app;
        std::optional<Entity<TwoBoxes>> boxes;
        auto window = open_two_boxes(app, { 300, 100 }, boxes);
        app.advance(100ms);
        std::vector<std::pair<Instant, std::optional<Bounds>>> drawn;
        Subscription hook = app.app().on_frame_drawn([&](WindowId id, std::chrono::nanoseconds, App& cx) {
            drawn.emplace_back(cx.now(), cx.window(id)->last_frame_area());
        });
        const Instant asked = app.app().now();
        if (c.expected)
            window.window().expect_frame(asked + *c.expected);
        window.window().refresh_area_joining(left);
        const std::chrono::milliseconds later
            = c.then == Then::WholeRefresh ? 10ms : std::max(c.expected.value_or(0ms), 0ms);
        for (std::chrono::milliseconds ms { 0 }; ms < later; ++ms)
            app.advance(1ms);
        if (c.then == Then::AnimationAsks)
            window.window().refresh_canvas(7, right);
        else if (c.then == Then::WholeRefresh)
            window.window().refresh();
        for (int ms = 0; ms < 100; ++ms)
            app.advance(1ms);
        ASSERT_EQ(drawn.size(), c.frames);
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::milliseconds>(drawn.front().first - asked), c.first);
        EXPECT_EQ(drawn.front().second, c.area);
    }
}

TEST(Frames, HiddenWindowDrawsWhenExposed)
{
    Fixture f;
    f.window->set_exposed(false);
    uint64_t before = f.window->frames_drawn();
    f.bump();
    f.app.advance(1s);
    EXPECT_EQ(f.window->frames_drawn(), before);
    EXPECT_TRUE(f.window->window().is_dirty());
    f.window->set_exposed(true);
    f.app.advance(1ms);
    EXPECT_EQ(f.window->frames_drawn(), before + 1);
    EXPECT_TRUE(f.window->find_text("1"));
}

TEST(Frames, AnimationRequestsFramesUntilItEnds)
{
    Fixture f;
    f.ticker->update(f.app.app(), [](Ticker& t, Context<Ticker>& cx) {
        t.animate = true;
        cx.notify();
    });
    f.app.advance(1ms);
    uint64_t started = f.window->frames_drawn();
    f.app.advance(200ms);
    uint64_t during = f.window->frames_drawn() - started;
    EXPECT_GE(during, 8u);
    EXPECT_LE(during, 13u);
    EXPECT_FLOAT_EQ(f.window->find("box")->style().opacity, 1.0f);
    uint64_t done = f.window->frames_drawn();
    f.app.advance(1s);
    EXPECT_EQ(f.window->frames_drawn(), done);
}

TEST(Frames, NextFrameCallbacksRunBeforeRender)
{
    Fixture f;
    std::vector<std::string> log;
    f.window->window().on_next_frame([&](Window&, App&) { log.push_back("next frame"); });
    f.app.advance(20ms);
    EXPECT_EQ(log, (std::vector<std::string> { "next frame" }));
    f.app.advance(20ms);
    EXPECT_EQ(log.size(), 1u);
}

// Frames through a real (offscreen) Qt window: the frame timer asks the window system, which paints when
// Qt delivers its update request; posted events alone stand for "the next pass of the event loop".
struct PresentFixture {
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    std::optional<test::TestWindow> window;

    PresentFixture()
    {
        window = app.open_window({ 120, 80 }, [](Window&, App& cx) {
            return cx.new_entity<Ticker>([](Context<Ticker>&) { return Ticker {}; });
        });
        QCoreApplication::processEvents(); // shown and exposed
        window->draw();
        app.advance(100ms);
        QCoreApplication::sendPostedEvents();
    }
    /// Dirties the window, moves the clock by `delta` and delivers what Qt has posted; the frames drawn.
    uint64_t step(std::chrono::nanoseconds delta)
    {
        if (!window->window().is_dirty())
            window->window().refresh();
        app.advance(delta);
        QCoreApplication::sendPostedEvents();
        return window->frames_drawn();
    }
};

TEST(Frames, DueFramePaintsOnTheNextEventLoopPass)
{
    PresentFixture f;
    ASSERT_TRUE(f.window->native_window()->isExposed());
    uint64_t before = f.window->frames_drawn();
    // Not after the window system's own update delay: the pacing already waited.
    EXPECT_EQ(f.step(1ms), before + 1);
    EXPECT_EQ(f.step(FRAME_INTERVAL), before + 2);
}

TEST(Frames, SlightlyLateFramesKeepTheCadence)
{
    PresentFixture f;
    uint64_t before = f.window->frames_drawn();
    // Due now, presented 1 ms later: the next frame is still due one interval after the first was due.
    EXPECT_EQ(f.step(1ms), before + 1);
    EXPECT_EQ(f.step(FRAME_INTERVAL - 1ms), before + 2);
    EXPECT_EQ(f.step(FRAME_INTERVAL - 2ms), before + 2);
    EXPECT_EQ(f.step(2ms), before + 3);
}

TEST(Frames, AFrameLatePastTheSlackStartsANewCadence)
{
    PresentFixture f;
    uint64_t before = f.window->frames_drawn();
    std::chrono::nanoseconds late = FRAME_SLACK + 6ms;
    EXPECT_EQ(f.step(late), before + 1);
    // Counted from when it started: the next frame does not crowd in right behind it.
    EXPECT_EQ(f.step(FRAME_INTERVAL - 1ms), before + 1);
    EXPECT_EQ(f.step(1ms), before + 2);
}

TEST(Frames, TextsOverOneColourAreCopiedInAWindowTheSystemPaints)
{
    // The window's painter names the window as its device; its pixels lie in the backing store.
    PresentFixture f;
    const uint64_t before = detail::texts_copied();
    for (int frame = 0; frame < 3; ++frame)
        f.step(FRAME_INTERVAL);
    EXPECT_GE(detail::texts_copied() - before, 1u);
}

/// A canvas over a row it does not paint: a translucent card it keeps as its ground with what lies under
/// it, dots over that, and a chip over the canvas.
struct Grounded : Render<Grounded> {
    static constexpr uint64_t KEY = 21;
    struct Shown {
        std::vector<Point> dots;
        uint32_t card = 0x20304080;
        bool keeps = true;
    };
    std::shared_ptr<Shown> shown = std::make_shared<Shown>();
    uint32_t beneath = 0x806040;
    std::string label = "under the card";
    static constexpr Bounds CARD { { 40.5f, 20.25f }, { 90.5f, 70.5f } };
    static Bounds card_area() { return { { 39.5f, 19.25f }, { 92.5f, 72.5f } }; }
    AnyElement render(Window&, Context<Grounded>&) override
    {
        auto read = [shown = shown](Bounds, Window&, App&) { return *shown; };
        auto paint = [](Bounds, Shown& state, Window& window, App&) {
            window.keep_canvas(KEY, false);
            if (!window.ground_restored())
                window.paint_quad(fill(CARD, rgba(state.card)).corners(Corners<float>::all(9.5f)));
            if (state.keeps)
                window.keep_ground(state.card, card_area());
            std::vector<Disc> discs;
            for (Point at : state.dots)
                discs.push_back({ at, 4.25f, rgba(0x60e0a0d0) });
            window.with_content_mask(CARD, [&] { window.paint_discs(discs); });
        };
        return div()
            .size_full()
            .relative()
            .bg(rgb(0x101418))
            .child(div()
                       .id("beneath")
                       .absolute()
                       .top(px(30))
                       .left(px(10))
                       .w(px(150))
                       .h(px(30))
                       .bg(rgb(beneath))
                       .text_xs()
                       .text_color(rgb(0xf0f0f0))
                       .child(label))
            .child(canvas<Shown>(std::move(read), std::move(paint)).absolute().inset_0())
            .child(div()
                       .absolute()
                       .top(px(75))
                       .left(px(48))
                       .p_x(px(4))
                       .rounded(px(6))
                       .bg(rgba(0xc0a04060))
                       .text_xs()
                       .child("IDLE"));
    }
};

/// A window that shows one Grounded view, drawn unrecorded: a recorded frame keeps no ground.
struct GroundedWindow {
    GroundedWindow()
    {
        window = app.open_window({ 200, 120 }, [&](Window&, App& cx) {
            view = cx.new_entity<Grounded>([](Context<Grounded>&) { return Grounded {}; });
            return *view;
        });
        window->window().set_recording(false);
    }
    Grounded& state() { return const_cast<Grounded&>(view->read(app.app())); }

    test::TestApp app;
    std::optional<Entity<Grounded>> view;
    std::optional<test::TestWindow> window;
};

TEST(Frames, AKeptGroundUnderACanvasGoesBackAsTheTreeWouldPaintItUntilWhatLiesBeneathChanges)
{
    GroundedWindow grounded;
    test::TestApp& app = grounded.app;
    Window& win = grounded.window->window();
    auto state = [&]() -> Grounded& { return grounded.state(); };
    auto put_back = [&] { return win.impl().grounds_put_back; };
    auto whole_frame = [&] {
        win.refresh();
        app.advance(20ms);
    };
    auto equals_whole_frame = [&] {
        QImage before = win.impl().surface->copy();
        whole_frame();
        return before == *win.impl().surface;
    };
    int step = 0;
    // The dots move and the canvas alone asks for the card's area over the ground it kept.
    auto move_dots = [&](uint64_t ground) {
        ++step;
        state().shown->dots = { { 50.0f + 3.3f * float(step), 40.5f },
            { 100.25f, 30.0f + 2.1f * float(step) }, { 70.0f, 80.0f } };
        uint64_t replays = win.replay_frames();
        win.refresh_canvas(Grounded::KEY, Grounded::card_area(), ground);
        app.advance(20ms);
        EXPECT_EQ(win.replay_frames(), replays + 1) << "no tree built";
    };
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        win.set_viewport({ 200, 120 }, scale);
        app.advance(20ms);
        whole_frame();
        const uint32_t card = state().shown->card;

        uint64_t before = put_back();
        move_dots(card);
        move_dots(card);
        EXPECT_EQ(put_back(), before + 2) << "the tree beneath and the card are not painted again";
        EXPECT_TRUE(equals_whole_frame());

        struct Change {
            const char* name;
            std::function<void()> change;
            bool held; // the ground holds after it
        };
        const std::vector<Change> changes {
            // Beneath the card and beside it, repainted in a frame that builds the tree and keeps the
            // ground again where it repainted: the rest of what was kept stands.
            { "a part of what lies beneath",
                [&] {
                    state().label = "changed " + std::to_string(step);
                    const uint64_t built = win.impl().built_frames;
                    win.refresh_area({ { 10, 30 }, { 150, 30 } });
                    app.advance(20ms);
                    EXPECT_EQ(win.impl().built_frames, built + 1);
                    EXPECT_TRUE(win.last_frame_area());
                },
                true },
            // A frame over the ground where the canvas keeps none: what was kept is stale.
            { "beneath, in a frame that keeps no ground",
                [&] {
                    state().shown->keeps = false;
                    state().beneath ^= 0x204020;
                    win.refresh_area({ { 10, 30 }, { 150, 30 } });
                    app.advance(20ms);
                    state().shown->keeps = true;
                },
                false },
            // The card looks otherwise: the ground asked for is not the one kept.
            { "the card itself", [&] { state().shown->card ^= 0x30000000; }, false },
        };
        for (const Change& c : changes) {
            SCOPED_TRACE(c.name);
            c.change();
            before = put_back();
            move_dots(state().shown->card);
            EXPECT_EQ(put_back() - before, c.held ? 1u : 0u);
            move_dots(state().shown->card);
            EXPECT_EQ(put_back() - before, c.held ? 2u : 1u) << "kept again by the replay that painted it";
            EXPECT_TRUE(equals_whole_frame());
        }
    }
}

TEST(Frames, AFrameBuiltForAnotherAreaPutsTheKeptGroundBackInTheCanvasesOwnPart)
{
    GroundedWindow grounded;
    test::TestApp& app = grounded.app;
    Window& win = grounded.window->window();
    auto state = [&]() -> Grounded& { return grounded.state(); };
    auto whole_frame = [&] {
        win.refresh();
        app.advance(20ms);
    };
    struct Case {
        const char* name;
        Bounds other; // refreshed with the canvas's area, for the same frame
        bool beneath_changes;
        bool put_back;
    };
    const Case cases[] = {
        { "apart from the card", { { 170, 100 }, { 20, 15 } }, false, true },
        // One part with the card's area: what lies beneath is painted again.
        { "over what lies beneath the card", { { 10, 30 }, { 150, 30 } }, true, false },
    };
    int step = 0;
    for (float scale : { 1.0f, 2.0f })
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale));
            win.set_viewport({ 200, 120 }, scale);
            app.advance(20ms);
            whole_frame();
            ++step;
            state().shown->dots
                = { { 50.0f + 3.3f * float(step), 40.5f }, { 100.25f, 30.0f + 2.1f * float(step) } };
            if (c.beneath_changes) {
                state().label = "changed " + std::to_string(step);
                state().beneath ^= 0x204020;
            }
            const uint64_t built = win.impl().built_frames, put_back = win.impl().grounds_put_back;
            win.refresh_area(c.other);
            win.refresh_canvas(Grounded::KEY, Grounded::card_area(), state().shown->card);
            app.advance(20ms);
            EXPECT_EQ(win.impl().built_frames, built + 1);
            EXPECT_EQ(win.impl().grounds_put_back - put_back, c.put_back ? 1u : 0u);
            QImage shown = win.impl().surface->copy();
            whole_frame();
            EXPECT_TRUE(shown == *win.impl().surface);
        }
}

} // namespace
