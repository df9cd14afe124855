/*
 * Checks the canvas view's rules that need no window: zoom values, key names, the timing of saves,
 * the mode a document opens in, the starter layout and export file names. Each test calls the
 * functions directly with literal input. Time is passed in as an Instant, so the save tests run
 * without waiting.
 */
#include "canvas/view/canvas_view.hpp"
#include "canvas/view/state.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace canvas::view {
namespace {

using Key = orvilan_canvas_core::input::Key;
using namespace std::chrono_literals;

TEST(CanvasViewRules, ZoomFromTheEnvironmentSnapsDownToEighthOctaves)
{
    // A zoom becomes a power of two in steps of an eighth, rounded down: log2(1.5) is 4.68
    // eighths, so 4 remain, which is the square root of 2. The limits 0.1 and 4.0 apply as well,
    // and 0.1 itself is not on the grid. Infinity and NaN parse as numbers but give 1.0, while
    // text that is not wholly a number gives nothing.
    const std::pair<const char*, std::optional<double>> cases[] = {
        { "2", 2.0 },
        { "1.5", std::sqrt(2.0) },
        { "1.09", 1.0 },
        { "3.9", std::exp2(15.0 / 8.0) },
        { "10", 4.0 },
        { "0.05", 0.1 },
        { "0.11", std::exp2(-26.0 / 8.0) },
        { "inf", 1.0 },
        { "NaN", 1.0 },
        { "2e0", 2.0 },
        { " 2", std::nullopt },
        { "2x", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [text, expected] : cases) {
        auto zoom = zoom_from_text(text);
        ASSERT_EQ(zoom.has_value(), expected.has_value()) << text;
        if (zoom) {
            EXPECT_NEAR(*zoom, *expected, 1e-9) << text;
        }
    }
}

TEST(CanvasViewRules, KeyNamesBecomeEditorKeys)
{
    // One character stands for itself, even when it takes two bytes in UTF-8. Longer text has to
    // be a known name in lower case.
    EXPECT_EQ(key("a"), Key(U'a'));
    EXPECT_EQ(key("\xc3\xa9"), Key(U'\u00e9'));
    EXPECT_EQ(key("pagedown"), Key(Key::PageDown));
    EXPECT_EQ(key("escape"), Key(Key::Escape));
    EXPECT_EQ(key("space"), Key(Key::Space));
    EXPECT_FALSE(key("ab"));
    EXPECT_FALSE(key(""));
    EXPECT_FALSE(key("Escape"));
    EXPECT_FALSE(key("f1"));
}

TEST(CanvasViewRules, ZoomStepsStayOnTheGridAndWithinLimits)
{
    // Four steps are half an octave, so doing it twice doubles the zoom.
    EXPECT_NEAR(zoom_steps(1.0, 4), std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(zoom_steps(zoom_steps(1.0, 4), 4), 2.0, 1e-12);
    // 1.03 lies about a third of a step above 1.0, so it counts as step 0 before the one step is
    // added.
    EXPECT_NEAR(zoom_steps(1.03, 1), std::exp2(1.0 / 8.0), 1e-12) << "off-grid zooms round first";
    EXPECT_EQ(zoom_steps(4.0, 4), 4.0);
    EXPECT_EQ(zoom_steps(0.1, -4), 0.1);
    EXPECT_EQ(zoom_percent(1.0), "100%");
    EXPECT_EQ(zoom_percent(std::exp2(1.0 / 8.0)), "109%");
}

TEST(CanvasViewRules, SavesWaitForQuietButNeverLongerThanFiveSeconds)
{
    SaveSchedule burst;
    Instant t0 = 10s;
    // The edits run from t0 to t0 + 900ms, and each one restarts the 600ms of quiet.
    for (int edit = 0; edit < 10; ++edit)
        burst.changed(t0 + edit * 100ms);
    EXPECT_FALSE(burst.due(t0 + 900ms + 599ms));
    EXPECT_TRUE(burst.due(t0 + 900ms + 600ms)) << "one write, 0.6 s after the last edit";

    SaveSchedule steady;
    Instant last = t0;
    // Edits 500ms apart never leave 600ms of quiet. The last is at t0 + 4.5s, which alone would
    // give t0 + 5.1s, so the five-second cap decides.
    for (Instant at = t0; at < t0 + 5s; at += 500ms) {
        steady.changed(at);
        last = at;
    }
    EXPECT_EQ(steady.deadline(), t0 + 5s) << "five seconds after the first unsaved change";
    (void)last;
    // A failed save is tried again ten seconds after the failure, not after the last edit.
    steady.failed(t0 + 5s);
    EXPECT_EQ(steady.deadline(), t0 + 15s);
    steady.saved();
    EXPECT_FALSE(steady.pending());
}

TEST(CanvasViewRules, DesignModeOnlyForTheExactWord)
{
    const std::pair<platform::json::Value, bool> cases[] = {
        { platform::json::Value("design"), true },
        { platform::json::Value("Design"), false },
        { platform::json::Value("designer"), false },
        { platform::json::Value(1), false },
        { platform::json::Value("coding"), false },
    };
    for (const auto& [value, expected] : cases) {
        orvilan_canvas_core::format::Document document("default", "Canvas");
        document.extra.insert("mode", value);
        EXPECT_EQ(opens_in_design(document), expected);
    }
    // A document without a mode does not open in design either.
    EXPECT_FALSE(opens_in_design(orvilan_canvas_core::format::Document("default", "Canvas")));
}

TEST(CanvasViewRules, StarterLayoutAndFileStems)
{
    auto document = starter_document();
    ASSERT_EQ(document.scene.size(), 5u);
    std::vector<std::string> labels;
    for (const auto* node : document.scene.iter())
        labels.push_back(node->label);
    EXPECT_EQ(labels, (std::vector<std::string> { "AGENT", "GIT", "PLAN", "IDE", "TASKS" }));
    EXPECT_EQ(document.scene.get(document.scene.iter().back()->id)->rect,
        (orvilan_canvas_core::geom::Rect { 904, 520, 640, 200 }));

    // Characters such as the colon and the question mark become dashes. Spaces at the ends and
    // trailing dots are cut, and a name with nothing left becomes "canvas".
    EXPECT_EQ(exports::file_stem("My: plan?"), "My- plan-");
    EXPECT_EQ(exports::file_stem("  shot.. "), "shot");
    EXPECT_EQ(exports::file_stem("..."), "canvas");
    EXPECT_EQ(exports::file_stem(""), "canvas");
}

} // namespace
} // namespace canvas::view
