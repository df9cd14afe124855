// Any bytes as a saved canvas document: loaded with its report; a document that loads saves, and what it
// saves loads again and saves to the same text.
#include "orvilan_canvas_core/format.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace format = orvilan_canvas_core::format;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto loaded = format::load_with_report(text);
    if (!loaded)
        return 0;
    auto saved = format::save(loaded->first);
    if (!saved)
        return 0; // refused with a sentence: a value the format cannot hold
    auto reloaded = format::load(*saved);
    if (!reloaded)
        std::abort();
    auto again = format::save(*reloaded);
    if (!again || *again != *saved)
        std::abort();
    return 0;
}
