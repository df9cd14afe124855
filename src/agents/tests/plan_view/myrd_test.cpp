// MYRDcode's database: its paths, its queries and rows, the session tail and the live reader.
#include "agents/plan_view/myrd.hpp"
#include "agents/plan_view/myrd_reader.hpp"
#include "agents/plan_view/myrd_tail.hpp"
#include "agents/tests/plan_view/support.hpp"
#include "platform/time.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

namespace plan_view::myrd {
namespace {

namespace fs = std::filesystem;

using live_diff::test::chars;
using test::describe;
using namespace std::chrono_literals;

// The home folder is looked for in the order ORVILAN_MYRD_HOME, USERPROFILE, HOME. The checks go
// from the last choice up to the first by setting one more variable each time.
TEST(MyrdPaths, HomeSessionPathsAndPlans)
{
    // All three variables are listed, also those set with setenv further down, so the outcome
    // doesn't depend on the machine's own settings.
    test::ScopedEnv env(
        { { "ORVILAN_MYRD_HOME", "" }, { "USERPROFILE", std::nullopt }, { "HOME", "/home/u" } });
    EXPECT_EQ(myrd_home(), fs::path("/home/u/.myrdcode")) << "an empty setting is ignored";
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(myrd_home(), fs::path("/profile/.myrdcode"));
    ::setenv("ORVILAN_MYRD_HOME", "/myrd", 1);
    EXPECT_EQ(myrd_home(), fs::path("/myrd"));
    EXPECT_EQ(database("/m"), fs::path("/m/cli/db/db.sqlite"));
    EXPECT_EQ(session_path("/m", "sess_1"), fs::path("/m/cli/db/sessions/sess_1"));
    EXPECT_EQ(plan_path("/w", "sess_1"), fs::path("/w/.myrd/plans/plan-sess_1.md"));
    EXPECT_EQ(session_id("/m/cli/db/sessions/sess_1"), "sess_1");
    // Only the folders db/sessions and the prefix "sess_" are required, so this path counts
    // without a "cli" folder. The refusals below break one of these each: another folder,
    // "session_1" without the prefix, and no "db".
    EXPECT_EQ(session_id("/x/db/sessions/sess_"), "sess_") << "folders higher up play no part";
    EXPECT_EQ(session_id("/m/cli/db/other/sess_1"), std::nullopt);
    EXPECT_EQ(session_id("/m/cli/db/sessions/session_1"), std::nullopt);
    EXPECT_EQ(session_id("/m/cli/x/sessions/sess_1"), std::nullopt);
}

// The tests write rows through m_database and read them back through the connection under test.
class MyrdDatabaseTest : public ::testing::Test {
protected:
    // Opens through the function under test, so each caller reads the way the program does.
    Connection connect()
    {
        Result<Connection> connection = open(m_home.path());
        EXPECT_TRUE(connection) << connection.error().text();
        return std::move(*connection);
    }

