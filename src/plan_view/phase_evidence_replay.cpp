/*
 * Matches a plan to the session that wrote it, finds that session's descendants, and replays their
 * records into plan trackers. The worker picks entries with locate() and family(), opens a source
 * for each with ensure_replay(), and then calls Replay::read() repeatedly to take in what was
 * appended. The kind of source decides the route: Claude and Myrd events pass through observe(),
 * while Codex records go straight to the tracker. The job owns the replays, keyed by session path.
 */
#include "plan_view/phase_evidence_job.hpp"

#include "agents/plan_view/claude.hpp"
#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/myrd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace plan_view::phase_evidence {

using live_diff::transcript::SessionEvent;
using model::AgentKind;

namespace {

bool is_zst(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return extension == ".zst";
}

// Claude plans are matched by the session's slug and other agents' plans by the session id, so a
// Claude session without a slug never matches.
bool names_session(const SessionEntry& session, AgentKind agent, std::string_view id)
{
    if (session.agent != agent)
        return false;
    if (agent != AgentKind::Claude)
        return *session.id == id;
    // A subagent's plan ("<session>-agent-<id>") belongs to its session.
    if (!session.slug)
        return false;
    const std::string_view own = **session.slug;
    // "-agent-" must follow the slug directly: for the slug "calm-fox", the id "calm-fox-agent-7"
    // matches and "calm-fox-two" does not.
    return id == own || (id.starts_with(own) && id.substr(own.size()).starts_with("-agent-"));
}

} // namespace

std::optional<std::pair<const ProjectEntry*, const SessionEntry*>> locate(
    const SessionIndex& index, AgentKind agent, std::string_view id)
{
    // More than one entry can match, for instance two Claude sessions with the same slug. The
    // pointers reach into `index`, which must outlive the result.
    std::vector<std::pair<const ProjectEntry*, const SessionEntry*>> candidates;
    for (const ProjectEntry& project : index.projects) {
        for (const SessionEntry& session : project.sessions) {
            if (names_session(session, agent, id))
                candidates.emplace_back(&project, &session);
        }
    }
    if (candidates.empty())
        return std::nullopt;
    auto child_of_candidate = [&](const SessionEntry& session) {
        return session.parent && std::any_of(candidates.begin(), candidates.end(), [&](const auto& other) {
            return other.second != &session && *other.second->id == **session.parent;
        });
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
        const bool a_child = child_of_candidate(*a.second);
        const bool b_child = child_of_candidate(*b.second);
        if (a_child != b_child)
            return !a_child;
        return a.second->modified > b.second->modified;
    });
    return candidates.front();
}

std::vector<const SessionEntry*> family(const ProjectEntry& project, const SessionEntry& session)
{
    // A child may be listed before its parent, so passes repeat until one adds nothing. With
    // grandchild G listed before child C, the first pass adds C, the second G, and the third ends
    // the loop. Seeding `known` with the session's own id leaves it out of the result, and the
    // lookup in `known` also stops parent cycles.
    std::set<std::string> known { *session.id };
    std::vector<const SessionEntry*> members;
    bool added = true;
    while (added) {
        added = false;
        for (const SessionEntry& entry : project.sessions) {
            if (entry.parent && known.contains(**entry.parent) && !known.contains(*entry.id)) {
                known.insert(*entry.id);
                members.push_back(&entry);
                added = true;
            }
        }
    }
    return members;
}

Replay::Replay(AgentKind agent, Source from)
    : tracker(agent)
    , source(std::move(from))
{
}

void Replay::restart()
{
    // Only what was derived from the source is dropped. Proposals are appended without a duplicate
    // check, so any left here would appear twice after the reread.
    tracker = model::PlanTracker(tracker.agent());
    branches.clear();
    pulls.clear();
    proposals.clear();
}

void Replay::read()
{
    if (auto* claude = std::get_if<live_diff::tailer::TrackedSession>(&source)) {
        live_diff::tailer::NewEvents read = claude->read_new();
        // A file read again from its start repeats what was seen: the replay starts over.
        if (read.reset)
            restart();
        for (const SessionEvent& event : read.events)
            observe(event);
    } else if (auto* rollout = std::get_if<codex::RolloutTail>(&source)) {
        codex::NewRecords read = codex::read_new(*rollout);
        if (read.reset)
            restart();
        for (const codex::CodexRecord& record : read.records)
            codex::apply(tracker, record);
    } else if (auto* tail = std::get_if<myrd::MyrdTail>(&source)) {
        for (const SessionEvent& event : tail->read_new())
            observe(event);
    }
    // Runs for every kind of source, so an archive, whose records ensure_replay() has already
    // applied, still gets its branch noted on the first read.
    if (const auto& branch = tracker.info().branch) {
        if (std::find(branches.begin(), branches.end(), **branch) == branches.end())
            branches.push_back(**branch);
    }
}

