/*
 * Reads JSON through simdjson's on-demand parser and turns faults into sentences that carry a
 * place in the text. A read gives simdjson padded bytes, wraps the document in a root Slot and
 * passes the visitor a Reader over it; nested values get child Slots from the two walkers,
 * for_each_member and for_each_element. All Slots of one read share one Text, and through it one
 * forward-only cursor, so the order of calls matters. The consumed flag of a Slot says whether its
 * value was started; after a callback, finish validates what was left untouched if the options ask
 * for it. Text after the root value is looked for last, once the root has been read through.
 */
#include "platform/json/reader.hpp"

#include "platform/json/reader_detail.hpp"
#include "platform/quote.hpp"

#include <simdjson.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace platform::json {

namespace ondemand = simdjson::ondemand;
using detail::is_integer_token;
using detail::Place;
using detail::Token;
using detail::token_at;
using detail::trim_end;
using simdjson::error_code;

namespace detail {

/// The text being read: its bytes and first line, the options, and simdjson's cursor over it.
struct Text : Span {
    // Borrowed, like the document below: read_padded keeps the Text and the document on its stack
    // until the visitor has returned.
    const ReadOptions* options;
    ondemand::document* document;
};

/// The state behind one `Reader`.
struct Slot {
    // Shared by the root and all values under it, so moving the cursor through one Slot moves it
    // for the others too.
    Text* text;
    /// Mutable: simdjson peeks at a value's first byte through a non-const call.
    mutable ondemand::value value;
    /// Set for the document's root, which simdjson reads from the document itself: its checks of the
    /// closing bracket and of text after a scalar live there.
    ondemand::document* root = nullptr;
    /// The member's key, or for an element the key of its array.
    std::string_view key;
    // Tells a member from an element, which matters because both may carry a key.
    Place place;
    /// Objects and arrays around this value.
    uint32_t depth;
    // Set by the reading methods before they touch the value, so it also stays set after a failed
    // read. finish and read_root use it to decide whether the value must still be validated.
    bool consumed = false;
};

// Reader's constructor is private and Access is its friend, which lets the free function read_root
// make the first Reader.
struct Access {
    static Reader reader(Slot& slot) { return Reader(slot); }
};

} // namespace detail

using detail::Slot;
using detail::Text;

