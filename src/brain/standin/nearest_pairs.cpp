/*
 * Links each point to its nearest neighbours within a radius. Points are first sorted into a hash
 * grid, so that only the cells around a point are searched; the candidates found there are ranked,
 * the best k kept, and the links of all points merged into one sorted list without duplicates.
 */
#include "brain/standin/nearest_pairs.hpp"

#include "brain/geometry/cell.hpp"

#include <algorithm>
#include <unordered_map>

namespace standin {

namespace {

using geometry::CellKey;
using Grid = std::unordered_map<CellKey, std::vector<uint32_t>, geometry::CellKeyHash>;

struct Candidate {
    float distance_squared;
    uint32_t index;
};

// Indices within a cell are ascending. The hash order of the cells has no effect on the result, as
// candidates are sorted later.
Grid bucket(std::span<const geometry::Vec3> points, float cell)
{
    Grid grid;
    for (size_t i = 0; i < points.size(); ++i)
        grid[geometry::cell_key(points[i], cell)].push_back(uint32_t(i));
    return grid;
}

void gather(const Grid& grid, std::span<const geometry::Vec3> points, uint32_t i, float cell, float limit,
    std::vector<Candidate>& out)
{
    CellKey home = geometry::cell_key(points[i], cell);
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
                CellKey key;
                if (!geometry::offset_key(home, dx, dy, dz, key))
                    continue;
                auto found = grid.find(key);
                if (found == grid.end())
                    continue;
                for (uint32_t j : found->second) {
                    // Skips the point by index, not by distance, so another point at the same
                    // position still counts as a neighbour.
                    if (j == i)
                        continue;
                    float d = geometry::distance_squared(points[i], points[j]);
                    // Strict: a point exactly at the radius is left out.
                    if (d < limit)
                        out.push_back({ d, j });
                }
            }
}

} // namespace

// k limits what a point picks, not how many pairs it is in, since others may pick it too.
std::vector<IndexPair> nearest_pairs(std::span<const geometry::Vec3> points, size_t k, float radius)
{
    // The cell is never smaller than the radius, so the 27 cells around a point hold every neighbour.
    float cell = radius > 0.000001f ? radius : 0.000001f;
    float limit = radius * radius;
    Grid grid = bucket(points, cell);

    std::vector<IndexPair> pairs;
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < points.size(); ++i) {
        candidates.clear();
        gather(grid, points, uint32_t(i), cell, limit, candidates);
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            if (geometry::total_less(a.distance_squared, b.distance_squared))
                return true;
            if (geometry::total_less(b.distance_squared, a.distance_squared))
                return false;
            // Equal distances go to the lower index, which keeps the choice repeatable.
            return a.index < b.index;
        });
        size_t take = std::min(k, candidates.size());
        for (size_t c = 0; c < take; ++c) {
            uint32_t j = candidates[c].index;
            // Smaller index first, so 2 picking 7 and 7 picking 2 both give (2, 7).
            pairs.push_back({ std::min(uint32_t(i), j), std::max(uint32_t(i), j) });
        }
    }
    // `unique` removes only adjacent duplicates, so the sort must come first.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

} // namespace standin