    platform::TempFolder m_home;
    // Declared after m_home because it is built from that folder's path; members are set up in
    // this order and torn down in reverse.
    test::MyrdDatabase m_database { m_home.path() };
};

TEST_F(MyrdDatabaseTest, OpensReadOnlyAndNeverCreates)
{
    platform::TempFolder empty;
    Result<Connection> missing = open(empty.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "unable to open database file");
    // SQLite creates a missing file if it is opened with its usual flags. Looking for an agent's
    // database must not leave an empty one behind.
    EXPECT_FALSE(fs::exists(database(empty.path())));

    Connection connection = connect();
    char* message = nullptr;
    // The insert has to fail at the connection itself, which shows that it can't change the
    // agent's data.
    EXPECT_NE(sqlite3_exec(
                  connection.handle(), "INSERT INTO session (id) VALUES ('x')", nullptr, nullptr, &message),
        SQLITE_OK);
    // SQLite allocates the message, so it has to be given back with its own function.
    sqlite3_free(message);
    fs::create_directories(empty.path() / "cli" / "db");
    // Opening a named pipe for reading waits until somebody writes to it. The kind of file must be
    // known before that, or the call would hang.
    ASSERT_EQ(::mkfifo(database(empty.path()).c_str(), 0600), 0);
    EXPECT_EQ(open(empty.path()).error().text(), "the database is not a regular file");
    // The pipe has to go first, since writing to it would wait for a reader.
    fs::remove(database(empty.path()));
    test::write(empty.path() / "cli" / "db" / "db.sqlite", "not a database, only text");
    // SQLite looks at the content only when it first needs it, so the failure may come from open
    // or from the first query. Both are accepted.
    Result<Connection> garbage = open(empty.path());
    EXPECT_TRUE(!garbage || !sessions_since(*garbage, 0, 10))
        << "a file that is no database fails at the latest when read";
}

TEST_F(MyrdDatabaseTest, RowsAreReadByTheirRules)
{
    // Odd values on purpose: a folder with a slash at the end, a blank title, a time with a
    // fraction and a text where the archive time belongs. Each is settled for its own column, and
    // the row stays.
    m_database.exec(
        "INSERT INTO session VALUES ('s1', NULL, '/w/app/', '   ', 'main', 1000, 1700000000000.7, 'x')");
    m_database.exec(
        "INSERT INTO session VALUES ('s2', 's1', NULL, ' Long\n title ', 'subagent_child', 5, 10, 20)");
    Connection connection = connect();
    Result<std::vector<MyrdSession>> sessions = sessions_since(connection, 0, 600);
    ASSERT_TRUE(sessions) << sessions.error().text();
    ASSERT_EQ(sessions->size(), 2u);
    const MyrdSession& first = (*sessions)[0];
    EXPECT_EQ(*first.id, "s1");
    EXPECT_EQ(first.updated, 1700000000000) << "a real truncated toward zero";
    EXPECT_FALSE(first.archived) << "text is no time";
    EXPECT_FALSE(first.title) << "a blank title is none";
    const MyrdSession& second = (*sessions)[1];
    EXPECT_EQ(**second.title, "Long title");
    EXPECT_TRUE(second.subagent_child);
    EXPECT_TRUE(second.archived);
    EXPECT_EQ(**second.parent_id, "s1");
    // The mark 11 leaves out s2, which was updated at 10.
    EXPECT_EQ(sessions_since(connection, 11, 600)->size(), 1u);
    // Here the limit does the cutting, with both rows recent enough.
    EXPECT_EQ(sessions_since(connection, 0, 1)->size(), 1u);

    const model::SessionInfo info = session_info(first, live_diff::transcript::shared_text("main"));
    // The project is the last folder of the path, found in spite of the closing slash. Without a
    // folder, as for s2, there is no project.
    EXPECT_EQ(**info.project, "app");
    EXPECT_EQ(**info.cwd, "/w/app/");
    EXPECT_EQ(info.started, 1000);
    EXPECT_EQ(session_info(second, std::nullopt).project, std::nullopt);

    // X'37' is a blob and not text. The two good rows don't help: both functions report failure
    // instead of leaving the bad row out.
    m_database.exec("INSERT INTO session (id, time_updated) VALUES (X'37', 5)");
    EXPECT_FALSE(sessions_since(connection, 0, 600)) << "an id that is no text fails the whole query";
    EXPECT_FALSE(newest_session(connection));
}

// The newest session is the latest one that has no parent and is not archived. "child" at 50 and
// "archived" at 40 are both later than "top" at 30, yet "top" is chosen.
TEST_F(MyrdDatabaseTest, NewestSessionBranchesAndChildren)
{
    m_database.add_session("old", 10);
    m_database.add_session("child", 50, ", parent_id", ", 'old'");
    m_database.add_session("archived", 40, ", time_archived", ", 1");
    m_database.add_session("top", 30);
    m_database.add_message("m1", "top", 1, R"({"contextSnapshot":{"envInfo":{"gitBranch":"  feat/x  "}}})");
    // The newer message names no branch, so the answer has to come from the older one, and it
    // comes without the spaces around it.
    m_database.add_message("m2", "top", 2, R"({"role":"user"})");
    Connection connection = connect();
    EXPECT_EQ(*(*newest_session(connection))->id, "top");
    EXPECT_EQ(**session_branch(connection, "top"), "feat/x");
    EXPECT_EQ(session_branch(connection, "old"), std::nullopt);
    EXPECT_EQ(*child_ids(connection, "old"), std::vector<std::string> { "child" });
    // A missing row is no error: the query succeeds and its result is empty.
    EXPECT_EQ(*session_row(connection, "missing"), std::nullopt);
}

TEST_F(MyrdDatabaseTest, MessagesAndPartsSinceTheirMarks)
{
    m_database.add_message("m1", "s", 5, R"({"role":"assistant","modelID":"","tokens":{"reasoning":9}})");
    // Usage is cleaned count by count. The input of -5 becomes 0 and 2.9 becomes 2, so the input
    // total is 0 + 3 read + 4 written = 7. The model is found under "model" here, not in a modelID
    // at the top.
    m_database.add_message("m2", "s", 6,
        R"({"role":"user","semantics":{"kind":"user_prompt"},"model":{"modelID":"m-2"},)"
        R"("tokens":{"input":-5,"output":2.9,"cache":{"read":3,"write":4}}})");
    m_database.add_message(
        "m3", "t", 7, R"({"role":"user","contextSnapshot":{"envInfo":{"gitBranch":"   "}}})");
    // The JSON around the letters takes 16 characters, 13 before and 3 after, so the result has
    // exactly the length asked for.
    const auto todos_of
        = [](size_t length) { return R"([{"content":")" + chars(length - 16, 'x') + R"("}])"; };
    const std::string todos = todos_of(65536);
    ASSERT_EQ(todos.size(), 65536u);
    m_database.add_part(
        "p1", "m1", "s", 1, 1, R"({"type":"tool","state":{"input":{"todos":)" + todos + "}}}");
    // One character over the limit. The part itself must still be returned, only without its
    // checklist.
    m_database.add_part(
        "p2", "m1", "s", 2, 2, R"({"type":"tool","state":{"input":{"todos":)" + todos_of(65537) + "}}}");
    m_database.add_part(
        "p3", "m1", "s", 3, 3, R"({"type":"tool","state":{"input":{"run_in_background":true}}})");
    Connection connection = connect();
    // One query can serve several sessions, and m3 belongs to the second.
    const std::vector<std::string> both { "s", "t" };
    Result<std::vector<MessageRow>> messages = messages_since(connection, both, 0);
    ASSERT_TRUE(messages) << messages.error().text();
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_FALSE((*messages)[0].usage) << "reasoning tokens alone are no usage";
    EXPECT_FALSE((*messages)[0].model);
    EXPECT_TRUE((*messages)[0].assistant);
    const MessageRow& prompt = (*messages)[1];
    EXPECT_TRUE(prompt.user_prompt);
    EXPECT_EQ(prompt.model, "m-2");
    ASSERT_TRUE(prompt.usage);
    EXPECT_EQ(prompt.usage->input, 0u) << "a negative count is none";
    EXPECT_EQ(prompt.usage->output, 2u);
    EXPECT_EQ(prompt.usage->input_total, 7u);
    EXPECT_FALSE((*messages)[2].branch) << "a blank branch is none";
    // The mark is inclusive: m2 at 6 is returned and m1 at 5 is not. Rows written in the same
    // millisecond as the last read are thus not lost.
    EXPECT_EQ(messages_since(connection, std::vector<std::string> { "s" }, 6)->size(), 1u);

    Result<std::vector<PartRow>> parts = parts_since(connection, std::vector<std::string> { "s" }, 0);
    ASSERT_TRUE(parts) << parts.error().text();
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_TRUE((*parts)[0].todos) << "65,536 characters are read";
    EXPECT_FALSE((*parts)[1].todos) << "65,537 are not";
    EXPECT_TRUE((*parts)[2].run_in_background);
}

// The tail keeps its marks between reads, so each read() gives only what is new since the one
// before. The order of the calls within a test matters for that reason.
class MyrdTailTest : public ::testing::Test {
protected:
    std::vector<std::string> read() { return describe(m_tail.read_new()); }

