// The lanes worker on a home of its own with live Claude Code, Codex and MYRDcode sessions: driven turn by
// turn at chosen clocks, and for real on the reader thread through the lanes hub.
#include "agents/rarar/lanes_detail.hpp"
#include "agents/rarar/lanes_hub.hpp"

#include "agents/live_diff/tailer.hpp"
#include "agents/reader.hpp"
#include "agents/tests/plan_view/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace rarar::lanes {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using detail::Instant;
using detail::WallTime;

// The rollout's file name, the session index and the session's meta line all use this id, which is
// what ties the title in the index to the rollout. It must stay above `CODEX_META`, which is built
// from it during static initialization.
const std::string CODEX_ID = "019c8a59-e9dd-71f0-9ae3-4079fe9726a9";

// The text goes into the JSON as it is, so it must not contain quotes or backslashes. The last
// part of `cwd` is what the tests expect as the project, "proj", and `gitBranch` as the branch.
std::string claude_prompt(std::string_view text)
{
    return R"({"type":"user","timestamp":"2026-01-14T10:00:00Z","cwd":"/w/proj","gitBranch":"main",)"
           R"("message":{"role":"user","content":")"
        + std::string(text) + "\"}}\n";
}

// Each call makes one complete line, ending in a newline. Tests pass a new message id for an
// appended reply, so it counts as another message and not as more of the first.
std::string claude_reply(std::string_view id)
{
    return R"({"type":"assistant","timestamp":"2026-01-14T10:00:05Z","message":{"id":")" + std::string(id)
        + R"(","role":"assistant","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":5,"output_tokens":7}}})"
          "\n";
}

const std::string CODEX_META = R"({"type":"session_meta","payload":{"id":")" + CODEX_ID
    + R"(","cwd":"/w/codexproj","git":{"branch":"dev"}}})"
      "\n";
const std::string CODEX_DONE
    = R"({"type":"event_msg","timestamp":"2026-01-14T10:00:09Z","payload":{"type":"task_complete"}})"
      "\n";