namespace {

// The value's first byte. Looked up only when needed: most values are read without it.
const char* start_of(const Slot& slot)
{
    // A nested value gives its token directly, but the document's call can fail; the start of the
    // text then stands in, so an error message still has a place.
    if (!slot.root)
        return slot.value.raw_json_token().data();
    std::string_view token;
    if (slot.root->raw_json_token().get(token))
        return slot.text->begin;
    return token.data();
}

// Codes without a sentence of their own end in the default, among them the N_ATOM_ERROR and
// TAPE_ERROR that validate sets itself.
std::string_view problem(error_code code)
{
    switch (code) {
    case simdjson::NUMBER_ERROR:
        return "invalid number";
    case simdjson::STRING_ERROR:
        return "invalid escape in a string";
    case simdjson::UTF8_ERROR:
        return "invalid UTF-8";
    case simdjson::UNESCAPED_CHARS:
        return "unescaped control character in a string";
    case simdjson::UNCLOSED_STRING:
        return "unterminated string";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
        return "unexpected end of an object or array";
    case simdjson::TRAILING_CONTENT:
        return "unexpected text after the JSON value";
    case simdjson::EMPTY:
        return "no JSON value";
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC:
        return "JSON text too large";
    default:
        return "invalid JSON";
    }
}

// A fault in the value itself, placed at its first byte; text after a root scalar where that text starts,
// and an unclosed root where the text ends.
Error value_error(const Slot& slot, error_code code)
{
    const char* at = start_of(slot);
    std::string_view token;
    // A raw token runs on through the spaces up to the next token, so its end is the first byte of
    // the stray text: in 12 x the token is "12 " and the place is the x.
    if (code == simdjson::TRAILING_CONTENT && slot.root && !slot.root->raw_json_token().get(token))
        at = token.data() + token.size();
    else if (code == simdjson::INCOMPLETE_ARRAY_OR_OBJECT)
        at = slot.text->begin
            + trim_end(std::string_view(slot.text->begin, size_t(slot.text->end - slot.text->begin))).size();
    return Error(std::string(problem(code)) + at_place(*slot.text, at));
}

// A fault found while walking an object or array, placed where simdjson stopped.
Error structure_error(const Text& text, error_code code, const char* fallback)
{
    const char* at = fallback;
    const char* current = nullptr;
    // OUT_OF_BOUNDS means that the cursor has passed the last token, so the fault is at the end of
    // the text. After another failure the caller's fallback place is kept.
    const error_code located = text.document->current_location().get(current);
    if (!located)
        at = current;
    else if (located == simdjson::OUT_OF_BOUNDS)
        at = text.end;
    return Error(std::string(problem(code)) + at_place(text, at));
}

Error type_error(const Slot& slot, std::string_view expected)
{
    return Error("expected " + std::string(expected) + naming(slot.place, slot.key)
        + at_place(*slot.text, start_of(slot)));
}

// INCORRECT_TYPE means the value is of another kind than the one asked for, so the message names
// what was expected. Other codes are faults in the JSON itself, where the expected type would
// mislead.
Error read_error(const Slot& slot, error_code code, std::string_view expected)
{
    return code == simdjson::INCORRECT_TYPE ? type_error(slot, expected) : value_error(slot, code);
}

// A template so that int64_t and uint64_t bounds are both printed without conversion: a uint8_t
// target gives "an integer from 0 to 255".
template <typename Bound> Error range_error(const Slot& slot, Bound min, Bound max)
{
    return type_error(slot, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
}

// simdjson reads the root from the document and everything else from a value.
template <typename F> error_code on(Slot& slot, F&& read)
{
    // The document and a value are unrelated types with getters of the same names, which is why
    // callers pass a generic lambda.
    return slot.root ? read(*slot.root) : read(slot.value);
}

bool checks_unread(const Slot& slot)
{
    return slot.text->options->unread == Unread::Checked;
}

// Called before a container is opened. The root has depth 0 and counts as level 1: with max_depth
// 1, [1] passes because 0 + 1 <= 1, while the inner array of [[1]] has depth 1 and is refused.
// This also bounds the recursion of validate and build.
Result<void> enter(const Slot& slot)
{
    const size_t limit = slot.text->options->max_depth;
    if (slot.depth + 1 <= limit)
        return {};
    return Error(
        "nesting deeper than " + std::to_string(limit) + " levels" + at_place(*slot.text, start_of(slot)));
}

// The child's root pointer stays null, which sends its reads through value instead of the
// document. The key is a view and is not copied.
Slot child_of(const Slot& parent, ondemand::value value, Place place, std::string_view key)
{
    return Slot {
        .text = parent.text, .value = value, .key = key, .place = place, .depth = parent.depth + 1
    };
}

Result<std::string_view> string_of(Slot& slot)
{
    slot.consumed = true;
    std::string_view text;
    if (const error_code code = on(slot, [&](auto& value) { return value.get_string().get(text); }))
        return read_error(slot, code, "a string");
    const size_t limit = slot.text->options->max_string_bytes;
    if (text.size() > limit)
        return Error("string longer than " + std::to_string(limit) + " bytes" + naming(slot.place, slot.key)
            + at_place(*slot.text, start_of(slot)));
    return text;
}

struct Key {
    // Points into the input for a key without escapes, otherwise into simdjson's buffer of
    // unescaped strings.
    std::string_view text;
    uint64_t prefix; // as detail::key_prefix makes it
    const char* at; // the opening quote
};

// Reads the key at `raw` a word at a time up to its closing quote or first escape. The input is padded, so
// reading whole words past the closing quote is safe.
[[gnu::always_inline]] inline bool read_plain_key(const char* raw, Key& key)
{
    static_assert(std::endian::native == std::endian::little, "the byte scan counts from the low byte");
    constexpr uint64_t ONES = 0x0101010101010101;
    constexpr uint64_t HIGHS = 0x8080808080808080;
    for (size_t offset = 0;; offset += 8) {
        uint64_t word = 0;
        std::memcpy(&word, raw + offset, sizeof word);
        // XOR with the repeated character turns a matching byte into zero, so finding a quote or a
        // backslash becomes finding a zero byte.
        const uint64_t quotes = word ^ (ONES * '"');
        const uint64_t backslashes = word ^ (ONES * '\\');
        // Sets the high bit of zero bytes. A borrow can wrongly flag a byte above a real match,
        // but not one below it, so the lowest flag is exact, and only that one is used.
        const uint64_t hits = (((quotes - ONES) & ~quotes) | ((backslashes - ONES) & ~backslashes)) & HIGHS;
        if (offset == 0)
            key.prefix = word;
        if (!hits)
            continue;
        // For the key id the closing quote is byte 2 of the word, its flag is bit 23, and 23 / 8
        // gives length 2.
        const size_t length = offset + size_t(std::countr_zero(hits)) / 8;
        // Clears the quote and what follows it, so the prefix equals the zero-padded one from
        // key_prefix; for id the mask is 0xFFFF. A key of 8 bytes or more fills the word, and a
        // shift by 64 bits would be undefined.
        if (length < 8)
            key.prefix &= (uint64_t(1) << (8 * length)) - 1;
        key.text = std::string_view(raw, length);
        // False means that the scan stopped at a backslash; text and prefix are then incomplete
        // and key_of replaces them.
        return raw[length] == '"';
    }
}

// Keys without escapes are compared in place; only escaped ones are unescaped.
[[gnu::always_inline]] inline error_code key_of(ondemand::field& field, Key& key)
{
    const char* raw = field.key().raw();
    // simdjson's raw key starts after the opening quote, so the quote is one byte back.
    key.at = raw - 1;
    if (read_plain_key(raw, key))
        return simdjson::SUCCESS;
    const error_code code = field.unescaped_key().get(key.text);
    key.prefix = code ? 0 : detail::key_prefix(key.text);
    return code;
}

// Placed at the key's own quote, since the Slot at hand is the surrounding object and would give
// its opening brace.
Error key_error(const Slot& object, error_code code, const Key& key)
{
    return Error(std::string(problem(code)) + at_place(*object.text, key.at));
}

// Calls `visit(const Key&, ondemand::field&)` -> Result<void> for each member of the object at `slot`.
template <typename F> Result<void> for_each_member(Slot& slot, F&& visit)
{
    // Marked before anything can fail, so that finish does not start a second walk over a value
    // whose cursor has already moved.
    slot.consumed = true;
    ORVILAN_TRY(enter(slot));
    ondemand::object object;
    if (const error_code code = on(slot, [&](auto& value) { return value.get_object().get(object); }))
        return read_error(slot, code, "an object");
    for (auto member : object) {
        if (const error_code code = member.error())
            return structure_error(*slot.text, code, start_of(slot));
        ondemand::field& field = member.value_unsafe();
        Key key;
        // The key has to be read before the visitor touches the field's value, because the cursor
        // only moves forward.
        if (const error_code code = key_of(field, key))
            return key_error(slot, code, key);
        // An error ends the walk at once. A value that the visitor leaves unread is passed over by
        // simdjson when the loop advances.
        ORVILAN_TRY(visit(key, field));
    }
    return {};
}

// Calls `visit(Slot& element)` -> Result<void> for each element of the array at `slot`.
template <typename F> Result<void> for_each_element(Slot& slot, F&& visit)
{
    slot.consumed = true;
    ORVILAN_TRY(enter(slot));
    ondemand::array array;
    if (const error_code code = on(slot, [&](auto& value) { return value.get_array().get(array); }))
        return read_error(slot, code, "an array");
    // The name goes down one level only: in {"a": [[1]]} the inner array is reported under a,
    // while the 1 inside it has no key.
    const std::string_view key = slot.place == Place::Member ? slot.key : std::string_view();
    for (auto element : array) {
        if (const error_code code = element.error())
            return structure_error(*slot.text, code, start_of(slot));
        // The child lives for one turn of the loop, so a Reader made from it must not be kept
        // after the visitor returns.
        Slot child = child_of(slot, element.value_unsafe(), Place::Element, key);
        ORVILAN_TRY(visit(child));
    }
    return {};
}

// Reads a value that nobody asked for, so that a fault inside it is still found.
Result<void> validate(Slot& slot)
{
    slot.consumed = true;
    error_code code = simdjson::SUCCESS;
    switch (token_at(start_of(slot))) {
    case Token::Object:
        return for_each_member(slot, [&slot](const Key& key, ondemand::field& field) {
            Slot child = child_of(slot, field.value(), Place::Member, key.text);
            return validate(child);
        });
    case Token::Array:
        return for_each_element(slot, validate);
    // The text is unescaped only to test it and then dropped; max_string_bytes plays no part here.
    case Token::String: {
        std::string_view text;
        code = on(slot, [&](auto& value) { return value.get_string().get(text); });
        break;
    }
    case Token::Bool: {
        bool flag = false;
        code = on(slot, [&](auto& value) { return value.get_bool().get(flag); });
        break;
    }
    case Token::Null: {
        bool is_null = false;
        code = on(slot, [&](auto& value) { return value.is_null().get(is_null); });
        // token_at already took this value for a null, so a plain false means that the text is not
        // the literal. Without this a misspelt null would pass.
        if (!code && !is_null)
            code = simdjson::N_ATOM_ERROR;
        break;
    }
    case Token::Number: {
        double number = 0;
        code = on(slot, [&](auto& value) { return value.get_double().get(number); });
        break;
    }
    case Token::Other:
        code = simdjson::TAPE_ERROR;
        break;
    }
    return code ? Result<void>(value_error(slot, code)) : Result<void>();
}

// Whatever a callback left unread is checked now, when the options ask for it.
Result<void> finish(Slot& slot)
{
    // Under Unread::Skipped an untouched value is left to simdjson, which passes over it on the
    // way to the next one.
    if (slot.consumed || !checks_unread(slot))
        return {};
    return validate(slot);
}

// Finds members of an object being built: by scanning while it is small, through a hash index after.
class MemberIndex {
public:
    // The returned pointer leads into the object itself, so it must be used before another member
    // is added.
    Value* find(Object& object, std::string_view key)
    {
        if (object.size() <= SCAN_LIMIT)
            return object.find(key);
        // An empty map means that it was not built yet. The first search with 33 members enters
        // all 33; from then on added keeps it complete.
        if (m_positions.empty()) {
            for (size_t position = 0; position < object.size(); ++position)
                m_positions.emplace(object.begin()[position].key, position);
        }
        const auto found = m_positions.find(key);
        return found == m_positions.end() ? nullptr : &object.begin()[found->second].value;
    }
    void added(const Object& object)
    {
        // Must run after push_back, as it enters the object's last member. While the map is empty
        // there is nothing to update, because find will enter all members when it builds it; under
        // KeepAll find is not called and the map stays empty.
        if (!m_positions.empty())
            m_positions.emplace(object.end()[-1].key, object.size() - 1);
    }

private:
    static constexpr size_t SCAN_LIMIT = 32;
    // is_transparent, together with std::equal_to<>, lets find look up a string_view without
    // building a std::string.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view> {}(key); }
    };
    // Holds copies of the keys and positions instead of pointers, so entries stay right if the
    // object moves its members while growing.
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> m_positions;
};

// Declared ahead because objects and arrays call it for their contents, which in turn may be
// objects and arrays.
Result<Value> build(Slot& slot);

Result<Value> build_object(Slot& slot)
{
    Object members;
    MemberIndex index;
    const ReadOptions& options = *slot.text->options;
    auto walked = for_each_member(slot, [&](const Key& key, ondemand::field& field) -> Result<void> {
        if (key.text.size() > options.max_string_bytes)
            return Error("key longer than " + std::to_string(options.max_string_bytes) + " bytes"
                + at_place(*slot.text, key.at));
        Slot child = child_of(slot, field.value(), Place::Member, key.text);
        // The value is read before the search for a duplicate, so a fault inside a repeated member
        // is reported ahead of the repetition.
        Value value = ORVILAN_TRY(build(child));
        Value* existing = options.duplicates == Duplicates::KeepAll ? nullptr : index.find(members, key.text);
        // With KeepLast, {"a":1,"b":2,"a":3} becomes a = 3, b = 2: the new value takes over the
        // first one's position.
        if (existing) {
            if (options.duplicates == Duplicates::Refuse)
                return Error("duplicate key " + quoted(key.text) + at_place(*slot.text, key.at));
            *existing = std::move(value);
            return {};
        }
        members.push_back(std::string(key.text), std::move(value));
        index.added(members);
        return {};
    });
    if (!walked)
        return std::move(walked).error();
    return Value(std::move(members));
}

Result<Value> build_array(Slot& slot)
{
    Array elements;
    auto walked = for_each_element(slot, [&elements](Slot& element) -> Result<void> {
        elements.push_back(ORVILAN_TRY(build(element)));
        return {};
    });
    if (!walked)
        return std::move(walked).error();
    return Value(std::move(elements));
}

Result<Value> build_number(Slot& slot)
{
    ondemand::number_type type {};
    if (const error_code code = on(slot, [&](auto& value) { return value.get_number_type().get(type); }))
        return value_error(slot, code);
    // 42 stays an int64_t, 9223372036854775808 is one too large for that and becomes a uint64_t,
    // and 2.0 goes on to the double read. An integer read that fails falls through to it as well.
    if (type == ondemand::number_type::signed_integer) {
        int64_t number = 0;
        if (!on(slot, [&](auto& value) { return value.get_int64().get(number); }))
            return Value(number);
    } else if (type == ondemand::number_type::unsigned_integer) {
        uint64_t number = 0;
        if (!on(slot, [&](auto& value) { return value.get_uint64().get(number); }))
            return Value(number);
    }
    // Fractions, and integers too large for 64 bits, become f64.
    double number = 0;
    if (const error_code code = on(slot, [&](auto& value) { return value.get_double().get(number); }))
        return value_error(slot, code);
    return Value(number);
}

Result<Value> build(Slot& slot)
{
    slot.consumed = true;
    switch (token_at(start_of(slot))) {
    case Token::Object:
        return build_object(slot);
    case Token::Array:
        return build_array(slot);
    case Token::String:
        return Value(std::string(ORVILAN_TRY(string_of(slot))));
    case Token::Number:
        return build_number(slot);
    case Token::Bool: {
        bool flag = false;
        if (const error_code code = on(slot, [&](auto& value) { return value.get_bool().get(flag); }))
            return value_error(slot, code);
        return Value(flag);
    }
    case Token::Null:
    case Token::Other:
        break;
    }
    // validate accepts only the exact null literal and turns Token::Other into an error, so the
    // empty Value below is reached for a real null alone.
    ORVILAN_TRY(validate(slot));
    return Value();
}

// The target is left as it was when the read failed. The two types may differ: a string_view
// assigned to a std::string copies the bytes out of simdjson's buffer.
template <typename T, typename U> Result<void> assign(T& out, Result<U> read)
{
    if (!read)
        return std::move(read).error();
    out = std::move(*read);
    return {};
}

Result<void> check_end(const Text& text)
{
    const char* at = nullptr;
    const error_code code = text.document->current_location().get(at);
    // Here the failure is the good case: no token is left after the root. For {} x the call
    // succeeds instead and points at the x.
    if (code == simdjson::OUT_OF_BOUNDS)
        return {};
    if (code)
        return structure_error(text, code, text.begin);
    return Error("unexpected text after the JSON value" + at_place(text, at));
}

// The text of the value at `slot`, once simdjson has read past it.
std::string_view span_to_next_token(const Slot& slot)
{
    // The last value of a text has no token after it, so the end of the text is the limit. In [1 ,
    // 2] the token after 1 is the comma, which gives "1 " and, trimmed, 1.
    const char* end = slot.text->end;
    const char* next = nullptr;
    if (!slot.text->document->current_location().get(next))
        end = next;
    return trim_end(std::string_view(start_of(slot), size_t(end - start_of(slot))));
}

} // namespace

