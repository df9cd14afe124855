/*
 * Exercises the live-diff window end to end: playback, partial repaints, keys, copying, the
 * session picker, saved placement, the tour, the companion and the inspector. A window test opens
 * its window through `IdeHarness`, feeds it events with `follow()` and `arrive()`, moves time on
 * with `idle()` and `run()`, then reads back element text, bounds, pixels and frame counters. The
 * footer's live clock follows `h.wall`, which `run()` leaves alone. Colouring is answered off the
 * UI thread, so a test that counts frames or compares pixels may have to call `settle_colours()`
 * first. The `LiveDiffLabels` tests call the formatting and sizing functions without a window.
 */
#include "live_diff/tests/view/ide_harness.hpp"

#include "companion/avatar/prefs.hpp"
#include "companion/view/companion_panel.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/inspector.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/pixels.hpp"
#include "inspector/runtime.hpp"
#include "registry/registry.hpp"
#include "window_host/tests/anchor_checks.hpp"

#include <fstream>
#include <sstream>

namespace live_diff::window {
namespace {

using testing::ide_edit;
using testing::ide_session;
using testing::IDE_T0;
using testing::IdeHarness;
using transcript::SessionEvent;

// Builds eleven events: a prompt at IDE_T0, then five pairs of an edit and an activity. Edits are
// stamped 1000 to 5000 ms after the prompt and add three lines each, which is where the +15 in the
// footer checks comes from. Only the prompt and the edits show up in the replay chip's total of
// six.
std::vector<SessionEvent> five_edits()
{
    std::vector<SessionEvent> events;
    events.push_back(SessionEvent::Prompt { { IDE_T0, "/repo", "main", false }, "Make the parser strict" });
    for (int index = 0; index < 5; ++index) {
        events.push_back(
            ide_edit("/repo/src/e" + std::to_string(index) + ".ts", 3, IDE_T0 + 1000 * (index + 1)));
        // Stamped half a second before the edit pushed just ahead of it, so the list is not in
        // time order: the first edit is at +1000 ms and the activity after it at +500 ms.
        events.push_back(
            SessionEvent::Activity { .stamp = { IDE_T0 + 1000 * index + 500, "/repo", "main", false },
                .kind = transcript::ActivityKind::Thinking });
    }
    return events;
}

// Events handed over by `follow()` are shown as already finished, while those from `arrive()` are
// played. The test takes both paths in one window, with a quiet stretch between them that must
// cost no frames.
TEST(LiveDiffView, LiveModeShowsTheLastEditDoneThenTypesWhatArrives)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    h.idle();
    EXPECT_EQ(h.text_of("live-diff-empty"), "USERPROFILE is not set")
        << "the hub's status until a session comes";

    h.follow(five_edits());
    h.idle();
    EXPECT_EQ(h.text_of("live-diff-header"), "repo · TS src/e4.ts +3 −0")
        << "title, file badge, path, counts";
    EXPECT_EQ(h.text_of("live-diff-status"), "● LIVE");
    // The live clock runs from the session's first event to `h.wall`, here 60 seconds later. The
    // last edit, at +5 s, does not stop it.
    EXPECT_EQ(h.text_of("live-diff-stats"), "5 EDITS · 5 FILES · +15 · −0 · 00:01:00 · ⎇ main");
    EXPECT_EQ(h.text_of("live-diff-row-2"), "3 + const value2 = 1;") << "the last edit shown finished";
    EXPECT_EQ(h.text_of("live-diff-caption"), "› Make the parser strict");

    // Nothing moves: ticks go on, frames do not.
    h.run(std::chrono::seconds(3));
    // Read after three seconds of running, so that frames still owed to the new session are not
    // held against the idle stretch. The activity check and the typing check below measure from
    // this same number.
    uint64_t frames = h.window->frames_drawn();
    h.run(std::chrono::seconds(5));
    EXPECT_EQ(h.window->frames_drawn(), frames) << "no frame while nothing changes";

    // Activity alone: kept in the history, nothing to play, nothing to draw.
    size_t kept = h.view().history.size();
    h.arrive({ SessionEvent::Activity { .stamp = { IDE_T0 + 9000, "/repo", {}, false } } });
    h.idle();
    EXPECT_EQ(h.view().history.size(), kept + 1);
    EXPECT_EQ(h.window->frames_drawn(), frames);

