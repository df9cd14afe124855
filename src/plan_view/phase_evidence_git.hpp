// What phase evidence reads from git: the main line, the pull requests merged into it, the unmerged local
// branches, the GitHub address, and the measured changes of ranges, merges and branches. Every command
// passes a gate of read-only subcommands and runs through the program's one git runner; all of it blocks
// the calling thread (the phase evidence worker).
#pragma once

#include "git_view/cli.hpp"
#include "plan_view/phase_evidence.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace plan_view::phase_evidence {

using git_view::cli::GitError;
using git_view::cli::GitResult;

struct MergeCommit {
    std::string sha;
    std::string title;
    std::optional<std::string> branch;
    int64_t merged_ms = 0;
    uint32_t number = 0;
    bool operator==(const MergeCommit&) const = default;
};

struct BranchHead {
    std::string name;
    std::string sha;
    int64_t committed_ms = 0;
    bool operator==(const BranchHead&) const = default;
};

struct GitFacts {
    /// "origin/main" or a local "main".
    std::string main_ref;
    /// Without the remote prefix.
    std::string main_branch;
    /// Newest first.
    std::vector<MergeCommit> merges;
    /// Most recently committed first.
    std::vector<BranchHead> branches;
    std::optional<std::string> github;
    /// The local main's head when it holds commits the remote main line lacks.
    std::optional<std::string> local_main;
    bool operator==(const GitFacts&) const = default;
};

/// Runs git with `arguments` in `folder` when the first argument is one of the read subcommands; refuses
/// anything else with "not a read", starting nothing.
GitResult<std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& arguments);
/// `since`: the earliest moment of interest, in ms since the epoch.
GitResult<GitFacts> read_git(const std::filesystem::path& folder, std::optional<int64_t> since);
std::vector<MergeCommit> parse_merges(std::string_view text);
std::vector<BranchHead> parse_branches(std::string_view text);
/// The repository's web address for a GitHub remote URL (HTTPS, SCP-like or SSH).
std::optional<std::string> github_url(std::string_view url);
/// The "--since=" argument for `since`: one day earlier in Unix seconds, never below 0.
std::string since_argument(int64_t since_ms);

/// The commits of `range` and their count, without a diff.
std::optional<CodeChange> list_range(const std::filesystem::path& folder, const std::string& range);
std::optional<CodeChange> change_between(const std::filesystem::path& folder, const std::string& range,
    const std::string& from, const std::string& to);
std::optional<CodeChange> change_past(
    const std::filesystem::path& folder, const std::string& from, const std::string& to);
std::optional<CodeChange> change_of_merge(const std::filesystem::path& folder, const std::string& sha);
std::optional<CodeChange> change_of_branch(
    const std::filesystem::path& folder, const std::string& base, const std::string& tip);
std::vector<CommitLine> parse_commits(std::string_view text);
/// Fills the totals and the top files of `change` from a numstat diff.
void parse_numstat(std::string_view text, CodeChange& change);
/// Puts files in their shown order (most changed lines first, then by path) and keeps the first 8.
void order_files(std::vector<PathChange>& files);

/// A (branch name, head hash) pair.
using BranchTip = std::pair<std::string, std::string>;
/// The candidate that `tip` sits on, with the distance in commits: the nearest, the earlier on a tie.
std::optional<std::tuple<std::string, std::string, uint64_t>> stacked_on(
    const std::filesystem::path& folder, const std::string& tip, const std::vector<BranchTip>& candidates);

/// A signed decimal: an optional sign and digits only.
std::optional<int64_t> parse_signed(std::string_view text);
/// An unsigned decimal: an optional "+" and digits only.
std::optional<uint64_t> parse_unsigned(std::string_view text);
/// Git's Unix seconds in milliseconds; none when not a number or too far out to count in milliseconds.
std::optional<int64_t> parse_seconds_as_ms(std::string_view text);

} // namespace plan_view::phase_evidence
