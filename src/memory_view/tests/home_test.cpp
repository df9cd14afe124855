// A whole home as agents leave it, read through the hub and its real worker thread: the index as a tree,
// what loads per agent in two projects, links both ways, and what the agents know about the user. The
// home also holds the traps: an AGENTS.md linked to a credentials file and a named pipe under a memory
// file's name.
#include "agents/plan_view/sessions.hpp"
#include "memory_view/effective.hpp"
#include "memory_view/hub.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace memory_view {
namespace {

namespace fs = std::filesystem;
using scan::MemoryFile;
using scan::MemoryIndex;

// `SetUp` writes the whole tree again for each test, and each test indexes it anew through
// `index`. The remaining helpers turn results into text with paths relative to the home, so
// expectations do not depend on where the home lies.
class FixtureHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the shop's full path, so it has to be computed at run time.
        const std::string memory
            = ".claude/projects/" + parse::claude_project_folder(shop().string()) + "/memory/";
        // The token in the text is there to be masked; the first test checks the body that comes
        // out.
        put(".claude/CLAUDE.md", "# Personal preferences\nAlways run the tests. token=abc123\n");
        put(".claude/rules/testing.md", "# Testing\nWhole suite before a commit.\n");
        // Has a name in its front matter, which becomes the title. The rule before it has none and
        // takes its title from the heading.
        put(".claude/rules/style/naming.md",
            "---\nname: Naming\ndescription: how to name things\n---\nFull words.\n");
        put(".claude/skills/deploy/SKILL.md",
            "---\nname: deploy-app\ndescription: ships the app\n---\nSteps.\n");
        // These are ordinary Markdown links, not double brackets. The backlinks test depends on
        // that difference.
        put(memory + "MEMORY.md",
            "# Memory\n- [User role](user_role.md) \u2014 who I work with\n- [Tests](feedback_tests.md)\n");
        // `type: user` puts this memory among what is known about the user, and the session id is
        // read into its own field. Its bracketed link to the feedback memory is the one backlink
        // expected later.
        put(memory + "user_role.md",
            "---\nname: User role\ndescription: Ann is a backend engineer\ntype: user\n"
            "originSessionId: 9d1c1f7e-0000-4000-8000-000000000001\n---\nAnn prefers Rust. See "
            "[[feedback_tests]].\n");
        put(memory + "feedback_tests.md",
            "---\nname: Tests first\ntype: feedback\n---\nRun the whole suite. Back to [[MEMORY]].\n");
        // The front matter is opened and never closed, so the name in it must not be used. The
        // heading supplies the title instead.
        put(memory + "broken.md", "---\nname: never closed\n# Broken\nstill listed\n");
        put(".codex/AGENTS.md", "# Codex at home\n");
        // Has one section more than the two that become profiles, to show that the others are
        // ignored.
        put(".codex/memories/memory_summary.md",
            "# Summary\n## User Profile\nAnn, backend, Rust.\n## User preferences\nShort answers.\n## "
            "Tools\nx\n");
        put(".codex/memories/skills/lint/SKILL.md", "---\nname: lint\n---\n");
        put(".codex/rules/default.rules", "prefix_rule(pattern=[\"ls\"])\n");
        put(".myrd/AGENTS.md", "# MYRD\n");
        put(".gemini/GEMINI.md", "# About me\nI like short answers.\n");
        put(".commandcode/taste/taste.md", "Prefers small functions.\n");
        // Never listed under its own path. It exists so that the link below has a real target
        // whose text would be noticed if it were read.
        put(".aws/credentials",
            "[default]\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n");
        put("work/shop/CLAUDE.md", "# Shop\n");
        put("work/shop/.claude/rules/db/migrations.md", "# Migrations\nNever edit an applied one.\n");
        // The front matter has a description but no name and the text has no heading, so the title
        // falls back to the file name, "api".
        put("work/shop/.cursor/rules/api.mdc", "---\ndescription: API rules\n---\nREST.\n");
        // Were the link followed, the shop would gain an instructions entry for Codex and one for
        // MYRDcode, both with the credentials as their body.
        test::link(m_home.path() / ".aws/credentials", shop() / "AGENTS.md");
        // Reading a pipe that has no writer blocks, so opening this one would hang the worker, and
        // `index` would run into its deadline.
        test::fifo(shop() / "GEMINI.md");
        // The blog has no memory folder of its own, which makes it the counterpart to the shop in
        // the loading test.
        put("work/blog/AGENTS.md", "# Blog\n");
        put("work/blog/.windsurfrules", "Plain HTML.\n");
    }

    fs::path shop() const { return m_home.project("shop"); }
    fs::path blog() const { return m_home.project("blog"); }
    void put(std::string_view relative, std::string_view text)
    {
        test::write(m_home.path() / relative, text);
    }

    /// Indexes the home through the hub, with the two projects coming from the sessions.
    std::shared_ptr<const MemoryIndex> index()
    {
        // Plays the part of the plan feature's session index; the sessions in it stay empty
        // because just the project roots matter here.
        auto sessions = std::make_shared<plan_view::sessions::SessionIndex>();
        for (const fs::path& root : { shop(), blog() }) {
            // One shared text serves as key, name and root, so the project's name is its full path
            // and `scope` has to cut it down.
            const auto text = live_diff::transcript::shared_text(root.string());
            sessions->projects.push_back(
                { .key = text, .name = text, .root = text, .latest = {}, .sessions = {} });
        }
        // The lambda holds its own share of the session index, so the index lives as long as the
        // hub can ask for it.
        hub::MemoryHub memory([sessions] { return sessions; });
        // Held to the end of the function. Being declared after the hub, it is released before the
        // hub goes.
        const hub::Lease lease = memory.lease();
        // The steady clock does not jump when the system time is changed. Ten seconds is a
        // ceiling, not the usual wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            memory.pump();
            // An index may be there before the projects are known, so having one is not enough.
            // Two is the number of roots pushed above.
            if (memory.index()->projects.size() == 2)
                return memory.index();
            // Gives the worker time to go on instead of spinning on the pump.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // the latest index goes back. The caller's share keeps that index alive after the hub is
        // gone.
        ADD_FAILURE() << "no index with the projects came";
        return memory.index();
    }

    // Cuts a project's path to its last folder, so "shop" stands for the full path. The project is
    // dereferenced only where the scope is not the user's.
    std::string scope(const MemoryFile& file) const
    {
        return file.scope.is_user() ? "Every session"
                                    : fs::path(file.scope.project->str()).filename().string();
    }
    // The pointer must not be null; callers pass files taken from an index.
    std::string line(const MemoryFile* file) const
    {
        return m_home.relative(file->path) + " \"" + file->title.str() + "\"";
    }

    /// Agent, then scope, then kind, then the files in index order.
    std::string tree(const MemoryIndex& index) const
    {
        // The map's key does the sorting. `false` comes before `true`, so the user's files precede
        // the projects', and agents and kinds follow the order of their enums.
        std::map<std::tuple<scan::MemoryAgent, bool, std::string, scan::MemoryKind>, std::vector<std::string>>
            groups;
        // Appending keeps the index order within a group, so a changed scan order still shows in
        // the text.
        for (const MemoryFile& file : index.files)
            groups[{ file.agent, !file.scope.is_user(), scope(file), file.kind }].push_back(line(&file));
        std::string text;
        // Both start empty, which equals no real value, so the first group prints its headings.
        std::optional<scan::MemoryAgent> agent;
        std::optional<std::string> place;
        for (const auto& [key, lines] : groups) {
            const auto& [group_agent, is_project, group_scope, kind] = key;
            if (group_agent != agent) {
                text += std::string(scan::label(group_agent)) + "\n";
                agent = group_agent;
                // Without this, an agent whose first scope equals the last one of the agent before
                // would lose its heading: "Every session" ends Gemini CLI and begins Command Code.
                place.reset();
            }
            if (group_scope != place) {
                text += "  " + group_scope + "\n";
                place = group_scope;
            }
            text += "    " + std::string(scan::label(kind)) + "\n";
            for (const std::string& entry : lines)
                text += "      " + entry + "\n";
        }
        return text;
    }

    // One line per agent. Empty fields are left out, while the skill count is printed even when it
    // is 0.
    std::string loads(const MemoryIndex& index, const fs::path& project) const
    {
        std::string text;
        for (const effective::AgentLoads& agent : effective::loads_here(index, project.string())) {
            text += std::string(scan::label(agent.agent)) + ":";
            if (agent.note)
                text += " " + std::string(*agent.note);
            for (const MemoryFile* file : agent.instructions)
                text += " instructions=" + m_home.relative(file->path);
            if (agent.memory_index)
                text += " index=" + m_home.relative(agent.memory_index->path);
            for (const MemoryFile* file : agent.memories)
                text += " memory=" + m_home.relative(file->path);
            if (agent.summary)
                text += " summary=" + m_home.relative(agent.summary->path);
            for (const MemoryFile* file : agent.rules)
                text += " rules=" + m_home.relative(file->path);
            text += " skills=" + std::to_string(agent.skills) + "\n";
        }
        return text;
    }

    test::Home m_home;
};

