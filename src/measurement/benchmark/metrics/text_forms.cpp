/*
 * Lays out numbers and optional values as text, and supplies two string helpers that treat lists
 * as sets and test for blankness. Both number formatters hand non-finite values to one shared
 * helper first, so their digit handling deals with finite numbers alone.
 */
#include "measurement/benchmark/metrics/text_forms.hpp"

#include "platform/quote.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace metrics {
namespace {

// Expects NaN or an infinity; a finite value would come out as "inf" or "-inf".
std::string special(double value)
{
    if (std::isnan(value))
        return "NaN";
    return value < 0 ? "-inf" : "inf";
}

} // namespace

std::string fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return special(value);
    // The largest double has 309 digits before the point, so with sign, point and terminator this
    // holds up to 88 decimals. snprintf returns the length it wanted, not the length it stored, so
    // more decimals need a larger buffer.
    char buffer[400];
    const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return std::string(buffer, size_t(length > 0 ? length : 0));
}

std::string number_form(double value)
{
    if (!std::isfinite(value))
        return special(value);
    // Negative zero equals zero, so the sign has to come from signbit.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest digits first, then laid out by magnitude.
    char buffer[64];
    // Scientific form puts one digit before the point, which makes digits and exponent easy to
    // split: 1234.5 gives "1.2345e+03", hence digits "12345" and exponent 3.
    auto [end, code] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)code;
    std::string scientific(buffer, end);
    const size_t e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const bool negative = mantissa.front() == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    const double magnitude = std::fabs(value);
    std::string out = negative ? "-" : "";
    if (magnitude >= 1e16 || magnitude < 1e-4) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        return out + "e" + std::to_string(exponent);
    }
    if (exponent < 0) {
        // For 0.00123 the exponent is -3, so two zeros go between the point and "123".
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
        return out;
    }
    // With exponent 3 there are 4 whole digits: "12" is padded to "1200.0", while "12345" splits
    // into "1234.5".
    const size_t whole = size_t(exponent) + 1;
    if (digits.size() <= whole)
        return out + digits + std::string(whole - digits.size(), '0') + ".0";
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string optional_number(std::optional<double> value)
{
    return value ? "Some(" + number_form(*value) + ")" : "None";
}

std::string optional_text(const std::optional<std::string>& value)
{
    return value ? "Some(" + quoted(*value) + ")" : "None";
}

} // namespace metrics

namespace metrics {
namespace {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

} // namespace

std::vector<std::string> sorted_unique(std::vector<std::string> texts)
{
    // std::unique drops only neighbouring repeats, so the sort must come first.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

bool is_blank(std::string_view text)
{
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the sequence length, which relies on valid UTF-8. U+3000 is E3 80
        // 80: the lead keeps 3, and two shifts by 6 bits yield 0x3000.
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (at + length > text.size())
            return false;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t i = 1; i < length; ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (!is_white_space(c))
            return false;
        at += length;
    }
    return true;
}

} // namespace metrics
