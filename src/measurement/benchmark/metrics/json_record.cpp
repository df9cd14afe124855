/*
 * Turns a table of fields into a strict reading of one JSON record. The read_record template in
 * the header builds that table with callbacks bound to the target's members, and read_fields picks
 * the callback to run by position for an array or by key for an object. Values are stored as they
 * are met, so a failed read can leave the target partly filled.
 */
#include "measurement/benchmark/metrics/json_record.hpp"

#include "platform/quote.hpp"

namespace metrics::json_record {
namespace {

std::string place_of(const Reader& reader)
{
    std::string_view key = reader.key();
    return key.empty() ? std::string() : " for " + quoted(key);
}

std::string length_error(size_t found, std::string_view name, size_t expected)
{
    return "invalid length " + std::to_string(found) + ", expected struct " + std::string(name) + " with "
        + std::to_string(expected) + " elements";
}

} // namespace

Error fixed_length_error(const Reader& reader, size_t found, size_t expected)
{
    return reader.error("invalid length " + std::to_string(found) + ", expected an array of length "
        + std::to_string(expected) + place_of(reader));
}

Result<void> read_fields(Reader reader, std::string_view name, std::span<const Field> fields)
{
    const platform::json::Kind kind = reader.kind();
    if (kind == platform::json::Kind::Array) {
        size_t index = 0;
        ORVILAN_TRY(reader.elements([&](Reader element) -> Result<void> {
            // Surplus elements are counted but not read, so 7 elements for 5 fields are reported
            // as length 7.
            const size_t at = index++;
            if (at < fields.size())
                return fields[at].read(element);
            return {};
        }));
        if (index != fields.size())
            return reader.error(length_error(index, name, fields.size()) + place_of(reader));
        return {};
    }
    if (kind != platform::json::Kind::Object)
        return reader.error("expected struct " + std::string(name) + place_of(reader));

    std::vector<bool> seen(fields.size(), false);
    ORVILAN_TRY(reader.object(
        platform::json::Fields().others([&](std::string_view key, Reader value) -> Result<void> {
            for (size_t at = 0; at < fields.size(); ++at) {
                if (fields[at].key != key)
                    continue;
                // Tested before the read, so a repeated key cannot overwrite the value already
                // stored.
                if (seen[at])
                    return value.error("duplicate field " + quoted(key) + " in struct " + std::string(name));
                seen[at] = true;
                return fields[at].read(value);
            }
            return {};
        })));
    // Reports the first gap in table order. The callback of an absent optional field never runs,
    // so its target keeps its earlier value.
    for (size_t at = 0; at < fields.size(); ++at) {
        if (fields[at].required && !seen[at])
            return reader.error("missing field " + quoted(fields[at].key) + " in struct " + std::string(name)
                + place_of(reader));
    }
    return {};
}

} // namespace metrics::json_record