TEST_F(FixtureHome, IndexesEveryAgentsFilesAndRefusesTheTraps)
{
    const std::shared_ptr<const MemoryIndex> index = this->index();
    const std::string memory
        = ".claude/projects/" + parse::claude_project_folder(shop().string()) + "/memory/";
    // The refused files show by their absence: the shop has no Codex or MYRDcode part and no
    // Gemini CLI entry.
    EXPECT_EQ(
        tree(*index),
        "Claude Code\n"
        "  Every session\n"
        "    Instructions\n"
        "      .claude/CLAUDE.md \"Personal preferences\"\n"
        "    Rules\n"
        "      .claude/rules/style/naming.md \"Naming\"\n"
        "      .claude/rules/testing.md \"Testing\"\n"
        "    Skills\n"
        "      .claude/skills/deploy/SKILL.md \"deploy-app\"\n"
        "  shop\n"
        "    Instructions\n"
        "      work/shop/CLAUDE.md \"Shop\"\n"
        "    Memory index\n"
        "      "
            + memory
            + "MEMORY.md \"Memory\"\n"
              "    Memories\n"
            +
            [&] {
                // The memory folder is listed in the file system's order.
                std::vector<std::string> lines;
                // Copies the memory lines from the index itself, so this part of the comparison
                // checks where they stand but not which they are. The sorted titles further down
                // check that.
                for (const MemoryFile& file : index->files) {
                    if (file.kind == scan::MemoryKind::Memory)
                        lines.push_back("      " + line(&file) + "\n");
                }
                std::string text;
                for (const std::string& entry : lines)
                    text += entry;
                return text;
            }()
            + "    Rules\n"
              "      work/shop/.claude/rules/db/migrations.md \"Migrations\"\n"
              "Codex\n"
              "  Every session\n"
              "    Instructions\n"
              "      .codex/AGENTS.md \"Codex at home\"\n"
              "    Summary\n"
              "      .codex/memories/memory_summary.md \"Summary\"\n"
              "    Rules\n"
              "      .codex/rules/default.rules \"default\"\n"
              "    Skills\n"
              "      .codex/memories/skills/lint/SKILL.md \"lint\"\n"
              "  blog\n"
              "    Instructions\n"
              "      work/blog/AGENTS.md \"Blog\"\n"
              "MYRDcode\n"
              "  Every session\n"
              "    Instructions\n"
              "      .myrd/AGENTS.md \"MYRD\"\n"
              "  blog\n"
              "    Instructions\n"
              "      work/blog/AGENTS.md \"Blog\"\n"
              "Cursor\n"
              "  shop\n"
              "    Rules\n"
              "      work/shop/.cursor/rules/api.mdc \"api\"\n"
              "Gemini CLI\n"
              "  Every session\n"
              "    Instructions\n"
              "      .gemini/GEMINI.md \"About me\"\n"
              "Command Code\n"
              "  Every session\n"
              "    Learned\n"
              "      .commandcode/taste/taste.md \"taste\"\n"
              "Windsurf\n"
              "  blog\n"
              "    Rules\n"
              "      work/blog/.windsurfrules \".windsurfrules\"\n");
    std::vector<std::string> memories;
    for (const MemoryFile& file : index->files) {
        // Looks through the bodies of all files, so the credentials would be noticed under
        // whatever agent or name they came in.
        EXPECT_EQ(file.body.view().find("aws_secret"), std::string_view::npos) << file.path;
        if (file.kind == scan::MemoryKind::Memory)
            memories.push_back(file.title.str());
    }
    std::ranges::sort(memories);
    // "Broken" comes from the heading. The name in the unclosed front matter is not taken.
    EXPECT_EQ(memories, (std::vector<std::string> { "Broken", "Tests first", "User role" }));
    const MemoryFile* claude = index->file(m_home.path() / ".claude/CLAUDE.md");
    ASSERT_TRUE(claude);
    // Just the value after "token=" is replaced, by four bullets; the text around it and the line
    // breaks stay.
    EXPECT_EQ(claude->body, "# Personal preferences\nAlways run the tests. token=\u2022\u2022\u2022\u2022\n");
    const MemoryFile* broken = index->file(m_home.path() / memory / "broken.md");
    ASSERT_TRUE(broken);
    // A file that cannot be parsed fully is still listed, and its note tells the reader why it
    // looks as it does.
    EXPECT_EQ(
        broken->note, "The front matter has no closing \"---\" line, so it is shown as part of the text.");
}

