// Any bytes as transcript lines: every line through the event parser (as the main session's or a
// subagent's, by the line's length, so that each line is parsed once), the record reader and the
// tool-result reader.
#include "agents/live_diff/transcript.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using live_diff::transcript::Origin;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<live_diff::transcript::SessionEvent> events;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        events.clear();
        live_diff::transcript::parse_events(line, line.size() % 2 ? Origin::Subagent : Origin::Main, events);
        (void)live_diff::transcript::parse_record(line, Origin::Main, nullptr);
        (void)live_diff::transcript::parse_tool_done(line, Origin::Main);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
