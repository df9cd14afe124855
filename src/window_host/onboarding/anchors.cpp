/*
 * Keeps the bounds in one ordered map per thread, sorted by window and then by anchor name.
 * `record` writes into it and `get` copies out, so a reader holds no reference into the map, and
 * bounds recorded on another thread are not found.
 */
#include "window_host/onboarding/anchors.hpp"

#include <map>
#include <string>
#include <utility>

namespace onboarding::anchors {
namespace {

// Anchor ids are a few dozen static names; an ordered map with heterogeneous lookup avoids a copy per
// query.
using Key = std::pair<WindowId, std::string>;

// All three overloads must give the same order, window first and then name, or lookups by view
// would miss stored keys: (1, "b") comes before (2, "a").
struct KeyLess {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const { return a < b; }
    bool operator()(const Key& a, const std::pair<WindowId, std::string_view>& b) const
    {
        return a.first != b.first ? a.first < b.first : std::string_view(a.second) < b.second;
    }
    bool operator()(const std::pair<WindowId, std::string_view>& a, const Key& b) const
    {
        return a.first != b.first ? a.first < b.first : a.second < std::string_view(b.second);
    }
};

std::map<Key, Bounds, KeyLess>& registry()
{
    thread_local std::map<Key, Bounds, KeyLess> anchors;
    return anchors;
}

} // namespace

void record(WindowId window, std::string_view anchor, Bounds bounds)
{
    auto& anchors = registry();
    // Only an anchor's first recording in a window allocates its name; later ones overwrite the
    // bounds in place.
    auto found = anchors.find(std::pair { window, anchor });
    if (found != anchors.end())
        found->second = bounds;
    else
        anchors.emplace(Key { window, std::string(anchor) }, bounds);
}

std::optional<Bounds> get(WindowId window, std::string_view anchor)
{
    auto& anchors = registry();
    auto found = anchors.find(std::pair { window, anchor });
    if (found == anchors.end())
        return std::nullopt;
    return found->second;
}

} // namespace onboarding::anchors
