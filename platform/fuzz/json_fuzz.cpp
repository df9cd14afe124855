// Any bytes through the strict reader (typed fields, arrays, every duplicate and unread policy), the open
// value and the JSON Lines reader; a document that parses must write and parse back to the same value.
#include "platform/json/lines.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json = platform::json;

namespace {

// Targets of several types for one typed read, so that one document can exercise the conversion to
// each of them.
struct Record {
    std::string name;
    std::optional<int64_t> count;
    double ratio = 0;
    bool flag = false;
    std::vector<uint32_t> sizes;
    std::optional<json::RawJson> raw;
    json::Value rest;
};

// Keeps the error and discards the value, because the element and line callbacks return
// `Result<void>`.
Result<void> drop(Result<json::Value> value)
{
    if (!value)
        return std::move(value).error();
    return {};
}

// Spreads one input byte over the options; the choices share bits, so they are not independent.
// For 0xc5 (197) the depth limit is 1 + 5 = 6, the string limit is 64, the duplicate policy is
// number 2 and unread members are skipped.
json::ReadOptions options_from(uint8_t choice)
{
    json::ReadOptions options;
    options.max_depth = 1 + choice % 64;
    options.max_string_bytes = (choice & 0x40) ? 64 : options.max_string_bytes;
    options.duplicates = json::Duplicates(choice % 3);
    options.unread = (choice & 0x80) ? json::Unread::Skipped : json::Unread::Checked;
    return options;
}

// The outcome is ignored, since refusing a document is a valid answer here. The field targets are
// bound by reference and must outlive the `json::read` call.
void read_record(std::string_view text, const json::ReadOptions& options)
{
    Record record;
    (void)json::read(
        text,
        [&](json::Reader root) {
            return root.object(json::Fields()
                                   .field("name", record.name)
                                   .optional("count", record.count)
                                   .optional("ratio", record.ratio)
                                   .optional("flag", record.flag)
                                   .optional("sizes", record.sizes)
                                   .optional("raw", record.raw)
                                   .optional("rest", record.rest)
                                   .optional("items", [&](json::Reader items) {
                                       return items.elements([&](json::Reader item) {
                                           std::string_view view;
                                           // Tries the element as a string first; when that fails,
                                           // the same element is read again as an open value,
                                           // whose error, if any, becomes the result.
                                           if (item.read(view))
                                               return Result<void>();
                                           return drop(item.value());
                                       });
                                   }));
        },
        options);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte selects the options and the document starts at the second, so a seed for this
    // target needs one leading option byte.
    const json::ReadOptions options = options_from(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    read_record(text, options);

    if (Result<json::Value> value = json::parse(text, options)) {
        for (json::Layout layout : { json::Layout::Compact, json::Layout::Pretty }) {
            Result<std::string> written = json::write(*value, layout);
            if (!written)
                continue; // a non-finite number or the like: refused, not a crash
            json::ReadOptions again = options;
            // Lifts the string limit and keeps duplicates, so neither can make the second parse
            // refuse or alter what the first accepted. The depth limit stays as it was.
            again.max_string_bytes = std::numeric_limits<size_t>::max();
            again.duplicates = json::Duplicates::KeepAll;
            Result<json::Value> reread = json::parse(*written, again);
            // Aborting is how the fuzzer learns of a failure; a written text that no longer parses
            // counts as much as one that gives a different value.
            if (!reread || !(*reread == *value))
                std::abort();
        }
    }

    // Runs on the same text even when it did not parse as a single document.
    json::LineReader lines(options);
    (void)lines.read(
        text, [](json::Reader line) { return drop(line.value()); }, json::LastLine::Read);
    return 0;
}
