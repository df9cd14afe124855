/*
 * Checks which files `candidates` offers for a home and a list of projects, and the rules on paths
 * and environment variables behind that choice. A test fills the home through `put`, links and
 * pipes, then `found` runs the scan and turns the result into text lines of agent, kind, scope and
 * path, with "(head)" after skills. Exact list comparisons make a missing file, an extra file and
 * a changed order fail alike. Where the order of a listing is not fixed, both sides pass through
 * `sorted` first. `Homes::from_env` and `allowed` are tested on their own, without files.
 */
#include "memory_view/scan.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace memory_view::scan {
namespace {

namespace fs = std::filesystem;
using test::describe;
using test::write;

// Takes its list by value, so the braces at the call sites and the result of `found` can both be
// sorted in place and handed back.
std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::ranges::sort(lines);
    return lines;
}

// GoogleTest builds a new fixture object for each test, so files put by one test are not in the
// `m_home` of the next.
class CandidatesTest : public ::testing::Test {
protected:
    // With no projects given, just the places that hang off the home itself are scanned.
    std::vector<std::string> found(const std::vector<fs::path>& projects = {})
    {
        return describe(m_home, candidates(m_home.homes(), projects));
    }
    // The default text is a filler: these tests decide by path, name and file type, so the content
    // does not matter.
    void put(std::string_view relative, std::string_view text = "x")
    {
        write(m_home.path() / relative, text);
    }

    test::Home m_home;
};

// Each case sits in its own block so that its `ScopedEnv` ends before the next one sets the same
// variables.
TEST(Homes, ComeFromHomeAndTheConfigurationFolder)
{
    {
        platform::testing::ScopedEnv env({ { "HOME", std::nullopt } });
        EXPECT_FALSE(Homes::from_env());
    }
    {
        // An empty HOME counts as none. Taken as a path it would make the places relative to the
        // working directory.
        platform::testing::ScopedEnv env({ { "HOME", "" } });
        EXPECT_FALSE(Homes::from_env());
    }
    {
        // With XDG_CONFIG_HOME unset, both `config` and `app_data` fall back to ".config" below
        // HOME.
        platform::testing::ScopedEnv env({ { "HOME", "/home/ann" }, { "XDG_CONFIG_HOME", std::nullopt } });
        const std::optional<Homes> homes = Homes::from_env();
        // ASSERT rather than EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(homes);
        EXPECT_EQ(homes->home, "/home/ann");
        EXPECT_EQ(homes->config, fs::path("/home/ann/.config"));
        EXPECT_EQ(homes->app_data, fs::path("/home/ann/.config"));
    }
    {
        // A set XDG_CONFIG_HOME is taken whole: no ".config" is added to it and it need not lie
        // below HOME.
        platform::testing::ScopedEnv env({ { "HOME", "/home/ann" }, { "XDG_CONFIG_HOME", "/etc/ann" } });
        EXPECT_EQ(Homes::from_env()->config, fs::path("/etc/ann"));
    }
}

