// The session index: every agent session of the last 30 days, grouped by project, and the grouping that
// builds it from the scanner's raw records. An index never changes once built; copies share its texts.
#pragma once

#include "agents/live_diff/transcript_base.hpp"
#include "agents/plan_view/disk.hpp"
#include "agents/plan_view/model.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plan_view::sessions {

using live_diff::transcript::SharedText;
using model::AgentKind;
using WallTime = disk::WallTime;

/// One session of the index.
struct SessionEntry {
    AgentKind agent = AgentKind::Claude;
    /// The key that `parent` links refer to.
    SharedText id;
    /// The transcript, the rollout, or the path that stands for a MYRDcode session: its identity.
    std::filesystem::path path;
    SharedText title;
    std::optional<SharedText> cwd;
    std::optional<SharedText> branch;
    /// Claude Code's slug of the session.
    std::optional<SharedText> slug;
    /// The id of the session this one was spawned or forked from.
    std::optional<SharedText> parent;
    WallTime modified;
    bool archived = false;
    /// A zstd-compressed Codex rollout.
    bool compressed = false;
    /// 0 at the top, 1 for a child, 2 for a grandchild or deeper.
    uint8_t depth = 0;

    /// Every field equal, paths compared by components.
    bool operator==(const SessionEntry& other) const;
};

struct ProjectEntry {
    /// The project folder after `normalize`: unique within one index.
    SharedText key;
    /// The folder's last component, or a longer name where two projects would share one.
    SharedText name;
    /// The folder as resolved for the project's newest session, neither normalised nor trimmed.
    SharedText root;
    WallTime latest;
    /// Children right after their parents.
    std::vector<SessionEntry> sessions;

    bool operator==(const ProjectEntry&) const = default;
};

struct SessionIndex {
    /// Newest first.
    std::vector<ProjectEntry> projects;
    /// At least one Claude desktop-app session record was found.
    bool has_desktop_sessions = false;

    /// The first session with this path (compared by components), with its project.
    std::optional<std::pair<const ProjectEntry*, const SessionEntry*>> session(
        const std::filesystem::path& path) const;

    bool operator==(const SessionIndex&) const = default;
};

/// What the scanner found of one session: an entry without depth, and the hints that grouping uses.
struct RawSession {
    std::filesystem::path path;
    WallTime modified;
    SharedText id;
    SharedText title;
    std::optional<SharedText> cwd;
    std::optional<SharedText> branch;
    std::optional<SharedText> slug;
    std::optional<SharedText> parent;
    bool archived = false;
    bool compressed = false;
    AgentKind agent = AgentKind::Claude;
    /// Where the session goes when no folder resolves: a project folder name, "Codex" or "MYRDcode".
    SharedText fallback_project;
    /// The folder the Claude desktop app started the session from; preferred to `cwd`.
    std::optional<SharedText> origin_cwd;
};

/// The comparison key of a folder: trimmed, forward slashes, no trailing slash, ASCII letters lower-cased.
std::string normalize(std::string_view folder);

/// Finds the project folder of a session for one scan; reads the ".git" files of working folders.
struct ProjectResolver {
    /// Normalised worktree folder to the repository folder it belongs to, as the desktop app wrote it.
    std::map<std::string, std::string> worktrees;
    /// Normalised working folder to the repository found through its ".git" file, or none.
    std::map<std::string, std::optional<std::string>> gitdir_cache;
    bool follow_gitdir = true;

    /// The origin folder when given, else the working folder or the repository it is a worktree of;
    /// none when neither folder is usable.
    std::optional<std::string> project(
        const std::optional<std::string_view>& origin, const std::optional<std::string_view>& cwd);
};

/// Groups raw sessions (newest first) into projects, nests each project's sessions under their parents and
/// names the projects.
std::vector<ProjectEntry> group(std::vector<RawSession> raw, ProjectResolver& resolver);

} // namespace plan_view::sessions
