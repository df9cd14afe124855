/*
 * Estimates the active time still needed from how long finished steps took. estimate picks one of
 * two sample sets, drops negative times, sorts what is left and has quantile give a typical step
 * time, which it then scales to the work that remains.
 */
#include "plan_view/eta.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plan_view::eta {

int64_t quantile(std::span<const int64_t> sorted, double p)
{
    // Needs at least one sample, as size() - 1 wraps on an empty span. For {10, 20, 30, 40} and p
    // 0.25 the position is 0.75, giving 10 + 0.75 * 10 = 17.5, rounded to 18.
    const double position = double(sorted.size() - 1) * p;
    const size_t low = size_t(std::floor(position));
    const size_t high = size_t(std::ceil(position));
    const double value = double(sorted[low]) + (position - double(low)) * double(sorted[high] - sorted[low]);
    return int64_t(std::round(value));
}

std::optional<Estimate> estimate(std::span<const int64_t> current, std::span<const int64_t> earlier,
    std::optional<int64_t> running, uint64_t pending)
{
    if (pending == 0 && !running)
        return std::nullopt;
    std::span<const int64_t> chosen;
    bool from_earlier = false;
    if (current.size() >= 2) {
        chosen = current;
    } else if (earlier.size() >= 2) {
        chosen = earlier;
        from_earlier = true;
    } else {
        return std::nullopt;
    }
    std::vector<int64_t> samples;
    for (int64_t sample : chosen) {
        if (sample >= 0)
            samples.push_back(sample);
    }
    if (samples.size() < 2)
        return std::nullopt;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // A step that already ran past typical still gets a fifth of a typical step, never less.
    auto remaining = [&](int64_t typical) {
        // Typical 100, 90 already run and 2 pending give max(20, 10) + 200 = 220.
        const int64_t part
            = running ? std::max<int64_t>(int64_t(0.2 * double(typical)), typical - *running) : 0;
        return part + typical * int64_t(pending);
    };
    Estimate result;
    result.expected = remaining(quantile(samples, 0.5));
    if (n >= 4)
        result.range = std::pair(remaining(quantile(samples, 0.25)), remaining(quantile(samples, 0.75)));
    result.samples = n;
    result.from_earlier = from_earlier;
    result.confidence = (n < 3 || from_earlier) ? 0 : n < 6 ? 1 : 2;
    return result;
}

} // namespace plan_view::eta
