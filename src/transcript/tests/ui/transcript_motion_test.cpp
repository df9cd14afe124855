/*
 * Plays the transcript's timed movements against a hand-driven clock: wheel glides, glides to a
 * keyed row, and auto scroll steered by the pointer. Tests that follow a movement over time take
 * one start instant and pass later instants to the model as offsets from it, so nothing waits for
 * real time. The frame helper asks for a frame, advances the model and draws, and its result tells
 * whether the movement goes on. Positions are then read from the fixture and compared with row
 * heights and wheel distances.
 */
#include "transcript_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace transcript_test;
using namespace std::chrono_literals;
using platform::time::Instant;
using ui::transcript::AutoScrollPhase;
using ui::transcript::TranscriptScrollbarHandle;

/// Runs the frame the view would request now, as the view does, then draws.
bool frame(Transcript& t, Instant now)
{
    // An idle model gets no tick at all, so a false result means either that no frame was wanted
    // or that this one was the last.
    if (!t.model.wants_animation_frame())
        return false;
    t.model.note_frame_requested();
    // The generation is read at delivery, so a frame sent through this helper is never stale; a
    // test of stale frames has to keep an older token itself.
    bool more = t.model.advance_animation_frame(t.model.animation_generation(), t.rows(), now);
    t.draw();
    return more;
}

TEST(TranscriptWheelGlide, LineNotchesAddUpAndStopAtTheViewport)
{
    Transcript t;
    t.show(numbered(100, 30));
    // Row 40 starts at 40 * 30 = 1,200 px, with the end of the scroll range at 2,700, so neither
    // edge can clip the glides below.
    t.model.jump_to_key(t.rows(), "m40");
    t.draw();
    Instant start = Instant::now();
    float from = t.offset();

    t.model.handle_wheel(lines(0, -3), t.rows(), false, start); // 3 lines towards the end
    ASSERT_TRUE(t.model.wheel_glide());
    EXPECT_FLOAT_EQ(t.model.wheel_glide()->distance, 60);
    EXPECT_FLOAT_EQ(t.offset(), from); // nothing moves before a frame

    EXPECT_TRUE(frame(t, start + 70ms));
    float half = t.offset() - from;
    EXPECT_GT(half, 50); // ease-out: most of the way in the first half
    EXPECT_LT(half, 60);

    // A second notch the same way adds what was left; one the other way drops it.
    t.model.handle_wheel(lines(0, -3), t.rows(), false, start + 70ms);
    // Between 50 and 60 px are already covered, so the new distance lies between 60 and 70: a full
    // notch plus the rest of the first.
    EXPECT_NEAR(t.model.wheel_glide()->distance, 60 + (60 - half), 0.01);
    EXPECT_FLOAT_EQ(t.offset() - from, half); // the owed part was already applied
    t.model.handle_wheel(lines(0, 3), t.rows(), false, start + 70ms);
    EXPECT_FLOAT_EQ(t.model.wheel_glide()->distance, -60);

    // Twenty notches at once cover one viewport at most.
    t.model.handle_wheel(lines(0, -20), t.rows(), false, start + 80ms);
    // Twenty lines at 20 px each would be 400 px, which is cut to the viewport's 300.
    EXPECT_FLOAT_EQ(t.model.wheel_glide()->distance, VIEWPORT);
    // Read after the notch, so that the difference below counts this glide's movement only.
    float before = t.offset();
    frame(t, start + 150ms);
    // This frame comes 150 ms after the last notch, by which time the glide must have ended and
    // covered its whole distance.
    EXPECT_FALSE(frame(t, start + 230ms));
    EXPECT_FALSE(t.model.wheel_glide());
    EXPECT_NEAR(t.offset() - before, VIEWPORT, 0.01);
}

TEST(TranscriptWheelGlide, ReducedMotionAndPixelsApplyAtOnce)
{
    Transcript t;
    t.show(numbered(100, 30));
    t.model.jump_to_key(t.rows(), "m40");
    t.draw();
    float from = t.offset();
    // With the reduced motion flag set, the 60 px are in the offset as soon as the call returns,
    // and no frame is wanted.
    t.model.handle_wheel(lines(0, -3), t.rows(), true);
    EXPECT_FALSE(t.model.wheel_glide());
    EXPECT_FALSE(t.model.wants_animation_frame());
    EXPECT_FLOAT_EQ(t.offset(), from + 60);
}

