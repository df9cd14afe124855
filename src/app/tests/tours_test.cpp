/*
 * Checks the tour tables and the rules of a run as plain data, without opening a window. The tours
 * are gathered from the main window's two and the detached window kinds, and looked up by key from
 * that list. A run holds `steps`, indices into its tour's steps, and `pos`, a position within
 * those indices; the tests build a full run, narrow or place it, then check what `without` and
 * `missing` leave. Tours are handled by address, so they have to outlive the runs and lists that
 * point to them.
 */
#include "app/window_host.hpp"
#include "canvas/window.hpp"
#include "discovery/discovery_view/tours.hpp"
#include "window_host/onboarding/tour.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace onboarding::tour;
using TourRun = onboarding::tour::Run;

/// The main window's tours, then each detached window's as its kind hands it.
std::vector<const Tour*> every_tour()
{
    // The order counts, as the key test compares the whole list in sequence. A kind that hands no
    // tour is skipped.
    std::vector<const Tour*> tours { &WELCOME, &WORKBENCH };
    for (const window_host::Kind* kind : app::detached_window_kinds())
        if (kind->tour)
            tours.push_back(kind->tour);
    return tours;
}

const Tour& tour_keyed(std::string_view key)
{
    for (const Tour* tour : every_tour())
        if (tour->key == key)
            return *tour;
    // Records the failure without stopping the test; WELCOME is returned only so that the
    // reference is valid.
    ADD_FAILURE() << "no tour " << key;
    return WELCOME;
}

TEST(Tours, EveryWindowHandsItsOwnTourWithAnchorsOfItsOwn)
{
    std::vector<std::string_view> keys;
    size_t steps = 0;
    for (const Tour* tour : every_tour()) {
        keys.push_back(tour->key);
        EXPECT_EQ(tour->version, 1);
        for (const Step& step : tour->steps) {
            EXPECT_EQ(step.since, 1);
            // An anchor names its own tour: "{tour}.{part}".
            if (!step.anchor.empty()) {
                // The dot belongs to the prefix, so "canvas.layout" fits the key "canvas" but
                // would not fit a key "can".
                EXPECT_TRUE(step.anchor.starts_with(std::string(tour->key) + ".")) << step.anchor;
            }
        }
        steps += tour->steps.size();
    }
    EXPECT_EQ(keys,
        (std::vector<std::string_view> {
            "welcome", "workbench", "ide", "brain", "git", "plan", "memory", "canvas" }));
    EXPECT_EQ(steps, 32u);
    EXPECT_EQ(WORKBENCH.welcome, &WELCOME) << "a fresh profile walks the welcome first";
    EXPECT_EQ(tour_keyed("canvas").welcome, nullptr);
    EXPECT_EQ(&tour_keyed("canvas"), &canvas::window::TOUR) << "Canvas mode shows the canvas window's tour";
    EXPECT_EQ(WELCOME.steps[0].title, "Welcome to ORVILAN");
    EXPECT_EQ(canvas::window::TOUR.steps[5].anchor, "canvas.layout");
    EXPECT_FALSE(WORKBENCH.steps[4].required);
}

TEST(TourRun, AutomaticRunsDependOnTheSeenVersion)
{
    const Tour& git = tour_keyed("git");
    // Nothing seen, 0, gives the full run. Once the seen version reaches the tour's own, 1, there
    // is no automatic run, and a far higher number such as 65535 gives none either.
    EXPECT_EQ(TourRun::automatic(git, 0), TourRun::full(git));
    EXPECT_EQ(TourRun::full(git).steps, (std::vector<size_t> { 0, 1, 2 }));
    EXPECT_FALSE(TourRun::automatic(git, 1));
    EXPECT_FALSE(TourRun::automatic(git, 65535));
}

TEST(TourRun, WithoutDropsOnlyAnchoredSteps)
{
    TourRun canvas = TourRun::full(canvas::window::TOUR);
    const std::string_view layout[] = { "canvas.layout" };
    canvas.without(layout);
    EXPECT_EQ(canvas.steps, (std::vector<size_t> { 0, 1, 2, 3, 4 }));

    TourRun welcome = TourRun::full(WELCOME);
    const std::string_view everything[] = { "", "welcome.x", "canvas.layout" };
    welcome.without(everything);
    EXPECT_EQ(welcome.steps.size(), 3u);

    TourRun git = TourRun::full(tour_keyed("git"));
    const std::string_view all_git[] = { "git.side", "git.commits", "git.head" };
    // Names the anchors of all three steps, so the run is left with no steps at all.
    git.without(all_git);
    EXPECT_TRUE(git.steps.empty());
}

TEST(TourRun, MissingPassesOptionalStepsInTheDirectionOfTravel)
{
    // `pos_after` shows that only Moved changes the position; Ended and Stays leave it where it
    // was.
    struct Case {
        std::string_view tour;
        size_t pos;
        bool forward;
        Missing outcome;
        size_t pos_after;
    };
    const Case cases[] = {
        { "workbench", 4, true, Missing::Ended, 4 }, // optional and last
        { "workbench", 4, false, Missing::Moved, 3 },
        { "workbench", 3, true, Missing::Stays, 3 }, // required
        { "workbench", 3, false, Missing::Stays, 3 },
        { "brain", 2, true, Missing::Moved, 3 },
        { "brain", 2, false, Missing::Moved, 1 },
    };
    for (const Case& c : cases) {
        TourRun run = TourRun::full(tour_keyed(c.tour));
        run.pos = c.pos;
        // `missing` changes the run, so the position is compared after the call.
        EXPECT_EQ(run.missing(c.forward), c.outcome) << c.tour << " " << c.pos;
        EXPECT_EQ(run.pos, c.pos_after) << c.tour << " " << c.pos;
    }
    // Backwards from the first position goes forwards instead.
    TourRun plan = TourRun::full(tour_keyed("plan"));
    // Position 0 now stands for step 2. There is nothing before it, so the search turns forwards,
    // finds nothing there either and ends.
    plan.steps = { 2 };
    EXPECT_EQ(plan.missing(false), Missing::Ended);
    TourRun brain = TourRun::full(tour_keyed("brain"));
    brain.steps = { 2, 3 };
    EXPECT_EQ(brain.missing(false), Missing::Moved);
    // Position 1 in { 2, 3 }, which is the tour's step 3.
    EXPECT_EQ(brain.pos, 1u);
}

} // namespace
