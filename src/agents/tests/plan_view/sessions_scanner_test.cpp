// The session scanner over fixture trees of every source under a private HOME, and the sessions worker.
#include "agents/plan_view/sessions_scanner.hpp"
#include "agents/plan_view/sessions_worker.hpp"
#include "agents/tests/plan_view/support.hpp"
#include "platform/time.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace plan_view::sessions {
namespace {

namespace fs = std::filesystem;

using live_diff::test::chars;
using namespace std::chrono_literals;

const std::string CODEX_A = "019c8a59-e9dd-71f0-9ae3-4079fe9726a9";
const std::string CODEX_B = "019c8bfe-ec25-79e0-97d7-bda6a9c575ff";
const std::string CODEX_C = "019e1625-789d-76c0-80ab-3724b5ddb799";

// The text goes into the JSON as it is, so callers must pass it already escaped: a backslash and
// an n in the argument become a line break in the prompt.
std::string prompt_line(std::string_view text, std::string_view cwd)
{
    return R"({"type":"user","cwd":")" + std::string(cwd)
        + R"(","gitBranch":"main","message":{"role":"user","content":")" + std::string(text)
        + R"("},"timestamp":"2026-01-14T10:00:00.000Z"})" + "\n";
}

std::string meta_line(std::string_view id, std::string_view cwd, std::string_view branch)
{
    return R"({"type":"session_meta","payload":{"id":")" + std::string(id) + R"(","cwd":")" + std::string(cwd)
        + R"(","git":{"branch":")" + std::string(branch) + R"("}}})" + "\n";
}

// The day folder of `when` as Codex writes it: sessions/YYYY/MM/DD.
fs::path day_folder(const fs::path& codex, WallTime when)
{
    // Flooring the system clock to days gives the date in UTC, and the zero padding below turns
    // January 14th into 01/14.
    const std::chrono::year_month_day day { std::chrono::floor<std::chrono::days>(when) };
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d/%02u/%02u", int(day.year()), unsigned(day.month()), unsigned(day.day()));
    return codex / "sessions" / text;
}

// Copies the entries out, so by_id(scan()) can be used after the index is gone. The map is sorted
// by id, and a repeated id would keep just its last entry.
std::map<std::string, SessionEntry> by_id(const SessionIndex& index)
{
    std::map<std::string, SessionEntry> entries;
    for (const ProjectEntry& project : index.projects) {
        for (const SessionEntry& entry : project.sessions)
            entries.insert_or_assign(*entry.id, entry);
    }
    return entries;
}

std::optional<std::string> text(const std::optional<SharedText>& value)
{
    return value ? std::optional<std::string>(**value) : std::nullopt;
}

// The scanner is a member and so keeps what it has learned from one scan to the next within a
// test, which the rescan tests rely on. The home is declared before it and outlives it. m_now is
// taken once, so the window has the same edges in every scan of a test.
class ScannerTest : public ::testing::Test {
protected:
    fs::path transcript(std::string_view project, std::string_view id) const
    {
        return m_home.claude_projects() / project / (std::string(id) + ".jsonl");
    }
    fs::path rollout(std::string_view id, std::string_view suffix = ".jsonl") const
    {
        // The folder follows m_now so that it falls inside the window. The date in the file name
        // is fixed, and the session is listed all the same.
        return day_folder(m_home.codex(), m_now)
            / ("rollout-2026-01-14T10-00-00-" + std::string(id) + std::string(suffix));
    }
    fs::path desktop_file(std::string_view name) const
    {
        return m_home.config() / "Claude" / "claude-code-sessions" / "org" / "user" / name;
    }
    SessionIndex scan() { return m_scanner.scan(m_now); }

    test::FakeHome m_home;
    Scanner m_scanner;
    const WallTime m_now = std::chrono::system_clock::now();
};

