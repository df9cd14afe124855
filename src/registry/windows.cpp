#include "registry/windows.hpp"

#include "registry/registry.hpp"

namespace registry {

std::vector<const window_host::Kind*> window_kinds(gui::App& app)
{
    std::vector<const window_host::Kind*> kinds;
    for (const WindowOffer* offer : of(app).all<WindowOffer>())
        kinds.push_back(offer->kind);
    return kinds;
}

const window_host::Kind* window_kind(gui::App& app, std::string_view key)
{
    for (const WindowOffer* offer : of(app).all<WindowOffer>())
        if (offer->kind->key == key)
            return offer->kind;
    return nullptr;
}

} // namespace registry
