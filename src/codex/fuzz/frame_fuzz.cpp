// Any bytes as an App Server text frame: parsed as the socket worker parses it, classified, normalised and
// sanitised; the result shapes of the persisted pages and searches are read from the same value; the
// sanitiser and the search windows get the raw text too.
#include "codex/protocol/events.hpp"
#include "codex/protocol/message.hpp"
#include "codex/protocol/pages.hpp"
#include "codex/protocol/search.hpp"
#include "platform/json/reader.hpp"
#include "wire/diagnostics.hpp"

#include <cstdint>
#include <string_view>

namespace protocol = codex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)codex::diagnostics::sanitize_text(text, 4096);
    if (size >= 8) {
        const uint32_t start = uint32_t(data[0]) | uint32_t(data[1]) << 8;
        const uint32_t end = uint32_t(data[2]) | uint32_t(data[3]) << 8;
        const std::string_view rest = text.substr(4);
        if (protocol::utf16_range_to_bytes(rest, start, end))
            (void)protocol::sanitize_occurrence_snippet(rest, start, end);
        (void)protocol::loaded_window_occurrence(rest, rest.substr(0, rest.size() / 4));
    }

    Result<platform::json::Value> frame = platform::json::parse(text);
    if (!frame)
        return 0;
    (void)protocol::safe_protocol_value(*frame);
    (void)protocol::parse_thread_list_page(*frame);
    (void)protocol::parse_thread_items_page(*frame);
    (void)protocol::parse_thread_turns_page(*frame);
    (void)protocol::parse_thread_search_page(*frame);
    (void)protocol::parse_thread_search_occurrences_page(*frame);
    Result<protocol::InboundMessage> message = protocol::parse_inbound(std::move(*frame));
    if (message && !std::holds_alternative<protocol::InboundMessage::Response>(message->value))
        (void)protocol::normalize_message(std::move(*message));
    return 0;
}
