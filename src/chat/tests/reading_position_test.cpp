/*
 * Checks how ChatDesk keeps the reader's place in a transcript while the view changes, along with
 * auto-scroll, the response timer and where the focus returns. FakeHost stands for the app and its
 * three transcript views: tests set its flags and read the calls it recorded. A bookmark is
 * captured while a transition runs and held as long as the surface stays the same. Once the
 * transition ends, a restore is scheduled for a frame, and that frame applies it if the
 * transition's generation still matches.
 */
#include "chat/app/chat_desk.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>

namespace {

using app::ChatFocus;
using app::ChatSource;
using chat_testing::FakeHost;

struct ReadingPositionTest : testing::Test {
    FakeHost host;
    app::ChatDesk desk { host };
};

TEST_F(ReadingPositionTest, AutoScrollGoesToTheVisibleTranscriptOnlyInChatMode)
{
    desk.chat_source = ChatSource::Codex;
    // The host's per-view flags are arrays indexed by the numeric value of ChatSource.
    host.auto_scrolling[size_t(ChatSource::Codex)] = true;
    EXPECT_TRUE(desk.update_visible_transcript_auto_scroll(10, 300));
    EXPECT_EQ(host.view_calls, std::vector<std::string> { "pointer-codex" });
    EXPECT_EQ(host.repaints, 1);

    host.auto_scrolling[size_t(ChatSource::Codex)] = false;
    EXPECT_FALSE(desk.update_visible_transcript_auto_scroll(10, 300)) << "none runs";
    EXPECT_EQ(host.repaints, 1);

    host.auto_scrolling[size_t(ChatSource::Codex)] = true;
    // The Codex flag is still set, so the two false results below come from the mode alone.
    host.in_chat_mode = false;
    host.view_calls.clear();
    EXPECT_FALSE(desk.update_visible_transcript_auto_scroll(10, 300));
    EXPECT_FALSE(desk.cancel_visible_transcript_auto_scroll());
    EXPECT_TRUE(host.view_calls.empty()) << "the chat beside the canvas has no auto-scroll";

    host.in_chat_mode = true;
    // The first cancel ends the running scroll, so the second finds none and returns false.
    EXPECT_TRUE(desk.cancel_visible_transcript_auto_scroll());
    EXPECT_FALSE(desk.cancel_visible_transcript_auto_scroll());
}

TEST_F(ReadingPositionTest, ABookmarkNeedsASurfaceAndAViewThatTakesIt)
{
    // Marks a bookmark for the native view alone, which is why the Velk view declines further
    // down.
    host.bookmarks[size_t(ChatSource::Native)] = true;
    EXPECT_FALSE(desk.capture_navigation_transcript_bookmark()) << "no visible surface";
    host.surface = app::FindSurface { "chat-1" };
    desk.chat_source = ChatSource::Velk;
    EXPECT_FALSE(desk.capture_navigation_transcript_bookmark()) << "the Velk view declined";
    desk.chat_source = ChatSource::Native;
    // The bookmark pairs the source with the surface's scope; both are compared again before a
    // restore.
    EXPECT_EQ(desk.capture_navigation_transcript_bookmark(),
        (app::NavigationBookmark { ChatSource::Native, "chat-1" }));
}

TEST_F(ReadingPositionTest, RestoreAppliesOnlyToTheSameSourceAndScopeAndEmptiesTheSlot)
{
    struct Case {
        const char* name;
        ChatSource active;
        std::optional<app::FindSurface> surface;
        bool applied;
    };
    // The stored bookmark is Codex with "task-1" in every row. Each failing row changes one thing:
    // the active source, the scope or the presence of a surface.
    const Case cases[] = {
        { "same source and scope", ChatSource::Codex, app::FindSurface { "task-1" }, true },
        { "native chat visible", ChatSource::Native, app::FindSurface { "task-1" }, false },
        { "another task", ChatSource::Codex, app::FindSurface { "task-2" }, false },
        { "no surface", ChatSource::Codex, std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fresh;
        app::ChatDesk subject { fresh };
        subject.navigation_bookmark = app::NavigationBookmark { ChatSource::Codex, "task-1" };
        subject.chat_source = c.active;
        fresh.surface = c.surface;
        subject.restore_navigation_transcript_bookmark();
        EXPECT_EQ(fresh.view_calls,
            c.applied ? std::vector<std::string> { "restore-codex" } : std::vector<std::string> {});
        // The slot is emptied even when nothing was applied, so a bookmark that did not fit cannot
        // be restored later.
        EXPECT_FALSE(subject.navigation_bookmark);
    }

    // Both scopes absent count as equal.
    desk.navigation_bookmark = app::NavigationBookmark { ChatSource::Velk, std::nullopt };
    desk.chat_source = ChatSource::Velk;
    // A surface without a scope is not the same as no surface: here the restore applies, while the
    // "no surface" row above gets none.
    host.surface = app::FindSurface {};
    desk.restore_navigation_transcript_bookmark();
    EXPECT_EQ(host.view_calls, std::vector<std::string> { "restore-velk" });
}

TEST_F(ReadingPositionTest, TheRestoreRunsOnTheNextFrameOfItsOwnTransition)
{
    host.surface = app::FindSurface { "chat-1" };
    desk.navigation_bookmark = app::NavigationBookmark { ChatSource::Native, "chat-1" };

    desk.schedule_navigation_bookmark_restore();
    EXPECT_TRUE(host.restore_frames.empty()) << "nothing pending";

    // The pending value is the generation of the transition that asked for the restore, not a
    // count.
    desk.navigation_restore_pending = 4;
    host.transition_running = true;
    desk.schedule_navigation_bookmark_restore();
    EXPECT_TRUE(host.restore_frames.empty()) << "the transition still runs";

    host.transition_running = false;
    // Called twice before the frame runs, yet one frame is requested, because the first call marks
    // the restore as scheduled.
    desk.schedule_navigation_bookmark_restore();
    desk.schedule_navigation_bookmark_restore();
    EXPECT_EQ(host.restore_frames, std::vector<uint64_t> { 4 });

    // A newer transition, 5, has begun before the frame for 4 runs. The frame restores nothing,
    // but it clears the scheduled mark, so a later call can ask for a frame again, and it still
    // repaints.
    host.transition_generation = 5;
    desk.navigation_restore_frame(4);
    EXPECT_FALSE(desk.navigation_restore_scheduled);
    EXPECT_EQ(desk.navigation_restore_pending, 4u) << "a newer transition leaves it pending";
    EXPECT_TRUE(host.view_calls.empty());
    EXPECT_EQ(host.repaints, 1);

    host.transition_generation = 4;
    desk.schedule_navigation_bookmark_restore();
    desk.navigation_restore_frame(4);
    EXPECT_FALSE(desk.navigation_restore_pending);
    // The native view is recorded under the name "orvilan".
    EXPECT_EQ(host.view_calls, std::vector<std::string> { "restore-orvilan" });
    EXPECT_FALSE(desk.navigation_bookmark);

    // The two repaints come from the two earlier frames, which both found a restore pending.
    desk.navigation_restore_frame(4);
    EXPECT_EQ(host.repaints, 2) << "no repaint when nothing was pending";
}

TEST_F(ReadingPositionTest, EachFrameKeepsTheBookmarkWithTheVisibleSurface)
{
    const std::vector<std::string> discard_all { "drop-orvilan", "drop-codex", "drop-velk" };
    desk.keep_navigation_bookmark();
    EXPECT_TRUE(host.view_calls.empty()) << "no surface and no bookmark are equal";

    // A surface without a transition: the views drop their bookmarks every frame until one is captured.
    host.surface = app::FindSurface { "chat-1" };
    // Two frames show that the discard repeats: nothing was captured, so the empty slot still
    // differs from the visible surface on the second one.
    for (int frame = 0; frame < 2; ++frame) {
        host.view_calls.clear();
        desk.keep_navigation_bookmark();
        EXPECT_EQ(host.view_calls, discard_all);
        EXPECT_FALSE(desk.navigation_bookmark);
    }

    // A transition runs: the native view's position is captured, and held while the surface stays.
    host.capturable[size_t(ChatSource::Native)] = true;
    host.transition_running = true;
    desk.navigation_restore_pending = 3;
    host.view_calls.clear();
    desk.keep_navigation_bookmark();
    EXPECT_EQ(desk.navigation_bookmark, (app::NavigationBookmark { ChatSource::Native, "chat-1" }));
    EXPECT_FALSE(desk.navigation_restore_pending) << "a restore of an earlier surface is dropped";
    host.view_calls.clear();
    // The bookmark now equals the visible surface, so a further frame neither captures again nor
    // drops anything.
    desk.keep_navigation_bookmark();
    EXPECT_TRUE(host.view_calls.empty());
    EXPECT_TRUE(host.restore_frames.empty()) << "no restore while the transition runs";

    // The transition ends with a restore pending: it is scheduled once.
    host.transition_running = false;
    // Set anew, since the change of surface cleared the earlier pending value.
    desk.navigation_restore_pending = 7;
    desk.keep_navigation_bookmark();
    desk.keep_navigation_bookmark();
    EXPECT_EQ(host.restore_frames, std::vector<uint64_t> { 7 });

    // Another source over the same scope is another surface: the bookmark and the restore go.
    desk.chat_source = ChatSource::Codex;
    // The scope is still "chat-1", but the bookmark was taken from the native source, so the two
    // no longer match. Restore 7 is still pending because its frame has not run, and it is dropped
    // too.
    desk.keep_navigation_bookmark();
    EXPECT_FALSE(desk.navigation_bookmark);
    EXPECT_FALSE(desk.navigation_restore_pending);
}

TEST_F(ReadingPositionTest, DiscardDropsAllThreeAndRepaintsOnlyWhenOneWasHeld)
{
    // The views are told to drop their bookmarks even when none is held; the repaint depends on
    // whether one of them had something to drop.
    desk.discard_navigation_transcript_bookmarks();
    EXPECT_EQ(host.view_calls, (std::vector<std::string> { "drop-orvilan", "drop-codex", "drop-velk" }));
    EXPECT_EQ(host.repaints, 0);
    host.bookmarks[size_t(ChatSource::Velk)] = true;
    desk.discard_navigation_transcript_bookmarks();
    EXPECT_EQ(host.repaints, 1);
}

TEST_F(ReadingPositionTest, AJumpFocusesTheNativeComposerWhenItExists)
{
    // No chat has been initialised yet, so there is no composer to focus and the call returns
    // false.
    EXPECT_FALSE(desk.focus_native_after_transcript_jump());
    EXPECT_EQ(host.composer_focuses, 0);
    desk.initialize_chat();
    EXPECT_TRUE(desk.focus_native_after_transcript_jump());
    EXPECT_EQ(host.focus_spot.place, ChatFocus::Composer);
}

TEST_F(ReadingPositionTest, TheResponseTimerRunsOnlyWhileTheVisibleSourceTimesATurn)
{
    // A default-constructed measurement counts as running, as the first row of the table shows.
    response_timing::TimingMeasurement running;
    response_timing::TimingMeasurement finished;
    finished.state = response_timing::TimingState::Completed;
    struct Case {
        const char* name;
        bool visible;
        ChatSource source;
        std::optional<response_timing::TimingMeasurement> streaming;
        bool codex_timer;
        bool expected;
    };
    // For the native source the streaming response's timing decides, for Codex the host's turn
    // timer does. The last row therefore expects false despite a running measurement, and the
    // hidden row expects false with both of them on.
    const Case cases[] = {
        { "native, running", true, ChatSource::Native, running, false, true },
        { "native, finished", true, ChatSource::Native, finished, false, false },
        { "native, no streaming timing", true, ChatSource::Native, std::nullopt, false, false },
        { "hidden", false, ChatSource::Native, running, true, false },
        { "codex timer", true, ChatSource::Codex, std::nullopt, true, true },
        { "codex without a timer", true, ChatSource::Codex, running, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fresh;
        app::ChatDesk subject { fresh };
        fresh.visible = c.visible;
        fresh.turn_timers[size_t(ChatSource::Codex)] = c.codex_timer;
        subject.chat_source = c.source;
        // Each row has a streaming response; in some it just carries no timing.
        subject.streaming_response = app::NativeStreamingResponse { "t", "m", c.streaming };
        EXPECT_EQ(subject.visible_response_timer_running(), c.expected);
    }
}

TEST_F(ReadingPositionTest, ClosingResponseDetailsPutsTheFocusBack)
{
    desk.initialize_chat();
    desk.response_details_message_id = "a1";
    // The return focus is used once: closing moves the focus there and empties the slot.
    desk.more_menu_return_focus = app::FocusSpot { ChatFocus::ToolsTrigger };
    desk.close_response_details();
    EXPECT_FALSE(desk.response_details_message_id);
    EXPECT_FALSE(desk.more_menu_return_focus);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::ToolsTrigger);

    // With the slot now empty, the focus falls back to the composer of the active source.
    desk.chat_source = ChatSource::Codex;
    desk.close_response_details();
    EXPECT_EQ(host.focus_spot.place, ChatFocus::CodexComposer) << "the host skips it when no input exists";

    // A desk without a chat has no native composer to fall back to, so the focus stays where it
    // was, though the close still repaints.
    FakeHost bare;
    app::ChatDesk no_composer { bare };
    no_composer.close_response_details();
    EXPECT_EQ(bare.focus_spot.place, ChatFocus::Other);
    EXPECT_EQ(bare.repaints, 1);
}

} // namespace
