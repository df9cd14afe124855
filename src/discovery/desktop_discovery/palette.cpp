#include "discovery/desktop_discovery/palette.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "discovery/desktop_discovery/text_detail.hpp"

#include <algorithm>
#include <array>

namespace desktop_discovery {
namespace {

struct SectionNames {
    std::string_view label;
    std::string_view key;
};

constexpr std::array<SectionNames, 7> SECTIONS { {
    { "Recent chats", "recent-chats" },
    { "Codex tasks", "codex-tasks" },
    { "VELK sessions", "velk-sessions" },
    { "Quick actions", "quick-actions" },
    { "Navigation", "navigation" },
    { "Panels", "panels" },
    { "Settings", "settings" },
} };

constexpr uint8_t DROPPED = 255;

// The two-byte characters (U+0080 to U+07FF: Latin, Greek, Cyrillic, …) lowered one by one with the
// same full lowering as whole texts, made once: a title with an accent need not go through ICU on every
// keystroke. Alone and in a text they lower alike, except Σ, whose lowering depends on its neighbours.
constexpr char32_t FIRST_TWO_BYTE = 0x80;
constexpr char32_t CAPITAL_SIGMA = 0x3A3;
const std::vector<std::string>& two_byte_lowered()
{
    static const std::vector<std::string> table = [] {
        std::vector<std::string> made;
        for (char32_t c = FIRST_TWO_BYTE; c < 0x800; ++c) {
            const char one[] = { char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)) };
            made.push_back(unicode_lowercase(std::string_view(one, 2)));
        }
        return made;
    }();
    return table;
}

// False when the text holds anything but ASCII and well-formed two-byte characters other than Σ.
bool lower_short_characters(std::string_view text, std::string& buffer)
{
    const auto& table = two_byte_lowered();
    buffer.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            buffer.push_back(byte >= 'A' && byte <= 'Z' ? char(byte + 32) : char(byte));
            continue;
        }
        if (byte < 0xC2 || byte > 0xDF || i + 1 >= text.size())
            return false;
        auto next = static_cast<unsigned char>(text[i + 1]);
        if ((next & 0xC0) != 0x80)
            return false;
        char32_t c = (char32_t(byte & 0x1F) << 6) | char32_t(next & 0x3F);
        if (c == CAPITAL_SIGMA)
            return false;
        buffer += table[c - FIRST_TWO_BYTE];
        ++i;
    }
    return true;
}

// Lowered into `buffer`, which the caller keeps between entries: a keystroke ranks every entry.
std::string_view lowered(std::string_view text, std::string& buffer)
{
    if (detail::is_ascii(text)) {
        buffer.clear();
        detail::ascii_lower_into(text, buffer);
    } else if (!lower_short_characters(text, buffer)) {
        buffer = unicode_lowercase(text);
    }
    return buffer;
}

uint8_t score(const PaletteCandidate& entry, std::string_view needle, std::string& buffer)
{
    if (needle.empty())
        return 3;
    std::string_view title = lowered(entry.title, buffer);
    if (title == needle)
        return 0;
    if (title.starts_with(needle))
        return 1;
    if (title.find(needle) != std::string_view::npos)
        return 2;
    if (entry.detail && lowered(*entry.detail, buffer).find(needle) != std::string_view::npos)
        return 2;
    if (entry.always_match)
        return 2;
    return DROPPED;
}

} // namespace

std::string_view section_label(PaletteSection section)
{
    return SECTIONS[size_t(section)].label;
}

std::string_view section_key(PaletteSection section)
{
    return SECTIONS[size_t(section)].key;
}

std::vector<size_t> rank_palette_indices(
    const std::vector<PaletteCandidate>& candidates, std::string_view query, size_t limit)
{
    std::string needle = unicode_lowercase(trim_unicode(query));
    struct Scored {
        uint8_t score;
        size_t index;
    };
    std::vector<Scored> kept;
    kept.reserve(candidates.size());
    std::string buffer;
    for (size_t i = 0; i < candidates.size(); ++i) {
        uint8_t s = score(candidates[i], needle, buffer);
        if (s != DROPPED)
            kept.push_back({ s, i });
    }
    auto before = [&](const Scored& a, const Scored& b) {
        const PaletteCandidate& x = candidates[a.index];
        const PaletteCandidate& y = candidates[b.index];
        if (x.section != y.section)
            return x.section < y.section;
        if (a.score != b.score)
            return a.score < b.score;
        if (x.recency != y.recency)
            return x.recency > y.recency;
        // Byte order, as std::string compares char_traits<char> (unsigned bytes).
        if (x.title != y.title)
            return x.title < y.title;
        // Equal keys keep their order, as a stable sort would.
        return a.index < b.index;
    };
    // Only the first `limit` are shown: the rest need no order among themselves.
    size_t shown = std::min(kept.size(), limit);
    if (shown < kept.size())
        std::nth_element(kept.begin(), kept.begin() + ptrdiff_t(shown), kept.end(), before);
    std::sort(kept.begin(), kept.begin() + ptrdiff_t(shown), before);
    std::vector<size_t> ranked;
    ranked.reserve(shown);
    for (size_t i = 0; i < shown; ++i)
        ranked.push_back(kept[i].index);
    return ranked;
}

std::vector<PaletteEntry> rank_palette(
    std::vector<PaletteEntry> entries, std::string_view query, size_t limit)
{
    std::vector<PaletteCandidate> candidates;
    candidates.reserve(entries.size());
    for (const PaletteEntry& entry : entries)
        candidates.push_back(
            { entry.title, entry.detail ? std::optional<std::string_view>(*entry.detail) : std::nullopt,
                entry.recency, entry.always_match, entry.section });
    std::vector<PaletteEntry> ranked;
    for (size_t index : rank_palette_indices(candidates, query, limit))
        ranked.push_back(std::move(entries[index]));
    return ranked;
}

} // namespace desktop_discovery
