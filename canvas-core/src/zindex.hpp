// Stacking keys: base-62 texts whose byte order is the stacking order, so that a node can be placed
// between two others without renumbering anyone.
#pragma once

#include "platform/result.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {
class Value;
}

namespace orvilan_canvas_core::zindex {

/// Fraction digits as values 0-61.
using Digits = std::vector<uint8_t>;

/// A valid stacking key: an integer part whose length its head letter fixes, then an optional
/// fraction that never ends in '0'. Compared byte by byte; lower keys are drawn first.
class ZKey {
public:
    /// The first key ever generated, "a0".
    ZKey();

    /// The key, or none when the text is not a valid key.
    static std::optional<ZKey> parse(std::string_view text);
    /// The integer text followed by the alphabet character of each digit value.
    static ZKey build(std::string_view integer, std::span<const uint8_t> digits);
    /// A key strictly between the two (null: unbounded on that side), or none when lower >= upper.
    static std::optional<ZKey> between(const ZKey* lower, const ZKey* upper);

    /// A new key greater than this one.
    ZKey after() const;
    /// A new key less than this one.
    ZKey before() const;

    std::string_view integer() const;
    Digits fraction() const;
    const std::string& text() const { return m_text; }

    /// A JSON string. Reading refuses anything but a string and reads an invalid key as "a0", for the
    /// scene's load repair to sort out.
    platform::json::Value serialize() const;
    static Result<ZKey> deserialize(const platform::json::Value& value);

    auto operator<=>(const ZKey&) const = default;

private:
    explicit ZKey(std::string text);
    std::string m_text;
};

/// The integer after the given integer part, or none after the largest one.
std::optional<std::string> increment(std::string_view integer);
/// Fraction digits strictly between a and b (no b: between a and 1).
Digits midpoint(std::span<const uint8_t> a, std::optional<std::span<const uint8_t>> b);

} // namespace orvilan_canvas_core::zindex