void Replay::observe(const SessionEvent& event)
{
    namespace plan_records = live_diff::plan_records;
    // Sidechain events add no branch, pull request or proposal, yet they still reach the tracker
    // at the end.
    if (const live_diff::transcript::Stamp* stamp = event.stamp();
        stamp && !stamp->sidechain && stamp->git_branch) {
        if (std::find(branches.begin(), branches.end(), *stamp->git_branch) == branches.end())
            branches.push_back(*stamp->git_branch);
    }
    if (const auto* plan = event.get<SessionEvent::Plan>(); plan && !plan->record->stamp.sidechain) {
        const plan_records::PlanRecord& record = *plan->record;
        if (const auto* pull = record.kind.get<plan_records::PlanRecordKind::PullRequest>()) {
            if (std::none_of(pulls.begin(), pulls.end(),
                    [&](const auto& known) { return known.first == pull->number; }))
                pulls.emplace_back(pull->number, std::optional<std::string>(*pull->url));
        } else if (const auto* exit = record.kind.get<plan_records::PlanRecordKind::PlanExit>()) {
            if (record.stamp.time_ms)
                proposals.emplace_back(*record.stamp.time_ms,
                    exit->path ? std::optional<std::string>(**exit->path) : std::nullopt);
        }
    }
    claude::observe(tracker, event);
}

// Members are initialised in the order the struct declares them: `created` reads the path before
// `plan` is moved from, and `doc` parses the text once `request` holds it.
Job::Job(PlanRequest plan)
    : created(creation_time(plan.path))
    , request(std::move(plan))
    , doc(phases::parse(*request.text))
{
}

bool Job::ensure_replay(const SessionEntry& session)
{
    // At 24 replays new sessions are refused and none is evicted, so the order of calls decides
    // which sessions get a place.
    if (replays.size() >= MAX_REPLAYS || replays.contains(session.path))
        return false;
    std::unique_ptr<Replay> replay;
    switch (session.agent) {
    case AgentKind::Claude:
        replay = std::make_unique<Replay>(session.agent, live_diff::tailer::TrackedSession(session.path));
        break;
    case AgentKind::Codex:
        if (is_zst(session.path)) {
            // An archive is read whole, once. If that fails, the empty replay is still stored, so
            // later calls do not try again.
            replay = std::make_unique<Replay>(session.agent, Replay::Done {});
            if (Result<std::vector<codex::CodexRecord>> records = codex::read_archive(session.path)) {
                for (const codex::CodexRecord& record : *records)
                    codex::apply(replay->tracker, record);
            }
        } else {
            replay = std::make_unique<Replay>(session.agent, codex::RolloutTail(session.path));
        }
        break;
    case AgentKind::Myrd: {
        const std::optional<std::string> id = myrd::session_id(session.path);
        const std::optional<std::filesystem::path> home = myrd::myrd_home();
        if (!id || !home) {
            replay = std::make_unique<Replay>(session.agent, Replay::Done {});
            break;
        }
        myrd::MyrdTail tail(*home, *id);
        // Taken before the tail is moved into the replay, then used to seed the tracker ahead of
        // the first read.
        std::optional<model::SessionInfo> info = tail.info();
        replay = std::make_unique<Replay>(session.agent, std::move(tail));
        if (info)
            replay->tracker.reset(std::move(*info));
        break;
    }
    }
    replays.emplace(session.path, std::move(replay));
    return true;
}

std::optional<int64_t> creation_time(const std::filesystem::path& path)
{
    struct statx birth { };
    // statx can succeed without supplying a birth time, so the mask is checked too. 1700000000 s
    // and 250999999 ns give 1700000000250 ms.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &birth) != 0 || !(birth.stx_mask & STATX_BTIME))
        return std::nullopt;
    return int64_t(birth.stx_btime.tv_sec) * 1000 + int64_t(birth.stx_btime.tv_nsec) / 1'000'000;
}

} // namespace plan_view::phase_evidence