int64_t unix_ms(WallTime time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Gives a report as one short string, such as "born claude c1", so that whole sequences can be
// compared. Codex lanes carry no id here, so two rollouts in one test would look the same. What is
// neither Claude nor Codex is read as a Myrd key without a check.
std::string describe(const LaneReport& report)
{
    const LaneKey& key = report.key();
    std::string name;
    if (const auto* claude = key.get<LaneKey::Claude>())
        name = "claude " + claude->path.stem().string();
    else if (key.get<LaneKey::Codex>())
        name = "codex";
    else
        name = "myrd " + *key.get<LaneKey::Myrd>()->id;
    if (report.get<LaneReport::Born>())
        return "born " + name;
    if (report.get<LaneReport::Events>())
        return "events " + name;
    return "gone " + name;
}

// Calls the worker directly on the test's thread, with no hub and no reader thread. Reports
// collect in a channel that the test drains, so what one turn sent can be checked exactly.
class LanesWorkerTest : public ::testing::Test {
protected:
    fs::path claude(std::string_view name) const
    {
        return m_home.claude_projects() / "-w-proj" / (std::string(name) + ".jsonl");
    }
    fs::path rollout() const
    {
        return m_home.codex() / "sessions/2026/01/14" / plan_view::test::rollout_name(CODEX_ID);
    }

    // The age sets how long ago the file counts as modified, which decides both whether discovery
    // finds the session and its place in the newest-first order.
    void write_claude(std::string_view name, std::chrono::seconds age)
    {
        plan_view::test::put(claude(name), claude_prompt("Fix the bug") + claude_reply("m1"), age);
    }
    // The title comes only from the index, while the folder and branch come from the rollout's
    // meta line, so a test that sees all three knows that both files were read.
    void write_codex(std::chrono::seconds age)
    {
        plan_view::test::write(m_home.codex() / "session_index.jsonl",
            R"({"id":")" + CODEX_ID
                + R"(","thread_name":"Fix it"})"
                  "\n");
        plan_view::test::put(rollout(), CODEX_META + CODEX_DONE, age);
    }
    // The extra columns and values are appended to SQL lists, so each must begin with a comma and
    // both must name the same number of items. The prompt's message and part are dated 10 and 9 ms
    // before the session's update, so they never look newer than the session itself.
    void write_myrd(std::string_view id, int64_t updated, std::string_view extra_columns = "",
        std::string_view extra_values = "")
    {
        m_myrd.add_session(id, updated, ", directory, title" + std::string(extra_columns),
            ", '/w/myrdproj', 'Myrd task'" + std::string(extra_values));
        m_myrd.add_message("u-" + std::string(id), id, updated - 10,
            R"({"role":"user","semantics":{"kind":"user_prompt"},"contextSnapshot":{"envInfo":{"gitBranch":"feat"}}})");
        m_myrd.add_part("p-" + std::string(id), "u-" + std::string(id), id, updated - 9, updated - 9,
            R"({"type":"text","text":"Please fix it"})");
    }

    // Two clocks go in: the steady one is moved by hand from `m_start`, while the wall clock is
    // the real time. A test can therefore jump minutes ahead for the lane timers without making
    // the files on disk any older; their age has to be set separately.
    std::vector<LaneReport> turn(std::chrono::milliseconds later)
    {
        EXPECT_TRUE(m_worker.turn(m_start + later, std::chrono::system_clock::now()));
        return drain();
    }
    // Stops at the first empty receive, so it never waits. That is enough because the worker sends
    // from this same thread.
    std::vector<LaneReport> drain()
    {
        std::vector<LaneReport> reports;
        while (std::optional<LaneReport> report = m_reports.receiver.try_recv().take())
            reports.push_back(std::move(*report));
        return reports;
    }
    static std::vector<std::string> described(const std::vector<LaneReport>& reports)
    {
        std::vector<std::string> out;
        for (const LaneReport& report : reports)
            out.push_back(describe(report));
        return out;
    }
    // A failed assertion leaves only this helper, not the test that called it.
    void command(LaneCommand command) { ASSERT_TRUE(m_worker.handle(std::move(command))); }

    plan_view::test::FakeHome m_home;
    // The members below depend on this order: the database lives in the home, and the worker is
    // built from the sender and the readers, so all of them must exist before it does.
    plan_view::test::MyrdDatabase m_myrd { m_home.myrd() };
    platform::Channel<LaneReport> m_reports = platform::unbounded_channel<LaneReport>();
    agents::readers::Readers m_readers;
    detail::Worker m_worker { m_reports.sender, m_readers };
    const Instant m_start = Instant::now();
};

