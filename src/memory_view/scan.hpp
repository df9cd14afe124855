// The agents' memory, rule, skill and instruction files: which files they are (candidates), how one scan
// reads them into an immutable index, and the "orvilan-memory-index" thread that rescans every 3 s while
// someone looks. Other programs' files are only read: regular files, opened without waiting, within byte
// caps, credentials masked before any text is kept.
#pragma once

#include "memory_view/parse.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/shared_string.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace memory_view::scan {

using platform::SharedString;
using WallTime = std::chrono::system_clock::time_point;

/// Whose file it is; the order is the listing order.
enum class MemoryAgent : uint8_t {
    Claude,
    ClaudeDesktop,
    Codex,
    Myrd,
    Velk,
    Cursor,
    Gemini,
    Antigravity,
    Kiro,
    CommandCode,
    Zoz,
    Herdr,
    Windsurf,
    Cline,
    Copilot,
};
/// "Claude Code", "Claude app", "Codex" …
std::string_view label(MemoryAgent agent);

/// What a file is for.
enum class MemoryKind : uint8_t {
    Instructions,
    Index,
    Memory,
    Summary,
    Rules,
    Skill,
    Subagent,
    SessionNotes,
    Learned,
};
/// "Instructions", "Memory index", "Memories" …
std::string_view label(MemoryKind kind);

/// Where a file applies: every session, or one project.
struct Scope {
    /// The project's path text, or a memory folder's own name when it matches no known project; none: the
    /// file loads in every session.
    std::optional<SharedString> project;

    static Scope user() { return {}; }
    static Scope of(SharedString project) { return Scope { std::move(project) }; }
    bool is_user() const { return !project; }
    bool operator==(const Scope&) const = default;
};

/// One file to index, before it is read.
struct Candidate {
    std::filesystem::path path;
    Scope scope;
    /// Only the head is read: a skill's front matter is all the views need.
    bool head_only = false;
    MemoryKind kind = MemoryKind::Instructions;
    MemoryAgent agent = MemoryAgent::Claude;
    bool operator==(const Candidate&) const = default;
};

/// The folders the places of the agents' files are rooted in.
struct Homes {
    std::filesystem::path home;
    /// The per-user configuration folder (Zoz keeps its instructions there).
    std::optional<std::filesystem::path> config;
    /// The per-user application data folder (the Claude app keeps session notes there).
    std::optional<std::filesystem::path> app_data;

    /// From HOME and the platform's roaming application folder; none when HOME is unset or empty.
    static std::optional<Homes> from_env();
};

/// The list is cut to this many candidates.
inline constexpr size_t CANDIDATE_LIMIT = 3000;

/// False for paths that may hold credentials, caches or version-control data.
bool allowed(const std::filesystem::path& path);

/// Collects candidates in the order they are found. Every candidate passes `allowed`; a file or a listed
/// folder that is a symbolic link passes it for the path the link resolves to as well.
class Finder {
public:
    /// The file at a fixed place, when it is a regular file (symbolic links followed).
    void file(const std::filesystem::path& path, MemoryAgent agent, const Scope& scope, MemoryKind kind);
    /// The regular files of a folder tree whose names end with one of the lowercase `suffixes`, in name
    /// order, `depth` levels of subfolders deep; symbolic links inside are skipped. Stops once the list
    /// is full.
    void walk(const std::filesystem::path& folder, std::span<const std::string_view> suffixes,
        MemoryAgent agent, const Scope& scope, MemoryKind kind, unsigned depth);

    std::vector<Candidate> candidates;
};

/// Every candidate of the user's places, then of each project's (absolute, sorted, without duplicates),
/// at most `CANDIDATE_LIMIT`. Reads CODEX_HOME; touches only folder listings and file status.
std::vector<Candidate> candidates(const Homes& homes, const std::vector<std::filesystem::path>& projects);

