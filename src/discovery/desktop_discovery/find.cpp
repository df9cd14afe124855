/*
 * Finds a query in transcript rows without regard to case and keeps track of which match is
 * current. find_in_rows folds the query and the rows with the shared text helpers, searches the
 * folded bytes, and maps hits back to byte and UTF-16 ranges of the original text. FindInChatState
 * gets its matches either from that search, through set_local_query, or from a remote answer,
 * through replace_remote_matches. Setting a local query and switching to another transcript both
 * raise generation, so answers made for an earlier one are turned away.
 */
#include "discovery/desktop_discovery/find.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "discovery/desktop_discovery/text_detail.hpp"

#include <cstring>

namespace desktop_discovery {
namespace {

// UTF-16 units from `from` to `to`, both character boundaries of `text`.
size_t utf16_units(std::string_view text, size_t from, size_t to)
{
    size_t units = 0;
    while (from < to) {
        detail::Utf8Char decoded = detail::decode_utf8(text, from);
        // Characters above U+FFFF take a surrogate pair, so "a😀" counts 1 + 2 = 3; a byte that
        // does not decode counts as one unit.
        units += decoded.valid && decoded.code_point > 0xFFFF ? 2 : 1;
        from += decoded.length;
    }
    return units;
}

} // namespace

std::string_view surface_id(FindSurface surface)
{
    switch (surface) {
    case FindSurface::Orvilan:
        return "orvilan";
    case FindSurface::Codex:
        return "codex";
    case FindSurface::VelkChat:
        return "velk-chat";
    case FindSurface::VelkTrajectory:
        return "velk-trajectory";
    }
    return "orvilan";
}

std::string_view surface_title(FindSurface surface)
{
    switch (surface) {
    case FindSurface::Orvilan:
        return "Find in ORVILAN chat";
    case FindSurface::Codex:
        return "Find in Codex chat";
    case FindSurface::VelkChat:
        return "Find in VELK chat";
    case FindSurface::VelkTrajectory:
        return "Find in VELK trajectory";
    }
    return "Find in ORVILAN chat";
}

std::vector<FindMatch> find_in_rows(
    const std::vector<FindTextRow>& rows, std::string_view query, size_t limit)
{
    std::vector<FindMatch> matches;
    std::string_view trimmed = trim_unicode(query);
    if (limit == 0 || trimmed.empty())
        return matches;
    FoldedText needle = fold_text(trimmed);
    if (needle.text.empty())
        return matches;

    // Buffers reused across rows: a long transcript is folded row by row without fresh allocations.
    std::string folded;
    std::vector<uint32_t> map;
    for (const FindTextRow& row : rows) {
        std::string_view text = row.text;
        detail::fold_text_only(text, folded);
        auto first = memmem(folded.data(), folded.size(), needle.text.data(), needle.text.size());
        if (!first)
            continue;
        // Only a row with a hit needs its byte map; an ASCII row's map is the identity.
        bool ascii = detail::is_ascii(text);
        // Refolding gives the same bytes as fold_text_only, so the offset of the first hit stays
        // right; the map is what it adds.
        if (!ascii)
            detail::fold_into(text, folded, map);
        auto map_at = [&](size_t i) -> size_t { return ascii ? i : map[i]; };

        std::optional<std::string> excerpt;
        size_t walked_byte = 0;
        size_t walked_units = 0;
        size_t from = size_t(static_cast<const char*>(first) - folded.data());
        while (true) {
            size_t hit = std::string_view(folded).find(needle.text, from);
            if (hit == std::string_view::npos)
                break;
            from = hit + needle.text.size();
            size_t start = map_at(hit);
            size_t end = map_at(hit + needle.text.size());
            // "İ" folds to three bytes that all map to offset 0, so the query "i" gives start 0
            // and end 0 there and is skipped.
            if (start >= end)
                continue; // inside one character's mapping without reaching its end
            if (!excerpt)
                excerpt = bounded_single_line(text, EXCERPT_CHARS);
            size_t start_units, end_units;
            if (ascii) {
                start_units = start;
                end_units = end;
            } else {
                // Hits come left to right, so the count carries on from the previous hit.
                walked_units += utf16_units(text, walked_byte, start);
                start_units = walked_units;
                end_units = start_units + utf16_units(text, start, end);
                walked_byte = start;
            }
            matches.push_back(FindMatch {
                .key = row.key,
                .excerpt = *excerpt,
                .byte_range = { start, end },
                .utf16_range = { start_units, end_units },
            });
            if (matches.size() >= limit)
                return matches;
        }
    }
    return matches;
}

void FindInChatState::open(FindSurface new_surface, std::optional<std::string> new_scope)
{
    // generation stays as it is here, so an answer already awaited for this transcript is still
    // accepted.
    if (surface == new_surface && scope == new_scope) {
        scope = std::move(new_scope);
        return;
    }
    invalidate();
    surface = new_surface;
    scope = std::move(new_scope);
}

void FindInChatState::invalidate()
{
    ++generation;
    query.clear();
    matches.clear();
    active.reset();
    notice.reset();
    pending_request.reset();
    remote_loading = false;
    remote_has_more = false;
    advance_pending = false;
}

void FindInChatState::set_local_query(std::string new_query, const std::vector<FindTextRow>& rows)
{
    // Refuses whatever was requested for the previous query, even when the new text is the same.
    ++generation;
    query = std::move(new_query);
    remote_loading = false;
    remote_has_more = false;
    advance_pending = false;
    notice.reset();
    pending_request.reset();
    matches = find_in_rows(rows, query, LOCAL_MATCH_LIMIT);
    active = matches.empty() ? std::nullopt : std::optional<size_t>(0);
}

bool FindInChatState::replace_remote_matches(
    uint64_t for_generation, uint64_t request, std::vector<FindMatch> new_matches, bool more)
{
    // An empty pending_request differs from any number, so with nothing awaited the answer is
    // refused.
    if (for_generation != generation || pending_request != request)
        return false;
    std::optional<FindMatch> current;
    // Taken out before matches is replaced, since the current match is looked up again by value
    // below.
    if (active && *active < matches.size())
        current = std::move(matches[*active]);
    size_t old_count = matches.size();

    matches = std::move(new_matches);
    remote_has_more = more;
    remote_loading = false;

    // new_matches is treated as the whole list, not only the added page: with 50 old matches and
    // 80 new ones, index 50 is the first added.
    if (advance_pending && matches.size() > old_count) {
        advance_pending = false;
        active = old_count;
        return true;
    }
    active.reset();
    if (current) {
        for (size_t i = 0; i < matches.size(); ++i) {
            // Whole matches are compared, so a changed excerpt or range counts as a different
            // match and the selection falls back to the first.
            if (matches[i] == *current) {
                active = i;
                break;
            }
        }
    }
    if (!active && !matches.empty())
        active = 0;
    // With no pages left the step past the end cannot be fulfilled; while more remain it waits for
    // the next answer.
    if (!more)
        advance_pending = false;
    return true;
}

std::string FindInChatState::count_label() const
{
    if (matches.empty())
        return "0 / 0";
    // active counts from zero; without one the label shows position 1.
    size_t position = active ? *active + 1 : 1;
    return std::to_string(position) + " / " + std::to_string(matches.size()) + (remote_has_more ? "+" : "");
}

} // namespace desktop_discovery
