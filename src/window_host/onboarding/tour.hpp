// The guided tours: what a tour is (its cards, each pointing at one control of its window), and a run
// that walks one. Each window's feature writes its own tour and hands it to its tour layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace onboarding::tour {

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
    /// "git", …: its name in the progress file, and the first part of its anchors' names.
    std::string_view key;
    std::span<const Step> steps;
    uint16_t version = 1;
    /// The first-run tour a fresh profile walks before this one (the main window's welcome). A profile
    /// that is not fresh and has not finished it is told about the tours once instead.
    const Tour* welcome = nullptr;
};

enum class Missing : uint8_t { Moved, Ended, Stays };

/// One walk through a tour, owned by the tour layer of the window that shows it.
struct Run {
    /// Indexes into the tour's steps, ascending.
    std::vector<size_t> steps;
    /// Always below `steps.size()` while the run is shown.
    size_t pos = 0;
    /// Only steps added since the user last saw the tour.
    bool whats_new = false;
    const Tour* tour = nullptr;

    static Run full(const Tour& tour);
    /// The run that starts by itself for a user who has seen version `seen` (0 for never); none when
    /// there is nothing new.
    static std::optional<Run> automatic(const Tour& tour, uint16_t seen);
    /// Drops the steps anchored at any of `anchors`; steps without an anchor stay.
    void without(std::span<const std::string_view> anchors);
    /// The current step's control has not been found for long enough: an optional step is passed over
    /// in the direction the user was going (forwards from the first position).
    Missing missing(bool forward);

    const Step& current() const;
    bool operator==(const Run&) const = default;
};

} // namespace onboarding::tour
