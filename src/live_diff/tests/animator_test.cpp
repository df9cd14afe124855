// One edit's film: rows, phase durations, human key schedules and the frames at given instants.
#include "live_diff/animator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace live_diff::animator {
namespace {

using namespace std::chrono_literals;
using transcript::DiffLine;
using transcript::FileEdit;
using transcript::Hunk;
using transcript::LineKind;
using transcript::Shared;

// The default path and time are fixed, so edits built here share one typing seed whatever their
// hunks hold. A test that wants another rhythm passes another time.
Shared<FileEdit> edit_of(
    std::vector<Hunk> hunks, std::string path = "src/app.ts", std::optional<int64_t> time = 1'700'000'000'000)
{
    FileEdit edit;
    edit.path = std::move(path);
    edit.stamp.time_ms = time;
    edit.hunks = std::move(hunks);
    return Shared<FileEdit>::make(std::move(edit));
}

Hunk hunk(uint32_t old_start, uint32_t new_start, std::vector<DiffLine> lines)
{
    return { old_start, new_start, std::move(lines) };
}

DiffLine added(std::string text)
{
    return { LineKind::Added, std::move(text) };
}
DiffLine removed(std::string text)
{
    return { LineKind::Removed, std::move(text) };
}
DiffLine context(std::string text)
{
    return { LineKind::Context, std::move(text) };
}

// One added row of `chars` characters types chars + 1 with its newline.
Shared<FileEdit> typing_of(size_t chars)
{
    return edit_of({ hunk(1, 1, { added(std::string(chars, 'x')) }) });
}

// Starting at Instant(0) lets the instants given to frame() and phase_at() read as time elapsed.
// The false picks typing at a constant rate; human() passes true and gets a key schedule.
EditAnimation machine(Shared<FileEdit> edit, float speed = 1.0f)
{
    return EditAnimation::with_style(std::move(edit), EditStyle {}, Instant(0), false, speed);
}

EditAnimation human(Shared<FileEdit> edit, float speed = 1.0f)
{
    return EditAnimation::with_style(std::move(edit), EditStyle {}, Instant(0), true, speed);
}

std::vector<DiffLine> many(LineKind kind, size_t count, const std::string& text)
{
    return std::vector<DiffLine>(count, DiffLine { kind, text });
}

TEST(EditAnimationTest, RowsNumberBothSidesAndSeparateHunks)
{
    auto edit = edit_of({
        hunk(3, 3, { context("a"), removed("b"), added("\tc"), context("d") }),
        hunk(100, 120, { added("é") }),
    });
    std::vector<Row> rows = rows_of(*edit);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (Row { 3, 3, "a", 1, RowKind::Context }));
    EXPECT_EQ(rows[1], (Row { 4, std::nullopt, "b", 1, RowKind::Removed }));
    // The tab is stored as four spaces and the count is taken after that, hence 5 and not 2.
    EXPECT_EQ(rows[2], (Row { std::nullopt, 4, "    c", 5, RowKind::Added }));
    EXPECT_EQ(rows[3], (Row { 5, 5, "d", 1, RowKind::Context }));
    // A gap has no line number on either side and names the new start, 120, not the old 100. Its
    // length counts characters: the leading sign is one, though it takes three bytes.
    EXPECT_EQ(rows[4], (Row { std::nullopt, std::nullopt, "⋯ line 120", 10, RowKind::Gap }));
    EXPECT_EQ(rows[5], (Row { std::nullopt, 120, "é", 1, RowKind::Added }));
}

