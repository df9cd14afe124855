/*
 * Turns a Value into JSON text, compact or indented. write first walks the tree to estimate the
 * length and reserves it, then Writer walks it again, appending to one string that take finally
 * moves out. Writer::value chooses by kind and recurses through array and object, passing a depth
 * that only affects indentation. The error raised here is for a string or key that is not valid
 * UTF-8.
 */
#include "platform/json/writer.hpp"

#include "platform/json/utf8_detail.hpp"
#include "platform/quote.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::json {

namespace {

class Writer {
public:
    explicit Writer(Layout layout)
        : m_pretty(layout == Layout::Pretty)
    {
    }

    Result<void> value(const Value& value, size_t depth);
    void reserve(size_t bytes) { m_out.reserve(bytes); }
    // Moves the text out, so it is the last call on a Writer.
    std::string take() { return std::move(m_out); }

private:
    Result<void> array(const Array& array, size_t depth);
    Result<void> object(const Object& object, size_t depth);
    Result<void> string(std::string_view text);
    void fraction(double number);
    void break_line(size_t depth)
    {
        // The compact layout gets nothing; in the pretty one, depth 2 gives a newline and four
        // spaces.
        if (!m_pretty)
            return;
        m_out += '\n';
        m_out.append(2 * depth, ' ');
    }

    std::string m_out;
    bool m_pretty;
};

Result<void> Writer::value(const Value& value, size_t depth)
{
    switch (value.kind()) {
    case Kind::Null:
        m_out += "null";
        return {};
    case Kind::Bool:
        m_out += *value.as_bool() ? "true" : "false";
        return {};
    case Kind::Integer:
        // as_i64 gives nothing only for integers above INT64_MAX, such as 9223372036854775808, and
        // those are sure to be in as_u64.
        if (auto number = value.as_i64())
            m_out += std::to_string(*number);
        else
            m_out += std::to_string(*value.as_u64());
        return {};
    case Kind::Fraction:
        fraction(*value.as_f64());
        return {};
    case Kind::String:
        return string(*value.as_string());
    case Kind::Array:
        return array(*value.as_array(), depth);
    case Kind::Object:
        return object(*value.as_object(), depth);
    }
    return {};
}

Result<void> Writer::array(const Array& array, size_t depth)
{
    m_out += '[';
    for (size_t index = 0; index < array.size(); ++index) {
        if (index > 0)
            m_out += ',';
        break_line(depth + 1);
        ORVILAN_TRY(value(array[index], depth + 1));
    }
    // An empty array stays "[]" in both layouts; otherwise the bracket returns to the depth of the
    // array itself.
    if (!array.empty())
        break_line(depth);
    m_out += ']';
    return {};
}

Result<void> Writer::object(const Object& object, size_t depth)
{
    m_out += '{';
    bool first = true;
    // Members are written in stored order and without a check for repeated keys.
    for (const Member& member : object) {
        if (!first)
            m_out += ',';
        first = false;
        break_line(depth + 1);
        // Keys need the same escaping and UTF-8 check as string values.
        ORVILAN_TRY(string(member.key));
        m_out += m_pretty ? ": " : ":";
        ORVILAN_TRY(value(member.value, depth + 1));
    }
    if (!object.empty())
        break_line(depth);
    m_out += '}';
    return {};
}

bool needs_escape(unsigned char byte)
{
    return byte < 0x20 || byte == '"' || byte == '\\';
}

Result<void> Writer::string(std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    const auto* cursor = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = cursor + text.size();
    m_out += '"';
    while (cursor < end) {
        const auto* run = cursor;
        // Plain ASCII is gathered into a run and appended at once; the run ends at a byte to
        // escape or at the start of a longer UTF-8 sequence, and may be empty.
        while (cursor < end && *cursor < 0x80 && !needs_escape(*cursor))
            ++cursor;
        m_out.append(reinterpret_cast<const char*>(run), size_t(cursor - run));
        if (cursor == end)
            break;
        if (*cursor >= 0x80) {
            const size_t length = detail::utf8_sequence_length(cursor, end);
            if (length == 0)
                return Error(quoted(text) + " is not valid UTF-8");
            m_out.append(reinterpret_cast<const char*>(cursor), length);
            cursor += length;
            continue;
        }
        switch (const unsigned char byte = *cursor++) {
        case '"':
            m_out += "\\\"";
            break;
        case '\\':
            m_out += "\\\\";
            break;
        case '\b':
            m_out += "\\b";
            break;
        case '\f':
            m_out += "\\f";
            break;
        case '\n':
            m_out += "\\n";
            break;
        case '\r':
            m_out += "\\r";
            break;
        case '\t':
            m_out += "\\t";
            break;
        default:
            m_out += "\\u00";
            m_out += HEX[byte >> 4];
            m_out += HEX[byte & 0xF];
        }
    }
    m_out += '"';
    return {};
}

void Writer::fraction(double number)
{
    // JSON has no form for NaN or infinity, so these become null and will not read back as
    // numbers.
    if (!std::isfinite(number)) {
        m_out += "null";
        return;
    }
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, number);
    const std::string_view digits(text, size_t(written.ptr - text));
    const size_t exponent = digits.find('e');
    if (exponent == std::string_view::npos) {
        m_out += digits;
        // Without this suffix a whole number would read back as an Integer: 1280.0 comes out of
        // to_chars as "1280" and is written "1280.0". A form with an exponent already reads as a
        // fraction.
        if (digits.find('.') == std::string_view::npos)
            m_out += ".0";
        return;
    }
    // to_chars writes the exponent as printf does (1e+300, 1e-07); the shortest form drops the plus sign
    // and the leading zeros.
    m_out += digits.substr(0, exponent + 1);
    // From here 1e+300 becomes 1e300 and 1e-07 becomes 1e-7.
    std::string_view power = digits.substr(exponent + 1);
    if (power.front() == '+')
        power.remove_prefix(1);
    else if (power.front() == '-')
        m_out += '-', power.remove_prefix(1);
    // The min keeps the last digit even if all were zeros: find_first_not_of then gives npos, and
    // "00" would become "0".
    m_out += power.substr(std::min(power.find_first_not_of('0'), power.size() - 1));
}

