/*
 * Turns what is typed in an address field into an address to load or a web search, and answers
 * questions about addresses: which host they name, whether they may be loaded, whether they stay
 * on this machine. `resolve` trims the text, takes off a web scheme if there is one, lets
 * `host_port` cut out the host and port, and falls back to `search` when the result does not read
 * as a host. No state is kept between calls. `trim` and `strip_web_scheme` return views into the
 * caller's text, which must outlive them.
 */
#include "canvas/browser/address.hpp"

#include "orvilan_canvas_core/text.hpp"

#include <cstddef>

#include <unicode/uchar.h>

namespace canvas::browser::address {

namespace {

// The defaults are the answer for a broken sequence: U+FFFD, one byte long, so a walk still
// advances.
struct Scalar {
    char32_t value = 0xfffd;
    size_t size = 1;
};

// One scalar at `at`; a broken sequence reads as one U+FFFD byte, so every input is walked to its end.
Scalar addr_scalar_at(std::string_view text, size_t at)
{
    // Needs `at < text.size()`. The cast matters because `char` may be signed, and bytes from 0x80
    // up would then compare as negative.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return { lead, 1 };
    // A stray continuation byte (0x80 to 0xBF) gets size 0 and is turned down below, as is a
    // sequence cut off by the end of the text.
    size_t size = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (size == 0 || size > 4 || at + size > text.size())
        return {};
    // The shift leaves only the lead byte's payload bits. For C3 A9: 0xC3 & 0x1F is 3, then (3 <<
    // 6) | 0x29 gives 0xE9, "é".
    char32_t value = lead & (0x7f >> size);
    for (size_t i = 1; i < size; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return {};
        value = (value << 6) | (byte(at + i) & 0x3f);
    }
    return { value, size };
}

bool addr_ascii_alnum(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Unicode letters and digits: the Alphabetic property or a numeric general category.
bool addr_letter_or_digit(char32_t c)
{
    if (c < 0x80)
        return addr_ascii_alnum(c);
    auto code = UChar32(c);
    int8_t category = u_charType(code);
    return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER
        || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// True for empty text, so the caller checks the length itself.
bool addr_ascii_letters(std::string_view text)
{
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// `prefix` must already be lower case, since only `text` is folded.
bool addr_starts_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

bool addr_equals_nocase(std::string_view text, std::string_view other)
{
    return text.size() == other.size() && ascii_lower(text) == other;
}

// A backslash ends it too: the web engine reads it as a slash in http and https addresses.
std::string_view addr_authority(std::string_view text)
{
    return text.substr(0, text.find_first_of("/\\?#"));
}

// Takes the brackets off an IPv6 literal, "[::1]" to "::1"; other hosts come back unchanged.
std::string_view addr_unbracket(std::string_view host)
{
    while (!host.empty() && (host.front() == '[' || host.front() == ']'))
        host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']'))
        host.remove_suffix(1);
    return host;
}

std::string_view addr_skip_leading_space(std::string_view text)
{
    while (!text.empty()) {
        Scalar s = addr_scalar_at(text, 0);
        if (!orvilan_canvas_core::text::is_white_space(s.value))
            break;
        text.remove_prefix(s.size);
    }
    return text;
}

} // namespace

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text)
{
    text = addr_skip_leading_space(text);
    // Walk forward so that the end is cut at a scalar boundary.
    size_t end = 0;
    // `end` moves only past scalars that are not white space, so inner spaces stay: "a b " is cut
    // after "b", at 3.
    for (size_t at = 0; at < text.size();) {
        Scalar s = addr_scalar_at(text, at);
        at += s.size;
        if (!orvilan_canvas_core::text::is_white_space(s.value))
            end = at;
    }
    return text.substr(0, end);
}

bool has_white_space(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        Scalar s = addr_scalar_at(text, at);
        if (orvilan_canvas_core::text::is_white_space(s.value))
            return true;
        at += s.size;
    }
    return false;
}

// `max` is inclusive and must be at least 9, because `max - digit` is unsigned. One leading plus
// and leading zeros are accepted; an empty text or a lone plus is not a number.
std::optional<uint64_t> plain_decimal(std::string_view text, uint64_t max)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so `value` never passes `max` or overflows. With max 255 and
        // value 25, digit 5 gives 250 / 10 = 25 and passes, while digit 6 gives 249 / 10 = 24 and
        // fails.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::string_view> strip_web_scheme(std::string_view text)
{
    if (addr_starts_nocase(text, "https://"))
        return text.substr(8);
    if (addr_starts_nocase(text, "http://"))
        return text.substr(7);
    return std::nullopt;
}

