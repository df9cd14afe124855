// The agent models' histories are bounded first-in first-out queues: a full queue drops its oldest entry.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace rarar::detail {

template <typename T> void push_bounded(std::deque<T>& queue, T value, size_t bound)
{
    while (queue.size() >= bound)
        queue.pop_front();
    queue.push_back(std::move(value));
}

} // namespace rarar::detail
