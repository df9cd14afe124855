// Member readers shared by the protocol's parsers. Private to src/codex/protocol.
#pragma once

#include "platform/json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace codex::protocol::detail {

inline constexpr size_t PROTOCOL_TEXT_LIMIT = 262144;
inline constexpr size_t IDENTIFIER_LIMIT = 16384;
inline constexpr size_t PAGE_LIMIT = 50;

/// The member `key` when it is a string; null when it is missing or of another type.
inline const std::string* string_member(const platform::json::Value& object, std::string_view key)
{
    const platform::json::Value* member = object.find(key);
    return member ? member->as_string() : nullptr;
}

inline std::optional<std::string> optional_text(const platform::json::Value& object, std::string_view key)
{
    const std::string* text = string_member(object, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

/// A JSON integer (not a fraction) that fits in i64.
inline std::optional<int64_t> integer_value(const platform::json::Value& value)
{
    if (value.kind() != platform::json::Kind::Integer)
        return std::nullopt;
    return value.as_i64();
}

/// Takes the member `key` out of an object, leaving null in its place; none when missing.
inline std::optional<platform::json::Value> take_member(platform::json::Value& object, std::string_view key)
{
    platform::json::Object* members = object.as_object();
    platform::json::Value* member = members ? members->find(key) : nullptr;
    if (!member)
        return std::nullopt;
    return std::move(*member);
}

} // namespace codex::protocol::detail

#include "platform/result.hpp"

#include <span>

namespace codex::protocol::detail {

/// String values under these keys survive the page-wide sanitising unchanged.
inline constexpr std::string_view CURSOR_KEYS[] = { "nextCursor", "backwardsCursor", "turnCursor" };

/// The raw result must have a "data" array.
Result<void> require_data_array(const platform::json::Value& result, std::string_view method);
/// Raw reasoning stripped, then every text but the cursors sanitised, in place.
void strip_and_sanitize_page(platform::json::Value& result);
/// Reads an optional text member (null or absent is none); false when it has another type.
bool decode_optional_text(
    const platform::json::Value& object, std::string_view key, std::optional<std::string>& out);
/// The members of the "data" array, taken out of the page; none when "data" is not an array.
std::optional<std::vector<platform::json::Value>> take_data(platform::json::Value& page);

} // namespace codex::protocol::detail