std::optional<HostPort> host_port(std::string_view text)
{
    std::string_view part = addr_authority(text);
    // User information goes up to the last "@": "a@b@host:80" leaves "host:80". The authority is
    // cut first, so an "@" in a path or query does not count.
    if (size_t at = part.rfind('@'); at != std::string_view::npos)
        part = part.substr(at + 1);
    auto port_of = [](std::string_view digits) -> std::optional<uint16_t> {
        auto value = plain_decimal(digits, 65535);
        return value ? std::optional<uint16_t>(uint16_t(*value)) : std::nullopt;
    };
    // The colons inside an IPv6 literal are not port separators, so the closing bracket is found
    // first. "[::1]:8080" gives host "[::1]", brackets kept, and port 8080.
    if (!part.empty() && part.front() == '[') {
        size_t close = part.find(']', 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        HostPort result { part.substr(0, close + 1), std::nullopt };
        std::string_view rest = part.substr(close + 1);
        if (rest.empty())
            return result;
        if (rest.front() != ':')
            return std::nullopt;
        result.port = port_of(rest.substr(1));
        if (!result.port)
            return std::nullopt;
        return result;
    }
    size_t colon = part.rfind(':');
    if (colon == std::string_view::npos)
        return HostPort { part, std::nullopt };
    // A colon with no valid port after it fails the whole parse, so "host:" and "host:70000" give
    // nothing.
    auto port = port_of(part.substr(colon + 1));
    if (!port)
        return std::nullopt;
    return HostPort { part.substr(0, colon), port };
}

bool is_ipv4(std::string_view host)
{
    int parts = 0;
    while (true) {
        // Without a further dot, `dot` is npos and the substring is the whole remainder, the last
        // part.
        size_t dot = host.find('.');
        if (!plain_decimal(host.substr(0, dot), 255))
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// Decides whether text typed without a scheme is a host or words to search for.
bool looks_like_host(std::string_view host, bool port_given)
{
    if (host.empty())
        return false;
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']';
    for (size_t start = 0;;) {
        size_t dot = host.find('.', start);
        std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        // Turns down leading, trailing and doubled dots.
        if (label.empty())
            return false;
        for (size_t at = 0; at < label.size();) {
            Scalar s = addr_scalar_at(label, at);
            if (s.value != '-' && !addr_letter_or_digit(s.value))
                return false;
            at += s.size;
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (addr_equals_nocase(host, "localhost"))
        return true;
    // A single word is a search unless a port shows it is meant as a host: "router" against
    // "router:8080".
    if (host.find('.') == std::string_view::npos)
        return port_given;
    if (is_ipv4(host))
        return true;
    // The last label needs two or more ASCII letters, so "example.com" passes and "3.14" does not.
    std::string_view last = host.substr(host.rfind('.') + 1);
    return last.size() >= 2 && addr_ascii_letters(last);
}

bool is_local_machine(std::string_view host)
{
    std::string_view rest = addr_unbracket(host);
    std::string lower = ascii_lower(rest);
    if (lower == "localhost" || lower.ends_with(".localhost"))
        return true;
    if (rest == "::1")
        return true;
    // Only a real loopback address: "127.0.0.1.example.com" is someone else's host.
    return rest.starts_with("127.") && is_ipv4(rest);
}

// Wider than `is_local_machine`: it also takes in names of the local network and private IPv4
// ranges. `resolve` uses it to choose http over https.
bool is_local(std::string_view host)
{
    if (is_local_machine(host))
        return true;
    std::string lower = ascii_lower(host);
    if (lower.ends_with(".test") || lower.ends_with(".local"))
        return true;
    if (lower.find('.') == std::string::npos)
        return true;
    if (!is_ipv4(lower))
        return false;
    std::string_view view = lower;
    size_t dot1 = view.find('.');
    size_t dot2 = view.find('.', dot1 + 1);
    uint64_t first = *plain_decimal(view.substr(0, dot1), 255);
    uint64_t second = *plain_decimal(view.substr(dot1 + 1, dot2 - dot1 - 1), 255);
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

std::string search(std::string_view query)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out(SEARCH_PREFIX);
    for (char c : query) {
        // Encoding goes byte by byte, and the unsigned value keeps both `HEX` indexes within 0 to
        // 15. "a b&é" becomes "a+b%26%C3%A9".
        auto byte = static_cast<unsigned char>(c);
        if (addr_ascii_alnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        }
    }
    return out;
}

std::optional<std::string> resolve(std::string_view typed)
{
    std::string_view text = trim(typed);
    if (text.empty() || text.size() > 8192)
        return std::nullopt;
    if (addr_equals_nocase(text, "about:blank"))
        return std::string("about:blank");
    if (auto rest = strip_web_scheme(text)) {
        auto parts = host_port(*rest);
        if (!parts || parts->host.empty() || has_white_space(text))
            return search(text);
        return std::string(text);
    }
    if (has_white_space(text) || addr_authority(text).find('@') != std::string_view::npos)
        return search(text);
    // Other schemes end up as searches here, because what follows their colon is no port:
    // "mailto:x" fails to parse.
    auto parts = host_port(text);
    if (!parts || !looks_like_host(parts->host, parts->port.has_value()))
        return search(text);
    return std::string(is_local(parts->host) ? "http://" : "https://") + std::string(text);
}

// A list of what may load; anything else, such as "file:" or "javascript:", is refused.
// "about:blank" must match whole or be followed by "#".
bool allowed(std::string_view address)
{
    std::string rest = ascii_lower(addr_skip_leading_space(address));
    if (rest.empty())
        return false;
    return rest.starts_with("http://") || rest.starts_with("https://") || rest == "about:blank"
        || rest.starts_with("about:blank#") || rest.starts_with("about:srcdoc")
        || rest.starts_with("blob:http://") || rest.starts_with("blob:https://");
}

std::optional<std::string> host_of(std::string_view address)
{
    auto rest = strip_web_scheme(trim(address));
    if (!rest)
        return std::nullopt;
    auto parts = host_port(*rest);
    if (!parts || parts->host.empty())
        return std::nullopt;
    return ascii_lower(addr_unbracket(parts->host));
}

bool is_secure(std::string_view address)
{
    if (addr_starts_nocase(addr_skip_leading_space(address), "https://"))
        return true;
    auto host = host_of(address);
    return host && is_local_machine(*host);
}

// A blank page shows as an empty field.
std::string shown(std::string_view address)
{
    return addr_equals_nocase(address, "about:blank") ? std::string() : std::string(address);
}

} // namespace canvas::browser::address
