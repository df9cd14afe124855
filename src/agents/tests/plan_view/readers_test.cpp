// The live Codex reader and the rule that lets a live reader leave its session for a newer one.
#include "agents/plan_view/codex_reader.hpp"
#include "agents/plan_view/follow.hpp"
#include "agents/tests/plan_view/support.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace plan_view {
namespace {

namespace fs = std::filesystem;

using codex::CodexCommand;
using codex::CodexReport;
using namespace std::chrono_literals;

// The ids become part of rollout file names, and ID_A also goes into the session index line that
// gives its thread a title.
const std::string ID_A = "019c8a59-e9dd-71f0-9ae3-4079fe9726a9";
const std::string ID_B = "019c8bfe-ec25-79e0-97d7-bda6a9c575ff";
// Each record carries its own newline, so the constants can be written, appended or joined and
// still form whole lines.
const std::string TURN = R"({"type":"event_msg","payload":{"type":"task_started"}})"
                         "\n";
const std::string COMPACTED = R"({"type":"compacted"})"
                              "\n";

TEST(SwitchRule, OnlyAQuietSessionIsLeftAndOnlyForAFreshOne)
{
    struct Case {
        std::chrono::nanoseconds candidate_age;
        std::chrono::nanoseconds quiet;
        bool expected;
    };
    // Both limits are ten seconds and inclusive: a candidate aged exactly 10s beside a session
    // quiet for 10s is taken, while one nanosecond more of age or one less of quiet refuses it. A
    // long quiet does not make up for an old candidate (11s, 1h), and a negative age, a time in
    // the future, counts as fresh.
    const Case cases[] = {
        { 1s, 10s, true },
        { 10s, 10s, true },
        { 10s + 1ns, 60s, false },
        { 11s, 1h, false },
        { -1h, 10s, true },
        { 1s, 3s, false },
        { 1s, 10s - 1ns, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.candidate_age.count() << " ns old, quiet " << c.quiet.count() << " ns");
        EXPECT_EQ(follow::switch_to_newer(c.candidate_age, c.quiet), c.expected);
    }
}

class CodexReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Result<codex::CodexReader> reader = codex::CodexReader::spawn(m_home.path());
        ASSERT_TRUE(reader) << reader.error().text();
        m_reader.emplace(std::move(*reader));
    }

    fs::path rollout(std::string_view day, std::string_view id) const
    {
        return m_home.path() / "sessions" / day / test::rollout_name(id);
    }

    // Polls until a report comes or the limit passes, and then gives nullopt. The full limit is
    // waited out only where silence is expected, so those calls pass shorter ones.
    std::optional<CodexReport> next(std::chrono::milliseconds limit = 5000ms)
    {
        return test::wait_for([this] { return m_reader->try_recv(); }, limit);
    }

    // "following <file> <title>" or the records, described.
    std::vector<std::string> next_described()
    {
        std::optional<CodexReport> report = next();
        if (!report)
            return { "nothing" };
        if (const auto* following = report->get<CodexReport::Following>())
            return { "following " + following->path.filename().string() + " "
                + (following->title ? **following->title : std::string("-")) };
        return test::describe(report->get<CodexReport::Records>()->records);
    }

    // Declared before the reader, so it is destroyed after it and the folder outlives the reader
    // that watches it.
    platform::TempFolder m_home;
    std::optional<codex::CodexReader> m_reader;
};

TEST_F(CodexReaderTest, FollowsTheNewestRolloutAndWhatIsAppended)
{
    m_reader->send({ CodexCommand::Active { true } });
    EXPECT_FALSE(next(300ms)) << "no rollout, no report";
    // Written before the rollout, so that the title is already there when the reader first finds
    // the session.
    test::write(m_home.path() / "session_index.jsonl",
        R"({"id":")" + ID_A
            + R"(","thread_name":"Fix it"})"
              "\n");
    test::write(rollout("2026/01/14", ID_A), TURN);
    EXPECT_EQ(
        next_described(), std::vector<std::string> { "following " + test::rollout_name(ID_A) + " Fix it" });
    EXPECT_EQ(next_described(), std::vector<std::string> { "turn_started(-)" });
    test::append(rollout("2026/01/14", ID_A), COMPACTED + COMPACTED);
    EXPECT_EQ(next_described(), (std::vector<std::string> { "compacted(-)", "compacted(-)" }))
        << "batched in one report";

    // Idle, nothing is read; back to active, what was appended meanwhile comes in one report.
    m_reader->send({ CodexCommand::Active { false } });
    // Gives the reader time to act on the idle command; otherwise the append could still be read
    // as if it were active.
    std::this_thread::sleep_for(100ms);
    test::append(rollout("2026/01/14", ID_A), TURN);
    EXPECT_FALSE(next(700ms));
    m_reader->send({ CodexCommand::Active { true } });
    EXPECT_EQ(next_described(), std::vector<std::string> { "turn_started(-)" });

    // A truncated rollout is announced again before its records, so nothing is applied twice.
    test::write(rollout("2026/01/14", ID_A), COMPACTED);
    EXPECT_EQ(
        next_described(), std::vector<std::string> { "following " + test::rollout_name(ID_A) + " Fix it" });
    EXPECT_EQ(next_described(), std::vector<std::string> { "compacted(-)" });
}

TEST_F(CodexReaderTest, APinnedRolloutStaysUntilUnpinned)
{
    test::write(rollout("2026/01/13", ID_B), COMPACTED);
    // An hour of age makes ID_A the newest, so the unpinned reader picks that one first.
    test::set_age(rollout("2026/01/13", ID_B), 1h);
    test::write(rollout("2026/01/14", ID_A), TURN);
    m_reader->send({ CodexCommand::Active { true } });
    EXPECT_EQ(next_described(), std::vector<std::string> { "following " + test::rollout_name(ID_A) + " -" });
    EXPECT_EQ(next_described(), std::vector<std::string> { "turn_started(-)" });

    m_reader->send({ CodexCommand::Follow { rollout("2026/01/13", ID_B) } });
    EXPECT_EQ(next_described(), std::vector<std::string> { "following " + test::rollout_name(ID_B) + " -" })
        << "an old rollout, followed at once";
    EXPECT_EQ(next_described(), std::vector<std::string> { "compacted(-)" });
    // ID_A is now freshly written while the pinned rollout's file is an hour old, so it is the pin
    // that keeps the reader where it is.
    test::append(rollout("2026/01/14", ID_A), TURN);
    EXPECT_FALSE(next(2500ms)) << "newer rollouts do not take a pinned reader away";

    m_reader->send({ CodexCommand::Follow { std::nullopt } });
    EXPECT_EQ(next_described(), std::vector<std::string> { "following " + test::rollout_name(ID_A) + " -" });
    // Read from the start again: one record from the first write and one appended while the reader
    // was pinned elsewhere.
    EXPECT_EQ(next_described(), (std::vector<std::string> { "turn_started(-)", "turn_started(-)" }))
        << "the newest rollout again, whole";
}

} // namespace
} // namespace plan_view
