/*
 * Checks the strip of agent chips at three levels. The first tests turn a set of lanes into chips
 * at chosen times and compare fades, names and tooltips. The next hands chip lists to refresh and
 * checks how much must be redrawn: nothing, the spinners alone or the whole strip. The last open
 * test windows, click a chip and compare pixels. Times are offsets from one start instant, so
 * fades and spinner steps are exact without waiting.
 */
#include "brain/rarar/lane_strip.hpp"

#include "agents/plan_view/sessions.hpp"
#include "agents/tests/rarar/events.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

namespace rarar::lane_strip {
namespace {

using namespace std::chrono_literals;
namespace transcript = live_diff::transcript;

LaneKey strip_key(const std::string& path)
{
    return LaneKey { LaneKey::Claude { path } };
}

// A set with `count` Claude lanes, all born at `start`, so the age of a chip is simply the time
// asked for minus `start`. The member `start` must stay above `set`, which is initialised from it.
struct StripLanes {
    Instant start = Instant::now();
    lanes::Lanes set { start };

    StripLanes(size_t count)
    {
        for (size_t index = 0; index < count; ++index) {
            lanes::LaneMeta meta;
            meta.title = transcript::shared_text("lane " + std::to_string(index));
            meta.project = transcript::shared_text("orvilan");
            set.born(strip_key("/l" + std::to_string(index)), meta, {}, start);
        }
    }
};

TEST(LaneChips, FadeFocusAndDim)
{
    StripLanes lanes(2);
    const Instant later = lanes.start + 150ms;
    // At 150 ms a new chip is halfway through its fade in. The null pointer means no session
    // index, so the lanes' own titles become the labels.
    std::vector<LaneChip> chips = build_chips(lanes.set, 1, nullptr, later, 0, false);
    ASSERT_EQ(chips.size(), 2u) << "the hub lane has no session: no chip";
    EXPECT_FLOAT_EQ(chips[0].appear, 0.5f);
    // With no focus set, nothing is dimmed either; dimming marks the other chips once one has the
    // focus.
    EXPECT_FALSE(chips[0].focused || chips[0].dimmed);
    EXPECT_EQ(chips[0].label, "lane 0");
    EXPECT_EQ(build_chips(lanes.set, 1, nullptr, later, 0, true)[0].appear, 1.0f)
        << "no fade with reduced motion";

    lanes.set.set_focus(strip_key("/l1"));
    // More than a second after birth the fade is over, so appear is exactly 1.
    chips = build_chips(lanes.set, 2, nullptr, later + 1s, 0, false);
    EXPECT_TRUE(chips[1].focused);
    EXPECT_TRUE(chips[0].dimmed);
    EXPECT_EQ(chips[1].appear, 1.0f);

    // A lane that is gone keeps its chip while it fades, so the list still has both, and 150 ms
    // later the chip is half visible.
    lanes.set.gone(strip_key("/l0"), later + 1s);
    chips = build_chips(lanes.set, 2, nullptr, later + 1s + 150ms, 0, false);
    EXPECT_FLOAT_EQ(chips[0].appear, 0.5f) << "a gone lane fades out";
}

TEST(LaneChips, BuiltOverAnOlderListTheyReadAsBuiltAfresh)
{
    // The older chips have every field set, none of which these lanes have: a field left as it was
    // shows through. One more and one fewer older chip than lanes: the list grows and shrinks.
    StripLanes lanes(3);
    const Instant later = lanes.start + 150ms;
    // Values are chosen to differ from what a new lane yields, flags included, so that a field
    // build_chips_into forgets to write shows up in the comparison with the fresh list.
    LaneChip stale;
    stale.key = strip_key("/old");
    stale.agent = AgentKind::Codex;
    stale.label = "an older session with a long name";
    stale.project = "another project";
    stale.branch = "main";
    stale.model = "gpt-5";
    stale.tool = "Bash";
    stale.done = 3;
    stale.total = 9;
    stale.appear = 0.25f;
    stale.focused = stale.dimmed = stale.hub = true;
    stale.status = 4;
    const std::vector<LaneChip> fresh = build_chips(lanes.set, 1, nullptr, later, 0, false);
    ASSERT_EQ(fresh.size(), 3u);
    // Three lanes are written over lists of two and four chips: one must gain a chip and the other
    // lose one.
    for (size_t older : { 2u, 4u }) {
        std::vector<LaneChip> chips(older, stale);
        build_chips_into(chips, lanes.set, 1, nullptr, later, 0, false);
        EXPECT_EQ(chips, fresh) << older;
    }
}

TEST(LaneChips, NamedAsThePlanViewsNameTheirSessions)
{
    // A Claude Code and a Codex lane found in the index take its titles; one the index names with no
    // title, and one it does not know, keep their own.
    Instant start = Instant::now();
    lanes::Lanes set { start };
    // One key per case, in the order of the labels expected at the end: two found with a title,
    // one found without, one not found.
    const LaneKey keys[]
        = { strip_key("/c0"), LaneKey { LaneKey::Codex { "/x1" } }, strip_key("/c2"), strip_key("/c3") };
    for (size_t index = 0; index < std::size(keys); ++index) {
        lanes::LaneMeta meta;
        meta.title = transcript::shared_text("lane " + std::to_string(index));
        set.born(keys[index], meta, {}, start);
    }
    plan_view::sessions::SessionIndex index;
    index.projects.push_back(plan_view::sessions::ProjectEntry {
        .key = transcript::shared_text("/work"),
        .name = transcript::shared_text("work"),
        .root = transcript::shared_text("/work"),
    });
    // Adds a session to the last project, so the project above must be pushed first. The path is
    // what ties an entry to a lane, for Claude Code and Codex alike.
    auto named = [&](std::string path, std::string title) {
        index.projects.back().sessions.push_back(plan_view::sessions::SessionEntry {
            .id = transcript::shared_text(path),
            .path = path,
            .title = transcript::shared_text(std::move(title)),
        });
    };
    named("/c0", "Fix the frame clock");
    named("/x1", "Port the parser");
    // An empty title must not blank the chip: it falls back to "lane 2". Nothing is added for /c3,
    // which keeps "lane 3" for want of an entry.
    named("/c2", "");
    const std::vector<LaneChip> chips = build_chips(set, 1, &index, start + 1s, 0, false);
    std::vector<std::string> labels;
    for (const LaneChip& chip : chips)
        labels.push_back(chip.label);
    EXPECT_EQ(
        labels, (std::vector<std::string> { "Fix the frame clock", "Port the parser", "lane 2", "lane 3" }));
}

TEST(LaneChips, TooltipSaysWhatAClickDoes)
{
    // All fields are filled first, to get the longest tooltip: agent and label, project and
    // branch, state with tool and model, the hub's line, and the click hint. Status 1 reads as
    // Working.
    LaneChip chip;
    chip.agent = AgentKind::Codex;
    chip.label = "Fix the build";
    chip.project = "orvilan";
    chip.branch = "main";
    chip.status = 1;
    chip.tool = "Bash";
    chip.model = "gpt-5";
    chip.hub = true;
    EXPECT_EQ(chip_tooltip(chip),
        "Codex \u00b7 Fix the build\norvilan \u00b7 main\nWorking \u00b7 Bash \u00b7 gpt-5\nLive Diff, Git "
        "and TASKS "
        "follow this session\nClick to focus this agent \u00b7 [ ]");
    // Status 5 reads as Idle. The tool is still set on the chip but is not shown, and the missing
    // project takes its separator with it. As the chip has the focus, the hint now tells how to
    // leave it.
    chip.status = 5;
    chip.focused = true;
    chip.hub = false;
    chip.project.reset();
    EXPECT_EQ(chip_tooltip(chip),
        "Codex \u00b7 Fix the build\nmain\nIdle \u00b7 gpt-5\nClick to show every agent \u00b7 \\")
        << "the tool shows only while working";
    // Left without an agent, a chip counts as Claude Code.
    LaneChip other;
    other.label = "Other";
    // The pill's tooltip gives one line to each hidden chip, agent and label only, then the keys
    // that reach them.
    std::vector<LaneChip> hidden { chip, other };
    EXPECT_EQ(overflow_tooltip(hidden),
        "Codex \u00b7 Fix the build\nClaude Code \u00b7 Other\n[ ] cycles through every agent");
}

TEST(LaneStripRefresh, BuildsOnChangeAndTurnsItsSpinnersAt30HzWhileAnimating)
{
    LaneStrip strip;
    const Instant start = Instant::now();
    LaneChip settled;
    settled.status = 5;
    // The arguments after the chips are how many fit, reduced motion, the time and the spinner
    // clock. Nothing has been drawn yet, so the first call asks for the whole strip.
    EXPECT_EQ(strip.refresh({ settled, settled }, 3, false, start, 0), Redraw::Strip);
    EXPECT_EQ(strip.refresh({ settled, settled }, 3, false, start + 100ms, 0.1f), Redraw::None)
        << "settled and unchanged";
    EXPECT_EQ(strip.refresh({ settled, settled }, 1, false, start + 110ms, 0.1f), Redraw::Strip)
        << "the fit changed";

    LaneChip working = settled;
    working.status = 1;
    EXPECT_EQ(strip.refresh({ working, settled }, 1, false, start + 120ms, 0.12f), Redraw::Strip);
    // A build of the strip draws the spinners too, so it sets their clock and restarts the wait
    // until the next turn.
    EXPECT_EQ(strip.spin->clock, 0.12f);
    EXPECT_EQ(strip.refresh({ working, settled }, 1, false, start + 140ms, 0.14f), Redraw::None)
        << "painted 20 ms ago";
    EXPECT_EQ(strip.spin->clock, 0.12f) << "the spinner shows what it last drew";
    // The last paint was at 120 ms, so 40 ms have passed, more than the 33 ms of one step at 30
    // Hz. At 140 ms only 20 had passed, and the clock was left alone.
    EXPECT_EQ(strip.refresh({ working, settled }, 1, false, start + 160ms, 0.16f), Redraw::Spinners)
        << "33 ms on, the spinner turns";
    EXPECT_EQ(strip.spin->clock, 0.16f);
    EXPECT_EQ(strip.refresh({ working, settled }, 1, true, start + 170ms, 0.17f), Redraw::Strip)
        << "reduced motion changed";
    // The chip is still working and 230 ms have gone by, long enough for a turn; it is the reduced
    // motion that holds the spinner still.
    EXPECT_EQ(strip.refresh({ working, settled }, 1, true, start + 400ms, 0.4f), Redraw::None)
        << "no spinner under reduced motion";

    // A chip fading in is a change of the list: the strip is built for it.
    LaneChip fading = working;
    fading.appear = 0.5f;
    EXPECT_EQ(strip.refresh({ fading, settled }, 1, false, start + 450ms, 0.45f), Redraw::Strip);

    // Behind the "+1" pill a spinner turns unseen: the strip draws it once it shows.
    EXPECT_EQ(strip.refresh({ settled, working }, 1, false, start + 500ms, 0.5f), Redraw::Strip);
    EXPECT_EQ(strip.refresh({ settled, working }, 1, false, start + 600ms, 0.6f), Redraw::None)
        << "hidden, unchanged";
    EXPECT_EQ(strip.refresh({ settled, working }, 2, false, start + 700ms, 0.7f), Redraw::Strip)
        << "room for both";
    // Now that the working chip is in view, 50 ms are enough for its spinner to turn, where 100 ms
    // behind the pill did nothing.
    EXPECT_EQ(strip.refresh({ settled, working }, 2, false, start + 750ms, 0.75f), Redraw::Spinners);
    EXPECT_FALSE(animating(std::vector { settled, working }, 1, false));

    // Behind the pill only what its tooltip names of a chip shows: the rest turns without a build.
    struct Hidden {
        // The redraw given is for a change to a hidden chip. The same change to a chip in view
        // asks for the whole strip in every row.
        const char* change;
        void (*apply)(LaneChip&);
        Redraw redraw;
    };
    // Label and agent are what the pill's tooltip prints for a hidden chip, so these two rows need
    // a build and the other four do not.
    const Hidden hidden[] = {
        { "tool", [](LaneChip& c) { c.tool = "Edit"; }, Redraw::None },
        { "status", [](LaneChip& c) { c.status = 2; }, Redraw::None },
        { "model", [](LaneChip& c) { c.model = "gpt-5"; }, Redraw::None },
        { "steps", [](LaneChip& c) { c.done = 3; }, Redraw::None },
        { "label", [](LaneChip& c) { c.label = "Renamed"; }, Redraw::Strip },
        { "agent", [](LaneChip& c) { c.agent = AgentKind::Codex; }, Redraw::Strip },
    };
    Instant at = start + 800ms;
    for (const Hidden& step : hidden) {
        SCOPED_TRACE(step.change);
        // Puts the strip back to two settled chips. Each round ends with changed ones, so this is
        // itself a change and asks for the strip.
        EXPECT_EQ(strip.refresh({ settled, settled }, 1, false, at, 0.8f), Redraw::Strip);
        LaneChip behind = settled;
        step.apply(behind);
        EXPECT_EQ(strip.refresh({ settled, behind }, 1, false, at + 100ms, 0.9f), step.redraw);
        // Even when nothing is redrawn the new chip must be stored; otherwise a later build would
        // show old data once there is room for it.
        EXPECT_EQ(strip.chips.back(), behind) << "kept for the next build";
        LaneChip shown = settled;
        step.apply(shown);
        // The hidden chip stays as it was in the call before, so the redraw can come only from the
        // chip in view.
        EXPECT_EQ(strip.refresh({ shown, behind }, 1, false, at + 200ms, 1.0f), Redraw::Strip) << "in view";
        at = at + 300ms;
    }
    // A fit of 0 is treated as 1. The spinner in second place is hidden and does not animate,
    // while one in first place does.
    EXPECT_FALSE(animating(std::vector { settled, working }, 0, false)) << "a strip always shows one chip";
    EXPECT_TRUE(animating(std::vector { working, settled }, 0, false));
}

TEST(LaneStripView, FitsChipsAndFoldsTheRestIntoAPill)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    // Declared before the window, whose strip keeps a reference to it in on_chip, so it outlives
    // that callback.
    std::optional<LaneKey> clicked;
    auto window = app.open_window({ 900, 38 }, [&](gui::Window&, gui::App& cx) {
        return cx.new_entity<LaneStrip>([&](gui::Context<LaneStrip>&) {
            LaneStrip strip;
            for (int index = 0; index < 3; ++index) {
                LaneChip chip;
                chip.key = strip_key("/l" + std::to_string(index));
                chip.label = "lane " + std::to_string(index);
                chip.status = 4;
                chip.total = 5;
                chip.done = 3;
                strip.chips.push_back(chip);
            }
            // Room for two of the three chips: the third has no element of its own and is counted
            // in the "+1" pill.
            strip.fit = 2;
            strip.on_chip = [&clicked](gui::App&, const LaneKey& key) { clicked = key; };
            return strip;
        });
    });
    window.draw();
    EXPECT_TRUE(window.find("brain-lane-1"));
    EXPECT_FALSE(window.find("brain-lane-2"));
    ASSERT_TRUE(window.find("brain-lanes-more"));
    EXPECT_EQ(window.find("brain-lanes-more")->text(), "+1");
    // Progress is written as done over total, here 3 of 5 steps.
    EXPECT_NE(window.find("brain-lane-0")->text().find("3/5"), std::string::npos);
    // Clicks the middle of the drawn chip, so this also checks that the layout, the hit area and
    // the key handed to on_chip belong to the same lane.
    window.click(window.find("brain-lane-1")->center());
    EXPECT_EQ(clicked, strip_key("/l1"));
}

// A chip's label keeps its pixels from frame to frame: a new title or a focus (its colour) shows at once,
// as in a window that never drew the old one, though the label keeps its size.
TEST(LaneStripView, AChipLabelShowsItsNewWordsAndColourAtOnce)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    // Both windows get their strip from here, so label and focus are the only things that can
    // differ between them.
    auto strip_of = [](const std::string& label, bool focused) {
        LaneStrip strip;
        LaneChip chip;
        chip.key = strip_key("/l0");
        chip.label = label;
        chip.focused = focused;
        chip.status = 4;
        strip.chips.push_back(chip);
        strip.fit = 1;
        return strip;
    };
    // Kept outside the builder so that the strip can be changed after its window is open.
    std::optional<gui::Entity<LaneStrip>> entity;
    auto shown = app.open_window({ 600, 38 }, [&](gui::Window&, gui::App& cx) {
        entity
            = cx.new_entity<LaneStrip>([&](gui::Context<LaneStrip>&) { return strip_of("lane 1", false); });
        return *entity;
    });
    // Two frames before the first change, so that there are label pixels from an earlier frame
    // that could wrongly be shown again.
    shown.draw();
    shown.draw();
    // Changes the words alone, then the focus alone, then the words of a focused chip, and last
    // both at once. The labels have the same number of characters, so a change of size cannot be
    // what brings the redraw.
    const struct {
        const char* label;
        bool focused;
    } steps[] = { { "lane 2", false }, { "lane 2", true }, { "lane 3", true }, { "lane 1", false } };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.label) + (step.focused ? " focused" : ""));
        entity->update(app.app(), [&](LaneStrip& strip, gui::Context<LaneStrip>& cx) {
            strip.chips[0].label = step.label;
            strip.chips[0].focused = step.focused;
            // Tells the window that the strip has changed; the fields were set directly, which by
            // itself announces nothing.
            cx.notify();
        });
        shown.draw();
        auto fresh = app.open_window({ 600, 38 }, [&](gui::Window&, gui::App& cx) {
            return cx.new_entity<LaneStrip>(
                [&](gui::Context<LaneStrip>&) { return strip_of(step.label, step.focused); });
        });
        fresh.draw();
        // Compares the whole surfaces, so a trace of the old label or its colour anywhere in the
        // strip fails the step.
        EXPECT_TRUE(*shown.window().impl().surface == *fresh.window().impl().surface);
    }
}

} // namespace
} // namespace rarar::lane_strip
