/*
 * Builds the status text for a simulation state, adding the preset's name only while the state is
 * Active.
 */
#include "shell/state.hpp"

#include <array>
#include <cassert>
#include <string_view>

namespace state {
namespace {

constexpr std::array<std::string_view, 6> STATE_WORDS
    = { "BOOTING", "READY", "ACTIVE", "PAUSED", "IDLE", "ERROR" };
constexpr std::array<std::string_view, PRESET_COUNT> PRESET_NAMES
    = { "VISUAL", "AUDITORY", "LANGUAGE", "ATTENTION", "ALL" };

} // namespace

std::string label(AppState state, std::optional<size_t> preset)
{
    std::string word(STATE_WORDS[static_cast<size_t>(state)]);
    if (state != AppState::Active || !preset)
        return word;
    assert(*preset < PRESET_COUNT && "stimulus preset out of range");
    // Builds with NDEBUG drop the assertion, so this test keeps a preset of 5 or more from reading
    // past the table.
    if (*preset >= PRESET_COUNT)
        return word;
    return word + ": " + std::string(PRESET_NAMES[*preset]);
}

} // namespace state