TEST_F(ScannerTest, EverySourceInOneIndex)
{
    // Claude Code: one session the desktop app knows, one it does not, and what is never a session.
    test::write(transcript("-w-app", "cli-1"), prompt_line("Fix the login", "/w/app/.claude/worktrees/fix"));
    test::write(transcript("-w-app", "cli-2"), prompt_line("Refactor   the\\nparser", "/w/app"));
    test::write(transcript("-w-app", "cli-3"), prompt_line("spawned", "/w/app"));
    // A transcript in a subfolder, one whose name starts with agent- and one behind a symbolic
    // link are all left out of the index.
    test::write(m_home.claude_projects() / "-w-app" / "cli-1" / "subagents" / "agent-a.jsonl",
        prompt_line("sub", "/w"));
    test::write(m_home.claude_projects() / "-w-app" / "agent-b7.jsonl", prompt_line("older subagent", "/w"));
    test::write(m_home.path() / "outside.jsonl", prompt_line("linked", "/w"));
    fs::create_symlink(m_home.path() / "outside.jsonl", m_home.claude_projects() / "-w-app" / "link.jsonl");
    test::write(transcript("-w-app", "ancient"), prompt_line("old", "/w"));
    // One day past the 30-day window.
    test::set_age(transcript("-w-app", "ancient"), std::chrono::hours(24 * 31));
    // Joined to the transcript by cliSessionId. The record gives the title, the origin and the
    // archive flag but no cwd or branch, so those two come from the transcript.
    test::write(desktop_file("local_1.json"),
        R"({"sessionId":"d1","cliSessionId":"cli-1","title":"Login fix","originCwd":"/w/app","isArchived":true})");
    // d1 is the desktop app's id for cli-1, so the parent has to be translated before the sessions
    // can nest.
    test::write(desktop_file("local_3.json"),
        R"({"sessionId":"d3","cliSessionId":"cli-3","spawnedFrom":{"sessionId":"d1"}})");
    test::write(desktop_file("local_x.json"), "{not json");
    // The name does not start with local_, so the record is not read; otherwise cli-2 would take
    // this title in place of its prompt.
    test::write(desktop_file("remote_9.json"), R"({"cliSessionId":"cli-2","title":"never read"})");
    // Codex: a plain and a compressed rollout, and names that do not qualify.
    test::write(rollout(CODEX_A), meta_line(CODEX_A, "/w/app", "main"));
    test::write(rollout(CODEX_B, ".jsonl.zst"), test::zstd_frame(meta_line(CODEX_B, "/w/api", "dev")));
    // The extension in capitals keeps this rollout out, which is why CODEX_C is not among the ids
    // below.
    test::write(rollout(CODEX_C, ".JSONL"), meta_line(CODEX_C, "/w/app", "main"));
    test::write(m_home.codex() / "session_index.jsonl",
        R"({"id":")" + CODEX_A
            + R"(","thread_name":"Named thread"})"
              "\n");
    // MYRDcode: a session with a branch, and a subagent child that is never listed.
    test::MyrdDatabase database(m_home.myrd());
    const int64_t updated = platform::time::unix_time_ms();
    // The last two arguments name extra columns and give their SQL values in the same order, each
    // list starting with a comma.
    database.add_session("sess_1", updated, ", directory, title", ", '/w/api', 'MYRD  work'");
    database.add_session("sess_2", updated, ", task_type, parent_id", ", 'subagent_child', 'sess_1'");
    // The branch of a database session comes from the context stored with its message, and its
    // outer spaces are trimmed.
    database.add_message(
        "m1", "sess_1", updated, R"({"role":"user","contextSnapshot":{"envInfo":{"gitBranch":" topic "}}})");

    const SessionIndex index = scan();
    EXPECT_TRUE(index.has_desktop_sessions);
    const auto entries = by_id(index);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : entries)
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string> { CODEX_A, CODEX_B, "cli-1", "cli-2", "cli-3", "sess_1" }));

    const SessionEntry& desktop = entries.at("cli-1");
    EXPECT_EQ(*desktop.title, "Login fix");
    EXPECT_TRUE(desktop.archived);
    EXPECT_EQ(text(desktop.cwd), "/w/app/.claude/worktrees/fix");
    EXPECT_EQ(text(desktop.branch), "main");
    EXPECT_EQ(*entries.at("cli-2").title, "Refactor the parser") << "the first prompt, as a title";
    EXPECT_EQ(text(entries.at("cli-3").parent), "cli-1") << "the desktop parent, as a Claude Code id";

    const SessionEntry& plain = entries.at(CODEX_A);
    EXPECT_EQ(plain.agent, AgentKind::Codex);
    EXPECT_EQ(*plain.title, "Named thread");
    EXPECT_EQ(text(plain.branch), "main");
    EXPECT_FALSE(plain.compressed);
    const SessionEntry& compressed = entries.at(CODEX_B);
    EXPECT_TRUE(compressed.compressed);
    // A rollout with no entry in session_index.jsonl gets this fixed title.
    EXPECT_EQ(*compressed.title, "Untitled Codex session");
    EXPECT_EQ(text(compressed.cwd), "/w/api");

    const SessionEntry& myrd = entries.at("sess_1");
    EXPECT_EQ(myrd.agent, AgentKind::Myrd);
    EXPECT_EQ(*myrd.title, "MYRD work");
    EXPECT_EQ(text(myrd.branch), "topic");
    EXPECT_EQ(myrd.path, m_home.myrd() / "cli" / "db" / "sessions" / "sess_1");

    // The worktree of a Claude Code session and its origin both lead to the repository's project.
    ASSERT_EQ(index.projects.size(), 2u);
    std::map<std::string, size_t> sizes;
    for (const ProjectEntry& project : index.projects)
        sizes[*project.key] = project.sessions.size();
    // Under /w/app are cli-1 by its originCwd, cli-2, cli-3 and CODEX_A; under /w/api are CODEX_B
    // and sess_1. Sessions of different agents share a project when their folders agree.
    EXPECT_EQ(sizes, (std::map<std::string, size_t> { { "/w/app", 4 }, { "/w/api", 2 } }));
}

