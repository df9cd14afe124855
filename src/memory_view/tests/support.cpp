/*
 * Turns scan results into one text line per file or candidate, with paths cut down to a temporary
 * home, so that a test can compare a whole list at once. Both describe overloads build their lines
 * through line, which shortens paths with Home::relative, and find matches on that same short
 * path. link and fifo put the special file types on disk.
 */
#include "support.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace memory_view::test {

namespace fs = std::filesystem;

namespace {

// Indexed by the enum's numeric value in line, so a name must sit at its enumerator's position and
// a new enumerator needs an entry; the same goes for KIND_NAMES.
constexpr std::string_view AGENT_NAMES[] = { "Claude", "ClaudeDesktop", "Codex", "Myrd", "Velk", "Cursor",
    "Gemini", "Antigravity", "Kiro", "CommandCode", "Zoz", "Herdr", "Windsurf", "Cline", "Copilot" };
constexpr std::string_view KIND_NAMES[] = { "Instructions", "Index", "Memory", "Summary", "Rules", "Skill",
    "Subagent", "SessionNotes", "Learned" };

std::string scope_text(const scan::Scope& scope)
{
    if (scope.is_user())
        return "user";
    const fs::path project(scope.project->str());
    return project.has_filename() ? project.filename().string() : scope.project->str();
}

std::string line(const Home& home, scan::MemoryAgent agent, scan::MemoryKind kind, const scan::Scope& scope,
    const fs::path& path)
{
    return std::string(AGENT_NAMES[size_t(agent)]) + " " + std::string(KIND_NAMES[size_t(kind)]) + " "
        + scope_text(scope) + " " + home.relative(path);
}

} // namespace

// m_env takes HOME from m_folder, so m_folder has to stay declared first.
Home::Home()
    : m_env({
        { "HOME", m_folder.path().string() },
        { "CODEX_HOME", std::nullopt },
        { "XDG_CONFIG_HOME", std::nullopt },
    })
{
}

scan::Homes Home::homes() const
{
    return scan::Homes { .home = path(), .config = path() / ".config", .app_data = path() / ".config" };
}

std::string Home::relative(const fs::path& file) const
{
    // Works on the text alone and resolves no symbolic links, so a link below the home keeps its
    // own name. With the home at /t/h, /t/h/a/b.md gives a/b.md, while /t/x gives ../x and is
    // therefore returned whole.
    const fs::path below = file.lexically_relative(path());
    return below.empty() || below.begin()->string() == ".." ? file.string() : below.string();
}

void link(const fs::path& target, const fs::path& at)
{
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

void fifo(const fs::path& at)
{
    fs::create_directories(at.parent_path());
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
}

std::vector<std::string> describe(const Home& home, const std::vector<scan::Candidate>& candidates)
{
    std::vector<std::string> lines;
    for (const scan::Candidate& candidate : candidates)
        lines.push_back(line(home, candidate.agent, candidate.kind, candidate.scope, candidate.path)
            + (candidate.head_only ? " (head)" : ""));
    return lines;
}

std::vector<std::string> describe(const Home& home, const scan::MemoryIndex& index)
{
    std::vector<std::string> lines;
    for (const scan::MemoryFile& file : index.files)
        lines.push_back(line(home, file.agent, file.kind, file.scope, file.path) + ": " + file.title.str());
    return lines;
}

// The pointer refers into index.files, so it is good only while that index lives and its list is
// unchanged.
const scan::MemoryFile* find(
    const Home& home, const scan::MemoryIndex& index, std::string_view relative, scan::MemoryAgent agent)
{
    for (const scan::MemoryFile& file : index.files) {
        if (file.agent == agent && home.relative(file.path) == relative)
            return &file;
    }
    return nullptr;
}

} // namespace memory_view::test
