// A folder turned into a repository, and a repository into one immutable picture of its state.
// Everything here runs git and blocks: the git worker thread only.
#pragma once

#include "git_view/cli.hpp"
#include "git_view/graph.hpp"
#include "git_view/parse.hpp"
#include "platform/shared_string.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_view::repo {

/// One commit as the views show it.
struct CommitRow {
    /// Parent rows; a number not below the row count stands for a parent that was not loaded.
    std::vector<uint32_t> parents;
    std::vector<parse::Decoration> decorations; ///< without those of kind Other
    platform::SharedString oid;
    platform::SharedString author;
    platform::SharedString subject;
    int64_t time { 0 }; ///< author date, seconds
    bool on_head_history { false };
    bool is_head { false };
};

struct WorktreeView {
    parse::Worktree worktree;
    std::optional<parse::Status> status;
    bool is_current { false }; ///< the worktree is the viewed one
};

/// The operation in progress in a worktree.
enum class InProgress : uint8_t { Merge, Rebase, CherryPick, Revert, Bisect };

/// Finds the operation in progress from the markers in a worktree's own git folder.
std::optional<InProgress> detect_in_progress(const std::string& git_dir);

/// Never changed once built; shared with the UI thread behind a `std::shared_ptr<const RepoSnapshot>`.
struct RepoSnapshot {
    parse::RepoPaths paths;
    std::string root; ///< the top-level folder
    std::string name; ///< the main worktree's folder name
    std::vector<parse::GitRef> refs;
    std::vector<WorktreeView> worktrees; ///< the current one first
    std::vector<parse::Stash> stashes; ///< newest first
    std::vector<CommitRow> commits; ///< at most 3000, row 0 at the top
    graph::CommitGraph graph;
    parse::Status status;
    std::vector<parse::ReflogEntry> reflog; ///< the newest 60 HEAD reflog entries, oldest first
    std::optional<std::string> branch; ///< none when detached
    std::optional<platform::SharedString> head; ///< none before the first commit
    bool truncated { false }; ///< the log reached its limit
    std::optional<InProgress> in_progress;
};

struct Commits {
    std::vector<CommitRow> rows;
    graph::CommitGraph graph;
    bool truncated { false };
};

inline constexpr size_t REFLOG_ENTRIES = 60;

cli::GitResult<parse::RepoPaths> discover(const std::filesystem::path& folder);
cli::GitResult<RepoSnapshot> load(const parse::RepoPaths& paths);
/// A copy of `snapshot` with a fresh working-tree state; `snapshot` is left as it is.
cli::GitResult<RepoSnapshot> reload_status(const RepoSnapshot& snapshot);
/// `head`: HEAD's object id, when there is one.
Commits build_commits(const std::vector<parse::LogCommit>& log, const std::optional<std::string>& head);
/// Equal after trailing "/" are removed. Linux paths are case-sensitive and take "\" as a character.
bool same_path(std::string_view a, std::string_view b);
/// The repository's name: the main worktree's folder name when the common git folder is a ".git".
std::string repository_name(const parse::RepoPaths& paths);

} // namespace git_view::repo