    // A new edit types its rows at the machine rate: part of it after a few frames, all of it at the end.
    h.arrive({ ide_edit("/repo/src/new.ts", 40, IDE_T0 + 10'000) });
    h.idle();
    for (int frame = 0; frame < 30; ++frame)
        h.run(FRAME_TICK);
    EXPECT_GT(h.window->frames_drawn(), frames + 20) << "frame-paced while typing";
    EXPECT_EQ(h.text_of("live-diff-header"), "repo · TS src/new.ts +40 −0");
    // Row ids count from 0, so row 39 is the last of the 40 lines.
    EXPECT_FALSE(h.window->find("live-diff-row-39")) << "not typed that far yet";
    // While the caret runs down past the window's height the list follows it.
    bool followed = false;
    // Stops at the first tick where the caret has reached row 35 and the list has scrolled. The
    // cap of 600 ticks turns a list that never follows into a failed check and not an endless
    // loop.
    for (int frame = 0; frame < 600 && !followed; ++frame) {
        h.run(FRAME_TICK);
        std::optional<animator::Frame> shown = h.view().current_frame();
        followed = shown && shown->caret && *shown->caret >= 35 && h.view().rows_scroll.offset() > 0;
    }
    EXPECT_TRUE(followed) << "the list follows the caret down";
    h.run(std::chrono::seconds(3));
    // The 15 lines from before plus the 40 new ones make +55, and the new path makes the sixth
    // file.
    EXPECT_TRUE(h.text_of("live-diff-stats").starts_with("6 EDITS · 6 FILES · +55 · −0 · "))
        << h.text_of("live-diff-stats");
}

// Pixels that differ between the frames the window kept and a frame drawn whole now.
int stale_pixels(IdeHarness& h)
{
    // Both images are brought to one pixel format, so the comparison sees differences in colour
    // and not in storage. `render_image` draws apart from the kept surface, which therefore stays
    // as the partial frames left it.
    QImage fresh = h.window->render_image(1).convertToFormat(QImage::Format_ARGB32);
    QImage kept = h.win().impl().surface->convertToFormat(QImage::Format_ARGB32);
    return gui::test::pixels_unlike(kept, fresh);
}

// Pixels that differ between the frames the window kept and a whole frame it draws now, which it shows:
// the frames after it may paint it again without building.
int stale_pixels_shown(IdeHarness& h)
{
    // The copy has to be taken before `refresh()` and `draw()`, since they paint over the surface
    // it comes from. Taken later, the comparison would hold the whole frame against itself.
    QImage kept = h.win().impl().surface->convertToFormat(QImage::Format_ARGB32);
    h.win().refresh();
    h.window->draw();
    return gui::test::pixels_unlike(kept, h.win().impl().surface->convertToFormat(QImage::Format_ARGB32));
}

// Plays two edits tick by tick, sorting each drawn frame by how much it repainted and checking
// samples against a whole frame. The first edit only adds rows, the second also removes some, so
// rows move both ways.
TEST(LiveDiffView, TypingRepaintsTheRowsItChangesAsAWholeFrameWould)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    h.follow(five_edits());
    h.idle();
    const gui::Bounds rows = h.window->find("live-diff-rows")->bounds();
    h.win().set_recording(false); // as on screen: a recorded frame is always built
    // These totals run on across both calls of `play`. A frame counts as partial if it reports an
    // area and as whole if it reports none; `unbuilt` and `scrolls` are subsets of the partial
    // ones.
    int partial = 0;
    int whole = 0;
    int unbuilt = 0;
    int scrolls = 0;
    bool scrolled = false;
    // Plays the edit that arrives to its end; every partial frame must show what a whole one shows. Every
    // third is held against one, so that rows repainted alone follow rows repainted alone.
    auto play = [&](SessionEvent edit) {
        h.arrive({ std::move(edit) });
        h.idle();
        // Colours that landed during the loop would cause repaints of their own, and the limits on
        // area and building below are meant for typing alone.
        h.settle_colours();
        // The phase is read through `current_frame()` without a check, so an edit must be on
        // screen by now; the `idle()` above has let the arrived one in. The cap of 900 ticks
        // bounds an edit that never reaches Done.
        for (int frame = 0; frame < 900 && h.view().current_frame()->phase != animator::EditPhase::Done;
             ++frame) {
            // Counters and scroll offset are read before the tick, because what a frame did can
            // only be told from how they changed across it.
            const uint64_t frames = h.window->frames_drawn(), replays = h.win().replay_frames();
            const float offset = h.view().rows_scroll.offset();
            h.run(FRAME_TICK);
            // A tick that drew nothing leaves `last_frame_area()` describing an earlier frame,
            // which must not be counted twice.
            if (h.window->frames_drawn() == frames)
                continue;
            std::optional<gui::Bounds> area = h.win().last_frame_area();
            if (!area) {
                ++whole;
                continue;
            }
            ++partial;
            unbuilt += h.win().replay_frames() != replays;
            scrolled = scrolled || h.view().rows_scroll.offset() > 0;
            if (h.view().rows_scroll.offset() != offset) {
                ++scrolls;
                // A negative inset grows the rectangle, so a scrolling frame may reach 8 units
                // past the list on each side but no further.
                EXPECT_TRUE(gui::detail::contains_bounds(rows.inset(-8), *area))
                    << "the list, not the window";
            } else {
                EXPECT_LE(area->size.height, rows.size.height / 4) << "a few rows, not the list";
            }
            // Unless a tick since moved what a frame would show.
            if (partial % 3 == 0 && !h.win().is_dirty()) {
                // A fatal assertion inside this lambda leaves only the lambda. The test goes on to
                // the totals below, which may then fail as well because the playback was cut
                // short.
                ASSERT_EQ(stale_pixels_shown(h), 0) << "after frame " << frame;
            }
        }
        // One more tick lets out whatever the change to Done still has to draw, so the final
        // comparison is made on the edit at rest.
        h.run(FRAME_TICK);
        EXPECT_EQ(stale_pixels_shown(h), 0);
    };
    play(ide_edit("/repo/src/new.ts", 40, IDE_T0 + 10'000, 3));
    // A new row repaints the rows from it down; once the rows pass the window's height each new one
    // scrolls the list, and that frame repaints the list.
    EXPECT_GT(partial, 35);
    EXPECT_GT(scrolls, 8);
    EXPECT_EQ(whole, 0);
    // Scrolling frames are taken off first because they repaint the list. With 60 partial frames
    // of which 12 scrolled, 48 remain, and more than 24 frames would have to be painted without a
    // build.
    EXPECT_GT(unbuilt, (partial - scrolls) / 2) << "a row typed within its line repaints the rows alone";
    EXPECT_TRUE(scrolled) << "rows typed below the window's height, the list scrolled to them";

    // Lines replaced: the old ones flash and go, the rows below them move up, the new ones are typed.
    transcript::FileEdit replaced;
    replaced.path = "/repo/src/e2.ts";
    replaced.stamp = { IDE_T0 + 20'000, "/repo", "main", false };
    replaced.kind = transcript::EditKind::Update;
    transcript::Hunk hunk { 1, 1, {} };
    for (int line = 0; line < 12; ++line) {
        // Of the twelve lines, 0 to 2 and 9 to 11 are context, 3 to 5 are removed and 6 to 8 are
        // added. The context below the change is what has to move when the removed rows go.
        auto kind = line < 3 || line >= 9 ? transcript::LineKind::Context
            : line < 6                    ? transcript::LineKind::Removed
                                          : transcript::LineKind::Added;
        hunk.lines.push_back(
            { kind, "let step" + std::to_string(line) + " = compute(step" + std::to_string(line) + ");" });
    }
    replaced.hunks.push_back(std::move(hunk));
    // `partial` already holds the first edit's frames, so the second edit is judged by the
    // increase alone.
    int before = partial;
    play(SessionEvent::Edit { transcript::Shared<transcript::FileEdit>::make(std::move(replaced)) });
    EXPECT_GT(partial, before + 10);
}

// Uncoloured rows are put on screen on purpose, then the colours are let in, and the frame that
// brings them is checked for its area, its way of painting and its pixels.
TEST(LiveDiffView, ColoursThatComeRepaintTheRowsOfTheEditOnScreenAsAWholeFrameWould)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    h.follow(five_edits());
    h.idle();
    h.run(std::chrono::seconds(3));
    h.settle_colours();
    ASSERT_TRUE(h.view().player.current);
    const gui::Bounds rows = h.window->find("live-diff-rows")->bounds();
    h.win().set_recording(false); // as on screen: a recorded frame is always built
    // The rows drawn without colours, which are asked for again.
    h.update([](LiveDiffWindow& self, LiveDiffWindow::Cx& cx) {
        // An empty cache forgets the finished colours, and the `tick` after it asks for them
        // again. Checking `pending` in the same update proves the request was made before an
        // answer could be taken in.
        self.colours = colours::ColourCache {};
        self.tick(cx);
        ASSERT_TRUE(self.colours.pending(self.player.current->edit));
        cx.notify();
    });
    // Puts the uncoloured rows on the surface before the counters are read. Otherwise this frame
    // and the one that brings the colours could not be told apart.
    h.window->draw();
    const uint64_t frames = h.window->frames_drawn(), replays = h.win().replay_frames();
    h.settle_colours();
    h.run(FRAME_TICK);
    ASSERT_GT(h.window->frames_drawn(), frames);
    const std::optional<gui::Bounds> area = h.win().last_frame_area();
    ASSERT_TRUE(area) << "the rows, not the window";
    EXPECT_EQ(h.win().replay_frames(), replays + 1) << "the rows repainted alone";
    EXPECT_LE(area->size.height, rows.size.height + 12);
    EXPECT_EQ(stale_pixels(h), 0);

    // Colours of an edit not on screen show nowhere.
    const uint64_t after = h.window->frames_drawn();
    h.update([](LiveDiffWindow& self, LiveDiffWindow::Cx& cx) {
        // Calls the completion path directly with a record that belongs to no edit in the session,
        // as happens when an answer comes after the player has moved on. Three ticks without a
        // frame show that it asked for no redraw.
        self.coloured(colours::EditRecord::make(transcript::FileEdit {}), cx);
    });
    h.run(FRAME_TICK * 3);
    EXPECT_EQ(h.window->frames_drawn(), after);
}

TEST(LiveDiffView, TheWallClockRedrawsOnlyTheFooterAndOnlyWhenItsClockMoves)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    h.idle();
    // Moves only the wall clock and returns how many frames that caused. `idle()` gives the window
    // the chance to notice the new time.
    auto frames_after = [&](std::chrono::milliseconds later) {
        uint64_t frames = h.window->frames_drawn();
        h.wall += later;
        h.idle();
        return h.window->frames_drawn() - frames;
    };
    EXPECT_EQ(frames_after(std::chrono::seconds(1)), 0u) << "no session: the clock reads --:--:-- still";

    h.follow(five_edits());
    h.idle();
    h.run(std::chrono::seconds(3));
    // On a busy machine the edit's colouring can land later still, and would count as a frame below.
    h.settle_colours();
    // The clock started at 00:01:00 and the no-session check above added one second. The three
    // seconds of `run()` do not appear, since they leave `h.wall` where it was.
    ASSERT_TRUE(h.text_of("live-diff-stats").ends_with("00:01:01 · ⎇ main"));
    EXPECT_EQ(frames_after(std::chrono::milliseconds(400)), 0u) << "within the same second";
    // The 400 ms before and these 600 ms add up to one full second, so the displayed time turns
    // over exactly once, from 00:01:01 to 00:01:02.
    EXPECT_EQ(frames_after(std::chrono::milliseconds(600)), 1u);
    EXPECT_TRUE(h.text_of("live-diff-stats").ends_with("00:01:02 · ⎇ main"));
    std::optional<gui::Bounds> area = h.win().last_frame_area();
    ASSERT_TRUE(area) << "the footer alone";
    EXPECT_EQ(*area, h.window->find("live-diff-stats")->bounds());
    EXPECT_EQ(stale_pixels(h), 0);
    // As on screen, unrecorded: a clock as wide as the one laid out repaints from the last build.
    h.win().set_recording(false);
    // Drawn before `replays` is read, so that whatever the switch of recording mode costs is not
    // taken for the clock's own frame.
    h.window->draw();
    const uint64_t replays = h.win().replay_frames();
    EXPECT_EQ(frames_after(std::chrono::seconds(1)), 1u);
    EXPECT_EQ(h.win().replay_frames(), replays + 1) << "the clock's text alone";
    EXPECT_EQ(h.win().last_frame_area(), area);
    EXPECT_EQ(stale_pixels(h), 0);
    h.win().set_recording(true);
    h.window->draw();

    // A footer that shows a message shows no clock.
    h.update([](LiveDiffWindow& self, LiveDiffWindow::Cx& cx) { self.set_notice("COPIED line 3", cx); });
    // Half a second is well within the notice's four seconds, so the message still covers the
    // clock when the wall time moves.
    h.run(std::chrono::milliseconds(500));
    EXPECT_EQ(frames_after(std::chrono::seconds(1)), 0u);

    // The picker's ages move with the wall clock too.
    h.click("live-diff-session");
    h.run(std::chrono::seconds(1));
    EXPECT_GE(frames_after(std::chrono::seconds(1)), 1u);
    // No area means the whole window was drawn, unlike the clock's tick, which stayed inside the
    // footer.
    EXPECT_FALSE(h.win().last_frame_area());
}

// Replay keeps the session's own spacing at 1x. The prompt at 0 ms is event 1 and the first edit
// at 1000 ms is event 2, so the test looks just before and just after that second.
TEST(LiveDiffView, ReplayPlaysFromTheFirstEditAndTheChipCountsEvents)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    h.follow(five_edits());
    h.idle();
    h.click("live-diff-mode");
    EXPECT_EQ(h.text_of("live-diff-mode"), "MODE: REPLAY");
    // The first edit comes the session's own second after its prompt.
    h.run(std::chrono::milliseconds(900));
    EXPECT_EQ(h.text_of("live-diff-header"), "repo · waiting for the first edit…");
    EXPECT_EQ(h.text_of("live-diff-status"), "▶ REPLAY 1x · 1/6");
    // 900 and 150 ms make 1050 ms, just past the first edit's 1000 ms, and the chip moves from 1/6
    // to 2/6.
    h.run(std::chrono::milliseconds(150));
    EXPECT_EQ(h.text_of("live-diff-header"), "repo · TS src/e0.ts +3 −0");
    EXPECT_EQ(h.text_of("live-diff-status"), "▶ REPLAY 1x · 2/6");
    EXPECT_TRUE(h.text_of("live-diff-stats").starts_with("1 EDITS · 1 FILES · +3 · −0 · "))
        << h.text_of("live-diff-stats");

    // Five presses are enough to get from 1x to 20x, the highest speed these tests reach.
    h.key("]");
    h.key("]");
    h.key("]");
    h.key("]");
    h.key("]");
    EXPECT_EQ(h.text_of("live-diff-speed"), "SPEED 20x ▾");
    for (int frame = 0; frame < 120; ++frame)
        h.run(FRAME_TICK);
    EXPECT_EQ(h.text_of("live-diff-status"), "▶ REPLAY 20x · 6/6");
    EXPECT_TRUE(h.text_of("live-diff-stats").starts_with("5 EDITS · 5 FILES · +15"))
        << h.text_of("live-diff-stats");
    // The span is from the prompt at 0 ms to the last edit at 5000 ms. Measured from the first
    // edit it would read four seconds, and measured against the wall clock at least a minute.
    EXPECT_NE(h.text_of("live-diff-stats").find("00:00:05"), std::string::npos)
        << "a replay's clock: last - first";

    h.key("space");
    // The status tells the state and the button tells what a press would do, so a paused replay
    // reads PAUSED in one and PLAY in the other.
    EXPECT_EQ(h.text_of("live-diff-status"), "❚❚ PAUSED");
    EXPECT_EQ(h.text_of("live-diff-play"), "PLAY");
}

// One window serves all the rows, so each starts from the state the row before left and repeats
// the values it must not disturb. The long runs of a key push against both ends of the speed and
// font ranges: from index 7 at most seven presses can reach 0, so the last three of the ten must
// change nothing.
TEST(LiveDiffView, KeysChangeWhatTheyNameAndLeaveModifiedKeysAlone)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    struct Step {
        const char* keys;
        size_t speed;
        float font;
        bool select;
    };
    // Each row: the keys pressed from the start, then the state they leave.
    const Step steps[] = {
        { "] ] ] ] ] ]", 7, 14, false },
        { "[ [ [ [ [ [ [ [ [ [", 0, 14, false },
        { "= = = = = = = = = = = = = = = =", 0, 26, false },
        { "- - - - - - - - - - - - - - - - - - -", 0, 10, false },
        { "shift-s", 0, 10, true },
        { "ctrl-s alt-s", 0, 10, true },
        { "s", 0, 10, false },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        // Splitting at blanks turns each word into one key press, with a chord such as `shift-s`
        // kept whole.
        std::istringstream keys(step.keys);
        for (std::string key; keys >> key;)
            h.key(key);
        EXPECT_EQ(h.view().player.speed_index, step.speed);
        EXPECT_EQ(h.view().font_size, step.font);
        EXPECT_EQ(h.view().select_mode, step.select);
    }
    // `key()` answers whether the window took the key. An unhandled key must return false so that
    // something else can still act on it.
    EXPECT_FALSE(h.window->key("ctrl-t")) << "Ctrl with a letter is left to the rest of the window";
    EXPECT_TRUE(h.window->key("t"));
    EXPECT_TRUE(h.view().player.human);

    // Escape closes the speed menu, then ends select mode, then closes the picker, then is left alone.
    h.click("live-diff-speed");
    h.key("s");
    h.update([](LiveDiffWindow& self, LiveDiffWindow::Cx&) { self.picker_open = true; });
    ASSERT_TRUE(h.view().speed_menu_open);
    h.key("escape");
    EXPECT_FALSE(h.view().speed_menu_open);
    EXPECT_TRUE(h.view().select_mode);
    h.key("escape");
    EXPECT_FALSE(h.view().select_mode);
    EXPECT_TRUE(h.view().picker_open);
    h.key("escape");
    EXPECT_FALSE(h.view().picker_open);
    EXPECT_FALSE(h.window->key("escape"));

    // H hides the bar; its button cannot bring it back, H does. The controls row is scrolled to its end,
    // where the button is.
    h.update([](LiveDiffWindow& self, LiveDiffWindow::Cx&) {
        // Larger than the row needs, so the test does not depend on how wide the controls are.
        self.controls_scroll.set_offset({ 10'000, 0 });
    });
    h.window->draw();
    h.window->draw();
    h.click("live-diff-hide");
    EXPECT_FALSE(h.window->find("live-diff-control-bar"));
    h.key("h");
    EXPECT_TRUE(h.window->find("live-diff-control-bar"));
}

// Copies a row, two ranges and a file in turn, reading the clipboard after each. Element ids count
// rows from 0 while the copied text counts lines from 1, so `live-diff-row-2` comes out as L3.
TEST(LiveDiffView, SelectModeCopiesARowRangeAFileAndAPanel)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    h.follow({ SessionEvent::Title { "Parser work" }, ide_edit("/repo/src/a.ts", 8, IDE_T0 + 1000) });
    h.idle();
    h.key("s");
    EXPECT_EQ(h.text_of("live-diff-footer-select"), SELECT_HELP);

    h.click("live-diff-row-2");
    ASSERT_TRUE(h.app.app().read_from_clipboard());
    std::string one = h.app.app().read_from_clipboard()->entries.front().text;
    // Only the first line is compared, since the copied text may go on after this header.
    EXPECT_EQ(one.substr(0, one.find('\n')),
        "[<live-diff-row added L3> \"const value2 = 1;\" in src/a.ts:3 · session \"Parser work\" · edit 1]");
    EXPECT_EQ(h.text_of("live-diff-footer-message").substr(0, 7), "COPIED ");

    // A Shift-click copies from the anchor set by the plain click: row 2 to row 6 is L3-7.
    h.click("live-diff-row-6", { .shift = true });
    std::string range = h.app.app().read_from_clipboard()->entries.front().text;
    EXPECT_NE(range.find("L3-7"), std::string::npos) << range.substr(0, range.find('\n'));
    // This click is above the anchor, and the range still comes out with the lower line first,
    // L1-3. Had the previous Shift-click moved the anchor to row 6, it would read L1-7.
    h.click("live-diff-row-0", { .shift = true });
    range = h.app.app().read_from_clipboard()->entries.front().text;
    EXPECT_NE(range.find("L1-3"), std::string::npos) << "the anchor stayed on row 3";

    h.click("live-diff-file-0");
    std::string file = h.app.app().read_from_clipboard()->entries.front().text;
    EXPECT_EQ(file.substr(0, file.find('\n')),
        "[<live-diff-file +8 -0 in 1 edits> src/a.ts · session \"Parser work\"]");

    // Leaving select mode forgets the anchor: a Shift-click copies the one row.
    h.key("s");
    h.key("s");
    h.click("live-diff-row-5", { .shift = true });
    std::string single = h.app.app().read_from_clipboard()->entries.front().text;
    // The `>` straight after L6 rules out a range: with the old anchor still in force the header
    // would name L1-6 or L3-6.
    EXPECT_NE(single.find("L6>"), std::string::npos) << single.substr(0, single.find('\n'));
    EXPECT_NE(h.app.app().read_from_clipboard()->entries.front().metadata_json, std::nullopt);

    // The notice goes after four seconds.
    h.run(std::chrono::milliseconds(3900));
    EXPECT_TRUE(h.window->find("live-diff-footer-message"));
    h.run(std::chrono::milliseconds(200));
    EXPECT_FALSE(h.window->find("live-diff-footer-message"));
}

// A credentials file as the agent's edit result gives it: the reader masks its lines.
constexpr std::string_view SECRET_RESULT
    = R"({"cwd":"/repo","gitBranch":"main","type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_7","type":"tool_result","content":"The file /repo/.env has been updated."}]},"uuid":"u7","timestamp":"2026-01-14T19:20:05.000Z","toolUseResult":{"filePath":"/repo/.env","oldString":"","newString":"","originalFile":"","structuredPatch":[{"oldStart":1,"oldLines":1,"newStart":1,"newLines":2,"lines":[" API_URL=https://example.invalid","+API_TOKEN=sk-live-0123456789abcdef"]}],"userModified":false,"replaceAll":false}})";

TEST(LiveDiffView, SensitiveEditsAreNeverColouredShownOrCopied)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    std::vector<SessionEvent> parsed;
    // The raw record goes through the real reader, because that is where the lines are masked. An
    // edit built by hand would reach the window unmasked and prove nothing.
    transcript::parse_events(SECRET_RESULT, transcript::Origin::Main, parsed);
    ASSERT_FALSE(parsed.empty());
    ASSERT_TRUE(parsed.front().is<SessionEvent::Edit>());
    h.follow({ parsed.front() });
    h.settle_colours();
    const transcript::FileEdit* record = h.view().player.current->edit.pointer().get();
    // Both checks are needed: missing colours alone could also mean that the job is still running.
    // Not pending and without colours means the edit was turned down for good.
    EXPECT_FALSE(h.view().colours.pending(h.view().player.current->edit));
    EXPECT_EQ(h.view().colours.colours_of(record), nullptr) << "remembered as uncolourable";
    EXPECT_EQ(h.text_of("live-diff-row-1"), "2 + •••• redacted");

    h.key("s");
    h.click("live-diff-row-1");
    std::string copied = h.app.app().read_from_clipboard()->entries.front().text;
    EXPECT_EQ(copied.find("sk-live"), std::string::npos) << copied;
    EXPECT_NE(copied.find("redacted"), std::string::npos) << copied;
    h.key("s");

    // An ordinary edit after it is coloured off the UI thread.
    h.arrive({ ide_edit("/repo/src/open.ts", 2, IDE_T0 + 2000) });
    h.idle();
    h.key("right");
    h.settle_colours();
    EXPECT_NE(h.view().colours.colours_of(h.view().player.current->edit.pointer().get()), nullptr);
}

// The history keeps both edits while the player counts only the ones it may show. Turning notes on
// can therefore bring the second edit back from the history without the session being read again.
TEST(LiveDiffView, HiddenNotesAreKeptButNotPlayed)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    std::string note = (h.folder.path() / ".claude" / "plans" / "plan.md").string();
    h.follow({ ide_edit("/repo/src/a.ts", 2, IDE_T0 + 1000), ide_edit(note, 2, IDE_T0 + 2000) });
    h.idle();
    EXPECT_EQ(h.view().history.size(), 2u);
    EXPECT_EQ(h.view().player.stats.edits, 1u);
    h.click("live-diff-notes");
    EXPECT_EQ(h.view().player.stats.edits, 2u) << "the notes play once shown";
    EXPECT_EQ(h.text_of("live-diff-files-heading"), "FILES 2");
}

// Opens the picker before any list has been published, so the loading text is seen first, and then
// follows one list through display, closing and choosing.
TEST(LiveDiffView, PickerListsSessionsByAgeAndGuardsItsButton)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    h.click("live-diff-session");
    EXPECT_EQ(h.text_of("live-diff-picker-loading"), "Loading sessions…");
    std::vector<sessions::SessionSummary> listed
        = { ide_session("aaaaaaaa-1111", "Newest work"), ide_session("bbbbbbbb-2222", std::nullopt) };
    // The first session reads 1m ago against the harness's wall clock. Three hours more makes
    // about 3 h 1 min, which is cut down to 3h. With no title, the label falls back to the first
    // eight characters of the id.
    listed[1].modified -= std::chrono::hours(3);
    h.hub->publish(hub::TailEvent { hub::TailEvent::Sessions { listed } });
    h.idle();
    EXPECT_EQ(h.text_of("live-diff-picker-0"), "repo · Newest work 1m ago");
    EXPECT_EQ(h.text_of("live-diff-picker-1"), "repo · bbbbbbbb 3h ago");

