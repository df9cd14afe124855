// What the phase evidence worker "orvilan-plan-phases" tells the plan hub about one plan document: for every
// phase its sessions, pull requests and branches with their code changes, its status and agent time, and
// the state of git and gh. The worker reads sessions, git and gh read-only; the hub only sends commands and
// takes immutable shared states.
#pragma once

#include "agents/plan_view/model.hpp"
#include "agents/plan_view/sessions_worker.hpp"
#include "agents/plan_view/worker.hpp"
#include "plan_view/phase_match.hpp"
#include "plan_view/phases.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace plan_view::phase_evidence {

using live_diff::transcript::SharedText;
using model::AgentKind;

/// The most commits a change lists.
inline constexpr size_t LISTED_COMMITS = 40;
using phase_match::MatchKind;
using phase_match::PhaseStatus;
using phase_match::TimeBasis;

/// The plan document the hub shows, as the worker is asked to check it.
struct PlanRequest {
    std::filesystem::path path;
    std::chrono::system_clock::time_point modified;
    /// The id of the session the plan belongs to, as the plan file list gives it; else the file's stem.
    SharedText session;
    SharedText text;
    AgentKind agent = AgentKind::Claude;
};

struct PhasesCommand {
    /// True: work on the job; false: go idle.
    struct Watch {
        bool watched = false;
    };
    struct Plan {
        PlanRequest request;
    };
    struct Index {
        sessions::SharedIndex index;
    };
    /// Read git and gh at the next pass whatever their spacing.
    struct Refresh { };
    struct Stop { };
    std::variant<Watch, Plan, Index, Refresh, Stop> value;
};

/// What the phases view says about gh.
struct GhState {
    enum class Kind : uint8_t { Asking, Ready, NotInstalled, SignedOut, Failed };
    Kind kind = Kind::Asking;
    /// For Failed.
    std::optional<SharedText> message;
    bool operator==(const GhState&) const = default;
};

struct CommitLine {
    SharedText sha;
    SharedText subject;
    int64_t at_ms = 0;
    bool operator==(const CommitLine&) const = default;
};

struct PathChange {
    SharedText path;
    uint64_t additions = 0;
    uint64_t deletions = 0;
    bool operator==(const PathChange&) const = default;
};

/// One measured change: its newest commits (at most 40) and the files it changed most (at most 8), with
/// totals over all of it.
struct CodeChange {
    std::vector<CommitLine> commits;
    std::vector<PathChange> files;
    uint64_t commit_count = 0;
    uint64_t additions = 0;
    uint64_t deletions = 0;
    uint64_t file_count = 0;
    bool operator==(const CodeChange&) const = default;
};
using SharedChange = std::shared_ptr<const CodeChange>;

struct PullInfo {
    std::optional<SharedText> url;
    SharedText title;
    uint32_t number = 0;
    PullState state = PullState::Open;
    bool draft = false;
    bool operator==(const PullInfo&) const = default;
};

/// A pull request or a branch of a phase.
struct WorkItem {
    std::optional<PullInfo> pull;
    std::optional<SharedText> branch;
    /// The branch this work is stacked on.
    std::optional<SharedText> base;
    SharedChange change;
    std::optional<int64_t> merged_ms;
    std::optional<uint64_t> additions;
    std::optional<uint64_t> deletions;
    std::optional<uint64_t> changed_files;
    bool released = false;
    MatchKind basis = MatchKind::Linked;
    bool operator==(const WorkItem& other) const;
};

struct SessionRef {
    std::optional<int64_t> active_ms;
    std::filesystem::path path;
    SharedText title;
    /// Written to within the last 30 seconds.
    bool live = false;
    AgentKind agent = AgentKind::Claude;
    MatchKind basis = MatchKind::Linked;
    bool operator==(const SessionRef&) const = default;
};

struct PhaseEvidence {
    PhaseStatus status = PhaseStatus::NotStarted;
    std::optional<int64_t> active_ms;
    TimeBasis time_basis;
    std::optional<int64_t> merged_ms;
    std::vector<SessionRef> sessions;
    /// Pull requests first, then branches.
    std::vector<WorkItem> items;
    bool operator==(const PhaseEvidence&) const = default;
};

struct RepoState {
    enum class Kind : uint8_t { Pending, NoSession, NotRepository, GitMissing, Ready };
    Kind kind = Kind::Pending;
    /// NotRepository: the folder; Ready: the folder read.
    std::optional<SharedText> folder;
    /// Ready: the repository's GitHub web address, when known.
    std::optional<SharedText> web;
    /// Ready: the main branch's name.
    std::optional<SharedText> main;
    bool operator==(const RepoState&) const = default;
};

struct PhasesState {
    bool checking = false;
    std::filesystem::path path;
    phases::PhaseDoc doc;
    std::vector<PhaseEvidence> evidence;
    RepoState repo;
    GhState gh;
    /// The title of the session that wrote the plan.
    std::optional<SharedText> session;
    /// How many of the planning session and its family have a replay.
    uint64_t sessions_read = 0;
    /// When the plan was written.
    std::optional<int64_t> written_at;
    bool operator==(const PhasesState&) const = default;
};
using SharedState = std::shared_ptr<const PhasesState>;

/// The handle the plan hub keeps; dropping it stops the thread.
class PhasesWorker : public worker::Ends<PhasesCommand, SharedState> {
public:
    static Result<PhasesWorker> spawn();

private:
    explicit PhasesWorker(Ends&& ends)
        : Ends(std::move(ends))
    {
    }
};

/// The thread's body.
void run(platform::Receiver<PhasesCommand> commands, platform::Sender<SharedState> states);

} // namespace plan_view::phase_evidence