TEST_F(LanesWorkerTest, LiveSessionsOfAllThreeAgentsAreBornReadAndGone)
{
    write_claude("c1", 3s);
    write_codex(2s);
    // One second old, against two for the rollout and three for the transcript, which fixes the
    // birth order checked below.
    write_myrd("sess_1", unix_ms(std::chrono::system_clock::now()) - 1000);
    EXPECT_TRUE(turn(0ms).empty()) << "the worker starts inactive";
    command({ LaneCommand::Active { true } });

    const std::vector<LaneReport> births = turn(0ms);
    ASSERT_EQ(
        described(births), (std::vector<std::string> { "born myrd sess_1", "born codex", "born claude c1" }))
        << "newest first";
    const auto meta = [&](size_t index) { return births[index].get<LaneReport::Born>()->meta; };
    // A missing value reads as "-", so a failed comparison shows which of the three fields was
    // absent instead of crashing.
    const auto text = [](const std::optional<SharedText>& value) { return value ? **value : "-"; };
    EXPECT_EQ(text(meta(0).title) + "|" + text(meta(0).project) + "|" + text(meta(0).branch),
        "Myrd task|myrdproj|feat");
    // The title is the index's `thread_name`, and the project is the last part of "/w/codexproj".
    EXPECT_EQ(text(meta(1).title) + "|" + text(meta(1).project) + "|" + text(meta(1).branch),
        "Fix it|codexproj|dev");
    // With no title of its own, the Claude session is named by its first prompt.
    EXPECT_EQ(text(meta(2).title) + "|" + text(meta(2).project) + "|" + text(meta(2).branch),
        "Fix the bug|proj|main");
    for (const LaneReport& born : births)
        EXPECT_FALSE(born.get<LaneReport::Born>()->backlog.empty()) << describe(born);

    EXPECT_TRUE(turn(400ms).empty()) << "nothing new, nothing sent";
    plan_view::test::append(claude("c1"), claude_reply("m2"));
    plan_view::test::append(rollout(), CODEX_DONE);
    const int64_t now = unix_ms(std::chrono::system_clock::now());
    // The new part hangs on the message "u-sess_1" that `write_myrd` added, so the prefix must
    // match the one used there.
    m_myrd.add_part("p-late", "u-sess_1", "sess_1", now, now, R"({"type":"text","text":"More"})");
    EXPECT_EQ(described(turn(800ms)),
        (std::vector<std::string> { "events myrd sess_1", "events codex", "events claude c1" }))
        << "read in birth order";

    // Drained without a turn: going inactive ends the lanes while the command is handled, not at
    // the next turn.
    command({ LaneCommand::Active { false } });
    EXPECT_EQ(described(drain()),
        (std::vector<std::string> { "gone myrd sess_1", "gone codex", "gone claude c1" }));
    command({ LaneCommand::Active { true } });
    const std::vector<LaneReport> again = turn(1000ms);
    ASSERT_EQ(again.size(), 3u) << "born again, with full backlogs";
    // The appends have changed which session is newest, so the Claude birth is looked up by its
    // key and not by position.
    const auto claude_birth = std::find_if(again.begin(), again.end(),
        [](const LaneReport& report) { return report.key().get<LaneKey::Claude>() != nullptr; });
    ASSERT_NE(claude_birth, again.end());
    // The new backlog holds the old one and the single reply "m2" appended in between, which shows
    // that a rebirth reads the session from its start.
    EXPECT_EQ(claude_birth->get<LaneReport::Born>()->backlog.size(),
        births[2].get<LaneReport::Born>()->backlog.size() + 1);
}

TEST_F(LanesWorkerTest, DiscoveryTakesTheLastMinuteNewestFirst)
{
    const WallTime now = std::chrono::system_clock::now();
    plan_view::test::put(claude("exact"), claude_prompt("a"));
    // The minute includes its edge: 60 s old is found, and 1 ms more is not.
    plan_view::test::set_modified(claude("exact"), now - 60s);
    plan_view::test::put(claude("late"), claude_prompt("b"));
    plan_view::test::set_modified(claude("late"), now - 60s - 1ms);
    plan_view::test::put(claude("future"), claude_prompt("c"));
    // A modification time ahead of the clock is not rejected and sorts as the newest.
    plan_view::test::set_modified(claude("future"), now + 1h);
    plan_view::test::put(claude("tie"), claude_prompt("d"));
    // Cut to whole milliseconds because the database stores them so. Otherwise the file would be a
    // fraction newer than "sess_tie" and there would be no tie to settle; with equal times the
    // Claude session comes first.
    plan_view::test::set_modified(claude("tie"), WallTime(std::chrono::milliseconds(unix_ms(now) - 5000)));
    write_myrd("sess_tie", unix_ms(now) - 5000);
    // This session and the archived one are as new as can be, so only their task type and archive
    // time can keep them out.
    write_myrd("sess_child", unix_ms(now), ", task_type", ", 'subagent_child'");
    write_myrd("sess_archived", unix_ms(now), ", time_archived", ", 1");

    std::optional<plan_view::myrd::Connection> connection;
    std::vector<std::string> found;
    // `describe` needs a report, so each key is wrapped in a `Gone`, and `substr(5)` cuts off the
    // leading "gone ".
    for (const detail::Candidate& candidate : detail::discover(connection, now))
        found.push_back(describe(LaneReport { LaneReport::Gone { candidate.key } }).substr(5));
    EXPECT_EQ(
        found, (std::vector<std::string> { "claude future", "claude tie", "myrd sess_tie", "claude exact" }));
    EXPECT_TRUE(connection) << "the database stays open between discoveries";

    // Without the table the next query must fail, and the connection is then dropped instead of
    // being kept for later discoveries.
    m_myrd.exec("DROP TABLE session");
    detail::discover(connection, now);
    EXPECT_FALSE(connection) << "a failed query closes it";
}

