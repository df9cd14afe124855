/*
 * Turns sessions, plans and runs into one flat list of tree rows, and draws a row as a GUI
 * element. build_rows applies the filter, nests children by depth, and gives a row its open and
 * visible fractions from the expansion state; row_element later turns those numbers into
 * indentation, opacity and chevron angle. The list is in drawing order, with a parent directly
 * ahead of its children, so nesting exists only through depth and position. Plans that no session
 * claims are collected while the projects are walked and end up in a group at the bottom.
 */
#include "plan_view/tree.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cctype>
#include <numbers>

namespace palette = gui::kit::palette;

namespace plan_view::tree {

namespace {

// How recently a session must have been modified to count as stirring. The bound is inclusive: an
// age of exactly 30 seconds still counts.
constexpr std::chrono::milliseconds TREE_LIVE_WINDOW { 30'000 };

std::string tree_lower(std::string_view text)
{
    std::string lowered(text);
    // The cast to unsigned char is required because std::tolower has undefined behaviour for
    // negative values, which a plain char can hold for non-ASCII bytes.
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

/// An empty filter matches everything.
bool tree_matches(std::string_view text, const std::string& filter)
{
    // Only the text is lowercased here, so the filter must already be lowercase, as trimmed_filter
    // returns it. A filter containing a capital would never match.
    return filter.empty() || tree_lower(text).find(filter) != std::string::npos;
}

// Strips whitespace from both ends and lowercases the rest, so "  Foo Bar " becomes "foo bar" with
// its inner space kept. Text made up of nothing but whitespace becomes empty, which build_rows
// treats as no filtering at all.
std::string trimmed_filter(std::string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return tree_lower(text.substr(start, end - start));
}

// A timestamp later than now would give a negative age; it is clamped to zero before the label is
// made.
std::string age_text(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point then)
{
    auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
    return view::ago_label(std::max<int64_t>(age, 0));
}

// An unset optional equals no path, so callers can compare against followed, peeked or selected
// paths without checking them first.
bool same_path(const std::optional<std::filesystem::path>& a, const std::filesystem::path& b)
{
    return a && *a == b;
}

gui::SharedString tree_static(std::string_view text)
{
    return gui::SharedString::from_static(text);
}

// Takes the free width of the row and truncates. The zero minimum width lets the flex item shrink
// below its text width, so a long title doesn't push the figures after it out of the row.
gui::Div tree_text(gui::SharedString text, uint32_t colour)
{
    return gui::div().min_w_0().flex_1().truncate().text_color(gui::rgb(colour)).child(std::move(text));
}

// Doesn't grow or shrink, so the count or age stays whole while the tree_text beside it gives up
// the space.
gui::Div tree_figure(gui::SharedString text)
{
    return gui::div()
        .flex_none()
        .font_family("Menlo")
        .text_xs()
        .text_color(gui::rgb(palette::TEXT_MUTED))
        .child(std::move(text));
}

} // namespace

// Only session rows answer here; a plan row also carries an agent, but it yields nullopt.
std::optional<AgentKind> TreeRow::agent() const
{
    if (const SessionRow* session = get<SessionRow>())
        return session->agent;
    return std::nullopt;
}

bool TreeRow::live() const
{
    if (const ProjectRow* project = get<ProjectRow>())
        return project->live;
    if (const SessionRow* session = get<SessionRow>())
        return session->live;
    return false;
}

bool TreeRow::stirring() const
{
    if (const ProjectRow* project = get<ProjectRow>())
        return project->stirring;
    if (const SessionRow* session = get<SessionRow>())
        return session->stirring;
    return false;
}

// Decides whether a plan belongs to a session. The agents must be equal first. For agents other
// than Claude the plan key has to equal the session id; for Claude it is compared with the
// session's slug, and a session without a slug claims no plans.
bool session_plans(const sessions::SessionEntry& session, const files::PlanFile& plan)
{
    if (plan.agent != session.agent)
        return false;
    if (session.agent != AgentKind::Claude)
        return *plan.key == *session.id;
    if (!session.slug)
        return false;
    const std::string& name = **session.slug;
    const std::string& key = *plan.key;
    if (key == name)
        return true;
    // Accepts keys made of the slug plus "-agent-" and any suffix. With slug "foo", "foo-agent-1"
    // passes, while "foo-bar" fails, so a slug that merely prefixes another doesn't claim its
    // plans. The size test demands at least the seven characters of "-agent-" after the slug.
    return key.size() > name.size() + 6 && key.starts_with(name)
        && key.substr(name.size()).starts_with("-agent-");
}

// Builds the visible rows from scratch on each call. Children are emitted while their parent's
// open fraction is above zero, so a partly closed group still has rows to draw. While a filter is
// active the stored expansion is ignored and whatever can expand is shown fully open.
std::vector<TreeRow> build_rows(const TreeInputs& inputs, const Expansions& expansions)
{
    const std::string filter = trimmed_filter(inputs.filter);
    const bool filtering = !filter.empty();
    std::vector<TreeRow> rows;
    std::vector<bool> used(inputs.plans.size(), false);
    // A peeked session takes precedence over the followed one as the owner of the runs, so runs
    // are listed under at most one session path.
    const std::optional<std::filesystem::path>& run_owner = inputs.peeked ? inputs.peeked : inputs.followed;

    auto is_stirring = [&](const sessions::SessionEntry& entry) {
        // The first test excludes modification times in the future, whose negative age would
        // otherwise pass the window check.
        return entry.modified <= inputs.now && inputs.now - entry.modified <= TREE_LIVE_WINDOW;
    };
    auto is_live = [&](const sessions::SessionEntry& entry) {
        // The followed session is live however old it is, so live can be true while stirring is
        // false.
        return same_path(inputs.followed, entry.path) || is_stirring(entry);
    };

    size_t position = 0;
    for (const sessions::ProjectEntry& project : inputs.index.projects) {
        const size_t p = position++;
        struct Listed {
            const sessions::SessionEntry* entry;
            std::vector<size_t> plans;
        };
        std::vector<Listed> listed;
        for (const sessions::SessionEntry& entry : project.sessions) {
            Listed item { &entry, {} };
            // There is no early exit, so a plan that matches several sessions is listed under each
            // of them. Marking it used before any filtering keeps a plan whose session is filtered
            // out from reappearing as an orphan.
            for (size_t i = 0; i < inputs.plans.size(); ++i) {
                if (session_plans(entry, inputs.plans[i])) {
                    item.plans.push_back(i);
                    used[i] = true;
                }
            }
            listed.push_back(std::move(item));
        }
        const bool project_matches
            = tree_matches(*project.name, filter) || tree_matches(*project.root, filter);
        // These pointers refer into listed, which must not grow from here on, since a reallocation
        // would leave them dangling.
        std::vector<const Listed*> kept;
        for (const Listed& item : listed) {
            // A session stays if its project, its title, its branch or one of its plans matches. A
            // match on the project therefore keeps all its sessions, and a kept session shows all
            // its plans, not just the matching ones.
            bool keep = !filtering || project_matches || tree_matches(*item.entry->title, filter)
                || (item.entry->branch && tree_matches(**item.entry->branch, filter));
            for (size_t plan : item.plans)
                keep = keep || tree_matches(*inputs.plans[plan].title, filter);
            if (keep)
                kept.push_back(&item);
        }
        // Also drops projects that have no sessions, even without a filter.
        if (kept.empty())
            continue;

        TreeKey project_key { TreeKey::Project { Text(*project.key) } };
        // The first project and those holding the followed or peeked session default to open. The
        // position counts skipped projects too, so if the first one has no sessions, the next
        // doesn't inherit its default.
        bool default_project = p == 0;
        bool project_live = false;
        bool project_stirring = false;
        // Walks listed rather than kept, so the live state, like the count in the project row,
        // covers sessions that the filter hides.
        for (const Listed& item : listed) {
            default_project = default_project || same_path(inputs.followed, item.entry->path)
                || same_path(inputs.peeked, item.entry->path);
            project_live = project_live || is_live(*item.entry);
            project_stirring = project_stirring || is_stirring(*item.entry);
        }
        float project_open = filtering ? 1.0f : expansions.progress(project_key, default_project);
        rows.push_back(TreeRow { project_key,
            ProjectRow {
                Text(*project.name), Text(*project.root), project_live, project_stirring, listed.size() },
            0, true, project_open, 1.0f });
        if (project_open <= 0)
            continue;

        for (const Listed* item : kept) {
            const sessions::SessionEntry& entry = *item->entry;
            const bool owns_runs = same_path(run_owner, entry.path);
            const size_t owned_runs = owns_runs ? inputs.runs.size() : 0;
            // Two runs are needed because the last run is left out below; a single run would leave
            // nothing to show.
            const bool expandable = !item->plans.empty() || owned_runs >= 2;
            TreeKey session_key { TreeKey::Session { entry.path } };
            // A session with nothing beneath it stays at zero even while filtering. Otherwise the
            // filter forces it open, and without a filter the session that owns the runs defaults
            // to open.
            float session_open = !expandable ? 0.0f
                : filtering                  ? 1.0f
                                             : expansions.progress(session_key, owns_runs);
            SessionRow session;
            session.agent = entry.agent;
            session.title = Text(*entry.title);
            if (entry.branch)
                session.branch = Text(**entry.branch);
            session.age = age_text(inputs.now, entry.modified);
            session.live = is_live(entry);
            session.stirring = is_stirring(entry);
            session.followed = same_path(inputs.followed, entry.path);
            session.peeked = same_path(inputs.peeked, entry.path);
            session.archived = entry.archived;
            session.count = item->plans.size();
            const uint8_t depth = uint8_t(entry.depth + 1);
            rows.push_back(
                TreeRow { session_key, std::move(session), depth, expandable, session_open, project_open });
            if (session_open <= 0)
                continue;
            // Fractions multiply down the tree: a half-open session in a half-open project gives
            // its children 0.25.
            const float child_visible = project_open * session_open;
            for (size_t plan_index : item->plans) {
                const files::PlanFile& plan = inputs.plans[plan_index];
                rows.push_back(TreeRow { TreeKey { TreeKey::Plan { plan.path } },
                    PlanRow { plan.agent, Text(*plan.title), age_text(inputs.now, plan.modified),
                        same_path(inputs.selected_path, plan.path) },
                    uint8_t(depth + 1), false, 0.0f, child_visible });
            }
            if (owned_runs >= 2) {
                // Starts below the last run and counts down to zero. With three runs the body sees
                // index 1, then 0, and never 2. The decrement happens inside the test, so the
                // unsigned index doesn't wrap before the body uses it.
                for (size_t index = owned_runs - 1; index-- > 0;) {
                    const view::RunView& run = inputs.runs[index];
                    rows.push_back(TreeRow { TreeKey { TreeKey::Run { index } },
                        RunRow { run.label, run.done_count, run.steps.size(), run.all_done,
                            inputs.selected_run == index },
                        uint8_t(depth + 1), false, 0.0f, child_visible });
                }
            }
        }
    }

    // Orphans must be gathered after the project loop, because used is complete only then. Here
    // the filter looks at the plan's title alone.
    std::vector<size_t> orphans;
    for (size_t i = 0; i < inputs.plans.size(); ++i) {
        if (!used[i] && tree_matches(*inputs.plans[i].title, filter))
            orphans.push_back(i);
    }
    if (!orphans.empty()) {
        TreeKey group { TreeKey::Orphans {} };
        float group_open = filtering ? 1.0f : expansions.progress(group, false);
        rows.push_back(TreeRow { group, OrphansRow { orphans.size() }, 0, true, group_open, 1.0f });
        if (group_open > 0) {
            for (size_t i : orphans) {
                const files::PlanFile& plan = inputs.plans[i];
                rows.push_back(TreeRow { TreeKey { TreeKey::Plan { plan.path } },
                    PlanRow { plan.agent, Text(*plan.title), age_text(inputs.now, plan.modified),
                        same_path(inputs.selected_path, plan.path) },
                    1, false, 0.0f, group_open });
            }
        }
    }
    return rows;
}

// True only for a row that is present and fully open; a missing key or a row partway through
// opening gives false.
bool default_open(std::span<const TreeRow> rows, const TreeKey& key)
{
    auto found = std::find_if(rows.begin(), rows.end(), [&](const TreeRow& row) { return row.key == key; });
    return found != rows.end() && found->open >= 1.0f;
}

// Gives hint text for project and session rows, nullopt for the rest. A session gets one status
// line, chosen in order: followed wins over peeked, and peeked over archived.
std::optional<std::string> row_hint(const TreeRow& row)
{
    if (const ProjectRow* project = row.get<ProjectRow>())
        return project->path.str();
    const SessionRow* session = row.get<SessionRow>();
    if (!session)
        return std::nullopt;
    std::string hint = std::string(view::agent_name(session->agent)) + " · " + session->title.str();
    if (session->branch)
        hint += "\nBranch " + session->branch->str();
    if (session->followed)
        hint += "\nFollowed: the Brain shows this session";
    else if (session->peeked)
        hint += "\nPeeking";
    else if (session->archived)
        hint += "\nArchived: click to peek";
    else
        hint += "\nClick to peek without moving the Brain";
    return hint;
}

gui::Div row_element(gui::ElementId id, const TreeRow& row, bool reduce_motion, float time)
{
    const float visible = std::clamp(row.visible, 0.0f, 1.0f);
    gui::Div element = gui::div()
                           .id(std::move(id))
                           .w_full()
                           .h(gui::px(28))
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(gui::px(6))
                           .min_w_0()
                           .pl(gui::px(float(row.depth) * 14 + 8 + (1 - visible) * 6))
                           .pr(gui::px(8))
                           .rounded(gui::px(5))
                           .text_xs()
                           .cursor_pointer()
                           .opacity(visible)
                           .hover([](gui::Style& s) { s.bg(gui::rgba(palette::WASH_HOVER)); });
    bool highlighted = false;
    if (const SessionRow* session = row.get<SessionRow>())
        highlighted = session->followed || session->peeked;
    else if (const PlanRow* plan = row.get<PlanRow>())
        highlighted = plan->selected;
    else if (const RunRow* run = row.get<RunRow>())
        highlighted = run->selected;
    if (highlighted)
        element.bg(gui::rgba(palette::tint(palette::ACCENT, 0x14)));
    if (row.expandable) {
        // The open fraction maps to an angle from zero to a quarter turn, so the chevron turns
        // along with the expansion.
        element.child(widgets::icon(tree_static("activity/chat-chevron-right.svg"), palette::TEXT_MUTED, 10)
                          .with_transformation(gui::Transformation::rotate(
                              std::clamp(row.open, 0.0f, 1.0f) * std::numbers::pi_v<float> / 2)));
    } else {
        // An empty box as wide as the chevron keeps the icons of leaf rows aligned with those of
        // expandable rows at the same depth.
        element.child(gui::div().flex_none().w(gui::px(10)));
    }

    if (const ProjectRow* project = row.get<ProjectRow>()) {
        element.child(widgets::icon(
            tree_static(row.open > 0.5f ? "activity/plan-folder-open.svg" : "activity/plan-folder.svg"),
            palette::TEXT_SECONDARY, 12));
        element.child(tree_text(project->name, palette::TEXT));
        // The flag passed to live_dot is true when motion is reduced or nothing is stirring, as
        // for a project that is live only because its old session is followed.
        if (project->live)
            element.child(widgets::live_dot(palette::FRESH, reduce_motion || !project->stirring, 6, time));
        element.child(tree_figure(std::to_string(project->count)));
    } else if (const SessionRow* session = row.get<SessionRow>()) {
        if (session->hidden)
            element.opacity(visible * 0.5f);
        element.child(widgets::icon(
            tree_static(view::agent_icon(session->agent)), view::agent_colour(session->agent), 12));
        element.child(tree_text(session->title, palette::TEXT_SECONDARY));
        if (session->peeked)
            element.child(widgets::icon(tree_static("activity/plan-eye.svg"), palette::ACCENT, 11));
        if (session->followed)
            element.child(widgets::icon(tree_static("activity/plan-locate.svg"), palette::ACCENT, 11));
        if (session->live)
            element.child(widgets::live_dot(palette::FRESH, reduce_motion || !session->stirring, 6, time));
        element.child(tree_figure(session->age));
    } else if (const PlanRow* plan = row.get<PlanRow>()) {
        element.child(widgets::icon(tree_static("activity/plan-file-text.svg"),
            plan->selected ? palette::ACCENT : palette::TEXT_MUTED, 12));
        element.child(tree_text(plan->title, palette::TEXT_SECONDARY));
        element.child(tree_figure(plan->age));
    } else if (const RunRow* run = row.get<RunRow>()) {
        element.child(widgets::icon(tree_static("activity/plan-history.svg"), palette::TEXT_MUTED, 12));
        element.child(tree_text(run->label, palette::TEXT_SECONDARY));
        if (run->all_done)
            element.child(widgets::icon(tree_static("activity/plan-check-circle.svg"), palette::FRESH, 11));
        element.child(tree_figure(std::to_string(run->done_count) + "/" + std::to_string(run->steps_total)));
    } else if (const OrphansRow* group = row.get<OrphansRow>()) {
        element.child(widgets::icon(tree_static("activity/plan-folder.svg"), palette::TEXT_MUTED, 12));
        element.child(tree_text("Plans without a session", palette::TEXT_MUTED));
        element.child(tree_figure(std::to_string(group->count)));
    }
    return element;
}

} // namespace plan_view::tree
