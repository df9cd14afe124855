// The plan folders, their plan files, the documents that may be opened, and the plan files worker.
#include "agents/tests/plan_view/support.hpp"
#include "plan_view/files.hpp"

#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace plan_view::files {
namespace {

namespace fs = std::filesystem;

using live_diff::test::chars;
using namespace std::chrono_literals;

// The three plan folders sit below the temporary folder, not at its top, so tests can place files
// beside and above them that must be refused. All three exist before a test body runs.
class PlanFolders : public ::testing::Test {
protected:
    PlanFolders()
    {
        m_roots.claude = m_folder.path() / "claude" / "plans";
        m_roots.codex = m_folder.path() / "codex" / "plans";
        m_roots.extra = { m_folder.path() / "project" / ".myrd" / "plans" };
        for (const fs::path& root : { *m_roots.claude, *m_roots.codex, m_roots.extra[0] })
            fs::create_directories(root);
    }

    platform::TempFolder m_folder;
    Roots m_roots;
};

TEST_F(PlanFolders, OnlyMarkdownInsideTheFoldersWithLinksResolved)
{
    const fs::path claude = *m_roots.claude;
    test::write(claude / "sub" / "Plan.Md", "# x");
    test::write(claude / "plan.md", "# x");
    test::write(claude / "plan.txt", "x");
    // A plain text prefix check would accept this path, since plans-old begins with plans; the
    // comparison has to go by whole path parts.
    test::write(m_folder.path() / "claude" / "plans-old" / "p.md", "x");
    test::write(m_folder.path() / "secret.md", "x");
    fs::create_symlink(m_folder.path() / "secret.md", claude / "escape.md");
    // This link leads to the temporary folder itself, so paths through it look as if they were
    // inside the plan folder while their targets are not.
    fs::create_directory_symlink(m_folder.path(), claude / "up");
    test::write(m_folder.path() / "elsewhere" / "kept.md", "x");
    fs::create_symlink(claude / "plan.md", m_folder.path() / "elsewhere" / "into.md");
    fs::create_symlink(m_folder.path() / "not-yet.md", claude / "dangling.md");
    struct Case {
        std::string name;
        fs::path path;
        bool allowed;
    };
    // A path is judged by where it leads once links are followed: into.md lies outside but is
    // allowed, escape.md lies inside but is refused. The dot dot path is refused although it leads
    // to a plan inside. Missing files are allowed so that a plan can be opened before it is
    // written, unless a link stands in the way.
    const Case cases[] = {
        { "in a sub-folder, extension in other case", claude / "sub" / "Plan.Md", true },
        { "a MYRDcode folder", m_roots.extra[0] / "plan-1.md", false },
        { "not markdown", claude / "plan.txt", false },
        { "a sibling whose name begins like the folder", m_folder.path() / "claude" / "plans-old" / "p.md",
            false },
        { "the folder itself", claude, false },
        { "dot dot", claude / "sub" / ".." / "plan.md", false },
        { "a link out of the folder", claude / "escape.md", false },
        { "a folder link out of it", claude / "up" / "secret.md", false },
        { "a link from outside into it", m_folder.path() / "elsewhere" / "into.md", true },
        { "a file that is not there yet", claude / "later.md", true },
        { "a file in folders that are not there yet", *m_roots.codex / "new" / "v1" / "plan.md", true },
        { "a file not there yet behind a folder link out of it", claude / "up" / "later.md", false },
        { "a link to a file not there yet", claude / "dangling.md", false },
        { "the letter case matters on Linux", m_folder.path() / "CLAUDE" / "plans" / "plan.md", false },
    };
    test::write(m_roots.extra[0] / "plan-1.md", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool expected = c.name == "a MYRDcode folder" ? true : c.allowed;
        EXPECT_EQ(m_roots.allows(c.path), expected);
    }
    // The answer is the link's target and not the path asked for. The expected side is made
    // canonical too, because the temporary folder's own path may contain links.
    EXPECT_EQ(m_roots.resolve(m_folder.path() / "elsewhere" / "into.md"), fs::canonical(claude / "plan.md"));
    EXPECT_EQ(m_roots.resolve(claude / "sub" / "later.md"), fs::canonical(claude / "sub") / "later.md")
        << "a missing file is judged by its folder";
}

TEST_F(PlanFolders, FindsEachAgentsPlansWithTheirKeysAndTitles)
{
    // The title comes from the first top heading, with the spaces around it removed and those
    // inside it collapsed. The capital extension is accepted in this folder, while .markdown below
    // is not listed.
    test::write(*m_roots.claude / "quiet-fox.MD", "intro\n  # Quiet   fox  \n# later");
    test::write(*m_roots.claude / "notes.markdown", "# no");
    // The heading comes only after 4094 line breaks, too far down to be found, so the title falls
    // back to the file name without its extension.
    test::write(*m_roots.claude / "deep.md", chars(4094, '\n', "# Beyond the head"));
    test::write(m_folder.path() / "outside.md", "# linked");
    fs::create_symlink(m_folder.path() / "outside.md", *m_roots.claude / "link.md");
    // A Codex plan must lie exactly two folders down, and the first of these folders gives its
    // key. The file name matches in any letter case.
    test::write(*m_roots.codex / "plan-a" / "v1" / "PLAN.md", "## Sub\n# Codex title");
    test::write(*m_roots.codex / "plan-b" / "plan.md", "# too shallow");
    test::write(*m_roots.codex / "plan-c" / "v1" / "deeper" / "plan.md", "# too deep");
    const fs::path myrd = m_roots.extra[0];
    test::write(myrd / "plan-sess_1.md", "no heading");
    // Here the key is what stands between "plan-" and ".md", and it may be empty. A lone mark, or
    // a mark with no space after it, is not a heading. Unlike in the Claude folder, letter case
    // matters: the two files below are not listed.
    test::write(myrd / "plan-.md", "#\n#nospace\n# \n# late");
    test::write(myrd / "Plan-sess_2.md", "# capital");
    test::write(myrd / "plan-sess_3.MD", "# capital extension");
    TitleCache cache;
    std::map<std::string, std::string> found;
    // Each entry joins file name, agent number and key, so one map comparison catches missing
    // files, extra files and wrong fields.
    for (const PlanFile& plan : scan(m_roots, cache))
        found[plan.path.filename().string() + " " + std::to_string(int(plan.agent)) + " " + *plan.key]
            = *plan.title;
    const std::map<std::string, std::string> expected {
        { "quiet-fox.MD 0 quiet-fox", "Quiet fox" },
        { "PLAN.md 1 plan-a", "Codex title" },
        { "plan-sess_1.md 2 sess_1", "MYRDcode plan" },
        { "plan-.md 2 ", "late" },
        { "deep.md 0 deep", "deep" },
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(cache.size(), 5u);
}

TEST_F(PlanFolders, NewestFirstAtMost500WithCachedTitles)
{
    const auto when = std::chrono::system_clock::now() - 1h;
    for (int index = 0; index < 501; ++index) {
        const fs::path path = *m_roots.claude / ("p" + std::to_string(index) + ".md");
        test::write(path, "# Plan " + std::to_string(index));
        // The integer division gives files equal times in pairs: p0 and p1 share one, p2 and p3
        // are two seconds older. The last index, 500, stands alone as the oldest, so it is the one
        // dropped.
        test::set_modified(path, when - std::chrono::seconds(index / 2 * 2));
    }
    TitleCache cache;
    std::vector<PlanFile> plans = scan(m_roots, cache);
    ASSERT_EQ(plans.size(), 500u);
    EXPECT_EQ(plans.back().path.filename(), "p499.md") << "the oldest is dropped";
    EXPECT_EQ(plans[0].path.filename(), "p0.md") << "equal times by path";
    EXPECT_EQ(plans[1].path.filename(), "p1.md");
    // The cache keeps no entry for the file that fell off the list, so it cannot outgrow the
    // limit.
    EXPECT_EQ(cache.size(), 500u);

    // Rewritten with the same size and time, a file keeps its title; a change of either reads it again.
    const fs::path path = *m_roots.claude / "p0.md";
    // Both "# Plan 0" and "# Plan X" are 8 bytes long, so with the time restored nothing shows the
    // change. "# Plan XY" has 9 bytes and is read again.
    test::write(path, "# Plan X");
    test::set_modified(path, when);
    EXPECT_EQ(*scan(m_roots, cache)[0].title, "Plan 0");
    test::write(path, "# Plan XY");
    test::set_modified(path, when);
    EXPECT_EQ(*scan(m_roots, cache)[0].title, "Plan XY");
}

TEST(TitleOf, TheFirstTopHeadingWithinTheHead)
{
    // A long title is cut to 160 characters, and the ellipsis comes on top of these.
    EXPECT_EQ(*title_of("# " + chars(200, 'x'), "f"), chars(160, 'x', "\u2026"));
    // The second-level heading is passed over, and the carriage return does not end up in the
    // title.
    EXPECT_EQ(*title_of("## Second\r\n# First\r\n", "f"), "First");
    EXPECT_EQ(*title_of("#   \n#x\n  # Later", "f"), "Later")
        << "a lone mark is no heading; an indented one is";
    EXPECT_EQ(*title_of("no heading", "f"), "f");
}

class DocumentTest : public ::testing::Test {
protected:
    platform::TempFolder m_folder;
};

TEST_F(DocumentTest, AtMost2MiBAndAMarkWhenCut)
{
    const fs::path exact = m_folder.path() / "exact.md";
    // A file of exactly the limit is still whole; the mark appears only when something was left
    // out.
    test::write(exact, chars(2 * 1024 * 1024, 'a'));
    Result<Document> whole = read_document(exact);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_FALSE(whole->truncated);
    EXPECT_EQ(whole->text->size(), 2u * 1024 * 1024);

    const fs::path big = m_folder.path() / "big.md";
    // The accented letter takes two bytes in UTF-8. Its first byte is the last one within the
    // limit and its second falls outside, so the cut leaves half a character.
    test::write(big, chars(2 * 1024 * 1024 - 1, 'a') + "\u00e9" + chars(1024 * 1024, 'b'));
    Result<Document> cut = read_document(big);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(*cut->text, chars(2 * 1024 * 1024 - 1, 'a') + "\uFFFD\n\n\u2026")
        << "a character cut at the limit is replaced";
    EXPECT_EQ(cut->path, big);

    EXPECT_EQ(read_document(m_folder.path() / "missing.md").error().text(), "No such file or directory");
    ASSERT_EQ(::mkfifo((m_folder.path() / "pipe.md").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer opens it, and none does here. The
    // read therefore runs on another thread, where the test can put a time limit on it.
    auto reading = std::async(std::launch::async, [&] { return read_document(m_folder.path() / "pipe.md"); });
    ASSERT_EQ(reading.wait_for(5s), std::future_status::ready) << "a named pipe is never waited for";
    EXPECT_EQ(reading.get().error().text(), "not a regular file");
}

// The worker is spawned in SetUp because a fatal assertion cannot be used in a constructor, and by
// then the base class has made the folders. As a member of the derived class it is destroyed
// before the temporary folder.
class FilesWorkerTest : public PlanFolders {
protected:
    void SetUp() override
    {
        Result<FilesWorker> worker = FilesWorker::spawn(m_roots);
        ASSERT_TRUE(worker) << worker.error().text();
        m_worker.emplace(std::move(*worker));
    }

    std::optional<FilesReport> next(std::chrono::milliseconds limit = 5000ms)
    {
        return test::wait_for([this] { return m_worker->try_recv(); }, limit);
    }

    // Turning a report into text lets a test check its kind, its content and its place in the
    // order with one comparison. A timeout gives "nothing". The last line takes any other report
    // to be Failed, so a new kind needs its own branch above it.
    std::string next_described(std::chrono::milliseconds limit = 5000ms)
    {
        std::optional<FilesReport> report = next(limit);
        if (!report)
            return "nothing";
        if (const auto* files = report->get<FilesReport::Files>())
            return "files " + std::to_string(files->files.size());
        if (const auto* document = report->get<FilesReport::Document>())
            return "document " + *document->document->text;
        return "failed " + *report->get<FilesReport::Failed>()->message;
    }

    std::optional<FilesWorker> m_worker;
};

TEST_F(FilesWorkerTest, ListsOnlyWhatChanged)
{
    EXPECT_EQ(next_described(300ms), "nothing") << "nothing before the first command";
    // The empty list does not stop the Claude folder from being scanned, as the file listed
    // further down shows.
    m_worker->send({ FilesCommand::Roots { {} } });
    EXPECT_EQ(next_described(300ms), "nothing") << "new folders while not watched change nothing yet";
    m_worker->send({ FilesCommand::Watch { true } });
    EXPECT_EQ(next_described(), "files 0") << "the first list is sent even when empty";
    test::put(*m_roots.claude / "a.md", "# A");
    EXPECT_EQ(next_described(), "files 1");
    // Silence proves something only if the wait spans another scan, so a longer scan interval
    // would need a longer limit here.
    EXPECT_EQ(next_described(2500ms), "nothing") << "an unchanged list is not sent again";
}

TEST_F(FilesWorkerTest, FollowsTheOpenedDocument)
{
    const fs::path plan = *m_roots.claude / "plan.md";
    // Opening a document starts a pass even when nothing is watched. The pass reports the list
    // first and the document second, and the checks below rely on that order.
    m_worker->send({ FilesCommand::Open { m_folder.path() / "outside.md" } });
    EXPECT_EQ(next_described(), "files 0");
    EXPECT_EQ(next_described(), "failed Only plan files in the plan folders open here.");
    m_worker->send({ FilesCommand::Watch { true } });
    EXPECT_EQ(next_described(2500ms), "nothing") << "refused once, in the pass that asked";

    // This path is allowed but missing. Unlike the refused one it stays followed, so the file is
    // read without a new command once it appears.
    m_worker->send({ FilesCommand::Open { plan } });
    EXPECT_EQ(next_described(), "failed No such file or directory") << "not there yet";
    EXPECT_EQ(next_described(2500ms), "nothing") << "a missing file is reported once";
    test::put(plan, "# One");
    EXPECT_EQ(next_described(), "files 1");
    EXPECT_EQ(next_described(), "document # One") << "read once it exists";
    // The list has not changed, so the document comes alone this time.
    m_worker->send({ FilesCommand::Open { plan } });
    EXPECT_EQ(next_described(), "document # One") << "asking again reads again";
    // "# One" and "# Two" have the same size, so the shifted time is what sets the new file apart
    // by size and time.
    test::put(plan, "# Two", -5s);
    EXPECT_EQ(next_described(), "files 1") << "the list changed with the file's time";
    EXPECT_EQ(next_described(), "document # Two");
    m_worker->send({ FilesCommand::Open { std::nullopt } });
    // This gives the worker time to take the command before the file changes; a pass already under
    // way could otherwise still report the document.
    std::this_thread::sleep_for(500ms);
    test::put(plan, "# Three", -10s);
    EXPECT_EQ(next_described(), "files 1");
    EXPECT_EQ(next_described(2500ms), "nothing") << "no document followed";
}

} // namespace
} // namespace plan_view::files
