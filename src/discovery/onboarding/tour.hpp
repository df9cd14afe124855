// The guided tours: the fixed catalogue of eight tours compiled in, and a run that walks one of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace onboarding::tour {

/// Indexes the catalogue.
enum class TourId : uint8_t { Welcome, Workbench, Brain, Ide, Git, Plan, Memory, Canvas };
inline constexpr size_t TOUR_COUNT = 8;

/// "welcome", "workbench", …: the tour's name in the progress file.
std::string_view key(TourId tour);

struct Step {
    std::string_view icon;
    std::string_view title;
    std::string_view body;
    /// "{tour}.{part}", the control the card points at; empty for steps that point at nothing.
    std::string_view anchor;
    /// The tour version that added the step.
    uint16_t since = 1;
    /// Shown even when its control cannot be found; an optional step is passed over instead.
    bool required = true;
};

struct Tour {
    std::span<const Step> steps;
    uint16_t version = 1;
    TourId id = TourId::Welcome;
};

/// The eight tours in `TourId` order.
extern const std::array<Tour, TOUR_COUNT> TOURS;

const Tour& tour_of(TourId tour);

enum class Missing : uint8_t { Moved, Ended, Stays };

/// One walk through a tour, owned by the tour layer of the window that shows it.
struct Run {
    /// Indexes into the tour's steps, ascending.
    std::vector<size_t> steps;
    /// Always below `steps.size()` while the run is shown.
    size_t pos = 0;
    /// Only steps added since the user last saw the tour.
    bool whats_new = false;
    TourId tour = TourId::Welcome;

    static Run full(TourId tour);
    /// The run that starts by itself for a user who has seen version `seen` (0 for never); none when
    /// there is nothing new.
    static std::optional<Run> automatic(TourId tour, uint16_t seen);
    /// Drops the steps anchored at any of `anchors`; steps without an anchor stay.
    void without(std::span<const std::string_view> anchors);
    /// The current step's control has not been found for long enough: an optional step is passed over
    /// in the direction the user was going (forwards from the first position).
    Missing missing(bool forward);

    const Step& current() const;
    bool operator==(const Run&) const = default;
};

} // namespace onboarding::tour
