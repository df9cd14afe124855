#include "brain/feature.hpp"

#include "brain/rarar/brain_window.hpp"
#include "brain/rarar/card_kinds.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace rarar::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &rarar::window::KIND });
    rarar::card_kinds::offer(registry);
}

} // namespace rarar::feature
