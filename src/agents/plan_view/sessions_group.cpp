// Projects from raw sessions: which folder a session belongs to, the parent-child nesting inside a project,
// and the order and names of the projects.
#include "agents/plan_view/sessions.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/read_detail.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <unordered_map>

namespace plan_view::sessions {

namespace fs = std::filesystem;
namespace transcript = live_diff::transcript;

using transcript::shared_text;

namespace {

constexpr size_t MAX_GIT_FILE_BYTES = 4096;
// Both markers are lower case because they are searched in slashed, lower-cased copies. The
// slashes at either end keep a folder such as "old.git" from matching.
constexpr std::string_view CLAUDE_WORKTREES = "/.claude/worktrees/";
constexpr std::string_view GIT_WORKTREES = "/.git/worktrees/";
constexpr uint8_t MAX_DEPTH = 2;

bool is_blank(std::string_view text)
{
    return transcript::trim_white_space(text).empty();
}

std::string slashed(std::string_view text)
{
    std::string result(text);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// The repository of a linked worktree, from the first "gitdir:" line of its ".git" file.
std::optional<std::string> gitdir_repository(const fs::path& folder)
{
    const fs::path file = folder / ".git";
    Result<std::string> bytes = disk::read_whole(file, MAX_GIT_FILE_BYTES);
    if (!bytes || !platform::files::is_valid_utf8(*bytes))
        return std::nullopt;
    const std::string_view text = *bytes;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.size() < 7 || !line.starts_with("gitdir:"))
            continue;
        // For example "gitdir: C:\Repo\.git\worktrees\fix" becomes "C:/Repo/.git/worktrees/fix",
        // and the result is "C:/Repo", with forward slashes but its letter case kept.
        const std::string target = slashed(transcript::trim_white_space(line.substr(7)));
        const size_t found = read_detail::ascii_lower(target).find(GIT_WORKTREES);
        // The first "gitdir:" line decides: when it points elsewhere, as a submodule's does, later
        // lines are not tried.
        if (found == std::string::npos)
            return std::nullopt;
        return target.substr(0, found);
    }
    return std::nullopt;
}

// "C:\Work\App\" gives "App". A name without separators, such as the fallback "Codex", comes back
// whole, and a folder of separators alone gives an empty name.
std::string display_name(std::string_view folder)
{
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.remove_suffix(1);
    const size_t separator = folder.find_last_of("/\\");
    return std::string(separator == std::string_view::npos ? folder : folder.substr(separator + 1));
}

// The view borrows the session's text, so the session must stay whole while it is used; `group`
// moves a session out only after the resolver has returned.
std::optional<std::string_view> view_of(const std::optional<SharedText>& text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(**text);
}

// Leaves the raw session emptied. The fallback project and the origin folder are not carried over,
// since they only serve to choose the project.
SessionEntry entry_of(RawSession&& raw)
{
    return SessionEntry {
        .agent = raw.agent,
        .id = std::move(raw.id),
        .path = std::move(raw.path),
        .title = std::move(raw.title),
        .cwd = std::move(raw.cwd),
        .branch = std::move(raw.branch),
        .slug = std::move(raw.slug),
        .parent = std::move(raw.parent),
        .modified = raw.modified,
        .archived = raw.archived,
        .compressed = raw.compressed,
        .depth = 0,
    };
}

// Children under their parents, the newest activity of a subtree first.
void nest(std::vector<SessionEntry>& sessions)
{
    // Works on positions in `sessions` throughout: links each session to its parent, builds the
    // forest, then writes it out depth first. The list must not change before the last line,
    // because `by_id` holds views of its ids.
    const size_t count = sessions.size();
    std::unordered_map<std::string_view, size_t> by_id;
    // With duplicate ids the later entry takes the place, so children go under that one.
    for (size_t index = 0; index < count; ++index)
        by_id[*sessions[index].id] = index;
    std::vector<std::optional<size_t>> parent_of(count);
    for (size_t index = 0; index < count; ++index) {
        if (!sessions[index].parent)
            continue;
        // A parent that is not in this project leaves no link, and the session goes to the top.
        if (auto found = by_id.find(**sessions[index].parent); found != by_id.end())
            parent_of[index] = found->second;
    }
    // A session whose ancestry runs into a cycle stays at the top, so the children form a forest.
    auto in_cycle = [&parent_of](size_t start) {
        // Walks up from `start` until a session without a parent, or until one comes up twice.
        // With A under B and B under A, both count as cyclic, and so does C under A. A session
        // that names itself as parent just ends the walk, so its other children can still nest
        // under it.
        std::vector<size_t> visited { start };
        size_t current = start;
        while (true) {
            const std::optional<size_t> parent = parent_of[current];
            if (!parent || *parent == current)
                return false;
            if (std::find(visited.begin(), visited.end(), *parent) != visited.end())
                return true;
            visited.push_back(*parent);
            current = *parent;
        }
    };
    std::vector<std::vector<size_t>> children(count);
    std::vector<size_t> top;
    for (size_t index = 0; index < count; ++index) {
        const std::optional<size_t> parent = parent_of[index];
        // No member of a cycle could be reached from `top`, so without this test those sessions
        // would drop out of the flattened list.
        if (parent && *parent != index && !in_cycle(index))
            children[*parent].push_back(index);
        else
            top.push_back(index);
    }
    std::vector<std::optional<WallTime>> newest(count);
    auto newest_of = [&](auto& self, size_t index) -> WallTime {
        // Each subtree's time is worked out once and kept, as the sorts ask for it many times. The
        // recursion ends because the children form a forest.
        if (!newest[index]) {
            WallTime latest = sessions[index].modified;
            for (const size_t child : children[index])
                latest = std::max(latest, self(self, child));
            newest[index] = latest;
        }
        return *newest[index];
    };
    auto order = [&](std::vector<size_t>& list) {
        // A session from 5:00 with a child from 9:00 sorts ahead of a lone one from 7:00. Equal
        // times fall back to the id, so the order does not hinge on the input.
        std::stable_sort(list.begin(), list.end(), [&](size_t left, size_t right) {
            const WallTime left_time = newest_of(newest_of, left);
            const WallTime right_time = newest_of(newest_of, right);
            if (left_time != right_time)
                return left_time > right_time;
            return *sessions[left].id < *sessions[right].id;
        });
    };
    std::vector<SessionEntry> flattened;
    flattened.reserve(count);
    auto flatten = [&](auto& self, size_t index, unsigned level) -> void {
        SessionEntry entry = sessions[index];
        // Only the stored depth is capped: a session at level 3 gets 2 but still follows its true
        // parent.
        entry.depth = uint8_t(std::min<unsigned>(level, MAX_DEPTH));
        flattened.push_back(std::move(entry));
        order(children[index]);
        for (const size_t child : children[index])
            self(self, child, level + 1);
    };
    order(top);
    for (const size_t index : top)
        flatten(flatten, index, 0);
    sessions = std::move(flattened);
}

// Projects whose names differ only in letter case are named by their last two folders instead.
void disambiguate(std::vector<ProjectEntry>& projects)
{
    std::vector<std::string> lowered;
    for (const ProjectEntry& project : projects)
        lowered.push_back(read_detail::ascii_lower(*project.name));
    // The lowered names were taken before any renaming, so changing the first of two clashing
    // projects does not hide the clash from the second.
    for (size_t index = 0; index < projects.size(); ++index) {
        if (std::count(lowered.begin(), lowered.end(), lowered[index]) < 2)
            continue;
        const std::vector<std::string_view> pieces = transcript::path_parts(*projects[index].root, "/\\");
        if (pieces.size() < 2)
            continue;
        // "C:/work/app" and "D:/play/App" become "work / app" and "play / App". A root with a
        // single part keeps its name.
        projects[index].name = shared_text(
            std::string(pieces[pieces.size() - 2]) + " / " + std::string(pieces[pieces.size() - 1]));
    }
}

} // namespace

