// What the element inspector picked: a UI element or an object of a brain canvas. Plain values.
#pragma once

#include "brain/camera/camera.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace inspector {

/// A rectangle in window pixels.
struct BoundsData {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const BoundsData&) const = default;
};

struct SourceLocation {
    std::string path;
    uint32_t line = 0;
    uint32_t column = 0;

    bool operator==(const SourceLocation&) const = default;
};

/// One extra line of a brain target.
struct Detail {
    std::string label;
    std::string value;

    bool operator==(const Detail&) const = default;
};

struct UiTarget {
    std::string element_id;
    std::string global_id;
    uint64_t instance_id = 0;
    std::optional<SourceLocation> source;
    std::optional<BoundsData> bounds;
    std::optional<std::array<float, 2>> content_size;
    bool operator==(const UiTarget&) const = default;
};

/// Screen positions of brain targets are relative to the canvas's top-left corner.
struct NeuronTarget {
    uint64_t index = 0;
    std::array<float, 3> world_position {};
    std::array<float, 2> screen_position {};
    float depth = 0;
    float radius = 0;
    camera::Camera camera;
    std::vector<Detail> details;
    bool operator==(const NeuronTarget&) const = default;
};

struct AxonTarget {
    uint64_t index = 0;
    uint64_t source_neuron = 0;
    uint64_t target_neuron = 0;
    std::array<float, 2> closest_screen_position {};
    float depth = 0;
    camera::Camera camera;
    std::vector<Detail> details;
    bool operator==(const AxonTarget&) const = default;
};

struct SignalTarget {
    uint64_t active_index = 0; // in the frame's list of active signals
    std::array<float, 3> world_position {};
    std::array<float, 2> screen_position {};
    float depth = 0;
    float radius = 0;
    std::array<float, 4> color {};
    camera::Camera camera;
    std::vector<Detail> details;
    bool operator==(const SignalTarget&) const = default;
};

struct BrainCanvasTarget {
    BoundsData bounds; // in window pixels
    camera::Camera camera;
    bool operator==(const BrainCanvasTarget&) const = default;
};

using InspectTarget = std::variant<UiTarget, NeuronTarget, AxonTarget, SignalTarget, BrainCanvasTarget>;

} // namespace inspector