    // A press on SESSION closes the picker; its release does not open it again.
    auto button = h.window->find("live-diff-session");
    // Press and release are sent apart because the press already closes the picker. The release
    // completes a click on the same button, which would open it again if the button did not hold
    // back.
    h.window->mouse_down(button->center());
    h.window->mouse_up(button->center());
    h.window->draw();
    EXPECT_FALSE(h.view().picker_open);
    // Waits until the button no longer holds back, so that the next click counts as a new one.
    h.run(std::chrono::milliseconds(500));
    h.click("live-diff-session");
    EXPECT_TRUE(h.view().picker_open);
    h.click("live-diff-picker-1");
    EXPECT_FALSE(h.view().picker_open);
    EXPECT_FALSE(h.view().hub->follows_latest()) << "the hub holds the one choice";
}

// Width and shape both matter: 800 by 900 is wider than the first case but still portrait, so it
// gets the strip. Each case opens a window of its own, since the size is given to `open()`.
TEST(LiveDiffView, LayoutIsCompactWhenNarrowOrPortrait)
{
    struct Case {
        gui::Size size;
        bool column;
    };
    for (Case c :
        { Case { { 700, 900 }, false }, Case { { 1000, 800 }, true }, Case { { 800, 900 }, false } }) {
        SCOPED_TRACE(c.size.width);
        IdeHarness h;
        ASSERT_TRUE(h.open(c.size));
        h.follow(five_edits());
        h.idle();
        // The file column and the file strip exclude each other, so both are checked in every
        // case. `find()` is turned into a bool to compare whether the element is there.
        EXPECT_EQ(bool(h.window->find("live-diff-files")), c.column);
        EXPECT_EQ(bool(h.window->find("live-diff-file-strip")), !c.column);
        if (!c.column) {
            // Five files were edited and chip ids count from 0, so chip 4 would be the fifth.
            EXPECT_FALSE(h.window->find("live-diff-file-chip-4")) << "at most four chips";
        }
        EXPECT_FLOAT_EQ(h.window->find("live-diff-stats")->bounds().size.height, 33);
    }
}