// At 600 characters a second, 63 take 105 ms. 6,000 would take 10 s, so the rate rises to fit 4 s.
// Speed 2 halves that to 2 s, while 0.5 and NaN leave the 105 ms unchanged.
TEST(EditAnimationTest, MachineDurationsFollowTheRateAndItsCap)
{
    struct Case {
        size_t chars;
        float speed;
        Duration typing;
    };
    // 62 letters and a newline; 5,999 and a newline raise the rate to 1,500 per second.
    for (const Case& c : { Case { 62, 1.0f, 105ms }, Case { 5999, 1.0f, 4s }, Case { 5999, 2.0f, 2s },
             Case { 62, 0.5f, 105ms }, Case { 62, std::numeric_limits<float>::quiet_NaN(), 105ms } }) {
        EditAnimation animation = machine(typing_of(c.chars), c.speed);
        EXPECT_EQ(animation.typing, c.typing) << c.chars << " at " << c.speed;
        // Without removed rows there is nothing to strike or to wait for, so both phases have no
        // length and the film opens on typing.
        EXPECT_EQ(animation.removal, 0ns);
        EXPECT_EQ(animation.pause, 0ns);
        EXPECT_EQ(animation.phase_at(Instant(0)), EditPhase::Typing);
    }
    EXPECT_EQ(machine(typing_of(5999)).rate, 1500.0f);
    // The hold shrinks with speed as well: 600 ms at speed 1, 300 ms at speed 2.
    EXPECT_EQ(machine(typing_of(62), 2.0f).hold, 300ms);

    EditAnimation removes = machine(edit_of({ hunk(1, 1, { removed("a"), context("b") }) }));
    EXPECT_EQ(removes.removal, 250ms);
    EXPECT_EQ(removes.pause, 200ms);
    EXPECT_EQ(removes.typing, 0ns);
    // The pause runs from 250 to 450 ms. Its end already belongs to the next phase with a length,
    // here the hold since nothing is typed, and 450 + 600 gives the finish.
    EXPECT_EQ(removes.phase_at(Instant(440ms)), EditPhase::Pause);
    EXPECT_EQ(removes.phase_at(Instant(450ms)), EditPhase::Hold);
    EXPECT_EQ(removes.finish_at(), Instant(1050ms));

    // An edit without hunks still has its hold, so it finishes after 600 ms and its frames have no
    // rows.
    EditAnimation empty = machine(edit_of({}));
    EXPECT_EQ(empty.row_count, 0u);
    EXPECT_EQ(empty.finish_at(), Instant(600ms));
    EXPECT_TRUE(empty.frame(Instant(100ms)).rows.empty());
}

// A removed row takes 90 ms: 16 rows give 1,440 ms, and 17 would give 1,530 but stop at the 1,500
// ms cap. The rate is 0 because the key schedule times the typing.
TEST(EditAnimationTest, HumanDurationsAreCapped)
{
    struct Case {
        size_t removed;
        Duration removal;
    };
    for (const Case& c :
        { Case { 1, 90ms }, Case { 16, 1440ms }, Case { 17, 1500ms }, Case { 40, 1500ms } }) {
        EditAnimation animation = human(edit_of({ hunk(1, 1, many(LineKind::Removed, c.removed, "x")) }));
        EXPECT_EQ(animation.removal, c.removal) << c.removed;
        EXPECT_EQ(animation.pause, 220ms);
        EXPECT_EQ(animation.first_phase, EditPhase::Strike);
        EXPECT_EQ(animation.rate, 0.0f);
    }
    // Each row is 35 characters and a newline, so 400 rows make 14,400 keys. Even at 45 ms a key
    // that is 648 s, far beyond the 30 s cap.
    auto long_edit
        = edit_of({ hunk(1, 1, many(LineKind::Added, 400, "let value = compute(first, second);")) });
    EXPECT_EQ(human(long_edit).typing, 30s);
    EXPECT_EQ(human(long_edit).keys->total, 30s);
    // Speed divides the cap, 30 s / 8 = 3.75 s, and the key times are scaled with it, so the last
    // key still falls inside the typing phase.
    EXPECT_EQ(human(long_edit, 8.0f).typing, 3750ms);
    EXPECT_LE(human(long_edit, 8.0f).keys->times.back(), 3750ms);
}

