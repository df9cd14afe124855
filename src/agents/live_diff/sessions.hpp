// Where Claude Code keeps its sessions, and a one-line description of each. Only reads; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace live_diff::sessions {

using WallTime = std::chrono::system_clock::time_point;

/// One listed or followed session.
struct SessionSummary {
    /// The transcript's file name without its extension.
    std::string id;
    std::filesystem::path path;
    /// The working folder's label when one was found, else the project folder's name.
    std::string project;
    /// At most 72 characters plus "…".
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    WallTime modified;

    bool operator==(const SessionSummary&) const = default;
};

struct SessionFile {
    std::filesystem::path path;
    WallTime modified;

    bool operator==(const SessionFile&) const = default;
};

/// `$USERPROFILE/.claude`, else `$HOME/.claude`; none when neither is set.
std::optional<std::filesystem::path> claude_home();
/// Every session transcript under the `projects` folder `root`, newest first.
std::vector<SessionFile> session_files(const std::filesystem::path& root);
/// A subagent's transcript as Claude Code 2.0 laid it out: "agent-{id}.jsonl" beside its session's own,
/// which is no session of its own.
bool is_subagent_transcript(const std::filesystem::path& path);
/// The subagent transcripts of a session, in ascending path order.
std::vector<std::filesystem::path> subagent_files(const std::filesystem::path& transcript);
/// Describes a session from the head of its transcript (its tail too when the head names no folder).
SessionSummary summarize(const std::filesystem::path& transcript, WallTime modified);
/// The last folder of a working directory, or "repository / worktree" for a Claude Code worktree.
std::string project_label(std::string_view cwd);
/// The 20 newest sessions, summarized.
std::vector<SessionSummary> list_sessions(const std::filesystem::path& root);
/// The modification time of a file, following symbolic links.
std::optional<WallTime> modified_time(const std::filesystem::path& path);

} // namespace live_diff::sessions
