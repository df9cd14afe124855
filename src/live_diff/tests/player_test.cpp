// The player on its virtual clock: live catch-up, replay gaps, steps, speeds, and the file statistics.
#include "live_diff/animator.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace live_diff::animator {
namespace {

using namespace std::chrono_literals;
using transcript::DiffLine;
using transcript::FileEdit;
using transcript::LineKind;
using transcript::SessionEvent;
using transcript::Shared;
using transcript::Stamp;

// Times in these tests are milliseconds since the epoch, and each event is placed by its offset
// from this base, so T0 + 600'000 is ten minutes later.
constexpr int64_t T0 = 1'700'000'000'000;

Stamp stamp(std::optional<int64_t> time, bool sidechain = false, std::optional<std::string> cwd = "/repo",
    std::optional<std::string> branch = "main")
{
    return { time, std::move(cwd), std::move(branch), sidechain };
}

// An edit of `path` that adds `plus` lines and removes `minus`.
SessionEvent edit(
    std::string path, std::optional<int64_t> time, size_t plus = 1, size_t minus = 0, bool sidechain = false)
{
    FileEdit record;
    record.path = std::move(path);
    // A sidechain edit gets its own folder and branch, so a test can tell whether those leaked
    // into the session-wide statistics.
    record.stamp = stamp(time, sidechain, sidechain ? std::optional<std::string>("/elsewhere") : "/repo",
        sidechain ? std::optional<std::string>("side") : "main");
    transcript::Hunk hunk { 1, 1, {} };
    for (size_t i = 0; i < minus; ++i)
        hunk.lines.push_back({ LineKind::Removed, "old line" });
    for (size_t i = 0; i < plus; ++i)
        hunk.lines.push_back({ LineKind::Added, "new line" });
    // The context line belongs to neither count: an edit with plus 2 and minus 1 has four lines
    // but adds 2 and removes 1.
    hunk.lines.push_back({ LineKind::Context, "same" });
    record.hunks.push_back(std::move(hunk));
    return SessionEvent::Edit { Shared<FileEdit>::make(std::move(record)) };
}

SessionEvent prompt(std::optional<int64_t> time, std::string text = "do it")
{
    return SessionEvent::Prompt { stamp(time), std::move(text) };
}

SessionEvent activity(std::optional<int64_t> time)
{
    return SessionEvent::Activity { .stamp = stamp(time) };
}

SessionEvent title(std::string text)
{
    return SessionEvent::Title { std::move(text) };
}

const FileEdit& shown(const Player& player)
{
    // Dereferences the current film unchecked, so call it only once an edit has been released.
    return *player.current->edit;
}

Player replaying(std::vector<SessionEvent> events)
{
    Player player;
    // The mode is set before the events are loaded, and the update then releases what is due at
    // clock zero, so callers start with the first event already out.
    player.replay = true;
    player.reset(std::move(events));
    player.update();
    return player;
}

// Runs the player's clock until `position` reaches `target`; the clock reading when it did.
Instant clock_at_release(Player& player, size_t target, Duration step = 1ms)
{
    // The target must be reachable: a paused player, or a target beyond the number of events,
    // would loop forever. The reading is exact only when the release falls on a whole number of
    // steps.
    while (player.position < target)
        player.advance(step);
    return player.now;
}

TEST(PlayerTest, LiveEditsPlayInTurnFasterAsTheyPileUp)
{
    Player three;
    three.push({ edit("a", T0), edit("b", T0), edit("c", T0) });
    // Position counts all three edits on arrival, although only the first is on screen and the
    // other two wait in the queue.
    EXPECT_EQ(three.position, 3u);
    EXPECT_EQ(three.queue.size(), 2u);
    EXPECT_EQ(shown(three).path, "a");
    EXPECT_EQ(three.current->hold, 600ms); // two waiting: speed 1
    // Advancing by exactly the rest of the film makes the next one start on this very clock
    // reading.
    three.advance(three.current->finish_at() - three.now);
    EXPECT_EQ(shown(three).path, "b");
    EXPECT_EQ(three.current->start, three.now);
    EXPECT_EQ(three.current->hold, 600ms);

    Player nine;
    std::vector<SessionEvent> edits;
    for (int i = 0; i < 9; ++i)
        edits.push_back(edit("f" + std::to_string(i), T0));
    nine.push(std::move(edits));
    // The speed is the number waiting divided by three: 600 ms / (8/3) = 225 ms. The tolerance of
    // a few nanoseconds absorbs the rounding of 8/3.
    EXPECT_NEAR(double(nine.current->hold.count()), 225e6, 10.0); // eight waiting: speed 8/3

    Player backlog;
    std::vector<SessionEvent> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(edit("g" + std::to_string(i), T0));
    backlog.push(std::move(many));
    // With 39 waiting the rule would give 13, so the cap decides: 600 ms / 8 = 75 ms.
    EXPECT_EQ(backlog.current->hold, 75ms); // capped at speed 8
}

TEST(PlayerTest, LiveNonEditEventsCountAtOnceAndNeverDelayAnEdit)
{
    Player player;
    player.push({ prompt(T0, "first"), title("Named"), activity(T0 + 5) });
    EXPECT_EQ(player.position, 3u);
    EXPECT_FALSE(player.current);
    EXPECT_EQ(player.last_prompt, "first");
    EXPECT_EQ(player.title, "Named");
    // The player's own last time follows activities, unlike the last time in the statistics, which
    // only edits and prompts move.
    EXPECT_EQ(player.last_time, T0 + 5);
    EXPECT_EQ(player.stats.first_time, T0);

    player.push({ edit("a", T0 + 10) });
    ASSERT_TRUE(player.current);
    EXPECT_EQ(player.current->start, player.now);
    EXPECT_EQ(player.stats.edits, 1u);
}

TEST(PlayerTest, ReplayGapsFollowTheRecordingCappedAndScaledBySpeed)
{
    // Both recorded gaps are ten minutes and are cut to 2 s of player clock. Index 3 runs the
    // clock at real speed; index 6 runs it ten times faster, so the same 2 s pass in 200 ms.
    for (auto [speed_index, real_gap] :
        { std::pair { size_t(3), Duration(2s) }, std::pair { size_t(6), Duration(200ms) } }) {
        Player player = replaying({ activity(T0), activity(T0 + 600'000), activity(T0 + 1'200'000) });
        player.speed_index = speed_index;
        EXPECT_EQ(player.position, 1u); // the first is due at once
        Duration real { 0 };
        while (player.position < 2) {
            player.advance(1ms);
            real += 1ms;
        }
        EXPECT_EQ(real, real_gap);
        // The cap applies to the player's clock, not to real time, so this reading is the same at
        // either speed.
        EXPECT_EQ(player.now, 2s);
    }
}

TEST(PlayerTest, ReplayWaitsAfterAPromptAndNeverGoesBackInTime)
{
    // Recorded 5 ms apart, but a prompt makes every event before the next edit wait 750 ms.
    Player player = replaying({ prompt(T0), activity(T0 + 5), title("Later"), edit("a", T0 + 10),
        activity(T0 + 10'000), activity(T0 + 9'000), activity(std::nullopt) });
    EXPECT_EQ(player.position, 1u);
    EXPECT_EQ(clock_at_release(player, 2), 750ms);
    EXPECT_EQ(clock_at_release(player, 3), 1500ms);
    EXPECT_EQ(player.last_time, T0 + 5); // a title leaves it
    EXPECT_EQ(clock_at_release(player, 4), 2250ms);
    EXPECT_FALSE(player.awaiting_edit);
    // Taken while the film is current, so that the later releases can all be measured from the
    // same end.
    Instant finish = player.current->finish_at();
    // The next event waits for the edit's film, then its own (capped) gap.
    EXPECT_EQ(clock_at_release(player, 5), finish + 2s);
    // Earlier than the previous event, then no time at all: no gap.
    EXPECT_EQ(clock_at_release(player, 6), finish + 2s);
    // The last three events leave in the same advance; one more step would put the clock 1 ms past
    // this value.
    EXPECT_EQ(clock_at_release(player, 7), finish + 2s);
}

TEST(PlayerTest, ReplayAnimationsStartWhenTheirEditWasDue)
{
    Player player = replaying({ activity(T0), edit("a", T0 + 1'000) });
    player.advance(1700ms); // one slow frame
    ASSERT_TRUE(player.current);
    // The frame ends at 1.7 s but the edit was due at 1 s, so its film is already 700 ms in.
    // Starting it at the frame's end would let slow frames delay the replay.
    EXPECT_EQ(player.current->start, 1s);
}

TEST(PlayerTest, PausingStopsTheClockButLivePushesStillCount)
{
    Player player;
    player.push({ edit("a", T0) });
    player.paused = true;
    player.advance(10s);
    EXPECT_EQ(player.now, 0ns);
    player.push({ edit("b", T0 + 1), prompt(T0 + 2) });
    // The statistics take in a pushed edit at once, even while paused; only its film has to wait
    // in the queue.
    EXPECT_EQ(player.stats.edits, 2u);
    EXPECT_EQ(shown(player).path, "a");
    EXPECT_EQ(player.queue.size(), 1u);
    player.paused = false;
    player.speed_index = 7;
    player.advance(1s);
    // Index 7 multiplies real time by 20, and the 10 s spent paused add nothing. That is long
    // enough to finish the first film and bring up the second.
    EXPECT_EQ(player.now, 20s);
    EXPECT_EQ(shown(player).path, "b");
}

TEST(PlayerTest, StepsFinishTheFilmOrPlayThePreviousEditAgain)
{
    Player player = replaying({ edit("a", T0), edit("b", T0 + 100), activity(T0 + 200) });
    EXPECT_EQ(shown(player).path, "a");
    player.step_forward();
    EXPECT_EQ(shown(player).path, "b"); // released at once, with no gap
    EXPECT_EQ(player.position, 2u);
    EXPECT_EQ(player.current->start, player.now);

    player.step_back();
    EXPECT_EQ(shown(player).path, "a");
    EXPECT_EQ(player.position, 1u);
    EXPECT_EQ(player.current->phase_at(player.now), EditPhase::Typing);
    // Stepping back also takes the second edit out of the counts, so the statistics match the
    // position again.
    EXPECT_EQ(player.stats.edits, 1u);

    player.step_back(); // one edit so far: it plays again
    EXPECT_EQ(shown(player).path, "a");
    EXPECT_EQ(player.position, 1u);

    Player none = replaying({ activity(T0), activity(T0 + 60'000) });
    clock_at_release(none, 2);
    none.step_back();
    // With no edit to return to, everything is rewound, and the first event is again due at once,
    // hence 1 and not 0.
    EXPECT_EQ(none.position, 1u); // the replay starts over

    Player live;
    live.push({ edit("a", T0), edit("b", T0) });
    live.step_back();
    EXPECT_EQ(shown(live).path, "a");
    // Replaying the first edit must not lose the one that was waiting behind it.
    live.step_forward();
    EXPECT_EQ(shown(live).path, "b");
}

TEST(PlayerTest, SwitchingToLiveShowsTheLastEditFinishedWithCompleteCounts)
{
    Player player = replaying({ prompt(T0), edit("a", T0 + 1), edit("b", T0 + 2, 2, 1), activity(T0 + 3) });
    // Changing the flag alone is not enough; the restart that follows rebuilds the state for the
    // new mode.
    player.replay = false;
    player.restart();
    EXPECT_EQ(player.position, 4u);
    EXPECT_TRUE(player.queue.empty());
    EXPECT_EQ(shown(player).path, "b");
    EXPECT_EQ(player.current->phase_at(player.now), EditPhase::Done);
    EXPECT_EQ(player.stats.edits, 2u);
    // One line from the first edit and two from the second: edits that were never animated still
    // count in full.
    EXPECT_EQ(player.stats.added, 3u);
    EXPECT_EQ(player.stats.removed, 1u);
    EXPECT_EQ(player.last_prompt, "do it");
    EXPECT_TRUE(player.upcoming_edits(3).empty());

    player.push({ edit("c", T0 + 4) }); // only later edits animate
    EXPECT_EQ(shown(player).path, "c");

    player.replay = true;
    player.restart();
    // Only the prompt is due at the start, so no edit is counted yet. The events pushed in live
    // mode are part of the replay too.
    EXPECT_EQ(player.position, 1u);
    EXPECT_EQ(player.stats.edits, 0u);
    // In replay mode the look-ahead reads the events beyond the position; three edits lie ahead
    // and the limit keeps the nearest two.
    std::vector<Shared<FileEdit>> upcoming = player.upcoming_edits(2);
    ASSERT_EQ(upcoming.size(), 2u);
    EXPECT_EQ(upcoming[0]->path, "a");
    EXPECT_EQ(upcoming[1]->path, "b");
}

TEST(PlayerTest, UpcomingEditsInLiveModeAreTheQueue)
{
    Player player;
    player.push({ edit("a", T0), edit("b", T0), prompt(T0), edit("c", T0), edit("d", T0), edit("e", T0) });
    std::vector<Shared<FileEdit>> upcoming = player.upcoming_edits(3);
    ASSERT_EQ(upcoming.size(), 3u);
    EXPECT_EQ(upcoming[0]->path, "b");
    // The first edit is already playing and the prompt is not an edit, so the list is b, c, d, and
    // the limit drops e.
    EXPECT_EQ(upcoming[2]->path, "d");
}

TEST(StatsTest, FilesAreCountedByPathAndOrderedByTheirLatestEdit)
{
    Stats stats;
    for (const SessionEvent& event : { edit("src/a.ts", T0 + 5, 2, 1), edit("src/b.ts", T0 + 1),
             prompt(T0 + 3), edit("src/a.ts", T0 + 7, 3), activity(T0 + 100), title("x"),
             edit("src/c.ts", T0 + 9, 1, 4, true) }) {
        stats.record(event);
    }
    // The earliest time wins, not the first recorded: the event at T0 + 5 came in before the one
    // at T0 + 1.
    EXPECT_EQ(stats.first_time, T0 + 1);
    EXPECT_EQ(stats.last_time, T0 + 9); // activities do not count
    EXPECT_EQ(stats.edits, 4u);
    EXPECT_EQ(stats.added, 7u);
    EXPECT_EQ(stats.removed, 5u);
    // A subagent's edit counts its lines but not its folder or branch.
    EXPECT_EQ(stats.cwd, "/repo");
    EXPECT_EQ(stats.branch, "main");
    ASSERT_EQ(stats.files.size(), 3u);
    // Both edits of this path merge into one entry: 2 + 3 = 5 lines added, 1 + 0 = 1 removed, 2
    // edits.
    EXPECT_EQ(stats.files[0], (FileStat { "src/a.ts", "/repo", 5, 1, 2, 3 }));
    // The file's own entry does keep the subagent's folder, though the session-wide one ignores
    // it.
    EXPECT_EQ(stats.files[2].cwd, "/elsewhere");
    std::vector<const FileStat*> recent = stats.files_by_recent();
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0]->path, "src/c.ts");
    // Its second edit came after the only edit of b, which lifts it above b although both files
    // keep their first-seen order in the plain list.
    EXPECT_EQ(recent[1]->path, "src/a.ts");
    EXPECT_EQ(recent[2]->path, "src/b.ts");
}

} // namespace
} // namespace live_diff::animator
