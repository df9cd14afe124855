/*
 * Builds runs over a tour and moves through them. A run holds ascending indexes into the tour's
 * steps, filtered by version and by anchor, and `pos` points into that list. `current` therefore
 * looks up twice and needs a set tour and a non-empty run.
 */
#include "window_host/onboarding/tour.hpp"

#include <algorithm>

namespace onboarding::tour {

Run Run::full(const Tour& tour)
{
    Run run;
    run.tour = &tour;
    for (size_t i = 0; i < tour.steps.size(); ++i)
        run.steps.push_back(i);
    return run;
}

std::optional<Run> Run::automatic(const Tour& tour, uint16_t seen)
{
    if (seen >= tour.version)
        return std::nullopt;
    if (seen == 0)
        return full(tour);
    Run run;
    run.tour = &tour;
    run.whats_new = true;
    // For a user who saw version 2, a step with `since` 3 is kept and one with 2 is not.
    for (size_t i = 0; i < tour.steps.size(); ++i)
        if (tour.steps[i].since > seen)
            run.steps.push_back(i);
    if (run.steps.empty())
        return std::nullopt;
    return run;
}

void Run::without(std::span<const std::string_view> anchors)
{
    const Tour& entry = *tour;
    std::erase_if(steps, [&](size_t index) {
        std::string_view anchor = entry.steps[index].anchor;
        return !anchor.empty() && std::find(anchors.begin(), anchors.end(), anchor) != anchors.end();
    });
    // Dropping steps can leave `pos` past the end: position 4 with three steps left becomes 2.
    if (pos >= steps.size())
        pos = steps.empty() ? 0 : steps.size() - 1;
}

Missing Run::missing(bool forward)
{
    if (current().required)
        return Missing::Stays;
    if (!forward && pos > 0) {
        --pos;
        return Missing::Moved;
    }
    if (pos + 1 < steps.size()) {
        ++pos;
        return Missing::Moved;
    }
    return Missing::Ended;
}

const Step& Run::current() const
{
    return tour->steps[steps[pos]];
}

} // namespace onboarding::tour
