// The session scanner: finds every Claude Code, Claude desktop-app, Codex and MYRDcode session of the last
// 30 days and builds the session index. It keeps one cache per source, so that a rescan reads only files
// that changed. Owned by the sessions worker thread.
#pragma once

#include "agents/plan_view/myrd.hpp"
#include "agents/plan_view/sessions.hpp"
#include "agents/plan_view/sessions_readers.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plan_view::sessions {

/// What the scanner remembers of one Claude Code transcript.
struct ClaudeCached {
    /// Merged over reads: a label once found is kept until a newer read finds another.
    TailLabels labels;
    /// Absent until computed, then the summary's title; a summary without a title is computed again when
    /// the transcript changes.
    std::optional<std::optional<std::string>> summary_title;
    /// Likewise the summary's working folder, read from the head when the tail names none.
    std::optional<std::optional<std::string>> summary_cwd;
    WallTime modified;
    uint64_t size = 0;
};

struct DesktopCache {
    /// Session file to its modification time and what it gave (none after a failed read or parse).
    std::map<std::filesystem::path, std::pair<WallTime, std::optional<DesktopSession>>> sessions;
    /// "git-worktrees.json" to its modification time and worktree map.
    std::map<std::filesystem::path, std::pair<WallTime, std::map<std::string, std::string>>> worktree_files;
};

struct CodexCached {
    uint64_t size = 0;
    WallTime modified;
    CodexMeta meta;
};

struct CodexCache {
    /// "session_index.jsonl"'s modification time and the thread names read from it.
    std::optional<std::pair<WallTime, std::map<std::string, std::string>>> index;
    std::unordered_map<std::string, CodexCached> metas;
};

struct MyrdCache {
    /// Session id to the updated time (ms) when its branch was read, and that branch.
    std::unordered_map<std::string, std::pair<int64_t, std::optional<SharedText>>> branches;
    /// Kept open between scans; dropped after a failed query or when the database is gone.
    std::optional<myrd::Connection> connection;
};

class Scanner {
public:
    /// A file's own modification time and size.
    struct FileStatus {
        WallTime modified;
        uint64_t size = 0;
    };
    /// A Codex rollout in the window.
    struct Rollout {
        std::filesystem::path path;
        /// The thread id at the end of its name.
        std::string id;
        FileStatus status;
    };

    /// The index of the sessions modified in the 30 days before `now`. Never fails: what cannot be read
    /// only leaves sessions out.
    SessionIndex scan(WallTime now);

private:
    struct Desktop {
        /// By Claude Code session id.
        std::unordered_map<std::string, DesktopSession> by_cli_id;
        /// Desktop session id to Claude Code session id.
        std::unordered_map<std::string, std::string> cli_of;
        std::map<std::string, std::string> worktrees;
    };

    Desktop desktop_sessions();
    void claude_sessions(WallTime cutoff, const Desktop& desktop, std::vector<RawSession>& raw);
    void codex_sessions(WallTime cutoff, std::vector<RawSession>& raw);
    const CodexMeta& codex_meta(const Rollout& rollout);
    void myrd_sessions(WallTime cutoff, std::vector<RawSession>& raw);

    CodexCache m_codex_cache;
    MyrdCache m_myrd_cache;
    std::unordered_map<std::string, ClaudeCached> m_claude_cache;
    DesktopCache m_desktop_cache;
};

} // namespace plan_view::sessions
