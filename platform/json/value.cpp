/*
 * Storage and access for JSON values: a Value holds one alternative of a variant, and an Object
 * keeps its members in a vector that is searched from the front. Arrays and objects own their
 * contents, so copies are deep. Pointers and references handed out by lookups and insertions point
 * into that storage, and adding or erasing members can invalidate them. Integer getters and
 * equality lean on one rule of the constructors: an integer that fits in int64_t is stored as one.
 */
#include "platform/json/value.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <utility>

namespace platform::json {

Object::Object() = default;
Object::Object(std::initializer_list<Member> members)
    : m_members(members)
{
}
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

size_t Object::size() const
{
    return m_members.size();
}
bool Object::empty() const
{
    return m_members.empty();
}
const Member* Object::begin() const
{
    return m_members.data();
}
const Member* Object::end() const
{
    return m_members.data() + m_members.size();
}
Member* Object::begin()
{
    return m_members.data();
}
Member* Object::end()
{
    return m_members.data() + m_members.size();
}

const Value* Object::find(std::string_view key) const
{
    // A linear search; if push_back has added a key twice, the first member is the one found.
    for (const Member& member : m_members) {
        if (member.key == key)
            return &member.value;
    }
    return nullptr;
}

Value* Object::find(std::string_view key)
{
    // The cast takes off only the const that as_const added, as *this is not const here.
    return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Object::insert(std::string key, Value value)
{
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    return push_back(std::move(key), std::move(value));
}

Value& Object::push_back(std::string key, Value value)
{
    // This may move every member to new memory, so references from earlier calls do not outlive
    // it.
    m_members.push_back(Member { std::move(key), std::move(value) });
    return m_members.back().value;
}

bool Object::erase(std::string_view key)
{
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        if (it->key == key) {
            // Erasing invalidates the iterator, hence the return at once; a later duplicate of the
            // key would stay.
            m_members.erase(it);
            return true;
        }
    }
    return false;
}

bool Object::operator==(const Object& other) const
{
    // Order counts: the same members inserted in another order compare unequal.
    return m_members == other.m_members;
}

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
// A copy and a move, so that the variant's own copy assignment is never compiled.
Value& Value::operator=(const Value& other)
{
    // The copy is complete before the old content goes, so a value can be assigned one of its own
    // elements.
    if (this != &other)
        *this = Value(other);
    return *this;
}
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

bool Value::operator==(const Value& other) const
{
    // The variants must hold the same alternative. That works for integers because 5 is stored as
    // int64_t whether it came signed or unsigned.
    return m_data == other.m_data;
}

Value Value::from_f32(float value)
{
    if (!std::isfinite(value))
        return Value(double(value));
    // Goes through the shortest decimal text: 0.1f becomes "0.1", which parses to the double 0.1,
    // where plain widening gives 0.10000000149011612. A float's shortest form is well under 32
    // characters.
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, value);
    double widened = 0;
    std::from_chars(text, written.ptr, widened);
    return Value(widened);
}

Kind Value::kind() const
{
    // Indexed by the variant's alternative, so the order must match Value::Data; Integer stands
    // twice, for int64_t and uint64_t.
    static constexpr Kind KINDS[] = { Kind::Null, Kind::Bool, Kind::Integer, Kind::Integer, Kind::Fraction,
        Kind::String, Kind::Array, Kind::Object };
    return KINDS[m_data.index()];
}

std::optional<bool> Value::as_bool() const
{
    if (const bool* value = std::get_if<bool>(&m_data))
        return *value;
    return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const
{
    if (const int64_t* value = std::get_if<int64_t>(&m_data))
        return *value;
    return std::nullopt;
}

std::optional<uint64_t> Value::as_u64() const
{
    if (const uint64_t* value = std::get_if<uint64_t>(&m_data))
        return *value;
    // Integers up to INT64_MAX are held as int64_t, so most unsigned answers come from here;
    // negative ones give nothing.
    if (const int64_t* value = std::get_if<int64_t>(&m_data); value && *value >= 0)
        return uint64_t(*value);
    return std::nullopt;
}

std::optional<double> Value::as_f64() const
{
    if (const double* value = std::get_if<double>(&m_data))
        return *value;
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
    if (const int64_t* value = std::get_if<int64_t>(&m_data))
        return double(*value);
    if (const uint64_t* value = std::get_if<uint64_t>(&m_data))
        return double(*value);
    return std::nullopt;
}

const Value* Value::find(std::string_view key) const
{
    const Object* object = as_object();
    return object ? object->find(key) : nullptr;
}

Value& Value::operator[](std::string_view key)
{
    if (is_null())
        m_data = Object();
    Object* object = as_object();
    assert(object && "operator[] on a value that is neither null nor an object");
    if (Value* existing = object->find(key))
        return *existing;
    // The search above found nothing, so appending cannot create a duplicate.
    return object->push_back(std::string(key), Value());
}

} // namespace platform::json
