// The status of the Classic brain simulation and its status words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace state {

enum class AppState : uint8_t { Booting, Ready, Active, Paused, Idle, Error };

/// Stimulus presets 0 to 4: "VISUAL", "AUDITORY", "LANGUAGE", "ATTENTION", "ALL".
inline constexpr size_t PRESET_COUNT = 5;

/// "BOOTING", "READY", "ACTIVE" or "ACTIVE: {preset name}", "PAUSED", "IDLE", "ERROR". The preset
/// counts only for Active.
std::string label(AppState state, std::optional<size_t> preset = std::nullopt);

} // namespace state
