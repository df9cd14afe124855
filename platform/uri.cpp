/*
 * Splits a URI by cutting pieces off a shrinking view of the text and copying each accepted piece
 * into the result. The scheme goes first, then the fragment and the query from the right, then the
 * authority, and what is left is the path. That order matters, because each cut relies on the
 * earlier ones having removed the delimiters that could mislead it. Each piece is checked against
 * its own set of characters, and the first failure ends the whole parse without a partial result.
 */
#include "platform/uri.hpp"

#include <cstdint>

namespace platform::uri {
namespace {

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_unreserved(char c)
{
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_sub_delim(char c)
{
    constexpr std::string_view SUB_DELIMS = "!$&'()*+,;=";
    return SUB_DELIMS.find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a "%" escape.
bool all_allowed(std::string_view text, std::string_view extra)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: "%4" fails because 0 + 2 reaches its size
            // of 2, while "%41" passes. Testing the bound first keeps the two reads in range.
            if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!is_unreserved(c) && !is_sub_delim(c) && extra.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

bool valid_scheme(std::string_view scheme)
{
    if (scheme.empty() || !is_alpha(scheme.front()))
        return false;
    for (char c : scheme) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// The inside of "[...]": an IPv6 address or an "v" future form; the caller's IP parser decides the rest.
bool valid_ip_literal(std::string_view inside)
{
    if (inside.empty())
        return false;
    if (inside.front() == 'v' || inside.front() == 'V')
        return all_allowed(inside.substr(1), ":");
    for (char c : inside) {
        if (!is_hex(c) && c != ':' && c != '.')
            return false;
    }
    return true;
}

std::optional<Authority> parse_authority(std::string_view text)
{
    Authority authority;
    // Cutting at the last "@" leaves an earlier one in the user information, where it is not
    // allowed, so "a@b@host" is rejected.
    if (auto at = text.rfind('@'); at != std::string_view::npos) {
        std::string_view user_info = text.substr(0, at);
        if (!all_allowed(user_info, ":"))
            return std::nullopt;
        authority.user_info = std::string(user_info);
        text.remove_prefix(at + 1);
    }
    std::string_view host;
    // An IP literal holds colons of its own, so its end is found by the bracket before a port is
    // looked for.
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos || !valid_ip_literal(text.substr(1, close - 1)))
            return std::nullopt;
        host = text.substr(0, close + 1);
        text.remove_prefix(close + 1);
        if (!text.empty() && text.front() != ':')
            return std::nullopt;
    } else {
        // With "a:b:80" the host becomes "a:b" and fails the check, since no colon is allowed
        // outside brackets.
        auto colon = text.rfind(':');
        host = text.substr(0, colon == std::string_view::npos ? text.size() : colon);
        if (!all_allowed(host, ""))
            return std::nullopt;
        text.remove_prefix(host.size());
    }
    authority.host = std::string(host);
    if (!text.empty()) {
        // Both branches leave either nothing or a text starting with ":", so dropping one
        // character leaves the digits. No numeric range is checked.
        std::string_view port = text.substr(1);
        for (char c : port) {
            if (!is_digit(c))
                return std::nullopt;
        }
        authority.port = std::string(port);
    }
    return authority;
}

} // namespace

std::optional<Uri> parse(std::string_view text)
{
    Uri uri;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon)))
        return std::nullopt;
    uri.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);

    // The fragment goes before the query because it may itself contain "?": in "x:p#a?b" there is
    // no query.
    if (auto hash = text.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = text.substr(hash + 1);
        if (!all_allowed(fragment, ":@/?"))
            return std::nullopt;
        uri.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    if (auto question = text.find('?'); question != std::string_view::npos) {
        std::string_view query = text.substr(question + 1);
        if (!all_allowed(query, ":@/?"))
            return std::nullopt;
        uri.query = std::string(query);
        text = text.substr(0, question);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        auto slash = text.find('/');
        auto authority
            = parse_authority(text.substr(0, slash == std::string_view::npos ? text.size() : slash));
        if (!authority)
            return std::nullopt;
        uri.authority = std::move(*authority);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    if (!all_allowed(text, ":@/"))
        return std::nullopt;
    uri.path = std::string(text);
    return uri;
}

} // namespace platform::uri