TEST_F(ScannerTest, WorktreesOfTheDesktopAppGroupUnderTheirRepository)
{
    // The cwd and the recorded worktree path differ in case and in the trailing slash, so only
    // their normalised forms match.
    test::write(transcript("-t", "in-tree"), prompt_line("x", "/Trees/Feature"));
    test::write(m_home.config() / "Claude" / "git-worktrees.json",
        R"({"worktrees":{"w":{"path":"/trees/feature/","baseRepo":"/Repos/Main"}}})");
    // The folder exists but holds no session, and that is not enough to set has_desktop_sessions.
    fs::create_directories(m_home.config() / "Claude" / "claude-code-sessions");
    SessionIndex index = scan();
    ASSERT_EQ(index.projects.size(), 1u);
    EXPECT_EQ(*index.projects[0].root, "/Repos/Main");
    EXPECT_FALSE(index.has_desktop_sessions);

    // A configured folder that does not exist gives no records, but the worktree file beside it counts.
    test::ScopedEnv configured(
        { { "ORVILAN_CLAUDE_SESSIONS_DIR", (m_home.path() / "custom" / "sessions").string() } });
    // The worktree file is looked for in the parent of the sessions folder: custom/sessions leads
    // to custom/git-worktrees.json.
    test::write(m_home.path() / "custom" / "git-worktrees.json",
        R"({"worktrees":{"w":{"path":"/trees/feature","baseRepo":"/Repos/Other"}}})");
    index = scan();
    EXPECT_EQ(*index.projects[0].root, "/Repos/Other");
    // Takes over from the setting above for the rest of the test, so the default folder and its
    // Main repository are back.
    test::ScopedEnv empty({ { "ORVILAN_CLAUDE_SESSIONS_DIR", "" } });
    EXPECT_EQ(*scan().projects[0].root, "/Repos/Main") << "an empty setting is no setting";
}

