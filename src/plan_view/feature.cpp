#include "plan_view/feature.hpp"

#include "plan_view/window.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace plan_view::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &plan_view::window::KIND });
}

} // namespace plan_view::feature
