// How fast a terminal card takes in a program's output: the emulator fed in the reader thread's
// chunks, a real program in a real pseudo-terminal, and @xterm/headless on the same bytes.
#include "canvas/terminal/emulator.hpp"
#include "canvas/terminal/session.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/test_tools.hpp"

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using canvas::terminal::emulator::Clock;
using canvas::terminal::emulator::Emulator;

constexpr size_t CHUNK = canvas::terminal::pty::READ_CHUNK;
constexpr size_t MIXED_BYTES = 50 * 1000 * 1000;
constexpr size_t COLOUR_LOG_BYTES = 30 * 1000 * 1000;

// `seq 1 2000000` as it leaves a terminal: each line ends in CR LF.
const std::string& seq_output()
{
    static const std::string bytes = [] {
        std::string out;
        for (int line = 1; line <= 2000000; ++line) {
            out += std::to_string(line);
            out += "\r\n";
        }
        return out;
    }();
    return bytes;
}

// Coloured program output: words in 16-colour, 256-colour and RGB colours, bold, italic,
// underlined and dim, some accented and wide letters, lines of up to 100 characters.
const std::string& mixed_sgr_output()
{
    static const std::string bytes = [] {
        std::mt19937 random(42);
        auto pick = [&](int limit) { return int(random() % uint32_t(limit)); };
        const char* const styles[] = { "1", "3", "4", "2", "1;4", "7", "0" };
        const char* const letters[] = { "e", "a", "t", "o", "n", "s", "\xc3\xa9", "\xe4\xb8\xad" };
        std::string out;
        int column = 0;
        while (out.size() < MIXED_BYTES) {
            switch (pick(5)) {
            case 0:
                out += "\x1b[" + std::to_string(30 + pick(8)) + "m";
                break;
            case 1:
                out += "\x1b[38;5;" + std::to_string(pick(256)) + "m";
                break;
            case 2:
                out += "\x1b[38;2;" + std::to_string(pick(256)) + ";" + std::to_string(pick(256)) + ";"
                    + std::to_string(pick(256)) + "m";
                break;
            case 3:
                out += std::string("\x1b[") + styles[pick(7)] + "m";
                break;
            default:
                break;
            }
            const int length = 2 + pick(9);
            for (int letter = 0; letter < length; ++letter)
                out += letters[pick(8)];
            out += "\x1b[0m ";
            column += length + 1;
            if (column > 90) {
                out += "\r\n";
                column = 0;
            }
        }
        return out;
    }();
    return bytes;
}

// A build log in colour, as a compiler, a test runner or an agent prints it: ASCII lines of 30 to 110
// characters with a coloured tag, 16- and 256-colour words and bold paths.
const std::string& colour_log_output()
{
    static const std::string bytes = [] {
        std::mt19937 random(43);
        auto pick = [&](int limit) { return int(random() % uint32_t(limit)); };
        const char* const tags[]
            = { "\x1b[32m[ OK ]", "\x1b[1;31m[FAIL]", "\x1b[33m[WARN]", "\x1b[36m[ RUN ]" };
        const char* const words[] = { "compiling", "linking", "src/canvas/terminal/grid.cpp", "passed", "in",
            "warning:", "unused", "variable", "test", "ms", "build/bench/canvas_bench", "0x7f3a", "note:" };
        std::string out;
        while (out.size() < COLOUR_LOG_BYTES) {
            out += tags[pick(4)];
            out += "\x1b[0m ";
            const int length = 30 + pick(80);
            const size_t line_start = out.size();
            while (out.size() - line_start < size_t(length)) {
                switch (pick(6)) {
                case 0:
                    out += "\x1b[" + std::to_string(31 + pick(7)) + "m";
                    break;
                case 1:
                    out += "\x1b[38;5;" + std::to_string(pick(256)) + "m";
                    break;
                case 2:
                    out += "\x1b[1m";
                    break;
                default:
                    break;
                }
                out += words[pick(13)];
                out += "\x1b[0m ";
            }
            out += std::to_string(pick(100000));
            out += "\r\n";
        }
        return out;
    }();
    return bytes;
}