TEST_F(FixtureHome, TellsWhatLoadsForEachAgentInAProject)
{
    const std::shared_ptr<const MemoryIndex> index = this->index();
    const std::string memory
        = ".claude/projects/" + parse::claude_project_folder(shop().string()) + "/memory/";
    const std::string loaded = loads(*index, shop());
    // The memories come in the file system's order: check them apart.
    size_t memories = 0;
    std::string rest = loaded;
    // Takes each memory out of the text once, wherever it stands, so that the rest has a fixed
    // order and can be compared as a whole.
    for (const char* name : { "user_role.md", "feedback_tests.md", "broken.md" }) {
        const std::string item = " memory=" + memory + name;
        const size_t at = rest.find(item);
        // Has to stop the test: `erase` at `npos` would throw.
        ASSERT_NE(at, std::string::npos) << name;
        rest.erase(at, item.size());
        ++memories;
    }
    EXPECT_EQ(memories, 3U);
    // A fourth memory would be left over in `rest` and fail here. Codex and MYRDcode show their
    // user instructions alone, as the shop's AGENTS.md was refused. The user files of Gemini CLI
    // and Command Code do not earn them a line.
    EXPECT_EQ(rest,
        "Claude Code: instructions=.claude/CLAUDE.md instructions=work/shop/CLAUDE.md index=" + memory
            + "MEMORY.md rules=.claude/rules/style/naming.md rules=.claude/rules/testing.md "
              "rules=work/shop/.claude/rules/db/migrations.md skills=1\n"
              "Codex: instructions=.codex/AGENTS.md summary=.codex/memories/memory_summary.md "
              "rules=.codex/rules/default.rules skills=1\n"
              "MYRDcode: instructions=.myrd/AGENTS.md skills=0\n"
              "Velk: Velk runs inside ORVILAN and keeps no memory files on this PC. skills=0\n"
              "Cursor: rules=work/shop/.cursor/rules/api.mdc skills=0\n");
    // The user's files are the same as for the shop, but Claude has no index or memories, since
    // the memory folder belongs to the shop. One AGENTS.md counts for both Codex and MYRDcode, and
    // Windsurf takes the place of Cursor.
    EXPECT_EQ(loads(*index, blog()),
        "Claude Code: instructions=.claude/CLAUDE.md rules=.claude/rules/style/naming.md "
        "rules=.claude/rules/testing.md skills=1\n"
        "Codex: instructions=.codex/AGENTS.md instructions=work/blog/AGENTS.md "
        "summary=.codex/memories/memory_summary.md rules=.codex/rules/default.rules skills=1\n"
        "MYRDcode: instructions=.myrd/AGENTS.md instructions=work/blog/AGENTS.md skills=0\n"
        "Velk: Velk runs inside ORVILAN and keeps no memory files on this PC. skills=0\n"
        "Windsurf: rules=work/blog/.windsurfrules skills=0\n");
}

