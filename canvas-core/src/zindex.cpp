/*
 * Steps base-62 stacking keys so that a new one fits before, after or between existing ones
 * without touching the others. The integer part moves by increment and decrement; where no whole
 * step fits, midpoint supplies fraction digits instead. Byte order is stacking order because the
 * alphabet ascends in ASCII and a higher head letter means a higher integer. The code relies on
 * the two rules parse enforces: no fraction ends in '0', and the smallest integer does not stand
 * alone.
 */
#include "orvilan_canvas_core/zindex.hpp"

#include <algorithm>
#include <cassert>

namespace orvilan_canvas_core::zindex {

namespace {

constexpr std::string_view ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t LONGEST_INTEGER = 27;

bool is_lower(char c)
{
    return c >= 'a' && c <= 'z';
}
bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}
bool is_digit(char c)
{
    return (c >= '0' && c <= '9') || is_lower(c) || is_upper(c);
}

uint8_t digit_value(char c)
{
    return static_cast<uint8_t>(ALPHABET.find(c));
}

// The length counts the head: 'a' gives 2 and 'z' 27, 'Z' gives 2 and 'A' 27, so integers grow
// longer in both directions away from "a0". The head must be a letter.
size_t integer_length(char head)
{
    if (is_lower(head))
        return static_cast<size_t>(head - 'a') + 2;
    return static_cast<size_t>('Z' - head) + 2;
}

const std::string& smallest_integer()
{
    static const std::string smallest = "A" + std::string(LONGEST_INTEGER - 1, '0');
    return smallest;
}

// Digit before c in the alphabet; c is not '0'.
char previous_digit(char c)
{
    return ALPHABET[ALPHABET.find(c) - 1];
}
char next_digit(char c)
{
    return ALPHABET[ALPHABET.find(c) + 1];
}

// Borrows from the right: "a1" gives "a0", "b00" the shorter "az", "a0" gives "Zz", and "Z0" the
// longer "Yzz". The smallest integer must not be passed in, as no head letter precedes 'A'.
std::string decrement(std::string_view integer)
{
    std::string result(integer);
    for (size_t i = result.size() - 1; i >= 1; --i) {
        if (result[i] != '0') {
            result[i] = previous_digit(result[i]);
            return result;
        }
        result[i] = 'z';
    }
    char head = result[0];
    if (is_lower(head)) {
        if (result.size() < 3)
            return "Zz";
        return std::string(1, static_cast<char>(head - 1)) + std::string(result.size() - 2, 'z');
    }
    return std::string(1, static_cast<char>(head - 1)) + std::string(result.size(), 'z');
}

// Length of the common run of b with a (a's missing digits count as 0).
size_t common_prefix(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    size_t n = 0;
    while (n < b.size() && b[n] == (n < a.size() ? a[n] : 0))
        ++n;
    return n;
}

} // namespace

ZKey::ZKey()
    : m_text("a0")
{
}

ZKey::ZKey(std::string text)
    : m_text(std::move(text))
{
}

std::optional<ZKey> ZKey::parse(std::string_view text)
{
    if (text.empty() || !(is_lower(text[0]) || is_upper(text[0])))
        return std::nullopt;
    size_t length = integer_length(text[0]);
    if (text.size() < length)
        return std::nullopt;
    if (!std::all_of(text.begin() + 1, text.end(), is_digit))
        return std::nullopt;
    // A trailing zero would leave no room: nothing sorts between "a0" and "a00".
    if (text.size() > length && text.back() == '0')
        return std::nullopt;
    // Nothing sorts below this integer on its own, so before() could not answer for it.
    if (text == smallest_integer())
        return std::nullopt;
    return ZKey(std::string(text));
}

ZKey ZKey::build(std::string_view integer, std::span<const uint8_t> digits)
{
    std::string text(integer);
    for (uint8_t d : digits) {
        assert(d < ALPHABET.size() && "fraction digit out of range");
        text.push_back(ALPHABET[d]);
    }
    return ZKey(std::move(text));
}

