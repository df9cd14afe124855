// The offline emoji catalogue: labels and keywords in English and Malay, groups and skin-tone variants,
// parsed once per process from the document compiled into the program.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace emoji {

struct EmojiCatalogEntry {
    std::string u; ///< the emoji text
    std::string l; ///< English label
    std::string m; ///< Malay label
    std::vector<std::string> k; ///< English keywords
    std::vector<std::string> q; ///< Malay keywords
    std::string g; ///< group
    std::vector<std::string> s; ///< skin-tone variants, light to dark (then the mixed pairs)
};

struct EmojiCatalog {
    std::vector<EmojiCatalogEntry> entries;
    std::vector<std::string> groups;
    std::vector<std::string> search_texts;
    /// Each emoji and variant without presentation selectors, to the first entry that has it: `find` runs
    /// for every quick reaction of every frame the picker shows.
    std::unordered_map<std::string, size_t> by_sequence;

    /// Entries whose joined labels and keywords contain the trimmed, lower-cased query, in catalogue order.
    std::vector<const EmojiCatalogEntry*> search(
        std::string_view query, std::optional<std::string_view> group, size_t limit) const;
    /// The first entry whose emoji or one of its variants equals `text`, presentation selectors aside.
    const EmojiCatalogEntry* find(std::string_view text) const;
};

/// A catalogue, or the sentence saying why the document cannot be used.
using CatalogResult = std::variant<EmojiCatalog, std::string>;

CatalogResult parse_catalog(std::string_view bytes);
/// The program's compiled-in assets by path, which live as long as the process; none when a path has none.
using CatalogAssets = std::function<std::optional<std::string_view>(std::string_view path)>;
/// Where the catalogue's document is read from: the assets the views draw from. Given once at start-up,
/// before the catalogue is first used; without it the catalogue is missing.
void set_catalog_assets(CatalogAssets assets);
/// The process's catalogue, parsed on first use and never again.
const CatalogResult& catalog();
/// The usable catalogue, or null.
const EmojiCatalog* usable_catalog();

/// Equal once every U+FE0E and U+FE0F is removed from both.
bool emoji_sequences_match(std::string_view a, std::string_view b);

} // namespace emoji
