// Any bytes as an address: typed into a browser card's address field, and given to browser_open by an
// agent. What either opens must be an address the card may show, resolving it again must change nothing,
// and the agents' blocked list must judge the very host the card goes to.
#include "canvas/access.hpp"
#include "canvas/browser/address.hpp"
#include "canvas/browser/request.hpp"

#include "platform/fuzz/seeds.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace address = canvas::browser::address;
namespace grants = canvas::access;

namespace {

std::vector<std::string> seeds()
{
    return {
        "example.com",
        "  https://Example.COM:8443/a?b=1#c  ",
        "http://user:pw@localhost:3000/",
        "[::1]:8080/x",
        "https://[2001:db8::1]/",
        "192.168.1.20:5173",
        "127.0.0.1.example.com",
        "what is a monad",
        "about:blank",
        "ABOUT:BLANK",
        "intranet:80",
        "caf\xc3\xa9.fr",
        "\xe3\x80\x80https://example.org\xe3\x80\x80",
        "HTTPS://ads.example/",
        "https://ads.example.:443/",
        "blob:https://example.com/1234",
        "javascript:alert(1)",
        "file:///etc/passwd",
    };
}

// The card goes to `opened`: when its host is a well-formed name, the blocked list must judge that name,
// read from the address exactly as from the name alone.
void judged_as_opened(std::string_view opened)
{
    if (!address::allowed(opened))
        std::abort();
    auto rest = address::strip_web_scheme(address::trim(opened));
    auto parts = rest ? address::host_port(*rest) : std::nullopt;
    if (!parts || !address::looks_like_host(parts->host, parts->port.has_value()))
        return;
    auto judged = grants::host_of(opened);
    auto alone = grants::host_of("http://" + std::string(parts->host));
    if (!judged || judged != alone)
        std::abort();
    grants::Access rules;
    rules.blocked = { *judged };
    if (!rules.allows(grants::Who::Other, grants::Right::Act, opened))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string_view trimmed = address::trim(text);
    if (address::trim(trimmed) != trimmed)
        std::abort();

    if (auto opened = address::resolve(text)) {
        if (!address::allowed(*opened))
            std::abort();
        if (opened->size() <= 8192 && address::resolve(*opened) != opened)
            std::abort();
        if (address::strip_web_scheme(*opened))
            judged_as_opened(*opened);
    }

    if (auto opened = canvas::browser::agent::web_address(text))
        judged_as_opened(*opened);

    (void)address::is_secure(text);
    (void)address::shown(text);
    if (auto parts = address::host_port(text))
        (void)address::is_local(parts->host);
    return 0;
}