std::string_view ZKey::integer() const
{
    return std::string_view(m_text).substr(0, integer_length(m_text[0]));
}

Digits ZKey::fraction() const
{
    Digits digits;
    for (char c : std::string_view(m_text).substr(integer().size()))
        digits.push_back(digit_value(c));
    return digits;
}

ZKey ZKey::after() const
{
    if (auto next = increment(integer()))
        return ZKey(std::move(*next));
    Digits f = fraction();
    return build(integer(), midpoint(f, std::nullopt));
}

ZKey ZKey::before() const
{
    std::string_view whole = integer();
    Digits f = fraction();
    // Dropping the fraction is enough to go lower: "a1V" gives "a1".
    if (!f.empty()) {
        if (whole == smallest_integer())
            return build(whole, midpoint({}, std::span<const uint8_t>(f)));
        return ZKey(std::string(whole));
    }
    std::string lower = decrement(whole);
    // The bare smallest integer is not a key, so it gets the fraction 'V', digit 31, the middle of
    // the 62.
    if (lower == smallest_integer())
        return build(lower, midpoint({}, std::nullopt));
    return ZKey(std::move(lower));
}

std::optional<ZKey> ZKey::between(const ZKey* lower, const ZKey* upper)
{
    if (!lower && !upper)
        return ZKey();
    if (!lower)
        return upper->before();
    if (!upper)
        return lower->after();
    if (*lower >= *upper)
        return std::nullopt;
    Digits fa = lower->fraction();
    if (lower->integer() == upper->integer()) {
        Digits fb = upper->fraction();
        return build(lower->integer(), midpoint(fa, std::span<const uint8_t>(fb)));
    }
    // Between "a0" and "a1V" the next integer "a1" fits. Between "a0" and "a1" it does not, so the
    // lower integer gets a fraction: "a0V".
    if (auto next = increment(lower->integer()); next && std::string_view(*next) < upper->text())
        return ZKey(std::move(*next));
    return build(lower->integer(), midpoint(fa, std::nullopt));
}

std::optional<std::string> increment(std::string_view integer)
{
    std::string result(integer);
    for (size_t i = result.size() - 1; i >= 1; --i) {
        if (result[i] != 'z') {
            result[i] = next_digit(result[i]);
            return result;
        }
        result[i] = '0';
    }
    char head = result[0];
    if (is_lower(head)) {
        if (result.size() >= LONGEST_INTEGER)
            return std::nullopt;
        return std::string(1, static_cast<char>(head + 1)) + std::string(result.size(), '0');
    }
    if (result.size() < 3)
        return "a0";
    return std::string(1, static_cast<char>(head + 1)) + std::string(result.size() - 2, '0');
}

Digits midpoint(std::span<const uint8_t> a, std::optional<std::span<const uint8_t>> b)
{
    Digits result;
    while (b && !b->empty()) {
        size_t n = common_prefix(a, *b);
        if (n == 0)
            break;
        result.insert(result.end(), b->begin(), b->begin() + static_cast<ptrdiff_t>(n));
        a = a.subspan(std::min(n, a.size()));
        b = b->subspan(n);
    }
    // An upper bound consumed whole cannot follow from a < b; treat it as open rather than loop.
    if (b && b->empty())
        b.reset();
    while (true) {
        int da = a.empty() ? 0 : a[0];
        int db = b ? (*b)[0] : 62;
        if (db - da > 1) {
            result.push_back(static_cast<uint8_t>(da + (db - da) / 2));
            return result;
        }
        // For adjacent digits, b's digit alone already sorts below a longer b: between [1] and [2,
        // 5] lies [2].
        if (b && b->size() > 1) {
            result.push_back(static_cast<uint8_t>(db));
            return result;
        }
        // Keeping a's digit puts the result below b whatever follows, so the upper bound can open:
        // between [] and [1] the digits become 0, then 31.
        result.push_back(static_cast<uint8_t>(da));
        if (!a.empty())
            a = a.subspan(1);
        b.reset();
    }
}

} // namespace orvilan_canvas_core::zindex
