// The agent that the brain's and the tasks' cards on another feature's surface follow (the canvas's
// Agent, Telemetry, brain and tasks cards): its lane, identity and task log, every agent's glows, and the
// surface's clock. The surface keeps it; the cards read it on each beat. UI thread only.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/rarar/lanes.hpp"
#include "brain/rarar/agent.hpp"
#include "brain/rarar/hud.hpp"
#include "brain/rarar/lanes_set.hpp"
#include "platform/time.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rarar::lanes {

class Followed {
public:
    virtual ~Followed();

    /// Once per beat of the surface's clock (the UI layer's clock); again within the same beat, nothing.
    virtual void tick(std::chrono::nanoseconds beat) = 0;
    /// Seconds from the beat before, at most a quarter.
    virtual float dt() const = 0;
    /// The monotonic instant of the current beat: the cards' clocks follow the surface's.
    virtual Instant now() const = 0;

    /// The lane followed: the pinned agent, else the working or newest one.
    virtual Lane& subject() = 0;
    virtual const std::optional<LaneKey>& subject_key() const = 0;
    virtual hud::HudWho who() const = 0;
    /// The followed agent's task log: (resets, events).
    virtual std::pair<uint64_t, std::span<const live_diff::transcript::SessionEvent>> task_log() const = 0;

    /// Of every live agent: this beat's region stimulations, the strongest glows and whether one works.
    virtual const std::vector<agent::Stimulus>& stimuli() const = 0;
    virtual agent::Glows glows() const = 0;
    virtual bool ambient() const = 0;
};

} // namespace rarar::lanes