TEST(TranscriptWheelGlide, EndsAtTheBottomAndFollows)
{
    Transcript t;
    t.show(numbered(100, 30));
    // Leaves the list 20 px above the bottom and detached, so the five lines below ask for 100 px
    // where only 20 remain.
    t.model.handle_wheel(pixels(0, 20), t.rows(), false);
    t.draw();
    ASSERT_FALSE(t.following());
    Instant start = Instant::now();
    t.model.handle_wheel(lines(0, -5), t.rows(), false, start);
    frame(t, start + 100ms); // clipped at the bottom
    // Running into the bottom ends the glide early, and arriving there turns following back on.
    EXPECT_FALSE(t.model.wheel_glide());
    EXPECT_TRUE(t.following());
}

TEST(TranscriptKeyGlide, ReachesItsRowInHalfASecond)
{
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        size_t target;
        bool rows_grow_on_the_way;
    };
    // Each target has more than a viewport of rows below it, so it can reach the top: m900 starts
    // at 27,000 px and the largest offset is 29,700.
    const Case cases[] = {
        { "down to a row far away", "m5", "m900", 900, false },
        { "up from the bottom", "", "m20", 20, false },
        { "up, rows above change height on the way", "m800", "m100", 100, true },
        { "to a row in view", "m10", "m12", 12, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        std::vector<Row> rows = numbered(1000, 30);
        t.show(rows);
        if (*c.from)
            t.model.jump_to_key(t.rows(), c.from);
        t.draw();
        Instant start = Instant::now();
        ASSERT_TRUE(t.model.glide_to_key(t.rows(), c.to, false, start));
        // Following has to stop when the glide starts, even from the bottom, or the tail would
        // hold the list in place.
        EXPECT_FALSE(t.following());
        size_t frames = 0;
        // Ticks run from 16 to 496 ms, which makes 31 frames, and each must report that the glide
        // is still going.
        for (auto at = 16ms; at < 500ms; at += 16ms) {
            if (c.rows_grow_on_the_way && at == 160ms) {
                // A hundred rows, from 100 to 793, grow by 60 px each. That adds 6,000 px between
                // target and start, so a pixel destination fixed at the outset would miss the row.
                for (size_t index = 100; index < 800; index += 7) {
                    rows[index].height = 90;
                    rows[index].revision = 1;
                }
                t.show(rows);
            }
            ASSERT_TRUE(frame(t, start + at));
            ++frames;
        }
        // The glide ends exactly at 500 ms whatever the distance, with the target's top edge on
        // the viewport's top.
        EXPECT_FALSE(frame(t, start + 500ms));
        EXPECT_FALSE(t.model.key_glide());
        EXPECT_EQ(t.top(), (ListOffset { c.target, 0 }));
        ASSERT_TRUE(t.row_top(c.target));
        EXPECT_FLOAT_EQ(*t.row_top(c.target), 0);
        EXPECT_GT(frames, 25u);
    }
}

