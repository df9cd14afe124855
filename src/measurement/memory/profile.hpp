// The two profiles of a memory probe run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace memory {

enum class MemoryProbeProfile : uint8_t { Short, Soak };

/// "short" or "soak", as on the command line and in reports.
constexpr std::string_view profile_name(MemoryProbeProfile profile)
{
    return profile == MemoryProbeProfile::Short ? "short" : "soak";
}

/// The profile named exactly "short" or "soak"; any other text is none.
constexpr std::optional<MemoryProbeProfile> parse_profile(std::string_view name)
{
    if (name == "short")
        return MemoryProbeProfile::Short;
    if (name == "soak")
        return MemoryProbeProfile::Soak;
    return std::nullopt;
}

} // namespace memory
