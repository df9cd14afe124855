#include "canvas/feature.hpp"

#include "canvas/panels/window_kind.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace canvas::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &canvas::panels::WINDOW_KIND });
}

} // namespace canvas::feature