TEST(TranscriptKeyGlide, StopsWhenCancelled)
{
    struct Case {
        const char* name;
        std::function<void(Transcript&)> cancel;
    };
    const Case cases[] = {
        { "its row removed by a rebuild",
            [](Transcript& t) {
                auto rows = numbered(100, 30);
                // Takes out m80, the row the glide is heading for.
                rows.erase(rows.begin() + 80);
                t.show(rows);
            } },
        { "the scrollbar is dragged",
            [](Transcript& t) { TranscriptScrollbarHandle(t.model).drag_started(); } },
        { "a wheel event", [](Transcript& t) { t.model.handle_wheel(pixels(0, 3), t.rows(), false); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        t.show(numbered(100, 30));
        t.model.jump_to_key(t.rows(), "m10");
        t.draw();
        Instant start = Instant::now();
        ASSERT_TRUE(t.model.glide_to_key(t.rows(), "m80", false, start));
        ASSERT_TRUE(frame(t, start + 16ms));
        c.cancel(t);
        // Read after the cancelling action, because the wheel case moves the list by itself.
        ListOffset before = t.top();
        // The result is left open here. What counts is that the glide is gone after this frame,
        // that the next one has nothing to do, and that neither moves the list.
        frame(t, start + 32ms);
        EXPECT_FALSE(t.model.key_glide());
        EXPECT_FALSE(frame(t, start + 48ms));
        EXPECT_EQ(t.top(), before);
    }
}

TEST(TranscriptKeyGlide, StaleFramesAndImmediateGlides)
{
    Transcript t;
    t.show(numbered(100, 30));
    Instant start = Instant::now();
    ASSERT_TRUE(t.model.glide_to_key(t.rows(), "m10", false, start));
    // Keeps the token of the running glide, as a view does between asking for a frame and
    // receiving it. The jump then comes in between, which is why frame cannot be used here.
    uint64_t token = t.model.animation_generation();
    t.model.note_frame_requested();
    ASSERT_TRUE(t.model.jump_to_key(t.rows(), "m50"));
    t.draw();
    // The frame asked for before the jump arrives: nothing moves.
    EXPECT_FALSE(t.model.advance_animation_frame(token, t.rows(), start + 100ms));
    EXPECT_EQ(t.top(), (ListOffset { 50, 0 }));

    // An unknown key is refused, while a glide with reduced motion succeeds and lands without
    // needing a frame.
    EXPECT_FALSE(t.model.glide_to_key(t.rows(), "missing", false));
    EXPECT_TRUE(t.model.glide_to_key(t.rows(), "m70", true)); // reduced motion: at once
    EXPECT_FALSE(t.model.key_glide());
    EXPECT_EQ(t.top(), (ListOffset { 70, 0 }));
}

TEST(TranscriptAutoScroll, SpeedFollowsThePointer)
{
    struct Case {
        const char* name;
        float dy;
        float velocity;
    };
    // Speed is 8 px/s for each pixel beyond a 12 px dead zone: 50 gives (50 - 12) * 8 = 304. At
    // 237.5 the formula gives 1,804, just over the cap of 1,800. The sign follows the direction.
    const Case cases[] = {
        { "inside the dead zone", 10, 0 },
        { "at the dead zone's edge", -12, 0 },
        { "50 px below", 50, 304 },
        { "300 px above, capped", -300, -1800 },
        { "237.5 px below reaches the cap", 237.5f, 1800 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        t.show(numbered(100, 30));
        ASSERT_TRUE(t.model.toggle_auto_scroll(t.rows(), 100, 100));
        EXPECT_FALSE(t.following());
        // The pointer also moves 200 px sideways, which must not affect the speed.
        EXPECT_TRUE(t.model.update_auto_scroll_pointer({ 300, 100 + c.dy }));
        EXPECT_FLOAT_EQ(t.model.auto_scroll().velocity, c.velocity);
        // A pointer resting in the dead zone keeps the mode on but asks for no frames.
        EXPECT_EQ(t.model.wants_animation_frame(), c.velocity != 0);
    }
}

TEST(TranscriptAutoScroll, BlocksAtAnEdgeAndResumesTheOtherWay)
{
    Transcript t;
    t.show(numbered(100, 30));
    // Row 85 starts at 2,550 px, which leaves 150 px to the bottom.
    t.model.jump_to_key(t.rows(), "m85");
    t.draw();
    Instant start = Instant::now();
    ASSERT_TRUE(t.model.toggle_auto_scroll(t.rows(), 100, 100, start));
    t.model.update_auto_scroll_pointer({ 100, 150 }); // 304 px/s down
    float from = t.offset();

    frame(t, start + 1s); // a stalled frame moves 50 ms worth
    EXPECT_NEAR(t.offset() - from, 304 * 0.05f, 0.01);
    // After the first 15.2 px about 135 remain, or some 0.45 s at 304 px/s, so the edge is reached
    // well before the 2 s limit.
    for (auto at = 1016ms; at < 2s && t.model.wants_animation_frame(); at += 16ms)
        frame(t, start + at);
    EXPECT_EQ(t.model.auto_scroll().phase, AutoScrollPhase::Blocked);
    EXPECT_FALSE(t.model.wants_animation_frame());
    EXPECT_FLOAT_EQ(t.offset(), t.max_offset());
    // Unlike a wheel glide, auto scroll that reaches the bottom does not resume following.
    EXPECT_FALSE(t.following());

    t.model.update_auto_scroll_pointer({ 100, 90 }); // within the dead zone: still blocked
    EXPECT_EQ(t.model.auto_scroll().phase, AutoScrollPhase::Blocked);
    t.model.update_auto_scroll_pointer({ 100, 50 });
    EXPECT_EQ(t.model.auto_scroll().phase, AutoScrollPhase::Scrolling);
    float bottom = t.offset();
    frame(t, start + 2s);
    // The 40 ms between these two frames are worth about 12 px upwards at 304 px/s.
    frame(t, start + 2s + 40ms);
    EXPECT_LT(t.offset(), bottom);

    // A second toggle switches the mode off and returns false; pointer moves are refused from then
    // on.
    EXPECT_FALSE(t.model.toggle_auto_scroll(t.rows(), 0, 0));
    EXPECT_EQ(t.model.auto_scroll().phase, AutoScrollPhase::Off);
    EXPECT_FALSE(t.model.update_auto_scroll_pointer({ 0, 500 }));
}

} // namespace