// The order is part of the contract, as the scan's limit keeps the front of the list. User places
// come first, agent by agent, then the projects in the order they were passed.
TEST_F(CandidatesTest, ListsEveryPlaceInItsOrder)
{
    // Two of these must not come back: ".claude/rules/z.txt" has the wrong extension for a rule,
    // and ".claude/agents/sub/deep.md" lies one folder too deep for a subagent.
    for (const char* file : { ".claude/CLAUDE.md", ".claude/rules/b.md", ".claude/rules/a/x.md",
             ".claude/rules/z.txt", ".claude/agents/rev.md", ".claude/agents/sub/deep.md",
             ".claude/skills/deploy/SKILL.md", ".claude/projects/-nowhere/memory/MEMORY.md",
             ".config/Claude-Data/profile/side-session-notes/n.md", ".codex/AGENTS.md",
             ".codex/AGENTS.override.md", ".codex/memories/MEMORY.md", ".codex/memories/memory_summary.md",
             ".codex/memories/skills/s/SKILL.md", ".codex/memories/topic.md", ".codex/memories_v2/x.md",
             ".codex/rules/default.rules", ".codex/agents/helper.toml", ".codex/skills/pdf/SKILL.md",
             ".myrd/AGENTS.md", ".myrdcode/cli/memories/projects/app-0123456789abcdef/memory/MEMORY.md",
             ".agents/skills/a/SKILL.md", ".myrd/skills/b/skill.md", ".gemini/GEMINI.md",
             ".gemini/antigravity/knowledge/k.txt", ".gemini/antigravity/implicit/i.md",
             ".gemini/antigravity/brain/b.md", ".kiro/steering/s.md", ".commandcode/taste/taste.md",
             ".commandcode/agents/c.md", ".config/Zoz/AGENTS.md", ".config/herdr-app/AGENTS.md",
             "work/app/CLAUDE.md", "work/app/CLAUDE.local.md", "work/app/.claude/CLAUDE.md",
             "work/app/.claude/rules/r.md", "work/app/AGENTS.md", "work/app/.myrd/AGENTS.md",
             "work/app/.agents/AGENTS.md", "work/app/.cursor/rules/a.mdc", "work/app/.cursorrules",
             "work/app/.kiro/steering/k.md", "work/app/.windsurf/rules/w.md", "work/app/.windsurfrules",
             "work/app/.clinerules", "work/app/.github/copilot-instructions.md", "work/app/GEMINI.md",
             "work/lib/.clinerules/c.md" })
        put(file);
    // A project's AGENTS.md appears twice, once for Codex and once for Myrd, since a candidate is
    // a pair of file and agent. "-nowhere" matches no given project and stays as the scope, while
    // "app-0123456789abcdef" is recognised as "app". `.clinerules` works as a file in one project
    // and as a folder in the other.
    const std::vector<std::string> want = {
        "Claude Instructions user .claude/CLAUDE.md",
        "Claude Rules user .claude/rules/a/x.md",
        "Claude Rules user .claude/rules/b.md",
        "Claude Subagent user .claude/agents/rev.md",
        "Claude Skill user .claude/skills/deploy/SKILL.md (head)",
        "Claude Index -nowhere .claude/projects/-nowhere/memory/MEMORY.md",
        "ClaudeDesktop SessionNotes user .config/Claude-Data/profile/side-session-notes/n.md",
        "Codex Instructions user .codex/AGENTS.md",
        "Codex Instructions user .codex/AGENTS.override.md",
        "Codex Index user .codex/memories/MEMORY.md",
        "Codex Summary user .codex/memories/memory_summary.md",
        "Codex Skill user .codex/memories/skills/s/SKILL.md (head)",
        "Codex Memory user .codex/memories/topic.md",
        "Codex Memory user .codex/memories_v2/x.md",
        "Codex Rules user .codex/rules/default.rules",
        "Codex Subagent user .codex/agents/helper.toml",
        "Codex Skill user .codex/skills/pdf/SKILL.md (head)",
        "Myrd Instructions user .myrd/AGENTS.md",
        "Myrd Index app .myrdcode/cli/memories/projects/app-0123456789abcdef/memory/MEMORY.md",
        "Myrd Skill user .agents/skills/a/SKILL.md (head)",
        "Myrd Skill user .myrd/skills/b/skill.md (head)",
        "Gemini Instructions user .gemini/GEMINI.md",
        "Antigravity Learned user .gemini/antigravity/knowledge/k.txt",
        "Antigravity Learned user .gemini/antigravity/implicit/i.md",
        "Antigravity Learned user .gemini/antigravity/brain/b.md",
        "Kiro Instructions user .kiro/steering/s.md",
        "CommandCode Learned user .commandcode/taste/taste.md",
        "CommandCode Subagent user .commandcode/agents/c.md",
        "Zoz Instructions user .config/Zoz/AGENTS.md",
        "Herdr Instructions user .config/herdr-app/AGENTS.md",
        "Claude Instructions app work/app/CLAUDE.md",
        "Claude Instructions app work/app/CLAUDE.local.md",
        "Claude Instructions app work/app/.claude/CLAUDE.md",
        "Claude Rules app work/app/.claude/rules/r.md",
        "Codex Instructions app work/app/AGENTS.md",
        "Myrd Instructions app work/app/AGENTS.md",
        "Myrd Instructions app work/app/.myrd/AGENTS.md",
        "Myrd Instructions app work/app/.agents/AGENTS.md",
        "Cursor Rules app work/app/.cursor/rules/a.mdc",
        "Cursor Rules app work/app/.cursorrules",
        "Kiro Instructions app work/app/.kiro/steering/k.md",
        "Windsurf Rules app work/app/.windsurf/rules/w.md",
        "Windsurf Rules app work/app/.windsurfrules",
        "Cline Rules app work/app/.clinerules",
        "Copilot Instructions app work/app/.github/copilot-instructions.md",
        "Gemini Instructions app work/app/GEMINI.md",
        "Cline Rules lib work/lib/.clinerules/c.md",
    };
    // Passing "lib" before "app" would move the `.clinerules/c.md` line ahead of the lines for
    // "app".
    EXPECT_EQ(found({ m_home.project("app"), m_home.project("lib") }), want);
}