TEST(LiveDiffView, PlaceIsSavedOnMovesAndWhenTheMainWindowClosesIt)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    std::filesystem::path file = h.folder.path() / "ORVILAN-preview" / "live-diff-window.json";
    h.win().set_bounds({ { 300, 200 }, { 900, 700 } }, std::nullopt);
    h.app.run_until_idle();
    ASSERT_TRUE(std::filesystem::exists(file));
    auto written = std::filesystem::last_write_time(file);
    // With the file gone, any further write would bring it back. Its absence after setting the
    // same bounds shows that nothing was written, without relying on how finely the disk keeps
    // times.
    std::filesystem::remove(file);
    h.win().set_bounds({ { 300, 200 }, { 900, 700 } }, std::nullopt);
    h.app.run_until_idle();
    EXPECT_FALSE(std::filesystem::exists(file)) << "the same place is not written again";
    (void)written;

    window_host::close_from_main(*h.runtime, h.app.app());
    EXPECT_FALSE(h.runtime->open);
    // The place has not changed since the last check, yet closing writes it. This is looked at
    // before the app runs on, so the file must be written within the close call itself.
    EXPECT_TRUE(std::filesystem::exists(file));
    h.app.run_until_idle();
    EXPECT_TRUE(h.app.app().windows().empty());
}

