// Any bytes as transcript lines, each read three times: by the fast reader where it lies in the input, as
// the incremental reader parses lines in its read buffer; by the fast reader again with white space after it
// past the length from which lines take the forward pass; and by the complete record decoder alone. All must
// give the same events, event for event; the first difference aborts with the lists' lengths and the line.
#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_direct.hpp"
#include "agents/live_diff/transcript_view.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace live_diff::transcript;

void differ(std::string_view reader, std::string_view line, size_t fast, size_t complete, size_t at)
{
    std::fprintf(stderr,
        "the readers differ at event %zu (%.*s gave %zu, complete gave %zu) of the line:\n%.*s\n", at,
        int(reader.size()), reader.data(), fast, complete, int(line.size()), line.data());
    std::abort();
}

void compare(std::string_view reader, std::string_view line, const std::vector<SessionEvent>& fast,
    const std::vector<SessionEvent>& complete)
{
    for (size_t index = 0; index < fast.size() || index < complete.size(); ++index) {
        if (index >= fast.size() || index >= complete.size() || !(fast[index] == complete[index]))
            differ(reader, line, fast.size(), complete.size(), index);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input and the padding the parser may read past its last line, as the read buffer has it.
    std::vector<char> buffer(size + LINE_PADDING, ' ');
    if (size > 0)
        std::memcpy(buffer.data(), data, size);
    std::string_view text(buffer.data(), size);
    view::Batch fast_batch;
    view::Batch long_batch;
    view::Batch complete_batch;
    std::vector<SessionEvent> fast;
    std::vector<SessionEvent> long_fast;
    std::vector<SessionEvent> complete;
    std::string long_line;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const Origin origin = line.size() % 2 ? Origin::Subagent : Origin::Main;
        fast_batch.clear();
        long_batch.clear();
        complete_batch.clear();
        fast.clear();
        long_fast.clear();
        complete.clear();
        long_line.assign(line);
        long_line.append(direct::PASS_FROM_BYTES, ' ');
        parse_events(line, origin, fast_batch, { .readable_past_end = true, .decoder = Decoder::Fast });
        parse_events(long_line, origin, long_batch, { .decoder = Decoder::Fast });
        parse_events(line, origin, complete_batch, { .decoder = Decoder::Complete });
        own(fast_batch.events(), fast);
        own(long_batch.events(), long_fast);
        own(complete_batch.events(), complete);
        compare("fast", line, fast, complete);
        compare("fast padded", line, long_fast, complete);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
