/*
 * Formats token counts, ages and context fill as short texts and colours, without keeping state.
 * The fill helpers take the fraction that `context_fill` computes, using the same window rule as
 * the Load vital.
 */
#include "brain/rarar/window.hpp"

#include "brain/rarar/vitals.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace palette = gui::kit::palette;

namespace rarar::window {

std::string group_thousands(uint64_t value)
{
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with
        // 6 left and one with 3 left.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string ago_label(int64_t now_ms, int64_t at_ms)
{
    if (now_ms < at_ms)
        return "now";
    // Unsigned: two far-apart stamps must not wrap around into "now".
    const uint64_t elapsed = uint64_t(now_ms) - uint64_t(at_ms);
    if (elapsed < 5000)
        return "now";
    auto whole = [&](uint64_t unit) { return std::to_string(elapsed / unit); };
    if (elapsed < 60'000)
        return whole(1000) + "s ago";
    if (elapsed < 3'600'000)
        return whole(60'000) + "m ago";
    if (elapsed < 86'400'000)
        return whole(3'600'000) + "h ago";
    return whole(86'400'000) + "d ago";
}

// Unlike `vitals::compact_tokens`, keeps a decimal below 10,000 and shows uneven millions in
// thousands: 1,500 is "1.5k", 1,500,000 is "1500k".
std::string row_tokens(uint64_t tokens)
{
    if (tokens < 1000)
        return std::to_string(tokens);
    if (tokens <= 9999) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1fk", double(tokens) / 1000.0);
        return text;
    }
    if (tokens >= 1'000'000 && tokens % 1'000'000 == 0)
        return std::to_string(tokens / 1'000'000) + "M";
    return std::to_string(tokens / 1000) + "k";
}

float context_fill(std::optional<uint64_t> tokens, std::optional<std::string_view> model)
{
    if (!tokens)
        return 0.0f;
    const uint64_t window = vitals::context_window(model, *tokens);
    return std::min(float(double(*tokens) / double(window)), 1.0f);
}

// Compares the unrounded fill, so 0.796 prints as "80%" but keeps the normal colour.
uint32_t fill_colour(float fill)
{
    if (fill >= 0.95f)
        return palette::ACTIVITY_ERROR;
    if (fill >= 0.8f)
        return palette::WARNING;
    return palette::CONTEXT;
}

std::string fill_percent(float fill)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", double(fill) * 100.0);
    return text;
}

// Gives fills with the same `fill_percent` text the same key without formatting them, so the
// rounding must stay in step with that function.
uint64_t fill_percent_key(float fill)
{
    // printf rounds to the nearest, ties to even, as nearbyint does; "-0%" is its own text.
    const double percent = double(fill) * 100.0;
    // Written as a negation so NaN lands here too; it and huge values cannot be converted to
    // int64_t.
    if (!(std::abs(percent) < 1e15)) // no fill reads so; printed, as it never is on a tick
        return std::hash<std::string> {}(fill_percent(fill));
    return uint64_t(int64_t(std::nearbyint(percent))) ^ (uint64_t(std::signbit(percent)) << 63);
}

} // namespace rarar::window
