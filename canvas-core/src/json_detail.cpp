/*
 * Turns parsed JSON values into the C++ values that record readers need, and turns mismatches into
 * error sentences. A caller first spreads an object or array over a fixed row of slots with
 * find_fields, then passes each slot through required if it must be there, and then through the
 * reader for its type. The slots point into the given value, so that value must outlive them.
 * Failures come back as a Result whose text names the key and what was found.
 */
#include "json_detail.hpp"

#include "platform/quote.hpp"

#include <algorithm>

namespace orvilan_canvas_core::json_detail {

namespace {

// An empty key means the value has no field name of its own, so the " for …" part drops out of the
// sentence; find_fields relies on this when it rejects a whole record.
std::string for_key(std::string_view key)
{
    return key.empty() ? std::string() : " for " + quoted(key);
}

Error expected(std::string_view what, std::string_view key, const json::Value& found)
{
    return Error("expected " + std::string(what) + for_key(key) + ", found " + describe(found));
}

} // namespace

std::string describe(const json::Value& value)
{
    switch (value.kind()) {
    case json::Kind::Null:
        return "null";
    case json::Kind::Bool:
        return "a boolean";
    case json::Kind::Integer:
        return "an integer";
    case json::Kind::Fraction:
        return "a fraction";
    case json::Kind::String:
        return "a string";
    case json::Kind::Array:
        return "an array of " + std::to_string(value.as_array()->size());
    case json::Kind::Object:
        break;
    }
    return "an object";
}

// The slots in `found` follow the order of `names`, so `found` must be at least as long as
// `names`.
Result<void> find_fields(const json::Value& value, std::string_view what,
    std::span<const std::string_view> names, size_t min_elements, std::span<const json::Value*> found)
{
    // A null slot means both "absent" and "not yet taken", so stale pointers here would show up as
    // duplicates or as fields that were never given.
    std::fill(found.begin(), found.end(), nullptr);
    if (const json::Object* object = value.as_object()) {
        for (const json::Member& member : *object) {
            auto name = std::find(names.begin(), names.end(), member.key);
            if (name == names.end())
                continue;
            const json::Value*& slot = found[static_cast<size_t>(name - names.begin())];
            if (slot)
                return Error("duplicate key " + quoted(member.key) + " in " + std::string(what));
            slot = &member.value;
        }
        return {};
    }
    if (const json::Array* array = value.as_array()) {
        // With 4 names and a minimum of 2, an array of 5 is refused with "2 to 4"; with a minimum
        // of 4 the text is just "4".
        if (array->size() < min_elements || array->size() > names.size()) {
            std::string count = min_elements == names.size()
                ? std::to_string(min_elements)
                : std::to_string(min_elements) + " to " + std::to_string(names.size());
            return Error("expected " + std::string(what) + " with " + count + " elements, found "
                + std::to_string(array->size()));
        }
        // Slots past the end of a short array stay null, exactly like keys an object leaves out.
        for (size_t i = 0; i < array->size(); ++i)
            found[i] = &(*array)[i];
        return {};
    }
    return expected(what, "", value);
}

Result<const json::Value*> required(const json::Value* value, std::string_view key, std::string_view what)
{
    if (!value)
        return Error("missing key " + quoted(key) + " in " + std::string(what));
    return value;
}

// The kind is tested first, because the result of as_f64 is dereferenced without a check of its
// own.
Result<double> number(const json::Value& value, std::string_view key)
{
    if (value.kind() != json::Kind::Integer && value.kind() != json::Kind::Fraction)
        return expected("a number", key, value);
    return *value.as_f64();
}

// A fraction is refused by its kind before as_u64 is asked, and an integer that as_u64 cannot give
// gets the same error.
Result<uint64_t> id_number(const json::Value& value, std::string_view key)
{
    auto id = value.kind() == json::Kind::Integer ? value.as_u64() : std::nullopt;
    if (!id)
        return expected("a non-negative integer", key, value);
    return *id;
}

Result<std::string> text(const json::Value& value, std::string_view key)
{
    const std::string* string = value.as_string();
    if (!string)
        return expected("a string", key, value);
    return *string;
}

Result<bool> flag(const json::Value& value, std::string_view key)
{
    auto boolean = value.as_bool();
    if (!boolean)
        return expected("true or false", key, value);
    return *boolean;
}

// Returns the position in `words`, not the word: with the words "a" and "b", both "b" and {"b":
// null} give 1. The order of `words` must therefore match whatever the caller maps the index to.
Result<size_t> word(const json::Value& value, std::string_view key, std::span<const std::string_view> words)
{
    std::string_view spelled;
    if (const std::string* string = value.as_string()) {
        spelled = *string;
    } else if (const json::Object* object = value.as_object(); object && object->size() == 1) {
        const json::Member& member = *object->begin();
        const json::Object* inner = member.value.as_object();
        // The payload is judged before the word is looked up, so an unknown word with a payload
        // such as 5 is reported for its payload.
        if (!member.value.is_null() && !(inner && inner->empty()))
            return Error("expected null or {} after " + quoted(member.key) + for_key(key) + ", found "
                + describe(member.value));
        spelled = member.key;
    } else {
        return expected("a word", key, value);
    }
    auto found = std::find(words.begin(), words.end(), spelled);
    if (found == words.end())
        return Error("unknown word " + quoted(spelled) + for_key(key));
    return static_cast<size_t>(found - words.begin());
}

} // namespace orvilan_canvas_core::json_detail
