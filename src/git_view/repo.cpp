/*
 * Runs git for one repository, turns the output into records through the parsers and assembles
 * them into a snapshot. The paths that discover finds are what load needs; load runs its git
 * commands one after another and starts filling the snapshot only once the required ones have
 * succeeded. Commits are numbered by their position in the log, and rows, parent links and graph
 * input share that numbering. A status reload copies an earlier snapshot and replaces only what
 * follows from the working tree. Nothing is kept between calls.
 */
#include "git_view/repo.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <deque>
#include <sys/stat.h>
#include <unordered_map>

namespace git_view::repo {

using live_diff::transcript::lossy_utf8;

namespace {

using cli::GitError;
using cli::GitResult;

// Far beyond any real reflog; the cap keeps a planted file (or a link to a device) from taking
// the worker's memory.
constexpr size_t REFLOG_FILE_LIMIT = 64 * 1024 * 1024;

std::vector<parse::ReflogEntry> read_reflog(const std::string& git_dir)
{
    auto read = platform::files::try_read_bytes(git_dir + "/logs/HEAD", REFLOG_FILE_LIMIT);
    // The check covers the whole content, so a single invalid byte gives no entries at all, just
    // as a read error does; load then carries on with an empty reflog.
    if (read.error != 0 || !platform::files::is_valid_utf8(read.bytes))
        return {};
    return parse::reflog_tail(read.bytes, REFLOG_ENTRIES);
}

// Lines the parser rejects are dropped, so there may be fewer records than lines; the order is
// kept. Callers name Record themselves, as it cannot be deduced from the arguments.
template <typename Record, typename Parse>
std::vector<Record> parse_lines(std::string_view output, Parse parse_line)
{
    std::vector<Record> records;
    for (std::string_view line : parse::lines(output)) {
        if (auto record = parse_line(line))
            records.push_back(std::move(*record));
    }
    return records;
}

// Other worktrees' detached HEADs, so that their commits are loaded even when no branch has them.
std::vector<std::string> extra_tips(
    const std::vector<parse::Worktree>& worktrees, const std::string& top_level)
{
    std::vector<std::string> tips;
    for (const parse::Worktree& worktree : worktrees) {
        // A detached worktree can still lack a head, when its id was unreadable or all zeros, so
        // head is tested before it is dereferenced.
        if (worktree.detached && worktree.head && !same_path(worktree.path, top_level))
            tips.push_back(*worktree.head);
    }
    return tips;
}

// Git words an unborn HEAD (a repository without commits) in two ways: the second is what git 2.39
// says for a log that names HEAD explicitly.
bool is_unborn_head(std::string_view message)
{
    // This wording also carries the branch name, so only its fixed part is searched for. The other
    // must match in full, which keeps a bad revision other than HEAD an error.
    return message.find("does not have any commits") != std::string_view::npos
        || message == "fatal: bad revision 'HEAD'";
}

// A repository without commits gives an empty log instead of an error, so load can still build a
// snapshot for it.
GitResult<std::vector<parse::LogCommit>> read_log(
    const parse::RepoPaths& paths, std::vector<std::string> tips)
{
    auto output = cli::run(paths.top_level, parse::log_arguments(tips));
    if (output)
        return parse_lines<parse::LogCommit>(*output, parse::log_commit);
    const GitError& error = output.error();
    if (error.kind == GitError::Kind::Failed && is_unborn_head(error.message))
        return std::vector<parse::LogCommit> {};
    return error;
}

GitResult<parse::Status> read_status(const std::string& folder)
{
    auto output = cli::run(folder, parse::status_arguments());
    if (!output)
        return output.error();
    return parse::parse_status(*output);
}

std::vector<WorktreeView> worktree_views(
    const std::vector<parse::Worktree>& worktrees, const std::string& top_level, const parse::Status& status)
{
    std::vector<WorktreeView> views;
    for (const parse::Worktree& worktree : worktrees)
        views.push_back({ worktree, std::nullopt, same_path(worktree.path, top_level) });
    // The stable form keeps the other worktrees in the order git listed them.
    std::stable_partition(
        views.begin(), views.end(), [](const WorktreeView& view) { return view.is_current; });
    for (WorktreeView& view : views) {
        if (view.is_current) {
            view.status = status;
            continue;
        }
        // A bare entry has no working tree to ask about, and a prunable one usually points to a
        // folder that is gone.
        if (view.worktree.bare || view.worktree.prunable)
            continue;
        // A failure here only leaves this view without a status; one unreadable worktree must not
        // cost the whole snapshot.
        if (auto other = read_status(view.worktree.path))
            view.status = std::move(*other);
    }
    return views;
}

// The last component, as Rust's Path::file_name gives it: none for a root or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path)
{
    // Each pass strips trailing slashes and then one "/." ending: "/srv/app/./" becomes
    // "/srv/app/.", then "/srv/app", which gives "app". The result points into the caller's text.
    while (true) {
        while (path.size() > 1 && path.ends_with('/'))
            path.remove_suffix(1);
        size_t slash = path.rfind('/');
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last == "." && slash != std::string_view::npos && slash > 0) {
            path = path.substr(0, slash);
            continue;
        }
        if (last.empty() || last == "." || last == "..")
            return std::nullopt;
        return last;
    }
}

} // namespace

