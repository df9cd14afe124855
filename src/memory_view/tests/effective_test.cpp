/*
 * Checks the questions asked of a finished memory index: what loads for each agent in a project,
 * where a link leads, which files link back and what the agents know about the user. The indexes
 * are built in memory from `Spec` rows by `index_of` and `make`, so no disk, hub or worker takes
 * part. Results hold pointers into the index, which therefore has to outlive them; `paths` and
 * `path_of` turn them into text for comparison. Row order matters throughout, because it settles
 * ties and the order of results.
 */
#include "memory_view/effective.hpp"

#include <gtest/gtest.h>

namespace memory_view::effective {
namespace {

using enum scan::MemoryAgent;
using enum scan::MemoryKind;
using scan::MemoryKind;
using scan::Scope;
using scan::SharedString;
using namespace std::chrono_literals;

// Rows are written as positional braces, so a new field belongs at the end; inserted earlier it
// would shift the values of existing rows.
struct Spec {
    std::string path;
    MemoryAgent agent = Claude;
    MemoryKind kind = Instructions;
    // Empty means the file belongs to the user and counts in each project.
    std::optional<std::string> project;
    std::string title = "";
    std::vector<std::string> links = {};
};

// Without a project the scope keeps its default, which the tests rely on being the user's.
MemoryFile make(const Spec& spec)
{
    MemoryFile file {
        .path = spec.path, .agent = spec.agent, .kind = spec.kind, .title = SharedString(spec.title)
    };
    if (spec.project)
        file.scope = Scope::of(SharedString(*spec.project));
    // Links are bare targets, as they stand between the double brackets in a text.
    for (const std::string& link : spec.links)
        file.links.emplace_back(link);
    return file;
}

// Keeps the order of the rows, so tests can pick a file by its position, as in `index.files[2]`.
MemoryIndex index_of(std::initializer_list<Spec> specs)
{
    MemoryIndex index;
    for (const Spec& spec : specs)
        index.files.push_back(make(spec));
    return index;
}

std::vector<std::string> paths(const std::vector<const MemoryFile*>& files)
{
    std::vector<std::string> list;
    for (const MemoryFile* file : files)
        list.push_back(file->path.string());
    return list;
}

// A null pointer becomes "-", so a link that leads nowhere can be checked with the same comparison
// as one that resolves.
std::string path_of(const MemoryFile* file)
{
    return file ? file->path.string() : "-";
}

// Even an empty index gives four records, so a view can count on these agents and their order.
TEST(LoadsHere, AlwaysListsTheFourAgentsFirst)
{
    const std::vector<AgentLoads> loads = loads_here(MemoryIndex {}, "/w/app");
    ASSERT_EQ(loads.size(), 4U);
    const MemoryAgent want[] = { Claude, Codex, Myrd, Velk };
    for (size_t index = 0; index < loads.size(); ++index) {
        EXPECT_EQ(loads[index].agent, want[index]);
        EXPECT_TRUE(
            loads[index].instructions.empty() && loads[index].memories.empty() && loads[index].rules.empty());
        EXPECT_FALSE(loads[index].memory_index || loads[index].summary);
        EXPECT_EQ(loads[index].skills, 0U);
        // The note is set for Velk alone; for the others its absence is checked as well.
        EXPECT_EQ(loads[index].note.has_value(), want[index] == Velk);
    }
    EXPECT_EQ(loads[3].note, "Velk runs inside ORVILAN and keeps no memory files on this PC.");
}

TEST(LoadsHere, SortsEachAgentsFilesIntoItsRecord)
{
    // The rows mix user files, files of "/w/app" and files of other projects, and some agents have
    // just one kind. "/W/App/" is the same project in another spelling.
    const MemoryIndex index = index_of({
        { "/h/.claude/CLAUDE.md", Claude, Instructions },
        { "/h/.claude/rules/u.md", Claude, Rules },
        { "/h/.claude/skills/a/SKILL.md", Claude, Skill },
        { "/h/.claude/agents/rev.md", Claude, Subagent },
        { "/h/.claude/projects/-old/memory/MEMORY.md", Claude, Index, "-old" },
        { "/h/.claude/projects/a/memory/MEMORY.md", Claude, Index, "/W/App/" },
        { "/h/.claude/projects/a/memory/topic.md", Claude, Memory, "/w/app" },
        { "/h/.claude/projects/b/memory/MEMORY.md", Claude, Index, "/w/app" },
        { "/h/.claude/projects/c/memory/other.md", Claude, Memory, "/w/other" },
        { "/w/app/CLAUDE.md", Claude, Instructions, "/w/app" },
        { "/w/app/.claude/rules/p.md", Claude, Rules, "/w/app" },
        { "/w/other/CLAUDE.md", Claude, Instructions, "/w/other" },
        { "/h/.codex/AGENTS.md", Codex, Instructions },
        { "/h/.codex/memories/MEMORY.md", Codex, Index },
        { "/h/.codex/memories/topic.md", Codex, Memory },
        { "/h/.codex/memories/memory_summary.md", Codex, Summary },
        { "/h/.codex/memories_v2/memory_summary.md", Codex, Summary },
        { "/h/.codex/memories/skills/s/SKILL.md", Codex, Skill },
        { "/w/app/AGENTS.md", Codex, Instructions, "/w/app" },
        { "/w/app/AGENTS.md", Myrd, Instructions, "/w/app" },
        { "/h/.config/Claude-Data/x/side-session-notes/n.md", ClaudeDesktop, SessionNotes, "/w/app" },
        { "/h/.gemini/antigravity/brain/b.md", Antigravity, Learned },
        { "/h/.kiro/steering/user.md", Kiro, Instructions },
        { "/w/app/.cursor/rules/a.mdc", Cursor, Rules, "/w/app" },
        { "/w/other/.windsurfrules", Windsurf, Rules, "/w/other" },
    });
    const std::vector<AgentLoads> loads = loads_here(index, "/w/app");
    // Cursor is the one addition to the fixed four. Kiro and Antigravity have user files only,
    // Windsurf's file is in another project, and session notes do not give ClaudeDesktop a record
    // although they carry this project.
    ASSERT_EQ(loads.size(), 5U);
    EXPECT_EQ(loads[4].agent, Cursor);
    const AgentLoads& claude = loads[0];
    EXPECT_EQ(paths(claude.instructions),
        (std::vector<std::string> { "/h/.claude/CLAUDE.md", "/w/app/CLAUDE.md" }));
    // Folders "a" and "b" both hold an index for this project, and the later row wins. "-old"
    // matches no project path.
    EXPECT_EQ(path_of(claude.memory_index), "/h/.claude/projects/b/memory/MEMORY.md");
    EXPECT_EQ(paths(claude.memories), std::vector<std::string> { "/h/.claude/projects/a/memory/topic.md" });
    EXPECT_EQ(paths(claude.rules),
        (std::vector<std::string> { "/h/.claude/rules/u.md", "/w/app/.claude/rules/p.md" }));
    // Skills are counted, not listed. The subagent file shows up in no field of the record.
    EXPECT_EQ(claude.skills, 1U);
    const AgentLoads& codex = loads[1];
    EXPECT_EQ(
        paths(codex.instructions), (std::vector<std::string> { "/h/.codex/AGENTS.md", "/w/app/AGENTS.md" }));
    EXPECT_FALSE(codex.memory_index) << "a memory index of every session never loads as the project's";
    EXPECT_TRUE(codex.memories.empty());
    // As with the index, the later of two summaries is kept.
    EXPECT_EQ(path_of(codex.summary), "/h/.codex/memories_v2/memory_summary.md");
    EXPECT_EQ(codex.skills, 1U);
    // The same path stands in the index twice, once per agent, and each record takes its own
    // entry.
    EXPECT_EQ(paths(loads[2].instructions), std::vector<std::string> { "/w/app/AGENTS.md" });
    EXPECT_EQ(paths(loads[4].rules), std::vector<std::string> { "/w/app/.cursor/rules/a.mdc" });

    // Another project: the user's files stay, the first project's go, and Windsurf joins.
    const std::vector<AgentLoads> other = loads_here(index, "/w/other/");
    ASSERT_EQ(other.size(), 5U);
    EXPECT_EQ(other[4].agent, Windsurf);
    EXPECT_EQ(paths(other[0].instructions),
        (std::vector<std::string> { "/h/.claude/CLAUDE.md", "/w/other/CLAUDE.md" }));
    // Neither memory index of "/w/app" may leak into this project, which has a memory but no
    // index.
    EXPECT_FALSE(other[0].memory_index);
    EXPECT_EQ(paths(other[0].memories), std::vector<std::string> { "/h/.claude/projects/c/memory/other.md" });
}

// The index has a lower-case drive and slashes; the question comes with capitals, backslashes and
// one at the end.
TEST(LoadsHere, MatchesTheProjectHoweverItIsWritten)
{
    const MemoryIndex index
        = index_of({ { "c:/work/app/.kiro/steering/k.md", Kiro, Instructions, "c:/work/app" } });
    const std::vector<AgentLoads> loads = loads_here(index, "C:\\Work\\App\\");
    ASSERT_EQ(loads.size(), 5U);
    EXPECT_EQ(loads[4].agent, Kiro);
    EXPECT_EQ(loads[4].instructions.size(), 1U);
}

TEST(SameProject, IgnoresSlashKindTrailingSlashesAndAsciiCase)
{
    // Trailing slashes are dropped, so "/" shrinks to nothing and equals "". A doubled slash
    // inside a path stays and makes it differ. Case is folded for ASCII letters alone, so the
    // accented capital and small letters are not equal.
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        { "C:\\Work\\App\\", "c:/work/app", true },
        { "/work/app", "/work/App2", false },
        { "/work/app//", "/work/app", true },
        { "/", "\\", true },
        { "/", "", true },
        { "/w/\u00C9t\u00E9", "/w/\u00E9t\u00E9", false },
        { "/w//app", "/w/app", false },
    };
    for (const auto& [left, right, want] : cases) {
        EXPECT_EQ(same_project(left, right), want) << left << " | " << right;
        // Asked both ways round, since the answer must not depend on which side is the index's
        // spelling.
        EXPECT_EQ(same_project(right, left), want) << right << " | " << left;
    }
}

TEST(LinkTargets, ResolveWithinTheAgentPreferringTheOwnScope)
{
    // The "style" of project x deliberately comes before that of project a; otherwise taking the
    // first match would pass for preferring the own scope.
    const MemoryIndex index = index_of({
        { "/h/p/x/memory/style.md", Claude, Memory, "/w/x", "Style" },
        { "/h/p/a/memory/style.md", Claude, Memory, "/w/a", "Style" },
        { "/h/p/a/memory/MEMORY.md", Claude, Index, "/w/a", "Index",
            { "style", "deploy", "Deploy notes", "MEMORY" } },
        { "/h/p/b/memory/notes.md", Claude, Memory, "/w/b", "Notes", { "style" } },
        { "/h/p/a/memory/deploy.md", Claude, Memory, "/w/a", "Deploy notes" },
        { "/h/.codex/memories/only-codex.md", Codex, Memory, std::nullopt, "Codex", { "style" } },
    });
    // A reference into the vector: adding files to the index after this line could leave it
    // dangling.
    const MemoryFile& memory_index = index.files[2];
    EXPECT_EQ(path_of(resolve(index, memory_index, "style")), "/h/p/a/memory/style.md");
    // Project b has no "style" of its own, so the first match of the same agent is taken, here the
    // one in x.
    EXPECT_EQ(path_of(resolve(index, index.files[3], "style")), "/h/p/x/memory/style.md");
    // A link may name a file's title as well as its file name without the extension.
    EXPECT_EQ(path_of(resolve(index, memory_index, "Deploy notes")), "/h/p/a/memory/deploy.md");
    EXPECT_EQ(path_of(resolve(index, memory_index, "MEMORY")), "/h/p/a/memory/MEMORY.md");
    // The name exists, but in a Codex file, and links do not cross from one agent to another.
    EXPECT_EQ(path_of(resolve(index, memory_index, "only-codex")), "-");
    // Link targets are matched by exact case, unlike project paths.
    EXPECT_EQ(path_of(resolve(index, memory_index, "STYLE")), "-");

    // Backlinks go by name within the agent and are wider than `resolve`: the notes of project b
    // are listed here although their own link resolves to the file in x. The Codex file with the
    // same link is left out.
    EXPECT_EQ(paths(backlinks(index, index.files[1])),
        (std::vector<std::string> { "/h/p/a/memory/MEMORY.md", "/h/p/b/memory/notes.md" }));
    // The index links to this file twice, by file name and by title, yet is listed once.
    EXPECT_EQ(
        paths(backlinks(index, index.files[4])), std::vector<std::string> { "/h/p/a/memory/MEMORY.md" });
    EXPECT_TRUE(backlinks(index, memory_index).empty()) << "a file's link to itself is no backlink";
}

TEST(AboutYou, GathersUserAndFeedbackMemoriesNewestFirst)
{
    // A fixed time instead of the clock, so the order by age is the same on each run.
    const auto base = scan::WallTime() + 1000h;
    MemoryIndex index;
    const std::tuple<std::string, MemoryAgent, std::optional<parse::MemoryType>, scan::WallTime> files[] = {
        { "/a.md", Claude, parse::MemoryType::User, base },
        { "/b.md", Codex, parse::MemoryType::User, base + 1h },
        { "/c.md", Myrd, parse::MemoryType::User, base },
        { "/d.md", Claude, parse::MemoryType::Feedback, base },
        { "/e.md", Claude, parse::MemoryType::Project, base },
        { "/f.md", Claude, parse::MemoryType::Reference, base },
        { "/g.md", Claude, std::nullopt, base },
    };
    for (const auto& [path, agent, type, modified] : files) {
        MemoryFile file = make({ .path = path, .agent = agent, .kind = Memory, .project = "/w/x" });
        // `Spec` has no fields for type and time, so they are set on the finished file.
        file.memory_type = type;
        file.modified = modified;
        index.files.push_back(file);
    }
    const AboutYou about = about_you(index);
    // "/b.md" is an hour newer and leads. "/a.md" and "/c.md" are equally old and keep their index
    // order. The agent plays no part.
    EXPECT_EQ(paths(about.user), (std::vector<std::string> { "/b.md", "/a.md", "/c.md" }));
    EXPECT_EQ(paths(about.feedback), std::vector<std::string> { "/d.md" });
    // Typed memories go to the two lists above and do not count as profiles.
    EXPECT_TRUE(about.profiles.empty());
}

TEST(AboutYou, TakesProfilesFromCodexSummariesAndUserProfileFiles)
{
    MemoryIndex index = index_of({
        { "/h/.codex/memories/memory_summary.md", Codex, Summary },
        { "/h/.gemini/GEMINI.md", Gemini, Instructions, std::nullopt, "Gemini" },
        { "/w/app/GEMINI.md", Gemini, Instructions, "/w/app", "Project" },
        { "/h/.commandcode/taste/taste.md", CommandCode, Learned, std::nullopt, "taste" },
        { "/h/.gemini/blank.md", Gemini, Instructions, std::nullopt, "Blank" },
        { "/h/.codex/memories_v2/memory_summary.md", Codex, Summary },
        { "/h/.claude/CLAUDE.md", Claude, Instructions },
    });
    // Just the two user sections are taken, with the profile first although the preferences stand
    // first in the text; "Other" is left out.
    index.files[0].body
        = SharedString("# Summary\n## User preferences\nTabs.\n## User Profile\nAnn, Rust.\n## Other\nx\n");
    index.files[1].body = SharedString("\n\nLikes tests.\n\n");
    // Belongs to a project, so it says nothing about the user in general and gives no profile.
    index.files[2].body = SharedString("Project text.");
    index.files[3].body = SharedString("Short names.");
    // Holds nothing but white space, which counts as empty and gives no profile.
    index.files[4].body = SharedString(" \n\t\n");
    index.files[5].body = SharedString("## User Profile\nSecond.\n");
    // The heading alone is not enough: Claude's instructions are no source of profiles.
    index.files[6].body = SharedString("## User Profile\nNot a profile.\n");
    const AboutYou about = about_you(index);
    std::vector<std::string> got;
    for (const Profile& profile : about.profiles)
        got.push_back(profile.title + " | " + profile.text + " | " + profile.file->path.string());
    // Profiles follow index order. Codex sections lose the line breaks around them, while the
    // Gemini text keeps its own. The second summary has no preferences section and so gives one
    // entry.
    EXPECT_EQ(got,
        (std::vector<std::string> {
            "Codex \u00B7 User Profile | Ann, Rust. | /h/.codex/memories/memory_summary.md",
            "Codex \u00B7 User preferences | Tabs. | /h/.codex/memories/memory_summary.md",
            "Gemini CLI \u00B7 Gemini | \n\nLikes tests.\n\n | /h/.gemini/GEMINI.md",
            "Command Code \u00B7 taste | Short names. | /h/.commandcode/taste/taste.md",
            "Codex \u00B7 User Profile | Second. | /h/.codex/memories_v2/memory_summary.md",
        }));
}

} // namespace
} // namespace memory_view::effective