// Length and prefix together settle keys of up to 8 bytes, so version needs no memcmp, while
// monitor_uuid has its last 4 bytes compared. The length is needed as well, since zero padding
// makes a short key look like one that ends in zero bytes.
[[gnu::always_inline]] inline int Fields::find(std::string_view key, uint64_t prefix) const
{
    for (size_t index = 0; index < m_count; ++index) {
        if (m_lengths[index] != key.size() || m_prefixes[index] != prefix)
            continue;
        if (key.size() <= sizeof prefix
            || std::memcmp(key.data() + 8, m_bindings[index].key + 8, key.size() - 8) == 0)
            return int(index);
    }
    return -1;
}

Kind Reader::kind() const
{
    switch (token_at(start_of(*m_slot))) {
    case Token::Object:
        return Kind::Object;
    case Token::Array:
        return Kind::Array;
    case Token::String:
        return Kind::String;
    case Token::Bool:
        return Kind::Bool;
    case Token::Number:
        return is_integer_token(start_of(*m_slot)) ? Kind::Integer : Kind::Fraction;
    case Token::Null:
    case Token::Other:
        break;
    }
    return Kind::Null;
}

Result<bool> Reader::take_null()
{
    Slot& slot = *m_slot;
    if (token_at(start_of(slot)) != Token::Null)
        return false;
    // A token that only begins like null fails here instead of coming back as false. When the
    // answer is false the value is still unread, and the same Reader can go on to read it.
    ORVILAN_TRY(validate(slot));
    return true;
}