bool SessionEntry::operator==(const SessionEntry& other) const
{
    // Written out by hand because of the path comparison, so a field added to SessionEntry has to
    // be added here too.
    return agent == other.agent && id == other.id && disk::same_path(path, other.path) && title == other.title
        && cwd == other.cwd && branch == other.branch && slug == other.slug && parent == other.parent
        && modified == other.modified && archived == other.archived && compressed == other.compressed
        && depth == other.depth;
}

// The pointers lead into this index's own vectors and hold only while the index lives unchanged.
std::optional<std::pair<const ProjectEntry*, const SessionEntry*>> SessionIndex::session(
    const fs::path& path) const
{
    for (const ProjectEntry& project : projects) {
        for (const SessionEntry& entry : project.sessions) {
            if (disk::same_path(entry.path, path))
                return std::pair { &project, &entry };
        }
    }
    return std::nullopt;
}

std::string normalize(std::string_view folder)
{
    return transcript::normalized(transcript::trim_white_space(folder));
}

std::optional<std::string> ProjectResolver::project(
    const std::optional<std::string_view>& origin, const std::optional<std::string_view>& cwd)
{
    // The first source that answers wins. A usable origin folder is taken as written, without any
    // worktree lookup.
    if (origin && !is_blank(*origin))
        return std::string(*origin);
    if (!cwd || is_blank(*cwd))
        return std::nullopt;
    const std::string key = normalize(*cwd);
    if (!worktrees.empty()) {
        if (auto found = worktrees.find(key); found != worktrees.end())
            return found->second;
    }
    // A worktree that Claude Code made inside the repository belongs to the repository.
    const size_t marker = read_detail::ascii_lower(slashed(*cwd)).find(CLAUDE_WORKTREES);
    // The position comes from a slashed, lower-cased copy of the same length, so it fits the
    // original text too: "C:\Repo\.claude\worktrees\x" gives "C:\Repo", case and backslashes kept.
    if (marker != std::string::npos)
        return std::string(cwd->substr(0, marker));
    if (follow_gitdir) {
        // A folder without a repository is cached as none as well, so repeated sessions from one
        // folder do not read its ".git" again. In that case the working folder itself is the
        // project.
        auto cached = gitdir_cache.find(key);
        if (cached == gitdir_cache.end())
            cached = gitdir_cache.emplace(key, gitdir_repository(fs::path(std::string(*cwd)))).first;
        if (cached->second)
            return *cached->second;
    }
    return std::string(*cwd);
}

