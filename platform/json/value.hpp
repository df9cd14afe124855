// An open-shaped JSON value: to build, inspect and round-trip documents whose shape is not fixed.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::json {

/// What a JSON value is. Integers and fractions stay apart: `3` is an Integer, `3.0` and `3e0` are Fractions.
enum class Kind : uint8_t { Null, Bool, Integer, Fraction, String, Array, Object };

class Value;
struct Member;
using Array = std::vector<Value>;

/// Object members in the order they were inserted or read.
class Object {
public:
    Object();
    Object(std::initializer_list<Member> members);
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    size_t size() const;
    bool empty() const;
    const Member* begin() const;
    const Member* end() const;
    Member* begin();
    Member* end();

    /// The value of `key`, or null when there is no such member.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    /// Sets `key` to `value`: an existing member keeps its place, a new one goes last.
    Value& insert(std::string key, Value value);
    /// Appends a member without looking for an existing one; the caller knows the key is new.
    Value& push_back(std::string key, Value value);
    /// Removes `key`; false when there was no such member.
    bool erase(std::string_view key);

    bool operator==(const Object& other) const;

private:
    std::vector<Member> m_members;
};

/// Null, a boolean, an integer (signed or unsigned 64-bit, exact), a fraction (f64), a string (UTF-8), an
/// array or an object. A default-constructed Value is null.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) { }
    Value(bool value)
        : m_data(value)
    {
    }
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T value)
        : m_data(integer(value))
    {
    }
    /// A fraction; float widens to the same f64 (0.1f is 0.10000000149011612).
    Value(double value)
        : m_data(value)
    {
    }
    Value(float value)
        : m_data(double(value))
    {
    }
    Value(const char* text)
        : m_data(std::string(text))
    {
    }
    /// Other pointers would silently become booleans.
    Value(const void*) = delete;
    Value(std::string text)
        : m_data(std::move(text))
    {
    }
    Value(std::string_view text)
        : m_data(std::string(text))
    {
    }
    Value(Array array)
        : m_data(std::move(array))
    {
    }
    Value(Object object)
        : m_data(std::move(object))
    {
    }
    // Out of line: copying, moving or comparing the variant compiles every alternative's members, and
    // nearly every source includes this header.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    /// The f64 whose shortest form is the shortest form of `value` as an f32: 1280.0f is written 1280.0 and
    /// 0.1f is written 0.1.
    static Value from_f32(float value);

    Kind kind() const;
    bool is_null() const { return std::holds_alternative<std::monostate>(m_data); }

    std::optional<bool> as_bool() const;
    /// An integer that fits in i64; fractions give nothing, even whole ones.
    std::optional<int64_t> as_i64() const;
    /// An integer that fits in u64.
    std::optional<uint64_t> as_u64() const;
    /// Any number, integers converted to f64.
    std::optional<double> as_f64() const;
    const std::string* as_string() const { return std::get_if<std::string>(&m_data); }
    const Array* as_array() const { return std::get_if<Array>(&m_data); }
    Array* as_array() { return std::get_if<Array>(&m_data); }
    const Object* as_object() const { return std::get_if<Object>(&m_data); }
    Object* as_object() { return std::get_if<Object>(&m_data); }

    /// The member `key` of an object; null when this is not an object or has no such member.
    const Value* find(std::string_view key) const;
    /// The member `key`, inserted as null when absent; a null value first becomes an empty object.
    Value& operator[](std::string_view key);

    /// Same kind and same content; integers compare by value whatever their signedness.
    bool operator==(const Value& other) const;

private:
    using Data = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object>;
    static Data integer(int64_t value) { return Data(std::in_place_type<int64_t>, value); }
    static Data integer(uint64_t value)
    {
        if (value <= uint64_t(INT64_MAX))
            return Data(std::in_place_type<int64_t>, int64_t(value));
        return Data(std::in_place_type<uint64_t>, value);
    }
    template <std::integral T> static Data integer(T value)
    {
        if constexpr (std::is_signed_v<T>)
            return integer(int64_t(value));
        else
            return integer(uint64_t(value));
    }

    Data m_data;
};

struct Member {
    std::string key;
    Value value;

    bool operator==(const Member& other) const = default;
};

} // namespace platform::json