TEST(LiveDiffLabels, SpeedsAgesSessionsAndClock)
{
    EXPECT_EQ(speed_label(0), "0.1x");
    EXPECT_EQ(speed_label(1), "0.25x");
    EXPECT_EQ(speed_label(7), "20x");
    // Pairs on either side of each unit's boundary. Ages are cut down and not rounded: 3599 s is
    // 59m and 86399 s is 23h. A negative age, from a session modified after the current time,
    // counts as just now.
    const std::pair<int64_t, const char*> ages[] = { { -5, "just now" }, { 59, "just now" }, { 60, "1m ago" },
        { 3599, "59m ago" }, { 3600, "1h ago" }, { 86399, "23h ago" }, { 86400, "1d ago" } };
    for (auto [seconds, text] : ages)
        EXPECT_EQ(age_label(seconds), text) << seconds;

    sessions::SessionSummary session = ide_session("0123456789", std::string(40, 't'));
    // 28 characters are kept and the ellipsis comes on top of them. A title of exactly 28 stays
    // whole, as the next check shows.
    EXPECT_EQ(session_label(session), std::string(28, 't') + "…");
    session.title = std::string(28, 't');
    EXPECT_EQ(session_label(session), std::string(28, 't'));
    session.title.reset();
    EXPECT_EQ(session_label(session), "01234567");

    animator::Stats stats;
    EXPECT_EQ(session_clock(stats, false, IDE_T0), "--:--:--");
    stats.first_time = IDE_T0;
    EXPECT_EQ(session_clock(stats, true, IDE_T0), "--:--:--") << "a replay without a last time";
    // 3 h, 4 min and 9 s after the first event. The current time passed below is 0, which shows
    // that a replay's clock does not use it.
    stats.last_time = IDE_T0 + (3 * 3600 + 4 * 60 + 9) * 1000;
    EXPECT_EQ(session_clock(stats, true, 0), "03:04:09");
    // `last_time` is still set but a live clock ignores it and counts to the current time. Hours
    // go past 99 without wrapping into days, and a current time before the first event reads as
    // zero.
    EXPECT_EQ(session_clock(stats, false, IDE_T0 + 100LL * 3600 * 1000), "100:00:00");
    EXPECT_EQ(session_clock(stats, false, IDE_T0 - 5000), "00:00:00");
}

