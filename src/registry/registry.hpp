// The registry: what each feature offers the application, kept by the kind of offer. A feature adds its
// offers once at start-up (its window kind, the panels and canvas cards others may host, its share of the
// main window with its keys, settings rows); a window that hosts another feature's piece
// asks for it by kind here and never includes that feature's view. One per application, on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace gui {
class App;
}

namespace registry {

class Registry {
public:
    /// Adds an offer of type `Offer`; offers of one type are kept in the order they were added.
    template <class Offer> void add(Offer offer)
    {
        auto& list = m_offers[std::type_index(typeid(Offer))];
        list.push_back(std::make_shared<Offer>(std::move(offer)));
    }

    /// Every offer of type `Offer`, in the order added.
    template <class Offer> std::vector<const Offer*> all() const
    {
        std::vector<const Offer*> offers;
        auto found = m_offers.find(std::type_index(typeid(Offer)));
        if (found == m_offers.end())
            return offers;
        offers.reserve(found->second.size());
        for (const auto& offer : found->second)
            offers.push_back(static_cast<const Offer*>(offer.get()));
        return offers;
    }

    /// The first offer of type `Offer` that `matches`; null when none does.
    template <class Offer, class Predicate> const Offer* find(Predicate&& matches) const
    {
        for (const Offer* offer : all<Offer>())
            if (matches(*offer))
                return offer;
        return nullptr;
    }

private:
    std::unordered_map<std::type_index, std::vector<std::shared_ptr<const void>>> m_offers;
};

/// A feature's entry: adds everything the feature offers.
using Feature = void (*)(Registry& registry);

/// A registry of everything `features` offer, each feature's entry called in order.
std::shared_ptr<Registry> make(std::span<const Feature> features);
/// Keeps `registry` for `app`, before its first window opens.
void install(gui::App& app, std::shared_ptr<Registry> registry);
/// The registry installed for `app`; an empty one when none was (a test of one view alone).
Registry& of(gui::App& app);
/// Whether `install` gave `app` a registry.
bool installed(gui::App& app);

} // namespace registry
