/*
 * Turns a memory index into the flat list of rows to draw, with the labels, marks and orders those
 * rows need. build_rows filters the files by agent, then hands them to search_rows when there is
 * search text, for a ranked list, or to tree_rows, for agent, scope and file levels. Children of a
 * fully closed group are left out of the list, and those of a partly open one carry its progress
 * in reveal. The working lists hold pointers into the index, so it must stay unchanged during the
 * call.
 */
#include "memory_view/window/model.hpp"

#include "gui/kit/palette.hpp"
#include "memory_view/effective.hpp"
#include "memory_view/look.hpp"
#include "memory_view/parse.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>

namespace palette = gui::kit::palette;

namespace memory_view::window {

namespace {

/// Velk's mark.
constexpr uint32_t VELK = 0x4d6bfe;

using parse::MemoryType;
using scan::MemoryKind;

constexpr std::string_view CLAUDE_MARK = "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez";
constexpr std::string_view GENERIC_MARK = "providers/generic.svg";

/// The scope groups' order: every session first, then projects by their lower-cased folder name.
std::pair<int, std::string> scope_order(const Scope& scope)
{
    // A user scope is answered first because the line below dereferences the project.
    if (scope.is_user())
        return { 0, {} };
    return { 1, parse::ascii_lower(last_component(*scope.project)) };
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// A path of separators alone comes back empty.
std::string_view trim_separators(std::string_view path)
{
    while (!path.empty() && is_separator(path.back()))
        path.remove_suffix(1);
    return path;
}

std::string_view trim_blank(std::string_view text)
{
    constexpr std::string_view BLANK = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(BLANK);
    // Text that is all blank has to leave here: substr throws when its start is npos.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(BLANK) - first + 1);
}

std::optional<Age> newest_of(std::optional<Age> a, std::optional<Age> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    // Of two ages the smaller is the newer; a missing age never beats a present one.
    return std::min(*a, *b);
}

bool selected_file(const RowInputs& inputs, const MemoryFile& file)
{
    // Agent and path must both match, so a path listed under two agents is selected only under the
    // open one.
    return inputs.open_file && inputs.open_file->agent == file.agent
        && inputs.open_file->path.compare(file.path) == 0;
}

Row file_row(const RowInputs& inputs, const MemoryFile& file, std::optional<Age> fresh)
{
    Look look = file_look(file);
    Row row;
    row.fresh = fresh;
    row.kind = Row::File { file.agent, file.path };
    row.label = file.title;
    row.mark = look.mark;
    row.tint = look.tint;
    row.selected = selected_file(inputs, file);
    return row;
}

// Expects inputs.search to be lower-cased already, as search_key does, because only the file's
// side is lowered here.
std::vector<Row> search_rows(const RowInputs& inputs, const std::vector<const MemoryFile*>& files)
{
    struct Scored {
        const MemoryFile* file;
        int score;
    };
    std::vector<Scored> scored;
    for (const MemoryFile* file : files) {
        // The first place that matches decides the score: title 0, description 1, body 2. With
        // "git", a file titled "Git rules" scores 0 even if its body matches too, and a file still
        // at -1 is dropped.
        int score = -1;
        if (parse::ascii_lower(file->title).find(inputs.search) != std::string::npos)
            score = 0;
        else if (file->description
            && parse::ascii_lower(*file->description).find(inputs.search) != std::string::npos)
            score = 1;
        else if (parse::ascii_lower(file->body).find(inputs.search) != std::string::npos)
            score = 2;
        if (score >= 0)
            scored.push_back({ file, score });
    }
    // Within one score the latest modified comes first, and equal times keep the index order.
    std::ranges::stable_sort(scored, [](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score < b.score;
        return a.file->modified > b.file->modified;
    });
    // The cut follows the sort, so the weakest matches are the ones lost.
    if (scored.size() > SEARCH_LIMIT)
        scored.resize(SEARCH_LIMIT);
    std::vector<Row> rows;
    rows.reserve(scored.size());
    for (const Scored& entry : scored) {
        const MemoryFile& file = *entry.file;
        Row row = file_row(inputs, file, inputs.fresh ? inputs.fresh(file.path) : std::nullopt);
        row.detail
            = SharedString(std::string(scan::label(file.agent)) + " · " + scope_label(file.scope).str());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Row> tree_rows(const RowInputs& inputs, const std::vector<const MemoryFile*>& files)
{
    // Runs parallel to files: fresh[i] belongs to files[i]. This is why own below holds indices
    // instead of pointers.
    std::vector<std::optional<Age>> fresh(files.size());
    if (inputs.fresh) {
        for (size_t index = 0; index < files.size(); ++index)
            fresh[index] = inputs.fresh(files[index]->path);
    }
    std::vector<MemoryAgent> agents;
    for (const MemoryFile* file : files)
        agents.push_back(file->agent);
    // unique removes only neighbouring repeats, so the sort must come first. It also sets the
    // order of the agent groups, by enum value.
    std::ranges::sort(agents);
    agents.erase(std::unique(agents.begin(), agents.end()), agents.end());
    // A lone agent starts open; with two or more, each starts closed. This is only the default
    // given to expansions, or the state itself when there are none.
    const bool agents_open = agents.size() == 1;

    std::vector<Row> rows;
    for (MemoryAgent agent : agents) {
        std::vector<size_t> own;
        std::optional<Age> agent_fresh;
        for (size_t index = 0; index < files.size(); ++index) {
            if (files[index]->agent == agent) {
                own.push_back(index);
                agent_fresh = newest_of(agent_fresh, fresh[index]);
            }
        }
        const TreeKey agent_key { agent, std::nullopt };
        const float p_agent = inputs.expansions ? inputs.expansions->progress(agent_key, agents_open)
                                                : (agents_open ? 1.0f : 0.0f);
        Look look = agent_look(agent);
        Row agent_row;
        // The group shows the newest age among its files, so it can be seen while the group is
        // closed.
        agent_row.fresh = agent_fresh;
        agent_row.kind = Row::Group { agent_key, p_agent };
        agent_row.label = SharedString::from_static(scan::label(agent));
        agent_row.detail = SharedString(std::to_string(own.size()));
        agent_row.mark = look.mark;
        agent_row.tint = look.tint;
        rows.push_back(std::move(agent_row));
        // Only zero progress skips the children. At 0.3, say, they are still listed, so a group
        // can be drawn part way open.
        if (p_agent <= 0)
            continue;

        // Each scope once, in the order its first file came, then grouped by the scope order; two
        // projects of one folder name stay two groups.
        std::vector<Scope> scopes;
        for (size_t index : own) {
            if (std::ranges::find(scopes, files[index]->scope) == scopes.end())
                scopes.push_back(files[index]->scope);
        }
        std::ranges::stable_sort(
            scopes, [](const Scope& a, const Scope& b) { return scope_order(a) < scope_order(b); });

        for (const Scope& scope : scopes) {
            std::vector<const MemoryFile*> grouped;
            std::optional<Age> scope_fresh;
            for (size_t index : own) {
                if (files[index]->scope == scope) {
                    grouped.push_back(files[index]);
                    scope_fresh = newest_of(scope_fresh, fresh[index]);
                }
            }
            const TreeKey scope_key { agent, scope };
            // Scopes start closed, even under a lone agent that starts open.
            const float p_scope = inputs.expansions ? inputs.expansions->progress(scope_key, false) : 0.0f;
            Look scope_look = scope.is_user() ? USER_SCOPE_LOOK : PROJECT_SCOPE_LOOK;
            Row scope_row;
            scope_row.fresh = scope_fresh;
            scope_row.kind = Row::Group { scope_key, p_scope };
            scope_row.label = scope_label(scope);
            scope_row.detail = SharedString(std::to_string(grouped.size()));
            scope_row.mark = scope_look.mark;
            scope_row.tint = scope_look.tint;
            // A scope row appears as its agent opens, so it takes the agent's progress and not its
            // own.
            scope_row.reveal = p_agent;
            scope_row.depth = 1;
            rows.push_back(std::move(scope_row));
            if (p_scope <= 0)
                continue;
            // Sorting waits until the group is known to be open, as the count and age above don't
            // depend on order.
            sort_group(grouped);
            for (const MemoryFile* file : grouped) {
                Row row = file_row(inputs, *file, inputs.fresh ? inputs.fresh(file->path) : std::nullopt);
                row.detail = SharedString(ago(file->modified, inputs.now));
                // A file shows no more than its least open ancestor: with the agent at 1.0 and the
                // scope at 0.4, reveal is 0.4.
                row.reveal = std::min(p_agent, p_scope);
                row.depth = 2;
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

} // namespace

// Blank text gives an empty key, which build_rows takes as no search and answers with the tree.
std::string search_key(std::string_view text)
{
    return parse::ascii_lower(trim_blank(text));
}

bool is_other(MemoryAgent agent)
{
    // Rests on the enum's order: an agent declared after Velk counts as one of the others, so
    // moving enumerators changes the filter.
    return agent > MemoryAgent::Velk;
}

bool AgentFilter::passes(MemoryAgent file_agent) const
{
    switch (kind) {
    case Kind::All:
        return true;
    case Kind::Agent:
        return file_agent == agent;
    case Kind::Others:
        return is_other(file_agent);
    }
    return true;
}

Look agent_look(MemoryAgent agent)
{
    switch (agent) {
    case MemoryAgent::Claude:
    case MemoryAgent::ClaudeDesktop:
        return { CLAUDE_MARK, palette::CLAUDE };
    case MemoryAgent::Codex:
        return { "third_party/thesvg/codex.svg", palette::CODEX };
    case MemoryAgent::Myrd:
        return { "activity/agent-myrd.svg", palette::MYRD };
    case MemoryAgent::Velk:
        return { "third_party/thesvg/velk.svg", VELK };
    case MemoryAgent::Cursor:
        return { "third_party/zeron/icons/cursor-mark.svg", palette::TEXT_SECONDARY };
    default:
        return { GENERIC_MARK, palette::TEXT_SECONDARY };
    }
}

Look file_look(const MemoryFile& file)
{
    memory_view::look::FileLook shared = memory_view::look::file_look(file);
    return { shared.mark, shared.tint };
}

std::string badge_text(const MemoryFile& file)
{
    // A memory type takes precedence over the file's kind. TYPES is indexed by the enum's value,
    // so its order must follow MemoryType, and at throws on a value past the fourth.
    if (file.memory_type) {
        static constexpr std::array<std::string_view, 4> TYPES
            = { "USER", "FEEDBACK", "PROJECT", "REFERENCE" };
        return std::string(TYPES.at(size_t(*file.memory_type)));
    }
    std::string text(scan::label(file.kind));
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Gives "app" for "/home/me/app/" and for "app" alone. The result is a view into the caller's text
// and must not outlive it.
std::string_view last_component(std::string_view path)
{
    path = trim_separators(path);
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

SharedString scope_label(const Scope& scope)
{
    if (scope.is_user())
        return "Every session";
    return SharedString(last_component(*scope.project));
}

std::string counted(uint64_t count, std::string_view one, std::string_view many)
{
    // Zero takes the plural form.
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string ago(scan::WallTime time, scan::WallTime now)
{
    // Each unit is rounded down: 59 seconds is "now", 119 is "1m", 7199 is "1h" and 90000 is "1d".
    // A time later than now gives a negative count and also reads "now".
    int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now - time).count();
    if (s < 60)
        return "now";
    if (s < 3600)
        return std::to_string(s / 60) + "m";
    if (s < 86400)
        return std::to_string(s / 3600) + "h";
    return std::to_string(s / 86400) + "d";
}

uint64_t size_kb(uint64_t bytes)
{
    // Rounds up, so 1 byte and 1024 bytes are both 1 and 1025 is 2, while 0 stays 0. Testing the
    // remainder avoids the overflow that adding 1023 first could cause near the top of the range.
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

void sort_group(std::vector<const MemoryFile*>& files)
{
    auto key = [](const MemoryFile* file) {
        // Files without a type get 0 and so come before typed ones of the same kind; the title,
        // ignoring ASCII case, settles the rest.
        int type = file->memory_type ? 1 + int(*file->memory_type) : 0;
        return std::tuple(int(file->kind), type, parse::ascii_lower(file->title));
    };
    std::ranges::stable_sort(
        files, [&](const MemoryFile* a, const MemoryFile* b) { return key(a) < key(b); });
}

std::vector<Row> build_rows(const RowInputs& inputs)
{
    // No index yet gives an empty list.
    if (!inputs.index)
        return {};
    std::vector<const MemoryFile*> files;
    for (const MemoryFile& file : inputs.index->files) {
        if (inputs.filter.passes(file.agent))
            files.push_back(&file);
    }
    if (!inputs.search.empty())
        return search_rows(inputs, files);
    return tree_rows(inputs, files);
}

// True when the files that pass the filter all share one agent. It stops at the second agent
// found, and no passing file at all gives false.
bool single_agent(const MemoryIndex& index, AgentFilter filter)
{
    std::optional<MemoryAgent> seen;
    for (const MemoryFile& file : index.files) {
        if (!filter.passes(file.agent))
            continue;
        if (seen && *seen != file.agent)
            return false;
        seen = file.agent;
    }
    return seen.has_value();
}

std::string reader_text(const MemoryFile& file)
{
    // A truncated file that still has some body text falls through and shows that text.
    if (file.truncated && file.body.empty())
        return "This file is larger than 512 KB, so it is not shown here. Open it in your editor.";
    const std::string extension = file.path.extension().string();
    if (extension == ".md" || extension == ".mdc")
        return file.body.str();
    // Anything but Markdown is fenced, so that its characters aren't read as markup. The extension
    // test is case-sensitive, so ".MD" is fenced too.
    return "```\n" + file.body.str() + "\n```";
}

std::vector<ProjectEntry> projects_of(const MemoryIndex& index)
{
    std::vector<ProjectEntry> projects;
    for (const MemoryFile& file : index.files) {
        // The user test must come first, as such a scope has no project to read. Projects without
        // an absolute path are left out.
        if (file.scope.is_user() || !std::filesystem::path(std::string(*file.scope.project)).is_absolute())
            continue;
        // Spellings that same_project treats as equal share one entry, which keeps the first
        // spelling met and the latest modified time of them all.
        auto found = std::ranges::find_if(projects, [&](const ProjectEntry& entry) {
            return effective::same_project(entry.path, *file.scope.project);
        });
        if (found == projects.end())
            projects.push_back({ *file.scope.project, file.modified });
        else
            found->newest = std::max(found->newest, file.modified);
    }
    std::ranges::stable_sort(
        projects, [](const ProjectEntry& a, const ProjectEntry& b) { return a.newest > b.newest; });
    return projects;
}

// The labels run parallel to projects. A folder name used once stands alone, and a repeated one
// gains its parent: "/work/a/app" and "/work/b/app" become "a/app" and "b/app".
std::vector<std::string> project_labels(const std::vector<ProjectEntry>& projects)
{
    std::vector<std::string> names;
    names.reserve(projects.size());
    // The names must be complete before the labels are made, since each is counted against the
    // whole list.
    for (const ProjectEntry& entry : projects)
        names.emplace_back(last_component(entry.path));
    std::vector<std::string> labels;
    labels.reserve(projects.size());
    for (size_t index = 0; index < projects.size(); ++index) {
        if (std::ranges::count(names, names[index]) < 2) {
            labels.push_back(names[index]);
            continue;
        }
        // Trailing separators go first; otherwise the cut would fall at the end of the path and
        // the parent would be the folder itself.
        std::string_view trimmed = trim_separators(projects[index].path);
        size_t cut = trimmed.find_last_of("/\\");
        std::string_view parent = cut == std::string_view::npos ? std::string_view() : trimmed.substr(0, cut);
        labels.push_back(std::string(last_component(parent)) + "/" + names[index]);
    }
    return labels;
}

} // namespace memory_view::window