// Results keep 16:9 or 9:16 in whole units. In the first case 1152 is four fifths of 1440; in the
// second the same share would be 2048, but the width stops at 1600. For 1000 by 700 it would give
// 800 by 450, so the short side is raised to 480 and the long one to 853. In portrait, 984 × 9 /
// 16 is 553.5, which becomes 554.
TEST(LiveDiffLabels, PresetsKeepTheShortSideAtLeast480)
{
    struct Case {
        gui::Size area;
        bool portrait;
        gui::Size size;
    };
    const Case cases[] = {
        { { 1440, 900 }, false, { 1152, 648 } },
        { { 2560, 1400 }, false, { 1600, 900 } },
        { { 1000, 700 }, false, { 853, 480 } },
        { { 1920, 1000 }, true, { 554, 984 } },
        { { 1920, 1600 }, true, { 788, 1400 } },
        { { 1920, 800 }, true, { 480, 853 } },
    };
    for (const Case& c : cases) {
        gui::Size got = preset_size(c.area, c.portrait);
        EXPECT_EQ(got.width, c.size.width) << c.area.width << "x" << c.area.height;
        EXPECT_EQ(got.height, c.size.height) << c.area.width << "x" << c.area.height;
    }
}

} // namespace
} // namespace live_diff::window

namespace live_diff::window {
namespace {

// A created file of `lines` lines of Python.
SessionEvent created_python(size_t lines, int64_t time_ms)
{
    transcript::FileEdit edit;
    // The time is part of the name, so edits created at different times are different files. With
    // IDE_T0 + 1000 this gives the `table1700000001000.py` that the header check expects.
    edit.path = "/repo/data/table" + std::to_string(time_ms) + ".py";
    edit.stamp.time_ms = time_ms;
    edit.stamp.cwd = "/repo";
    edit.kind = transcript::EditKind::Create;
    transcript::Hunk hunk { 0, 1, {} };
    for (size_t line = 0; line < lines; ++line)
        hunk.lines.push_back({ transcript::LineKind::Added,
            "ROW_" + std::to_string(line) + " = (" + std::to_string(line) + ", \"value\")" });
    edit.hunks.push_back(std::move(hunk));
    return SessionEvent::Edit { transcript::Shared<transcript::FileEdit>::make(std::move(edit)) };
}

// Covers two kinds of large edit: very many lines, and one very long line. Neither may hold up
// drawing, and the long one must not be laid out in full.
TEST(LiveDiffView, HugeEditsAreColouredOffTheUiThreadWhileFramesGoOn)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    SessionEvent long_line = ide_edit("/repo/data/blob.ts", 0, IDE_T0 + 2000);
    // Copies the edit out of its shared record so that it can be changed. `ide_edit` is asked for
    // no lines but must still supply a hunk, since the next statement takes the first one.
    transcript::FileEdit blob = *long_line.get<SessionEvent::Edit>()->edit;
    blob.hunks.front().lines.push_back(
        { transcript::LineKind::Added, "const blob = \"" + std::string(1 << 20, 'x') + "\";" });
    h.follow({ created_python(20'000, IDE_T0 + 1000) });
    h.update([](LiveDiffWindow& self, LiveDiffWindow::Cx& cx) {
        self.tick(cx);
        ASSERT_TRUE(self.player.current);
        // Checked inside the update that asked, before the UI thread can take in an answer. After
        // `idle()` the job might already be done and the check would depend on the machine's
        // speed.
        EXPECT_TRUE(self.colours.pending(self.player.current->edit)) << "asked now, answered later";
    });
    h.idle();
    ASSERT_TRUE(h.view().player.current);
    EXPECT_EQ(h.text_of("live-diff-header"), "repo · PY data/table1700000001000.py +20000 −0");

    // Frames are drawn while the job works: the UI thread never waits for it.
    h.arrive({ SessionEvent::Edit { transcript::Shared<transcript::FileEdit>::make(blob) } });
    uint64_t frames = h.window->frames_drawn();
    for (int frame = 0; frame < 20; ++frame)
        h.run(FRAME_TICK);
    // More than half of the 20 ticks must have drawn, which could not happen if the UI thread
    // stood waiting for the colours.
    EXPECT_GT(h.window->frames_drawn(), frames + 10);
    EXPECT_EQ(h.text_of("live-diff-header"), "repo · TS data/blob.ts +1 −0");
    std::string row = h.text_of("live-diff-row-0");
    // The element's text also holds the line number and the sign, and the 8 leaves room for what
    // comes with the row's own text. Without a limit this would be over 1,048,576 characters.
    EXPECT_LE(row.size(), ROW_TEXT_LIMIT + 8) << "a megabyte-long line shapes only what a row can show";
    h.settle_colours();
    EXPECT_FALSE(h.view().colours.pending(h.view().player.current->edit));
}

} // namespace
} // namespace live_diff::window

namespace live_diff::window {
namespace {

// A missing link and a failing link are told apart: without a brain record its key and button do
// not exist, while one that returns an error shows its text in the footer. The git link, not
// available here, reports that the same way.
TEST(LiveDiffView, LinksThatCannotOpenSaySoInTheFooter)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    EXPECT_FALSE(h.window->key("b")) << "without a brain record B is left to the window";
    EXPECT_FALSE(h.window->find("live-diff-brain"));
    h.key("g");
    EXPECT_EQ(h.text_of("live-diff-footer-message"), "GIT COULD NOT OPEN: the git window is not available");