TEST_F(ScannerTest, TheWindowAndItsEdges)
{
    // 30 days of 86400 seconds. The edge is inclusive: a file modified exactly then is listed, one
    // a nanosecond older is not.
    const WallTime cutoff = m_now - std::chrono::seconds(2'592'000);
    test::write(transcript("-p", "at-cutoff"), prompt_line("x", "/p"));
    test::set_modified(transcript("-p", "at-cutoff"), cutoff);
    test::write(transcript("-p", "just-before"), prompt_line("x", "/p"));
    test::set_modified(transcript("-p", "just-before"), cutoff - 1ns);
    // Codex folders of the day before the cutoff's day are opened, their old files still left out.
    const fs::path early = day_folder(m_home.codex(), cutoff - 24h) / test::rollout_name(CODEX_A);
    test::write(early, meta_line(CODEX_A, "/p", "main"));
    test::set_modified(early, cutoff + 1s);
    const fs::path old = day_folder(m_home.codex(), cutoff - 24h) / test::rollout_name(CODEX_B);
    test::write(old, meta_line(CODEX_B, "/p", "main"));
    test::set_modified(old, cutoff - 1s);
    // Modified inside the window like the first rollout, yet its folder is three days before the
    // cutoff. The folder's date and the modification time must both pass.
    const fs::path older = day_folder(m_home.codex(), cutoff - 72h) / test::rollout_name(CODEX_C);
    test::write(older, meta_line(CODEX_C, "/p", "main"));
    test::set_modified(older, cutoff + 1s);
    const auto entries = by_id(scan());
    EXPECT_TRUE(entries.contains("at-cutoff"));
    EXPECT_FALSE(entries.contains("just-before"));
    EXPECT_TRUE(entries.contains(CODEX_A));
    EXPECT_FALSE(entries.contains(CODEX_B));
    EXPECT_FALSE(entries.contains(CODEX_C))
        << "folders dated before the day before the cutoff are never opened";
}

// The working folder is read from the tail first; a tail taken by one long line (a large tool result,
// whose start lies before the last 64 KiB) names none, and the head does. The project is then the real
// folder, never the encoded name of the transcript's folder.
TEST_F(ScannerTest, AWorkingFolderPastTheTailComesFromTheHead)
{
    const std::string cwd_line = R"({"cwd":"/first"})"
                                 "\n";
    // Makes text of exactly the given size in bytes: the working folder on the first line and one
    // padded JSON line filling the rest.
    const auto padded = [&](size_t size) {
        const std::string filler = R"({"pad":")";
        const std::string end = "\"}\n";
        return cwd_line + filler + chars(size - cwd_line.size() - filler.size() - end.size(), 'x') + end;
    };
    // 65536 bytes fit the 64 KiB tail exactly, so the first line counts there. With one byte more
    // the tail starts inside the first line, which is dropped, and only the head can supply
    // /first.
    test::write(transcript("-p", "whole"), padded(65536));
    test::write(transcript("-p", "cut"), padded(65537));
    test::write(transcript("-home-me-repo", "big-result"),
        prompt_line("Read the whole log", "/home/me/repo")
            + R"({"type":"user","cwd":"/home/me/repo","message":{"role":"user","content":")"
            + chars(70000, 'x') + R"("}})" + "\n");
    // With no working folder anywhere the transcript's folder still groups it.
    test::write(transcript("-home-me-notes", "bare"), chars(100, 'x', "\n"));
    const SessionIndex index = scan();
    const auto entries = by_id(index);
    EXPECT_EQ(text(entries.at("whole").cwd), "/first");
    EXPECT_EQ(text(entries.at("cut").cwd), "/first");
    EXPECT_EQ(text(entries.at("big-result").cwd), "/home/me/repo");
    std::map<std::string, std::pair<std::string, std::string>> projects;
    for (const ProjectEntry& project : index.projects)
        for (const SessionEntry& session : project.sessions)
            projects[*session.id] = { *project.name, *project.root };
    EXPECT_EQ(projects.at("big-result"), (std::pair<std::string, std::string> { "repo", "/home/me/repo" }));
    EXPECT_EQ(projects.at("cut"), (std::pair<std::string, std::string> { "first", "/first" }));
    EXPECT_EQ(projects.at("bare").first, "-home-me-notes");
}

