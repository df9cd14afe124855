// The nine brain regions that agent activity lights up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rarar::agent {

/// A region's value is its bit in the 16-bit region sets of parcels and points (1 << value) and its
/// position in glow arrays.
enum class Region : uint8_t {
    Planning = 0,
    Visual = 1,
    Language = 2,
    Speech = 3,
    Motor = 4,
    Attention = 5,
    Social = 6,
    Salience = 7,
    Memory = 8,
};

inline constexpr size_t REGION_COUNT = 9;

inline constexpr std::array<Region, REGION_COUNT> ALL_REGIONS = {
    Region::Planning,
    Region::Visual,
    Region::Language,
    Region::Speech,
    Region::Motor,
    Region::Attention,
    Region::Social,
    Region::Salience,
    Region::Memory,
};

constexpr size_t index(Region region)
{
    return size_t(region);
}
constexpr uint16_t bit(Region region)
{
    return uint16_t(1u << index(region));
}

/// "Planning", "Visual", ...
std::string_view region_name(Region region);

} // namespace rarar::agent
