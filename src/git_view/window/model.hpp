// What the git window draws, made ready once per change of the hub so that drawing formats nothing:
// the head and summary lines, the working-tree counts, the side list's rows, one line per commit with
// its ref badges, and the newest agent git activity. Also the age and count texts the git card shares.
#pragma once

#include "git_view/activity.hpp"
#include "git_view/parse.hpp"
#include "git_view/repo.hpp"
#include "platform/shared_string.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_view::window {

using platform::SharedString;

/// "now", "{}m", "{}h", "{}d", "{}mo" (30 days) or "{}y" (365 days) of an age in seconds; any age under
/// a minute, negative ones too, is "now".
std::string relative(int64_t seconds);
/// "2 staged · 1 untracked": the non-zero counts of staged, unstaged, untracked and conflicted files;
/// empty when all four are 0.
std::string counts(const parse::Status& status);
/// Whole seconds since the Unix epoch; 0 before it.
int64_t unix_seconds_now();
/// "MERGE IN PROGRESS", "REBASE IN PROGRESS", ...
std::string_view in_progress_label(repo::InProgress operation);

/// How a ref badge of a commit row is drawn.
enum class Badge : uint8_t { Current, Branch, Remote, Tag };

/// One row of the side list.
struct SideRow {
    SharedString id; ///< "git-worktree-{}", "git-ref-{}" or "git-stash-{}"
    SharedString label;
    SharedString detail; ///< may be empty
    std::optional<SharedString> target; ///< the commit a click selects
    bool current { false }; ///< the checked-out branch, or the worktree being viewed
    bool operator==(const SideRow&) const = default;
};

/// The texts of one commit row; entry i of the model's commits is the snapshot's commit row i.
struct CommitLine {
    std::vector<std::pair<SharedString, Badge>> badges;
    SharedString subject;
    SharedString short_id; ///< the first 8 characters of the id
    SharedString author;
    SharedString age;
    bool operator==(const CommitLine&) const = default;
};

/// One line of the agent activity strip.
struct ActivityLine {
    SharedString age;
    SharedString text;
    std::optional<SharedString> thought;
    uint32_t colour { 0 };
    bool operator==(const ActivityLine&) const = default;
};

inline constexpr size_t ACTIVITY_LINES = 4;

struct GitViewModel {
    std::optional<SharedString> head_line;
    std::optional<SharedString> counts;
    std::vector<SideRow> worktrees;
    std::vector<SideRow> branches; ///< the checked-out branch first
    std::vector<SideRow> remotes;
    std::vector<SideRow> stashes;
    std::vector<CommitLine> commits;
    std::vector<ActivityLine> activity; ///< newest first
    std::optional<SharedString> in_progress;
    SharedString summary;
    bool operator==(const GitViewModel&) const = default;

    /// `snapshot` may be null; `now_seconds` is the wall clock the ages are counted to.
    static GitViewModel build(const repo::RepoSnapshot* snapshot, bool writing,
        const activity::GitActivity& activity, int64_t now_seconds);
};

SideRow worktree_row(size_t index, const repo::WorktreeView& worktree);
/// The first 8 characters of an id (all of it when shorter).
SharedString short_id(std::string_view oid);

} // namespace git_view::window
