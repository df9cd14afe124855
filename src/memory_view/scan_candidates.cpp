/*
 * Builds the list of files that may hold an agent's instructions, memories, rules or skills,
 * without reading their content. candidates() turns each project path into a record of the names
 * it may appear under, then probes fixed places below the user's home and after that below each
 * project. All probes append to the one vector in Finder, so the order of the calls is the order
 * of the result and decides what the size limit cuts. Each path added has passed the textual test
 * in allowed(), and a probed file or folder that is itself a symbolic link must also resolve to a
 * path that passes.
 */
#include "memory_view/scan.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/disk.hpp"
#include "shell/app_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

namespace memory_view::scan {

namespace fs = std::filesystem;

namespace {

using live_diff::transcript::lossy_utf8;
using parse::ascii_lower;

// label() uses the numeric value of the enum as the index, so the order here must follow
// MemoryAgent, and a new agent needs its label at the matching position.
constexpr std::array<std::string_view, 15> AGENT_LABELS
    = { "Claude Code", "Claude app", "Codex", "MYRDcode", "Velk", "Cursor", "Gemini CLI", "Antigravity",
          "Kiro", "Command Code", "Zoz", "herdr", "Windsurf", "Cline", "GitHub Copilot" };
// Paired with MemoryKind in the same way: value 0 yields "Instructions", value 4 yields "Rules".
constexpr std::array<std::string_view, 9> KIND_LABELS = { "Instructions", "Memory index", "Memories",
    "Summary", "Rules", "Skills", "Subagents", "Session notes", "Learned" };

// Compared with the whole last component after lowercasing, so entries must be lower case.
// "Config.JSON" is refused, while "myconfig.json" does not match here.
constexpr std::array<std::string_view, 17> REFUSED_NAMES
    = { ".env", "id_rsa", "cookies", "mcp.json", "auth.json", "id_ed25519", "config.json", "config.toml",
          "state.vscdb", ".claude.json", "setting.json", "settings.json", "credentials.json",
          "settings.local.json", "credential-secret.bin", "claude_desktop_config.json", ".db" };
// Tested against the end of the file name only: "backup.KEY" is lowered first and then refused.
constexpr std::array<std::string_view, 8> REFUSED_ENDINGS
    = { ".key", ".pem", ".db", ".mdb", ".bin", ".token", ".dpapi", ".vscdb" };
constexpr std::string_view SQLITE_ENDING = ".sqlite";
constexpr std::array<std::string_view, 8> REFUSED_SEGMENTS = { ".git", "cache", "certs", "network",
    "indexeddb", "node_modules", "local storage", "session storage" };

// These sets go to has_suffix(), which lowers the file name but not the set, so a suffix must be
// written in lower case to match at all.
constexpr std::array<std::string_view, 1> MD = { ".md" };
constexpr std::array<std::string_view, 1> SKILL = { "skill.md" };
constexpr std::array<std::string_view, 2> MD_OR_TXT = { ".md", ".txt" };
constexpr std::array<std::string_view, 2> MD_OR_MDC = { ".md", ".mdc" };
constexpr std::array<std::string_view, 1> RULES = { ".rules" };
constexpr std::array<std::string_view, 1> TOML = { ".toml" };
// How many levels of subfolders walk() descends. With 5 it lists the starting folder and folders
// up to five levels below it; with 0 it lists the starting folder alone.
constexpr unsigned DEEP = 5;

// Expects a segment that allowed() has already lowered. Unlike the listed names, "credential"
// matches anywhere inside the segment, so "old-credentials-2" is refused too.
bool is_refused_segment(std::string_view segment)
{
    return segment.find("credential") != std::string_view::npos
        || std::ranges::find(REFUSED_SEGMENTS, segment) != REFUSED_SEGMENTS.end();
}

/// A folder entry with its own type (a symbolic link is not followed).
struct Entry {
    std::string name;
    fs::file_type type = fs::file_type::unknown;
};

// Pipes, sockets and devices become unknown, which the callers treat as neither file nor folder.
fs::file_type type_of(mode_t mode)
{
    if (S_ISREG(mode))
        return fs::file_type::regular;
    if (S_ISDIR(mode))
        return fs::file_type::directory;
    if (S_ISLNK(mode))
        return fs::file_type::symlink;
    return fs::file_type::unknown;
}

/// A link may lead to a key or a credentials file under an innocent name: what it resolves to must pass
/// the same refusal.
bool resolves_allowed(const fs::path& path)
{
    // realpath() allocates its result with malloc(), hence the free() deleter. It returns null for
    // a dangling link, and that counts as refused.
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real && allowed(fs::path(real.get()));
}

/// The entry's own type, a symbolic link not followed; unknown when it cannot be read.
fs::file_type own_type(const fs::path& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 ? type_of(status.st_mode) : fs::file_type::unknown;
}

/// Opens a folder for listing; one that is a symbolic link only when it resolves to an allowed place.
/// Trying without following first keeps the common case at one system call.
std::unique_ptr<DIR, int (*)(DIR*)> open_folder(const fs::path& folder)
{
    // Never waiting: a named pipe under a folder's name must not hold the scan.
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    // O_NOFOLLOW concerns only the last component; links higher up in the path are still followed,
    // which is why memory_folders() checks a linked project folder itself.
    int fd = ::open(folder.c_str(), FLAGS | O_NOFOLLOW);
    // A link is refused with ELOOP, or with ENOTDIR when O_DIRECTORY is checked first.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && own_type(folder) == fs::file_type::symlink
        && resolves_allowed(folder))
        fd = ::open(folder.c_str(), FLAGS);
    // On success the stream owns the descriptor and closedir() releases both. On failure the
    // descriptor is still ours and has to be closed by hand.
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing && fd >= 0)
        ::close(fd);
    return { listing, ::closedir };
}