    bool open = false;
    // The first function answers whether the other window is open, the second tries to open it.
    // `open` is held by reference, so the test can later act as if the window had been opened from
    // elsewhere.
    h.runtime->brain = WindowLink { [&open] { return open; },
        [](gui::App&, std::optional<gui::DisplayId>) -> Result<void> { return Error("window not found"); } };
    h.window->draw();
    h.click("live-diff-brain");
    EXPECT_EQ(h.text_of("live-diff-footer-message"), "BRAIN COULD NOT OPEN: window not found");

    // A link opened elsewhere lights its control at the next tick.
    open = true;
    // Nothing tells this window that the other one opened. Its tick asks the link and remembers
    // the answer in `brain_was_open`.
    h.idle();
    EXPECT_TRUE(h.view().brain_was_open);
}

// Five steps: the stage comes first, and each Space leads to one of the four anchors in the loop.
// The same S key is pressed during the tour and after it, so the difference can only come from the
// tour holding the keys.
TEST(LiveDiffView, TheHelpButtonWalksTheIdeTourWhichKeepsTheKeys)
{
    IdeHarness h;
    h.app.app().set_reduced_motion(true);
    ASSERT_TRUE(h.open());
    h.follow(five_edits());
    h.idle();
    h.click("tour-help");
    h.idle();
    EXPECT_EQ(h.text_of("tour-counter"), "1 of 5");
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, "ide.stage"));

    h.key("s");
    EXPECT_FALSE(h.view().select_mode) << "the tour keeps the window's keys";
    for (std::string_view anchor : { "ide.session", "ide.playback", "ide.links", "ide.footer" }) {
        h.key("space");
        h.idle();
        EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, anchor));
    }
    h.key("escape");
    EXPECT_FALSE(h.window->find("tour-card"));
    h.key("s");
    EXPECT_TRUE(h.view().select_mode);
}

TEST(LiveDiffView, TourAnchorsLieOnTheControlsTheirStepsDescribe)
{
    IdeHarness h;
    ASSERT_TRUE(h.open());
    // The brain button exists only while its link does, so the link is set for the links group to
    // hold it when its anchor is measured.
    h.runtime->brain = WindowLink { [] { return false; },
        [](gui::App&, std::optional<gui::DisplayId>) -> Result<void> { return {}; } };
    h.follow(five_edits());
    h.idle();
    struct Case {
        std::string_view anchor, element;
    };
    for (const Case& c : { Case { "ide.stage", "live-diff-stage" }, Case { "ide.footer", "live-diff-stats" },
             Case { "ide.session", "live-diff-session-group" }, Case { "ide.playback", "live-diff-playback" },
             Case { "ide.links", "live-diff-links" } })
        EXPECT_TRUE(onboarding::anchors::testing::anchored(*h.window, c.anchor, c.element));
}

} // namespace
} // namespace live_diff::window

namespace live_diff::window {
namespace {

/// The harness with the companion over its stage: the feature's panel over the harness's hub, as the
/// application offers it over the thread's.
struct CompanionHarness : IdeHarness {
    // Both environment changes are members, so they are in force before the constructor's body
    // works out the preferences path, and they last as long as the harness. `folder` belongs to
    // the base and is therefore ready by then.
    platform::testing::ScopedEnv companion_on { { "ORVILAN_DISABLE_COMPANION", std::nullopt } };
    platform::testing::ScopedEnv data { { "LOCALAPPDATA", folder.path().string() } };