    // Adds a tool part whose call id is "call-" and the part id, the name under which it shows in
    // the expected events. The state is spliced in raw and must be complete JSON.
    void tool(std::string_view id, std::string_view message, std::string_view session, int64_t created,
        int64_t updated, std::string_view tool, std::string_view state)
    {
        m_database.add_part(id, message, session, created, updated,
            R"({"type":"tool","tool":")" + std::string(tool) + R"(","callID":"call-)" + std::string(id)
                + R"(","state":)" + std::string(state) + "}");
    }

    platform::TempFolder m_home;
    platform::TempFolder m_work;
    test::MyrdDatabase m_database { m_home.path() };
    // Last of the members, so that the database is already there when the tail is built.
    MyrdTail m_tail { m_home.path(), "sess_1" };
};

TEST_F(MyrdTailTest, TranslatesWhatChangedAndOnlyOnce)
{
    // The folder stored here is what stamp() must return as cwd at the end of the test.
    m_database.add_session(
        "sess_1", 100, ", directory, title", ", " + test::sql_text(m_work.path().string()) + ", 'First'");
    m_database.add_message("u1", "sess_1", 10,
        R"({"role":"user","semantics":{"kind":"user_prompt"},"contextSnapshot":{"envInfo":{"gitBranch":"feat"}}})");
    // These tokens belong to the message, so each activity of its parts shows usage 5/1.
    m_database.add_message(
        "a1", "sess_1", 20, R"({"role":"assistant","modelID":"m","tokens":{"input":5,"output":1}})");
    m_database.add_part("p1", "u1", "sess_1", 11, 11, R"({"type":"text","text":"Please   fix it"})");
    // A command written by the client and not typed as a prompt: the part gives no event.
    m_database.add_part(
        "p2", "u1", "sess_1", 12, 12, R"({"type":"text","text":"<command-name>/clear</command-name>"})");
    // The start inside the part, 19, is preferred to the row's own creation time, 21.
    m_database.add_part(
        "p3", "a1", "sess_1", 21, 21, R"({"type":"reasoning","text":"Thinking hard","time":{"start":19}})");
    tool("p4", "a1", "sess_1", 22, 22, "Bash",
        R"({"status":"running","input":{"command":"  make test  ","description":"Run tests"},"time":{"start":23}})");
    // No times in the state, so the row's stand in: created 24 for the activity and updated 25 for
    // the end.
    tool("p5", "a1", "sess_1", 24, 25, "read", R"({"status":"completed","input":{"file_path":"/a/b"}})");
    tool("p6", "a1", "sess_1", 26, 27, "bash", R"({"status":"cancelled","input":{"command":"ls"}})");
    // This part and the next lack what a translation needs, a type or a state, and are passed over
    // without stopping the read.
    m_database.add_part("p7", "a1", "sess_1", 28, 28, "{}");
    m_database.add_part("p8", "a1", "sess_1", 29, 29, R"({"type":"tool","tool":"Read"})");
    EXPECT_EQ(read(),
        (std::vector<std::string> {
            "title(First)",
            "prompt(Please fix it,11)",
            "activity(THINKING,-,-,19,usage 5/1,thought Thinking hard)",
            "activity(RUNNING,Bash,call-p4,23,usage 5/1)",
            "plan(detail Run tests,22,23)",
            "shell(make test,Run tests,foreground,23)",
            "activity(USING TOOLS,read,call-p5,24,usage 5/1)",
            "done(call-p5,25)",
            "activity(USING TOOLS,bash,call-p6,26,usage 5/1)",
            "activity(ERROR,bash,call-p6,27,usage 5/1)",
        }))
        << "shell commands only for the exact tool names";
    EXPECT_TRUE(read().empty()) << "rows at the marks are read again, but not translated again";

    // The open tool call ends later; the title changes; a newer turn finishes.
    tool("p4", "a1", "sess_1", 22, 40, "Bash",
        R"({"status":"completed","input":{"command":"make test"},"time":{"start":23,"end":39}})");
    // Part p4 was written again under its id with a later update, which makes it new to the tail.
    // Its start was reported before, so only the end follows, at 39 from the state and not 40 from
    // the row.
    m_database.exec("UPDATE session SET title = 'Second', time_updated = 200 WHERE id = 'sess_1'");
    m_database.add_message("a2", "sess_1", 50, R"({"role":"assistant"})");
    // The message a2 has no tokens, so the 7/3 of this step is what its activities can draw on.
    m_database.add_part("p9", "a2", "sess_1", 51, 51,
        R"({"type":"step-finish","reason":"stop","tokens":{"input":7,"output":3}})");
    m_database.add_part("p10", "a2", "sess_1", 52, 52, R"({"type":"text","text":"Done."})");
    EXPECT_EQ(read(),
        (std::vector<std::string> {
            "title(Second)",
            "done(call-p4,39)",
            "activity(RESPONDING,-,-,51,usage 7/3,end)",
            "activity(RESPONDING,-,-,52)",
        }))
        << "a step's usage goes to the first activity without its own, once";
    // The branch was given only by the first user message and still holds after the later reads.
    const live_diff::transcript::Stamp stamp = m_tail.stamp(1, false);
    EXPECT_EQ(stamp.git_branch, "feat");
    EXPECT_EQ(stamp.cwd, m_work.path().string());
}