// Both AGENTS.md files exist in all three cases, so the variable alone decides which one is
// listed.
TEST_F(CandidatesTest, CodexHomeComesFromItsVariableWhenSet)
{
    put(".codex/AGENTS.md");
    put("elsewhere/AGENTS.md");
    // An empty value behaves like an unset one and leads back to ".codex" in the home.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        { std::nullopt, "Codex Instructions user .codex/AGENTS.md" },
        { "", "Codex Instructions user .codex/AGENTS.md" },
        { (m_home.path() / "elsewhere").string(), "Codex Instructions user elsewhere/AGENTS.md" },
    };
    for (const auto& [value, want] : cases) {
        SCOPED_TRACE(value.value_or("unset"));
        // The `nullopt` case matters too: it keeps a CODEX_HOME from the developer's own shell out
        // of the test.
        platform::testing::ScopedEnv env({ { "CODEX_HOME", value } });
        // One line is expected, not two: a set CODEX_HOME replaces the default folder and does not
        // add to it.
        EXPECT_EQ(found(), std::vector<std::string> { want });
    }
}

// The name must end in "skill.md" in whatever case. "my-skill.md" does; "skills.md" ends in
// "kills.md" and "SKILL.txt" has another extension, so both drop out.
TEST_F(CandidatesTest, SkillsAreFilesEndingInSkillMd)
{
    for (const char* name : { "SKILL.md", "skill.md", "my-skill.md", "skills.md", "SKILL.txt" })
        put(std::string(".claude/skills/x/") + name);
    // Names sort by byte, so capital "S" comes before "m" and "s". "SKILL.md" and "skill.md" are
    // two files here, which needs a case-sensitive file system.
    EXPECT_EQ(found(),
        (std::vector<std::string> {
            "Claude Skill user .claude/skills/x/SKILL.md (head)",
            "Claude Skill user .claude/skills/x/my-skill.md (head)",
            "Claude Skill user .claude/skills/x/skill.md (head)",
        }));
}

// "five.md" lies five folders below `rules` and is the deepest the walk reaches; "six.md", one
// folder further down, is left out.
TEST_F(CandidatesTest, WalksInNameOrderToTheirDepth)
{
    for (const char* file : { ".claude/rules/b.md", ".claude/rules/B.md", ".claude/rules/a.md",
             ".claude/rules/a0/x.md", ".claude/rules/1/2/3/4/5/five.md", ".claude/rules/1/2/3/4/5/6/six.md",
             ".claude/rules/.hidden/h.MD" })
        put(file);
    // Files and folders are ordered together by the bytes of their names: "." before "1", "1"
    // before "B", "B" before "a". "a.md" precedes the folder "a0" because "." sorts before "0".
    // The first line also shows that hidden folders are walked and that ".MD" counts as ".md".
    EXPECT_EQ(found(),
        (std::vector<std::string> {
            "Claude Rules user .claude/rules/.hidden/h.MD",
            "Claude Rules user .claude/rules/1/2/3/4/5/five.md",
            "Claude Rules user .claude/rules/B.md",
            "Claude Rules user .claude/rules/a.md",
            "Claude Rules user .claude/rules/a0/x.md",
            "Claude Rules user .claude/rules/b.md",
        }));
}

