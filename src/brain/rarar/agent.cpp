#include "brain/rarar/agent.hpp"

namespace rarar::agent {

std::string_view region_name(Region region)
{
    static constexpr std::array<std::string_view, REGION_COUNT> names = {
        "Planning",
        "Visual",
        "Language",
        "Speech",
        "Motor",
        "Attention",
        "Social",
        "Salience",
        "Memory",
    };
    return names[index(region)];
}

} // namespace rarar::agent