TEST_F(ScannerTest, RescansReadOnlyWhatChanged)
{
    const fs::path path = transcript("-p", "s");
    test::write(path, prompt_line("First prompt", "/p"));
    EXPECT_EQ(*by_id(scan()).at("s").title, "First prompt");
    // Two scans with nothing changed in between must be equal, whether an entry is read again or
    // remembered.
    EXPECT_EQ(scan(), scan());

    // The summary title is computed once, however the head changes later.
    test::write(path,
        prompt_line("Another head", "/elsewhere")
            + R"({"type":"x","slug":"sluggy"})"
              "\n");
    auto entries = by_id(scan());
    EXPECT_EQ(*entries.at("s").title, "First prompt");
    EXPECT_EQ(text(entries.at("s").slug), "sluggy");
    EXPECT_EQ(text(entries.at("s").cwd), "/elsewhere");
    // A custom title arrives; a later tail without a working folder keeps the one found before.
    test::append(path,
        R"({"type":"custom-title","customTitle":"Renamed"})"
        "\n");
    EXPECT_EQ(*by_id(scan()).at("s").title, "Renamed");
    // The rewritten file has no cwd and no custom title at all, so both values checked below can
    // only come from the earlier scans.
    test::write(path,
        chars(70000, ' ', "\n")
            + R"({"type":"assistant"})"
              "\n");
    entries = by_id(scan());
    EXPECT_EQ(text(entries.at("s").cwd), "/elsewhere");
    EXPECT_EQ(*entries.at("s").title, "Renamed");
    fs::remove(path);
    EXPECT_TRUE(by_id(scan()).empty());

    // Caught before its first prompt, a session is titled from the prompt once it is written.
    test::write(path,
        R"({"type":"summary"})"
        "\n");
    // The path is the one removed above, and Renamed does not return: a scan that misses a file
    // forgets what was known of it. The placeholder is not kept as a computed title, or the prompt
    // appended next could not replace it.
    EXPECT_EQ(*by_id(scan()).at("s").title, "Untitled session");
    test::append(path, prompt_line("Late prompt", "/p"));
    EXPECT_EQ(*by_id(scan()).at("s").title, "Late prompt");
}

TEST_F(ScannerTest, CodexMetadataAndTitlesFollowTheirFiles)
{
    const fs::path path = rollout(CODEX_A);
    // Twenty characters end inside the JSON, as when a scan meets a line that is still being
    // written.
    test::write(path, meta_line(CODEX_A, "/first", "main").substr(0, 20));
    EXPECT_EQ(text(by_id(scan()).at(CODEX_A).cwd), std::nullopt)
        << "listed without metadata while its line is cut";
    test::write(path, meta_line(CODEX_A, "/first", "main"));
    EXPECT_EQ(text(by_id(scan()).at(CODEX_A).cwd), "/first");
    // The added line makes the file larger as well, so it has plainly changed, and /first stays
    // all the same.
    test::write(path, meta_line(CODEX_A, "/second", "main") + "{}\n");
    EXPECT_EQ(text(by_id(scan()).at(CODEX_A).cwd), "/first")
        << "once it has a folder, the first line is not read again";

    const fs::path index = m_home.codex() / "session_index.jsonl";
    test::write(index,
        R"({"id":")" + CODEX_A
            + R"(","thread_name":"One"})"
              "\n");
    EXPECT_EQ(*by_id(scan()).at(CODEX_A).title, "One");
    test::write(index,
        R"({"id":")" + CODEX_A
            + R"(","thread_name":"Two"})"
              "\n");
    // One and Two have the same length, so the size does not show the change. The time set ten
    // seconds ahead does, even where both writes fall on the same file timestamp.
    test::set_age(index, -10s);
    EXPECT_EQ(*by_id(scan()).at(CODEX_A).title, "Two");
    fs::remove(index);
    EXPECT_EQ(*by_id(scan()).at(CODEX_A).title, "Two") << "a deleted index keeps the names last read";
}

TEST_F(ScannerTest, TheMyrdDatabaseComesAndGoes)
{
    EXPECT_TRUE(by_id(scan()).empty());
    {
        // The inner block ends the life of the database object before the scan and before its file
        // is removed.
        test::MyrdDatabase database(m_home.myrd());
        database.add_session("sess_a", -5, ", directory", ", '/w'");
        database.add_session("sess_b", platform::time::unix_time_ms(), ", time_archived", ", 1");
    }
    auto entries = by_id(scan());
    ASSERT_TRUE(entries.contains("sess_b"));
    EXPECT_TRUE(entries.at("sess_b").archived);
    EXPECT_FALSE(entries.contains("sess_a")) << "updated before the window";
    fs::remove(m_home.myrd() / "cli" / "db" / "db.sqlite");
    // Unlike the Codex names, which outlive their index, these sessions go when the database does.
    EXPECT_TRUE(by_id(scan()).empty());
    // A database whose tables lack a column the query reads gives no MYRDcode sessions, and nothing else
    // fails.
    fs::create_directories(m_home.myrd() / "cli" / "db");
    {
        test::MyrdDatabase database(m_home.myrd());
        database.exec("ALTER TABLE session DROP COLUMN task_type");
        database.add_session("sess_c", platform::time::unix_time_ms());
    }
    test::write(transcript("-p", "still"), prompt_line("x", "/p"));
    entries = by_id(scan());
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.contains("still"));
}

