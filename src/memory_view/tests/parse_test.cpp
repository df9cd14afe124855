#include "memory_view/parse.hpp"

#include <gtest/gtest.h>

namespace memory_view::parse {
namespace {

struct Matter {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<MemoryType> type;
    std::string_view body;
    bool noted = false;
};

TEST(FrontMatter, SplitsKeysFromBody)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        Matter want;
    };
    const Case cases[] = {
        { "no block", "# Notes\n", { .body = "# Notes\n" } },
        { "only the opening line", "---", { .body = "---" } },
        { "opening line, no closing one", "---\nname: x\n", { .body = "---\nname: x\n", .noted = true } },
        { "flat keys", "---\nname: Deploy\ndescription: how we ship\ntype: project\n---\nbody\n",
            { "Deploy", "how we ship", MemoryType::Project, "body\n" } },
        { "closing line with trailing spaces", "---\nname: a\n---   \nrest",
            { .name = "a", .body = "rest" } },
        { "indented closing line is no closing line", "---\nname: a\n  ---\n",
            { .body = "---\nname: a\n  ---\n", .noted = true } },
        { "carriage returns", "---\r\nname: a\r\n---\r\nbody\r\n", { .name = "a", .body = "body\r\n" } },
        { "closing line ends the file", "---\nname: a\n---", { .name = "a", .body = "" } },
        { "quotes around, apostrophe inside", "---\nname: \"Ann's notes\"\n---\n",
            { .name = "Ann's notes", .body = "" } },
        { "empty quoted value keeps the earlier one", "---\nname: first\nname: \"\"\n---\n",
            { .name = "first", .body = "" } },
        { "later key wins", "---\nname: first\nname: second\n---\n", { .name = "second", .body = "" } },
        { "keys are case-sensitive, indentation is not", "---\nName: no\n   description: yes\n---\n",
            { .description = "yes", .body = "" } },
        { "lines without a colon are ignored", "---\n- a list item\nname: a\n---\n",
            { .name = "a", .body = "" } },
        { "an unknown type clears a known one", "---\ntype: user\ntype: note\n---\n",
            { .body = "", .noted = true } },
        { "a known type after an unknown one", "---\ntype: note\ntype: 'Feedback'\n---\n",
            { .type = MemoryType::Feedback, .body = "" } },
        { "an empty type is ignored", "---\ntype: user\ntype:\n---\n",
            { .type = MemoryType::User, .body = "" } },
        { "value with a colon", "---\ndescription: a: b\n---\n", { .description = "a: b", .body = "" } },
        { "byte order marks before the block", "\xEF\xBB\xBF\xEF\xBB\xBF---\nname: a\n---\nx",
            { .name = "a", .body = "x" } },
        { "byte order mark stays without a block", "\xEF\xBB\xBFtext", { .body = "\xEF\xBB\xBFtext" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrontMatter matter = front_matter(c.text);
        EXPECT_EQ(matter.name, c.want.name);
        EXPECT_EQ(matter.description, c.want.description);
        EXPECT_EQ(matter.memory_type, c.want.type);
        EXPECT_EQ(matter.body, c.want.body);
        EXPECT_EQ(matter.note.has_value(), c.want.noted) << matter.note.value_or("");
    }
}

TEST(FrontMatter, KeepsSessionAndModifiedAsWritten)
{
    const FrontMatter matter = front_matter(
        "---\noriginSessionId: 0c4f3b9a-1111-4222-8333-944445555666\nmodified: yesterday\n---\n");
    EXPECT_EQ(matter.origin_session_id, "0c4f3b9a-1111-4222-8333-944445555666");
    EXPECT_EQ(matter.modified, "yesterday");
}

TEST(FrontMatter, NotesSayWhatWentWrong)
{
    EXPECT_EQ(front_matter("---\nname: a\n").note,
        "The front matter has no closing \"---\" line, so it is shown as part of the text.");
    EXPECT_EQ(front_matter("---\ntype: note\n---\n").note,
        "The front matter's type \"note\" is not one of user, feedback, project or reference.");
}

TEST(MemoryTypeText, ReadsTheFourTypes)
{
    const std::pair<std::string_view, std::optional<MemoryType>> cases[] = {
        { "user", MemoryType::User },
        { " \"FEEDBACK\" ", MemoryType::Feedback },
        { "'Project'", MemoryType::Project },
        { "reference", MemoryType::Reference },
        { "", std::nullopt },
        { "users", std::nullopt },
        { "\u00A0user\u00A0", MemoryType::User },
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(memory_type(text), type) << text;
}

TEST(Links, TakesEachTargetOnceInOrder)
{
    const std::string long_target(121, 'x');
    const std::string longest(120, 'y');
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        { "repeats with spaces", "see [[ style ]] and [[style]] then [[deploy]]", { "style", "deploy" } },
        { "too long", "[[" + long_target + "]] [[" + longest + "]]", { longest } },
        { "line break inside", "[[two\nlines]] [[ok]]", { "ok" } },
        { "unclosed", "[[a]] [[b", { "a" } },
        { "empty", "[[ ]] [[]]", {} },
        { "bar kept whole", "[[file|alias]]", { "file|alias" } },
        { "case matters", "[[A]] [[a]]", { "A", "a" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const platform::SharedString& link : links(c.text))
            got.push_back(link.str());
        EXPECT_EQ(got, c.want);
    }
}

TEST(Heading, IsTheFirstLevelOneLine)
{
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        { "intro\n# Deploy notes \nmore", "Deploy notes" },
        { "## Not this\n#nor this\n  # Indented  \n", "Indented" },
        { "#\n# \n", std::nullopt },
        { "no heading", std::nullopt },
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(heading(text), want) << text;
}

TEST(Section, RunsToTheNextHeadingOfItsRank)
{
    constexpr std::string_view TEXT = "# Profile\n"
                                      "## How You Like It Done\n"
                                      "Short answers.\n"
                                      "### Details\n"
                                      "Tabs.\n"
                                      "## Other\n"
                                      "x\n"
                                      "## Empty\n"
                                      "   \n"
                                      "## Last\n"
                                      "tail";
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        { "  how you like it done ", "Short answers.\n### Details\nTabs." },
        { "Profile",
            "## How You Like It Done\nShort answers.\n### Details\nTabs.\n## Other\nx\n## Empty\n"
            "   \n## Last\ntail" },
        { "Empty", std::nullopt },
        { "Last", "tail" },
        { "Missing", std::nullopt },
    };
    for (const auto& [title, want] : cases)
        EXPECT_EQ(section(TEXT, title), want) << title;
}

TEST(IndexEntries, ReadsLinkLines)
{
    const std::vector<IndexEntry> entries = index_entries("# Memory\n"
                                                          "- [Style](style.md) \u2014 prefers tabs\n"
                                                          "  - [Deploy](deploy.md)\n"
                                                          "- [a]b](c.md) -:\u2013 dashes\n"
                                                          "* [Star](star.md)\n"
                                                          "- no bracket\n"
                                                          "- [Open](never closed\n"
                                                          "- [No target]\n");
    const std::vector<IndexEntry> want = {
        { "Style", "style.md", "prefers tabs" },
        { "Deploy", "deploy.md", "" },
        { "a]b", "c.md", "dashes" },
    };
    EXPECT_EQ(entries, want);
}

TEST(ClaudeProjectFolder, ReplacesEveryOtherCharacter)
{
    EXPECT_EQ(claude_project_folder("/Users/ann/my_app.beta"), "-Users-ann-my-app-beta");
    EXPECT_EQ(claude_project_folder("/w/caf\u00E9 2"), "-w-caf--2");
    EXPECT_EQ(claude_project_folder("C:\\Work"), "C--Work");
}

} // namespace
} // namespace memory_view::parse
