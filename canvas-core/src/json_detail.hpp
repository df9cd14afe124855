// Reading helpers shared by the JSON forms of the canvas core. Records come as objects (keys in any
// order, unknown ones skipped, a known key given twice refused) or as arrays of their fields in order.
#pragma once

#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvilan_canvas_core::json_detail {

namespace json = platform::json;

/// The values of a record's fields, in field order; null where a field is absent.
template <size_t N> using Fields = std::array<const json::Value*, N>;

/// Finds the named fields of an object, or maps an array's elements onto them; an array must have
/// between `min_elements` and N elements. `what` names the record in errors ("struct V2").
Result<void> find_fields(const json::Value& value, std::string_view what,
    std::span<const std::string_view> names, size_t min_elements, std::span<const json::Value*> found);

template <size_t N>
Result<Fields<N>> fields_of(const json::Value& value, std::string_view what,
    const std::array<std::string_view, N>& names, size_t min_elements)
{
    Fields<N> found {};
    ORVILAN_TRY(find_fields(value, what, names, min_elements, found));
    return found;
}

/// The field's value, or an error naming the missing key.
Result<const json::Value*> required(const json::Value* value, std::string_view key, std::string_view what);

Result<double> number(const json::Value& value, std::string_view key);
Result<uint64_t> id_number(const json::Value& value, std::string_view key);
Result<std::string> text(const json::Value& value, std::string_view key);
Result<bool> flag(const json::Value& value, std::string_view key);
/// A word of `words`, as a string or as an object whose one key is the word, holding null or {}.
Result<size_t> word(const json::Value& value, std::string_view key, std::span<const std::string_view> words);

/// What a value is, for error sentences: "a string", "an array of 3", "null".
std::string describe(const json::Value& value);

} // namespace orvilan_canvas_core::json_detail
