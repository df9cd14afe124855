// Strict reading of the Codex client's stored records: an object of known keys, or an array of the
// same values in key order, as older writers produced them.
#pragma once

#include "platform/json/reader.hpp"
#include "platform/result.hpp"

#include <functional>
#include <span>
#include <string_view>

namespace codex::json_record {

struct Member {
    std::string_view key;
    /// A required member may not be missing; an optional one keeps its target's value then.
    bool required;
    std::function<Result<void>(platform::json::Reader)> read;
};

/// An object holding only these keys (each at most once), or an array of at most as many values, read
/// in the members' order. `members` must outlive the call; at most 32 of them.
Result<void> read(platform::json::Reader reader, std::span<const Member> members);

} // namespace codex::json_record
