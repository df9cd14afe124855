// Any bytes as a transcript that grows while it is followed: the tailer's own line assembly. Six bytes
// say where four of the five writes stop and how each read shares out its span; the rest is the
// transcript. Whatever the cuts, the reads must give the events of the file's complete lines, each parsed
// alone at its offset, and one shared-out read of the finished file the same.
#include "agents/live_diff/tailer.hpp"

#include "platform/fuzz/scratch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tailer = live_diff::tailer;
using live_diff::transcript::Origin;
using live_diff::transcript::SessionEvent;

namespace {

constexpr size_t HEADER = 6;

void append(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), std::streamsize(bytes.size()));
}

// A read plan from one byte: mostly on the calling thread, one read in four shared out with one or two
// helpers in chunks of a few bytes (at most 128 of them, so that one input never takes thousands of
// reads). Threads cost a great deal under the sanitizers, and the helpers' share is what they test.
tailer::ReadPlan plan_of(uint8_t byte, size_t text_size)
{
    tailer::ReadPlan plan;
    if ((byte & 3) != 3) {
        plan.threads = 1;
        return plan;
    }
    plan.threads = 2 + ((byte >> 2) & 1);
    plan.chunk_bytes = std::max<size_t>(1 + (byte >> 3), text_size / 128);
    plan.min_bytes = 0;
    return plan;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < HEADER)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + HEADER, size - HEADER);
    const Origin origin = data[0] & 1 ? Origin::Subagent : Origin::Main;
    static const std::filesystem::path path = platform::fuzz::scratch() / "session.jsonl";
    platform::fuzz::put(path, "");

    // Written in up to five pieces, cut where the header points, each read as soon as it is written.
    tailer::TrackedFile followed(path, origin);
    std::vector<SessionEvent> growing;
    size_t written = 0;
    for (size_t piece = 0; piece < 5; ++piece) {
        const size_t end = piece < 4 ? std::max(written, text.size() * data[1 + piece] / 255) : text.size();
        append(path, text.substr(written, end - written));
        written = end;
        tailer::NewEvents read = followed.read_new(plan_of(uint8_t(data[5] + piece * 37), text.size()));
        if (read.reset)
            std::abort(); // the file only grew
        std::move(read.events.begin(), read.events.end(), std::back_inserter(growing));
    }

    // The complete lines alone, each at its offset; a last line without its newline is not complete yet.
    std::vector<SessionEvent> expected;
    for (size_t start = 0; start < text.size();) {
        const size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos)
            break;
        followed.parse(text.substr(start, newline - start), start, expected);
        start = newline + 1;
    }
    if (growing != expected)
        std::abort();

    tailer::TrackedFile whole(path, origin);
    if (whole.read_new(plan_of(uint8_t(data[0] | 3), text.size())).events != expected)
        std::abort();
    return 0;
}
