/*
 * Checks press flashes, row expansion progress and the reduced motion setting without waiting for
 * real time. Flashes are read at instants passed in by the test, and expansions move only when
 * advance is given a time step. Presses are kept outside the tests, so each test uses its own
 * keys. The last case changes a process-wide environment variable and restores it at the end.
 */
#include "ui/motion.hpp"

#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ui::motion {
namespace {

using namespace std::chrono_literals;
using platform::time::Instant;

TEST(PressFlash, FadesOverThreeHundredMilliseconds)
{
    Instant start = Instant::now();
    EXPECT_EQ(flash("never-pressed", start), 0.0f);
    press("send", start);
    EXPECT_EQ(flash("send", start), 1.0f);
    // Half the time is left, and 0.5 cubed is 0.125: the fade drops quickly at first and slowly
    // near the end.
    EXPECT_FLOAT_EQ(flash("send", start + 150ms), 0.125f);
    EXPECT_GT(flash("send", start + 299ms), 0.0f);
    // The end is exclusive: 299 ms still shows a trace, 300 ms is exactly zero.
    EXPECT_EQ(flash("send", start + 300ms), 0.0f);
    EXPECT_EQ(flash("send", start + 2s), 0.0f);

    // A second press of the same key restarts its flash.
    press("send", start + 200ms);
    EXPECT_EQ(flash("send", start + 200ms), 1.0f);
    // 350 ms is 150 ms after the second press, hence the same value as half way through the first.
    EXPECT_FLOAT_EQ(flash("send", start + 350ms), 0.125f);
}

TEST(PressFlash, OldPressesGoWithTheNextPress)
{
    Instant start = Instant::now();
    press("a", start);
    // At 400 ms "a" is past its 300 ms, so this press drops it. Were it still stored, reading it
    // at start would give 1.
    press("b", start + 400ms);
    // "a" is gone, not just faded: even a reading from its own time finds nothing.
    EXPECT_EQ(flash("a", start), 0.0f);
    EXPECT_EQ(flash("b", start + 400ms), 1.0f);
}

TEST(Expansions, AnimatesFromTheOtherEndOfTheDefault)
{
    Expansions<std::string> rows;
    // A key with no recorded change takes the default passed in: 1 for open, 0 for closed.
    EXPECT_EQ(rows.progress("src", true), 1.0f);
    EXPECT_EQ(rows.progress("src", false), 0.0f);

    rows.toggle("src", false, Change::Animated); // a closed row opens
    EXPECT_EQ(rows.progress("src", false), 0.0f);
    float dt = 1.0f / 60.0f;
    int frames = 0;
    // advance returns true while something is still moving, so the call that finishes the
    // animation is not counted.
    while (rows.advance(dt))
        ++frames;
    EXPECT_EQ(frames, 10); // the 11th frame of 1/60 s passes 0.18 s
    EXPECT_EQ(rows.progress("src", false), 1.0f);

    // Reversing half way continues from where the row is.
    rows.set("src", false, Change::Animated);
    // 0.07 s falls well within the 0.18 s run, so the row is caught between its ends.
    rows.advance(0.07f);
    float half = rows.progress("src", false);
    EXPECT_GT(half, 0.0f);
    EXPECT_LT(half, 1.0f);
    rows.toggle("src", false, Change::Animated);
    EXPECT_FLOAT_EQ(rows.progress("src", false), half);
}

TEST(Expansions, InstantChangesJump)
{
    Expansions<int> rows;
    rows.set(7, true, Change::Instant);
    EXPECT_EQ(rows.progress(7, false), 1.0f);
    EXPECT_FALSE(rows.advance(0.016f));
    rows.toggle(7, true, Change::Instant);
    // The recorded state beats the default: an unrecorded row would read 1 here.
    EXPECT_EQ(rows.progress(7, true), 0.0f);
    EXPECT_FALSE(rows.advance(0.016f));
    // set is not told the default, so a new key starts from the opposite of its target.
    rows.set(8, false, Change::Animated); // a row shown open by default closes from fully open
    EXPECT_EQ(rows.progress(8, true), 1.0f);
    EXPECT_TRUE(rows.advance(0.016f));
}

TEST(ReducedMotion, OnlyExactlyOneOrZeroCount)
{
    struct Case {
        std::optional<std::string> value;
        ReducedMotion preference;
    };
    const Case cases[] = {
        { "1", ReducedMotion::Always },
        { "0", ReducedMotion::Never },
        { std::nullopt, ReducedMotion::FollowSystem },
        { "", ReducedMotion::FollowSystem },
        { "true", ReducedMotion::FollowSystem },
        { "01", ReducedMotion::FollowSystem },
        { "1 ", ReducedMotion::FollowSystem },
    };
    gui::test::TestApp app;
    const char* saved = std::getenv("ORVILAN_REDUCE_MOTION");
    // Copied because the loop's setenv calls may invalidate the pointer from getenv.
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        if (c.value)
            ::setenv("ORVILAN_REDUCE_MOTION", c.value->c_str(), 1);
        else
            ::unsetenv("ORVILAN_REDUCE_MOTION");
        EXPECT_EQ(reduced_motion_from_environment(), c.preference);
        // Starts from the opposite of the expected result, so the check passes only if
        // follow_system really writes the setting. For "1" it is first set to false and must
        // become true.
        app.app().set_reduced_motion(c.preference != ReducedMotion::Always);
        follow_system(app.app());
        EXPECT_EQ(app.app().reduced_motion(), c.preference == ReducedMotion::Always);
    }
    if (previous)
        ::setenv("ORVILAN_REDUCE_MOTION", previous->c_str(), 1);
    else
        ::unsetenv("ORVILAN_REDUCE_MOTION");
    EXPECT_TRUE(reduces_motion(ReducedMotion::Always));
    EXPECT_FALSE(reduces_motion(ReducedMotion::Never));
    EXPECT_FALSE(reduces_motion(ReducedMotion::FollowSystem));
}

} // namespace
} // namespace ui::motion
