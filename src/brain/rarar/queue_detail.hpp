// The agent models' histories are bounded first-in first-out queues: a full queue drops its oldest entry.
// They are searched by id on every event.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace rarar::detail {

template <typename T> void push_bounded(std::deque<T>& queue, T value, size_t bound)
{
    while (queue.size() >= bound)
        queue.pop_front();
    queue.push_back(std::move(value));
}

/// Equal texts; ids of one kind share their length and prefix, so their last bytes tell most apart quickly.
inline bool same_text(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && (left.empty() || left.back() == right.back()) && left == right;
}

/// False when `id` is among the `bound` ids remembered last; otherwise remembers it. A model message
/// arrives as several blocks that carry its usage each, and only the first may count it.
inline bool remember_once(std::deque<std::string>& seen, const std::string& id, size_t bound)
{
    for (auto known = seen.rbegin(); known != seen.rend(); ++known) {
        if (same_text(*known, id))
            return false;
    }
    push_bounded(seen, id, bound);
    return true;
}

} // namespace rarar::detail
