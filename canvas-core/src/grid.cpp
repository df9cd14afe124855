/*
 * Indexes node rectangles by the square cells they cover and answers area queries in stacking
 * order. The entry in m_entries is the master record; a node with a span also has a copy of its
 * rectangle and key prefix in each covered cell, and a node without one has its id in m_overflow.
 * Inserting, removing and moving must keep these in step, so a node has to be unbucketed with the
 * same span it was bucketed with. Cells point at the key inside the entry, so they must not
 * outlive it.
 */
#include "orvilan_canvas_core/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace orvilan_canvas_core::grid {

namespace {

bool is_finite(const Rect& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

// Clamps before the cast, because converting a double outside the range of int32_t is undefined.
// floor keeps cells the same size across zero: with cells of 3000, v = -1 gives -1 and v = 1 gives
// 0. NaN fails the first comparison and gives the minimum.
int32_t cell_index(double v, double cell_size)
{
    double cell = std::floor(v / cell_size);
    if (!(cell > std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (cell >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(cell);
}

Span range_of(const Rect& r, double cell_size)
{
    return { cell_index(r.x, cell_size), cell_index(r.y, cell_size), cell_index(r.x + r.w, cell_size),
        cell_index(r.y + r.h, cell_size) };
}

__int128 cell_count(const Span& s)
{
    // Widened before the arithmetic: a full-range span has 2^32 columns and 2^32 rows, a product
    // that 64 bits cannot hold.
    int64_t columns = int64_t(s.x1) - int64_t(s.x0) + 1;
    int64_t rows = int64_t(s.y1) - int64_t(s.y0) + 1;
    return static_cast<__int128>(columns) * rows;
}

uint64_t cell_key(int32_t x, int32_t y)
{
    // The casts to uint32_t stop a negative y from sign-extending over the x half: (1, -1) gives
    // 0x00000001FFFFFFFF.
    return uint64_t(uint32_t(x)) << 32 | uint32_t(y);
}

/// A key's first eight bytes as one number: most comparisons of two keys end there.
uint64_t key_prefix(const zindex::ZKey& z)
{
    const std::string& text = z.text();
    uint64_t prefix = 0;
    for (size_t index = 0; index < 8; ++index)
        prefix = prefix << 8 | (index < text.size() ? uint8_t(text[index]) : 0u);
    return prefix;
}

template <typename F> void for_each_cell(const Span& s, F&& visit)
{
    // 64-bit counters let the loops end when x1 or y1 is INT32_MAX, where a 32-bit counter would
    // overflow.
    for (int64_t y = s.y0; y <= s.y1; ++y)
        for (int64_t x = s.x0; x <= s.x1; ++x)
            visit(cell_key(int32_t(x), int32_t(y)));
}

} // namespace

Grid::Grid(double cell_size)
    : m_cell_size(cell_size)
{
}

Grid::Grid(const Grid& other)
    : m_cell_size(other.m_cell_size)
    , m_entries(other.m_entries)
    , m_overflow(other.m_overflow)
{
    // Overflow ids came over with the set, so only entries with a span need new cells.
    for (const auto& [id, entry] : m_entries)
        if (entry.span)
            bucket(id, entry);
}

Grid& Grid::operator=(const Grid& other)
{
    if (this != &other)
        *this = Grid(other);
    return *this;
}

std::optional<Span> Grid::span_of(const Rect& rect) const
{
    if (!is_finite(rect))
        return std::nullopt;
    Span span = range_of(rect, m_cell_size);
    // The limit itself still gets cells: 32 x 32 = 1024 is bucketed, 33 x 32 = 1056 goes to
    // overflow.
    if (cell_count(span) > MAX_SPAN_CELLS)
        return std::nullopt;
    return span;
}

const Entry* Grid::entry(NodeId id) const
{
    auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : &found->second;
}

void Grid::insert(NodeId id, const Rect& rect, zindex::ZKey z)
{
    // Clears the cells of the earlier rectangle, which insert_or_assign alone would leave behind.
    remove(id);
    auto span = span_of(rect);
    const Entry& entry = m_entries.insert_or_assign(id, Entry { std::move(z), rect, span }).first->second;
    bucket(id, entry);
}

bool Grid::remove(NodeId id)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return false;
    // Copied out because erasing the entry destroys its span, which unbucket still needs.
    auto span = found->second.span;
    m_entries.erase(found);
    unbucket(id, span);
    return true;
}

bool Grid::set_rect(NodeId id, const Rect& rect)
{
    auto span = span_of(rect);
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return false;
    Entry& entry = found->second;
    entry.rect = rect;
    if (span != entry.span) {
        unbucket(id, entry.span);
        entry.span = span;
        bucket(id, entry);
    } else if (span) {
        // The cells stay the same, so only the copies in them are refreshed. An overflow node
        // needs nothing more, as query reads its rectangle from m_entries.
        for_each_cell(*span, [&](uint64_t key) {
            auto cell = m_cells.find(key);
            if (cell == m_cells.end())
                return;
            for (Placed& placed : cell->second)
                if (placed.id == id)
                    placed.rect = rect;
        });
    }
    return true;
}

void Grid::bucket(NodeId id, const Entry& entry)
{
    if (!entry.span) {
        m_overflow.insert(id);
        return;
    }
    uint64_t prefix = key_prefix(entry.z);
    for_each_cell(*entry.span, [&](uint64_t key) {
        m_cells[key].push_back({ id, entry.rect, prefix, &entry.z });
    });
}

void Grid::unbucket(NodeId id, const std::optional<Span>& span)
{
    if (!span) {
        m_overflow.erase(id);
        return;
    }
    for_each_cell(*span, [&](uint64_t key) {
        auto cell = m_cells.find(key);
        if (cell == m_cells.end())
            return;
        std::erase_if(cell->second, [id](const Placed& placed) { return placed.id == id; });
        if (cell->second.empty())
            m_cells.erase(cell);
    });
}

std::vector<NodeId> Grid::query(const Rect& q) const
{
    if (!is_finite(q))
        return {};
    // Sorted by the keys' first eight bytes as one number, the whole keys only where those tie: a
    // far-out frame sorts thousands of them.
    struct Found {
        uint64_t prefix;
        const zindex::ZKey* z;
        NodeId id;
    };
    std::vector<Found> found;
    auto take = [&](NodeId id, const Entry& entry) {
        found.push_back({ key_prefix(entry.z), &entry.z, id });
    };
    Span range = range_of(q, m_cell_size);
    // With more cells in range than are populated, testing each entry replaces probing mostly
    // empty cells. This pass reaches overflow nodes too, since they are also in m_entries.
    if (cell_count(range) > static_cast<__int128>(m_cells.size())) {
        for (const auto& [id, entry] : m_entries)
            if (geom::meets(q, entry.rect))
                take(id, entry);
    } else {
        for_each_cell(range, [&](uint64_t key) {
            auto cell = m_cells.find(key);
            if (cell == m_cells.end())
                return;
            for (const Placed& placed : cell->second)
                if (geom::meets(q, placed.rect))
                    found.push_back({ placed.prefix, placed.z, placed.id });
        });
        for (NodeId id : m_overflow)
            if (const Entry& entry = m_entries.at(id); geom::meets(q, entry.rect))
                take(id, entry);
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        int order = a.z->text().compare(b.z->text());
        return order != 0 ? order < 0 : a.id < b.id;
    });
    // A node covering four cells can be found four times. The id is the last sort criterion, so
    // its repeats stand side by side and unique removes them.
    found.erase(
        std::unique(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.id == b.id; }),
        found.end());
    std::vector<NodeId> ids;
    ids.reserve(found.size());
    for (const Found& entry : found)
        ids.push_back(entry.id);
    return ids;
}

} // namespace orvilan_canvas_core::grid
