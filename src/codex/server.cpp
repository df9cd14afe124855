/*
 * Checks text and URLs before they are used as App Server endpoints. Each check stops at its first
 * broken rule and returns one sentence for it. Nothing is rewritten: trimming works on a view, so
 * text accepted with white space around it still has that white space afterwards. No host name is
 * looked up, which leaves only literal addresses able to pass as loopback. The remote check
 * applies the bounded text rule first and parses the URL only after that.
 */
#include "codex/server.hpp"

#include "codex/unicode.hpp"
#include "platform/uri.hpp"

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <string>

namespace codex::server {
namespace {

constexpr size_t REMOTE_URL_LIMIT = 2048;

// Refuses the control ranges on both sides of printable ASCII: 0x7E passes, 0x7F to 0x9F fail,
// 0xA0 passes.
bool is_printable(char32_t c)
{
    return c >= 0x20 && (c < 0x7F || c >= 0xA0);
}

std::string_view trim_white_space(std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        unicode::Utf8Char c = unicode::decode_at(text, start);
        if (!unicode::is_white_space(c.code_point))
            break;
        start += c.length;
    }
    size_t end = text.size();
    while (end > start) {
        // Steps back from the last byte to the start of its character, so that white space of
        // several bytes is decoded whole.
        size_t previous = end - 1;
        while (previous > start && !unicode::is_boundary_byte(text[previous]))
            --previous;
        if (!unicode::is_white_space(unicode::decode_at(text, previous).code_point))
            break;
        end = previous;
    }
    return text.substr(start, end - start);
}

bool is_loopback_address(std::string host)
{
    // inet_pton takes an IPv6 address without brackets, so "[::1]" has to become "::1" first.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::array<unsigned char, 16> address {};
    if (inet_pton(AF_INET, host.c_str(), address.data()) == 1)
        return address[0] == 127;
    if (inet_pton(AF_INET6, host.c_str(), address.data()) != 1)
        return false;
    constexpr std::array<unsigned char, 16> LOOPBACK { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    return address == LOOPBACK;
}

} // namespace

Result<void> validate_bounded_text(std::string_view text, size_t limit, std::string_view name)
{
    std::string_view trimmed = trim_white_space(text);
    bool valid = !trimmed.empty() && trimmed.size() <= limit;
    for (size_t offset = 0; valid && offset < trimmed.size();) {
        unicode::Utf8Char c = unicode::decode_at(trimmed, offset);
        valid = is_printable(c.code_point);
        offset += c.length;
    }
    if (valid)
        return {};
    return Error(
        std::string(name) + " must be non-empty, printable, and at most " + std::to_string(limit) + " bytes");
}

Result<void> validate_local_ws_url(std::string_view text)
{
    auto uri = platform::uri::parse(text);
    if (!uri)
        return Error("owned App Server endpoint is invalid");
    if (uri->scheme != "ws")
        return Error("the owned App Server must use ws:// on loopback");
    if (!uri->authority)
        return Error("the owned App Server endpoint must include a host");
    // The name "localhost" is refused here too, being neither an IPv4 nor an IPv6 literal.
    if (!is_loopback_address(uri->authority->host))
        return Error("plaintext WebSockets are permitted only on loopback");
    return {};
}

Result<void> validate_remote_wss_url(std::string_view text)
{
    ORVILAN_TRY(validate_bounded_text(text, REMOTE_URL_LIMIT, "remote WSS endpoint"));
    auto uri = platform::uri::parse(text);
    if (!uri)
        return Error("remote App Server endpoint must be a valid WSS URL");
    if (uri->scheme != "wss")
        return Error("remote App Server endpoints must use trusted wss:// TLS");
    if (!uri->authority)
        return Error("remote App Server endpoint must include a host");
    if (uri->authority->user_info || uri->query)
        return Error("remote App Server endpoints must not embed credentials or query parameters");
    return {};
}

} // namespace codex::server
