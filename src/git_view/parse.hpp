// Readers of git's machine-readable output and the command lines that produce it. Parsers never
// fail as a whole: a record of the wrong shape is skipped, an unreadable field takes its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_view::parse {

// ---- command lines (arguments after the runner's fixed options) ----

inline constexpr uint32_t LOG_LIMIT = 3000;
std::vector<std::string> refs_arguments();
/// `extra_tips`: object ids of other worktrees' detached HEADs.
std::vector<std::string> log_arguments(const std::vector<std::string>& extra_tips);
std::vector<std::string> stash_arguments();
std::vector<std::string> rev_parse_arguments();
std::vector<std::string> worktree_arguments();
std::vector<std::string> status_arguments();
std::vector<std::string> show_arguments(const std::string& oid);
/// The files a commit changed. A merge is compared with its first parent only: git's "-m" lists a merge's
/// changes against every parent one after the other, the same file once per parent.
std::vector<std::string> diff_tree_arguments(
    const std::string& oid, const std::optional<std::string>& first_parent = std::nullopt);

// ---- shared pieces ----

/// Exactly 40 or 64 ASCII hex digits.
bool is_object_id(std::string_view text);
/// `text` split at NUL into exactly `count` pieces, the last taking the rest; none when fewer.
std::optional<std::vector<std::string_view>> fields(size_t count, std::string_view text);
/// The object ids among the white-space separated words of `text`, in order.
std::vector<std::string> oids(std::string_view text);
/// Signed seconds since the Unix epoch; 0 when `text` is no number.
int64_t unix_time(std::string_view text);
/// Lines split at line feeds, one ending carriage return removed; no empty line after a final
/// line feed.
std::vector<std::string_view> lines(std::string_view text);
/// `name` without the first of "refs/heads/", "refs/remotes/", "refs/tags/" that begins it.
std::string_view short_ref_name(std::string_view name);

// ---- refs, log, stashes, reflog ----

enum class RefKind : uint8_t { Branch, Remote, Tag, Other };

struct GitRef {
    std::string full_name;
    std::string name;
    std::string target; ///< for an annotated tag, the tagged object
    std::string subject;
    std::optional<std::string> upstream;
    std::optional<std::string> worktree_path;
    int64_t time { 0 };
    uint32_t ahead { 0 };
    uint32_t behind { 0 };
    bool is_head { false };
    bool gone { false };
    RefKind kind { RefKind::Other };
    bool operator==(const GitRef&) const = default;
};

struct Track {
    uint32_t ahead { 0 };
    uint32_t behind { 0 };
    bool gone { false };
    bool operator==(const Track&) const = default;
};

enum class DecorationKind : uint8_t { Head, Branch, Remote, Tag, Other };

struct Decoration {
    std::string name;
    std::string full_name; ///< for HEAD, the ref it points to ("HEAD" when detached)
    DecorationKind kind { DecorationKind::Other };
    bool operator==(const Decoration&) const = default;
};

struct LogCommit {
    std::string oid;
    std::vector<std::string> parents;
    std::vector<Decoration> decorations;
    std::string author_name;
    std::string author_email;
    std::string subject;
    int64_t author_time { 0 };
    int64_t commit_time { 0 };
    bool operator==(const LogCommit&) const = default;
};

struct Stash {
    std::string oid;
    std::vector<std::string> parents;
    std::string selector;
    std::string subject;
    int64_t time { 0 };
    bool operator==(const Stash&) const = default;
};

struct ReflogEntry {
    std::string old_oid; ///< the object id before the move
    std::string new_oid;
    std::string who;
    std::string action; ///< the message before its first colon; empty without a colon
    std::string message;
    int64_t time { 0 };
    bool operator==(const ReflogEntry&) const = default;
};

std::optional<GitRef> git_ref(std::string_view line);
Track parse_track(std::string_view text);
std::optional<LogCommit> log_commit(std::string_view line);
std::vector<Decoration> parse_decorations(std::string_view text);
std::optional<Decoration> decoration(std::string_view text);
std::vector<Stash> parse_stashes(std::string_view text);
/// The newest `count` entries of a reflog file, oldest first.
std::vector<ReflogEntry> reflog_tail(std::string_view text, size_t count);
std::optional<ReflogEntry> reflog_entry(std::string_view line);

// ---- paths, worktrees, status, commit details ----

struct RepoPaths {
    std::string top_level;
    std::string git_dir; ///< for a linked worktree, its private folder inside the common one
    std::string common_dir;
    bool operator==(const RepoPaths&) const = default;
};

struct Worktree {
    std::string path;
    std::optional<std::string> head; ///< none when missing, no object id, or all zeros
    std::optional<std::string> branch; ///< none when detached
    bool detached { false };
    bool bare { false };
    bool locked { false };
    bool prunable { false };
    bool is_main { false };
    bool operator==(const Worktree&) const = default;
};

enum class StatusEntryKind : uint8_t { Changed, RenameOrCopy, Unmerged, Untracked, Ignored };

struct StatusEntry {
    std::string path;
    std::optional<std::string> orig_path; ///< the source of a rename or copy
    char32_t x { U'.' }; ///< index side of git's two-letter state; "." for unchanged
    char32_t y { U'.' }; ///< working-tree side
    StatusEntryKind kind { StatusEntryKind::Changed };
    bool operator==(const StatusEntry&) const = default;
};

inline constexpr size_t STATUS_ENTRY_LIMIT = 2000;

/// The state of one working tree. The counts cover every record, also those past the kept entries.
struct Status {
    std::vector<StatusEntry> entries;
    std::optional<std::string> oid; ///< none before the first commit
    std::optional<std::string> head; ///< the branch; none when detached
    std::optional<std::string> upstream;
    uint32_t ahead { 0 };
    uint32_t behind { 0 };
    uint32_t staged { 0 };
    uint32_t unstaged { 0 };
    uint32_t untracked { 0 };
    uint32_t conflicted { 0 };
    bool operator==(const Status&) const = default;
};

struct CommitDetail {
    std::string oid;
    std::vector<std::string> parents;
    std::string author_name;
    std::string author_email;
    std::string committer_name;
    std::string message; ///< the raw message, white space trimmed at both ends
    int64_t author_time { 0 };
    int64_t commit_time { 0 };
    bool operator==(const CommitDetail&) const = default;
};

struct ChangedFile {
    std::string path;
    std::optional<std::string> old_path;
    char status { 'M' }; ///< one of A C D M R T U X
    std::optional<uint8_t> score;
    bool operator==(const ChangedFile&) const = default;
};

/// `folder`: the text of the folder the command ran in.
std::optional<RepoPaths> parse_rev_parse(std::string_view output, std::string_view folder);
/// Joins a path that may be relative onto a base folder.
std::string resolve(std::string_view base, std::string_view path);
std::vector<Worktree> parse_worktrees(std::string_view output);
Status parse_status(std::string_view output);
/// The fixed part of a status record: `rest` follows the record's type and space; `fixed` counts
/// the fields before the path.
std::optional<StatusEntry> tracked(StatusEntryKind kind, std::string_view rest, size_t fixed);
std::optional<CommitDetail> parse_show(std::string_view output);
std::vector<ChangedFile> parse_name_status(std::string_view output);

} // namespace git_view::parse
