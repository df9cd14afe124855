/*
 * Turns a repository snapshot and the agent's git activity into finished texts for drawing.
 * GitViewModel::build is the centre: it makes the activity lines first, stops there when there is
 * no snapshot, and otherwise fills the head line, side rows and commit lines before the summary
 * that counts them. The small row builders take the current time or branch as arguments and keep
 * no state, so the same input gives an equal model. That lets a caller compare two models to learn
 * whether anything must be redrawn.
 */
#include "git_view/window/model.hpp"
#include "gui/kit/palette.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <chrono>

namespace palette = gui::kit::palette;

namespace git_view::window {

namespace {

// The word is not inflected, so it has to read well after any number, as "1 staged" and "3 staged"
// do.
std::string n_words(size_t count, std::string_view word)
{
    return std::to_string(count) + " " + std::string(word);
}

ActivityLine activity_line(const activity::ActivityEntry& entry, int64_t now_seconds)
{
    ActivityLine line;
    // at_ms is in milliseconds and the clock in seconds: with now at 1000 and at_ms at 880000 the
    // age is 1000 - 880 = 120 seconds, shown as "2m".
    line.age = SharedString(relative(now_seconds - entry.at_ms / 1000));
    // Each entry is one line of the strip: a thought keeps its line breaks, and a text laid out on one
    // line still breaks at them, which let one thought fill the window.
    using live_diff::transcript::collapse_white_space;
    if (entry.from_agent) {
        // The outcome has three states: none yet gives the ellipsis, true the tick and false the
        // cross.
        std::string_view mark = !entry.outcome ? "…" : *entry.outcome ? "✓" : "✗";
        line.text = SharedString(std::string(mark) + " " + collapse_white_space(entry.detail));
        // Comparing with optional(false) matches a known failure alone; an entry with no outcome
        // yet keeps the accent colour.
        line.colour = entry.outcome == std::optional(false) ? palette::DANGER : palette::ACCENT_BRIGHT;
    } else {
        line.text = SharedString(entry.label + ": " + collapse_white_space(entry.detail));
        line.colour = palette::TEXT;
    }
    if (entry.thought)
        line.thought = SharedString("“" + collapse_white_space(**entry.thought) + "”");
    return line;
}

SideRow ref_row(size_t index, const parse::GitRef& ref, const std::optional<std::string>& branch)
{
    SideRow row;
    // The index is the ref's position in the snapshot's full list, not in its section, so a branch
    // and a remote never share an id.
    row.id = SharedString("git-ref-" + std::to_string(index));
    // The kind is checked too, so a remote with the same name is not marked. With a detached head
    // there is no branch and no row is current.
    row.current = branch && ref.kind == parse::RefKind::Branch && ref.name == *branch;
    row.label = SharedString(row.current ? "✓ " + ref.name : ref.name);
    // A missing upstream takes precedence over the counts. Otherwise 2 ahead and 0 behind gives
    // "↑2 ↓0", and a ref with both at 0 gets no detail.
    if (ref.gone)
        row.detail = "upstream gone";
    else if (ref.ahead != 0 || ref.behind != 0)
        row.detail = SharedString("↑" + std::to_string(ref.ahead) + " ↓" + std::to_string(ref.behind));
    row.target = SharedString(ref.target);
    return row;
}

CommitLine commit_line(
    const repo::CommitRow& commit, const std::optional<std::string>& branch, int64_t now_seconds)
{
    CommitLine line;
    line.subject = commit.subject;
    line.short_id = short_id(commit.oid);
    line.author = commit.author;
    line.age = SharedString(relative(now_seconds - commit.time));
    for (const parse::Decoration& decoration : commit.decorations) {
        Badge badge = Badge::Tag;
        switch (decoration.kind) {
        case parse::DecorationKind::Head:
            // This continues the loop over the decorations, not the switch, so the head marker
            // gets no badge; the checked-out branch is shown by Badge::Current instead.
            continue;
        case parse::DecorationKind::Branch:
            badge = branch && *branch == decoration.name ? Badge::Current : Badge::Branch;
            break;
        case parse::DecorationKind::Remote:
            badge = Badge::Remote;
            break;
        case parse::DecorationKind::Tag:
        case parse::DecorationKind::Other:
            badge = Badge::Tag;
            break;
        }
        line.badges.emplace_back(SharedString(decoration.name), badge);
    }
    return line;
}

} // namespace

std::string relative(int64_t seconds)
{
    // Division rounds down and each limit is the next unit's length, so a number never starts at
    // 0: 90 seconds is "1m". Since 365 days is not a multiple of 30, 364 days still reads "12mo"
    // and 365 days "1y".
    constexpr int64_t MINUTE = 60, HOUR = 3600, DAY = 86400, MONTH = 30 * DAY, YEAR = 365 * DAY;
    if (seconds < MINUTE)
        return "now";
    if (seconds < HOUR)
        return std::to_string(seconds / MINUTE) + "m";
    if (seconds < DAY)
        return std::to_string(seconds / HOUR) + "h";
    if (seconds < MONTH)
        return std::to_string(seconds / DAY) + "d";
    if (seconds < YEAR)
        return std::to_string(seconds / MONTH) + "mo";
    return std::to_string(seconds / YEAR) + "y";
}

std::string counts(const parse::Status& status)
{
    const std::pair<uint32_t, std::string_view> pairs[]
        = { { status.staged, "staged" }, { status.unstaged, "unstaged" }, { status.untracked, "untracked" },
              { status.conflicted, "conflicted" } };
    std::string text;
    for (const auto& [count, word] : pairs) {
        if (count == 0)
            continue;
        // The separator is added before a part and only when text precedes it, so skipped zeros
        // leave no stray dots.
        if (!text.empty())
            text += " · ";
        text += n_words(count, word);
    }
    return text;
}

int64_t unix_seconds_now()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string_view in_progress_label(repo::InProgress operation)
{
    switch (operation) {
    case repo::InProgress::Merge:
        return "MERGE IN PROGRESS";
    case repo::InProgress::Rebase:
        return "REBASE IN PROGRESS";
    case repo::InProgress::CherryPick:
        return "CHERRY-PICK IN PROGRESS";
    case repo::InProgress::Revert:
        return "REVERT IN PROGRESS";
    case repo::InProgress::Bisect:
        return "BISECT IN PROGRESS";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

SharedString short_id(std::string_view oid)
{
    return SharedString(std::string(oid.substr(0, 8)));
}

SideRow worktree_row(size_t index, const repo::WorktreeView& view)
{
    const parse::Worktree& worktree = view.worktree;
    std::string path = worktree.path;
    // With one kind of slash a single search finds the last folder on any platform: "C:\work\app"
    // gives "app". This works on a copy, so the worktree's own path is unchanged.
    std::ranges::replace(path, '\\', '/');
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    std::string detail;
    if (worktree.branch)
        detail = *worktree.branch;
    else if (worktree.detached)
        detail = "detached";
    // With no status read for the worktree, the row says nothing about changes.
    if (view.status) {
        const parse::Status& status = *view.status;
        // Widening the first count makes the whole sum 64 bits wide, so four large 32-bit counts
        // cannot wrap round.
        uint64_t changed = uint64_t(status.staged) + status.unstaged + status.untracked + status.conflicted;
        if (changed > 0)
            detail += " · " + std::to_string(changed) + " changed";
    }
    if (worktree.locked)
        detail += " · locked";
    if (worktree.prunable)
        detail += " · prunable";

    SideRow row;
    row.id = SharedString("git-worktree-" + std::to_string(index));
    // Tested before is_main, so a main worktree that is also the current one reads "(agent)".
    if (view.is_current)
        row.label = SharedString("◆ " + name + " (agent)");
    else if (worktree.is_main)
        row.label = SharedString(name + " (main)");
    else
        row.label = SharedString(name);
    row.detail = SharedString(std::move(detail));
    if (worktree.head)
        row.target = SharedString(*worktree.head);
    row.current = view.is_current;
    return row;
}

GitViewModel GitViewModel::build(const repo::RepoSnapshot* snapshot, bool writing,
    const activity::GitActivity& activity, int64_t now_seconds)
{
    // A lasting empty list lets the choice below yield a reference in both cases, without copying
    // the snapshot's reflog.
    static const std::vector<parse::ReflogEntry> NO_REFLOG;
    GitViewModel model;
    std::vector<activity::ActivityEntry> timeline
        = activity.timeline(snapshot ? snapshot->reflog : NO_REFLOG);
    // Takes the front of the timeline, so the newest-first order of the strip rests on the order
    // the timeline comes in.
    for (size_t index = 0; index < timeline.size() && index < ACTIVITY_LINES; ++index)
        model.activity.push_back(activity_line(timeline[index], now_seconds));
    // The activity is already filled, so the strip still shows lines when there is no repository.
    if (!snapshot) {
        model.summary = "NO REPOSITORY";
        return model;
    }

    model.head_line = SharedString(snapshot->name + " · " + snapshot->branch.value_or("detached"));
    // in_progress_label returns string literals, which outlive any model.
    if (snapshot->in_progress)
        model.in_progress = SharedString::from_static(in_progress_label(*snapshot->in_progress));
    // The qualifier is needed: inside this member function plain counts would mean the model's
    // field and not the free function.
    if (std::string text = window::counts(snapshot->status); !text.empty())
        model.counts = SharedString(std::move(text));
    for (size_t index = 0; index < snapshot->worktrees.size(); ++index)
        model.worktrees.push_back(worktree_row(index, snapshot->worktrees[index]));
    for (size_t index = 0; index < snapshot->refs.size(); ++index) {
        const parse::GitRef& ref = snapshot->refs[index];
        // Refs of other kinds get no side row, though index still counts them.
        if (ref.kind == parse::RefKind::Branch)
            model.branches.push_back(ref_row(index, ref, snapshot->branch));
        else if (ref.kind == parse::RefKind::Remote)
            model.remotes.push_back(ref_row(index, ref, snapshot->branch));
    }
    // Puts the current row in front and, being stable, keeps the others in the snapshot's order:
    // a, b (current), c becomes b, a, c.
    std::ranges::stable_sort(
        model.branches, [](const SideRow& a, const SideRow& b) { return a.current > b.current; });
    for (size_t index = 0; index < snapshot->stashes.size(); ++index) {
        const parse::Stash& stash = snapshot->stashes[index];
        SideRow row;
        row.id = SharedString("git-stash-" + std::to_string(index));
        row.label = SharedString(stash.selector);
        row.detail = SharedString(stash.subject);
        // Git records the commit a stash was made on as its first parent, so a click leads to that
        // commit.
        if (!stash.parents.empty())
            row.target = SharedString(stash.parents.front());
        model.stashes.push_back(std::move(row));
    }
    // No commit may be skipped or moved here, because the window scrolls to rows by their index in
    // snapshot->commits.
    model.commits.reserve(snapshot->commits.size());
    for (const repo::CommitRow& commit : snapshot->commits)
        model.commits.push_back(commit_line(commit, snapshot->branch, now_seconds));

    // The plus marks a list that was cut short, as in "200 COMMITS+ | 3 BRANCHES". Branches,
    // worktrees and stashes are counted from the rows made above, so this has to come last.
    model.summary = SharedString(std::to_string(snapshot->commits.size()) + " COMMITS"
        + (snapshot->truncated ? "+" : "") + " | " + std::to_string(model.branches.size()) + " BRANCHES | "
        + std::to_string(model.worktrees.size()) + " WORKTREES | " + std::to_string(model.stashes.size())
        + " STASHES | " + snapshot->root + (writing ? " | GIT WRITING" : ""));
    return model;
}

} // namespace git_view::window