// A program that keeps redrawing the last rows of its screen, as an agent's status and composer do: the
// cursor up eight rows, then each row erased and written again in colour, with a tab and a bell now and
// then. Mostly what the emulator leaves to libvterm, between short runs of text.
const std::string& redraw_output()
{
    static const std::string bytes = [] {
        std::mt19937 random(45);
        std::string out;
        for (int frame = 0; out.size() < 20 * 1000 * 1000; ++frame) {
            out += "\x1b[?25l\x1b[8A";
            for (int row = 0; row < 8; ++row) {
                out += "\r\x1b[2K\x1b[38;5;" + std::to_string(random() % 256) + "m";
                out += row == 0 ? "\xe2\xa0\x8b Thinking\xe2\x80\xa6 " : "  \xe2\x94\x82 ";
                out += "frame " + std::to_string(frame) + (random() % 4 == 0 ? "\t" : " ");
                out += "\x1b[0m\x1b[2m(esc to interrupt)\x1b[22m";
                if (random() % 16 == 0)
                    out += "\x07";
                out += "\x1b[K\r\n";
            }
            out += "\x1b[?25h";
        }
        return out;
    }();
    return bytes;
}

// A program that begins a synchronized update for every line and never ends one, with stray control
// bytes in between: held output past the size limit was applied one update at a time, each time
// copying and searching all that was still held.
const std::string& unended_updates_output()
{
    static const std::string bytes = [] {
        std::mt19937 random(44);
        const char strays[] = { '\x00', '\x05', '\x0e', '\x0f', '\x7f', '\x1c', '\x07' };
        std::string out;
        for (int line = 0; out.size() < 3 * 1000 * 1000; ++line) {
            out += "\x1b[?2026h";
            out += "line " + std::to_string(line);
            for (uint32_t stray = random() % 4; stray > 0; --stray)
                out += strays[random() % std::size(strays)];
            out += "\r\n";
        }
        return out;
    }();
    return bytes;
}

class Silent final : public canvas::terminal::emulator::Listener {
public:
    void reply(std::string) override { }
    void title(std::string) override { }
    void title_reset() override { }
    void bell() override { }
    canvas::terminal::emulator::TextArea text_area() const override { return {}; }
};

