// The web-address rules of the browser cards: what typed text opens, which addresses a card may show,
// and what counts as local or secure. Pure text functions: they never fail on any input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace canvas::browser::address {

/// The search page that text which is not an address goes to; the query follows, encoded.
inline constexpr std::string_view SEARCH_PREFIX = "https://www.google.com/search?q=";

struct HostPort {
    /// A slice of the input; a bracketed IPv6 host keeps its brackets.
    std::string_view host;
    std::optional<uint16_t> port;
};

/// What the address field opens for typed text: an address, a search address, or nothing (empty, or
/// longer than 8192 bytes once trimmed).
std::optional<std::string> resolve(std::string_view typed);
std::string search(std::string_view query);
/// The text after a leading "http://" or "https://" (any case).
std::optional<std::string_view> strip_web_scheme(std::string_view text);
/// Host and port of an address without its scheme; user information before the last "@" is skipped.
std::optional<HostPort> host_port(std::string_view text);
bool looks_like_host(std::string_view host, bool port_given);
bool is_ipv4(std::string_view host);
bool is_local_machine(std::string_view host);
/// This machine, or the local network (private IPv4, single labels, .local and .test).
bool is_local(std::string_view host);
/// Whether a browser card may show the address at all.
bool allowed(std::string_view address);
/// The lower-cased host of a web address, brackets removed.
std::optional<std::string> host_of(std::string_view address);
bool is_secure(std::string_view address);
/// The address field's text.
std::string shown(std::string_view address);

/// A plain decimal ("+" allowed, leading zeros allowed) no greater than `max`.
std::optional<uint64_t> plain_decimal(std::string_view text, uint64_t max);
/// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);
/// Unicode white space removed from both ends.
std::string_view trim(std::string_view text);
bool has_white_space(std::string_view text);

} // namespace canvas::browser::address
