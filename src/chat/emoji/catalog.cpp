/*
 * Parses the bundled emoji document into entries, groups, search texts and a lookup table, then
 * answers searches and lookups from them. The catalogue is built on first use from the assets
 * given through set_catalog_assets, and its result, good or bad, stays for the life of the
 * process. Search texts and the lookup table refer to entries by position, so entries must not be
 * reordered or removed once they are built. Lookups and comparisons strip presentation selectors
 * from both sides, so either spelling of an emoji finds the same entry.
 */
#include "chat/emoji/catalog.hpp"

#include "chat/text.hpp"

#include "platform/json/reader.hpp"

#include <algorithm>

namespace emoji {

namespace {

using chat::text::ascii_lower;
using chat::text::blank;
using chat::text::trim;

namespace json = platform::json;

constexpr std::string_view CATALOG_PATH = "emoji/emojibase-16.0.2-en-ms.json";
constexpr std::string_view TEXT_SELECTOR = "\xEF\xB8\x8E"; // U+FE0E
constexpr std::string_view EMOJI_SELECTOR = "\xEF\xB8\x8F"; // U+FE0F

/// The text without presentation selectors.
std::string bare(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        std::string_view rest = text.substr(at);
        if (rest.starts_with(TEXT_SELECTOR) || rest.starts_with(EMOJI_SELECTOR)) {
            // Both selectors take three bytes in UTF-8, so the six-byte U+2764 U+FE0F comes out as
            // three bytes. Copying the rest byte by byte is enough, as 0xEF is never a
            // continuation byte and a match cannot start inside a character.
            at += 3;
            continue;
        }
        out += text[at++];
    }
    return out;
}

} // namespace

CatalogResult parse_catalog(std::string_view bytes)
{
    std::string version, locale, source;
    std::vector<EmojiCatalogEntry> entries;
    auto read_entry = [&entries](json::Reader element) -> Result<void> {
        EmojiCatalogEntry entry;
        ORVILAN_TRY(element.object(json::Fields()
                                       .field("u", entry.u)
                                       .field("l", entry.l)
                                       .field("m", entry.m)
                                       .field("k", entry.k)
                                       .field("q", entry.q)
                                       .field("g", entry.g)
                                       .field("s", entry.s)));
        entries.push_back(std::move(entry));
        return {};
    };
    auto read_entries = [&read_entry](json::Reader array) { return array.elements(read_entry); };
    auto read = json::read_object(bytes,
        json::Fields()
            .field("version", version)
            .field("locale", locale)
            .field("source", source)
            .field("entries", read_entries));
    if (!read)
        return "Bundled emoji catalog is invalid: " + read.error().text();
    // The release is pinned here and in CATALOG_PATH, so a newer document needs both changed.
    if (version != "16.0.2" || locale != "en+ms" || source != "emojibase-data" || entries.empty())
        return std::string("Bundled emoji catalog metadata does not match the pinned release");

    EmojiCatalog catalog;
    for (EmojiCatalogEntry& entry : entries) {
        if (entry.u.empty() || entry.u.size() > 64 || blank(entry.l) || blank(entry.m))
            continue;
        // Compares the exact text, selectors included; the first entry wins.
        if (std::ranges::find(catalog.entries, entry.u, &EmojiCatalogEntry::u) != catalog.entries.end())
            continue;
        // Groups keep the order they first appear in; g is read before the entry is moved.
        if (std::ranges::find(catalog.groups, entry.g) == catalog.groups.end())
            catalog.groups.push_back(entry.g);
        catalog.entries.push_back(std::move(entry));
    }
    if (catalog.entries.empty())
        return std::string("Bundled emoji catalog contains no usable entries");
    catalog.search_texts.reserve(catalog.entries.size());
    for (const EmojiCatalogEntry& entry : catalog.entries) {
        // The separating spaces keep neighbouring words from running together into false matches.
        std::string text = entry.l + ' ' + entry.m;
        for (const auto* words : { &entry.k, &entry.q })
            for (const std::string& word : *words)
                text += ' ' + word;
        catalog.search_texts.push_back(ascii_lower(text));
    }
    for (size_t index = 0; index < catalog.entries.size(); ++index) {
        const EmojiCatalogEntry& entry = catalog.entries[index];
        // emplace leaves an existing key alone, so the earliest entry to claim a sequence keeps
        // it.
        catalog.by_sequence.emplace(bare(entry.u), index);
        for (const std::string& variant : entry.s)
            catalog.by_sequence.emplace(bare(variant), index);
    }
    return catalog;
}

namespace {

CatalogAssets& catalog_assets()
{
    static CatalogAssets assets;
    return assets;
}

} // namespace

void set_catalog_assets(CatalogAssets assets)
{
    catalog_assets() = std::move(assets);
}

const CatalogResult& catalog()
{
    // Until the assets are given the catalogue is missing, but nothing is kept: the first use after
    // parses it.
    static const CatalogResult missing(
        std::string("Bundled emoji catalog is invalid: the document is missing"));
    // Tested on each call, ahead of the static below, so an early call does not fix the missing
    // result for good.
    if (!catalog_assets())
        return missing;
    static const CatalogResult parsed = [] {
        std::optional<std::string_view> bytes = catalog_assets()(CATALOG_PATH);
        return bytes ? parse_catalog(*bytes) : missing;
    }();
    return parsed;
}

const EmojiCatalog* usable_catalog()
{
    // A failed parse holds the sentence instead, and get_if then gives null.
    return std::get_if<EmojiCatalog>(&catalog());
}

std::vector<const EmojiCatalogEntry*> EmojiCatalog::search(
    std::string_view query, std::optional<std::string_view> group, size_t limit) const
{
    std::string needle = ascii_lower(trim(query));
    std::vector<const EmojiCatalogEntry*> found;
    for (size_t index = 0; index < entries.size() && found.size() < limit; ++index) {
        if (group && entries[index].g != *group)
            continue;
        // An empty query skips this test, so it lists the whole group, up to limit.
        if (!needle.empty() && search_texts[index].find(needle) == std::string::npos)
            continue;
        found.push_back(&entries[index]);
    }
    return found;
}

const EmojiCatalogEntry* EmojiCatalog::find(std::string_view text) const
{
    auto found = by_sequence.find(bare(text));
    return found == by_sequence.end() ? nullptr : &entries[found->second];
}

bool emoji_sequences_match(std::string_view a, std::string_view b)
{
    return bare(a) == bare(b);
}

} // namespace emoji
