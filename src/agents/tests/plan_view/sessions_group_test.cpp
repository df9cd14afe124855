// Which project a session belongs to, how sessions nest, and how projects are ordered and named.
#include "agents/plan_view/disk.hpp"
#include "agents/plan_view/sessions.hpp"
#include "agents/tests/plan_view/support.hpp"

#include <gtest/gtest.h>

namespace plan_view::sessions {
namespace {

namespace fs = std::filesystem;

using live_diff::transcript::shared_text;

WallTime at(int64_t seconds)
{
    return WallTime(std::chrono::seconds(seconds));
}

struct Raw {
    std::string id;
    int64_t modified = 0;
    std::optional<std::string> cwd;
    std::optional<std::string> parent;
    AgentKind agent = AgentKind::Claude;
    std::optional<std::string> origin;
};

RawSession raw(const Raw& spec)
{
    auto shared = [](const std::optional<std::string>& text) {
        return text ? std::optional(shared_text(*text)) : std::nullopt;
    };
    const char* fallback = spec.agent == AgentKind::Codex ? "Codex"
        : spec.agent == AgentKind::Myrd                   ? "MYRDcode"
                                                          : "-p";
    // The path is derived from the id, which lets the SessionIndex test look up session a as
    // /sessions/a.jsonl.
    return RawSession {
        .path = "/sessions/" + spec.id + ".jsonl",
        .modified = at(spec.modified),
        .id = shared_text(spec.id),
        .title = shared_text("t"),
        .cwd = shared(spec.cwd),
        .branch = std::nullopt,
        .slug = std::nullopt,
        .parent = shared(spec.parent),
        .archived = false,
        .compressed = false,
        .agent = spec.agent,
        .fallback_project = shared_text(fallback),
        .origin_cwd = shared(spec.origin),
    };
}

// Newest first, as the scanner hands them over.
std::vector<ProjectEntry> grouped(std::vector<Raw> specs)
{
    // The stable sort keeps specs of equal time in the order they were written, so results with
    // ties are repeatable.
    std::stable_sort(
        specs.begin(), specs.end(), [](const Raw& a, const Raw& b) { return a.modified > b.modified; });
    std::vector<RawSession> sessions;
    for (const Raw& spec : specs)
        sessions.push_back(raw(spec));
    ProjectResolver resolver;
    // The folders in the specs are invented, so .git files on disk are not consulted and the
    // result rests on the given paths.
    resolver.follow_gitdir = false;
    return group(std::move(sessions), resolver);
}

// "id:depth" in display order.
std::vector<std::string> order(const ProjectEntry& project)
{
    std::vector<std::string> ids;
    for (const SessionEntry& entry : project.sessions)
        ids.push_back(*entry.id + ":" + std::to_string(entry.depth));
    return ids;
}

TEST(Normalize, TheComparisonKeyOfAFolder)
{
    // Outer spaces go, backslashes become slashes, trailing slashes drop and ASCII capitals are
    // lowered, so one folder written in several ways gets one key. A path of slashes alone ends up
    // as an empty key.
    EXPECT_EQ(normalize(" C:\\Work\\App\\ "), "c:/work/app");
    EXPECT_EQ(normalize("/Users/Ann/App//"), "/users/ann/app");
    EXPECT_EQ(normalize("///"), "");
    EXPECT_EQ(normalize("/Caf\u00c9"), "/caf\u00c9") << "only ASCII letters are folded";
}

TEST(ProjectResolver, OriginWorktreesAndGitFiles)
{
    platform::TempFolder folder;
    const fs::path linked = folder.path() / "Linked";
    // What stands before /.git/worktrees/ is the repository: D:\Src\App comes out as D:/Src/App,
    // with its capitals kept.
    test::write(linked / ".git", "gitdir: D:\\Src\\App/.git/worktrees/feat\n");
    const fs::path submodule = folder.path() / "sub";
    // The first line points into modules, not worktrees, so the folder stands for itself. The
    // second line would qualify, which shows that the search ends at the first gitdir line.
    test::write(submodule / ".git", "gitdir: ../.git/modules/lib\ngitdir: /x/.git/worktrees/y\n");
    const fs::path big = folder.path() / "big";
    // The first line is a valid worktree pointer; it is the 5000 spaces after it that make the
    // file too large to be used.
    test::write(big / ".git", "gitdir: /r/.git/worktrees/w\n" + live_diff::test::chars(5000, ' '));
    const fs::path plain = folder.path() / "plain";
    fs::create_directories(plain / ".git");

    ProjectResolver resolver;
    // Keys must be in normalised form, because the cwd is normalised before the lookup. The mapped
    // case below would also match the .claude/worktrees rule and give /Src/App, so its result
    // proves that the map goes first.
    resolver.worktrees["/src/app/.claude/worktrees/mapped"] = "/Repo/From/Map";
    struct Case {
        std::string name;
        std::optional<std::string> origin;
        std::optional<std::string> cwd;
        std::optional<std::string> expected;
    };
    // A non-blank origin is returned untouched, spaces included. When no worktree rule applies the
    // cwd comes back as written, and a blank cwd gives nullopt.
    const Case cases[] = {
        { "origin wins, as written", " /Origin ", "/w", " /Origin " },
        { "blank origin is ignored", "  ", "/w", "/w" },
        { "nothing usable", std::nullopt, " ", std::nullopt },
        { "the worktree map first", std::nullopt, "/Src/App/.claude/worktrees/Mapped/", "/Repo/From/Map" },
        { "claude worktree folder", std::nullopt, "/src/App/.Claude/Worktrees/x", "/src/App" },
        { "linked worktree", std::nullopt, linked.string(), "D:/Src/App" },
        { "only the first gitdir line counts", std::nullopt, submodule.string(), submodule.string() },
        { "oversized git file", std::nullopt, big.string(), big.string() },
        { "a repository's own .git folder", std::nullopt, plain.string(), plain.string() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolver.project(c.origin, c.cwd), c.expected);
    }
    // The cache is keyed by the normalised folder and lives in the resolver, which the cases above
    // share.
    EXPECT_TRUE(resolver.gitdir_cache.contains(normalize(linked.string())));
}

TEST(Group, ProjectsByFolderWithTheNewestSessionsRootAndName)
{
    // Three sessions lead to /users/ann/app: two by their cwd and one by its origin, which
    // overrides /elsewhere/tree. The blank cwd of myrd counts as none, so that session falls back
    // to its agent's name.
    const std::vector<ProjectEntry> projects = grouped({
        { "old", 10, "/users/ann/app/" },
        { "new", 20, "/Users/Ann/App" },
        { "codex", 15, std::nullopt, {}, AgentKind::Codex },
        { "myrd", 5, " ", {}, AgentKind::Myrd },
        { "origin", 12, "/elsewhere/tree", {}, AgentKind::Claude, "/Users/Ann/App" },
    });
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(*projects[0].key, "/users/ann/app");
    EXPECT_EQ(*projects[0].root, "/Users/Ann/App");
    EXPECT_EQ(*projects[0].name, "App");
    EXPECT_EQ(projects[0].latest, at(20));
    EXPECT_EQ(order(projects[0]), (std::vector<std::string> { "new:0", "origin:0", "old:0" }));
    EXPECT_EQ(*projects[1].name, "Codex");
    EXPECT_EQ(*projects[1].root, "Codex");
    EXPECT_EQ(*projects[2].name, "MYRDcode");
    EXPECT_TRUE(grouped({}).empty());
}

TEST(Group, ChildrenFollowTheirParentsNewestSubtreeFirst)
{
    // A has B (10:00) and C (09:00); C has E (11:00): C's subtree is newer, and A sorts by 11:00.
    std::vector<ProjectEntry> projects = grouped({
        { "A", 100, "/p" },
        { "B", 1000, "/p", "A" },
        { "C", 900, "/p", "A" },
        { "E", 1100, "/p", "C" },
        { "Z", 1050, "/p" },
    });
    EXPECT_EQ(order(projects[0]), (std::vector<std::string> { "A:0", "C:1", "E:2", "B:1", "Z:0" }));
    // Depth stops at 2: D is a child of C, which is already at 2, and is shown beside it rather
    // than deeper.
    projects
        = grouped({ { "A", 1, "/p" }, { "B", 1, "/p", "A" }, { "C", 1, "/p", "B" }, { "D", 1, "/p", "C" } });
    EXPECT_EQ(order(projects[0]), (std::vector<std::string> { "A:0", "B:1", "C:2", "D:2" }));
}

TEST(Group, CyclesAndStrangersStayAtTheTop)
{
    // None of the five in /p can be nested: x and y are each other's parent, self is its own,
    // under-cycle hangs on a cycle, and orphan's parent is in project /q. They keep depth 0 and
    // none is lost. Both projects have latest 5, so /p comes first by key.
    const std::vector<ProjectEntry> projects = grouped({
        { "x", 5, "/p", "y" },
        { "y", 5, "/p", "x" },
        { "self", 5, "/p", "self" },
        { "under-cycle", 5, "/p", "x" },
        { "orphan", 5, "/p", "other-project" },
        { "other-project", 5, "/q" },
    });
    EXPECT_EQ(order(projects[0]),
        (std::vector<std::string> { "orphan:0", "self:0", "under-cycle:0", "x:0", "y:0" }))
        << "equal times by ascending id";
}

TEST(Group, ProjectsOrderedByLatestThenKeyAndClashingNamesLengthened)
{
    // App and app clash because case is ignored, as do the folder codex and the fallback Codex.
    // The folders take their parent's name in front; the fallback has no parent and stays as it
    // is.
    const std::vector<ProjectEntry> projects = grouped({
        { "a", 5, "/x/App" },
        { "b", 5, "/y/app" },
        { "c", 9, "/work/codex" },
        { "d", 9, std::nullopt, {}, AgentKind::Codex },
        { "e", 1, "/" },
    });
    ASSERT_EQ(projects.size(), 5u);
    std::vector<std::string> names;
    for (const ProjectEntry& project : projects)
        names.push_back(*project.key + "=" + *project.name);
    // Latest 9 comes first, with /work/codex before codex because a slash sorts before letters.
    // The root folder has an empty key and an empty name.
    EXPECT_EQ(names,
        (std::vector<std::string> {
            "/work/codex=work / codex", "codex=Codex", "/x/app=x / App", "/y/app=y / app", "=" }));
}

TEST(SessionIndex, FindsASessionByPath)
{
    SessionIndex index { grouped({ { "a", 1, "/p" }, { "b", 2, "/q" } }), false };
    const auto found = index.session("/sessions//a.jsonl");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found->second->id, "a");
    EXPECT_EQ(*found->first->key, "/p");
    EXPECT_TRUE(index.session("/sessions/b.jsonl/"));
    EXPECT_FALSE(index.session("/sessions/c.jsonl"));
}

TEST(SamePath, AgreesWithThePartsAPathIteratesWithoutEmptyOnesOrADotAfterTheFirst)
{
    // A plain model of the comparison: iterating a/ yields an empty last part, which is dropped,
    // and ./a/./b/ becomes the parts ., a and b. Two dots are kept and not resolved, so a/b/..
    // differs from a.
    auto parts = [](const fs::path& path) {
        std::vector<fs::path> kept;
        for (const fs::path& part : path)
            if (!part.empty() && (part != "." || kept.empty()))
                kept.push_back(part);
        return kept;
    };
    const char* const paths[] = { "", "/", "//", ".", "./", "a", "./a", "a/.", "a/./b", "a/b", "a//b", "a/b/",
        "/a/b", "//a/b", "/./a/b", "/a/b/.", "a/b/..", "a/../b", "..", "../a", "a.b", "a/.b", "/a/b.jsonl",
        "/a/b.jsonl/", "/a/b.jsonI", "/a/b.json", "a/b/c", "/a", "a/", "./.", "/.", "./a/./b/" };
    for (const char* left : paths)
        for (const char* right : paths)
            EXPECT_EQ(disk::same_path(left, right), parts(left) == parts(right))
                << "'" << left << "' and '" << right << "'";
}

} // namespace
} // namespace plan_view::sessions
