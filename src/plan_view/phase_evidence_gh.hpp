// Pull requests through GitHub's `gh`: only "pr list" and "pr view" with JSON output, no prompts, a
// 30-second deadline, strict reading of the JSON; and the union of gh's list with the merge commits and
// the pull requests sessions mentioned.
#pragma once

#include "plan_view/phase_evidence.hpp"
#include "plan_view/phase_evidence_git.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plan_view::phase_evidence {

struct GhError {
    enum class Kind : uint8_t { NotInstalled, SignedOut, TimedOut, Failed };
    Kind kind = Kind::Failed;
    std::string message;
    bool operator==(const GhError&) const = default;
};

struct Pull {
    uint32_t number = 0;
    std::string title;
    PullState state = PullState::Open;
    bool draft = false;
    std::optional<int64_t> created_ms;
    std::optional<int64_t> merged_ms;
    std::optional<std::string> head_branch;
    std::optional<uint64_t> additions;
    std::optional<uint64_t> deletions;
    std::optional<uint64_t> changed_files;
    std::optional<std::string> url;
    std::optional<std::string> merge_oid;
    bool operator==(const Pull&) const = default;
};

/// The arguments of the list run.
std::vector<std::string> gh_list_arguments();

inline constexpr std::chrono::seconds GH_TIME_LIMIT { 30 };
/// Runs gh in `folder` when the arguments are "pr list" or "pr view"; gh's standard output or why not.
std::variant<std::string, GhError> gh(const std::filesystem::path& folder,
    const std::vector<std::string>& arguments, std::chrono::milliseconds limit = GH_TIME_LIMIT);
/// The state the phases view shows after a list run.
GhState gh_state(const std::variant<std::string, GhError>& outcome, std::vector<Pull>& pulls);

Result<std::vector<Pull>> parse_gh_pulls(std::string_view text);
Result<CodeChange> parse_gh_view(std::string_view text);
std::vector<Pull> union_pulls(const std::vector<Pull>& from_gh, const std::vector<MergeCommit>& merges,
    const std::vector<std::pair<uint32_t, std::optional<std::string>>>& mentioned,
    const std::optional<std::string>& github);
/// The address when it is "https://" without any white space; else none.
std::optional<std::string> web_url(const std::optional<std::string>& address);

} // namespace plan_view::phase_evidence
