/*
 * Answers questions about one index by walking its files in order and collecting pointers to those
 * that match. For a project's loads, one pass first marks the files that belong to the project and
 * gathers the agents, then a second pass per agent sorts its files by kind. Links are matched by
 * file stem or title within one agent. What is known about the user comes from typed memories and
 * from a few profile files, whose text is copied out.
 */
#include "memory_view/effective.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <array>

namespace memory_view::effective {

namespace {

using scan::MemoryKind;

constexpr std::array<std::string_view, 2> CODEX_PROFILE_SECTIONS = { "User Profile", "User preferences" };

// Backslashes are turned before the end is trimmed, so a trailing one goes too: "C:\Work\App\"
// becomes "c:/work/app". A lone "/" becomes empty.
std::string normalized_project(std::string_view text)
{
    std::string normal = parse::ascii_lower(text);
    std::ranges::replace(normal, '\\', '/');
    while (!normal.empty() && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// Drops only the last extension: "a.b.md" gives "a.b". Each SKILL.md has the stem "SKILL", so its
// title is what tells it from other skills.
std::string stem(const MemoryFile& file)
{
    return live_diff::transcript::lossy_utf8(file.path.stem().native());
}

// `here` holds one flag per file at the same position as in the index. User-wide files are not
// flagged there and are let in by their scope instead.
AgentLoads agent_loads(const MemoryIndex& index, MemoryAgent agent, const std::vector<bool>& here)
{
    AgentLoads loads { .agent = agent };
    if (agent == MemoryAgent::Velk) {
        loads.note = VELK_NOTE;
        return loads;
    }
    for (size_t position = 0; position < index.files.size(); ++position) {
        const MemoryFile& file = index.files[position];
        const bool user = file.scope.is_user();
        if (file.agent != agent || (!user && !here[position]))
            continue;
        switch (file.kind) {
        case MemoryKind::Instructions:
            loads.instructions.push_back(&file);
            break;
        case MemoryKind::Index:
            // A user-wide index or memory is left out, while instructions, rules, skills and
            // summaries count from either scope.
            if (!user)
                loads.memory_index = &file;
            break;
        case MemoryKind::Memory:
            if (!user)
                loads.memories.push_back(&file);
            break;
        case MemoryKind::Summary:
            loads.summary = &file;
            break;
        case MemoryKind::Rules:
            loads.rules.push_back(&file);
            break;
        case MemoryKind::Skill:
            ++loads.skills;
            break;
        // These kinds are named rather than left to a default, so that a compiler that warns about
        // unhandled enum values points here when a kind is added.
        case MemoryKind::Subagent:
        case MemoryKind::SessionNotes:
        case MemoryKind::Learned:
            break;
        }
    }
    return loads;
}

void newest_first(std::vector<const MemoryFile*>& files)
{
    // The stable sort keeps files with equal times in index order, so the list does not shuffle
    // between calls.
    std::ranges::stable_sort(files, std::greater<> {}, &MemoryFile::modified);
}

} // namespace

bool same_project(std::string_view left, std::string_view right)
{
    return normalized_project(left) == normalized_project(right);
}

std::vector<AgentLoads> loads_here(const MemoryIndex& index, std::string_view project)
{
    const std::string chosen = normalized_project(project);
    // Whether each file belongs to the chosen project, worked out once for every agent's walk.
    std::vector<bool> here(index.files.size(), false);
    // These four get a record even when they have no files, so callers can meet empty lists.
    std::vector<MemoryAgent> agents
        = { MemoryAgent::Claude, MemoryAgent::Codex, MemoryAgent::Myrd, MemoryAgent::Velk };
    for (size_t position = 0; position < index.files.size(); ++position) {
        const MemoryFile& file = index.files[position];
        // The scope test has to come first, because a user-wide file has no project to
        // dereference. It also means that an agent such as Gemini is not added on the strength of
        // user-wide files alone.
        if (file.scope.is_user() || normalized_project(*file.scope.project) != chosen)
            continue;
        here[position] = true;
        if (file.agent != MemoryAgent::ClaudeDesktop && std::ranges::find(agents, file.agent) == agents.end())
            agents.push_back(file.agent);
    }
    std::vector<AgentLoads> records;
    records.reserve(agents.size());
    for (const MemoryAgent agent : agents)
        records.push_back(agent_loads(index, agent, here));
    return records;
}

// Returns at the first match in the scope of `from`, whether stem or title matched; a match met
// earlier in another scope is only remembered as the fallback. Null when nothing matches.
const MemoryFile* resolve(const MemoryIndex& index, const MemoryFile& from, std::string_view name)
{
    const MemoryFile* elsewhere = nullptr;
    for (const MemoryFile& file : index.files) {
        if (file.agent != from.agent || (stem(file) != name && file.title != name))
            continue;
        if (file.scope == from.scope)
            return &file;
        if (!elsewhere)
            elsewhere = &file;
    }
    return elsewhere;
}

std::vector<const MemoryFile*> backlinks(const MemoryIndex& index, const MemoryFile& target)
{
    const std::string target_stem = stem(target);
    std::vector<const MemoryFile*> linking;
    for (const MemoryFile& file : index.files) {
        if (file.agent != target.agent || file.path == target.path)
            continue;
        // Scope plays no part, so links from other projects count too, and a file with several
        // links to the target is listed once.
        if (std::ranges::any_of(file.links,
                [&](const auto& link) { return link.view() == target_stem || link == target.title; }))
            linking.push_back(&file);
    }
    return linking;
}

AboutYou about_you(const MemoryIndex& index)
{
    AboutYou about;
    for (const MemoryFile& file : index.files) {
        // A file without a type equals neither value and joins neither list. A typed file still
        // goes on to the profile checks below.
        if (file.memory_type == parse::MemoryType::User)
            about.user.push_back(&file);
        else if (file.memory_type == parse::MemoryType::Feedback)
            about.feedback.push_back(&file);
        if (file.agent == MemoryAgent::Codex && file.kind == MemoryKind::Summary) {
            // One summary can give two profiles, such as "Codex · User Profile", or none when it
            // has neither section. The whole body is never used for it, hence the `continue`.
            for (const std::string_view name : CODEX_PROFILE_SECTIONS) {
                if (const std::optional<std::string_view> text = parse::section(file.body, name))
                    about.profiles.push_back(Profile { .title = "Codex \u00B7 " + std::string(name),
                        .text = std::string(*text),
                        .file = &file });
            }
            continue;
        }
        const bool profile_file = (file.agent == MemoryAgent::Gemini && file.kind == MemoryKind::Instructions)
            || (file.agent == MemoryAgent::CommandCode && file.kind == MemoryKind::Learned);
        // Here the whole body is the profile, so a project's own file is left out, and so is one
        // with nothing but white space.
        if (profile_file && file.scope.is_user()
            && !live_diff::transcript::trim_white_space(file.body).empty())
            about.profiles.push_back(Profile {
                .title = std::string(scan::label(file.agent)) + " \u00B7 " + file.title.str(),
                .text = file.body.str(),
                .file = &file,
            });
    }
    newest_first(about.user);
    newest_first(about.feedback);
    return about;
}

} // namespace memory_view::effective
