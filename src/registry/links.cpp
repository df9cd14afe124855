/*
 * Finds a link offer in the app's registry by exact match on `kind`.
 */
#include "registry/links.hpp"

#include "registry/registry.hpp"

namespace registry {

const LinkOffer* find_link(gui::App& app, std::string_view kind)
{
    return of(app).find<LinkOffer>([kind](const LinkOffer& candidate) { return candidate.kind == kind; });
}

} // namespace registry
