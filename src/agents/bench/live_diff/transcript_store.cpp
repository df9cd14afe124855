// A store of Claude Code sessions as the peer usage tools read it, and the token totals of all of it read
// through the application's own incremental reader on the calling thread: the end-to-end figure set beside
// those tools on the same files.
//
//   transcript_store make DIR [LINES] [FILES] [LINE_BYTES]   writes DIR/projects/<project>/<session>.jsonl
//   transcript_store totals DIR [owned]                      prints the totals, the time and the peak memory
//
// The totals are read as such a tool reads them: each line's events borrowed while it is read, only the
// counts kept. With `owned`, every event is taken in its owned form, as the session hub takes them.
//
// The defaults make the busy store of 500,000 lines of about 660 bytes (331 MB) in 50 sessions.
#include "agents/bench/live_diff/synthetic_transcript.hpp"
#include "agents/live_diff/tailer.hpp"
#include "agents/live_diff/transcript_view.hpp"
#include "platform/bench/alloc_counter.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using live_diff::transcript::SessionEvent;

constexpr size_t PROJECTS = 5;

int make(const fs::path& root, size_t lines, size_t files, size_t line_bytes)
{
    for (size_t index = 0; index < files; ++index) {
        const fs::path project
            = root / "projects" / ("-home-dev-work-project-" + std::to_string(index % PROJECTS));
        fs::create_directories(project);
        char name[64];
        std::snprintf(name, sizeof name, "0b7e6c1a-52d4-4c1e-9a55-%012zx.jsonl", index);
        std::FILE* out = std::fopen((project / name).c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (project / name).c_str());
            return 1;
        }
        const size_t share = lines / files + (index < lines % files ? 1 : 0);
        live_diff::bench::write_busy_transcript(out, share, line_bytes, 42 + index);
        std::fclose(out);
    }
    return 0;
}

struct Totals {
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t cache_creation = 0;
    uint64_t cache_read = 0;
    uint64_t messages = 0;
    uint64_t events = 0;
};

void add(Totals& totals, const std::optional<live_diff::transcript::TokenUsage>& usage)
{
    ++totals.events;
    if (!usage)
        return;
    ++totals.messages;
    totals.input += usage->input;
    totals.output += usage->output;
    totals.cache_creation += usage->cache_creation;
    totals.cache_read += usage->cache_read;
}

int totals(const fs::path& root, bool owned)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / "projects")) {
        if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const auto started = std::chrono::steady_clock::now();
    const uint64_t allocations = platform::alloc_counter::this_thread();
    Totals totals;
    for (const fs::path& path : files) {
        live_diff::tailer::TrackedFile file(path, live_diff::transcript::Origin::Main);
        if (owned) {
            const live_diff::tailer::NewEvents read = file.read_new({ .threads = 1 });
            for (const SessionEvent& event : read.events) {
                const auto* activity = event.get<SessionEvent::Activity>();
                add(totals, activity ? activity->usage : std::nullopt);
            }
            continue;
        }
        file.read_borrowed([&](std::span<const live_diff::transcript::view::Event> events) {
            for (const live_diff::transcript::view::Event& event : events) {
                const auto* activity = event.get<live_diff::transcript::view::Activity>();
                add(totals, activity ? activity->usage : std::nullopt);
            }
        });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const uint64_t allocated = platform::alloc_counter::this_thread() - allocations;
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"files\":%zu,\"events\":%llu,\"messages\":%llu,\"inputTokens\":%llu,\"outputTokens\":%llu,"
                "\"cacheCreationTokens\":%llu,\"cacheReadTokens\":%llu,\"totalTokens\":%llu,\"seconds\":%.3f,"
                "\"peakMB\":%.1f,\"allocationsPerEvent\":%.3f}\n",
        files.size(), (unsigned long long)totals.events, (unsigned long long)totals.messages,
        (unsigned long long)totals.input, (unsigned long long)totals.output,
        (unsigned long long)totals.cache_creation, (unsigned long long)totals.cache_read,
        (unsigned long long)(totals.input + totals.output + totals.cache_creation + totals.cache_read),
        seconds, double(usage.ru_maxrss) / 1024.0,
        totals.events ? double(allocated) / double(totals.events) : 0.0);
    return 0;
}

size_t argument(int argc, char** argv, int index, size_t fallback)
{
    return argc > index ? size_t(std::strtoull(argv[index], nullptr, 10)) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc >= 3 && command == "make")
        return make(argv[2], argument(argc, argv, 3, 500'000),
            std::max<size_t>(argument(argc, argv, 4, 50), 1), argument(argc, argv, 5, 660));
    if ((argc == 3 || (argc == 4 && std::string(argv[3]) == "owned")) && command == "totals")
        return totals(argv[2], argc == 4);
    std::fprintf(
        stderr, "usage: transcript_store make DIR [LINES] [FILES] [LINE_BYTES] | totals DIR [owned]\n");
    return 2;
}
