/*
 * Keeps the git window in step with the hub and answers its keys. On a tick the window pumps the
 * hub, fetches the selected commit's detail and rebuilds the drawn model when the hub's generation
 * has moved on or the ages have grown old. Keys change the selection, the scroll position and the
 * notice; the detail for a new selection arrives with a later tick. Selection is kept as a commit
 * id, not a row number, so it survives a rebuild that shifts the rows.
 */
#include "git_view/window/view.hpp"

#include "gui/core/executor.hpp"
#include "gui/platform/window.hpp"
#include "window_host/onboarding_view/window_tour.hpp"

#include <algorithm>

namespace git_view::window {

using Cx = gui::Context<GitWindow>;

namespace {

bool same_info(const hub::CommitInfo& a, const hub::CommitInfo& b)
{
    return a.detail == b.detail && a.files == b.files && a.more_files == b.more_files;
}

} // namespace

std::vector<SideItem> side_items(const GitViewModel& model, const std::array<bool, SIDE_SECTIONS>& collapsed)
{
    // The headers are listed even for collapsed or empty sections. With two worktrees collapsed,
    // one branch and nothing else, the result is the worktree header, the branch header, branch
    // row 0, then the last two headers.
    std::vector<SideItem> items;
    for (size_t index = 0; index < SIDE_SECTIONS; ++index) {
        auto section = SideSection(index);
        items.push_back({ section, std::nullopt });
        if (collapsed[index])
            continue;
        size_t count = section_rows(model, section).size();
        for (size_t row = 0; row < count; ++row)
            items.push_back({ section, row });
    }
    return items;
}

std::string_view section_title(SideSection section)
{
    // Indexed by the enumerator's value, so the order here has to match SideSection.
    static constexpr std::string_view TITLES[] = { "WORKTREES", "BRANCHES", "REMOTES", "STASHES" };
    return TITLES[size_t(section)];
}

const std::vector<SideRow>& section_rows(const GitViewModel& model, SideSection section)
{
    switch (section) {
    case SideSection::Worktrees:
        return model.worktrees;
    case SideSection::Branches:
        return model.branches;
    case SideSection::Remotes:
        return model.remotes;
    case SideSection::Stashes:
        return model.stashes;
    }
    return model.stashes;
}

bool same_detail(const hub::DetailState& a, const hub::DetailState& b)
{
    // Past this check both hold the same alternative, so the std::get calls on b below cannot
    // throw.
    if (a.value.index() != b.value.index())
        return false;
    if (const auto* error = std::get_if<hub::DetailState::Error>(&a.value))
        return error->text == std::get<hub::DetailState::Error>(b.value).text;
    if (const auto* ready = std::get_if<hub::DetailState::Ready>(&a.value)) {
        const auto& other = std::get<hub::DetailState::Ready>(b.value).info;
        // Equal pointers, two null ones included, settle it cheaply. Otherwise the contents are
        // compared, and one null against one set counts as different.
        if (ready->info == other)
            return true;
        return ready->info && other && same_info(*ready->info, *other);
    }
    // For the other states, being in the same state is all that is compared.
    return true;
}

// The record must already have its focus handle, which is dereferenced here. Members are
// initialised in the order the class declares them, so standalone and focus have to be declared
// before runtime, which moves the handle away.
GitWindow::GitWindow(RuntimeHandle runtime_in, gui::Window&, gui::Context<GitWindow>& cx)
    : opened_at(cx.now())
    , standalone(runtime_in->standalone)
    , focus(*runtime_in->focus)
    , runtime(std::move(runtime_in))
    , lease(hub::shared().lease())
{
}

void GitWindow::start_refresh(Cx& cx)
{
    m_ticks.start(cx);
}

window_host::Pace GitWindow::tick(Cx& cx)
{
    gui::Instant now = cx.now();
    hub::GitHub& hub = hub::shared();
    // Pumped before anything is read, so the detail and the generation below include what has just
    // come in.
    hub.pump();

    bool detail_changed = false;
    if (selected) {
        hub::DetailState answer = hub.detail(*selected);
        // The answer is fetched again on each tick while a commit is selected, and replaces the
        // old one only when it differs, so an unchanged detail causes no redraw.
        if (!detail || !same_detail(*detail, answer)) {
            detail = std::move(answer);
            detail_changed = true;
        }
    }

    // Limits how often a busy hub causes rebuilds. A change within the gap is not lost: built_from
    // still differs from the generation, so the first tick after the gap picks it up.
    bool gated = last_build && now - *last_build < REBUILD_GAP;
    if (!gated && (!built_from || *built_from != hub.generation())) {
        rebuild(hub, now);
        cx.notify();
        // The notify above also covers a changed detail. An expired notice waits for the next
        // tick.
        return writing ? window_host::Pace::Frame : window_host::Pace::Idle;
    }
    // Applies when the generation stands still; rebuild sets built_at again, which starts the next
    // period.
    if (built_at && now - *built_at >= MODEL_LIFETIME) {
        // The ages are counted again; most of the time each still reads as it did.
        if (rebuild(hub, now))
            cx.notify();
    }
    // A notice stands still until it goes.
    if (notice && now - notice->second >= NOTICE_LIFETIME) {
        notice.reset();
        cx.notify();
    }
    // The writing chip pulses.
    if (detail_changed || writing)
        cx.notify();
    return writing ? window_host::Pace::Frame : window_host::Pace::Idle;
}

bool GitWindow::rebuild(hub::GitHub& hub, gui::Instant now)
{
    const bool was_writing = writing;
    // The old values are moved out and kept for the comparison at the end, which leaves the
    // members free to be filled anew.
    std::optional<std::string> was_failing = std::move(failure);
    std::shared_ptr<const repo::RepoSnapshot> was_shown = std::move(snapshot);
    std::shared_ptr<const GitViewModel> was_drawn = std::move(model);
    writing = hub.writing();
    failure = hub.error();
    // A failure after a good snapshot means the repository can no longer be read (it was removed, or
    // git went away): the last picture of it would pass for a live one.
    snapshot = failure ? nullptr : hub.snapshot();
    // The record's clock is used when it has one, so ages can be counted to a time other than the
    // system's.
    int64_t wall = runtime && runtime->wall_seconds ? runtime->wall_seconds() : unix_seconds_now();
    model = std::make_shared<const GitViewModel>(
        GitViewModel::build(snapshot.get(), writing, hub.activity(), wall));
    built_from = hub.generation();
    built_at = now;
    last_build = now;
    // Snapshots are compared by pointer and models by content. The null test on was_drawn comes
    // first because the first build has no earlier model to dereference.
    return writing != was_writing || failure != was_failing || snapshot != was_shown || !was_drawn
        || *model != *was_drawn;
}

void GitWindow::reread(gui::Instant now)
{
    // This just sends the request; the new snapshot comes in through tick. The caller has to
    // notify for the notice to appear at once.
    hub::shared().send(hub::Command { hub::Command::Reload {} });
    notice = std::pair(std::string(REREADING_NOTICE), now);
}

bool GitWindow::is_open_window(const gui::Window& window) const
{
    // The id is compared as well as the flag, so a window the record no longer names gets false.
    return runtime && runtime->open && runtime->window == window.id();
}

void GitWindow::toggle_inspector(gui::Window& window, Cx& cx)
{
    // A value here is the text of a failure; on success an existing notice stays.
    if (auto failed = window_host::toggle_inspector(*runtime, window, cx))
        notice = std::pair(std::move(*failed), cx.now());
    cx.notify();
}

void GitWindow::close(gui::Window& window, gui::App& app)
{
    window.request_close(app);
}

std::optional<size_t> GitWindow::row_of(const SharedString& id) const
{
    if (!snapshot)
        return std::nullopt;
    const auto& rows = snapshot->commits;
    // Searches by id, and finds nothing when the commit lies outside the rows the snapshot holds.
    auto found = std::ranges::find_if(rows, [&](const repo::CommitRow& row) { return row.oid == id; });
    if (found == rows.end())
        return std::nullopt;
    return size_t(found - rows.begin());
}

void GitWindow::select(std::optional<SharedString> id)
{
    // Choosing the same commit again keeps the detail already fetched; a different one drops it,
    // so files of the old commit are not drawn under the new one.
    if (id == selected)
        return;
    selected = std::move(id);
    detail.reset();
}

void GitWindow::move_selection(int delta)
{
    if (!snapshot || snapshot->commits.empty())
        return;
    size_t last = snapshot->commits.size() - 1;
    // With nothing selected, or a selected commit that is no longer listed, either direction
    // starts at row 0.
    size_t target = 0;
    if (auto current = selected ? row_of(*selected) : std::nullopt) {
        // Signed arithmetic lets row 0 minus 1 become -1 and clamp to 0, where size_t would wrap.
        // With 10 rows, row 9 plus 1 is clamped back to 9.
        int64_t moved = int64_t(*current) + delta;
        target = size_t(std::clamp<int64_t>(moved, 0, int64_t(last)));
    }
    commit_scroll.scroll_to_item(target, gui::ScrollStrategy::Nearest);
    select(snapshot->commits[target].oid);
}

void GitWindow::focus_head()
{
    if (!snapshot || !snapshot->head)
        return;
    // The head can lie outside the listed commits; it is then selected without scrolling, and its
    // detail is still asked for by id.
    if (auto row = row_of(*snapshot->head))
        commit_scroll.scroll_to_item(*row, gui::ScrollStrategy::Center);
    select(*snapshot->head);
}

void GitWindow::key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    // The tour gets the key first, so while it takes keys they neither move the selection nor
    // close the window.
    if (tour && onboarding::layer::offer_key(*tour, event, cx)) {
        cx.stop_propagation();
        return;
    }
    const gui::Keystroke& keystroke = event.keystroke;
    const gui::Modifiers& modifiers = keystroke.modifiers;
    std::string key = keystroke.key;
    // Offered before the modifier check below, so inspector keys may carry modifiers.
    if (auto inspect = window_host::inspector_key(*runtime, keystroke, window, cx, true); inspect.taken) {
        if (inspect.notice)
            notice = std::pair(std::move(*inspect.notice), cx.now());
        cx.stop_propagation();
        cx.notify();
        return;
    }
    // Combinations with these modifiers are left to other handlers; shift is not tested.
    if (modifiers.control || modifiers.alt || modifiers.platform)
        return;
    if (key == "f")
        focus_head();
    else if (key == "j" || key == "down")
        move_selection(1);
    else if (key == "k" || key == "up")
        move_selection(-1);
    else if (key == "r")
        reread(cx.now());
    else if (key == "escape") {
        // Escape works in two steps: the first press clears the selection, and the next one, with
        // nothing selected, closes the window.
        if (!selected) {
            close(window, cx);
            cx.stop_propagation();
            return;
        } else
            select(std::nullopt);
    } else
        return;
    // Only keys handled above get here; others have returned and travel on.
    cx.stop_propagation();
    cx.notify();
}

} // namespace git_view::window
