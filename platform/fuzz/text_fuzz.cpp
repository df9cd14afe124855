// Any bytes through the small text parsers: RFC 3339 times and absolute URIs.
#include "platform/time.hpp"
#include "platform/uri.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)platform::time::parse_rfc3339(text);
    (void)platform::uri::parse(text);
    return 0;
}
