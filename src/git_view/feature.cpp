#include "git_view/feature.hpp"

#include "git_view/card/git_panel.hpp"
#include "git_view/window/kind.hpp"
#include "registry/panels.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace git_view::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &git_view::window::KIND });
    registry.add(registry::PanelOffer { .kind = "git", .make = rarar::git_card::make_hosted });
}

} // namespace git_view::feature
