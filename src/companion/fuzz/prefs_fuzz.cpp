// Any bytes as the companion's "ide-companion.json" or the cable's "cable.json": a file that reads gives
// values that are written so that they read back the same, and a file we write is never read-only.
#include "companion/avatar/prefs.hpp"
#include "companion/cable/prefs.hpp"

#include "platform/fuzz/seeds.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> seeds()
{
    return {
        avatar::prefs::serialise({ true, false }),
        cable::prefs::serialise({ true }),
        R"({"version": 2, "hidden": true, "large": true})",
        R"({"version": 1, "enabled": true, "other": [1, {"x": null}]})",
    };
}

template <typename Loaded, typename Parse, typename Serialise>
void round_trip(std::string_view text, Parse parse, Serialise serialise)
{
    std::optional<Loaded> read = parse(text);
    if (!read)
        return;
    std::optional<Loaded> again = parse(serialise(read->prefs));
    if (!again || again->read_only || !(again->prefs == read->prefs))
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
    round_trip<avatar::prefs::Loaded>(text, avatar::prefs::parse, avatar::prefs::serialise);
    round_trip<cable::prefs::Loaded>(text, cable::prefs::parse, cable::prefs::serialise);
    return 0;
}