    CompanionHarness()
    {
        // The thread's cache reads the file once a run: an earlier test in this process would lend its
        // choices (a hidden companion) to this one.
        avatar::prefs::cache() = avatar::prefs::Cache(avatar::prefs::path());
        std::shared_ptr<registry::Registry> features = registry::make({});
        features->add(
            registry::PanelOffer { .kind = "companion", .make = [this](gui::App& cx, registry::PanelHost) {
                                      return avatar::companion::make_hosted(cx, hub);
                                  } });
        registry::install(app.app(), features);
    }
    avatar::companion::CompanionPanel* hosted()
    {
        // Null if the window has no companion or holds some other panel, so callers check the
        // pointer before using it.
        return dynamic_cast<avatar::companion::CompanionPanel*>(view().companion.get());
    }
};

// Follows the companion from the idle stage, to the portrait once an edit is on screen, to the orb
// after A hides it. The last check shows that hiding is also written to disk.
TEST(LiveDiffCompanion, StandsInTheStageMovesToTheCornerForAReplayAndHidesOnA)
{
    CompanionHarness h;
    ASSERT_TRUE(h.open());
    h.idle();
    ASSERT_TRUE(h.view().companion);
    auto* hosted = h.hosted();
    ASSERT_TRUE(hosted);
    auto stage = h.window->find("live-diff-stage");
    auto companion = h.window->find("ide-companion");
    ASSERT_TRUE(stage && companion);
    EXPECT_EQ(companion->bounds(), stage->bounds()) << "the companion lies over the whole stage";
    EXPECT_TRUE(h.window->find_text("STANDBY"));

    h.follow(five_edits());
    h.run(std::chrono::seconds(2));
    const auto& core = *hosted->entity.read(h.app.app()).core;
    EXPECT_TRUE(core.host_active) << "an edit is on screen";
    EXPECT_TRUE(h.window->find("ide-companion-portrait"));

    h.window->key("a");
    // The flag changes with the key press itself. The orb is looked for only after a further
    // second, when the change on screen has had time to finish.
    EXPECT_TRUE(hosted->entity.read(h.app.app()).core->hidden);
    h.run(std::chrono::seconds(1));
    EXPECT_TRUE(h.window->find("ide-companion-orb"));
    EXPECT_TRUE(std::filesystem::exists(h.folder.path() / "ORVILAN-preview" / "ide-companion.json"));
}

// The companion lies within the stage: what it changes beyond its figure repaints the stage, not the
// window, and shows what a whole frame shows.
TEST(LiveDiffCompanion, ItsOwnChangesRepaintTheStageAlone)
{
    CompanionHarness h;
    ASSERT_TRUE(h.open());
    auto* hosted = h.hosted();
    ASSERT_TRUE(hosted);
    h.follow(five_edits());
    h.run(std::chrono::seconds(2)); // in its corner
    h.settle_colours();
    const gui::Bounds stage = h.window->find("live-diff-stage")->bounds();
    h.run(std::chrono::seconds(1));
    const uint64_t frames = h.window->frames_drawn();
    // Asks for a redraw without changing anything, so the frame that follows is due to the
    // companion alone.
    hosted->entity.update(h.app.app(), [](auto&, auto& cx) { cx.notify(); });
    h.run(FRAME_TICK);
    ASSERT_GT(h.window->frames_drawn(), frames);
    const std::optional<gui::Bounds> area = h.win().last_frame_area();
    ASSERT_TRUE(area) << "the stage, not the window";
    // The stage is grown by one unit on each side to allow for edges that do not fall on whole
    // pixels.
    EXPECT_TRUE(gui::detail::contains_bounds(stage.inset(-1), *area));
    EXPECT_EQ(stale_pixels(h), 0);
}

TEST(LiveDiffCompanion, TypingGoesOutWithTheCompanionsFramesAndEachShowsWhatAWholeFrameShows)
{
    CompanionHarness h;
    ASSERT_TRUE(h.open());
    auto* hosted = h.hosted();
    ASSERT_TRUE(hosted);
    h.follow(five_edits());
    h.run(std::chrono::seconds(2)); // in its corner
    ASSERT_TRUE(hosted->entity.read(h.app.app()).card);

    h.arrive({ ide_edit("/repo/src/new.ts", 40, IDE_T0 + 10'000, 3) });
    h.idle();
    h.settle_colours();
    h.win().set_recording(false); // as on screen: a recorded frame keeps no ground
    // Counts partial frames in the Typing phase only. `alone` are those in which the companion
    // took no step; `built_on_ground` and `unbuilt_typed` split them by whether the tree was
    // built, the first also requiring that a kept ground was put back.
    int typed = 0, alone = 0, built_on_ground = 0, unbuilt_typed = 0;
    for (int frame = 0; frame < 900 && h.view().current_frame()->phase != animator::EditPhase::Done;
         ++frame) {
        const uint64_t frames = h.window->frames_drawn();
        const uint64_t steps = hosted->entity.read(h.app.app()).steps;
        // Two counters added together, because a frame can go out without a build in either of two
        // ways. A sum that has not moved means that the frame was built.
        const uint64_t unbuilt = h.win().replay_frames() + h.win().canvas_frames();
        const uint64_t put_back = h.win().impl().grounds_put_back;
        h.run(FRAME_TICK);
        if (h.window->frames_drawn() == frames)
            continue;
        const std::optional<gui::Bounds> area = h.win().last_frame_area();
        const bool stepped = hosted->entity.read(h.app.app()).steps != steps;
        if (area && h.view().current_frame()->phase == animator::EditPhase::Typing) {
            ++typed;
            alone += !stepped;
            // Built for the rows, the frame leaves the card's part to the ground the card kept.
            built_on_ground += h.win().replay_frames() + h.win().canvas_frames() == unbuilt
                && h.win().impl().grounds_put_back != put_back;
            unbuilt_typed += h.win().replay_frames() + h.win().canvas_frames() != unbuilt;
        }
        // The frame after the one held against a whole frame is built (the whole one was not shown);
        // the two after it paint the last built tree again.
        if (frame % 3 == 0 && !h.win().is_dirty()) {
            ASSERT_EQ(stale_pixels(h), 0) << "after frame " << frame;
        }
    }
    EXPECT_GT(typed, 5);
    // Every typing frame must coincide with a companion step. Rows drawn in between would mean two
    // frames where one is enough.
    EXPECT_EQ(alone, 0) << "a typing frame of its own between the companion's";
    EXPECT_GT(built_on_ground, 0);
    EXPECT_GT(unbuilt_typed, 0) << "typed rows repainted alone with the companion's frame";
}

// Goes through the inspector's whole life in this window: absent, installed, picking, ended by
// each of its keys, and ended by the window closing.
TEST(LiveDiffView, InspectPicksHereCopiesAPickAndEndsOnItsKeys)
{
    IdeHarness h;
    // Wide enough for the whole control bar to be on screen.
    ASSERT_TRUE(h.open({ 2400, 800 }));
    EXPECT_FALSE(h.window->find("live-diff-inspect")) << "no inspector, no button";
    EXPECT_FALSE(h.window->key("i")) << "and I is left to the window";

    auto inspect = ::inspector::ensure_installed(h.app.app(), "BRAIN");
    // The window is already drawn without the button, so it has to be told to build again before
    // the click can find it.
    h.update([](LiveDiffWindow&, LiveDiffWindow::Cx& cx) { cx.notify(); });
    h.window->draw();

    h.click("live-diff-inspect");
    EXPECT_TRUE(::inspector::targets(*inspect, h.win().id()));
    EXPECT_EQ(inspect->host, ::inspector::InspectorHost::Ide);
    EXPECT_EQ(inspect->mode, "IDE");
    EXPECT_TRUE(h.view().inspecting(h.win(), h.app.app()));

    // The release that ends the pick copies the picked control, which does not act.
    gui::Point at = h.window->find("live-diff-select")->center();
    // The pointer is moved and a frame drawn before the click, so the control under it is known by
    // the time the press arrives.
    h.window->mouse_move(at);
    h.window->draw();
    h.window->click(at);
    h.window->draw();
    auto item = h.app.app().read_from_clipboard();
    ASSERT_TRUE(item && item->find(gui::ClipboardEntry::Kind::Text));
    EXPECT_NE(item->find(gui::ClipboardEntry::Kind::Text)->text.find("- Element ID: `live-diff-select`"),
        std::string::npos);
    // Without the inspector this click would have turned select mode on.
    EXPECT_FALSE(h.view().select_mode);

    // Escape ends it before it closes anything else; I and Ctrl+Shift+E each toggle it once.
    h.key("escape");
    EXPECT_FALSE(inspect->active);
    EXPECT_FALSE(gui::inspector_on(h.win()));
    // Each key is pressed twice, on and then off. If two handlers both answered one press, the
    // inspector would end up as it began and the first check would fail.
    for (const char* key : { "i", "ctrl-shift-e" }) {
        EXPECT_TRUE(h.window->key(key)) << key;
        h.window->draw();
        EXPECT_TRUE(::inspector::targets(*inspect, h.win().id())) << key;
        EXPECT_TRUE(h.window->key(key)) << key;
        h.window->draw();
        EXPECT_FALSE(inspect->active) << key;
    }

    // The main window closing this one ends the inspection that picks here.
    h.key("i");
    ASSERT_TRUE(inspect->active);
    // Closes the window while a pick is still active. The inspection must not go on aiming at a
    // window that no longer exists, nor leave a detached one behind.
    window_host::close_from_main(*h.runtime, h.app.app());
    h.app.run_until_idle();
    EXPECT_FALSE(inspect->active);
    EXPECT_FALSE(inspect->detached_window);
}

} // namespace
} // namespace live_diff::window
