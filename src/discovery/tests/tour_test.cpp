/*
 * Pins the tour catalogue and the way a run walks through it. A run holds a list of step indices
 * into its tour and a position in that list, so the position and the step index differ once steps
 * have been dropped. The tests build runs, remove steps by anchor or report a step as missing, and
 * compare the list, the position and the returned outcome.
 */
#include "discovery/onboarding/tour.hpp"

#include <gtest/gtest.h>

namespace {

using namespace onboarding::tour;
using TourRun = onboarding::tour::Run;

TEST(TourCatalogue, HoldsEightToursInIdOrder)
{
    size_t steps = 0;
    for (size_t i = 0; i < TOUR_COUNT; ++i) {
        // A tour's id doubles as its index in the table, so a new tour has to be inserted at the
        // place its id gives.
        EXPECT_EQ(size_t(TOURS[i].id), i);
        EXPECT_EQ(TOURS[i].version, 1);
        for (const Step& step : TOURS[i].steps) {
            EXPECT_EQ(step.since, 1);
            // An anchor names its own tour: "{tour}.{part}".
            if (!step.anchor.empty()) {
                // The dot belongs to the prefix: without it, a key "git" would also accept an
                // anchor such as "github.x".
                EXPECT_TRUE(step.anchor.starts_with(std::string(key(TOURS[i].id)) + ".")) << step.anchor;
            }
        }
        steps += TOURS[i].steps.size();
    }
    // This total spans all tours, so adding or removing a step anywhere changes it.
    EXPECT_EQ(steps, 32u);
    EXPECT_EQ(key(TourId::Ide), "ide");
    EXPECT_EQ(tour_of(TourId::Welcome).steps[0].title, "Welcome to ORVILAN");
    EXPECT_EQ(tour_of(TourId::Canvas).steps[5].anchor, "canvas.layout");
    EXPECT_FALSE(tour_of(TourId::Workbench).steps[4].required);
}

TEST(TourRun, AutomaticRunsDependOnTheSeenVersion)
{
    EXPECT_EQ(TourRun::automatic(TourId::Git, 0), TourRun::full(TourId::Git));
    EXPECT_EQ(TourRun::full(TourId::Git).steps, (std::vector<size_t> { 0, 1, 2 }));
    EXPECT_FALSE(TourRun::automatic(TourId::Git, 1));
    // A seen version above the catalogue's 1 counts as seen too, not as a mismatch that starts the
    // tour again.
    EXPECT_FALSE(TourRun::automatic(TourId::Git, 65535));
}

TEST(TourRun, WithoutDropsOnlyAnchoredSteps)
{
    TourRun canvas = TourRun::full(TourId::Canvas);
    const std::string_view layout[] = { "canvas.layout" };
    canvas.without(layout);
    // The remaining entries keep their catalogue indices; only 5, the step anchored at
    // "canvas.layout", is gone.
    EXPECT_EQ(canvas.steps, (std::vector<size_t> { 0, 1, 2, 3, 4 }));

    TourRun welcome = TourRun::full(TourId::Welcome);
    const std::string_view everything[] = { "", "welcome.x", "canvas.layout" };
    welcome.without(everything);
    EXPECT_EQ(welcome.steps.size(), 3u);

    TourRun git = TourRun::full(TourId::Git);
    const std::string_view all_git[] = { "git.side", "git.commits", "git.head" };
    git.without(all_git);
    EXPECT_TRUE(git.steps.empty());
}

TEST(TourRun, MissingPassesOptionalStepsInTheDirectionOfTravel)
{
    struct Case {
        TourId tour;
        size_t pos;
        bool forward;
        Missing outcome;
        size_t pos_after;
    };
    const Case cases[] = {
        { TourId::Workbench, 4, true, Missing::Ended, 4 }, // optional and last
        { TourId::Workbench, 4, false, Missing::Moved, 3 },
        { TourId::Workbench, 3, true, Missing::Stays, 3 }, // required
        { TourId::Workbench, 3, false, Missing::Stays, 3 },
        { TourId::Brain, 2, true, Missing::Moved, 3 },
        { TourId::Brain, 2, false, Missing::Moved, 1 },
    };
    for (const Case& c : cases) {
        TourRun run = TourRun::full(c.tour);
        // A full run lists its steps from 0 upwards, so here the position equals the step index in
        // the table.
        run.pos = c.pos;
        EXPECT_EQ(run.missing(c.forward), c.outcome) << key(c.tour) << " " << c.pos;
        EXPECT_EQ(run.pos, c.pos_after) << key(c.tour) << " " << c.pos;
    }
    // Backwards from the first position goes forwards instead.
    TourRun plan = TourRun::full(TourId::Plan);
    plan.steps = { 2 };
    EXPECT_EQ(plan.missing(false), Missing::Ended);
    TourRun brain = TourRun::full(TourId::Brain);
    brain.steps = { 2, 3 };
    EXPECT_EQ(brain.missing(false), Missing::Moved);
    // Position 1 now means step 3, because the list is { 2, 3 }.
    EXPECT_EQ(brain.pos, 1u);
}

} // namespace
