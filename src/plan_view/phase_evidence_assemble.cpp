/*
 * Builds the snapshot of one plan: it ties sessions, pull requests and branches to phases and
 * attaches their measured code changes. Facts are gathered first, then matched to phases, then
 * refined with stacking and release answers from git, and only then turned into progress and
 * evidence, so the order of the steps matters. Answers from git and gh stay in maps on the job,
 * which lets a later pass go on where this one stopped. A pass that lacks the session, the
 * repository or git's answer returns early with what it has.
 */
#include "plan_view/phase_evidence_job.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <limits>

namespace plan_view::phase_evidence {

using live_diff::transcript::shared_text;
using phase_match::BranchFacts;
using phase_match::Match;
using phase_match::PullFacts;
using phase_match::SessionFacts;

namespace {

constexpr int64_t LIVE_MS = 30'000;
// A proposal up to a minute after the document's modification time can still count as the moment
// it was written.
constexpr int64_t WRITE_SLACK_MS = 60'000;
constexpr size_t BODY_CHARS = 1200;

std::optional<int64_t> epoch_ms(std::chrono::system_clock::time_point time)
{
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Times before the clock's epoch are reported as unknown, so callers never see a negative
    // time.
    if (time.time_since_epoch().count() < 0)
        return std::nullopt;
    return ms;
}

bool is_directory(std::string_view folder)
{
    std::error_code error;
    // The error_code overload returns false for a folder that cannot be examined, where the other
    // overload would throw.
    return !folder.empty() && std::filesystem::is_directory(std::filesystem::path(folder), error);
}

std::string path_text(const std::filesystem::path& path)
{
    return live_diff::transcript::lossy_utf8(path.string());
}

std::string branch_key(const BranchHead& head, const std::optional<BranchTip>& base)
{
    // The key is made of commit ids, not names: head a1 stacked on tip b2 gives "branch:a1<b2",
    // and without a base "branch:a1". A branch that moves or gets another base therefore has a new
    // key and is measured again, while two names on the same commit and base share one entry.
    return base ? "branch:" + head.sha + "<" + base->second : "branch:" + head.sha;
}

PullInfo pull_info(const Pull& pull)
{
    return PullInfo { .url = pull.url ? std::optional(shared_text(*pull.url)) : std::nullopt,
        .title = shared_text(pull.title),
        .number = pull.number,
        .state = pull.state,
        .draft = pull.draft };
}

} // namespace

bool WorkItem::operator==(const WorkItem& other) const
{
    // A defaulted comparison would compare the shared pointers, so a change measured again with
    // the same content would look different. Same pointer, or both null, settles it without the
    // deep comparison.
    const bool same_change = change == other.change || (change && other.change && *change == *other.change);
    return same_change && pull == other.pull && branch == other.branch && base == other.base
        && merged_ms == other.merged_ms && additions == other.additions && deletions == other.deletions
        && changed_files == other.changed_files && released == other.released && basis == other.basis;
}

std::pair<PhasesState, bool> Job::assemble(const SessionIndex& index, bool final, bool checking)
{
    // The clock is read once, so every age and open time span in the snapshot is measured against
    // the same instant.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return assemble_at(index, final, checking, now);
}

// The returned flag is true when another pass has work left: a change that was not measured yet,
// or a shown session for which ensure_replay returned true. The early returns all give false.
std::pair<PhasesState, bool> Job::assemble_at(
    const SessionIndex& index, bool final, bool checking, int64_t now)
{
    PhasesState state;
    state.checking = checking;
    state.path = request.path;
    state.doc = doc;
    // Sized before the first return, so evidence has one entry per phase, at the same index, in
    // every state handed out. Phases that are not reached keep the default NotStarted.
    state.evidence.resize(doc.phases.size());
    state.gh = gh;
    if (index.projects.empty())
        return { std::move(state), false };

    const auto located = locate(index, request.agent, *request.session);
    if (!located) {
        state.repo.kind = RepoState::Kind::NoSession;
        return { std::move(state), false };
    }
    const ProjectEntry& project = *located->first;
    const SessionEntry& planning = *located->second;
    state.session = planning.title;

    // Looked up only while no folder is known; once set, it is kept for later passes. The
    // project's root wins over the folder the planning session ran in.
    if (!repo) {
        if (is_directory(*project.root))
            repo = std::filesystem::path(*project.root);
        else if (planning.cwd && is_directory(**planning.cwd))
            repo = std::filesystem::path(**planning.cwd);
    }

    // The planning session, its family, then the project's other sessions.
    const std::vector<const SessionEntry*> kin = family(project, planning);
    // Positions in this list carry meaning: 0 is the planning session, 1 to kin.size() its family,
    // and the rest follow. session_facts and assignment.sessions use the same positions, so the
    // order must not change further down.
    std::vector<const SessionEntry*> list { &planning };
    list.insert(list.end(), kin.begin(), kin.end());
    for (const SessionEntry& session : project.sessions) {
        // Sessions are told apart by path; without this check the planning session and its family
        // would appear twice.
        if (std::none_of(list.begin(), list.end(),
                [&](const SessionEntry* known) { return known->path == session.path; }))
            list.push_back(&session);
    }
    // Null both while git has not answered and when it failed; the two cases are told apart
    // further down. The pointer leads into git's stored value, so git must not be replaced during
    // this pass.
    const GitFacts* facts = git && git->has_value() ? &git->value() : nullptr;
    const std::string main_branch = facts ? facts->main_branch : std::string();
    auto replay_of = [&](const SessionEntry& session) -> Replay* {
        auto found = replays.find(session.path);
        return found == replays.end() ? nullptr : found->second.get();
    };
    std::vector<SessionFacts> session_facts;
    for (size_t position = 0; position < list.size(); ++position) {
        const SessionEntry& entry = *list[position];
        const Replay* replay = replay_of(entry);
        SessionFacts item;
        item.time_ms = epoch_ms(entry.modified);
        item.title = *entry.title;
        auto add_branch = [&](const std::string& branch) {
            // Detached heads, the main branch and repeats are left out, since they say nothing
            // about which phase a session worked on. Until git has answered, the main branch's
            // name is empty and cannot be filtered.
            if (branch != "HEAD" && (main_branch.empty() || branch != main_branch)
                && std::find(item.branches.begin(), item.branches.end(), branch) == item.branches.end())
                item.branches.push_back(branch);
        };
        if (entry.branch)
            add_branch(**entry.branch);
        // A session without a replay has only its title, its time and the one branch from the
        // index to be matched by, and its active time stays unknown.
        if (replay) {
            const model::PlanTracker& tracker = replay->tracker;
            item.active_ms = tracker.active_between(tracker.info().started.value_or(0), std::nullopt, now);
            for (const std::string& branch : replay->branches)
                add_branch(branch);
            for (const auto& pull : replay->pulls)
                item.pulls.push_back(pull.first);
            if (tracker.info().goal) {
                const std::string& goal = **tracker.info().goal;
                item.body = goal.substr(0, live_diff::transcript::char_prefix_bytes(goal, BODY_CHARS));
            }
        }
        // With two family members, positions 0, 1 and 2 count as family and position 3 is the
        // first other session.
        item.family = position < 1 + kin.size();
        item.planning = position == 0;
        session_facts.push_back(std::move(item));
    }
    const phase_match::Matcher matcher(doc);

    // A family member that names a phase was working on the plan already: the plan was written before it.
    std::optional<int64_t> bound;
    for (size_t position = 1; position < 1 + kin.size(); ++position) {
        const SessionFacts& item = session_facts[position];
        phase_match::ItemFacts named {
            .time_ms = std::nullopt, .texts = { item.title }, .body = item.body, .trusted = true
        };
        named.texts.insert(named.texts.end(), item.branches.begin(), item.branches.end());
        const Match match = matcher.assign(named, std::numeric_limits<int64_t>::max());
        const Replay* replay = replay_of(*list[position]);
        // Only a match by name counts, and only with a known start. The earliest such start wins:
        // starts at 500 and 300 give a bound of 300.
        if (!match || match->second != phase_match::MatchKind::Named || !replay
            || !replay->tracker.info().started)
            continue;
        bound = std::min(bound.value_or(*replay->tracker.info().started), *replay->tracker.info().started);
    }
    std::vector<int64_t> candidates;
    if (const Replay* replay = replay_of(planning)) {
        const std::string plan = sessions::normalize(path_text(request.path));
        for (const auto& [time, path] : replay->proposals) {
            // A proposal without a path is accepted for this plan; one with a path must name the
            // same file once both are normalized.
            if (!path || sessions::normalize(*path) == plan)
                candidates.push_back(time);
        }
    }
    const std::optional<int64_t> modified = epoch_ms(request.modified);
    // The family's bound takes precedence over the file time, because the file may have been
    // edited after work began. With neither, no proposal is too late.
    std::optional<int64_t> limit = bound;
    if (!limit && modified)
        limit = *modified + WRITE_SLACK_MS;
    std::optional<int64_t> latest;
    for (int64_t time : candidates) {
        // Picks the last proposal within the limit. With a modification time of 1,000,000 the
        // limit is 1,060,000, so of proposals at 900,000, 1,050,000 and 1,200,000 the second is
        // taken.
        if ((!limit || time <= *limit) && (!latest || time > *latest))
            latest = time;
    }
    state.written_at = latest ? latest : created;

    for (size_t position = 0; position < 1 + kin.size(); ++position) {
        if (replay_of(*list[position]))
            ++state.sessions_read;
    }
    if (!repo) {
        state.repo = RepoState { RepoState::Kind::NotRepository, project.root, std::nullopt, std::nullopt };
        return { std::move(state), false };
    }
    // Git has not answered yet, so the repository state stays Pending rather than reporting a
    // failure.
    if (!git)
        return { std::move(state), false };
    if (!facts) {
        // Any git error other than a missing program is shown as the folder not being a
        // repository.
        if (git->error().kind == GitError::Kind::NotInstalled)
            state.repo.kind = RepoState::Kind::GitMissing;
        else
            state.repo = RepoState { RepoState::Kind::NotRepository, shared_text(path_text(*repo)),
                std::nullopt, std::nullopt };
        return { std::move(state), false };
    }
    batch.reset_for(*facts);
    state.repo = RepoState { RepoState::Kind::Ready, shared_text(path_text(*repo)),
        facts->github ? std::optional(shared_text(*facts->github)) : std::nullopt,
        shared_text(facts->main_branch) };

    std::vector<std::pair<uint32_t, std::optional<std::string>>> mentioned;
    // Only pull requests mentioned by the planning session and its family are added; those in the
    // project's other sessions are not.
    for (size_t position = 0; position < 1 + kin.size(); ++position) {
        if (const Replay* replay = replay_of(*list[position]))
            mentioned.insert(mentioned.end(), replay->pulls.begin(), replay->pulls.end());
    }
    const std::vector<Pull> all_pulls = union_pulls(pulls, facts->merges, mentioned, facts->github);
    std::vector<BranchFacts> branch_facts;
    for (const BranchHead& head : facts->branches)
        branch_facts.push_back(BranchFacts { head.committed_ms, std::nullopt, head.name });
    // Called twice, before and after the release check, because a merge commit without an ancestry
    // entry counts as not released. Both lists follow the order of all_pulls, so the positions in
    // assignment.pulls fit either one.
    auto pull_facts = [&] {
        std::vector<PullFacts> result;
        for (const Pull& pull : all_pulls) {
            bool released = false;
            if (pull.merge_oid) {
                auto answer = ancestry.find(*pull.merge_oid);
                released = answer != ancestry.end() && answer->second;
            }
            result.push_back(PullFacts { pull.created_ms, pull.merged_ms, pull.title, pull.head_branch,
                pull.number, pull.state, released });
        }
        return result;
    };
    std::vector<PullFacts> pull_list = pull_facts();
    const phase_match::Assignment assignment
        = phase_match::assign(doc, session_facts, pull_list, branch_facts, state.written_at);

    // Which branch each assigned branch is stacked on.
    std::vector<std::optional<BranchTip>> bases(facts->branches.size());
    // Lists the tips that branch b may be stacked on: the local main branch and the branches of
    // other phases. Needs b to be assigned, as the assignment is read without a check. If phases 1
    // and 2 have branches at the same commit, phase 2's may sit on phase 1's but not the reverse.
    // The key joins the head with all tips in order, as in "a1<m0<b2", so a moved commit leads to
    // a new question.
    auto stack_candidates = [&](size_t b) {
        const size_t phase = assignment.branches[b]->first;
        const BranchHead& head = facts->branches[b];
        std::vector<BranchTip> tips;
        if (facts->local_main)
            tips.emplace_back(facts->main_branch, *facts->local_main);
        for (size_t other = 0; other < facts->branches.size(); ++other) {
            if (!assignment.branches[other] || assignment.branches[other]->first == phase)
                continue;
            // A branch at the same commit that belongs to a later phase is built on this one, not under it.
            if (facts->branches[other].sha == head.sha && assignment.branches[other]->first > phase)
                continue;
            tips.emplace_back(facts->branches[other].name, facts->branches[other].sha);
        }
        std::string key = head.sha;
        for (const BranchTip& tip : tips)
            key += "<" + tip.second;
        return std::pair(std::move(tips), std::move(key));
    };
    std::vector<std::string> unmerged_tips;
    bool searching = false;
    for (size_t b = 0; b < facts->branches.size(); ++b) {
        if (!assignment.branches[b])
            continue;
        // Every assigned branch goes into the walk, even one whose own answer is known; the walk
        // itself runs only if at least one answer is missing.
        unmerged_tips.push_back(facts->branches[b].sha);
        auto [tips, key] = stack_candidates(b);
        searching = searching || (!tips.empty() && !stacks.contains(key));
    }
    if (searching) {
        if (facts->local_main)
            unmerged_tips.push_back(*facts->local_main);
        // One walk covers all heads together and comes before the loop that asks stacked_on for
        // each branch.
        batch.walk_unmerged(*repo, facts->main_ref, unmerged_tips);
    }
    for (size_t b = 0; b < facts->branches.size(); ++b) {
        if (!assignment.branches[b])
            continue;
        const BranchHead& head = facts->branches[b];
        auto [tips, key] = stack_candidates(b);
        if (tips.empty())
            continue;
        auto known = stacks.find(key);
        // An empty answer is stored as well, so a branch stacked on nothing is not searched again
        // under the same key.
        if (known == stacks.end())
            known = stacks.emplace(key, batch.stacked_on(*repo, head.sha, tips)).first;
        if (known->second) {
            // The stacking result goes to two places: branch_facts feeds the progress calculation,
            // and bases decides the key and the starting commit of the code change. Both must be
            // filled before those steps.
            branch_facts[b].stacked = std::get<2>(*known->second);
            bases[b] = BranchTip(std::get<0>(*known->second), std::get<1>(*known->second));
        }
    }

    // Only merged pull requests that belong to a phase and have no stored answer are looked up,
    // which keeps the git question short.
    std::vector<std::string> unchecked;
    for (size_t p = 0; p < all_pulls.size(); ++p) {
        const Pull& pull = all_pulls[p];
        if (assignment.pulls[p] && pull.state == PullState::Merged && pull.merge_oid
            && !ancestry.contains(*pull.merge_oid))
            unchecked.push_back(*pull.merge_oid);
    }
    if (!unchecked.empty())
        ancestry.merge(tagged(*repo, *facts, unchecked));
    pull_list = pull_facts();
    // Lets the progress calculation ask for the planning session's active time in any window; it
    // stays empty when that session has no replay.
    phase_match::PlanningActive planning_active;
    if (const Replay* replay = replay_of(planning)) {
        planning_active = [replay, now](int64_t from, int64_t to) {
            return replay->tracker.active_between(from, to, now);
        };
    }
    const std::vector<phase_match::PhaseProgress> progress = phase_match::progress(
        doc, session_facts, pull_list, branch_facts, assignment, state.written_at, planning_active);

    bool more = false;
    // A pass that is not final measures nothing: it shows changes already known and sets more for
    // the others. In a final pass a budget of 2 with five unknown keys would measure two, leave
    // three null and ask for another pass.
    size_t budget = final ? CHANGE_BUDGET : 0;
    auto measured = [&](const std::string& key, auto measure) -> SharedChange {
        if (auto known = changes.find(key); known != changes.end())
            return known->second;
        if (budget == 0) {
            more = true;
            return nullptr;
        }
        --budget;
        std::optional<CodeChange> change = measure();
        SharedChange shared = change ? std::make_shared<const CodeChange>(std::move(*change)) : nullptr;
        // A measurement without a result is stored as null too, so the key is found next time and
        // uses no budget.
        changes.emplace(key, shared);
        return shared;
    };
    auto find_head = [&](const std::string& name) -> std::optional<size_t> {
        for (size_t b = 0; b < facts->branches.size(); ++b) {
            if (facts->branches[b].name == name)
                return b;
        }
        return std::nullopt;
    };
    auto branch_change = [&](size_t b) {
        const BranchHead& head = facts->branches[b];
        // Returns the work instead of doing it, so git is read only if measured finds no stored
        // change and has budget. The captured head refers to the entry in facts, not to a local
        // copy, and so outlives this call.
        return [this, &head, &bases, b, facts]() -> std::optional<CodeChange> {
            if (bases[b])
                return batch.change_past(*repo, bases[b]->second, head.sha);
            return batch.change_of_branch(*repo, facts->main_ref, head.sha);
        };
    };
    if (final) {
        // Everything still to measure is read in two git runs now; the budget still paces what is shown.
        std::vector<std::string> commits;
        std::vector<std::string> forked;
        // Uses the same keys as the measuring below, so only changes still missing are read ahead.
        // A stacked branch needs no fork point from main, because its change starts at its base.
        auto want_branch = [&](size_t b) {
            if (changes.contains(branch_key(facts->branches[b], bases[b])))
                return;
            commits.push_back(facts->branches[b].sha);
            if (!bases[b])
                forked.push_back(facts->branches[b].sha);
        };
        for (const phase_match::PhaseProgress& entry : progress) {
            for (size_t p : entry.pulls) {
                const Pull& pull = all_pulls[p];
                const std::optional<size_t> head
                    = pull.head_branch ? find_head(*pull.head_branch) : std::nullopt;
                // The choice must mirror the one made for the items below: merge commit first,
                // then the branch head. A pull request with neither is not read ahead and is left
                // to gh.
                if (pull.state == PullState::Merged && pull.merge_oid) {
                    if (!changes.contains("merge:" + *pull.merge_oid))
                        commits.push_back(*pull.merge_oid);
                } else if (head) {
                    want_branch(*head);
                }
            }
            for (size_t b : entry.branches)
                want_branch(b);
        }
        batch.read_commits(*repo, commits);
        batch.read_forks(*repo, facts->main_ref, forked);
    }
    std::vector<const SessionEntry*> shown;
    for (size_t phase = 0; phase < progress.size(); ++phase) {
        const phase_match::PhaseProgress& entry = progress[phase];
        PhaseEvidence& evidence = state.evidence[phase];
        evidence.status = entry.status;
        evidence.active_ms = entry.active_ms;
        evidence.time_basis = entry.time_basis;
        evidence.merged_ms = entry.merged_ms;
        for (size_t p : entry.pulls) {
            const Pull& pull = all_pulls[p];
            WorkItem item;
            item.pull = pull_info(pull);
            if (pull.head_branch)
                item.branch = shared_text(*pull.head_branch);
            const std::optional<size_t> head = pull.head_branch ? find_head(*pull.head_branch) : std::nullopt;
            const bool merged = pull.state == PullState::Merged && pull.merge_oid;
            std::string key;
            // A merged pull request is keyed by its merge commit, as "merge:c3"; otherwise by its
            // branch head and base, and with no local branch by number, as "pull:12". An open pull
            // request and a plain branch with the same head and base share a key and are measured
            // once.
            if (merged) {
                key = "merge:" + *pull.merge_oid;
            } else if (head) {
                key = branch_key(facts->branches[*head], bases[*head]);
                if (bases[*head])
                    item.base = shared_text(bases[*head]->first);
            } else {
                key = "pull:" + std::to_string(pull.number);
            }
            const bool gh_ready = gh.kind == GhState::Kind::Ready;
            // Runs gh for one pull request, and only after git gave no change. A gh that is not
            // ready, a failed run and unreadable output all end as no change.
            auto through_gh = [&]() -> std::optional<CodeChange> {
                if (!gh_ready)
                    return std::nullopt;
                auto output = phase_evidence::gh(
                    *repo, { "pr", "view", std::to_string(pull.number), "--json", "commits,files" });
                if (const auto* text = std::get_if<std::string>(&output)) {
                    if (Result<CodeChange> change = parse_gh_view(*text))
                        return std::move(*change);
                }
                return std::nullopt;
            };
            item.change = measured(key, [&]() -> std::optional<CodeChange> {
                std::optional<CodeChange> change;
                if (merged)
                    change = batch.change_of_merge(*repo, *pull.merge_oid);
                else if (head)
                    change = branch_change(*head)();
                return change ? change : through_gh();
            });
            item.merged_ms = pull.merged_ms;
            item.additions = pull.additions;
            item.deletions = pull.deletions;
            item.changed_files = pull.changed_files;
            item.released = pull_list[p].released;
            // An item can be listed under a phase without an assignment of its own; it is then
            // shown as Linked.
            item.basis = assignment.pulls[p] ? assignment.pulls[p]->second : MatchKind::Linked;
            evidence.items.push_back(std::move(item));
        }
        for (size_t b : entry.branches) {
            const BranchHead& head = facts->branches[b];
            WorkItem item;
            item.branch = shared_text(head.name);
            if (bases[b])
                item.base = shared_text(bases[b]->first);
            item.change = measured(branch_key(head, bases[b]), branch_change(b));
            item.basis = assignment.branches[b] ? assignment.branches[b]->second : MatchKind::Linked;
            evidence.items.push_back(std::move(item));
        }
        for (size_t s : entry.sessions) {
            const SessionEntry& session = *list[s];
            const std::optional<int64_t> touched = epoch_ms(session.modified);
            evidence.sessions.push_back(SessionRef { .active_ms = session_facts[s].active_ms,
                .path = session.path,
                .title = session.title,
                .live = touched && *touched <= now && now - *touched <= LIVE_MS,
                .agent = session.agent,
                .basis = assignment.sessions[s] ? assignment.sessions[s]->second : MatchKind::Linked });
            shown.push_back(&session);
        }
    }
    // Replays are requested only for sessions shown under a phase, after the state is built. What
    // they add can therefore appear in a later pass at the earliest, which is why a true result
    // sets more.
    for (const SessionEntry* session : shown) {
        if (ensure_replay(*session))
            more = true;
    }
    return { std::move(state), more };
}

} // namespace plan_view::phase_evidence
