/*
 * Keeps the card kinds by slot and lists each plugged object once, however many slots share it.
 */
#include "registry/canvas_cards.hpp"

#include <algorithm>

namespace canvas::view::cards {

void Cards::plug(Slot slot, std::shared_ptr<CardKind> kind)
{
    m_slots[size_t(slot)] = std::move(kind);
}

std::vector<CardKind*> Cards::kinds() const
{
    // Empty slots are skipped; two slots match by address.
    std::vector<CardKind*> out;
    for (const auto& kind : m_slots)
        if (kind && std::find(out.begin(), out.end(), kind.get()) == out.end())
            out.push_back(kind.get());
    return out;
}
} // namespace canvas::view::cards
