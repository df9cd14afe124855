/*
 * Gathers the window kinds from a registry's offers, passing each pointer on as held, null
 * included.
 */
#include "registry/windows.hpp"

#include "registry/registry.hpp"

namespace registry {

std::vector<const window_host::Kind*> window_kinds(const Registry& registry)
{
    std::vector<const window_host::Kind*> kinds;
    for (const WindowOffer* offer : registry.all<WindowOffer>())
        kinds.push_back(offer->kind);
    return kinds;
}

} // namespace registry
