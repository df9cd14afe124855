/*
 * Shortens an id for display by stepping over whole decoded characters, so the cut falls between
 * two characters and not inside one.
 */
#include "wire/compact_id.hpp"

#include "wire/unicode.hpp"

namespace app {

std::string compact_codex_id(std::string_view id)
{
    constexpr size_t KEPT = 12;
    size_t offset = 0;
    for (size_t chars = 0; chars < KEPT && offset < id.size(); ++chars)
        offset += codex::unicode::decode_at(id, offset).length;
    if (offset >= id.size())
        return std::string(id);
    return std::string(id.substr(0, offset)) + "\u2026";
}

} // namespace app
