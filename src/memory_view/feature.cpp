#include "memory_view/feature.hpp"

#include "memory_view/window/window.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace memory_view::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &memory_view::window::KIND });
}

} // namespace memory_view::feature