TEST(KeyScheduleTest, SameEditTypesTheSameWayAndTimeChangesTheRhythm)
{
    std::vector<Hunk> hunks { hunk(
        1, 1, { added("    if (ready) {"), added("        start(now, later);"), added("}") }) };
    EditAnimation first = human(edit_of(hunks));
    EditAnimation again = human(edit_of(hunks));
    EXPECT_EQ(first.keys->times, again.keys->times);
    EXPECT_EQ(first.keys->typed, again.keys->typed);
    EXPECT_EQ(first.keys->keys, again.keys->keys);
    // The seed is taken from path and time alone; an edit without hunks has the same one.
    EXPECT_EQ(typing_seed(*edit_of(hunks)), typing_seed(*edit_of({})));

    EditAnimation later = human(edit_of(hunks, "src/app.ts", 1'700'000'000'001));
    // One millisecond more in the stamp changes the gaps between keys but not how much is typed in
    // the end.
    EXPECT_NE(first.keys->times, later.keys->times);
    EXPECT_EQ(first.keys->typed.back(), later.keys->typed.back());
    // A missing time and time 0 must differ, which is why the stamp's presence is hashed beside
    // its value.
    EXPECT_NE(
        typing_seed(*edit_of({}, "src/app.ts", std::nullopt)), typing_seed(*edit_of({}, "src/app.ts", 0)));
}

// The gap before a key depends on the key before it: longer after a space, longer still after a
// comma, semicolon or brace, and longest before a newline. The upper limits add up to 3,580 ms, so
// the 30 s cap does not squeeze these gaps.
TEST(KeyScheduleTest, KeyGapsStayInTheirRanges)
{
    std::vector<Row> rows = rows_of(*edit_of({ hunk(1, 1, { added("  a b,c;d{e"), added("fg") }) }));
    KeySchedule schedule = KeySchedule::human(rows, 7, 30s);
    // Indentation at once, then a, space, b, ",", c, ";", d, "{", e, newline; f, g, newline.
    ASSERT_EQ(schedule.typed.front(), 2u);
    EXPECT_EQ(schedule.times.front(), 0ns);
    EXPECT_EQ(schedule.typed.back(), 15u);
    struct Gap {
        double low;
        double high;
    };
    // Milliseconds from the previous event for each event after the indentation, when no typo struck.
    // A row starts as if after a space.
    const Gap gaps[] = { { 105, 250 }, { 45, 110 }, { 105, 250 }, { 45, 110 }, { 165, 360 }, { 45, 110 },
        { 165, 360 }, { 45, 110 }, { 165, 360 }, { 250, 600 }, { 105, 250 }, { 45, 110 }, { 250, 600 } };
    // A typo would add two events and shift every gap after it, so seed 7 has to give none. If the
    // generator or the order of its draws changes, another seed may be needed.
    ASSERT_TRUE(
        std::none_of(schedule.keys.begin(), schedule.keys.end(), [](auto key) { return key.has_value(); }));
    ASSERT_EQ(schedule.times.size(), std::size(gaps) + 1);
    for (size_t i = 0; i < std::size(gaps); ++i) {
        double ms = double((schedule.times[i + 1] - schedule.times[i]).count()) / 1e6;
        EXPECT_GE(ms, gaps[i].low) << i;
        EXPECT_LT(ms, gaps[i].high) << i;
    }
    EXPECT_TRUE(std::is_sorted(schedule.times.begin(), schedule.times.end()));
    EXPECT_EQ(schedule.total, schedule.times.back());
}

