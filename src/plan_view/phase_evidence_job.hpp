// The phase evidence worker's job: everything known about one plan document, with the caches that make
// repeated checks cheap, the replays of the sessions that wrote and worked on the plan, and the assembly of
// a `PhasesState` from all of it. Worker thread only.
#pragma once

#include "agents/live_diff/tailer.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/myrd_tail.hpp"
#include "agents/plan_view/sessions.hpp"
#include "plan_view/model_tracker.hpp"
#include "plan_view/phase_evidence.hpp"
#include "plan_view/phase_evidence_batch.hpp"
#include "plan_view/phase_evidence_gh.hpp"
#include "plan_view/phase_evidence_git.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace plan_view::phase_evidence {

using sessions::ProjectEntry;
using sessions::SessionEntry;
using sessions::SessionIndex;

/// One session replayed into a tracker of the worker's own, with what phase evidence wants of it.
struct Replay {
    struct Done { };
    using Source = std::variant<live_diff::tailer::TrackedSession, codex::RolloutTail, myrd::MyrdTail, Done>;

    model::PlanTracker tracker;
    /// Git branches the main agent was seen on, in order of first sight.
    std::vector<std::string> branches;
    /// Pull requests the session referred to: number and web address of the first reference.
    std::vector<std::pair<uint32_t, std::optional<std::string>>> pulls;
    /// When the session left plan mode, with the plan document it named.
    std::vector<std::pair<int64_t, std::optional<std::string>>> proposals;
    Source source;

    Replay(model::AgentKind agent, Source source);
    /// Reads what was appended since the last read.
    void read();
    void observe(const live_diff::transcript::SessionEvent& event);

private:
    void restart();
};

/// The session that wrote a plan, with its project.
std::optional<std::pair<const ProjectEntry*, const SessionEntry*>> locate(
    const SessionIndex& index, model::AgentKind agent, std::string_view id);
/// The session's descendants within the project, parents before children.
std::vector<const SessionEntry*> family(const ProjectEntry& project, const SessionEntry& session);

struct Job {
    explicit Job(PlanRequest request);

    std::optional<int64_t> created;
    GhState gh;
    PlanRequest request;
    phases::PhaseDoc doc;
    std::vector<Pull> pulls;
    std::optional<std::filesystem::path> repo;
    std::optional<GitResult<GitFacts>> git;
    std::optional<std::chrono::steady_clock::time_point> git_read_at;
    std::optional<std::chrono::steady_clock::time_point> gh_read_at;
    std::map<std::filesystem::path, std::unique_ptr<Replay>> replays;
    /// Measured changes by work-item key; a failed measure is kept as null and not tried again.
    std::map<std::string, SharedChange> changes;
    /// Whether a tag contains each merge commit.
    std::map<std::string, bool> ancestry;
    std::map<std::string, StackAnswer> stacks;
    /// Batched git answers under the current git facts.
    GitBatch batch;

    static constexpr size_t MAX_REPLAYS = 24;
    static constexpr size_t CHANGE_BUDGET = 4;

    /// Whether a replay was started.
    bool ensure_replay(const SessionEntry& session);
    /// The state of the plan now, and whether another call would add something.
    std::pair<PhasesState, bool> assemble(const SessionIndex& index, bool final, bool checking);
    std::pair<PhasesState, bool> assemble_at(
        const SessionIndex& index, bool final, bool checking, int64_t now_ms);
};

/// The plan file's creation time in ms since the epoch, where the file system keeps one.
std::optional<int64_t> creation_time(const std::filesystem::path& path);

} // namespace plan_view::phase_evidence