Result<bool> Reader::boolean()
{
    Slot& slot = *m_slot;
    slot.consumed = true;
    bool flag = false;
    if (const error_code code = on(slot, [&](auto& value) { return value.get_bool().get(flag); }))
        return read_error(slot, code, "true or false");
    return flag;
}

Result<int64_t> Reader::integer()
{
    return integer_between(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

Result<uint64_t> Reader::unsigned_integer()
{
    return unsigned_up_to(std::numeric_limits<uint64_t>::max());
}

Result<int64_t> Reader::integer_between(int64_t min, int64_t max)
{
    Slot& slot = *m_slot;
    slot.consumed = true;
    int64_t number = 0;
    const error_code code = on(slot, [&](auto& value) { return value.get_int64().get(number); });
    // simdjson answers INCORRECT_TYPE both for a string and for an integer beyond int64_t. Looking
    // at the token separates them, so 9223372036854775808 gets the range message and "x" the type
    // message.
    if (code == simdjson::INCORRECT_TYPE && is_integer_token(start_of(slot)))
        return range_error(slot, min, max);
    if (code)
        return read_error(slot, code, "an integer");
    if (number < min || number > max)
        return range_error(slot, min, max);
    return number;
}

Result<uint64_t> Reader::unsigned_up_to(uint64_t max)
{
    Slot& slot = *m_slot;
    slot.consumed = true;
    uint64_t number = 0;
    const error_code code = on(slot, [&](auto& value) { return value.get_uint64().get(number); });
    if (code == simdjson::INCORRECT_TYPE && is_integer_token(start_of(slot))) {
        // simdjson refuses -0 as unsigned; it is zero all the same.
        int64_t negative = 0;
        // The failed unsigned read did not move the cursor, so the token can be read again as
        // signed. For -5 this gives a nonzero number and the range error follows.
        if (!on(slot, [&](auto& value) { return value.get_int64().get(negative); }) && negative == 0)
            return uint64_t(0);
        return range_error(slot, uint64_t(0), max);
    }
    if (code)
        return read_error(slot, code, "an integer");
    if (number > max)
        return range_error(slot, uint64_t(0), max);
    return number;
}

Result<double> Reader::number()
{
    Slot& slot = *m_slot;
    slot.consumed = true;
    double number = 0;
    if (const error_code code = on(slot, [&](auto& value) { return value.get_double().get(number); }))
        return read_error(slot, code, "a number");
    return number;
}

Result<std::string> Reader::string()
{
    return std::string(ORVILAN_TRY(string_of(*m_slot)));
}

Result<std::string_view> Reader::string_view()
{
    return string_of(*m_slot);
}

Result<RawJson> Reader::raw()
{
    Slot& slot = *m_slot;
    const Token token = token_at(start_of(slot));
    const bool container = token == Token::Object || token == Token::Array;
    // Validating moves the cursor to the token after the value, which span_to_next_token relies
    // on. Scalars take this way even under Unread::Skipped; containers are then passed over by
    // simdjson's raw_json without a look inside.
    if (checks_unread(slot) || !container) {
        ORVILAN_TRY(validate(slot));
        return RawJson { std::string(span_to_next_token(slot)) };
    }
    // Set by hand, as this path does not go through validate or a walker.
    slot.consumed = true;
    std::string_view text;
    error_code code = simdjson::SUCCESS;
    if (token == Token::Object) {
        ondemand::object object;
        code = on(slot, [&](auto& value) { return value.get_object().get(object); });
        if (!code)
            code = object.raw_json().get(text);
    } else {
        ondemand::array array;
        code = on(slot, [&](auto& value) { return value.get_array().get(array); });
        if (!code)
            code = array.raw_json().get(text);
    }
    if (code)
        return value_error(slot, code);
    return RawJson { std::string(trim_end(text)) };
}

Result<Value> Reader::value()
{
    return build(*m_slot);
}

Result<void> Reader::object(const Fields& fields)
{
    Slot& slot = *m_slot;
    // Values may be passed over only if no callback wants them, their keys are not refused and
    // unread values need no check.
    const bool skip_others = !fields.m_others && !fields.m_refuse_others && !checks_unread(slot);
    // One bit for each declared key, which fits because Fields::CAPACITY is 32. Raising that limit
    // needs a wider type here and in the shifts below.
    uint32_t seen = 0;
    auto walked = for_each_member(slot, [&](const Key& key, ondemand::field& field) -> Result<void> {
        const int index = fields.find(key.text, key.prefix);
        if (index < 0 && skip_others)
            return {}; // simdjson passes over the value
        Slot child = child_of(slot, field.value(), Place::Member, key.text);
        Reader reader(child);
        if (index >= 0) {
            // The key declared sixth has index 5 and bit 0x20. A second sighting is refused
            // whatever ReadOptions::duplicates says.
            const uint32_t bit = uint32_t(1) << index;
            if (seen & bit)
                return Error("duplicate key " + quoted(key.text) + at_place(*slot.text, key.at));
            seen |= bit;
            const Fields::Binding& binding = fields.m_bindings[index];
            ORVILAN_TRY(binding.read(binding.storage, reader));
        } else if (fields.m_others) {
            // Tested before refuse_others, so the callback gets the unknown keys when both are
            // set.
            ORVILAN_TRY(fields.m_others(fields.m_others_storage, key.text, reader));
        } else if (fields.m_refuse_others) {
            return Error("unknown key " + quoted(key.text) + at_place(*slot.text, key.at));
        }
        // Covers a callback that returned without reading its value, and undeclared keys that are
        // to be checked.
        return finish(child);
    });
    if (!walked)
        return walked;
    // Runs after the whole object was walked, so targets may already be written when this fails.
    // The first missing key in order of declaration is the one reported.
    for (size_t index = 0; index < fields.m_count; ++index) {
        const Fields::Binding& binding = fields.m_bindings[index];
        if (binding.presence == Fields::Presence::Required && !(seen & (uint32_t(1) << index)))
            return Error("missing key " + quoted(std::string_view(binding.key, fields.m_lengths[index]))
                + container(slot.place, slot.key) + at_place(*slot.text, start_of(slot)));
    }
    return {};
}

Result<void> Reader::elements_with(detail::Visit visit)
{
    return for_each_element(*m_slot, [visit](Slot& element) -> Result<void> {
        ORVILAN_TRY(visit.call(visit.callable, Reader(element)));
        return finish(element);
    });
}

Result<void> Reader::read(bool& out)
{
    return assign(out, boolean());
}

Result<void> Reader::read(double& out)
{
    return assign(out, number());
}

Result<void> Reader::read(float& out)
{
    const double number = ORVILAN_TRY(this->number());
    // 1e39 is a finite double but larger than FLT_MAX, about 3.4e38, and converting it to float
    // would be undefined behaviour.
    if (std::isfinite(number) && std::fabs(number) > double(FLT_MAX))
        return type_error(*m_slot, "a number within the range of a 32-bit float");
    out = float(number);
    return {};
}

Result<void> Reader::read(std::string& out)
{
    // Uses string_of instead of string(), so the text is copied once, straight into the target.
    return assign(out, string_of(*m_slot));
}

Result<void> Reader::read(std::string_view& out)
{
    return assign(out, string_of(*m_slot));
}

Result<void> Reader::read(RawJson& out)
{
    return assign(out, raw());
}

Result<void> Reader::read(Value& out)
{
    return assign(out, value());
}

Error Reader::error(std::string_view message) const
{
    // Also works after the value was read, because the start of a value does not move with the
    // cursor.
    return Error(std::string(message) + at_place(*m_slot->text, start_of(*m_slot)));
}

std::string_view Reader::key() const
{
    // An element's Slot may hold the key of its array for use in messages; the test on place keeps
    // that key from being taken for its own.
    return m_slot->place == Place::Member ? m_slot->key : std::string_view();
}

namespace {

// Reads the document `text.document` through `visit`, then refuses text after its value.
Result<void> read_root(Text& text, detail::Visit visit)
{
    ondemand::document& document = *text.document;
    Slot root { .text = &text, .root = &document, .place = Place::Root, .depth = 0 };
    ORVILAN_TRY(visit.call(visit.callable, detail::Access::reader(root)));
    // With nothing read, the cursor still stands at the root, and check_end would report the root
    // value itself as unexpected text.
    if (!root.consumed && !checks_unread(root))
        return {};
    ORVILAN_TRY(finish(root));
    return check_end(text);
}

// The sentence for a failed `parser.iterate()` over the text.
Error iterate_error(error_code code, const Text& text)
{
    // iterate returns a code without a position. For faults in the bytes the place comes from
    // first_fault, for a text without a value it is the end, and for the rest the start.
    const char* at = text.begin;
    if (code == simdjson::UTF8_ERROR || code == simdjson::UNESCAPED_CHARS
        || code == simdjson::UNCLOSED_STRING)
        at = first_fault(text);
    else if (code == simdjson::EMPTY)
        at = text.end;
    return Error(std::string(problem(code)) + at_place(text, at));
}

// Parses `length` bytes at `bytes`, which stay readable for SIMDJSON_PADDING bytes more.
Result<void> read_padded(ondemand::parser& parser, const char* bytes, size_t length, size_t first_line,
    const ReadOptions& options, detail::Visit visit)
{
    ondemand::document document;
    // The range ends at length, without the padding, so places and spans stay within the caller's
    // text.
    Text text { { bytes, bytes + length, first_line }, &options, &document };
    if (const error_code code
        = parser.iterate(bytes, length, length + simdjson::SIMDJSON_PADDING).get(document))
        return iterate_error(code, text);
    return read_root(text, visit);
}

} // namespace

Result<void> detail::read_with(std::string_view bytes, Visit visit, const ReadOptions& options)
{
    // Copies the text and adds the padding simdjson needs. The copy and the parser go away on
    // return, and string views given to the visitor go with them.
    const simdjson::padded_string padded(bytes);
    ondemand::parser parser;
    return read_padded(parser, padded.data(), padded.size(), 1, options, visit);
}

Result<void> read_object(std::string_view text, const Fields& fields, const ReadOptions& options)
{
    return read(
        text, [&fields](Reader root) { return root.object(fields); }, options);
}

Result<Value> parse(std::string_view text, const ReadOptions& options)
{
    Value value;
    // A failure returns here, so a partly built tree is not handed out.
    ORVILAN_TRY(read(
        text, [&value](Reader root) { return root.read(value); }, options));
    return value;
}

// Kept from one line to the next, so the parser and the copy reuse the memory they have already
// grown to.
struct detail::LineParser::State {
    ondemand::parser parser;
    /// A copy of a line that ends too near the end of the caller's buffer.
    std::string padded;
};

detail::LineParser::LineParser()
    : m_state(std::make_unique<State>())
{
}

// Defined here because destroying the State needs its full definition.
detail::LineParser::~LineParser() = default;

Result<void> detail::LineParser::read(
    std::string_view line, size_t readable, size_t number, const ReadOptions& options, Visit visit)
{
    const char* bytes = line.data();
    // simdjson may load bytes past the end of the line, so a line of 100 bytes is read in place
    // only if 100 + SIMDJSON_PADDING bytes are readable from its start. Otherwise it is copied,
    // and the next copied line overwrites that copy.
    if (readable < line.size() + simdjson::SIMDJSON_PADDING) {
        m_state->padded.assign(line);
        m_state->padded.resize(line.size() + simdjson::SIMDJSON_PADDING, ' ');
        bytes = m_state->padded.data();
    }
    // The length passed is the line's own, so padding or the lines that follow in the buffer are
    // not parsed as part of it.
    return read_padded(m_state->parser, bytes, line.size(), number, options, visit);
}

} // namespace platform::json
