// Shared by the JSON readers of this folder only: it brings in simdjson.
#pragma once

#include "platform/json/reader.hpp"

#include <simdjson.h>

namespace platform::json::detail {

namespace ondemand = simdjson::ondemand;

/// The text being read: where its first byte is and which line it starts on, for places in messages.
struct Text {
    const char* begin;
    const char* end;
    size_t first_line;
    const ReadOptions* options;
    ondemand::document* document;
};

enum class Place : uint8_t { Root, Member, Element };

/// The state behind one `Reader`.
struct Slot {
    Text* text;
    /// Mutable: simdjson peeks at a value's first byte through a non-const call.
    mutable ondemand::value value;
    /// Set for the document's root, which simdjson reads from the document itself: its checks of the
    /// closing bracket and of text after a scalar live there.
    ondemand::document* root = nullptr;
    /// The member's key, or for an element the key of its array.
    std::string_view key;
    Place place;
    /// Objects and arrays around this value.
    uint32_t depth;
    bool consumed = false;
};

struct Access {
    static Reader reader(Slot& slot) { return Reader(slot); }
};

/// Reads the document `text.document` through `visit`, then refuses text after its value.
Result<void> read_root(Text& text, Visit visit);
/// The sentence for a failed `parser.iterate()` over the text.
Error iterate_error(simdjson::error_code code, const Text& text);

} // namespace platform::json::detail
