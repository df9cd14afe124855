// Which phase of a plan a session, a pull request or a git branch belongs to, and each phase's progress:
// content words and their weights, scores, explicit mentions ("phase 2"), assignment with linking sweeps,
// and the status and agent time of every phase. Pure; runs on the phase evidence worker.
#pragma once

#include "plan_view/phases.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace plan_view::phase_evidence {

/// A pull request's state as GitHub names it.
enum class PullState : uint8_t { Open = 0, Merged = 1, Closed = 2 };

} // namespace plan_view::phase_evidence

namespace plan_view::phase_match {

using phase_evidence::PullState;

enum class MatchKind : uint8_t { Named = 0, Similar = 1, Linked = 2 };

/// The sentence the phases view shows for a kind.
std::string_view match_text(MatchKind kind);

using Match = std::optional<std::pair<size_t, MatchKind>>;

struct ItemFacts {
    std::optional<int64_t> time_ms;
    /// A title, then branch names.
    std::vector<std::string> texts;
    /// A longer text: a session's goal.
    std::optional<std::string> body;
    /// From the plan's own family of sessions: a mention is taken at its word and the body is searched.
    bool trusted = false;
};

/// The lowercased content words of a text, each once, without stop words and plural "s".
std::vector<std::string> words(std::string_view text);
/// The text without what stands in parentheses.
std::string without_brackets(std::string_view text);

class Matcher {
public:
    explicit Matcher(const phases::PhaseDoc& doc);

    /// One (score, strong) per phase.
    std::vector<std::pair<float, bool>> scores(std::span<const std::string> texts) const;
    /// The phase the texts clearly resemble, with its score.
    std::optional<std::pair<size_t, float>> similar(std::span<const std::string> texts) const;
    /// The phases the text names outright, in order, repeats kept.
    std::vector<size_t> mentions(std::string_view text) const;
    /// `cutoff`: items older than it are not matched by title.
    Match assign(const ItemFacts& facts, std::optional<int64_t> cutoff) const;

    size_t phase_count() const { return m_numbers.size(); }

private:
    float weight(const std::string& word) const;

    std::string m_kind_word;
    std::vector<std::string> m_numbers;
    std::vector<std::vector<std::string>> m_title_words;
    std::vector<std::pair<std::string, float>> m_weights;
};

struct SessionFacts {
    std::optional<int64_t> time_ms;
    std::optional<int64_t> active_ms;
    std::string title;
    std::vector<std::string> branches;
    std::vector<uint32_t> pulls;
    std::optional<std::string> body;
    bool family = false;
    bool planning = false;
};

struct PullFacts {
    std::optional<int64_t> created_ms;
    std::optional<int64_t> merged_ms;
    std::string title;
    std::optional<std::string> head_branch;
    uint32_t number = 0;
    PullState state = PullState::Open;
    bool released = false;
};

struct BranchFacts {
    std::optional<int64_t> committed_ms;
    /// Commits past the branch it sits on.
    std::optional<uint64_t> stacked;
    std::string name;
};

struct Assignment {
    std::vector<Match> sessions;
    std::vector<Match> pulls;
    std::vector<Match> branches;
};

enum class PhaseStatus : uint8_t { NotStarted = 0, InProgress = 1, PullOpen = 2, Merged = 3, Shipped = 4 };

std::string_view status_label(PhaseStatus status);

struct TimeBasis {
    enum class Kind : uint8_t { NoTime, Sessions, Planning };
    Kind kind = Kind::NoTime;
    /// Sessions whose times were added.
    uint64_t sessions = 0;
    bool operator==(const TimeBasis&) const = default;
};

struct PhaseProgress {
    std::optional<int64_t> active_ms;
    TimeBasis time_basis;
    std::optional<int64_t> merged_ms;
    std::vector<size_t> sessions;
    std::vector<size_t> pulls;
    std::vector<size_t> branches;
    PhaseStatus status = PhaseStatus::NotStarted;
};

/// The planning session's active time between two instants.
using PlanningActive = std::function<int64_t(int64_t from, int64_t to)>;

Assignment assign(const phases::PhaseDoc& doc, std::span<const SessionFacts> sessions,
    std::span<const PullFacts> pulls, std::span<const BranchFacts> branches, std::optional<int64_t> cutoff);

std::vector<PhaseProgress> progress(const phases::PhaseDoc& doc, std::span<const SessionFacts> sessions,
    std::span<const PullFacts> pulls, std::span<const BranchFacts> branches, const Assignment& assignment,
    std::optional<int64_t> cutoff, const PlanningActive& planning_active);

} // namespace plan_view::phase_match