// Letters at either end of a keyboard row have one neighbour, g has two, and the wrong letter
// keeps the case of the right one.
TEST(KeyScheduleTest, TyposHitANeighbourOnTheKeyboardRowAndAreTakenBack)
{
    struct Case {
        char letter;
        std::set<char> wrong;
    };
    for (const Case& c : { Case { 'Q', { 'W' } }, Case { 'p', { 'o' } }, Case { 'a', { 's' } },
             Case { 'z', { 'x' } }, Case { 'm', { 'n' } }, Case { 'g', { 'f', 'h' } } }) {
        std::vector<Row> rows = rows_of(*edit_of({ hunk(1, 1, { added(std::string(3000, c.letter)) }) }));
        // The cap of 10,000 s is far above what 3,000 letters need, so the times stay unscaled and
        // the 180 to 300 ms check holds.
        KeySchedule schedule = KeySchedule::human(rows, 99, 10000s);
        std::set<char> seen;
        size_t typos = 0;
        for (size_t i = 0; i < schedule.keys.size(); ++i) {
            if (!schedule.keys[i])
                continue;
            ++typos;
            seen.insert(*schedule.keys[i]);
            // Shown for 180 to 300 ms, then taken back without typing anything.
            ASSERT_LT(i + 1, schedule.keys.size());
            EXPECT_FALSE(schedule.keys[i + 1]);
            EXPECT_EQ(schedule.typed[i + 1], schedule.typed[i]);
            double shown = double((schedule.times[i + 1] - schedule.times[i]).count()) / 1e6;
            EXPECT_GE(shown, 180.0);
            EXPECT_LT(shown, 300.0);
        }
        // One chance in 120 per letter.
        EXPECT_GT(typos, 8u) << c.letter;
        EXPECT_LT(typos, 50u) << c.letter;
        // Equality also demands that g was missed in both directions, not just that no other
        // letter came up.
        EXPECT_EQ(seen, c.wrong) << c.letter;
    }
}

TEST(KeyScheduleTest, SpacesAndTabsAreShownAtOnce)
{
    std::vector<Row> rows
        = rows_of(*edit_of({ hunk(1, 1, { added("        x"), added("   "), added("\ty") }) }));
    KeySchedule schedule = KeySchedule::human(rows, 1, 30s);
    // Eight spaces at once, then x and newline give 8, 9, 10. Three spaces and a newline give 13,
    // 14, and the tab counts as four: 18, then y and newline.
    std::vector<size_t> expected_typed = { 8, 9, 10, 13, 14, 18, 19, 20 };
    EXPECT_EQ(schedule.typed, expected_typed);
    // A row of spaces only is shown whole in the same step as the previous newline, not key by key.
    EXPECT_EQ(schedule.times[3], schedule.times[2]);
    EXPECT_EQ(schedule.times[5], schedule.times[4]);
}

// The cap scales times alone; what is typed and where the typos fall stay the same. Each of 4,800
// keys takes at least 45 ms, so the free schedule runs well over 30 s.
TEST(KeyScheduleTest, LongSchedulesAreCompressedKeepingTheirRhythm)
{
    std::vector<Row> rows
        = rows_of(*edit_of({ hunk(1, 1, many(LineKind::Added, 200, "some words, more words;")) }));
    KeySchedule free = KeySchedule::human(rows, 5, 100000s);
    KeySchedule capped = KeySchedule::human(rows, 5, 30s);
    ASSERT_GT(free.total, 30s);
    EXPECT_EQ(capped.total, 30s);
    ASSERT_EQ(free.times.size(), capped.times.size());
    double factor = 30e9 / double(free.total.count());
    for (size_t i = 0; i < free.times.size(); i += 97)
        EXPECT_NEAR(double(capped.times[i].count()), double(free.times[i].count()) * factor, 1.0);
    EXPECT_EQ(free.typed, capped.typed);
    EXPECT_EQ(free.keys, capped.keys);
}