// A link has to pass two tests: the place it stands in must be one where links are followed, and
// the path it resolves to must be allowed.
TEST_F(CandidatesTest, FollowsLinksOnlyAtFixedPlacesAndOnlyToAllowedFiles)
{
    put("dotfiles/CLAUDE.md");
    put("dotfiles/notes.md");
    put(".aws/credentials");
    // A fixed file name may be a link, as with a home kept in a dotfiles folder. The same kind of
    // link one line further down is found by walking `rules`, and is skipped.
    test::link(m_home.path() / "dotfiles/CLAUDE.md", m_home.path() / ".claude/CLAUDE.md");
    test::link(m_home.path() / "dotfiles/notes.md", m_home.path() / ".claude/rules/notes.md");
    // The name AGENTS.md is fine, but the link resolves to a credentials file, so neither Codex
    // nor Myrd may list it.
    test::link(m_home.path() / ".aws/credentials", m_home.path() / "work/app/AGENTS.md");
    // Links directly in a memory folder are followed one by one: this one is refused for its
    // target, the next one is kept.
    test::link(m_home.path() / ".aws/credentials", m_home.path() / ".claude/projects/-p/memory/leak.md");
    test::link(m_home.path() / "dotfiles/notes.md", m_home.path() / ".claude/projects/-p/memory/notes.md");
    // Here the folder itself is the link. The files found through it are real files, so they are
    // listed, under the link's path and not the target's.
    test::link(m_home.path() / "dotfiles", m_home.path() / "work/app/.cursor/rules");
    // Opening a pipe for reading blocks until someone writes to it, so pipes must be dropped by
    // file type before a read. The cases cover a fixed file, a walked folder's entry, a folder's
    // place and a link to a pipe.
    test::fifo(m_home.path() / "work/app/CLAUDE.md");
    test::fifo(m_home.path() / ".kiro/steering/pipe.md");
    test::fifo(m_home.path() / "work/app/.windsurf/rules");
    test::link(m_home.path() / "work/app/.windsurf/rules", m_home.path() / "work/app/.clinerules");
    EXPECT_EQ(sorted(found({ m_home.project("app") })),
        sorted({
            "Claude Instructions user .claude/CLAUDE.md",
            "Claude Memory -p .claude/projects/-p/memory/notes.md",
            "Cursor Rules app work/app/.cursor/rules/CLAUDE.md",
            "Cursor Rules app work/app/.cursor/rules/notes.md",
        }));
    // A linked folder is followed only where it resolves to an allowed place.
    fs::remove(m_home.path() / "work/app/.cursor/rules");
    // "rule.md" is a harmless name, but the resolved path runs through `node_modules`. The two
    // Cursor lines must vanish while the others stay.
    put("node_modules/pkg/rule.md");
    test::link(m_home.path() / "node_modules/pkg", m_home.path() / "work/app/.cursor/rules");
    EXPECT_EQ(sorted(found({ m_home.project("app") })),
        sorted({
            "Claude Instructions user .claude/CLAUDE.md",
            "Claude Memory -p .claude/projects/-p/memory/notes.md",
        }));
}

// `allowed` judges the text of a path alone, so none of these files has to exist.
TEST(Allowed, RefusesPlacesThatMayHoldSecrets)
{
    // Neighbouring rows mark the borders. Extensions match in whatever case, and ".db" is refused
    // while "db" without a dot passes. "credential" counts anywhere in a file or folder name.
    // Other folders must match whole: ".git" is refused but ".github" passes, "Cache" is refused
    // but "caches" passes. A backslash separates folders like a slash.
    const std::pair<std::string_view, bool> cases[] = {
        { "/h/.claude/CLAUDE.md", true },
        { "/h/.env", false },
        { "/h/x/Settings.JSON", false },
        { "/h/x/mcp.json", false },
        { "/h/x/server.key", false },
        { "/h/x/cert.PEM", false },
        { "/h/x/a.db", false },
        { "/h/x/.db", false },
        { "/h/x/db", true },
        { "/h/x/session.token", false },
        { "/h/x/.token", false },
        { "/h/x/history.sqlite", false },
        { "/h/x/my-Credentials-notes.md", false },
        { "/h/Credential Store/notes.md", false },
        { "/h/x/.git/notes.md", false },
        { "/h/x/.github/copilot-instructions.md", true },
        { "/h/x/node_modules/a/rule.md", false },
        { "/h/x/Cache/notes.md", false },
        { "/h/x/caches/notes.md", true },
        { "/h/x/Local Storage/leveldb.md", false },
        { "C:\\Users\\ann\\IndexedDB\\x.md", false },
        { "notes.md", true },
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(allowed(path), want) << path;
}

// Covers two naming schemes for memory folders: Claude's, made from the project's whole path, and
// Myrd's, made from the project's name and a suffix.
TEST_F(CandidatesTest, MemoryFoldersTakeTheirProjectOrKeepTheirName)
{
    const fs::path app = m_home.project("my_app");
    // Computed from the real path, since the folder name depends on where the test home lies.
    const std::string claude_folder = parse::claude_project_folder(app.string());
    // Of these four files two are listed: "notes.txt" has the wrong extension and "sub/deep.md" is
    // not directly in the memory folder. MEMORY.md becomes the index, and the lower-case
    // "memory.md" below does so too.
    put(".claude/projects/" + claude_folder + "/memory/MEMORY.md");
    put(".claude/projects/" + claude_folder + "/memory/notes.MD");
    put(".claude/projects/" + claude_folder + "/memory/notes.txt");
    put(".claude/projects/" + claude_folder + "/memory/sub/deep.md");
    put(".claude/projects/-Users-me-old-project/memory/memory.md");
    put(".claude/projects/no-memory-folder/notes.md");
    const std::string myrd = ".myrdcode/cli/memories/projects/";
    // A match needs the project's name in its exact case, a dash and 16 hex digits of either case.
    // The second folder differs in the name's case, the third ends in "g", the fourth has 15
    // digits and the last has no suffix.
    for (const char* folder : { "my_app-0123456789ABCDEF", "MY_APP-0123456789abcdef",
             "my_app-0123456789abcdeg", "my_app-0123456789abcde", "my_app" })
        put(myrd + folder + "/memory/m.md");
    EXPECT_EQ(sorted(found({ app })),
        sorted({
            "Claude Index my_app .claude/projects/" + claude_folder + "/memory/MEMORY.md",
            "Claude Memory my_app .claude/projects/" + claude_folder + "/memory/notes.MD",
            "Claude Index -Users-me-old-project .claude/projects/-Users-me-old-project/memory/memory.md",
            "Myrd Memory my_app " + myrd + "my_app-0123456789ABCDEF/memory/m.md",
            "Myrd Memory MY_APP-0123456789abcdef " + myrd + "MY_APP-0123456789abcdef/memory/m.md",
            "Myrd Memory my_app-0123456789abcdeg " + myrd + "my_app-0123456789abcdeg/memory/m.md",
            "Myrd Memory my_app-0123456789abcde " + myrd + "my_app-0123456789abcde/memory/m.md",
            "Myrd Memory my_app " + myrd + "my_app/memory/m.md",
        }));
}

// The described lines show a project by its short name; this test checks that the scope itself
// holds the full path, which is what projects are compared by.
TEST_F(CandidatesTest, MemoryFolderScopeCarriesTheProjectPath)
{
    const fs::path app = m_home.project("app");
    put(".claude/projects/" + parse::claude_project_folder(app.string()) + "/memory/MEMORY.md");
    const std::vector<Candidate> list = candidates(m_home.homes(), { app });
    // Stops here on a wrong count, as `list[0]` is read next.
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].scope, Scope::of(SharedString(app.string())));
}

