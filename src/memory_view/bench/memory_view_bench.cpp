// Indexing a home whose agents keep 2,000 candidate files: from an empty cache, and again with nothing
// changed (the worker's rescan every 3 s, including its comparison with the index sent before).
#include "memory_view/scan.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using memory_view::scan::Homes;
using memory_view::scan::MemoryIndex;
using memory_view::scan::Scanner;

// A fixed seed gives each run of one build the same texts, so timings of two runs can be compared.
constexpr uint64_t SEED = 42;
constexpr size_t PROJECTS = 20;

constexpr std::string_view WORDS[]
    = { "always", "run", "the", "tests", "before", "a", "commit", "prefer", "small", "functions", "with",
          "full", "words", "deploy", "staging", "review", "migrations", "never", "edit", "applied" };

/// A memory file of about `bytes` bytes: front matter, a heading, prose with links and now and then a key.
std::string memory_text(std::mt19937_64& random, size_t bytes, bool front_matter)
{
    std::string text;
    if (front_matter)
        text += "---\nname: Note " + std::to_string(random() % 10000)
            + "\ndescription: what the agent learned\ntype: " + (random() % 2 ? "user" : "feedback")
            + "\n---\n";
    text += "# Heading " + std::to_string(random() % 1000) + "\n\n";
    while (text.size() < bytes) {
        // Of the 40 values, 0 makes a link, 1 a key and the other 38 a word: 2 and 22 both give
        // "the", while "run" comes from 21 alone because 1 is taken.
        const uint64_t pick = random() % 40;
        // Link numbers stop at 49 and each project gets note-0 to note-53, so a link in a
        // project's memory names a note that exists there.
        if (pick == 0)
            text += "[[note-" + std::to_string(random() % 50) + "]] ";
        else if (pick == 1)
            text += "token=abc" + std::to_string(random()) + " ";
        else
            text += std::string(WORDS[pick % std::size(WORDS)]) + " ";
        if (random() % 12 == 0)
            text += "\n";
    }
    return text;
}

void put(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, and binary mode keeps each
    // newline a single byte.
    std::ofstream(path, std::ios::binary) << text;
}

/// Writes 2,000 candidates: user rules, skills, Claude and Codex memories, and per project its instruction
/// files and rules.
std::vector<fs::path> write_home(const fs::path& home)
{
    // The candidates add up to 300 of the user's Claude files, 80 in each of 20 projects and 100
    // for Codex: 300 + 1,600 + 100 = 2,000. AGENTS.md counts twice per project, so 1,980 files are
    // written. Changing one loop bound means adjusting another to keep the total.
    std::mt19937_64 random(SEED);
    const auto size = [&] { return size_t(400 + random() % 3000); };
    put(home / ".claude/CLAUDE.md", memory_text(random, size(), false));
    for (size_t index = 0; index < 199; ++index)
        put(home / ".claude/rules" / ("area-" + std::to_string(index % 10))
                / ("rule-" + std::to_string(index) + ".md"),
            memory_text(random, size(), false));
    for (size_t index = 0; index < 100; ++index)
        put(home / ".claude/skills" / ("skill-" + std::to_string(index)) / "SKILL.md",
            memory_text(random, size(), true));
    std::vector<fs::path> projects;
    for (size_t project = 0; project < PROJECTS; ++project) {
        const fs::path root = home / "work" / ("project-" + std::to_string(project));
        projects.push_back(root);
        std::string folder = root.string();
        // A project's memories lie in a folder named after its path, one dash for each byte that
        // is no letter or digit: "/tmp/h/work/project-3" becomes "-tmp-h-work-project-3". Without
        // the cast, a byte above 127 could reach isalnum as a negative value, which is undefined.
        for (char& byte : folder) {
            if (!std::isalnum(uint8_t(byte)))
                byte = '-';
        }
        const fs::path memory = home / ".claude/projects" / folder / "memory";
        put(memory / "MEMORY.md", memory_text(random, size(), false));
        for (size_t index = 0; index < 54; ++index)
            put(memory / ("note-" + std::to_string(index) + ".md"), memory_text(random, size(), true));
        put(root / "CLAUDE.md", memory_text(random, size(), false));
        put(root / "AGENTS.md", memory_text(random, size(), false)); // two candidates: Codex and MYRDcode
        for (size_t index = 0; index < 12; ++index)
            put(root / ".cursor/rules" / ("rule-" + std::to_string(index) + ".mdc"),
                memory_text(random, size(), true));
        for (size_t index = 0; index < 10; ++index)
            put(root / ".claude/rules" / ("rule-" + std::to_string(index) + ".md"),
                memory_text(random, size(), false));
    }
    put(home / ".codex/AGENTS.md", memory_text(random, size(), false));
    put(home / ".codex/memories/memory_summary.md", memory_text(random, size(), false));
    for (size_t index = 0; index < 98; ++index)
        put(home / ".codex/memories" / ("topic-" + std::to_string(index) + ".md"),
            memory_text(random, size(), true));
    return projects;
}

struct Fixture {
    platform::TempFolder folder;
    Homes homes;
    std::vector<fs::path> projects;

    // `folder` has to stay the first member, since the other two are initialised from its path.
    // CODEX_HOME, which can move Codex's folder, is cleared for the whole process so that the
    // developer's own setting plays no part.
    Fixture()
        : homes { .home = folder.path(),
            .config = folder.path() / ".config",
            .app_data = folder.path() / ".config" }
        , projects(write_home(folder.path()))
    {
        ::unsetenv("CODEX_HOME");
    }
};

const Fixture& fixture()
{
    // Built on the first call and shared by both benchmarks. Each calls it before its timed loop,
    // so writing the files is not measured.
    static const Fixture home;
    return home;
}

void index_cold(benchmark::State& state)
{
    const Fixture& home = fixture();
    size_t files = 0;
    for (auto _ : state) {
        // A new scanner for each iteration; one kept across the loop would measure the unchanged
        // case from the second pass on.
        Scanner scanner;
        const MemoryIndex index = scanner.scan(home.homes, home.projects);
        files = index.files.size();
        benchmark::DoNotOptimize(index.files.data());
    }
    state.counters["files"] = double(files);
}
BENCHMARK(index_cold)->Unit(benchmark::kMillisecond);

void index_unchanged(benchmark::State& state)
{
    const Fixture& home = fixture();
    Scanner scanner;
    // This untimed scan fills the scanner's cache and gives the index that each timed scan is
    // compared with.
    MemoryIndex last = scanner.scan(home.homes, home.projects);
    benchmark::IterationCount same = 0;
    for (auto _ : state) {
        const MemoryIndex index = scanner.scan(home.homes, home.projects);
        same += index == last ? 1 : 0;
    }
    // A single differing iteration fails the run, because its time would not be that of an
    // unchanged home.
    if (same != state.iterations())
        state.SkipWithError("an unchanged home gave a different index");
    state.counters["files"] = double(last.files.size());
}
BENCHMARK(index_unchanged)->Unit(benchmark::kMillisecond);

} // namespace