TEST_F(ScannerTest, AtMost600NewestAndTiesByAgent)
{
    const WallTime when = m_now - 1h;
    // Each file is one second older than the one before, so s600 is the oldest and the one past
    // the limit of 600. They all lie well inside the window, which leaves the limit as the reason
    // for dropping it.
    for (int index = 0; index < 601; ++index) {
        const fs::path path = transcript("-p", "s" + std::to_string(index));
        test::write(path, "{}\n");
        test::set_modified(path, when - std::chrono::seconds(index));
    }
    auto entries = by_id(scan());
    EXPECT_EQ(entries.size(), 600u);
    EXPECT_FALSE(entries.contains("s600"));

    // With equal times Claude Code comes before Codex, and Codex before MYRDcode: the first of them
    // gives the project its root.
    for (const auto& entry : fs::directory_iterator(m_home.claude_projects() / "-p"))
        fs::remove(entry.path());
    const WallTime tie = m_now - 2h;
    // The spellings /Proj, /proj/ and /PROJ share the key /proj, so the three sessions form one
    // project and its root shows which of them came first.
    test::write(transcript("-p", "claude"), prompt_line("x", "/Proj"));
    test::set_modified(transcript("-p", "claude"), tie);
    test::write(rollout(CODEX_A), meta_line(CODEX_A, "/proj/", "main"));
    test::set_modified(rollout(CODEX_A), tie);
    test::MyrdDatabase database(m_home.myrd());
    // The database takes whole milliseconds, so the tie is rounded down and this row is never
    // newer than the two files.
    database.add_session("sess_t",
        std::chrono::duration_cast<std::chrono::milliseconds>(tie.time_since_epoch()).count(), ", directory",
        ", '/PROJ'");
    SessionIndex index = scan();
    ASSERT_EQ(index.projects.size(), 1u);
    EXPECT_EQ(index.projects[0].sessions.size(), 3u);
    EXPECT_EQ(*index.projects[0].root, "/Proj");
    // Without the Claude Code session the Codex one comes first, and the root changes to its
    // spelling.
    fs::remove(transcript("-p", "claude"));
    index = scan();
    EXPECT_EQ(*index.projects[0].root, "/proj/");
}

TEST(SessionsWorker, SendsTheIndexOnlyWhenItChanged)
{
    // Declared before the worker, so the private home is still there when the worker is destroyed.
    test::FakeHome home;
    Result<SessionsWorker> worker = SessionsWorker::spawn();
    ASSERT_TRUE(worker) << worker.error().text();
    // Leaves time for a scan that nobody asked for to show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(worker->try_recv()) << "no scan before the first watch";
    worker->send({ SessionsCommand::Watch { true } });
    std::optional<SharedIndex> first = test::wait_for([&] { return worker->try_recv(); });
    ASSERT_TRUE(first) << "the first index is sent even when empty";
    EXPECT_TRUE((*first)->projects.empty());

    // Unchanged scans send nothing: the next index seen must be the one with the new session.
    worker->send({ SessionsCommand::Watch { false } });
    worker->send({ SessionsCommand::Watch { true } });
    worker->send({ SessionsCommand::Watch { true } });
    // Placed after the repeated watches: had one of them sent its unchanged, empty index, that
    // would be the next one received and the size check below would fail.
    test::put(home.path() / ".claude" / "projects" / "-p" / "s.jsonl", prompt_line("New work", "/p"));
    worker->send({ SessionsCommand::Watch { true } });
    std::optional<SharedIndex> second = test::wait_for([&] { return worker->try_recv(); });
    ASSERT_TRUE(second);
    ASSERT_EQ((*second)->projects.size(), 1u) << "an unchanged scan was sent";
    EXPECT_EQ(*(*second)->projects[0].sessions[0].title, "New work");
}

} // namespace
} // namespace plan_view::sessions