TEST_F(CandidatesTest, CodexSkillsAreToldByTheFoldersBelowItsMemories)
{
    // A Codex home that itself sits in a folder named "skills".
    const fs::path codex = m_home.path() / "skills" / "codex";
    // The folder name "skills" is now part of the path of each file below, so a check over the
    // whole path would misjudge them. What counts is the part below `memories`.
    platform::testing::ScopedEnv env({ { "CODEX_HOME", codex.string() } });
    put("skills/codex/memories/topic.md");
    put("skills/codex/memories/skills/s/memory.md");
    put("skills/codex/memories/Skills/t.md");
    // A file below `memories/skills` that is not named like a skill is still sorted by its name,
    // so "memory.md" is an index. Capital "Skills" sorts before "skills".
    EXPECT_EQ(found(),
        (std::vector<std::string> {
            "Codex Memory user skills/codex/memories/Skills/t.md",
            "Codex Index user skills/codex/memories/skills/s/memory.md",
            "Codex Memory user skills/codex/memories/topic.md",
        }));
}

// Fills one place far beyond the limit, with one file before it and two after it in place order.
TEST_F(CandidatesTest, KeepsTheFirstThreeThousandInPlaceOrder)
{
    put(".claude/CLAUDE.md");
    for (int index = 0; index < 3100; ++index) {
        char name[32];
        // The padding to four digits makes name order equal number order, which the last check
        // relies on. The longest name takes 22 characters and its terminator, within the 32 of the
        // buffer.
        std::snprintf(name, sizeof name, ".claude/rules/r%04d.md", index);
        put(name);
    }
    put(".codex/AGENTS.md");
    put("work/app/CLAUDE.md");
    const std::vector<Candidate> list = candidates(m_home.homes(), { m_home.project("app") });
    ASSERT_EQ(list.size(), CANDIDATE_LIMIT);
    EXPECT_EQ(m_home.relative(list.front().path), ".claude/CLAUDE.md");
    // CLAUDE.md takes one of the 3000 slots and the rules r0000 to r2998 take the other 2999. The
    // Codex and project files were put on disk too, but their places come later and get nothing.
    EXPECT_EQ(m_home.relative(list.back().path), ".claude/rules/r2998.md");
}

} // namespace
} // namespace memory_view::scan
