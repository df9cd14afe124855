#include "git_view/feature.hpp"

#include "git_view/window/kind.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace git_view::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &git_view::window::KIND });
}

} // namespace git_view::feature