/// The entries that read, in listing order; false when the folder cannot be listed. Types come from the
/// listing itself where the file system gives them, so a walk costs no status call per file.
bool list_folder(const fs::path& folder, std::vector<Entry>& entries)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> listing = open_folder(folder);
    if (!listing)
        return false;
    while (const dirent* entry = ::readdir(listing.get())) {
        // The view points into storage that the next readdir() may overwrite, so a kept entry gets
        // its own copy of the name.
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        fs::file_type type = fs::file_type::unknown;
        if (entry->d_type == DT_REG)
            type = fs::file_type::regular;
        else if (entry->d_type == DT_DIR)
            type = fs::file_type::directory;
        else if (entry->d_type == DT_LNK)
            type = fs::file_type::symlink;
        else if (entry->d_type == DT_UNKNOWN) {
            // Some file systems report no type. The lookup is relative to the open folder and
            // keeps a link a link; an entry that has vanished meanwhile is left out.
            struct stat status { };
            if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = type_of(status.st_mode);
        }
        entries.push_back(Entry { std::string(name), type });
    }
    return true;
}

/// A regular file; a symbolic link counts when it leads to a regular file at an allowed place.
bool regular_file_at(const fs::path& path, fs::file_type own_type)
{
    // The caller passes the type it already knows, so a plain file costs no further system call.
    if (own_type == fs::file_type::regular)
        return true;
    if (own_type != fs::file_type::symlink)
        return false;
    // stat() follows the link, so a dangling link or one to a folder fails here, before the path
    // is resolved a second time for the refusal test.
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && resolves_allowed(path);
}

