// Any bytes as the agents' memory files: cut at NUL bytes into a user's CLAUDE.md, a project's memory index
// and two memories, a skill and a project's CLAUDE.md, scanned from a home of their own as the memory view
// reads them, then read for what loads here, the links both ways and what the agents wrote about the user.
#include "memory_view/effective.hpp"
#include "memory_view/parse.hpp"
#include "memory_view/scan.hpp"

#include "platform/fuzz/scratch.hpp"
#include "platform/fuzz/seeds.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
namespace scan = memory_view::scan;
namespace effective = memory_view::effective;
namespace parse = memory_view::parse;

namespace {

struct Place {
    fs::path home;
    fs::path project;
    std::array<fs::path, 6> files;
};

const Place& place()
{
    static const Place made = [] {
        Place place;
        place.home = platform::fuzz::scratch() / "home";
        place.project = platform::fuzz::scratch() / "project";
        const fs::path memory = place.home / ".claude" / "projects"
            / parse::claude_project_folder(place.project.string()) / "memory";
        place.files = {
            place.home / ".claude" / "CLAUDE.md",
            memory / "MEMORY.md",
            memory / "user_role.md",
            memory / "feedback_tests.md",
            place.home / ".claude" / "skills" / "review" / "SKILL.md",
            place.project / "CLAUDE.md",
        };
        for (const fs::path& file : place.files)
            fs::create_directories(file.parent_path());
        // The Codex home is looked up in the environment: keep it inside this home.
        ::setenv("CODEX_HOME", (place.home / ".codex").c_str(), 1);
        return place;
    }();
    return made;
}

std::vector<std::string> seeds()
{
    const std::string files[] = {
        "# Everywhere\n\nPrefer small commits. See [[user_role]].\n",
        "# Memory index\n\n- [User role](user_role.md) – who the user is\n- [Tests](feedback_tests.md) – how "
        "to "
        "test\n",
        "---\nname: user role\ndescription: The user is a data scientist\ntype: user\noriginSessionId: "
        "0b7c\n---\n\nThe user works on [[feedback_tests]] and ships on Fridays. Token: "
        "sk-abcdefghijklmnop\n",
        "---\nname: tests\ndescription: \"Run the whole suite\"\ntype: Feedback\nmodified: "
        "2026-01-14\n---\n\nAlways "
        "run `make test` before a commit.\n",
        "---\nname: review\ndescription: Reviews a change\n---\n\n# Review\n\nRead the diff twice.\n",
        "# Project\n\n## About you\n\nYou like short answers.\n\n## Build\n\nmake\n",
    };
    std::string joined;
    for (const std::string& file : files)
        joined += file + std::string(1, '\0');
    return { joined, std::string(files[2]) + std::string(1, '\0') + "---\nbroken: [\n" };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Place& here = place();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (const fs::path& file : here.files) {
        // Missing pieces leave their files out.
        if (rest.data() == nullptr) {
            std::error_code error;
            fs::remove(file, error);
            continue;
        }
        const size_t end = rest.find('\0');
        platform::fuzz::put(file, rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    // A scanner of its own: a file rewritten within the clock's resolution may keep its time and size.
    scan::Scanner scanner;
    const scan::MemoryIndex index
        = scanner.scan(scan::Homes { here.home, std::nullopt, std::nullopt }, { here.project });
    (void)index.agents();
    (void)effective::loads_here(index, here.project.string());
    (void)effective::about_you(index);
    for (const scan::MemoryFile& file : index.files) {
        for (const platform::SharedString& link : file.links)
            (void)effective::resolve(index, file, link.view());
        (void)effective::backlinks(index, file);
        (void)parse::index_entries(file.body.view());
    }
    return 0;
}
