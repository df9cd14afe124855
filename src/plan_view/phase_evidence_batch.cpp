/*
 * Answers questions about commits, branch tips and merges from a few large git runs instead of one
 * run per question. The read and walk calls of GitBatch fill tables of parsed output, and the
 * later questions look things up there, so the batch must be matched to its facts by reset_for
 * first and filled next. A gap in the tables does not count as an answer: the question then goes
 * to the namespace function that asks about one item, or to a git command of its own. The tagged
 * function stands apart, batches within a single call and keeps nothing afterwards.
 */
#include "plan_view/phase_evidence_batch.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <deque>

namespace plan_view::phase_evidence {

using live_diff::transcript::shared_text;
using live_diff::transcript::trim_white_space;

namespace {

// One record per commit: 0x1E opens it, and 0x1F separates full hash, parent hashes, short hash,
// commit time in seconds and subject. The parser reads these by position, so a change of order
// here must be made there too.
constexpr std::string_view RECORD_FORMAT = "--format=%x1e%H%x1f%P%x1f%h%x1f%ct%x1f%s";

// Keeps empty fields, because position carries the meaning: a root commit has an empty parents
// field and must still yield five fields.
std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t end = line.find('\x1f', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? line.npos : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    for (std::string_view word : live_diff::transcript::split_white_space(text))
        words.emplace_back(word);
    return words;
}

// Trims each line and drops blank ones; a last line without a newline still counts.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim_white_space(text.substr(start, end - start));
        if (!line.empty())
            lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace

// Accepts the lower-case hex forms of SHA-1 (40 digits) and SHA-256 (64 digits). Short hashes and
// ref names fail, which keeps them out of the batched commands and the tables keyed by full hash.
bool is_full_hash(std::string_view text)
{
    return (text.size() == 40 || text.size() == 64) && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// With with_diffs, the text after each header line is kept as the commit's numstat, even when
// empty, so an unset numstat means that no diff was asked for. Malformed records are skipped
// without losing the rest.
CommitTable parse_logged_commits(std::string_view text, bool with_diffs)
{
    CommitTable table;
    // A record starts only where 0x1E opens a line, so one inside a subject does not split the
    // record.
    size_t start = text.starts_with('\x1e') ? 0 : text.find("\n\x1e");
    while (start != std::string_view::npos && start < text.size()) {
        if (text[start] == '\n')
            ++start;
        // start is on the 0x1E itself here, so the search finds the following record; npos makes
        // this one the last and ends the loop.
        const size_t next = text.find("\n\x1e", start);
        const std::string_view record
            = text.substr(start + 1, next == text.npos ? text.npos : next - start - 1);
        start = next;
        const size_t header_end = std::min(record.find('\n'), record.size());
        const std::string_view header = record.substr(0, header_end);
        const std::vector<std::string_view> fields = fields_of(header);
        if (fields.size() < 5 || !is_full_hash(fields[0]))
            continue;
        LoggedCommit commit;
        commit.parents = words_of(fields[1]);
        // The change log ends its records at 0x1E: a subject holding one lists differently there.
        const std::optional<int64_t> ms = parse_seconds_as_ms(trim_white_space(fields[3]));
        const std::string_view sha = trim_white_space(fields[2]);
        // Without a line the commit still enters the table for its parents, but line_down refuses
        // it and the caller asks git separately.
        if (header.find('\x1e') == std::string_view::npos && ms && !sha.empty()) {
            commit.line = CommitLine { shared_text(std::string(sha)),
                shared_text(std::string(trim_white_space(fields[4]))), *ms };
        }
        if (with_diffs)
            commit.numstat = std::string(record.substr(header_end));
        table.insert_or_assign(std::string(fields[0]), std::move(commit));
    }
    return table;
}

// Pairs the output of rev-parse with the tips purely by order. For tips T1 and T2 on base B, the
// lines T1, B, ^F, T2, B give T1 the fork F and T2 an empty one, meaning no common history. Any
// line out of place rejects the whole output, since later pairs could be shifted.
std::optional<std::map<std::string, std::optional<std::string>>> parse_merge_bases(
    std::string_view text, const std::vector<std::string>& tips)
{
    // Per argument: the tip, the base, then one "^" line per merge base, the first as merge-base picks it.
    const std::vector<std::string> lines = lines_of(text);
    std::map<std::string, std::optional<std::string>> forks;
    size_t at = 0;
    for (const std::string& tip : tips) {
        if (at + 2 > lines.size() || lines[at] != tip || lines[at + 1].starts_with('^'))
            return std::nullopt;
        at += 2;
        std::optional<std::string> fork;
        while (at < lines.size() && lines[at].starts_with('^')) {
            if (!fork)
                fork = lines[at].substr(1);
            ++at;
        }
        forks.insert_or_assign(tip, fork);
    }
    if (at != lines.size())
        return std::nullopt;
    return forks;
}

// Equal facts keep the tables; different facts drop them all. The new facts are stored after the
// assignment, which would otherwise wipe them.
void GitBatch::reset_for(const GitFacts& facts)
{
    if (m_facts && *m_facts == facts)
        return;
    *this = GitBatch();
    m_facts = facts;
}

void GitBatch::read_commits(const std::filesystem::path& folder, const std::vector<std::string>& shas)
{
    // Only the named commits are listed, not their ancestors, and a missing one does not fail the
    // rest. Merges are diffed against their first parent, which change_of_merge relies on.
    std::vector<std::string> arguments { "log", "--no-walk=unsorted", "--ignore-missing",
        "--diff-merges=first-parent", "--numstat", std::string(RECORD_FORMAT) };
    const size_t fixed = arguments.size();
    for (const std::string& sha : shas) {
        // The hash is marked as asked before git runs, so a commit that failed or was missing is
        // not requested again until a reset.
        if (is_full_hash(sha) && m_asked.insert(sha).second)
            arguments.push_back(sha);
    }
    // With no commit named, git log would fall back to HEAD.
    if (arguments.size() == fixed)
        return;
    arguments.push_back("--");
    if (GitResult<std::string> output = git(folder, arguments)) {
        for (auto& [sha, commit] : parse_logged_commits(*output, true))
            m_commits.insert_or_assign(sha, std::move(commit));
    }
}

void GitBatch::read_forks(
    const std::filesystem::path& folder, const std::string& base, const std::vector<std::string>& tips)
{
    // Forks hold for one base only, so another base empties both the answers and the record of
    // what was asked.
    if (base != m_fork_base) {
        m_forks.clear();
        m_fork_asked.clear();
        m_fork_base = base;
    }
    std::vector<std::string> asked;
    std::vector<std::string> arguments { "rev-parse" };
    for (const std::string& tip : tips) {
        if (is_full_hash(tip) && m_fork_asked.insert(tip).second) {
            asked.push_back(tip);
            arguments.push_back(base + "..." + tip);
        }
    }
    // A base starting with a dash would be read as an option.
    if (asked.empty() || base.empty() || base.starts_with('-'))
        return;
    GitResult<std::string> output = git(folder, arguments);
    if (!output)
        return;
    // On failure the tips get no entry at all, which change_of_branch tells apart from an entry
    // without a fork.
    if (auto forks = parse_merge_bases(*output, asked))
        m_forks.insert(forks->begin(), forks->end());
}

void GitBatch::walk_unmerged(
    const std::filesystem::path& folder, const std::string& main_ref, const std::vector<std::string>& tips)
{
    std::vector<std::string> wanted;
    for (const std::string& tip : tips) {
        if (is_full_hash(tip) && std::find(wanted.begin(), wanted.end(), tip) == wanted.end())
            wanted.push_back(tip);
    }
    // The walk is skipped when the last successful one already included each of these tips.
    const bool covered = std::all_of(
        wanted.begin(), wanted.end(), [&](const std::string& tip) { return m_walked.contains(tip); });
    if (wanted.empty() || covered || main_ref.empty() || main_ref.starts_with('-'))
        return;
    // A walk replaces the last one, so it covers every tip known so far.
    for (const std::string& tip : m_walked) {
        if (std::find(wanted.begin(), wanted.end(), tip) == wanted.end())
            wanted.push_back(tip);
    }
    std::vector<std::string> arguments { "log", std::string(RECORD_FORMAT) };
    arguments.insert(arguments.end(), wanted.begin(), wanted.end());
    arguments.insert(arguments.end(), { "--not", main_ref, "--" });
    // Emptied before git runs, so a failed walk leaves no old commits behind and its tips count as
    // not walked, letting a later call try again.
    m_walk.clear();
    m_walked.clear();
    GitResult<std::string> output = git(folder, arguments);
    m_walk_failed = !output;
    if (!output)
        return;
    m_walk = parse_logged_commits(*output, false);
    m_walked.insert(wanted.begin(), wanted.end());
}

const LoggedCommit* GitBatch::find(std::string_view sha) const
{
    // Commits read by name come first because they carry a numstat, which walked ones lack.
    if (auto found = m_commits.find(sha); found != m_commits.end())
        return &found->second;
    if (auto found = m_walk.find(sha); found != m_walk.end())
        return &found->second;
    return nullptr;
}

// Follows single parents from tip down to stop, leaving stop out: for C on B on A, line_down(C, A)
// gives C and B. A merge, a root, an unknown commit or one without a line gives nullopt, as does
// tip equal to stop. The pointers lead into the tables, so use them before the tables are filled
// again or reset.
std::optional<std::vector<const LoggedCommit*>> GitBatch::line_down(
    const std::string& tip, const std::string& stop) const
{
    // reach(tip) is these commits and reach(stop), so the range holds exactly them, newest first in
    // any log order: each is the only parent of the one before.
    std::vector<const LoggedCommit*> line;
    std::string at = tip;
    // A line cannot hold more commits than the tables do, so this bounds the loop.
    const size_t limit = m_commits.size() + m_walk.size();
    while (line.size() <= limit) {
        const LoggedCommit* commit = find(at);
        if (!commit || commit->parents.size() != 1 || !commit->line)
            return std::nullopt;
        line.push_back(commit);
        if (commit->parents[0] == stop)
            return line;
        at = commit->parents[0];
    }
    return std::nullopt;
}

std::optional<CodeChange> GitBatch::change_of_line(
    const std::filesystem::path& folder, const std::string& from, const std::string& to)
{
    if (!is_full_hash(from) || !is_full_hash(to))
        return phase_evidence::change_between(folder, from + ".." + to, from, to);
    const auto line = line_down(to, from);
    if (!line)
        return phase_evidence::change_between(folder, from + ".." + to, from, to);
    CodeChange change;
    for (size_t index = 0; index < line->size() && index < LISTED_COMMITS; ++index)
        change.commits.push_back(*(*line)[index]->line);
    // The count covers the whole line, even where the list above stops at LISTED_COMMITS.
    change.commit_count = line->size();
    // One commit on top of `from`: its own diff is the whole change.
    if (line->size() == 1 && line->front()->numstat) {
        parse_numstat(*line->front()->numstat, change);
        return change;
    }
    // Several commits need a diff from end to end. Adding up their own numstats would count a line
    // added in one and removed in the next, though the whole change lacks it.
    GitResult<std::string> diff = git(folder, { "diff", "--numstat", from, to });
    if (!diff)
        return std::nullopt;
    parse_numstat(*diff, change);
    return change;
}

// Finds the candidate whose head is the nearest ancestor of tip, with the number of commits
// between them. A head equal to tip wins at once with distance 0.
StackAnswer GitBatch::stacked_on(
    const std::filesystem::path& folder, const std::string& tip, const std::vector<BranchTip>& candidates)
{
    for (const auto& [name, head] : candidates) {
        if (head == tip)
            return std::tuple(name, head, uint64_t(0));
    }
    // A tip already in the main line can be walked yet have no record, so both tables are checked.
    if (m_walk_failed || !m_walked.contains(tip) || !m_walk.contains(tip))
        return phase_evidence::stacked_on(folder, tip, candidates);
    // The heads the tip reaches without passing through the main line, which no candidate is in.
    std::set<std::string_view> reached;
    std::deque<std::string_view> queue { tip };
    while (!queue.empty()) {
        const std::string_view at = queue.front();
        queue.pop_front();
        if (!reached.insert(at).second)
            continue;
        if (auto found = m_walk.find(at); found != m_walk.end()) {
            for (const std::string& parent : found->second.parents)
                queue.push_back(parent);
        }
    }
    StackAnswer best;
    for (const auto& [name, head] : candidates) {
        std::optional<uint64_t> distance;
        if (!m_walk.contains(head)) {
            // Outside the walk (merged meanwhile, or not a commit of a branch): asked on its own.
            if (!git(folder, { "merge-base", "--is-ancestor", head, tip }))
                continue;
        } else if (!reached.contains(head)) {
            continue;
        } else if (const auto line = line_down(tip, head)) {
            distance = line->size();
        }
        // Reached when a merge lies between the two or the head is outside the walk. If the count
        // fails too, the candidate is passed over.
        if (!distance) {
            GitResult<std::string> count = git(folder, { "rev-list", "--count", head + ".." + tip });
            distance = count ? parse_unsigned(trim_white_space(*count)) : std::nullopt;
        }
        // The strict comparison keeps the earlier candidate on a tie.
        if (distance && (!best || *distance < std::get<2>(*best)))
            best = std::tuple(name, head, *distance);
    }
    return best;
}

std::optional<CodeChange> GitBatch::change_of_merge(
    const std::filesystem::path& folder, const std::string& sha)
{
    const auto found = m_commits.find(sha);
    if (found == m_commits.end() || !found->second.numstat)
        return phase_evidence::change_of_merge(folder, sha);
    const LoggedCommit& commit = found->second;
    if (commit.parents.empty())
        return std::nullopt;
    CodeChange change;
    if (commit.parents.size() == 1) {
        if (!commit.line)
            return phase_evidence::change_of_merge(folder, sha);
        change.commits.push_back(*commit.line);
        change.commit_count = 1;
    } else {
        // For a merge of Q into P, the commits are those Q has and P lacks, while the line counts
        // come from the stored diff of P against the merge.
        const std::string range = sha + "^1.." + sha + "^2";
        std::optional<CodeChange> listed = list_range(folder, range);
        if (!listed)
            return std::nullopt;
        change = std::move(*listed);
    }
    parse_numstat(*commit.numstat, change);
    return change;
}

std::optional<CodeChange> GitBatch::change_of_branch(
    const std::filesystem::path& folder, const std::string& base, const std::string& tip)
{
    const auto fork = base == m_fork_base ? m_forks.find(tip) : m_forks.end();
    if (fork == m_forks.end())
        return phase_evidence::change_of_branch(folder, base, tip);
    // The fork was looked up and there is none, so asking again would not help.
    if (!fork->second)
        return std::nullopt;
    return change_of_line(folder, *fork->second, tip);
}

std::optional<CodeChange> GitBatch::change_past(
    const std::filesystem::path& folder, const std::string& from, const std::string& to)
{
    // Equal ends are a known empty change, unlike nullopt, which means the change could not be
    // found out.
    if (from == to)
        return CodeChange {};
    return change_of_line(folder, from, to);
}

std::map<std::string, bool> tagged(
    const std::filesystem::path& folder, const GitFacts& facts, const std::vector<std::string>& merges)
{
    std::map<std::string, bool> answers;
    std::vector<std::string> listed;
    for (const std::string& merge : merges) {
        const bool known = is_full_hash(merge)
            && std::any_of(facts.merges.begin(), facts.merges.end(),
                [&](const MergeCommit& commit) { return commit.sha == merge; });
        // Merges named in the facts by full hash share one command; others are asked singly, so a
        // bad name cannot fail the shared run.
        if (known) {
            if (std::find(listed.begin(), listed.end(), merge) == listed.end())
                listed.push_back(merge);
            continue;
        }
        GitResult<std::string> tags = git(folder, { "tag", "--contains", merge });
        answers[merge] = tags && !trim_white_space(*tags).empty();
    }
    if (listed.empty())
        return answers;
    GitResult<std::string> any
        = git(folder, { "for-each-ref", "--count=1", "--format=%(objectname)", "refs/tags" });
    // Without tags, the command below would exclude nothing and list the full history of the
    // merges only to give the same answer.
    if (any && trim_white_space(*any).empty()) {
        for (const std::string& merge : listed)
            answers[merge] = false;
        return answers;
    }
    // What the merges reach that no tag does: a merge left out is contained in a tag.
    std::vector<std::string> arguments { "rev-list" };
    arguments.insert(arguments.end(), listed.begin(), listed.end());
    arguments.insert(arguments.end(), { "--not", "--tags", "--" });
    // A failed tag lookup is passed on as the failure of this step, so both cases end in one query
    // per merge.
    GitResult<std::string> untagged = any ? git(folder, arguments) : GitResult<std::string>(any.error());
    if (!untagged) {
        for (const std::string& merge : listed) {
            GitResult<std::string> tags = git(folder, { "tag", "--contains", merge });
            answers[merge] = tags && !trim_white_space(*tags).empty();
        }
        return answers;
    }
    const std::vector<std::string> outside = lines_of(*untagged);
    const std::set<std::string_view> left(outside.begin(), outside.end());
    // If a tag holds M1 but not the newer M2, the output lists M2 and not M1, so M1 becomes true
    // and M2 false. Other untagged commits in the output are ignored.
    for (const std::string& merge : listed)
        answers[merge] = !left.contains(merge);
    return answers;
}

} // namespace plan_view::phase_evidence