TEST_F(LanesWorkerTest, EightLanesAtMostTheNewest)
{
    // Ages run from 10 s for s0 down to 1 s for s9, so the eight newest are s9 to s2, and s1 and
    // s0 find no room.
    for (int i = 0; i < 10; ++i)
        write_claude("s" + std::to_string(i), std::chrono::seconds(10 - i));
    command({ LaneCommand::Active { true } });
    const std::vector<std::string> born = described(turn(0ms));
    EXPECT_EQ(born,
        (std::vector<std::string> { "born claude s9", "born claude s8", "born claude s7", "born claude s6",
            "born claude s5", "born claude s4", "born claude s3", "born claude s2" }));

    // The session hub follows s9 now: its lane goes, and the room it leaves is taken at once.
    m_worker.leave_out(claude("s9"));
    // Ending s9 leaves seven lanes. Of the sessions still waiting, s1 is newer than s0 and takes
    // the place.
    EXPECT_EQ(described(turn(100ms)), (std::vector<std::string> { "gone claude s9", "born claude s1" }))
        << "leaving a session out brings the discovery forward";
    m_worker.leave_out(claude("s9"));
    EXPECT_TRUE(turn(200ms).empty()) << "the same session left out changes nothing";
    // Clearing the exclusion lets s9 in again, but s8 to s1 already fill all eight lanes, and a
    // running lane does not give way to a newer session.
    m_worker.leave_out(std::nullopt);
    m_worker.leave_out(rollout());
    EXPECT_TRUE(turn(300ms).empty()) << "no room yet for the session let in again";
}

TEST_F(LanesWorkerTest, AnExclusionNeverTouchesOtherAgents)
{
    write_codex(1s);
    command({ LaneCommand::Active { true } });
    EXPECT_EQ(described(turn(0ms)), std::vector<std::string> { "born codex" });
    // The path is that of the very rollout being read, yet the lane stays: the exclusion applies
    // to Claude transcripts only.
    m_worker.leave_out(rollout());
    EXPECT_TRUE(turn(100ms).empty());
}

TEST_F(LanesWorkerTest, ASilentLaneEndsAfterFiveMinutes)
{
    write_claude("quiet", 1s);
    command({ LaneCommand::Active { true } });
    EXPECT_EQ(turn(0ms).size(), 1u);
    // Older than the minute discovery looks at, so from here on only the lane's own events keep it
    // alive.
    plan_view::test::set_age(claude("quiet"), 120s);
    EXPECT_TRUE(turn(299s).empty());
    plan_view::test::append(claude("quiet"), claude_reply("m2"));
    // Appending makes the file new again, so its age is set back once more; otherwise discovery
    // would find it.
    plan_view::test::set_age(claude("quiet"), 120s);
    EXPECT_EQ(described(turn(299s + 400ms)), std::vector<std::string> { "events claude quiet" });
    EXPECT_TRUE(turn(598s).empty()) << "an event every 299 s keeps it";
    // The last event came at 299.4 s, so 599.4 s is exactly 300 s later. The lane is due to end,
    // but that is decided only when a discovery runs, which happens by 600 s.
    EXPECT_TRUE(turn(599s + 400ms).empty()) << "300 s without events, but no discovery yet";
    EXPECT_EQ(described(turn(600s)), std::vector<std::string> { "gone claude quiet" });
}

TEST_F(LanesWorkerTest, AFileReadAgainFromItsStartIsBornAgain)
{
    write_claude("c1", 1s);
    write_codex(1s);
    command({ LaneCommand::Active { true } });
    EXPECT_EQ(turn(0ms).size(), 2u);
    // Both files are replaced by shorter ones, so the places reached in the old contents no longer
    // hold. Each lane has to end before it is born again, or a subscriber would mix old events
    // with new.
    plan_view::test::put(claude("c1"), claude_prompt("Shorter"));
    plan_view::test::put(rollout(), CODEX_META);
    const std::vector<LaneReport> reports = turn(400ms);
    EXPECT_EQ(described(reports),
        (std::vector<std::string> { "gone codex", "born codex", "gone claude c1", "born claude c1" }));
    // Asserted before the indexing below, which would otherwise read past the end.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3].get<LaneReport::Born>()->backlog.size(), 1u)
        << "the new file, not the old one twice";
    EXPECT_EQ(**reports[3].get<LaneReport::Born>()->meta.title, "Shorter");
}

