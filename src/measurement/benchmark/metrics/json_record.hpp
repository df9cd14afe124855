// Reading and writing the reports' records. A record lists its members once, in their JSON order, through
// `static void members(Self& self, Visit&& visit)`; writing follows that order, and reading takes an object
// (members in any order, unknown ones skipped, repeats refused) or an array of every member in order.
// An optional member may be absent or null; every other member is required.
#pragma once

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace metrics::json_record {

using platform::json::Reader;
using platform::json::Value;

struct Field {
    std::string_view key;
    bool required;
    std::function<Result<void>(Reader)> read;
};

/// Reads the record named `name` ("GateReport") from `reader` into the fields' targets.
Result<void> read_fields(Reader reader, std::string_view name, std::span<const Field> fields);

template <typename T> struct IsOptional : std::false_type {
};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {
};
template <typename T> struct IsVector : std::false_type {
};
template <typename T> struct IsFixedArray : std::false_type {
};
template <typename T, size_t N> struct IsFixedArray<std::array<T, N>> : std::true_type {
};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {
};

template <typename T>
concept Record = requires(T& value)
{
    T::RECORD_NAME;
};

/// A record of another library that reads and writes itself.
template <typename T>
concept SelfSerialized = requires(const T& value, Reader reader)
{
    {
        value.serialize()
        } -> std::same_as<Value>;
    {
        T::deserialize(reader)
        } -> std::same_as<Result<T>>;
};

/// "invalid length 4, expected an array of length 5".
Error fixed_length_error(const Reader& reader, size_t found, size_t expected);

template <typename T> Value to_json(const T& value);

template <typename T> Result<void> read_value(Reader reader, T& out);

template <Record T> Value record_to_json(const T& record)
{
    platform::json::Object object;
    T::members(record, [&object](std::string_view key, const auto& member) {
        object.push_back(std::string(key), to_json(member));
    });
    return Value(std::move(object));
}

template <Record T> Result<void> read_record(Reader reader, T& out)
{
    std::vector<Field> fields;
    T::members(out, [&fields](std::string_view key, auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        fields.push_back(Field { key, !IsOptional<Member>::value,
            [&member](Reader value) -> Result<void> { return read_value(value, member); } });
    });
    return read_fields(reader, T::RECORD_NAME, fields);
}

template <typename T> Value to_json(const T& value)
{
    if constexpr (IsOptional<T>::value) {
        return value ? to_json(*value) : Value();
    } else if constexpr (SelfSerialized<T>) {
        return value.serialize();
    } else if constexpr (IsVector<T>::value || IsFixedArray<T>::value) {
        platform::json::Array array;
        array.reserve(value.size());
        for (const auto& item : value)
            array.push_back(to_json(item));
        return Value(std::move(array));
    } else if constexpr (Record<T>) {
        return record_to_json(value);
    } else if constexpr (std::is_same_v<T, float>) {
        return Value::from_f32(value);
    } else if constexpr (std::is_enum_v<T>) {
        return json_of(value); // found by argument-dependent lookup beside the enumeration
    } else {
        return Value(value);
    }
}

template <typename T> Result<void> read_value(Reader reader, T& out)
{
    if constexpr (IsOptional<T>::value) {
        if (ORVILAN_TRY(reader.take_null())) {
            out.reset();
            return {};
        }
        typename T::value_type inner {};
        ORVILAN_TRY(read_value(reader, inner));
        out = std::move(inner);
        return {};
    } else if constexpr (IsVector<T>::value) {
        out.clear();
        return reader.elements([&out](Reader element) -> Result<void> {
            typename T::value_type item {};
            ORVILAN_TRY(read_value(element, item));
            out.push_back(std::move(item));
            return {};
        });
    } else if constexpr (IsFixedArray<T>::value) {
        size_t count = 0;
        ORVILAN_TRY(reader.elements([&out, &count](Reader element) -> Result<void> {
            const size_t at = count++;
            if (at < out.size())
                return read_value(element, out[at]);
            return {};
        }));
        if (count != out.size())
            return fixed_length_error(reader, count, out.size());
        return {};
    } else if constexpr (SelfSerialized<T>) {
        out = ORVILAN_TRY(T::deserialize(reader));
        return {};
    } else if constexpr (Record<T>) {
        return read_record(reader, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        // A number that was not finite was written as null; it reads back as not a number.
        if (ORVILAN_TRY(reader.take_null())) {
            out = std::numeric_limits<T>::quiet_NaN();
            return {};
        }
        return reader.read(out);
    } else if constexpr (std::is_enum_v<T>) {
        return read_enum(reader, out); // found by argument-dependent lookup beside the enumeration
    } else {
        return reader.read(out);
    }
}

/// Reads one whole document holding one record.
template <Record T> Result<T> parse(std::string_view text)
{
    T value {};
    ORVILAN_TRY(platform::json::read(text, [&value](Reader root) { return read_value(root, value); }));
    return value;
}

} // namespace metrics::json_record