std::optional<InProgress> detect_in_progress(const std::string& git_dir)
{
    // The order is a priority, as the first marker found wins. A rebase stopped at a conflict can
    // leave CHERRY_PICK_HEAD too, and must still be reported as a rebase.
    static constexpr std::pair<std::string_view, InProgress> MARKERS[] = {
        { "rebase-merge", InProgress::Rebase },
        { "rebase-apply", InProgress::Rebase },
        { "MERGE_HEAD", InProgress::Merge },
        { "CHERRY_PICK_HEAD", InProgress::CherryPick },
        { "REVERT_HEAD", InProgress::Revert },
        { "BISECT_LOG", InProgress::Bisect },
    };
    for (const auto& [name, operation] : MARKERS) {
        struct stat info { };
        if (::stat((git_dir + "/" + std::string(name)).c_str(), &info) == 0)
            return operation;
    }
    return std::nullopt;
}

GitResult<parse::RepoPaths> discover(const std::filesystem::path& folder)
{
    auto output = cli::run(folder, parse::rev_parse_arguments());
    if (!output)
        return output.error();
    auto paths = parse::parse_rev_parse(*output, lossy_utf8(folder.native()));
    // Reached when git succeeded but its output could not be read as paths.
    if (!paths)
        return GitError::failed("not a git repository");
    return std::move(*paths);
}

GitResult<RepoSnapshot> load(const parse::RepoPaths& paths)
{
    const std::string& top = paths.top_level;
    auto refs_output = cli::run(top, parse::refs_arguments());
    if (!refs_output)
        return refs_output.error();
    auto worktree_output = cli::run(top, parse::worktree_arguments());
    if (!worktree_output)
        return worktree_output.error();
    std::vector<parse::Worktree> worktrees = parse::parse_worktrees(*worktree_output);
    // A failed stash listing is tolerated: it becomes an empty list below, while the other
    // commands here end the load.
    auto stash_output = cli::run(top, parse::stash_arguments());
    auto log = read_log(paths, extra_tips(worktrees, top));
    if (!log)
        return log.error();
    // A working tree git cannot read is a failure, never a clean tree.
    auto status = read_status(top);
    if (!status)
        return status.error();

    RepoSnapshot snapshot;
    snapshot.paths = paths;
    snapshot.root = top;
    snapshot.name = repository_name(paths);
    snapshot.refs = parse_lines<parse::GitRef>(*refs_output, parse::git_ref);
    snapshot.worktrees = worktree_views(worktrees, top, *status);
    snapshot.stashes = stash_output ? parse::parse_stashes(*stash_output) : std::vector<parse::Stash> {};
    snapshot.reflog = read_reflog(paths.git_dir);
    if (status->oid)
        snapshot.head = platform::SharedString(*status->oid);
    // Log and status come from separate git runs, so a commit made in between can give an id that
    // no row has; build_commits then marks no row as HEAD.
    Commits commits = build_commits(*log, status->oid);
    snapshot.commits = std::move(commits.rows);
    snapshot.graph = std::move(commits.graph);
    snapshot.truncated = commits.truncated;
    snapshot.branch = status->head;
    snapshot.in_progress = detect_in_progress(paths.git_dir);
    // Moved last, because the statements above still read the status.
    snapshot.status = std::move(*status);
    return snapshot;
}