TEST_F(LanesWorkerTest, EndsWhenTheHubIsGone)
{
    write_claude("c1", 1s);
    command({ LaneCommand::Active { true } });
    // With the receiver closed, the birth cannot be delivered, and the turn answers false to end
    // the worker. The `turn` helper expects true, so the worker is called directly.
    m_reports.receiver.close();
    EXPECT_FALSE(m_worker.turn(m_start, std::chrono::system_clock::now()));
    EXPECT_FALSE(m_worker.handle({ LaneCommand::Stop {} }));
}

TEST_F(LanesWorkerTest, TheHubRunsTheWorkerWhileSomeoneWatches)
{
    const std::shared_ptr<agents::reader::Host> host = agents::reader::shared();
    // The host is shared by the whole process and may already have jobs, so the worker is
    // recognized by the count rising above this number.
    const size_t jobs_before = host->jobs();
    const auto worker_running = [&] { return host->jobs() > jobs_before; };
    ASSERT_FALSE(worker_running());
    write_claude("c1", 1s);
    write_codex(1s);
    write_myrd("sess_1", unix_ms(std::chrono::system_clock::now()));
    // Built without a factory, so this hub starts the real worker.
    auto hub = std::make_shared<lanes_hub::LanesHub>();
    std::optional<lanes_hub::LaneFeed> feed = hub->subscribe();
    std::vector<std::string> seen;
    // Pumps and collects until at least `count` reports have come since `seen` was last cleared.
    // Clearing it before each wait matters, as older reports would otherwise satisfy the count at
    // once.
    const auto until = [&](size_t count) {
        return plan_view::test::wait_for([&] {
            hub->pump();
            for (const LaneReport& report : feed->take())
                seen.push_back(describe(report));
            return seen.size() >= count;
        });
    };
    ASSERT_TRUE(until(3)) << "three births";
    // Sorted because the three births are checked as a set here; their order is covered by the
    // turn-by-turn tests.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string> { "born claude c1", "born codex", "born myrd sess_1" }));
    EXPECT_TRUE(worker_running());

    seen.clear();
    plan_view::test::append(claude("c1"), claude_reply("m2"));
    ASSERT_TRUE(until(1));
    EXPECT_EQ(seen, std::vector<std::string> { "events claude c1" });
    // The session hub's tailer follows c1 beside the worker: no view tells the lanes, yet its lane goes.
    seen.clear();
    using live_diff::tailer::TailCommand;
    Result<live_diff::tailer::SessionTailer> started = live_diff::tailer::SessionTailer::spawn(
        m_home.claude_projects(), TailCommand { TailCommand::Follow { claude("c1") } });
    ASSERT_TRUE(started) << started.error().text();
    // Held in an optional so that it can be ended before the job count is checked at the end.
    std::optional<live_diff::tailer::SessionTailer> tailer(std::move(*started));
    ASSERT_TRUE(until(1));
    EXPECT_EQ(seen, std::vector<std::string> { "gone claude c1" });
    // Only c1 is left out; the Codex and Myrd lanes go on.
    EXPECT_EQ(hub->live().size(), 2u);
    ASSERT_TRUE(plan_view::test::wait_for([&] { return tailer->queued_events() >= 2; }))
        << "the tailer follows it all the while";

    feed.reset();
    EXPECT_FALSE(hub->running());
    EXPECT_TRUE(hub->live().empty());
    tailer.reset();
    // The worker ends on the reader thread some time after the hub has let it go, so the count has
    // to be waited for.
    EXPECT_TRUE(plan_view::test::wait_for([&] { return !worker_running(); }))
        << "the last subscriber stops it";
}

} // namespace
} // namespace rarar::lanes
