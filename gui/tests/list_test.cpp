#include "gui/element/elements.hpp"
#include "gui/element/list.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/pixels.hpp"
#include "gui/test/scene.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;

struct ListHarness {
    test::TestApp app;
    std::optional<test::TestWindow> window;

    ListHarness(std::function<AnyElement()> build, Size size)
    {
        window = test::open_scene(app, size, [build](Window&, App&) { return build(); });
    }
    void draw() { window->draw(); }
};

/// Uniform rows of 20 px; `built` collects every index the list asked for.
struct UniformRows {
    size_t count = 0;
    UniformListScrollHandle handle;
    std::shared_ptr<std::vector<size_t>> built = std::make_shared<std::vector<size_t>>();
    std::shared_ptr<std::vector<size_t>> skipped = std::make_shared<std::vector<size_t>>();

    AnyElement element() const
    {
        return div().id("root").size_full().child(uniform_list("rows", count,
            [built = built, skipped = skipped](Range range, Window&, App&) {
                std::vector<AnyElement> rows;
                for (size_t index = range.start; index < range.end; ++index) {
                    built->push_back(index);
                    bool skip = std::find(skipped->begin(), skipped->end(), index) != skipped->end();
                    rows.push_back(skip ? empty()
                                        : AnyElement(div()
                                                         .id(ElementId("row", index))
                                                         .h(px(20))
                                                         .child("row " + std::to_string(index))));
                }
                return rows;
            })
                                                      .track_scroll(handle)
                                                      .h(px(200)));
    }
};

