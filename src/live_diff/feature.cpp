#include "live_diff/feature.hpp"

#include "live_diff/window/runtime.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace live_diff::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &live_diff::window::KIND });
}

} // namespace live_diff::feature
