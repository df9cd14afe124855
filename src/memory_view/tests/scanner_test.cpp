#include "memory_view/scan.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace memory_view::scan {
namespace {

namespace fs = std::filesystem;
using test::chars;
using test::write;

class ScannerTest : public ::testing::Test {
protected:
    MemoryIndex scan(const std::vector<fs::path>& projects = {})
    {
        return m_scanner.scan(m_home.homes(), projects);
    }
    fs::path put(std::string_view relative, std::string_view text)
    {
        const fs::path path = m_home.path() / relative;
        write(path, text);
        return path;
    }
    const MemoryFile* find(
        const MemoryIndex& index, std::string_view relative, MemoryAgent agent = MemoryAgent::Claude)
    {
        return test::find(m_home, index, relative, agent);
    }

    test::Home m_home;
    Scanner m_scanner;
};

TEST_F(ScannerTest, ReadsWithinTheByteCaps)
{
    struct Case {
        std::string_view relative;
        size_t size;
        size_t body;
        bool truncated;
    };
    const Case cases[] = {
        { ".claude/rules/at-limit.md", READ_LIMIT, READ_LIMIT, false },
        { ".claude/rules/over-limit.md", READ_LIMIT + 1, 0, true },
        { ".claude/skills/head/SKILL.md", HEAD_LIMIT, HEAD_LIMIT, false },
        { ".claude/skills/long/SKILL.md", HEAD_LIMIT + 1, HEAD_LIMIT, true },
        { ".claude/skills/huge/SKILL.md", READ_LIMIT * 2, HEAD_LIMIT, true },
    };
    for (const Case& c : cases)
        put(c.relative, chars(c.size, 'a'));
    const MemoryIndex index = scan();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const MemoryFile* file = find(index, c.relative);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->body.size(), c.body);
        EXPECT_EQ(file->size, c.size);
        EXPECT_EQ(file->truncated, c.truncated);
    }
}

TEST_F(ScannerTest, ChoosesTheTitle)
{
    put(".claude/skills/deploy/SKILL.md", "# Heading\n");
    put(".claude/skills/named/SKILL.md", "---\nname: Release\n---\n# Heading\n");
    put(".claude/rules/deploy.md", "intro\n## Second level\n# Deploy notes\n");
    put(".claude/rules/plain.notes.md", "## Only second level\n");
    put(".claude/rules/token.md", "---\nname: token=hunter2\n---\n");
    const MemoryIndex index = scan();
    const std::pair<std::string_view, std::string_view> cases[] = {
        { ".claude/skills/deploy/SKILL.md", "deploy" },
        { ".claude/skills/named/SKILL.md", "Release" },
        { ".claude/rules/deploy.md", "Deploy notes" },
        { ".claude/rules/plain.notes.md", "plain.notes" },
        { ".claude/rules/token.md", "token=\u2022\u2022\u2022\u2022" },
    };
    for (const auto& [relative, title] : cases) {
        const MemoryFile* file = find(index, relative);
        ASSERT_TRUE(file) << relative;
        EXPECT_EQ(file->title, title) << relative;
    }
}

TEST_F(ScannerTest, MasksCredentialsBeforeKeepingText)
{
    put(".claude/rules/keys.md",
        "---\n"
        "description: uses ghp_abcdefghijklmnopqrstuvwxyz0123456789\n"
        "originSessionId: 0c4f3b9a-1111-4222-8333-944445555666abcdef\n"
        "type: reference\n"
        "---\n"
        "password=hunter2 and [[api_key=abc123]] then [[deploy]]\n");
    const MemoryIndex index = scan();
    const MemoryFile* file = find(index, ".claude/rules/keys.md");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->description, "uses \u2022\u2022\u2022\u2022");
    EXPECT_EQ(file->origin_session_id, "0c4f3b9a-1111-4222-8333-944445555666abcdef");
    EXPECT_EQ(file->memory_type, parse::MemoryType::Reference);
    EXPECT_EQ(file->body,
        "password=\u2022\u2022\u2022\u2022 and [[api_key=\u2022\u2022\u2022\u2022]] then [[deploy]]\n");
    ASSERT_EQ(file->links.size(), 2U);
    EXPECT_EQ(file->links[0], "api_key=\u2022\u2022\u2022\u2022");
    EXPECT_EQ(file->links[1], "deploy");
}

