// Any bytes as transcript lines, each read three times: by the fast reader where it lies in the input, as
// the incremental reader parses lines in its read buffer; by the fast reader again from a copy, as a line
// that may not be read past its end is read; and by the complete record decoder alone. All must give the
// same events, event for event; the first difference aborts with the lists' lengths and the line. The two
// records that take the forward pass are also read from the parsed document (the pass taken by the other),
// and must be the complete decoder's records wherever the document gives one. The one-pass screen of a line
// and the screen a reader picks must answer as one search per question does, and a line that the fast
// reader's parse says is UTF-8 must be.
#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_direct.hpp"
#include "agents/live_diff/transcript_screen.hpp"
#include "agents/live_diff/transcript_view.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

template <typename Record>
void same_record(std::string_view reader, std::string_view line, const std::optional<Record>& direct,
    const Result<Record>& complete)
{
    if (direct && (!complete || !(*direct == *complete))) {
        std::fprintf(stderr, "the %.*s differs from the complete decoder's on the line:\n%.*s\n",
            int(reader.size()), reader.data(), int(line.size()), line.data());
        std::abort();
    }
}

// Each of the two records from the document, the other having taken the line's pass.
void compare_documents(std::string_view line)
{
    Arena arena;
    direct::Line result_first(line, true);
    (void)result_first.tool_result_record(arena);
    same_record("assistant record from the document", line, result_first.assistant_record(arena),
        decode_assistant_record(line, arena));
    direct::Line assistant_first(line, true);
    (void)assistant_first.assistant_record(arena);
    same_record("tool result record from the document", line, assistant_first.tool_result_record(arena),
        decode_tool_result_record(line, arena));
}

void compare_screens(std::string_view line)
{
    const LineScreen searched = screen_line_by_searches(line);
    if (!(screen_line_in_one_pass(line) == searched) || !(screen_line(line) == searched)) {
        std::fprintf(
            stderr, "a screen differs from the searches on the line:\n%.*s\n", int(line.size()), line.data());
        std::abort();
    }
}

// A reader takes a line that its parse says is UTF-8 without a check of its own.
void validated_only_if_utf8(bool validated, std::string_view line)
{
    if (validated && !simdjson::validate_utf8(line.data(), line.size())) {
        std::fprintf(stderr, "a line that is not UTF-8 was said to be checked:\n%.*s\n", int(line.size()),
            line.data());
        std::abort();
    }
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
    view::Batch copied_batch;
    view::Batch complete_batch;
    std::vector<SessionEvent> fast;
    std::vector<SessionEvent> copied_fast;
    std::vector<SessionEvent> complete;
    std::string copied_line;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const Origin origin = line.size() % 2 ? Origin::Subagent : Origin::Main;
        fast_batch.clear();
        copied_batch.clear();
        complete_batch.clear();
        fast.clear();
        copied_fast.clear();
        complete.clear();
        copied_line.assign(line);
        validated_only_if_utf8(
            parse_events(line, origin, fast_batch, { .readable_past_end = true, .decoder = Decoder::Fast }),
            line);
        parse_events(copied_line, origin, copied_batch, { .decoder = Decoder::Fast });
        parse_events(line, origin, complete_batch, { .decoder = Decoder::Complete });
        own(fast_batch.events(), fast);
        own(copied_batch.events(), copied_fast);
        own(complete_batch.events(), complete);
        compare("fast", line, fast, complete);
        compare("fast copied", line, copied_fast, complete);
        compare_documents(line);
        compare_screens(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