size_t digit_count(uint64_t number)
{
    // Starts at 1 because zero also takes a digit; 120 is divided twice and gives 3.
    size_t digits = 1;
    while (number >= 10)
        number /= 10, ++digits;
    return digits;
}

// A guess of the text's length that leans high (escapes aside): one allocation then holds a large
// document, where growing by doubling copies it over and over and touches twice the memory.
size_t estimated_size(const Value& value, size_t depth, bool pretty)
{
    // The comma and, when pretty, the line break and indentation before each element or member.
    const size_t separator = pretty ? 2 + 2 * (depth + 1) : 1;
    // The line break and indentation before the closing bracket, counted for empty containers too
    // although they get none.
    const size_t closing = pretty ? 1 + 2 * depth : 0;
    switch (value.kind()) {
    case Kind::Null:
    case Kind::Bool:
        // The length of "false", the longest of the three words.
        return 5;
    case Kind::Integer:
        // One more for a sign, present or not. The negation is done unsigned because the lowest
        // int64_t has no positive counterpart: it gives 9223372036854775808, 19 digits.
        if (auto number = value.as_i64())
            return 1 + digit_count(*number < 0 ? 0 - uint64_t(*number) : uint64_t(*number));
        return digit_count(*value.as_u64());
    case Kind::Fraction:
        return 24; // "-2.2250738585072014e-308"
    case Kind::String:
        // The two quotes are counted but escapes are not, so text with many of them can outgrow
        // the estimate; the output string then just grows.
        return value.as_string()->size() + 2;
    case Kind::Array: {
        // Two for the brackets. A pretty [1] at depth 0 gives 2 + 1, then 4 for the separator and
        // 2 for the number: 9, where the text takes 7.
        size_t size = 2 + closing;
        for (const Value& element : *value.as_array())
            size += separator + estimated_size(element, depth + 1, pretty);
        return size;
    }
    case Kind::Object: {
        size_t size = 2 + closing;
        // The 4 is for the key's quotes, the colon and the space after it, which the compact
        // layout leaves out.
        for (const Member& member : *value.as_object())
            size += separator + member.key.size() + 4 + estimated_size(member.value, depth + 1, pretty);
        return size;
    }
    }
    return 0;
}

} // namespace

Result<std::string> write(const Value& value, Layout layout)
{
    Writer writer(layout);
    // Only a capacity: a wrong estimate costs memory or another allocation, never correctness of
    // the text.
    writer.reserve(estimated_size(value, 0, layout == Layout::Pretty));
    ORVILAN_TRY(writer.value(value, 0));
    return writer.take();
}

} // namespace platform::json
