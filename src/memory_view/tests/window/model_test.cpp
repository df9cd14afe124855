/*
 * Checks the functions that turn a memory index into what the window shows: age, scope and size
 * texts, reader text, the flat list of tree or search rows, agent filters, and the project list.
 * Tests fill a MemoryIndex by hand through file_of, pass it through rows_of, and compare the
 * outcome by way of labels. The fixed NOW takes the place of the clock, so expected ages do not
 * depend on when the tests run.
 */
#include "memory_view/window/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace memory_view::window {
namespace {

using namespace std::chrono_literals;
using parse::MemoryType;
using scan::MemoryKind;

// Fifty years of 365 days after the clock's epoch, so the ages subtracted from it below never
// reach back past zero.
const scan::WallTime NOW = scan::WallTime(std::chrono::hours(24 * 365 * 50));

MemoryFile file_of(std::string path, MemoryAgent agent, Scope scope, std::string title,
    MemoryKind kind = MemoryKind::Memory, std::optional<MemoryType> type = std::nullopt)
{
    MemoryFile file;
    file.path = std::move(path);
    file.agent = agent;
    file.scope = std::move(scope);
    file.title = SharedString(std::move(title));
    file.kind = kind;
    file.memory_type = type;
    // Two hours before NOW unless a test overrides it, which is where the "2h" detail of a file
    // row comes from.
    file.modified = NOW - 2h;
    return file;
}

// Turns each row into one string with a dot per depth level, so "beta" at depth 2 becomes
// "..beta". One vector comparison then checks order, nesting and text together.
std::vector<std::string> labels(const std::vector<Row>& rows)
{
    std::vector<std::string> out;
    for (const Row& row : rows)
        out.push_back(std::string(row.depth, '.') + row.label.str());
    return out;
}

std::vector<Row> rows_of(
    const MemoryIndex& index, const Expansions& expansions, AgentFilter filter = {}, std::string search = {})
{
    // The inputs hold plain pointers to the index and expansions, so both must live until
    // build_rows returns.
    RowInputs inputs;
    inputs.index = &index;
    inputs.expansions = &expansions;
    inputs.filter = filter;
    inputs.search = search_key(search);
    inputs.now = NOW;
    return build_rows(inputs);
}

TEST(MemoryTexts, AgoScopeAndSize)
{
    // The pairs sit on both sides of each unit change: 59 s is still "now" and 60 s is "1m", while
    // 3599 s rounds down to 59 minutes. The last one is a file dated 30 s in the future, which
    // reads "now" and not a negative age.
    const std::pair<std::chrono::seconds, std::string> AGES[] = { { 59s, "now" }, { 60s, "1m" },
        { 3599s, "59m" }, { 3600s, "1h" }, { 86399s, "23h" }, { 86400s, "1d" }, { -30s, "now" } };
    for (const auto& [age, text] : AGES)
        EXPECT_EQ(ago(NOW - age, NOW), text) << age.count();

    // The label is the last folder name, with either kind of slash as separator and a trailing one
    // ignored. A bare root leaves an empty label.
    EXPECT_EQ(scope_label(Scope::of("/Users/me/proj/")), "proj");
    EXPECT_EQ(scope_label(Scope::of("C:\\work\\app")), "app");
    EXPECT_EQ(scope_label(Scope::of("plain")), "plain");
    EXPECT_EQ(scope_label(Scope::of("/")), "");
    EXPECT_EQ(scope_label(Scope::user()), "Every session");

    // Sizes round up to whole kilobytes: one byte already counts as 1, and 1025 bytes as 2.
    EXPECT_EQ(size_kb(0), 0u);
    EXPECT_EQ(size_kb(1), 1u);
    EXPECT_EQ(size_kb(1024), 1u);
    EXPECT_EQ(size_kb(1025), 2u);
}

TEST(MemoryTexts, ReaderTextByExtensionAndSize)
{
    MemoryFile file = file_of("/h/a/notes.md", MemoryAgent::Claude, Scope::user(), "Notes");
    file.body = "# Title";
    EXPECT_EQ(reader_text(file), "# Title");
    file.path = "/h/a/rule.mdc";
    EXPECT_EQ(reader_text(file), "# Title");
    file.path = "/h/a/NOTES.MD";
    EXPECT_EQ(reader_text(file), "```\n# Title\n```") << "the extension test minds case";
    file.path = "/h/a/Makefile";
    file.body = "";
    EXPECT_EQ(reader_text(file), "```\n\n```");
    // The message needs both a truncated file and an empty body. The file is still named Makefile
    // here, yet the message gets no code fence.
    file.truncated = true;
    EXPECT_EQ(reader_text(file),
        "This file is larger than 512 KB, so it is not shown here. Open it in your editor.");
    file.body = "partial";
    file.path = "/h/a/big.md";
    EXPECT_EQ(reader_text(file), "partial") << "a cut body that is not empty is shown as it is";
}

TEST(MemoryRows, TreeOpensOneAgentAndHidesScopesUntilOpened)
{
    MemoryIndex index;
    // "beta" is listed before "Alpha", so the order expected below cannot come from the order of
    // input.
    index.files = { file_of("/h/.claude/CLAUDE.md", MemoryAgent::Claude, Scope::user(), "User rules",
                        MemoryKind::Instructions),
        file_of("/h/w/app/CLAUDE.md", MemoryAgent::Claude, Scope::of("/h/w/app/"), "App rules",
            MemoryKind::Instructions),
        file_of("/h/m/b.md", MemoryAgent::Claude, Scope::of("/h/w/app/"), "beta", MemoryKind::Memory,
            MemoryType::User),
        file_of("/h/m/a.md", MemoryAgent::Claude, Scope::of("/h/w/app/"), "Alpha", MemoryKind::Memory) };
    Expansions expansions;
    EXPECT_EQ(labels(rows_of(index, expansions)),
        (std::vector<std::string> { "Claude Code", ".Every session", ".app" }))
        << "one agent opens by default, its scopes stay closed";

    // Instant opens the group fully at once, so the reveal checked below is 1 without advancing an
    // animation.
    expansions.set(
        TreeKey { MemoryAgent::Claude, Scope::of("/h/w/app/") }, true, ui::motion::Change::Instant);
    std::vector<Row> rows = rows_of(index, expansions);
    EXPECT_EQ(labels(rows),
        (std::vector<std::string> {
            "Claude Code", ".Every session", ".app", "..App rules", "..Alpha", "..beta" }))
        << "kind first, untyped before typed";
    // A file row shows its age, while a group row shows the number of files under it, here all
    // four.
    EXPECT_EQ(*rows[3].detail, "2h");
    EXPECT_FLOAT_EQ(rows[3].reveal, 1);
    EXPECT_EQ(*rows[0].detail, "4");

    // A second agent closes every agent group by default; the open scope group stays hidden under it.
    index.files.push_back(
        file_of("/h/.codex/AGENTS.md", MemoryAgent::Codex, Scope::user(), "Codex", MemoryKind::Instructions));
    EXPECT_EQ(labels(rows_of(index, expansions)), (std::vector<std::string> { "Claude Code", "Codex" }));
    EXPECT_EQ(labels(rows_of(index, expansions, AgentFilter::of(MemoryAgent::Codex))),
        (std::vector<std::string> { "Codex", ".Every session" }))
        << "the filter leaves one agent, which opens";
}

TEST(MemoryRows, TwoProjectsOfOneFolderNameStayTwoGroups)
{
    MemoryIndex index;
    // The two files of /a/app are counted together although the /b/app file stands between them,
    // since grouping goes by the whole path and not by neighbours or label.
    index.files = { file_of("/a/app/CLAUDE.md", MemoryAgent::Claude, Scope::of("/a/app"), "A"),
        file_of("/b/app/CLAUDE.md", MemoryAgent::Claude, Scope::of("/b/app"), "B"),
        file_of("/a/app/x.md", MemoryAgent::Claude, Scope::of("/a/app"), "A2") };
    Expansions expansions;
    std::vector<Row> rows = rows_of(index, expansions);
    EXPECT_EQ(labels(rows), (std::vector<std::string> { "Claude Code", ".app", ".app" }));
    EXPECT_EQ(*rows[1].detail, "2");
    EXPECT_EQ(*rows[2].detail, "1");
}

TEST(MemoryRows, SearchScoresCapsAndIgnoresCase)
{
    MemoryIndex index;
    // The word sits in a body, a description and a title, with the weakest match listed first and
    // also the newest. Neither input order nor time can give the expected order of title,
    // description, body.
    MemoryFile in_body = file_of("/h/1.md", MemoryAgent::Claude, Scope::user(), "One");
    in_body.body = "we Deploy on fridays";
    in_body.modified = NOW - 1h;
    MemoryFile in_description = file_of("/h/2.md", MemoryAgent::Codex, Scope::of("/w/app"), "Two");
    in_description.description = SharedString("deploy notes");
    MemoryFile in_title = file_of("/h/3.md", MemoryAgent::Claude, Scope::user(), "Deploy steps");
    in_title.body = "deploy";
    index.files = { in_body, in_description, in_title };
    Expansions expansions;
    for (std::string text : { "deploy", "  DEPLOY " }) {
        std::vector<Row> rows = rows_of(index, expansions, {}, text);
        EXPECT_EQ(labels(rows), (std::vector<std::string> { "Deploy steps", "Two", "One" })) << text;
        // A search list has no group rows, so the detail names the agent and the scope instead.
        EXPECT_EQ(*rows[1].detail, "Codex · app");
    }
    EXPECT_EQ(rows_of(index, expansions, {}, "   ").size(), 2u) << "blank search shows the tree";

    index.files.clear();
    // All 310 files score the same, and each is one minute older than the one before. The cut at
    // 300 rows therefore drops the ten oldest, 300 to 309.
    for (int n = 0; n < 310; ++n) {
        MemoryFile file = file_of("/h/" + std::to_string(n) + ".md", MemoryAgent::Claude, Scope::user(),
            "match " + std::to_string(n));
        file.modified = NOW - std::chrono::minutes(n);
        index.files.push_back(file);
    }
    std::vector<Row> rows = rows_of(index, expansions, {}, "match");
    ASSERT_EQ(rows.size(), SEARCH_LIMIT);
    EXPECT_EQ(rows.front().label, "match 0");
    EXPECT_EQ(rows.back().label, "match 299") << "newest first within one score";
}

TEST(MemoryRows, FiltersAndOthers)
{
    EXPECT_TRUE(AgentFilter::others().passes(MemoryAgent::Cursor));
    EXPECT_FALSE(AgentFilter::others().passes(MemoryAgent::Velk));
    EXPECT_TRUE(AgentFilter::of(MemoryAgent::Codex).passes(MemoryAgent::Codex));
    EXPECT_FALSE(AgentFilter::of(MemoryAgent::Codex).passes(MemoryAgent::Claude));
    // The window compares filters to mark the selected chip and to decide whether rows must be
    // rebuilt, so a leftover agent must not make two such filters differ.
    const AgentFilter others_of_zoz { AgentFilter::Kind::Others, MemoryAgent::Zoz };
    EXPECT_EQ(AgentFilter::others(), others_of_zoz) << "the agent of a non-agent filter does not count";
}

TEST(MemoryProjects, NewestFirstOneEntryPerProjectAndSharedNamesQualified)
{
    MemoryIndex index;
    auto at = [&](std::string path, std::string project, std::chrono::hours age) {
        MemoryFile file = file_of(path, MemoryAgent::Claude, Scope::of(SharedString(project)), "f");
        file.modified = NOW - age;
        index.files.push_back(file);
    };
    // These two are one project, since case and a trailing slash do not count. It takes the newer
    // time, 1h, and so sorts ahead of /z/tool at 2h and /y/app at 3h.
    at("/x/app/CLAUDE.md", "/x/app/", 5h);
    at("/x/app/AGENTS.md", "/X/APP", 1h);
    at("/y/app/CLAUDE.md", "/y/app", 3h);
    at("/z/tool/CLAUDE.md", "/z/tool", 2h);
    // A relative path yields no project entry even though it is the newest file, and neither does
    // the user scope below.
    at("rel/CLAUDE.md", "relative", 0h);
    index.files.push_back(file_of("/h/u.md", MemoryAgent::Claude, Scope::user(), "u"));
    std::vector<ProjectEntry> projects = projects_of(index);
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0].path, "/x/app/") << "the first path text met, the newest time";
    EXPECT_EQ(projects[1].path, "/z/tool");
    // Two projects end in "app", so their labels gain the parent folder, while "tool" is unique
    // and stays short.
    EXPECT_EQ(project_labels(projects), (std::vector<std::string> { "x/app", "tool", "y/app" }));
}

} // namespace
} // namespace memory_view::window
