// How numbers and optional values read inside the reports' sentences.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

/// Fixed notation with exactly `decimals` digits after the point, rounded from the exact binary value
/// (2000.5 with 3 is "2000.500"); "NaN", "inf" and "-inf" for the special values.
std::string fixed(double value, int decimals);
inline std::string fixed3(double value)
{
    return fixed(value, 3);
}

/// The shortest decimal that reads back to `value`: "12.0", "-3.5", "1.8446744073709552e19" (exponent
/// form from 1e16 and below 1e-4), "NaN", "inf", "-inf".
std::string number_form(double value);

/// "Some(12.0)" or "None".
std::string optional_number(std::optional<double> value);

/// "Some(\"text\")" with the text quoted, or "None".
std::string optional_text(const std::optional<std::string>& value);

} // namespace metrics

namespace metrics {

/// The short name of our UI framework, as the reports' texts and labels use it ("gui_initialized").
inline constexpr std::string_view UI_FRAMEWORK_NAME = "gui";

/// True when valid UTF-8 `text` is empty or made only of Unicode white space.
bool is_blank(std::string_view text);

/// The texts in byte order, each once.
std::vector<std::string> sorted_unique(std::vector<std::string> texts);

} // namespace metrics
