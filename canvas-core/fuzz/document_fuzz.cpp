// Any bytes as a saved canvas document: loaded with its report; a document that loads saves, and what it
// saves loads again and saves the same members. Their top-level order may differ: taking out one of the
// format's own keys moves the last unknown key into its place, as saved files always had it.
#include "orvilan_canvas_core/format.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace format = orvilan_canvas_core::format;
namespace json = platform::json;

namespace {

std::vector<std::pair<std::string, std::string>> members_of(std::string_view text)
{
    auto value = json::parse(text, { .duplicates = json::Duplicates::KeepAll });
    if (!value || !value->as_object())
        std::abort();
    std::vector<std::pair<std::string, std::string>> members;
    for (const json::Member& member : *value->as_object())
        members.emplace_back(member.key, json::write(member.value).value_or("?"));
    std::sort(members.begin(), members.end());
    return members;
}

} // namespace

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
    if (!again || members_of(*again) != members_of(*saved))
        std::abort();
    return 0;
}
