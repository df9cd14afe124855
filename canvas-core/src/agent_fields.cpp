// Reading one field of an agent's request: type, range and text hygiene, with the sentence the agent
// gets back for each fault.
#include "orvilan_canvas_core/agent.hpp"
#include "orvilan_canvas_core/agent_detail.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvilan_canvas_core::agent {

namespace {

using detail::joined;
using detail::said;

// Checks the JSON kind before any conversion, so a number written as text, such as "12", is
// refused by Fields::number.
bool is_number(const json::Value& value)
{
    return value.kind() == json::Kind::Integer || value.kind() == json::Kind::Fraction;
}

// Changes ASCII capitals only. The cast to char would lose larger values, so same_word turns away
// characters from 0x80 up before calling this.
char lower_ascii(char32_t c)
{
    return c >= U'A' && c <= U'Z' ? static_cast<char>(c - U'A' + U'a') : static_cast<char>(c);
}

// Compares without regard to ASCII case. Lengths can be compared directly, characters against
// bytes, because the words are ASCII; "RECT" matches "rect".
bool same_word(std::u32string_view given, std::string_view word)
{
    if (given.size() != word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char32_t c = given[i];
        if (c >= 0x80) // the words are ASCII
            return false;
        if (lower_ascii(c) != lower_ascii(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

} // namespace

// Rounds to one decimal and drops a zero fraction: 12.34 gives "12.3" and 12.04 gives "12". It
// accepts any double, so a sentence can be built from it without checking first.
std::string worded(double value)
{
    double r = std::round(value * 10.0) / 10.0;
    if (std::isnan(r))
        return "0";
    // Infinities are sent here too and end at the integer limits below. The bounds are tested
    // before the cast because converting a double outside the int64_t range is undefined. Going
    // through an integer also turns -0.0, as from -0.04, into "0".
    if (!std::isfinite(r) || r == std::trunc(r)) {
        if (r >= 9223372036854775807.0)
            return std::to_string(std::numeric_limits<int64_t>::max());
        if (r <= -9223372036854775808.0)
            return std::to_string(std::numeric_limits<int64_t>::min());
        return std::to_string(static_cast<int64_t>(r));
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", r);
    return buffer;
}

std::string place(const Rect& r)
{
    return text::fill("x {} y {} w {} h {}", { worded(r.x), worded(r.y), worded(r.w), worded(r.h) });
}

// Keeps a pointer to the object, not a copy, so the parsed arguments must outlive the reader. The
// label, such as "items[2]", opens the refusals so the agent knows which item to mend.
Fields::Fields(std::string label, const json::Object& object)
    : m_label(std::move(label))
    , m_object(&object)
{
}

// An explicit null counts as not given. The other readers go through here, so they all treat {"w":
// null} like a missing w.
const json::Value* Fields::get(std::string_view key) const
{
    const json::Value* value = m_object->find(key);
    return value && !value->is_null() ? value : nullptr;
}

// Three outcomes: an error, an empty optional for a missing field, or the cleaned text. An empty
// string counts as given, which lets a change tell "make it empty" from "leave it".
Result<std::optional<std::string>> Fields::text(std::string_view key, size_t max) const
{
    const json::Value* value = get(key);
    if (!value)
        return std::optional<std::string> {};
    const std::string* raw = value->as_string();
    if (!raw)
        return said("{}.{} is not text.", { m_label, key });
    // Cleaning comes before counting, so the limit applies to what would be kept, and the count in
    // the refusal is that of the cleaned text.
    std::string cleaned = text::clean_lines(*raw, true);
    size_t count = text::count(cleaned);
    if (count > max)
        return said("{}.{} has {} characters: {} at most.",
            { m_label, key, std::to_string(count), std::to_string(max) });
    return std::optional(std::move(cleaned));
}

// A name must fit on one line: tabs and line breaks become spaces and the ends are trimmed, so
// "a\nb" becomes "a b". The length is checked before trimming. A blank name comes back as an empty
// string, not as missing.
Result<std::optional<std::string>> Fields::name(std::string_view key) const
{
    auto read = text(key, MAX_NAME);
    if (!read || !*read)
        return read;
    std::u32string chars = text::decode(**read);
    for (char32_t& c : chars)
        if (c == U'\t' || c == U'\n')
            c = U' ';
    return std::optional(text::encode(text::trimmed(std::u32string_view(chars))));
}

// Accepts integers and fractions. Non-finite values are refused here, so the clamps and range
// checks of the callers never meet NaN, which passes such comparisons unnoticed.
Result<std::optional<double>> Fields::number(std::string_view key) const
{
    const json::Value* value = get(key);
    if (!value)
        return std::optional<double> {};
    auto number = is_number(*value) ? value->as_f64() : std::nullopt;
    if (!number || !std::isfinite(*number))
        return said("{}.{} is not a number.", { m_label, key });
    return number;
}

// A coordinate or a distance, limited in both directions; exactly FARTHEST still passes. The
// sentence spells the limit as a literal, so the two have to change together.
Result<std::optional<double>> Fields::place(std::string_view key) const
{
    auto read = number(key);
    if (read && *read && std::abs(**read) > FARTHEST)
        return said(
            "{}.{} is {}: farther than {} from the origin.", { m_label, key, worded(**read), "1000000" });
    return read;
}

// For a coordinate that can't be left out: it has the range check of place, and a missing or null
// field becomes an error instead of an empty optional.
Result<double> Fields::needed(std::string_view key) const
{
    auto read = place(key);
    if (!read)
        return std::move(read).error();
    if (!*read)
        return said("{} has no {}.", { m_label, key });
    return **read;
}

// Both limits are allowed, so 0 passes. Raising a small side to what a node needs is left to
// rect_of, which knows the node's minimum size.
Result<std::optional<double>> Fields::side(std::string_view key) const
{
    auto read = number(key);
    if (read && *read && (**read < 0.0 || **read > WIDEST))
        return said("{}.{} is {}: a side is between 0 and {}.", { m_label, key, worded(**read), "20000" });
    return read;
}

// Returns the entry of the list, not the agent's spelling: " Rect " comes back as "rect", and
// callers can compare with == against lower-case words. The view points into the list's text, so
// that text must outlive it.
Result<std::optional<std::string_view>> Fields::word(
    std::string_view key, std::span<const std::string_view> words) const
{
    const json::Value* value = get(key);
    if (!value)
        return std::optional<std::string_view> {};
    if (const std::string* raw = value->as_string()) {
        std::u32string chars = text::decode(*raw);
        std::u32string_view given = text::trimmed(std::u32string_view(chars));
        for (std::string_view word : words)
            if (same_word(given, word))
                return std::optional(word);
    }
    return said("{}.{} is not one of: {}.", { m_label, key, joined(words) });
}

// Keeps three cases apart: an empty ColorChange means not given, one holding an empty color means
// "none", and one holding a color sets it. Callers therefore test the outer value before they
// assign the inner one.
Result<ColorChange> Fields::color(std::string_view key) const
{
    const json::Value* value = get(key);
    if (!value)
        return ColorChange {};
    if (const std::string* raw = value->as_string()) {
        std::u32string chars = text::decode(*raw);
        std::u32string_view given = text::trimmed(std::u32string_view(chars));
        if (same_word(given, "none"))
            return ColorChange { std::optional<Color> {} };
        std::string ascii = text::encode(given);
        // The # is required here, so text without it is refused whatever Color::parse would make
        // of it.
        if (ascii.starts_with('#'))
            if (auto color = Color::parse(ascii))
                return ColorChange { color };
    }
    return said(
        "{}.{} is not a color: write \"#rgb\", \"#rrggbb\" or \"#rrggbbaa\", or \"none\".", { m_label, key });
}

// Reads a reference to a node, either an existing id or the name of an item in the same call. Ids
// may come as the integer 12 or as "12", "[12]" or "+12", since the listing shows them in
// brackets. Whether the node exists is not looked at here.
Result<std::optional<Target>> Fields::target(std::string_view key) const
{
    const json::Value* value = get(key);
    if (!value)
        return std::optional<Target> {};
    if (value->kind() == json::Kind::Integer) {
        auto id = value->as_u64();
        // 0 is not accepted as an id: as an integer it falls through to the refusal.
        if (id && *id != 0)
            return std::optional(Target { NodeId { *id }, {} });
    } else if (const std::string* raw = value->as_string()) {
        std::string name = text::trimmed(*raw);
        if (!name.empty()) {
            std::string_view digits = name;
            while (digits.starts_with('['))
                digits.remove_prefix(1);
            while (digits.ends_with(']'))
                digits.remove_suffix(1);
            // std::from_chars takes no leading plus, so it is removed first.
            if (digits.starts_with('+'))
                digits.remove_prefix(1);
            uint64_t id = 0;
            bool all_digits = !digits.empty()
                && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (all_digits) {
                auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
                // Digits too large for 64 bits, and "0", don't make an id and are passed on as a
                // name. create_of refuses names made of digits, so such a target can't match an
                // item's name.
                if (fault == std::errc() && end == digits.data() + digits.size() && id != 0)
                    return std::optional(Target { NodeId { id }, {} });
            }
            // The name keeps its brackets or plus sign; those were stripped from a view used for
            // the digit test alone.
            return std::optional(Target { {}, std::move(name) });
        }
    }
    return said("{}.{} names no node: give an id, or the name of an item of this call.", { m_label, key });
}

// Reads "id" through target and so accepts the same spellings, but a name is refused: moves and
// changes work on nodes that already exist.
Result<std::optional<NodeId>> Fields::id() const
{
    auto read = target("id");
    if (!read)
        return std::move(read).error();
    if (!*read)
        return std::optional<NodeId> {};
    if (!(*read)->is_id())
        return said("{}.{} is not a node's id: canvas_describe has the ids.", { m_label, "id" });
    return std::optional((*read)->id);
}

// Refuses the first key that isn't in the list and names the allowed ones, so a misspelled field
// is reported instead of being silently ignored. It looks at the keys themselves: an unknown key
// is refused even when its value is null.
Result<void> Fields::only(std::string_view what, std::span<const std::string_view> keys) const
{
    for (const json::Member& member : *m_object)
        if (std::find(keys.begin(), keys.end(), member.key) == keys.end())
            return said("{}: {} has no \"{}\". It takes: {}.", { m_label, what, member.key, joined(keys) });
    return {};
}

} // namespace orvilan_canvas_core::agent