TEST_F(MyrdTailTest, ChildSessionsAndPlanDocuments)
{
    m_database.add_session("sess_1", 100, ", directory", ", " + test::sql_text(m_work.path().string()));
    m_database.add_message("a1", "sess_1", 10, R"({"role":"assistant"})");
    // Leaving plan mode gives a plan event even when no plan file exists; the path is then shown
    // as "-".
    tool("p1", "a1", "sess_1", 11, 11, "ExitPlanMode", R"({"status":"running"})");
    EXPECT_TRUE(m_tail.info());
    EXPECT_EQ(read(),
        (std::vector<std::string> { "activity(PLANNING,ExitPlanMode,call-p1,11)", "plan(exit -,11,11)" }))
        << "no plan document yet, and no title event after info()";

    // The plan is stored under the id of the parent session. The child's exit below must point to
    // this file and not to one named after the child.
    test::write(plan_path(m_work.path(), "sess_1"), "# Plan\n");
    m_database.add_session("sess_kid", 100, ", parent_id", ", 'sess_1'");
    m_database.add_message("k1", "sess_kid", 30, R"({"role":"assistant","tokens":{"input":1}})");
    tool("p2", "k1", "sess_kid", 31, 31, "ExitPlanMode", R"({"status":"running"})");
    m_database.add_part(
        "p3", "k1", "sess_kid", 32, 32, R"({"type":"step-finish","reason":"stop","tokens":{"input":8}})");
    // Just over the 2 s between two searches for children. With a shorter wait the read could miss
    // the new session altogether.
    std::this_thread::sleep_for(2100ms);
    const std::string plan = plan_path(m_work.path(), "sess_1").string();
    // What comes from the child is marked "sub". The step's own 8 input tokens appear nowhere,
    // since the message already has usage 1/0.
    EXPECT_EQ(read(),
        (std::vector<std::string> {
            "activity(PLANNING,ExitPlanMode,call-p2,31,sub,usage 1/0)",
            "plan(other,31,31,sub)",
            "plan(exit " + plan + ",31,31,sub)",
            "activity(RESPONDING,-,-,32,sub,usage 1/0,end)",
        }))
        << "children are found every 2 s; their usage is never pending for the session's own activities";
}

