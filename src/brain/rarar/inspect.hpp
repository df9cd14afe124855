// Atlas brain objects as inspector targets, with details an AI assistant can read.
#pragma once

#include "brain/inspector/target.hpp"
#include "brain/rarar/models.hpp"
#include "brain/rarar/render.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace rarar::inspect {

/// What lies under a window position: a neuron, an axon, a signal, or the canvas itself; none before the
/// scene's first projection. Screen positions come out relative to the canvas.
std::optional<inspector::InspectTarget> rarar_target(
    const render::RararScene& scene, const models::BrainModel& model, render::Point2 position);

/// "L_SF_A · Superior frontal A · Frontal · left hemisphere", "≈ " first when the parcels are approximate;
/// "unknown" without a parcel.
std::string parcel(const models::BrainModel& model, size_t point);

/// "Visual (glow 0.42), Memory (glow 1.00)" with the glows of the scene's last frame, or "none".
std::string region_list(const render::RararScene& scene, uint16_t regions);

/// The activity a signal colour stands for: "READING", "EDITING", ...; "ACTIVITY" for any other.
std::string_view activity_label(uint32_t color);

} // namespace rarar::inspect