TEST(UniformList, BuildsOnlyTheRowsInView)
{
    struct Case {
        const char* name;
        size_t count;
        float offset;
        size_t first, last; // the rows built after the height is known
    };
    const Case cases[] = {
        { "top of a long list", 100'000, 0, 0, 10 },
        { "middle, aligned", 100'000, 2000, 100, 110 },
        { "middle, half a row in", 100'000, 2010, 100, 111 },
        { "offset past the end clamps", 30, 5000, 20, 30 },
        { "fewer rows than fit", 4, 0, 0, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniformRows rows;
        rows.count = c.count;
        ListHarness h([&] { return rows.element(); }, { 300, 400 });
        h.draw(); // learns the row height
        rows.handle.set_offset(c.offset);
        rows.built->clear();
        h.draw();
        std::vector<size_t> expected;
        for (size_t index = c.first; index < c.last; ++index)
            expected.push_back(index);
        EXPECT_EQ(*rows.built, expected);
        auto first = h.window->find(ElementId("row", c.first).text());
        ASSERT_TRUE(first);
        EXPECT_FLOAT_EQ(first->bounds().origin.y, float(c.first) * 20 - rows.handle.offset());
        EXPECT_FALSE(h.window->find(ElementId("row", c.last).text()));
    }
}

TEST(UniformList, ScrollStrategies)
{
    struct Case {
        const char* name;
        float from;
        size_t item;
        ScrollStrategy strategy;
        float offset;
    };
    // 200 rows of 20 px in a 200 px viewport; max offset 3800.
    const Case cases[] = {
        { "top", 0, 50, ScrollStrategy::Top, 1000 },
        { "center", 0, 50, ScrollStrategy::Center, 910 },
        { "bottom", 0, 50, ScrollStrategy::Bottom, 820 },
        { "nearest below scrolls to its bottom", 0, 50, ScrollStrategy::Nearest, 820 },
        { "nearest above scrolls to its top", 2000, 50, ScrollStrategy::Nearest, 1000 },
        { "nearest in view stays", 990, 50, ScrollStrategy::Nearest, 990 },
        { "center near the start clamps at 0", 500, 2, ScrollStrategy::Center, 0 },
        { "top of the last row clamps at the end", 0, 199, ScrollStrategy::Top, 3800 },
        { "an index past the end goes to the last row", 0, 5000, ScrollStrategy::Bottom, 3800 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniformRows rows;
        rows.count = 200;
        ListHarness h([&] { return rows.element(); }, { 300, 400 });
        h.draw();
        rows.handle.set_offset(c.from);
        h.draw();
        rows.handle.scroll_to_item(c.item, c.strategy);
        h.draw();
        EXPECT_FLOAT_EQ(rows.handle.offset(), c.offset);
        EXPECT_FLOAT_EQ(rows.handle.max_offset(), 3800);
    }
    UniformRows rows;
    rows.count = 200;
    ListHarness h([&] { return rows.element(); }, { 300, 400 });
    h.draw();
    rows.handle.scroll_to_item(120, ScrollStrategy::Top);
    rows.handle.scroll_to_top(); // a later jump to the top wins over the pending one
    h.draw();
    EXPECT_FLOAT_EQ(rows.handle.offset(), 0);
}

TEST(UniformList, SkippedRowsKeepTheirSlot)
{
    UniformRows rows;
    rows.count = 10;
    *rows.skipped = { 0, 2 };
    ListHarness h([&] { return rows.element(); }, { 300, 400 });
    h.draw();
    h.draw();
    // The row height comes from the first row that has one; a skipped row draws nothing in its slot.
    EXPECT_FALSE(h.window->find("row-0"));
    EXPECT_FALSE(h.window->find("row-2"));
    EXPECT_FLOAT_EQ(h.window->find("row-1")->bounds().origin.y, 20);
    EXPECT_FLOAT_EQ(h.window->find("row-3")->bounds().origin.y, 60);
}

TEST(UniformList, WheelScrollsAndPassesOnAtTheEdge)
{
    UniformRows rows;
    rows.count = 20; // 400 px of rows in 200: max offset 200
    auto outer = std::make_shared<int>(0);
    ListHarness h(
        [&] {
            return div()
                .id("outer")
                .size_full()
                .on_scroll_wheel([outer](const ScrollWheelEvent&, Window&, App&) { ++*outer; })
                .child(rows.element());
        },
        { 300, 400 });
    h.draw();
    h.window->scroll({ 50, 50 }, pixels(0, -150));
    EXPECT_FLOAT_EQ(rows.handle.offset(), 150);
    EXPECT_EQ(*outer, 0);
    h.window->scroll({ 50, 50 }, lines(0, -5)); // 100 px, only 50 left
    EXPECT_FLOAT_EQ(rows.handle.offset(), 200);
    EXPECT_EQ(*outer, 0);
    h.window->scroll({ 50, 50 }, lines(0, -1)); // at the end: the outer scroller gets it
    EXPECT_FLOAT_EQ(rows.handle.offset(), 200);
    EXPECT_EQ(*outer, 1);
}

// Rows that repaint alone are built again from what they show now; the frame builds no tree and shows
// what a whole frame shows, the list's ground under a row that stopped being opaque included.
TEST(UniformList, RowsThatRepaintAloneShowWhatAWholeFrameShows)
{
    constexpr uint64_t KEY = 77;
    struct Shown {
        std::vector<std::string> texts;
        std::vector<uint32_t> fills;
    };
    auto shown = std::make_shared<Shown>();
    for (size_t index = 0; index < 12; ++index) {
        shown->texts.push_back("row " + std::to_string(index));
        shown->fills.push_back(0x3366ccff - uint32_t(index) * 0x0a0000);
    }
    UniformListScrollHandle handle;
    ListHarness h(
        [&] {
            return div()
                .size_full()
                .bg(rgb(0x102030))
                .child(uniform_list("rows", shown->texts.size(),
                    [shown](Range range, Window&, App&) {
                        std::vector<AnyElement> rows;
                        for (size_t index = range.start; index < range.end; ++index)
                            rows.push_back(div()
                                               .h(px(20))
                                               .bg(rgba(shown->fills[index]))
                                               .text_color(rgb(0xf0f0f0))
                                               .child(shown->texts[index]));
                        return rows;
                    })
                           .track_scroll(handle)
                           .repaint_rows_alone(KEY)
                           .h(px(200))
                           .bg(rgb(0x804020)));
        },
        { 300, 240 });
    Window& win = h.window->window();
    win.set_recording(false);
    h.draw(); // learns the row height
    handle.set_offset(10); // the first row half above the list
    h.draw();
    struct Case {
        const char* name;
        size_t row;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "a row's text", 2, [&] { shown->texts[2] = "typed into row 2"; } },
        { "an opaque row turned translucent", 4, [&] { shown->fills[4] = 0x3366cc40; } },
        { "a row cut by the list's top", 0, [&] { shown->texts[0] = "the first row, typed"; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.draw(); // shown: the image drawn for the check keeps nothing to replay
        c.change();
        const uint64_t replays = win.replay_frames(), built = win.impl().built_frames;
        const float top = float(c.row) * 20 - 10;
        win.refresh_canvas(KEY, { { 0, std::max(0.0f, top - 4) }, { 300, 28 } });
        h.app.advance(std::chrono::milliseconds(20));
        EXPECT_EQ(win.replay_frames(), replays + 1);
        EXPECT_EQ(win.impl().built_frames, built) << "no tree built";
        const QImage fresh = h.window->render_image(1).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(test::pixels_unlike(win.impl().surface->convertToFormat(QImage::Format_ARGB32), fresh), 0);
    }
}

// A canvas over the rows that keeps its ground: a row typed apart from it and the canvas's own repaint go
// out as one frame, built for neither, the ground put back in the canvas's part; the rows' canvas, of
// the same bounds, does not take that ground for its own.
TEST(UniformList, RowsRepaintedAloneBesideACanvasOnItsGroundShowWhatAWholeFrameShows)
{
    constexpr uint64_t ROWS = 77, CARD = 78, LOOK = 5;
    auto texts = std::make_shared<std::vector<std::string>>();
    for (size_t index = 0; index < 10; ++index)
        texts->push_back("row " + std::to_string(index));
    auto dot = std::make_shared<Point>(Point { 60, 160 });
    const Bounds card { { 30.5f, 140.25f }, { 80, 40 } };
    const Bounds card_area { { 29, 139 }, { 83, 43 } };
    ListHarness h(
        [&] {
            auto read = [dot](Bounds, Window&, App&) { return *dot; };
            auto paint = [card, card_area](Bounds, Point& at, Window& window, App&) {
                window.keep_canvas(CARD, false);
                if (!window.ground_restored())
                    window.paint_quad(fill(card, rgba(0x20304080)).corners(Corners<float>::all(6)));
                window.keep_ground(LOOK, card_area);
                const Disc disc { at, 4.25f, rgba(0x60e0a0d0) };
                window.with_content_mask(card, [&] { window.paint_discs(std::span(&disc, 1)); });
            };
            return div()
                .size_full()
                .bg(rgb(0x102030))
                .child(div()
                           .relative()
                           .w_full()
                           .h(px(200))
                           .child(uniform_list("rows", texts->size(),
                               [texts](Range range, Window&, App&) {
                                   std::vector<AnyElement> rows;
                                   for (size_t index = range.start; index < range.end; ++index)
                                       rows.push_back(div()
                                                          .h(px(20))
                                                          .bg(rgb(0x334455))
                                                          .text_color(rgb(0xf0f0f0))
                                                          .child((*texts)[index]));
                                   return rows;
                               })
                                      .repaint_rows_alone(ROWS)
                                      .size_full()
                                      .bg(rgb(0x804020)))
                           .child(canvas<Point>(std::move(read), std::move(paint)).absolute().inset_0()));
        },
        { 300, 240 });
    Window& win = h.window->window();
    win.set_recording(false);
    h.draw();
    h.draw(); // the card keeps its ground
    (*texts)[1] = "typed into row 1";
    *dot = { 70, 165 };
    const uint64_t replays = win.replay_frames(), put_back = win.impl().grounds_put_back;
    const uint64_t frames = win.frames_drawn();
    win.refresh_canvas(ROWS, { { 0, 16 }, { 300, 28 } });
    win.refresh_canvas(CARD, card_area, LOOK);
    h.app.advance(std::chrono::milliseconds(60));
    EXPECT_EQ(win.replay_frames(), replays + 1);
    EXPECT_EQ(win.impl().grounds_put_back, put_back + 1);
    EXPECT_EQ(win.frames_drawn(), frames + 1) << "no whole frame after it for what it left out";
    const QImage fresh = h.window->render_image(1).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(test::pixels_unlike(win.impl().surface->convertToFormat(QImage::Format_ARGB32), fresh), 0);
}

// A transcript-shaped list: rows of varied heights, a 300 px viewport, 512 px overdraw.
struct Transcript {
    ListState state { 0, ListAlignment::Top, 512 };
    std::shared_ptr<std::vector<float>> heights = std::make_shared<std::vector<float>>();
    std::shared_ptr<std::vector<size_t>> built = std::make_shared<std::vector<size_t>>();

    AnyElement element() const
    {
        return div().id("root").size_full().child(
            list(state, [heights = heights, built = built](size_t index, Window&, App&) -> AnyElement {
                built->push_back(index);
                return div()
                    .id(ElementId("row", index))
                    .h(px((*heights)[index]))
                    .child("row " + std::to_string(index));
            }).h(px(300)));
    }
    /// Adds rows of the given heights at the end, as a streaming transcript does.
    void append(std::initializer_list<float> rows)
    {
        size_t count = heights->size();
        heights->insert(heights->end(), rows);
        state.splice({ count, count }, rows.size());
    }
    void append_many(size_t count, float height)
    {
        size_t start = heights->size();
        heights->insert(heights->end(), count, height);
        state.splice({ start, start }, count);
    }
    float top_of(const ListHarness& h, size_t index) const
    {
        auto row = h.window->find(ElementId("row", index).text());
        return row ? row->bounds().origin.y : -1e9f;
    }
};

TEST(ListState, BuildsTheViewportAndOverdrawOnly)
{
    struct Case {
        const char* name;
        ListOffset top;
        size_t first, last; // rows built
    };
    // 1,000 rows of 40 px: 300 px in view, 512 px beyond on each side (13 rows of 40 px cover 520).
    const Case cases[] = {
        { "at the start", { 0, 0 }, 0, 21 },
        { "in the middle", { 500, 0 }, 487, 521 },
        { "in the middle, 10 px into a row", { 500, 10 }, 487, 521 },
        { "near the end", { 995, 0 }, 979, 1000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        t.append_many(1000, 40);
        ListHarness h([&] { return t.element(); }, { 300, 400 });
        h.draw();
        t.state.scroll_to(c.top);
        t.built->clear();
        h.draw();
        std::vector<size_t> built = *t.built;
        std::sort(built.begin(), built.end());
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(built.front(), c.first);
        EXPECT_EQ(built.back() + 1, c.last);
        EXPECT_EQ(built.size(), c.last - c.first); // each once
    }
}

TEST(ListState, FollowsTheTailUntilScrolledUp)
{
    Transcript t;
    t.state.set_follow_tail(true);
    ListHarness h([&] { return t.element(); }, { 300, 400 });
    t.append_many(20, 50); // 1,000 px
    h.draw();
    EXPECT_TRUE(t.state.is_following_tail());
    EXPECT_EQ(t.state.logical_scroll_top().item_ix, 20u); // anchored at the end
    EXPECT_FLOAT_EQ(t.top_of(h, 19) + 50, 300); // the last row ends at the viewport's bottom

    // A streaming reply grows and a new row arrives: still at the bottom.
    (*t.heights)[19] = 130;
    t.state.remeasure({ 19, 20 });
    t.append({ 70 });
    h.draw();
    EXPECT_FLOAT_EQ(t.top_of(h, 20) + 70, 300);
    EXPECT_FLOAT_EQ(t.top_of(h, 19) + 130, t.top_of(h, 20));

    // Scrolling up pauses following; new rows then leave the reader where they were.
    t.state.scroll_by(-45);
    EXPECT_FALSE(t.state.is_following_tail());
    h.draw();
    float before = t.top_of(h, 19);
    EXPECT_FLOAT_EQ(before, 300 - 70 - 130 + 45);
    t.append({ 60, 60 });
    h.draw();
    EXPECT_FLOAT_EQ(t.top_of(h, 19), before);
    EXPECT_FALSE(t.state.is_following_tail());

    // Scrolling down never pauses; following again re-anchors at the new end.
    t.state.scroll_by(10);
    EXPECT_FALSE(t.state.is_following_tail());
    t.state.set_follow_tail(true);
    h.draw();
    EXPECT_FLOAT_EQ(t.top_of(h, 22) + 60, 300);
}

TEST(ListState, SplicesAboveKeepTheTopRow)
{
    struct Case {
        const char* name;
        Range old;
        size_t inserted;
        ListOffset top; // expected after
    };
    // Detached at row 50, 7 px into it.
    const Case cases[] = {
        { "rows inserted above", { 0, 0 }, 10, { 60, 7 } },
        { "rows removed above", { 10, 20 }, 0, { 40, 7 } },
        { "rows replaced above by more rows", { 40, 45 }, 8, { 53, 7 } },
        { "rows inserted below", { 70, 70 }, 5, { 50, 7 } },
        { "the top row itself replaced", { 48, 52 }, 2, { 48, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        t.append_many(100, 30);
        ListHarness h([&] { return t.element(); }, { 300, 400 });
        h.draw();
        t.state.scroll_to({ 50, 7 });
        h.draw();
        EXPECT_FLOAT_EQ(t.top_of(h, 50), -7);
        t.heights->erase(
            t.heights->begin() + ptrdiff_t(c.old.start), t.heights->begin() + ptrdiff_t(c.old.end));
        t.heights->insert(t.heights->begin() + ptrdiff_t(c.old.start), c.inserted, 45.0f);
        t.state.splice(c.old, c.inserted);
        EXPECT_EQ(t.state.logical_scroll_top(), c.top);
        h.draw();
        EXPECT_FLOAT_EQ(t.top_of(h, c.top.item_ix), -c.top.offset_in_item);
    }
}

TEST(ListState, ScrolledPastTheEndIsPulledBack)
{
    Transcript t;
    t.append_many(10, 40); // 400 px of rows in 300
    ListHarness h([&] { return t.element(); }, { 300, 400 });
    h.draw();
    t.state.scroll_by(10'000);
    h.draw();
    EXPECT_FLOAT_EQ(t.top_of(h, 9) + 40, 300);
    EXPECT_EQ(t.state.logical_scroll_top(), (ListOffset { 2, 20 }));
    t.state.scroll_by(-10'000);
    h.draw();
    EXPECT_EQ(t.state.logical_scroll_top(), (ListOffset { 0, 0 }));

    // Fewer rows than fit: top alignment keeps them at the top, bottom alignment at the bottom.
    for (auto [alignment, first_top] :
        { std::pair(ListAlignment::Top, 0.0f), std::pair(ListAlignment::Bottom, 220.0f) }) {
        Transcript few;
        few.state = ListState(0, alignment, 512);
        few.append({ 40, 40 });
        ListHarness fh([&] { return few.element(); }, { 300, 400 });
        fh.draw();
        EXPECT_FLOAT_EQ(few.top_of(fh, 0), first_top);
    }
}

TEST(ListState, RemeasuredRowsChangeTheScrollbarOnly)
{
    Transcript t;
    t.append_many(40, 30); // 1,200 px
    ListHarness h([&] { return t.element(); }, { 300, 400 });
    h.draw();
    t.state.scroll_to_end();
    h.draw(); // every row measured once
    t.state.scroll_to({ 20, 0 });
    h.draw();
    EXPECT_FLOAT_EQ(t.state.scroll_px_offset_for_scrollbar().y, 600);
    EXPECT_FLOAT_EQ(t.state.max_offset_for_scrollbar().y, 900);
    // Rows far above grow: the reader's row stays put; the scrollbar learns of it once they are measured.
    for (size_t index = 0; index < 10; ++index)
        (*t.heights)[index] = 60;
    t.state.remeasure({ 0, 10 });
    h.draw();
    EXPECT_FLOAT_EQ(t.top_of(h, 20), 0);
    t.state.scroll_to({ 0, 0 });
    h.draw();
    t.state.scroll_to({ 20, 0 });
    h.draw();
    EXPECT_FLOAT_EQ(t.state.scroll_px_offset_for_scrollbar().y, 900);
    EXPECT_FLOAT_EQ(t.state.max_offset_for_scrollbar().y, 1200);
    EXPECT_FLOAT_EQ(t.top_of(h, 20), 0);
}

TEST(ListState, ScrollbarHooksMoveTheList)
{
    Transcript t;
    t.append_many(100, 30);
    t.state.set_follow_tail(true);
    ListHarness h([&] { return t.element(); }, { 300, 400 });
    h.draw();
    EXPECT_FLOAT_EQ(t.state.scroll_px_offset_for_scrollbar().y, 2700);
    EXPECT_EQ(t.state.viewport_bounds(), (Bounds { { 0, 0 }, { 300, 300 } }));

    t.state.scrollbar_drag_started();
    t.state.set_offset_from_scrollbar({ 0, 915 });
    EXPECT_FALSE(t.state.is_following_tail());
    EXPECT_EQ(t.state.logical_scroll_top(), (ListOffset { 30, 15 }));
    h.draw();
    EXPECT_FLOAT_EQ(t.top_of(h, 30), -15);
    ASSERT_TRUE(t.state.bounds_for_item(31));
    EXPECT_FLOAT_EQ(t.state.bounds_for_item(31)->origin.y, 15);
    EXPECT_FALSE(t.state.bounds_for_item(0)); // beyond the overdraw
    // Rows measured during a drag do not move the thumb's scale until it ends.
    (*t.heights)[40] = 300;
    h.draw();
    EXPECT_FLOAT_EQ(t.state.max_offset_for_scrollbar().y, 2700);
    t.state.scrollbar_drag_ended();
    EXPECT_GT(t.state.max_offset_for_scrollbar().y, 2700 + 269); // rows not measured count at the average
    // Dragging to the end anchors there again.
    t.state.set_offset_from_scrollbar({ 0, 1e6f });
    EXPECT_EQ(t.state.logical_scroll_top().item_ix, 100u);
}

TEST(ListState, WheelScrollsAndPausesFollowing)
{
    Transcript t;
    t.append_many(40, 30);
    t.state.set_follow_tail(true);
    ListHarness h([&] { return t.element(); }, { 300, 400 });
    h.draw();
    h.window->scroll({ 50, 50 }, pixels(0, 0));
    EXPECT_TRUE(t.state.is_following_tail());
    h.window->scroll({ 50, 50 }, pixels(0, 100)); // towards the start
    EXPECT_FALSE(t.state.is_following_tail());
    h.draw();
    EXPECT_FLOAT_EQ(t.top_of(h, 35), 250); // 100 px above the end, where row 35 ended
}

/// Stands in for a focus handle: the list asks only whether focus is inside the row.
struct FakeFocus {
    std::shared_ptr<bool> focused;
    bool contains_focused(const Window&, const App&) const { return *focused; }
};

TEST(ListState, AFocusedRowStaysBuiltOutOfView)
{
    Transcript t;
    t.append_many(200, 30);
    auto focused = std::make_shared<bool>(false);
    std::vector<std::optional<FakeFocus>> handles(200);
    handles[3] = FakeFocus { focused };
    t.state.splice_focusable({ 0, 200 }, handles);
    // The handle moves with its row when rows are spliced in above it.
    t.heights->insert(t.heights->begin(), 2, 30.0f);
    t.state.splice({ 0, 0 }, 2);
    ListHarness h([&] { return t.element(); }, { 300, 400 });
    t.state.scroll_to({ 150, 0 });
    h.draw();
    EXPECT_EQ(std::count(t.built->begin(), t.built->end(), 5), 0);
    *focused = true;
    t.built->clear();
    h.draw();
    EXPECT_EQ(std::count(t.built->begin(), t.built->end(), 5), 1);
    EXPECT_EQ(std::count(t.built->begin(), t.built->end(), 3), 0);
}

// A row taller than the list, scrolled in across its top, under a bar drawn before it. Until the row is
// measured the list's layout takes it for empty, so only the frame's placing of it can ask for the clip.
TEST(ListState, ARowUnmeasuredWhenLaidOutStaysInsideTheList)
{
    ListState state { 0, ListAlignment::Top, 512 };
    state.splice({ 0, 0 }, 1);
    ListHarness h(
        [&] {
            return div()
                .id("root")
                .size_full()
                .flex()
                .flex_col()
                .child(div().h(px(40)).child("Bar"))
                .child(list(state, [](size_t, Window&, App&) -> AnyElement {
                    Div row = div().flex().flex_col().text_color(rgb(0xff0000));
                    for (int line = 0; line < 60; ++line)
                        row.child("spilled line " + std::to_string(line));
                    return row;
                }).h(px(300)));
        },
        { 300, 340 });
    auto red_in_bar = [&] {
        const QImage& shown = *h.window->window().impl().surface;
        int red = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor pixel = shown.pixelColor(x, y);
                red += pixel.red() > 96 && pixel.green() < 48 && pixel.blue() < 48;
            }
        return red;
    };
    struct Step {
        const char* name;
        std::function<void()> before;
    };
    const Step steps[] = {
        { "the first frame", [] {} },
        { "after the row is measured again",
            [&] {
                state.remeasure({ 0, 1 });
            } },
        { "after a scroll up", [&] { state.scroll_by(-200); } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        h.window->window().refresh();
        h.draw();
        ASSERT_GT(state.logical_scroll_top().offset_in_item, 0); // the row starts above the list
        EXPECT_EQ(red_in_bar(), 0);
    }
}

} // namespace