TEST_F(ScannerTest, ListsFilesWhoseFrontMatterIsBrokenWithANote)
{
    put(".claude/rules/unclosed.md", "---\nname: never closed\n# Body\n");
    put(".claude/rules/odd-type.md", "---\ntype: diary\n---\ntext\n");
    put(".claude/rules/bad-bytes.md", "caf\xC3 ok\xFF\n");
    const MemoryIndex index = scan();
    const MemoryFile* unclosed = find(index, ".claude/rules/unclosed.md");
    ASSERT_TRUE(unclosed);
    EXPECT_EQ(unclosed->title, "Body");
    EXPECT_EQ(unclosed->body, "---\nname: never closed\n# Body\n");
    EXPECT_TRUE(unclosed->note);
    const MemoryFile* odd = find(index, ".claude/rules/odd-type.md");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->memory_type);
    EXPECT_TRUE(odd->note);
    const MemoryFile* bad = find(index, ".claude/rules/bad-bytes.md");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->body, "caf\uFFFD ok\uFFFD\n");
    EXPECT_FALSE(bad->note);
}

TEST_F(ScannerTest, ReadsAFileAgainOnlyWhenItChanged)
{
    const fs::path rule = put(".claude/rules/a.md", "first");
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(1);
    test::set_modified(rule, when);
    EXPECT_EQ(find(scan(), ".claude/rules/a.md")->body, "first");
    // Same size and time: the cached text stands.
    write(rule, "again");
    test::set_modified(rule, when);
    EXPECT_EQ(find(scan(), ".claude/rules/a.md")->body, "first");
    test::set_modified(rule, when + std::chrono::nanoseconds(1));
    EXPECT_EQ(find(scan(), ".claude/rules/a.md")->body, "again");
    write(rule, "longer text");
    test::set_modified(rule, when);
    EXPECT_EQ(find(scan(), ".claude/rules/a.md")->body, "longer text");
}

TEST_F(ScannerTest, ReadsAgainWhenTheScopeChanges)
{
    const fs::path app = m_home.project("app");
    put(".claude/projects/" + parse::claude_project_folder(app.string()) + "/memory/a.md", "x");
    const MemoryIndex before = scan();
    ASSERT_EQ(before.files.size(), 1U);
    EXPECT_EQ(before.files[0].scope, Scope::of(SharedString(parse::claude_project_folder(app.string()))));
    const MemoryIndex after = scan({ app });
    ASSERT_EQ(after.files.size(), 1U);
    EXPECT_EQ(after.files[0].scope, Scope::of(SharedString(app.string())));
    EXPECT_EQ(after.projects, std::vector<SharedString> { SharedString(app.string()) });
}

TEST_F(ScannerTest, CachesPerAgentAndForgetsDeletedFiles)
{
    const fs::path app = m_home.project("app");
    const fs::path agents = put("work/app/AGENTS.md", "# Shared\n");
    put("work/app/CLAUDE.md", "# Claude\n");
    const MemoryIndex index = scan({ app });
    ASSERT_TRUE(find(index, "work/app/AGENTS.md", MemoryAgent::Codex));
    ASSERT_TRUE(find(index, "work/app/AGENTS.md", MemoryAgent::Myrd));
    EXPECT_EQ(m_scanner.cached(), 3U);
    fs::remove(agents);
    const MemoryIndex later = scan({ app });
    EXPECT_EQ(later.files.size(), 1U);
    EXPECT_EQ(m_scanner.cached(), 1U);
}

TEST(MemoryIndexLookups, FindsFilesByPathAndListsAgents)
{
    MemoryIndex index;
    EXPECT_TRUE(index.agents().empty());
    for (const auto& [path, agent] :
        { std::pair("/w/app/AGENTS.md", MemoryAgent::Myrd), std::pair("/w/app/AGENTS.md", MemoryAgent::Codex),
            std::pair("/h/.claude/CLAUDE.md", MemoryAgent::Claude),
            std::pair("/w/app/.cursorrules", MemoryAgent::Cursor) })
        index.files.push_back(MemoryFile { .path = path, .agent = agent });
    EXPECT_EQ(index.agents(),
        (std::vector<MemoryAgent> {
            MemoryAgent::Claude, MemoryAgent::Codex, MemoryAgent::Myrd, MemoryAgent::Cursor }));
    const MemoryFile* found = index.file("/w//app/AGENTS.md");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->agent, MemoryAgent::Myrd);
    EXPECT_FALSE(index.file("/w/app/agents.md"));
}

} // namespace
} // namespace memory_view::scan
