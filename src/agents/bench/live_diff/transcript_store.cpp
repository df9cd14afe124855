// A store of Claude Code sessions as the peer usage tools read it, and the token totals of all of it read
// through the application's own incremental reader on the calling thread: the end-to-end figure set beside
// those tools on the same files.
//
//   transcript_store make DIR [LINES] [FILES] [LINE_BYTES]   writes DIR/projects/<project>/<session>.jsonl
//   transcript_store totals DIR [owned|parser]               prints the totals, the time and the peak memory
//
// The totals are read as such a tool reads them: each line's events borrowed while it is read, only the
// counts kept. With `owned`, every event is taken in its owned form, as the session hub takes them. With
// `parser`, each file is first loaded whole and only the parse of its lines is timed: the floor that the
// reader's own work (reads, line splitting, the UTF-8 check) is measured against.
//
// The defaults make the busy store of 500,000 lines of about 660 bytes (331 MB) in 50 sessions.
#include "agents/bench/live_diff/synthetic_transcript.hpp"
#include "agents/live_diff/tailer.hpp"
#include "agents/live_diff/transcript_view.hpp"
#include "platform/bench/alloc_counter.hpp"

#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

enum class Mode { Borrowed, Owned, Parser };

// The parse alone of every line of `path`, its events counted into `totals`; only the parse is timed.
std::chrono::steady_clock::duration parse_loaded(const fs::path& path, std::string& bytes, Totals& totals)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const size_t size = bytes.size();
    bytes.append(live_diff::transcript::LINE_PADDING, ' ');
    static live_diff::transcript::view::Batch batch;
    const auto started = std::chrono::steady_clock::now();
    for (size_t at = 0; at < size;) {
        const char* end = static_cast<const char*>(std::memchr(bytes.data() + at, '\n', size - at));
        const size_t line_end = end ? size_t(end - bytes.data()) : size;
        batch.clear();
        live_diff::transcript::parse_events(std::string_view(bytes.data() + at, line_end - at),
            live_diff::transcript::Origin::Main, batch, { .readable_past_end = true });
        for (const live_diff::transcript::view::Event& event : batch.events()) {
            const auto* activity = event.get<live_diff::transcript::view::Activity>();
            add(totals, activity ? activity->usage : std::nullopt);
        }
        at = line_end + 1;
    }
    return std::chrono::steady_clock::now() - started;
}

int totals(const fs::path& root, Mode mode)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / "projects")) {
        if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    auto started = std::chrono::steady_clock::now();
    const uint64_t allocations = platform::alloc_counter::this_thread();
    Totals totals;
    if (mode == Mode::Parser) {
        std::string bytes;
        std::chrono::steady_clock::duration parsing {};
        for (const fs::path& path : files)
            parsing += parse_loaded(path, bytes, totals);
        started = std::chrono::steady_clock::now() - parsing;
    }
    for (const fs::path& path : files) {
        if (mode == Mode::Parser)
            break;
        live_diff::tailer::TrackedFile file(path, live_diff::transcript::Origin::Main);
        if (mode == Mode::Owned) {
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
    // The loading of the parser-only mode allocates; its figure is the parse's peak and time only.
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
    const std::string how = argc == 4 ? argv[3] : "";
    if ((argc == 3 || how == "owned" || how == "parser") && command == "totals")
        return totals(argv[2],
            how == "owned"        ? Mode::Owned
                : how == "parser" ? Mode::Parser
                                  : Mode::Borrowed);
    std::fprintf(stderr,
        "usage: transcript_store make DIR [LINES] [FILES] [LINE_BYTES] | totals DIR [owned|parser]\n");
    return 2;
}
