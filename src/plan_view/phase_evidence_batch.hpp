// Batched git reads for phase evidence: the answers that the per-query measures and searches of
// phase_evidence_git give one git run at a time, asked for many commits at once. A git start costs far
// more than the work git does for a plan, so the assembly asks for everything it will need in a few runs
// and keeps the answers; wherever a batched answer could differ from the per-query one (a commit the runs
// did not list, a range that is not a plain line of commits), the per-query function answers instead.
// Worker thread only.
#pragma once

#include "plan_view/phase_evidence_git.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plan_view::phase_evidence {

using StackAnswer = std::optional<std::tuple<std::string, std::string, uint64_t>>;

/// One commit as a batched log printed it.
struct LoggedCommit {
    std::vector<std::string> parents;
    /// As the change log lists it; none when the subject would have cut the log's records apart.
    std::optional<CommitLine> line;
    /// The diff against the first parent, in numstat form; none when read without diffs.
    std::optional<std::string> numstat;
};

/// Full hash to commit.
using CommitTable = std::map<std::string, LoggedCommit, std::less<>>;

/// Parses a log whose records start with 0x1E at the start of a line: full hash, parents, abbreviated
/// hash, committer time and subject separated by 0x1F, then numstat lines when diffs were asked for.
CommitTable parse_logged_commits(std::string_view text, bool with_diffs);
/// Parses `rev-parse` output for "{base}...{tip}" arguments: per tip its first merge base with the base,
/// none when they share no history. Nothing when the output does not pair up.
std::optional<std::map<std::string, std::optional<std::string>>> parse_merge_bases(
    std::string_view text, const std::vector<std::string>& tips);

/// The batched answers for one reading of the git facts.
class GitBatch {
public:
    /// Forgets every answer when `facts` differ from those the answers were read under.
    void reset_for(const GitFacts& facts);

    /// One log run for the commits, with their first-parent diffs; commits asked before are not asked again.
    void read_commits(const std::filesystem::path& folder, const std::vector<std::string>& shas);
    /// One run for the merge bases of `base` with every tip.
    void read_forks(
        const std::filesystem::path& folder, const std::string& base, const std::vector<std::string>& tips);
    /// One walk over the commits of `tips` that `main_ref` does not contain, with their parents.
    void walk_unmerged(const std::filesystem::path& folder, const std::string& main_ref,
        const std::vector<std::string>& tips);

    /// `stacked_on`, from the walk where it covers the tip and the candidates.
    StackAnswer stacked_on(const std::filesystem::path& folder, const std::string& tip,
        const std::vector<BranchTip>& candidates);
    /// `change_of_merge`, from the read commits where they answer it.
    std::optional<CodeChange> change_of_merge(const std::filesystem::path& folder, const std::string& sha);
    /// `change_of_branch`, from the forks and the commits where they answer it.
    std::optional<CodeChange> change_of_branch(
        const std::filesystem::path& folder, const std::string& base, const std::string& tip);
    /// `change_past`, from the commits where they answer it.
    std::optional<CodeChange> change_past(
        const std::filesystem::path& folder, const std::string& from, const std::string& to);

private:
    const LoggedCommit* find(std::string_view sha) const;
    /// The commits from `tip` down to `stop`, excluded, when each has exactly one parent: `stop..tip` then.
    std::optional<std::vector<const LoggedCommit*>> line_down(
        const std::string& tip, const std::string& stop) const;
    std::optional<CodeChange> change_of_line(
        const std::filesystem::path& folder, const std::string& from, const std::string& to);

    std::optional<GitFacts> m_facts;
    CommitTable m_commits;
    std::set<std::string, std::less<>> m_asked;
    std::string m_fork_base;
    std::map<std::string, std::optional<std::string>, std::less<>> m_forks;
    std::set<std::string, std::less<>> m_fork_asked;
    CommitTable m_walk;
    std::set<std::string, std::less<>> m_walked;
    bool m_walk_failed = false;
};

/// Whether a tag contains each merge commit, as "tag --contains" answers it, in two runs for all the
/// merges that `facts` listed; the others are asked one by one.
std::map<std::string, bool> tagged(
    const std::filesystem::path& folder, const GitFacts& facts, const std::vector<std::string>& merges);

/// A full lowercase commit hash, the only form the batches look up.
bool is_full_hash(std::string_view text);

} // namespace plan_view::phase_evidence
