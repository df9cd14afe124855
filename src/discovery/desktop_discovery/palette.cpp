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

// Lowered into `buffer`, which the caller keeps between entries: most texts are ASCII, and a keystroke
// ranks every entry.
std::string_view lowered(std::string_view text, std::string& buffer)
{
    if (detail::is_ascii(text)) {
        buffer.clear();
        detail::ascii_lower_into(text, buffer);
    } else {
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
        candidates.push_back({ entry.title,
            entry.detail ? std::optional<std::string_view>(*entry.detail) : std::nullopt, entry.recency,
            entry.always_match, entry.section });
    std::vector<PaletteEntry> ranked;
    for (size_t index : rank_palette_indices(candidates, query, limit))
        ranked.push_back(std::move(entries[index]));
    return ranked;
}

} // namespace desktop_discovery