bool has_suffix(std::string_view name, std::span<const std::string_view> suffixes)
{
    const std::string lower = ascii_lower(name);
    return std::ranges::any_of(suffixes, [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

/// A folder name without a trailing "-" and 16 hexadecimal digits.
std::string_view without_hex_suffix(std::string_view name)
{
    // "app-0123456789abcdef" has 20 bytes, so the byte at 20 - 16 - 1 = 3 must be the dash, and
    // the result is "app". A name of 16 digits without a dash is too short and comes back whole.
    // The result is a view into the caller's string.
    constexpr size_t DIGITS = 16;
    if (name.size() < DIGITS + 1 || name[name.size() - DIGITS - 1] != '-')
        return name;
    const std::string_view digits = name.substr(name.size() - DIGITS);
    // The cast matters: isxdigit() is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    if (!std::ranges::all_of(digits, [](char byte) { return std::isxdigit(uint8_t(byte)) != 0; }))
        return name;
    return name.substr(0, name.size() - DIGITS - 1);
}

/// The files of the memory folders below `parent` ("<parent>/<F>/memory/*.md"), each folder's scope told
/// by `scope_of` from its name. Listing order, not sorted; no limit.
void memory_folders(Finder& finder, const fs::path& parent, MemoryAgent agent,
    const std::function<Scope(const std::string& name)>& scope_of)
{
    std::vector<Entry> folders;
    if (!list_folder(parent, folders))
        return;
    for (const Entry& folder : folders) {
        const fs::path memory = parent / folder.name / "memory";
        std::vector<Entry> files;
        // A linked project folder leads the listing elsewhere: only to an allowed place.
        if ((folder.type == fs::file_type::symlink && !resolves_allowed(memory))
            || !list_folder(memory, files))
            continue;
        // The callbacks compare with names built from lossy_utf8() text, so the folder name goes
        // through the same conversion. One call serves all files of the folder.
        const Scope scope = scope_of(lossy_utf8(folder.name));
        for (const Entry& file : files) {
            const std::string lower = ascii_lower(file.name);
            if (!lower.ends_with(".md"))
                continue;
            const fs::path path = memory / file.name;
            // The textual test comes first because it needs no system call; only a linked file
            // makes the second test touch the disk.
            if (!allowed(path) || !regular_file_at(path, file.type))
                continue;
            finder.candidates.push_back(Candidate {
                .path = path,
                .scope = scope,
                .head_only = false,
                .kind = lower == "memory.md" ? MemoryKind::Index : MemoryKind::Memory,
                .agent = agent,
            });
        }
    }
}

/// Codex keeps its index, its summary and skills among its memories: told apart by name and folder.
void reclassify_codex_memories(Finder& finder, const fs::path& root, size_t first)
{
    // Candidates are only ever appended, so those from `first` on are exactly the ones the
    // preceding walk added. Earlier entries keep their kind.
    for (size_t index = first; index < finder.candidates.size(); ++index) {
        Candidate& candidate = finder.candidates[index];
        const std::string name = ascii_lower(candidate.path.filename().native());
        if (name == "memory.md") {
            // Deciding by name first means that a memory.md below a "skills" folder stays an index
            // and is not marked head_only.
            candidate.kind = MemoryKind::Index;
            continue;
        }
        if (name == "memory_summary.md") {
            candidate.kind = MemoryKind::Summary;
            continue;
        }
        // Only the folders below the memories count: a home that happens to sit in a "skills" folder must
        // not turn every memory into a skill.
        const fs::path below = candidate.path.lexically_relative(root);
        // With root /home/skills/memories, the file /home/skills/memories/skills/a/b.md becomes
        // "skills/a/b.md" and is a skill, while /home/skills/memories/c.md becomes "c.md" and
        // stays a memory.
        if (std::ranges::any_of(below, [](const fs::path& part) { return part == "skills"; })) {
            candidate.kind = MemoryKind::Skill;
            candidate.head_only = true;
        }
    }
}

// walk() has no parameter for head_only and always stores false, so the flag is set afterwards on
// the part of the vector that this walk added.
void walk_head_only(Finder& finder, const fs::path& folder, MemoryAgent agent)
{
    const size_t first = finder.candidates.size();
    finder.walk(folder, SKILL, agent, Scope::user(), MemoryKind::Skill, DEEP);
    for (size_t index = first; index < finder.candidates.size(); ++index)
        finder.candidates[index].head_only = true;
}

fs::path codex_home(const fs::path& home)
{
    // A variable that is set but empty counts as unset; otherwise the places below would become
    // relative paths.
    const char* value = std::getenv("CODEX_HOME");
    if (value && *value)
        return value;
    return home / ".codex";
}

/// A project root and the names its memory folders may carry.
struct Project {
    fs::path path;
    // The folder name that parse::claude_project_folder() derives from the project path;
    // user_places() compares it whole with the folders it finds.
    std::string claude_folder;
    // The last component of the path in lower case, or empty when the path has none.
    std::optional<std::string> lower_name;
    // The whole path as text. It becomes the scope of the project's files, and also of memories in
    // the home folder that match this project.
    SharedString text;
};

// Runs before the project places, so these files are the first to fill the limit. It needs the
// project list only to tell which project a memory folder in the home belongs to.
void user_places(Finder& finder, const Homes& homes, const std::vector<Project>& projects)
{
    using enum MemoryAgent;
    using enum MemoryKind;
    const fs::path& home = homes.home;
    const Scope user = Scope::user();
    const fs::path claude = home / ".claude";
    finder.file(claude / "CLAUDE.md", Claude, user, Instructions);
    finder.walk(claude / "rules", MD, Claude, user, Rules, DEEP);
    finder.walk(claude / "agents", MD, Claude, user, Subagent, 0);
    walk_head_only(finder, claude / "skills", Claude);
    memory_folders(finder, claude / "projects", Claude, [&](const std::string& name) {
        for (const Project& project : projects) {
            if (project.claude_folder == name)
                return Scope::of(project.text);
        }
        // No known project matches, so the memories stay in the list under the bare folder name
        // instead of being dropped.
        return Scope::of(SharedString(name));
    });
    if (homes.app_data) {
        std::vector<Entry> entries;
        const fs::path data = *homes.app_data / "Claude-Data";
        if (list_folder(data, entries)) {
            // Entries are not filtered by type: for a plain file the path below it cannot be
            // listed, and walk() adds nothing.
            for (const Entry& entry : entries)
                finder.walk(
                    data / entry.name / "side-session-notes", MD, ClaudeDesktop, user, SessionNotes, DEEP);
        }
    }
    const fs::path codex = codex_home(home);
    finder.file(codex / "AGENTS.md", Codex, user, Instructions);
    finder.file(codex / "AGENTS.override.md", Codex, user, Instructions);
    for (const char* folder : { "memories", "memories_v2" }) {
        // Taken anew for each folder, so that the reclassification measures paths against the root
        // they were found under.
        const size_t first = finder.candidates.size();
        finder.walk(codex / folder, MD, Codex, user, Memory, DEEP);
        reclassify_codex_memories(finder, codex / folder, first);
    }
    finder.walk(codex / "rules", RULES, Codex, user, Rules, 0);
    finder.walk(codex / "agents", TOML, Codex, user, Subagent, 0);
    walk_head_only(finder, codex / "skills", Codex);
    finder.file(home / ".myrd" / "AGENTS.md", Myrd, user, Instructions);
    memory_folders(
        finder, home / ".myrdcode" / "cli" / "memories" / "projects", Myrd, [&](const std::string& name) {
            const std::string_view bare = without_hex_suffix(name);
            for (const Project& project : projects) {
                // An empty optional equals no name, so a project without a last component is
                // passed over here.
                if (project.lower_name == bare)
                    return Scope::of(project.text);
            }
            return Scope::of(SharedString(name));
        });
    walk_head_only(finder, home / ".agents" / "skills", Myrd);
    walk_head_only(finder, home / ".myrd" / "skills", Myrd);
    finder.file(home / ".gemini" / "GEMINI.md", Gemini, user, Instructions);
    for (const char* folder : { "knowledge", "implicit", "brain" })
        finder.walk(home / ".gemini" / "antigravity" / folder, MD_OR_TXT, Antigravity, user, Learned, DEEP);
    finder.walk(home / ".kiro" / "steering", MD, Kiro, user, Instructions, DEEP);
    finder.file(home / ".commandcode" / "taste" / "taste.md", CommandCode, user, Learned);
    finder.walk(home / ".commandcode" / "agents", MD, CommandCode, user, Subagent, 0);
    if (homes.config)
        finder.file(*homes.config / "Zoz" / "AGENTS.md", Zoz, user, Instructions);
    finder.file(home / ".config" / "herdr-app" / "AGENTS.md", Herdr, user, Instructions);
}

void project_places(Finder& finder, const Project& project)
{
    using enum MemoryAgent;
    using enum MemoryKind;
    const fs::path& root = project.path;
    const Scope scope = Scope::of(project.text);
    finder.file(root / "CLAUDE.md", Claude, scope, Instructions);
    finder.file(root / "CLAUDE.local.md", Claude, scope, Instructions);
    finder.file(root / ".claude" / "CLAUDE.md", Claude, scope, Instructions);
    finder.walk(root / ".claude" / "rules", MD, Claude, scope, Rules, DEEP);
    // The same file is listed once for each of two agents. Scanner keeps the two apart because its
    // cache key includes the agent.
    finder.file(root / "AGENTS.md", Codex, scope, Instructions);
    finder.file(root / "AGENTS.md", Myrd, scope, Instructions);
    finder.file(root / ".myrd" / "AGENTS.md", Myrd, scope, Instructions);
    finder.file(root / ".agents" / "AGENTS.md", Myrd, scope, Instructions);
    finder.walk(root / ".cursor" / "rules", MD_OR_MDC, Cursor, scope, Rules, DEEP);
    finder.file(root / ".cursorrules", Cursor, scope, Rules);
    finder.walk(root / ".kiro" / "steering", MD, Kiro, scope, Instructions, DEEP);
    finder.walk(root / ".windsurf" / "rules", MD, Windsurf, scope, Rules, DEEP);
    finder.file(root / ".windsurfrules", Windsurf, scope, Rules);
    // This name may be a file or a folder. file() accepts only the first and walk() can list only
    // the second, so at most one of the two calls adds anything.
    finder.file(root / ".clinerules", Cline, scope, Rules);
    finder.walk(root / ".clinerules", MD, Cline, scope, Rules, DEEP);
    finder.file(root / ".github" / "copilot-instructions.md", Copilot, scope, Instructions);
    finder.file(root / "GEMINI.md", Gemini, scope, Instructions);
}

} // namespace

std::string_view label(MemoryAgent agent)
{
    // at() throws std::out_of_range for a value that has no label, where plain indexing would read
    // past the array.
    return AGENT_LABELS.at(size_t(agent));
}

std::string_view label(MemoryKind kind)
{
    return KIND_LABELS.at(size_t(kind));
}

std::optional<Homes> Homes::from_env()
{
    const char* home = std::getenv("HOME");
    // Without a home there is nothing to search below, so an unset and an empty variable both give
    // no result.
    if (!home || !*home)
        return std::nullopt;
    // Both optional folders come from the one platform rule; they coincide except on Windows.
    std::optional<fs::path> roaming = app_paths::roaming_app_data();
    return Homes { .home = home, .config = roaming, .app_data = roaming };
}

// Judges the spelling of the whole path, folders above included, and never touches the disk. It
// cannot see where a link leads; resolves_allowed() applies it to the resolved path for that.
bool allowed(const fs::path& path)
{
    // ASCII comparisons only: decoding invalid bytes first could not change their outcome.
    std::string text = ascii_lower(path.native());
    std::ranges::replace(text, '\\', '/');
    const std::string_view whole = text;
    // Without any slash rfind() gives npos, and npos + 1 wraps to 0, so the whole text is the
    // name.
    const std::string_view name = whole.substr(whole.rfind('/') + 1);
    if (std::ranges::find(REFUSED_NAMES, name) != REFUSED_NAMES.end())
        return false;
    if (std::ranges::any_of(REFUSED_ENDINGS, [&](std::string_view ending) { return name.ends_with(ending); })
        || name.ends_with(SQLITE_ENDING))
        return false;
    // For "a/.git" the segments are [0,1) "a" and [2,6) ".git", which is refused. Where no slash
    // is left, min() turns npos into the length, and start then passes the end and stops the loop.
    // Empty segments from leading or doubled slashes match nothing.
    for (size_t start = 0; start <= whole.size();) {
        const size_t end = std::min(whole.find('/', start), whole.size());
        if (is_refused_segment(whole.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

void Finder::file(const fs::path& path, MemoryAgent agent, const Scope& scope, MemoryKind kind)
{
    // A missing file has an unknown type and is skipped quietly; most agents' places are simply
    // tried this way.
    if (!allowed(path) || !regular_file_at(path, own_type(path)))
        return;
    candidates.push_back(
        Candidate { .path = path, .scope = scope, .head_only = false, .kind = kind, .agent = agent });
}

void Finder::walk(const fs::path& folder, std::span<const std::string_view> suffixes, MemoryAgent agent,
    const Scope& scope, MemoryKind kind, unsigned depth)
{
    // Repeated at each level of the recursion, so a refused folder is never opened and nothing
    // below it is listed.
    if (candidates.size() >= CANDIDATE_LIMIT || !allowed(folder))
        return;
    std::vector<Entry> entries;
    if (!list_folder(folder, entries))
        return;
    // Listing order differs between file systems. Sorting by name keeps the result stable between
    // scans, and also which files survive the limit.
    std::ranges::stable_sort(entries, {}, &Entry::name);
    for (const Entry& entry : entries) {
        // Whatever is added past the limit is cut anyway; stopping here only saves the work.
        if (candidates.size() >= CANDIDATE_LIMIT)
            return;
        fs::path path = folder / entry.name;
        // A linked entry matches neither branch, so links inside the tree are not followed and
        // cannot form a cycle. Only the starting folder may itself be a link, which open_folder()
        // checks.
        if (entry.type == fs::file_type::regular) {
            if (has_suffix(entry.name, suffixes) && allowed(path))
                candidates.push_back(Candidate { .path = std::move(path),
                    .scope = scope,
                    .head_only = false,
                    .kind = kind,
                    .agent = agent });
        } else if (entry.type == fs::file_type::directory && depth > 0) {
            walk(path, suffixes, agent, scope, kind, depth - 1);
        }
    }
}

std::vector<Candidate> candidates(const Homes& homes, const std::vector<fs::path>& paths)
{
    std::vector<Project> projects;
    projects.reserve(paths.size());
    for (const fs::path& path : paths) {
        std::string text = lossy_utf8(path.native());
        const std::optional<std::string> name = plan_view::disk::last_component(text);
        // Initializers run in the order written, so `text` must be moved last, after the folder
        // name has been derived from it.
        projects.push_back(Project {
            .path = path,
            .claude_folder = parse::claude_project_folder(text),
            .lower_name = name ? std::optional(ascii_lower(*name)) : std::nullopt,
            .text = SharedString(std::move(text)),
        });
    }
    Finder finder;
    user_places(finder, homes, projects);
    for (const Project& project : projects)
        project_places(finder, project);
    // file() and memory_folders() do not check the limit, so the vector can exceed it. The cut
    // keeps the front, which holds the user's places.
    if (finder.candidates.size() > CANDIDATE_LIMIT)
        finder.candidates.resize(CANDIDATE_LIMIT);
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // vector would be copied.
    return std::move(finder.candidates);
}

} // namespace memory_view::scan