GitResult<RepoSnapshot> reload_status(const RepoSnapshot& snapshot)
{
    auto status = read_status(snapshot.paths.top_level);
    if (!status)
        return status.error();
    RepoSnapshot fresh = snapshot;
    // Only the viewed worktree is refreshed; the others keep the status from the last load, which
    // saves a git run for each.
    for (WorktreeView& view : fresh.worktrees) {
        if (view.is_current)
            view.status = *status;
    }
    fresh.branch = status->head;
    fresh.in_progress = detect_in_progress(snapshot.paths.git_dir);
    fresh.status = std::move(*status);
    return fresh;
}

Commits build_commits(const std::vector<parse::LogCommit>& log, const std::optional<std::string>& head)
{
    const uint32_t count = uint32_t(log.size());
    // The keys are views into the strings of log, which must stay unchanged while the maps live.
    // All rows are entered first, since parents usually follow their children.
    std::unordered_map<std::string_view, uint32_t> rows;
    rows.reserve(log.size() * 2);
    for (uint32_t row = 0; row < count; ++row)
        rows[log[row].oid] = row;

    // Parents outside the log are numbered from count upwards. With 3 rows, the first unknown
    // parent becomes 3 and the next 4; meeting the first again gives 3 once more.
    std::unordered_map<std::string_view, uint32_t> missing;
    std::vector<std::vector<uint32_t>> parents(count);
    for (uint32_t row = 0; row < count; ++row) {
        for (const std::string& parent : log[row].parents) {
            if (auto found = rows.find(parent); found != rows.end())
                parents[row].push_back(found->second);
            else
                parents[row].push_back(
                    missing.try_emplace(parent, count + uint32_t(missing.size())).first->second);
        }
    }

    std::vector<bool> on_history(count, false);
    auto head_row = head ? rows.find(*head) : rows.end();
    if (head_row != rows.end()) {
        std::deque<uint32_t> queue { head_row->second };
        on_history[head_row->second] = true;
        while (!queue.empty()) {
            uint32_t row = queue.front();
            queue.pop_front();
            for (uint32_t parent : parents[row]) {
                // Numbers from count upwards have no slot in on_history or parents. Marking a row
                // before it is queued keeps it from being queued twice where branches join.
                if (parent < count && !on_history[parent]) {
                    on_history[parent] = true;
                    queue.push_back(parent);
                }
            }
        }
    }

    Commits commits;
    std::vector<graph::GraphInput> inputs;
    inputs.reserve(count);
    commits.rows.reserve(count);
    for (uint32_t row = 0; row < count; ++row) {
        const parse::LogCommit& commit = log[row];
        bool is_head = head && commit.oid == *head;
        // Must come before the row is built: that moves parents[row] away, and the graph would
        // then see a commit without parents.
        inputs.push_back({ parents[row], row, is_head, on_history[row] });
        CommitRow shown { .parents = std::move(parents[row]),
            .decorations = {},
            .oid = platform::SharedString(commit.oid),
            .author = platform::SharedString(commit.author_name),
            .subject = platform::SharedString(commit.subject),
            .time = commit.author_time,
            .on_head_history = on_history[row],
            .is_head = is_head };
        std::ranges::copy_if(commit.decorations, std::back_inserter(shown.decorations),
            [](const parse::Decoration& item) { return item.kind != parse::DecorationKind::Other; });
        commits.rows.push_back(std::move(shown));
    }
    commits.graph = graph::layout(inputs);
    // A history of exactly the limit also counts as truncated, as the count cannot tell it from a
    // longer one.
    commits.truncated = count >= parse::LOG_LIMIT;
    return commits;
}

bool same_path(std::string_view a, std::string_view b)
{
    // Only text is compared; links and "." parts are not resolved. The root "/" is reduced to an
    // empty text.
    auto normalised = [](std::string_view path) {
        while (path.ends_with('/'))
            path.remove_suffix(1);
        return path;
    };
    return normalised(a) == normalised(b);
}

std::string repository_name(const parse::RepoPaths& paths)
{
    std::string_view common = paths.common_dir;
    while (common.ends_with('/'))
        common.remove_suffix(1);
    std::string_view candidate = paths.top_level;
    // For "/srv/app/.git" the candidate is "/srv/app", so a linked worktree elsewhere is still
    // named "app". A bare "/srv/app.git" does not match and leaves the top-level folder as the
    // candidate.
    if (common.size() >= 5 && common.ends_with("/.git"))
        candidate = common.substr(0, common.size() - 5);
    auto name = last_component(candidate);
    return name ? std::string(*name) : paths.top_level;
}

} // namespace git_view::repo