TEST_F(FixtureHome, FollowsLinksBothWaysAndGathersWhatAgentsKnowAboutYou)
{
    // Must stay alive through the test, as the pointers below point into it.
    const std::shared_ptr<const MemoryIndex> index = this->index();
    const fs::path memory
        = m_home.path() / ".claude/projects" / parse::claude_project_folder(shop().string()) / "memory";
    const MemoryFile* role = index->file(memory / "user_role.md");
    const MemoryFile* tests = index->file(memory / "feedback_tests.md");
    ASSERT_TRUE(role && tests);
    // Compares pointers, not texts: the result has to be the very entry of the index that `file`
    // finds.
    EXPECT_EQ(effective::resolve(*index, *role, "feedback_tests"), tests);
    // The index's title is "Memory", so "MEMORY" is matched through the file name.
    EXPECT_EQ(effective::resolve(*index, *tests, "MEMORY"), index->file(memory / "MEMORY.md"));
    const std::vector<const MemoryFile*> linking = effective::backlinks(*index, *tests);
    // MEMORY.md mentions this file too, but as a Markdown link, and such links do not count as
    // backlinks.
    EXPECT_EQ(linking, std::vector<const MemoryFile*> { role });
    EXPECT_EQ(role->origin_session_id, "9d1c1f7e-0000-4000-8000-000000000001");

    const effective::AboutYou about = effective::about_you(*index);
    EXPECT_EQ(about.user, std::vector<const MemoryFile*> { role });
    EXPECT_EQ(about.feedback, std::vector<const MemoryFile*> { tests });
    std::vector<std::string> profiles;
    for (const effective::Profile& profile : about.profiles)
        profiles.push_back(profile.title + ": " + profile.text);
    // From Codex come the two sections without their headings. From Gemini CLI comes the whole
    // text, with its heading and last line break. "Tools" gives nothing.
    EXPECT_EQ(profiles,
        (std::vector<std::string> {
            "Codex \u00B7 User Profile: Ann, backend, Rust.",
            "Codex \u00B7 User preferences: Short answers.",
            "Gemini CLI \u00B7 About me: # About me\nI like short answers.\n",
            "Command Code \u00B7 taste: Prefers small functions.\n",
        }));
}

} // namespace
} // namespace memory_view