// The other tests compare the code with itself and would pass with any stable hash. These
// constants pin the exact values, so a change of byte order or rounds that would alter the rhythm
// of existing edits shows here.
TEST(GeneratorTest, TypingSeedAndWyrandMatchTheirReferences)
{
    // Path, 0xFF, then the stamp's presence and time as eight little-endian bytes each, SipHash-1-3.
    int64_t time = 1'700'000'000'000;
    EXPECT_EQ(typing_seed(*edit_of({}, "src/a.ts", time)), 0x454964b6c369bb4eULL);

    Wyrand zero(0);
    EXPECT_EQ(zero.next(), 0x9a45cd888d59f0d6ULL);
    EXPECT_EQ(zero.next(), 0x01445b6a189663f5ULL);
    Wyrand answer(42);
    EXPECT_EQ(answer.next(), 0xca71d87c76983989ULL);
    Wyrand units(3);
    for (int i = 0; i < 1000; ++i) {
        double u = units.unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

// The flash falls evenly from 1 to 0.5 over the 250 ms pulse, so 125 ms gives 0.75. It then stays
// while the row fades in the 200 ms pause: 100 ms in, the opacity is 0.5.
TEST(EditFrameTest, RemovedRowsPulseThenFadeInMachineTyping)
{
    EditAnimation animation
        = machine(edit_of({ hunk(1, 1, { context("keep"), removed("gone"), added("new") }) }));
    struct Case {
        Duration at;
        EditPhase phase;
        float flash;
        float opacity;
    };
    for (const Case& c :
        { Case { 0ms, EditPhase::Pulse, 1.0f, 1.0f }, Case { 125ms, EditPhase::Pulse, 0.75f, 1.0f },
            Case { 250ms, EditPhase::Pause, 0.5f, 1.0f }, Case { 350ms, EditPhase::Pause, 0.5f, 0.5f } }) {
        Frame frame = animation.frame(Instant(c.at));
        EXPECT_EQ(frame.phase, c.phase) << c.at.count();
        ASSERT_EQ(frame.rows.size(), 2u); // the added row waits
        EXPECT_EQ(frame.rows[0], (VisibleRow { .row = 0, .shown = 4 }));
        EXPECT_EQ(frame.rows[1].row, 1u);
        EXPECT_NEAR(frame.rows[1].flash, c.flash, 1e-5) << c.at.count();
        EXPECT_NEAR(frame.rows[1].opacity, c.opacity, 1e-5) << c.at.count();
        EXPECT_FALSE(frame.rows[1].struck);
        EXPECT_FALSE(frame.caret);
    }
}

TEST(EditFrameTest, HumanTypingStrikesRemovedRowsOneByOne)
{
    EditAnimation animation = human(edit_of({ hunk(1, 1, many(LineKind::Removed, 4, "old")) }));
    ASSERT_EQ(animation.removal, 360ms);
    auto struck = [&](Duration at) {
        Frame frame = animation.frame(Instant(at));
        return std::count_if(
            frame.rows.begin(), frame.rows.end(), [](const VisibleRow& row) { return row.struck; });
    };
    // The first row is struck at once and another follows every 90 ms, so all four are struck
    // before the 360 ms are over.
    EXPECT_EQ(struck(0ms), 1);
    EXPECT_EQ(struck(89ms), 1);
    EXPECT_EQ(struck(91ms), 2);
    EXPECT_EQ(struck(359ms), 4);
    EXPECT_EQ(animation.frame(Instant(400ms)).phase, EditPhase::Pause);
    EXPECT_EQ(struck(400ms), 4);
    // Struck rows do not fade in the pause as they do in machine typing; 40 ms into it the row is
    // still opaque.
    EXPECT_EQ(animation.frame(Instant(400ms)).rows[0].opacity, 1.0f);
}

TEST(EditFrameTest, MachineTypingMovesTheCaretRowByRow)
{
    // 600 characters a second: one every 1 2/3 ms.
    EditAnimation animation
        = machine(edit_of({ hunk(1, 1, { added("abcde"), context("ctx"), added("xy") }) }));
    struct Case {
        Duration at;
        size_t first_shown;
        std::optional<size_t> second_shown;
        size_t caret;
    };
    // "abcde" and its newline take 10 ms. At 9 ms five letters stand but the newline is not typed,
    // so the caret stays. At 10 ms it skips the context row to row 2, and at 12 ms the seventh
    // character is x.
    for (const Case& c : { Case { 0ms, 0, std::nullopt, 0 }, Case { 5ms, 3, std::nullopt, 0 },
             Case { 9ms, 5, std::nullopt, 0 }, Case { 10ms, 5, 0, 2 }, Case { 12ms, 5, 1, 2 } }) {
        Frame frame = animation.frame(Instant(c.at));
        ASSERT_EQ(frame.phase, EditPhase::Typing);
        EXPECT_EQ(frame.rows[0].shown, c.first_shown) << c.at.count();
        EXPECT_EQ(frame.rows[1], (VisibleRow { .row = 1, .shown = 3 })); // context is always whole
        // An added row is missing from the frame until the caret reaches it.
        EXPECT_EQ(frame.rows.size(), c.second_shown ? 3u : 2u) << c.at.count();
        if (c.second_shown) {
            EXPECT_EQ(frame.rows[2].shown, *c.second_shown);
        }
        EXPECT_EQ(frame.caret, c.caret) << c.at.count();
        EXPECT_EQ(frame.since_key, 0ns);
    }
    // The finish instant itself is already Done, so the last moment of the hold is one nanosecond
    // earlier.
    Frame held = animation.frame(animation.finish_at() - 1ns);
    EXPECT_EQ(held.phase, EditPhase::Hold);
    EXPECT_FALSE(held.caret);
    EXPECT_EQ(held.rows.back().shown, 2u);
    EXPECT_EQ(animation.frame(animation.finish_at()).phase, EditPhase::Done);
}

TEST(EditFrameTest, HumanTypingShowsTyposAndTimeSinceTheLastKey)
{
    EditAnimation animation = human(edit_of({ hunk(1, 1, { added(std::string(300, 'q')) }) }));
    const KeySchedule& keys = *animation.keys;
    ASSERT_LT(keys.total, 30s); // not compressed: a typo stands at least 180 ms
    auto typo = std::find_if(keys.keys.begin(), keys.keys.end(), [](auto key) { return key.has_value(); });
    ASSERT_NE(typo, keys.keys.end());
    size_t i = size_t(typo - keys.keys.begin());
    Instant typo_at = Instant(keys.times[i]);
    Frame shown = animation.frame(typo_at + 1ms);
    ASSERT_TRUE(shown.caret);
    EXPECT_EQ(shown.rows[*shown.caret].typo, 'w');
    // With a single row and no indentation, the schedule's running total is also the count shown
    // in that row. The wrong letter is kept apart in typo and not counted.
    EXPECT_EQ(shown.rows[*shown.caret].shown, keys.typed[i]);
    EXPECT_EQ(shown.since_key, 1ms);
    EXPECT_EQ(animation.frame(typo_at + 100ms).since_key, 100ms);
    EXPECT_FALSE(animation.frame(Instant(keys.times[i + 1])).rows[0].typo);
}

TEST(EditFrameTest, BeforeItsStartAnAnimationShowsItsFirstFrameAndFinishingShowsTheLast)
{
    auto edit = edit_of({ hunk(1, 1, { removed("old"), added("new") }) });
    EditAnimation animation = EditAnimation::with_style(edit, EditStyle {}, Instant(5s), false, 1.0f);
    Frame early = animation.frame(Instant(1s));
    Frame at_start = animation.frame(Instant(5s));
    EXPECT_EQ(early.phase, at_start.phase);
    EXPECT_EQ(early.rows, at_start.rows);

    // The film would run 250 + 200 + about 7 + 600 ms, so one second after its start it is still
    // in its hold and finish() really cuts it short.
    animation.finish(Instant(6s));
    Frame done = animation.frame(Instant(6s));
    EXPECT_EQ(done.phase, EditPhase::Done);
    ASSERT_EQ(done.rows.size(), 1u);
    // Rows are named by their index in rows_of(), so the added row stays 1 once the removed row is
    // gone.
    EXPECT_EQ(done.rows[0], (VisibleRow { .row = 1, .shown = 3 }));
}

} // namespace
} // namespace live_diff::animator
