// Any bytes as transcript lines: every line through the event parser, as main session and as subagent.
#include "live_diff/transcript.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

// Cuts the input at newlines and feeds each line to the parsers, dropping their results: only a
// crash, a hang or a sanitizer report makes a finding, so the return value is zero throughout.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<live_diff::transcript::SessionEvent> events;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // For a last line without a newline `end` is npos, and the line is all that remains.
        const std::string_view line = text.substr(0, end);
        events.clear();
        live_diff::transcript::parse_events(line, live_diff::transcript::Origin::Main, events);
        events.clear();
        live_diff::transcript::parse_events(line, live_diff::transcript::Origin::Subagent, events);
        (void)live_diff::transcript::parse_record(line, live_diff::transcript::Origin::Main, nullptr);
        (void)live_diff::transcript::parse_tool_done(line, live_diff::transcript::Origin::Main);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