// What the reader thread does with each chunk, without the thread.
void emulator_ingest(benchmark::State& state, const std::string& (*input)())
{
    const std::string& bytes = input();
    for (auto _ : state) {
        Emulator emulator(80, 24, std::make_unique<Silent>());
        for (size_t at = 0; at < bytes.size(); at += CHUNK)
            emulator.feed(std::string_view(bytes).substr(at, CHUNK), Clock::now());
        benchmark::DoNotOptimize(emulator.grid().cursor().row);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK_CAPTURE(emulator_ingest, seq, seq_output)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(emulator_ingest, mixed_sgr, mixed_sgr_output)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(emulator_ingest, colour_log, colour_log_output)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(emulator_ingest, unended_updates, unended_updates_output)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(emulator_ingest, redraw, redraw_output)->Unit(benchmark::kMillisecond);

// libvterm's parser and state with callbacks that do nothing: the ceiling for any screen kept
// through this libvterm, for comparison with the emulator above.
void libvterm_alone(benchmark::State& state, const std::string& (*input)())
{
    static const VTermStateCallbacks nothing {
        .putglyph = [](VTermGlyphInfo*, VTermPos, void*) { return 1; },
        .movecursor = nullptr,
        .scrollrect = [](VTermRect, int, int, void*) { return 1; },
        .moverect = nullptr,
        .erase = [](VTermRect, int, void*) { return 1; },
        .initpen = nullptr,
        .setpenattr = nullptr,
        .settermprop = nullptr,
        .bell = nullptr,
        .resize = nullptr,
        .setlineinfo = nullptr,
    };
    const std::string& bytes = input();
    for (auto _ : state) {
        VTerm* vt = vterm_new(24, 80);
        vterm_set_utf8(vt, 1);
        VTermState* vterm_state = vterm_obtain_state(vt);
        vterm_state_set_callbacks(vterm_state, &nothing, nullptr);
        vterm_state_reset(vterm_state, 1);
        // Pieces of 16 KiB, as the emulator writes them: this libvterm copies a write onto its stack.
        for (size_t at = 0; at < bytes.size(); at += 16 * 1024)
            vterm_input_write(vt, bytes.data() + at, std::min<size_t>(16 * 1024, bytes.size() - at));
        vterm_free(vt);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK_CAPTURE(libvterm_alone, seq, seq_output)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libvterm_alone, mixed_sgr, mixed_sgr_output)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libvterm_alone, colour_log, colour_log_output)->Unit(benchmark::kMillisecond);

// The real thing: `seq` in a pseudo-terminal, from the start until its last byte is on the screen.
void session_seq(benchmark::State& state)
{
    using namespace canvas::terminal;
    const shells::Launch launch { .program = "/usr/bin/seq", .args = { "1", "2000000" }, .title = "seq" };
    for (auto _ : state) {
        auto session = session::Session::start(launch, std::nullopt, { 80, 24, 8, 16 }, 1);
        if (!session) {
            state.SkipWithError(session.error().text().c_str());
            return;
        }
        bool drained = false;
        while (!drained) {
            auto note = session->notes().recv();
            drained = !note || std::holds_alternative<session::note::Drained>(*note);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(seq_output().size()));
}
BENCHMARK(session_seq)->Unit(benchmark::kMillisecond)->UseRealTime();

// The UI thread's wait for the screen while a program floods the terminal: the reader parses a turn
// at a time under the fair lock, so a wait is at most about one turn's work. Lines of text on a card of
// 80 by 24, and ESC # 8 (each fills the whole screen) on the largest card, 500 by 200.
void screen_wait_during_flood(benchmark::State& state, const char* line, uint16_t columns, uint16_t rows)
{
    using namespace canvas::terminal;
    const shells::Launch launch { .program = "/usr/bin/yes", .args = { line }, .title = "yes" };
    auto session = session::Session::start(launch, std::nullopt, { columns, rows, 8, 16 }, 1);
    if (!session) {
        state.SkipWithError(session.error().text().c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the flood is under way
    double longest = 0;
    for (auto _ : state) {
        const auto asked = Clock::now();
        benchmark::DoNotOptimize(
            session->with([](canvas::terminal::grid::Grid& grid) { return grid.cursor().row; }));
        const std::chrono::duration<double> waited = Clock::now() - asked;
        state.SetIterationTime(waited.count());
        longest = std::max(longest, waited.count() * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a frame's other work
    }
    state.counters["longest_wait_ms"] = longest;
}
BENCHMARK_CAPTURE(screen_wait_during_flood, lines_80x24, "a flood of output", 80, 24)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(500);
BENCHMARK_CAPTURE(screen_wait_during_flood, alignment_500x200, "\x1b#8", 500, 200)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(500);

size_t resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
    }
    return 0;
}

// An interactive shell runs `cat` of a 30 MB file of device-attribute queries, whose answers nobody
// reads: the growth of this process while it runs, and how many bytes of answers then reach the program
// that reads the terminal next, as if typed.
void queries_nobody_reads(benchmark::State& state)
{
    using namespace canvas::terminal;
    platform::TempFolder folder;
    const fs::path file = folder.path() / "queries.bin";
    std::string queries;
    for (size_t at = 0; at < 10 * 1000 * 1000; ++at)
        queries += "\x1b[c";
    if (!platform::files::write_in_place(file, queries)) {
        state.SkipWithError("could not write the queries");
        return;
    }
    queries = std::string();
    malloc_trim(0);
    const shells::Launch launch {
        .program = "/bin/bash", .args = { "--norc", "--noprofile", "-i" }, .title = "Shell"
    };
    const std::string typed = "cat '" + file.string()
        + "'; stty raw -echo; timeout --foreground 2 cat | wc -c | xargs printf '\\r\\naft\\145r:%s\\r\\n'; "
          "exit\r";
    double growth = 0;
    double after = 0;
    for (auto _ : state) {
        const size_t before = resident_bytes();
        auto session = session::Session::start(launch, std::nullopt, { 80, 24, 8, 16 }, 1);
        if (!session) {
            state.SkipWithError(session.error().text().c_str());
            return;
        }
        session->type(typed);
        size_t most = before;
        bool drained = false;
        while (!drained) {
            while (auto note = session->notes().try_recv())
                drained = drained || std::holds_alternative<session::note::Drained>(*note);
            most = std::max(most, resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        growth = double(most - before) / (1024.0 * 1024.0);
        after = session->with([](grid::Grid& grid) {
            for (int row = 0; row < grid.rows(); ++row) {
                const std::string line = grid.text(row);
                if (const size_t at = line.find("after:"); at != std::string::npos)
                    return std::strtod(line.c_str() + at + 6, nullptr);
            }
            return -1.0;
        });
    }
    state.counters["rss_growth_MB"] = growth;
    state.counters["answers_read_after_bytes"] = after;
}
BENCHMARK(queries_nobody_reads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A full scrollback of the widest lines a card holds: 5,000 lines of 500 coloured columns. Reports the
// heap it takes (as the allocator counts it) in megabytes.
void full_scrollback_memory(benchmark::State& state)
{
    std::string line;
    for (int column = 0; column < 500; ++column)
        line += "\x1b[3" + std::to_string(column % 8) + "m" + char('a' + column % 26);
    line += "\r\n";
    std::string bytes;
    for (int row = 0; row < 5100; ++row)
        bytes += line;
    double megabytes = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto emulator = std::make_unique<Emulator>(500, 60, std::make_unique<Silent>());
        emulator->feed(bytes, Clock::now());
        const size_t after = mallinfo2().uordblks;
        if (emulator->grid().scrollback().size() != canvas::terminal::emulator::SCROLLBACK_LINES) {
            state.SkipWithError("the scrollback is not full");
            return;
        }
        megabytes = double(after - before) / (1024.0 * 1024.0);
    }
    state.counters["scrollback_MB"] = megabytes;
}
BENCHMARK(full_scrollback_memory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same bytes through @xterm/headless in Node, against the emulator in this process. The reference
// runs ten passes in one Node process and is timed by the median of the last eight, once its JIT has
// compiled the parser and settled (it still gains over the second and third); the emulator by the median
// of five passes. Both are timed by the CPU time they used (the machine may be shared; Node's compiler
// and collector threads count too) and, for `vs_xterm_wall`, by the clock. `vs_xterm` is how many times
// as fast the emulator is; `vs_xterm_best` the same against the reference's fastest pass.
void xterm_headless(benchmark::State& state, const std::string& (*input)())
{
    constexpr int PASSES = 10;
    constexpr int WARMING = 2;
    constexpr int OUR_PASSES = 5;
    auto module = platform::testing::xterm_headless();
    if (!module) {
        state.SkipWithError("@xterm/headless 6.0.0 is not installed (scripts/prepare-test-tools.sh)");
        return;
    }
    platform::TempFolder folder;
    const fs::path file = folder.path() / "output.bin";
    const std::string& bytes = input();
    if (!platform::files::write_in_place(file, bytes)) {
        state.SkipWithError("could not write the input file");
        return;
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    auto cpu_seconds = [] {
        timespec now {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    for (auto _ : state) {
        auto run = platform::process::run(platform::process::Command {
            .program = "node",
            .arguments = { ORVILAN_SOURCE_DIR "/src/canvas/bench/terminal/xterm_ingest.js", module->string(),
                file.string(), std::to_string(CHUNK), std::to_string(PASSES) },
        });
        if (!run || !run->status.success()) {
            state.SkipWithError(run ? run->standard_error.c_str() : run.error().text().c_str());
            return;
        }
        std::vector<double> walls;
        std::vector<double> cpus;
        std::istringstream passes(run->standard_output);
        for (std::string pass; passes >> pass;) {
            const size_t slash = pass.find('/');
            walls.push_back(std::strtod(pass.c_str(), nullptr));
            cpus.push_back(slash == std::string::npos ? 0 : std::strtod(pass.c_str() + slash + 1, nullptr));
        }
        if (walls.size() != size_t(PASSES)) {
            state.SkipWithError("the reference printed no time for each pass");
            return;
        }
        std::vector<double> our_walls;
        std::vector<double> our_cpus;
        for (int pass = 0; pass < OUR_PASSES; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu = cpu_seconds();
            Emulator emulator(80, 24, std::make_unique<Silent>());
            for (size_t at = 0; at < bytes.size(); at += CHUNK)
                emulator.feed(std::string_view(bytes).substr(at, CHUNK), Clock::now());
            benchmark::DoNotOptimize(emulator.grid().cursor().row);
            our_cpus.push_back(cpu_seconds() - cpu);
            our_walls.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const double size = double(bytes.size()) / 1e6;
        const double xterm = median(std::vector(cpus.begin() + WARMING, cpus.end()));
        const double xterm_best = *std::min_element(cpus.begin() + WARMING, cpus.end());
        const double xterm_wall = median(std::vector(walls.begin() + WARMING, walls.end()));
        state.SetIterationTime(xterm_wall);
        state.counters["cold_MBps"] = size / cpus.front();
        state.counters["xterm_MBps"] = size / xterm;
        state.counters["ours_MBps"] = size / median(our_cpus);
        state.counters["vs_xterm"] = xterm / median(our_cpus);
        state.counters["vs_xterm_best"] = xterm_best / median(our_cpus);
        state.counters["vs_xterm_wall"] = xterm_wall / median(our_walls);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK_CAPTURE(xterm_headless, seq, seq_output)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(xterm_headless, mixed_sgr, mixed_sgr_output)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(xterm_headless, colour_log, colour_log_output)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace
