/*
 * Reads one stored record in either of two shapes, matching array values to members by position
 * and object values by key; each value goes to its member's own `read`.
 */
#include "wire/json_record.hpp"

#include "platform/quote.hpp"

#include <string>

namespace json = platform::json;

namespace codex::json_record {

Result<void> read(json::Reader reader, std::span<const Member> members)
{
    if (reader.kind() == json::Kind::Array) {
        size_t index = 0;
        ORVILAN_TRY(reader.elements([&](json::Reader element) -> Result<void> {
            if (index == members.size())
                return element.error("more than " + std::to_string(members.size()) + " values");
            return members[index++].read(element);
        }));
        // The array ended early: optional members left over keep their targets' values, and the
        // first required one is an error.
        for (; index < members.size(); ++index) {
            if (members[index].required)
                return reader.error("no value for " + quoted(members[index].key));
        }
        return {};
    }
    json::Fields fields;
    for (const Member& member : members) {
        auto read_member = [&member](json::Reader value) { return member.read(value); };
        if (member.required)
            fields.field(member.key, read_member);
        else
            fields.optional(member.key, read_member);
    }
    // Makes an unknown key an error, as a surplus value is in an array.
    fields.refuse_others();
    return reader.object(fields);
}

} // namespace codex::json_record