TEST_F(MyrdTailTest, AnUnreadableDatabaseGivesNothingAndIsOpenedAgain)
{
    m_database.add_session("sess_1", 100);
    m_database.add_message("a1", "sess_1", 10, R"({"role":"assistant"})");
    m_database.add_part("p1", "a1", "sess_1", 11, 11, R"({"type":"text","text":"hi"})");
    // Without the table the query fails, which stands for any database that can't be read at the
    // moment.
    m_database.exec("ALTER TABLE part RENAME TO part_gone");
    EXPECT_TRUE(read().empty());
    // A writer holding the database: the read gives up after the busy time-out instead of waiting.
    m_database.exec("ALTER TABLE part_gone RENAME TO part");
    // The lock is held by this same thread, so it can't be released while read() runs. Waiting
    // without a limit would hang the test.
    m_database.exec("BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(read().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    m_database.exec("COMMIT");
    // The part is reported now, so the failed reads before did not move the marks past it.
    EXPECT_EQ(read(), std::vector<std::string> { "activity(RESPONDING,-,-,11)" });
}

// Runs the reader as the program does, with commands sent in and reports polled out. The reports
// are expected in a fixed order, so every check takes the next one.
TEST(MyrdReader, FollowsTheNewestTopLevelSessionOrThePinnedOne)
{
    platform::TempFolder home;
    const int64_t now = platform::time::unix_time_ms();
    {
        // The inner block closes the writing connection before the reader starts.
        test::MyrdDatabase database(home.path());
        database.add_session("sess_old", now - 60'000, ", title", ", 'Old'");
        database.add_session("sess_new", now - 50'000, ", title", ", 'New'");
        // This session and the next are the most recent by time, but one is archived and the other
        // has a parent, so neither may be followed unasked.
        database.add_session("sess_archived", now, ", time_archived", ", 1");
        database.add_session("sess_child", now, ", parent_id", ", 'sess_new'");
        database.add_message("a1", "sess_new", 1, R"({"role":"assistant"})");
        database.add_part("p1", "a1", "sess_new", 2, 2, R"({"type":"text","text":"hi"})");
    }
    Result<MyrdReader> reader = MyrdReader::spawn(home.path());
    ASSERT_TRUE(reader) << reader.error().text();
    reader->send({ MyrdCommand::Active { true } });
    // Reports arrive at a time of the reader's choosing, so the test polls until one is there.
    std::optional<MyrdReport> following = test::wait_for([&] { return reader->try_recv(); });
    ASSERT_TRUE(following);
    ASSERT_TRUE(following->get<MyrdReport::Following>());
    EXPECT_EQ(**following->get<MyrdReport::Following>()->info.title, "New");
    EXPECT_EQ(following->get<MyrdReport::Following>()->path, session_path(home.path(), "sess_new"));
    // The session is announced first and its events come after, so a receiver knows whose they
    // are.
    std::optional<MyrdReport> events = test::wait_for([&] { return reader->try_recv(); });
    ASSERT_TRUE(events && events->get<MyrdReport::Events>());
    EXPECT_EQ(describe(events->get<MyrdReport::Events>()->events),
        std::vector<std::string> { "activity(RESPONDING,-,-,2)" });

    // A pin outranks the rules for choosing: even an archived session is followed when it is
    // named. It has no messages, so no events come between this report and the next.
    reader->send({ MyrdCommand::Follow { "sess_archived" } });
    std::optional<MyrdReport> pinned = test::wait_for([&] { return reader->try_recv(); });
    ASSERT_TRUE(pinned && pinned->get<MyrdReport::Following>());
    EXPECT_EQ(**pinned->get<MyrdReport::Following>()->info.id, "sess_archived");
    // No id takes the pin away, and the choice of the newest session applies again.
    reader->send({ MyrdCommand::Follow { std::nullopt } });
    std::optional<MyrdReport> latest = test::wait_for([&] { return reader->try_recv(); });
    ASSERT_TRUE(latest && latest->get<MyrdReport::Following>());
    EXPECT_EQ(**latest->get<MyrdReport::Following>()->info.id, "sess_new")
        << "back to the newest, however old";
}

} // namespace
} // namespace plan_view::myrd
