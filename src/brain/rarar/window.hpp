// Texts the brain views share with the brain window's readouts: ages, grouped numbers, token counts and the
// context fill of an agent. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rarar::window {

/// Digits in groups of three: "1,811", "1,234,567".
std::string group_thousands(uint64_t value);
/// How long ago `at_ms` was at `now_ms` (both milliseconds since the Unix epoch): "now" under 5 s (and for
/// a time in the future), then "12s ago", "5m ago", "2h ago", "3d ago".
std::string ago_label(int64_t now_ms, int64_t at_ms);
/// The output tokens of a recent-activity row: "999", "1.5k", "10.0k", "3M", "2500k".
std::string row_tokens(uint64_t tokens);
/// The share of the context window an agent uses: 0 without a size; the window is 1,000,000 tokens for
/// models named "[1m]" or "myrd-glm…" and for contexts past 200,000, else 200,000.
float context_fill(std::optional<uint64_t> tokens, std::optional<std::string_view> model);
/// The colour a fill is drawn in: red from 0.95, amber from 0.8, else blue.
uint32_t fill_colour(float fill);
/// "{:.0}%" of a fill.
std::string fill_percent(float fill);
/// A number equal for two fills exactly when their `fill_percent` texts are, without printing them.
uint64_t fill_percent_key(float fill);

} // namespace rarar::window