/// One indexed file. Texts are shared, so copies copy no text.
struct MemoryFile {
    std::filesystem::path path;
    MemoryAgent agent = MemoryAgent::Claude;
    Scope scope;
    MemoryKind kind = MemoryKind::Instructions;
    /// Credentials masked.
    SharedString title;
    /// Credentials masked.
    std::optional<SharedString> description;
    std::optional<parse::MemoryType> memory_type;
    /// As written.
    std::optional<SharedString> origin_session_id;
    /// The text after the front matter, credentials masked.
    SharedString body;
    /// The [[…]] targets of the masked body.
    std::vector<SharedString> links;
    /// By the file system; the Unix epoch when it cannot tell.
    WallTime modified;
    uint64_t size = 0;
    /// The body holds less than the whole file.
    bool truncated = false;
    /// Why the front matter was not (wholly) understood.
    std::optional<SharedString> note;

    bool operator==(const MemoryFile&) const = default;
};

/// One scan's result; never changed once built, shared read-only between threads.
struct MemoryIndex {
    /// In candidate order; a file may appear twice, under two agents.
    std::vector<MemoryFile> files;
    /// The project paths the scan was given, as text.
    std::vector<SharedString> projects;

    /// The first file with this path (compared by components).
    const MemoryFile* file(const std::filesystem::path& path) const;
    /// The agents that have files, in listing order, each once.
    std::vector<MemoryAgent> agents() const;

    bool operator==(const MemoryIndex&) const = default;
};

using SharedIndex = std::shared_ptr<const MemoryIndex>;

/// Files larger than this are listed without their text.
inline constexpr uint64_t READ_LIMIT = 512 * 1024;
/// What is read of a head-only file.
inline constexpr uint64_t HEAD_LIMIT = 8 * 1024;

/// Builds indexes, reading a file again only when its modification time, size or scope changed. The
/// worker's own; one thread at a time.
class Scanner {
public:
    MemoryIndex scan(const Homes& homes, const std::vector<std::filesystem::path>& projects);
    /// Files remembered from the last scan, for the tests of the cache.
    size_t cached() const { return m_cache.size(); }

private:
    struct Key {
        std::string path;
        MemoryAgent agent;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Entry {
        WallTime modified;
        uint64_t size = 0;
        MemoryFile file;
        uint64_t seen = 0;
    };
    std::unordered_map<Key, Entry, KeyHash> m_cache;
    uint64_t m_scans = 0;
};

/// Hub → worker.
struct MemoryCommand {
    /// Whether someone looks at memory now; true also asks for a scan at once.
    struct Active {
        bool active = false;
    };
    /// The current project roots: absolute, sorted, without duplicates.
    struct Projects {
        std::vector<std::filesystem::path> roots;
    };
    struct Stop { };
    std::variant<Active, Projects, Stop> value;
};

/// The hub's ends of the worker's two unbounded channels. Dropping it sends Stop, then closes both; the
/// thread is detached and ends at its next wait.
class MemoryWorker {
public:
    /// Starts "orvilan-memory-index" running `run`.
    static Result<MemoryWorker> spawn();
    MemoryWorker(platform::Sender<MemoryCommand> commands, platform::Receiver<SharedIndex> indexes);
    MemoryWorker(MemoryWorker&&) noexcept = default;
    MemoryWorker& operator=(MemoryWorker&&) = delete;
    ~MemoryWorker();

    /// Never waits; a worker that has ended drops it.
    void send(MemoryCommand command);
    /// The oldest index not taken yet, without waiting.
    std::optional<SharedIndex> try_recv();

private:
    platform::Sender<MemoryCommand> m_commands;
    platform::Receiver<SharedIndex> m_indexes;
};

/// The thread's body: ends at once when HOME is unset, else `run_loop` with a 3 s rescan.
void run(platform::Receiver<MemoryCommand> commands, platform::Sender<SharedIndex> indexes);
/// Idle until told someone looks; then scans at once and every `rescan` after, sending an index only
/// when it differs from the last one sent. Ends on Stop or when either channel closes.
void run_loop(const Homes& homes, platform::Receiver<MemoryCommand>& commands,
    platform::Sender<SharedIndex>& indexes, std::chrono::milliseconds rescan);

} // namespace memory_view::scan