std::vector<ProjectEntry> group(std::vector<RawSession> raw, ProjectResolver& resolver)
{
    std::vector<ProjectEntry> projects;
    for (RawSession& session : raw) {
        const std::string folder = resolver.project(view_of(session.origin_cwd), view_of(session.cwd))
                                       .value_or(*session.fallback_project);
        const std::string key = normalize(folder);
        auto project = std::find_if(projects.begin(), projects.end(),
            [&key](const ProjectEntry& entry) { return *entry.key == key; });
        // The first session seen for a key sets the project's root and name. The input must
        // therefore be newest first for the root to be that of the newest session, while `latest`
        // is right in any order.
        if (project == projects.end()) {
            projects.push_back(ProjectEntry {
                shared_text(key), shared_text(display_name(folder)), shared_text(folder), WallTime {}, {} });
            // The push may have moved the vector's storage, so the iterator is taken afresh.
            project = projects.end() - 1;
        }
        project->latest = std::max(project->latest, session.modified);
        project->sessions.push_back(entry_of(std::move(session)));
    }
    // Nesting waits until every session is placed, because a parent can come later in the input
    // than its child.
    for (ProjectEntry& project : projects)
        nest(project.sessions);
    std::stable_sort(
        projects.begin(), projects.end(), [](const ProjectEntry& left, const ProjectEntry& right) {
            if (left.latest != right.latest)
                return left.latest > right.latest;
            // Keys are unique here, so projects with equal times still get a fixed order.
            return *left.key < *right.key;
        });
    disambiguate(projects);
    return projects;
}

} // namespace plan_view::sessions
