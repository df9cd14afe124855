// The Brain mode's Classic simulation as another feature shows it beside its own, and the view another
// feature lays over the Brain stage: the Conversation Brain draws two brains of the simulation's neurons
// lit by the chat's signals, reads the newest frame's figures, and adds the CONNECTION tab to the stage.
// The brain feature's stage part lends the simulation, the chat's Conversation Brain part the cover; each
// finds the other among the window's parts. UI thread only.
#pragma once

#include "gui/element/element.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gui {
class App;
class Window;
} // namespace gui
namespace fixture {
struct Fixture;
struct SignalVisual;
} // namespace fixture
namespace worker {
struct FrameState;
}

namespace registry {

/// The key of the part that lends the simulation.
inline constexpr std::string_view SIMULATION_PART = "brain-stage";

class Simulation {
public:
    virtual ~Simulation() = default;
    /// The fixture the simulation runs on; null without one.
    virtual std::shared_ptr<const fixture::Fixture> fixture() const = 0;
    /// The newest frame of the worker; null before the first.
    virtual const worker::FrameState* latest_frame() const = 0;
    /// The stage's state in words.
    virtual std::string state_label() const = 0;
    /// Nothing of the stage moves: the window is in the background or the stage rests.
    virtual bool suspended() const = 0;
    /// The fixture's brain with `signals` lit, in the human's or the AI's colours, seen from a camera
    /// that never moves; none without a fixture.
    virtual std::optional<gui::AnyElement> lit_brain(
        std::shared_ptr<const std::vector<fixture::SignalVisual>> signals, bool ai_side)
        = 0;
};

/// A view of another feature that a tab at the Brain stage's head chooses in place of the simulation.
class StageCover {
public:
    virtual ~StageCover() = default;
    /// The cover is chosen: the window draws it, and the simulation rests behind it.
    virtual bool covers() const = 0;
    /// The tabs at the head of the simulation's stage (the cover draws its own).
    virtual gui::AnyElement tabs(gui::Window& window, gui::App& app) = 0;
    virtual gui::AnyElement cover(gui::Window& window, gui::App& app) = 0;
};

} // namespace registry
