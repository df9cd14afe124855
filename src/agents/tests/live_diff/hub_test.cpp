/*
 * Drives a session hub end to end against transcript files in a temporary home and checks the
 * messages its subscribers receive. Most tests write files, start the hub, then pump it until a
 * message reaches the subscriber's queue, so nothing arrives between pumps. Opening a session
 * shows up as Following and then History, and later lines come as Events, which is the order the
 * fixture's helpers insist on. The remaining tests work without a home folder, trim event lists in
 * memory, or run the tailer thread without a hub to see how it behaves when its channel is full.
 */
#include "agents/live_diff/hub.hpp"
#include "agents/tests/live_diff/test_files.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace live_diff::hub {
namespace {

using namespace std::chrono_literals;
using test::append;
using test::prompt_line;
using transcript::SessionEvent;

// A consumer of a hub started in a temporary HOME, pumping as a view's tick would.
class LiveSessionTest : public ::testing::Test {
protected:
    // Call this after writing the files that should be part of the first History; files written
    // later are noticed by the running hub instead.
    void start()
    {
        m_hub.emplace(SessionHub::start());
        // Subscribing before the first pump puts this queue in place for the hub's first messages,
        // so a test sees them one by one.
        m_inbox = m_hub->subscribe();
    }

    /// The next message, pumping every 10 ms; none when nothing came within `limit`.
    std::optional<TailEvent> next(std::chrono::milliseconds limit = 6000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // The pump comes before the deadline check, so even a very short limit gets one full
            // try, and a message that came in during the last sleep is still taken.
            m_hub->pump();
            if (!m_inbox->empty()) {
                TailEvent event = std::move(m_inbox->front());
                m_inbox->pop_front();
                return event;
            }
            // Running out of time is a normal result here: several tests wait a fixed span and
            // expect no message at all.
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

    /// The session the next Following names, after which its History must come; that history.
    std::vector<SessionEvent> expect_following(const std::filesystem::path& transcript)
    {
        const std::optional<TailEvent> following = next();
        EXPECT_TRUE(following && following->is<TailEvent::Following>());
        // EXPECT only records the failure and ASSERT cannot be used in a function that returns a
        // value, so this return keeps the code below from reading an empty optional.
        if (!following || !following->is<TailEvent::Following>())
            return {};
        EXPECT_EQ(following->get<TailEvent::Following>()->summary.path, transcript);
        // Nothing may come between the two messages: a Status or Events here fails the test, even
        // if a History follows it.
        const std::optional<TailEvent> history = next();
        EXPECT_TRUE(history && history->is<TailEvent::History>());
        if (!history || !history->is<TailEvent::History>())
            return {};
        // The events sit behind a shared handle; returning by value copies them, so the result
        // outlives the message.
        return *history->get<TailEvent::History>()->events;
    }

    // The events of the next message, which must be Events; a new Following fails here, so this
    // also proves that the session was not opened afresh.
    std::vector<SessionEvent> expect_events()
    {
        const std::optional<TailEvent> events = next();
        EXPECT_TRUE(events && events->is<TailEvent::Events>());
        if (!events || !events->is<TailEvent::Events>())
            return {};
        return events->get<TailEvent::Events>()->events;
    }

    // Declared first because m_project is built from it, and because members are destroyed in
    // reverse order: the hub is gone before the temporary home is.
    test::ScopedHome m_home;
    std::filesystem::path m_project = m_home.projects() / "-work-app";
    std::optional<SessionHub> m_hub;
    // The queue is shared with the hub, which fills it during a pump; the tests take messages from
    // its front.
    std::shared_ptr<SubscriberQueue> m_inbox;
};

// The text of a prompt, or an empty string for another kind of event, so a wrong kind shows up as
// a failed comparison rather than a null access.
std::string prompt_text(const SessionEvent& event)
{
    const auto* prompt = event.get<SessionEvent::Prompt>();
    return prompt ? prompt->text : std::string();
}

// Starts with no transcript at all: the hub must repeat its status while it waits, then follow the
// first file that appears and drop the status.
TEST_F(LiveSessionTest, WaitsForAFirstTranscript)
{
    start();
    const TailEvent status { TailEvent::Status {
        "No Claude Code sessions under " + m_home.projects().string() } };
    EXPECT_EQ(next(), status);
    EXPECT_EQ(next(), status) << "said again at the next check";
    EXPECT_EQ(m_hub->status(), status.get<TailEvent::Status>()->text);

    const std::filesystem::path transcript = m_project / "s1.jsonl";
    append(transcript, prompt_line("first words"));
    // The age is set after the append, since writing the file would make it new again. An hour is
    // far beyond the ages at which another session may take over, yet with nothing else to follow
    // the file is still picked.
    test::set_age(transcript, 3600s);
    const std::vector<SessionEvent> history = expect_following(transcript);
    ASSERT_EQ(history.size(), 1u) << "followed whatever its age";
    EXPECT_EQ(prompt_text(history[0]), "first words");
    EXPECT_FALSE(m_hub->status());
    EXPECT_EQ(m_hub->following()->title, "first words");
}

// Follows one file through a whole line, half a line and the other half, and checks that each
// prompt is delivered once to both subscribers.
TEST_F(LiveSessionTest, AppendedLinesArriveOnce)
{
    const std::filesystem::path transcript = m_project / "s1.jsonl";
    append(transcript, prompt_line("one"));
    start();
    EXPECT_TRUE(m_inbox->empty()) << "nothing before the first pump";
    // Joins before the first pump, so it gets the same messages as the inbox rather than a summary
    // for a latecomer.
    const std::shared_ptr<SubscriberQueue> other = m_hub->subscribe();
    EXPECT_EQ(expect_following(transcript).size(), 1u);

    append(transcript, prompt_line("two"));
    const std::vector<SessionEvent> appended = expect_events();
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(prompt_text(appended[0]), "two");

    const std::string line = prompt_line("three");
    // The first 30 bytes stop short of the newline, so the tailer has an unfinished record that it
    // must hold until the rest arrives.
    append(transcript, line.substr(0, 30));
    EXPECT_EQ(next(500ms), std::nullopt) << "half a line is kept for later";
    append(transcript, line.substr(30));
    const std::vector<SessionEvent> completed = expect_events();
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(prompt_text(completed[0]), "three");
    // A second delivery of the completed line, or of its first half, would turn up in this wait.
    EXPECT_EQ(next(500ms), std::nullopt);
    // One prompt from the first History plus two appended ones: the hub adds Events to the history
    // it keeps.
    EXPECT_EQ(m_hub->history().size(), 3u);

    // The other consumer never pumped; it got every message once all the same.
    ASSERT_EQ(other->size(), 4u);
    EXPECT_TRUE(other->at(0).is<TailEvent::Following>());
    EXPECT_TRUE(other->at(1).is<TailEvent::History>());
    // The four messages are Following, History, Events for "two" and Events for "three", so index
    // 3 is the completed line; the half line produced none.
    EXPECT_EQ(other->at(3).get<TailEvent::Events>()->events, completed);
}

// Checks that the event list is handed round by handle, and that a list already handed out stays
// as it was when the session grows.
TEST_F(LiveSessionTest, SubscribersShareOneHistoryList)
{
    const std::filesystem::path transcript = m_project / "s1.jsonl";
    append(transcript, prompt_line("one") + prompt_line("two"));
    start();
    const std::shared_ptr<SubscriberQueue> other = m_hub->subscribe();
    // Taking only the Following leaves the History at the front of the inbox, where the next line
    // reads it. This also requires both to arrive in the same pump.
    ASSERT_TRUE(next() && !m_inbox->empty()) << "Following, then History";
    const tailer::SharedEvents read = m_inbox->front().get<TailEvent::History>()->events;
    ASSERT_EQ(read->size(), 2u);
    // Index 1 is the History, behind the Following, both in an untouched queue and in a
    // newcomer's. The handle is returned by value, so it stays valid after a temporary queue is
    // gone.
    auto history_of
        = [](const SubscriberQueue& queue) { return queue.at(1).get<TailEvent::History>()->events; };
    EXPECT_EQ(history_of(*other), read) << "published without a copy";
    EXPECT_EQ(history_of(*m_hub->subscribe()), read) << "newcomers get the list the tailer made";

    // The History is still in the inbox because it was only looked at; left there, it would be
    // taken for the Events expected below.
    m_inbox->clear();
    append(transcript, prompt_line("three"));
    EXPECT_EQ(expect_events().size(), 1u);
    // The append makes the old list out of date: this newcomer gets a list of 3, while the handle
    // in read still shows 2.
    const tailer::SharedEvents grown = history_of(*m_hub->subscribe());
    EXPECT_EQ(grown->size(), 3u);
    EXPECT_EQ(history_of(*m_hub->subscribe()), grown) << "made once for every later newcomer";
    EXPECT_EQ(read->size(), 2u) << "a list handed out never changes";
}

// A TodoWrite call, whose plan record stays in a trimmed history however old; `second` < 0: no time.
std::string todo_line(int index, int second)
{
    // An empty buffer leaves the timestamp key out altogether. Otherwise the piece carries its own
    // trailing comma, so the JSON is valid both ways; second 1343 gives 10:22:23.
    char time[64] = "";
    if (second >= 0)
        std::snprintf(time, sizeof time, R"("timestamp":"2026-01-14T10:%02d:%02d.000Z",)", second / 60 % 60,
            second % 60);
    return std::string(R"({"type":"assistant",)") + time + R"("message":{"id":"m)" + std::to_string(index)
        + R"(","content":[{"type":"tool_use","id":"t)" + std::to_string(index)
        + R"(","name":"TodoWrite","input":{"todos":[]}}]}})"
          "\n";
}

TEST_F(LiveSessionTest, AFollowedSessionsHistoryComesTrimmed)
{
    // More events than the hub keeps, their times out of file order, with plan records among the oldest,
    // in the transcript and a subagent's.
    const std::filesystem::path transcript = m_project / "s1.jsonl";
    // Lines are gathered in memory and written with one append per file, rather than opening a
    // file 30000 times.
    std::string main_lines;
    std::string subagent_lines;
    for (int index = 0; index < 30000; ++index) {
        // The stride scatters the times over an hour: indexes 0 to 6 give seconds 0, 719, 1438,
        // 2157, 2876, 3595 and then 714. File order and time order therefore differ, and a trim
        // that confused them would keep other events.
        const int second = index * 7919 % 3600;
        // Every fifth line goes to the subagent, which makes 24000 main lines and 6000 subagent
        // lines that have to be merged into one history.
        std::string& lines = index % 5 == 4 ? subagent_lines : main_lines;
        // Every 97th line is a plan record, and every third of those has no time, so the merge
        // must also place events without a timestamp.
        lines += index % 97 == 0 ? todo_line(index, index % 3 == 0 ? -1 : second)
                                 : prompt_line("p" + std::to_string(index), second);
    }
    append(transcript, main_lines);
    append(m_project / "s1" / "subagents" / "agent-a.jsonl", subagent_lines);
    tailer::TrackedSession whole(transcript);
    // The expected history is built directly: read both files whole, then trim once. What comes
    // through the hub must match it event for event.
    const std::vector<SessionEvent> kept = trimmed(whole.read_all().events);
    // Guards the test itself: if nothing had been trimmed, the comparisons below would prove
    // little.
    ASSERT_LT(kept.size(), 20000u);
    start();
    const std::vector<SessionEvent> history = expect_following(transcript);
    EXPECT_EQ(history.size(), kept.size()) << "the tailer sends no more than the hub keeps";
    EXPECT_TRUE(history == kept);
    EXPECT_EQ(m_hub->history().size(), kept.size());
}

// A subagent's file that appears after the start belongs to the session already followed, so its
// lines come as Events and not as a new Following.
TEST_F(LiveSessionTest, SubagentEventsArriveMarked)
{
    const std::filesystem::path transcript = m_project / "s1.jsonl";
    append(transcript, prompt_line("main"));
    start();
    expect_following(transcript);
    append(m_project / "s1" / "subagents" / "agent-a.jsonl",
        R"({"type":"assistant","isSidechain":false,"message":{"content":[{"type":"text","text":"done"}]}})"
        "\n");
    const std::vector<SessionEvent> events = expect_events();
    ASSERT_EQ(events.size(), 1u);
    // The line itself says isSidechain false; the mark comes from the file's place under
    // subagents, which outweighs it.
    EXPECT_TRUE(events[0].stamp()->sidechain);
}

// A takeover needs two things at once: the followed session has gone quiet and the other was
// written recently. The three stages below miss the first, then the second, then meet both.
TEST_F(LiveSessionTest, NewerSessionTakesOverAfterTheQuietPeriod)
{
    const std::filesystem::path first = m_project / "s1.jsonl";
    const std::filesystem::path second = m_project / "s2.jsonl";
    append(first, prompt_line("first"));
    start();
    expect_following(first);

    // Both at work: the followed session stays.
    append(second, prompt_line("second"));
    EXPECT_EQ(next(2500ms), std::nullopt);

    // The newest other session was written 11 s ago: too old to take over.
    test::set_age(second, 11s);
    // The order of the two calls matters. Were the first session aged while the second was still
    // fresh, the hub could switch between the calls; aging the second one first leaves no such
    // moment.
    test::set_age(first, 30s);
    EXPECT_EQ(next(2500ms), std::nullopt);

    // Now the followed file is over 30 s old and the other 3 s, so the hub switches and sends the
    // new session's whole history.
    test::set_age(second, 3s);
    const std::vector<SessionEvent> history = expect_following(second);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(prompt_text(history[0]), "second");
}

// A file that gets shorter cannot be read on from the old offset, so the same path must be
// announced again with a new history.
TEST_F(LiveSessionTest, ShrunkTranscriptIsFollowedAfresh)
{
    const std::filesystem::path transcript = m_project / "s1.jsonl";
    append(transcript, prompt_line("one") + prompt_line("two"));
    start();
    EXPECT_EQ(expect_following(transcript).size(), 2u);
    // Cuts exactly at the end of the first line, leaving one complete record and no partial one.
    std::filesystem::resize_file(transcript, prompt_line("one").size());
    const std::vector<SessionEvent> history = expect_following(transcript);
    ASSERT_EQ(history.size(), 1u) << "a fresh history instead of events counted twice";
    EXPECT_EQ(prompt_text(history[0]), "one");
    EXPECT_EQ(m_hub->history().size(), 1u);
}

// Replaced by a longer file (a new inode): a size check alone would read on from the old offset.
TEST_F(LiveSessionTest, ReplacedTranscriptIsFollowedAfresh)
{
    const std::filesystem::path transcript = m_project / "s1.jsonl";
    append(transcript, prompt_line("one"));
    start();
    EXPECT_EQ(expect_following(transcript).size(), 1u);
    const std::filesystem::path replacement = m_project / "s1.jsonl.new";
    append(replacement, prompt_line("first") + prompt_line("second") + prompt_line("third"));
    // The replacement is written in full under another name and then renamed over the transcript,
    // so the tailer cannot catch it half written under the followed path.
    std::filesystem::rename(replacement, transcript);
    const std::vector<SessionEvent> history = expect_following(transcript);
    ASSERT_EQ(history.size(), 3u) << "the new file whole, not its tail past the old offset";
    EXPECT_EQ(prompt_text(history[0]), "first");
    EXPECT_EQ(m_hub->history().size(), 3u);
}

// Goes from following the latest session to a picked one and back, with a listing in between that
// must not disturb either.
TEST_F(LiveSessionTest, CommandsPickAndListSessions)
{
    const std::filesystem::path old_one = m_project / "old.jsonl";
    const std::filesystem::path new_one = m_project / "new.jsonl";
    append(old_one, prompt_line("old"));
    append(new_one, prompt_line("new"));
    // Makes the other file clearly the newest, so the first choice does not depend on two writes a
    // moment apart.
    test::set_age(old_one, 60s);
    start();
    expect_following(new_one);
    EXPECT_TRUE(m_hub->follows_latest());

    m_hub->send(TailCommand { TailCommand::Follow { old_one } });
    // Checked before another pump: send() updates the hub's own record at once, without waiting
    // for the tailer's answer.
    EXPECT_FALSE(m_hub->follows_latest()) << "the hub knows the choice, whoever made it";
    expect_following(old_one);
    // Recreates the case in which the latest session would take over, a quiet followed file and a
    // freshly written other one, to show that a picked session is exempt.
    test::set_age(old_one, 60s);
    append(new_one, prompt_line("newer"));
    EXPECT_EQ(next(2500ms), std::nullopt) << "a picked session stays followed";

    m_hub->send(TailCommand { TailCommand::ListSessions {} });
    const std::optional<TailEvent> listed = next();
    ASSERT_TRUE(listed && listed->is<TailEvent::Sessions>());
    const std::vector<sessions::SessionSummary>& summaries = listed->get<TailEvent::Sessions>()->sessions;
    ASSERT_EQ(summaries.size(), 2u);
    // The newest session is listed first, although the older one is being followed.
    EXPECT_EQ(summaries[0].path, new_one);
    EXPECT_EQ(m_hub->following()->path, old_one) << "a list changes nothing";

    m_hub->send(TailCommand { TailCommand::FollowLatest {} });
    EXPECT_TRUE(m_hub->follows_latest());
    // Going back opens the session again from the beginning, so the history holds both "new" and
    // "newer".
    EXPECT_EQ(expect_following(new_one).size(), 2u);
    m_hub->send(TailCommand { TailCommand::FollowLatest {} });
    EXPECT_EQ(next(1000ms), std::nullopt) << "already following the newest";

    // A newcomer is given the present state only: the Following and the History, not earlier
    // answers to commands.
    const std::shared_ptr<SubscriberQueue> late = m_hub->subscribe();
    ASSERT_EQ(late->size(), 2u) << "the session and its history, not the list";
    EXPECT_TRUE(late->front().is<TailEvent::Following>());
    EXPECT_EQ(late->back().get<TailEvent::History>()->events->size(), 2u);
}

// With no home folder the hub still starts, and pump() and send() can still be called; all it has
// to tell is a status.
TEST(SessionHub, WithoutAHomeSaysSo)
{
    test::ScopedHome home;
    ::unsetenv("HOME");
    SessionHub hub = SessionHub::start();
    hub.pump();
    hub.send(TailCommand { TailCommand::ListSessions {} });
    // Subscribing last means the single message is the status the hub kept, not something
    // published while this queue was listening.
    const std::shared_ptr<SubscriberQueue> queue = hub.subscribe();
    ASSERT_EQ(queue->size(), 1u);
    EXPECT_EQ(queue->front(), (TailEvent { TailEvent::Status { "USERPROFILE is not set" } }));
}

// Publishing must pass over a subscriber that has gone and still reach the one registered after
// it.
TEST(SessionHub, PublishesToLiveSubscribersInOrder)
{
    test::ScopedHome home;
    ::unsetenv("HOME");
    SessionHub hub = SessionHub::start();
    std::shared_ptr<SubscriberQueue> first = hub.subscribe();
    std::shared_ptr<SubscriberQueue> dropped = hub.subscribe();
    std::shared_ptr<SubscriberQueue> last = hub.subscribe();
    // A new queue already holds the hub's current status; it is cleared so that the comparisons
    // below see only the two published messages.
    first->clear();
    last->clear();
    dropped.reset();
    const TailEvent one { TailEvent::Status { "one" } };
    const TailEvent two { TailEvent::Sessions {} };
    hub.publish(one);
    hub.publish(two);
    EXPECT_EQ(*first, (SubscriberQueue { one, two }));
    EXPECT_EQ(*last, (SubscriberQueue { one, two }));
}

// Within a thread every call gives the same hub, and another thread gets its own.
TEST(SessionHub, SharedHubIsOnePerThread)
{
    test::ScopedHome home;
    ::unsetenv("HOME");
    EXPECT_EQ(shared(), shared());
    std::shared_ptr<SessionHub> other;
    // The join makes the result readable here. Holding on to it keeps that hub alive, so its
    // address cannot be reused and the comparison below means something.
    std::thread([&other] { other = shared(); }).join();
    EXPECT_NE(other, shared());
}

// Sets only the kind and the position; the stamp keeps its default.
plan_records::PlanRecord plan_record(plan_records::PlanRecordKind kind, uint64_t position)
{
    return { .kind = std::move(kind), .position = position };
}

// Pins both sides of the limit: 20000 events stay untouched, while one more cuts the list to the
// newest 15000 plus the old plan records worth keeping.
TEST(TrimHistory, KeepsTheNewestAndOldPlanRecords)
{
    using Kind = plan_records::PlanRecordKind;
    // Repeats four kinds of event in turn. Only the PlanAdvance at indexes 0, 4, 8 and so on
    // survives from the old part; ToolDetail and PullRequest are dropped there although they are
    // plan records too. The position holds the index, so survivors can be identified.
    auto history_of = [](size_t size) {
        std::vector<SessionEvent> history;
        for (size_t index = 0; index < size; ++index) {
            const auto shared = transcript::shared_text("x");
            switch (index % 4) {
            case 0:
                history.push_back(SessionEvent::Plan { transcript::Shared<plan_records::PlanRecord>::make(
                    plan_record(Kind { Kind::PlanAdvance {} }, index)) });
                break;
            case 1:
                history.push_back(SessionEvent::Plan { transcript::Shared<plan_records::PlanRecord>::make(
                    plan_record(Kind { Kind::ToolDetail { shared, shared } }, index)) });
                break;
            case 2:
                history.push_back(SessionEvent::Plan { transcript::Shared<plan_records::PlanRecord>::make(
                    plan_record(Kind { Kind::PullRequest { 1, shared } }, index)) });
                break;
            default:
                history.push_back(SessionEvent::Title { std::to_string(index) });
            }
        }
        return history;
    };
    std::vector<SessionEvent> exact = history_of(20000);
    trim_history(exact);
    EXPECT_EQ(exact.size(), 20000u);

    // Size 20001 cuts 5001 events and keeps 1251 of them, 16251 in all; size 25000 cuts 10000 and
    // keeps 2500, 17500 in all.
    for (const size_t size : { size_t(20001), size_t(25000) }) {
        SCOPED_TRACE(size);
        const std::vector<SessionEvent> full = history_of(size);
        std::vector<SessionEvent> trimmed = full;
        trim_history(trimmed);
        const size_t cut = size - 15000;
        // Adding 3 rounds the division up, since index 0 counts: among 5001 events the last
        // PlanAdvance is at 5000, which makes 1251.
        const size_t kept_old = (cut + 3) / 4; // the PlanAdvance records among the first `cut`
        ASSERT_EQ(trimmed.size(), kept_old + 15000);
        for (size_t index = 0; index < kept_old; ++index)
            EXPECT_EQ(trimmed[index].get<SessionEvent::Plan>()->record->position, index * 4);
        // The newest 15000 must be unchanged and in order, whatever their kind.
        EXPECT_TRUE(
            std::equal(trimmed.begin() + std::ptrdiff_t(kept_old), trimmed.end(), full.end() - 15000));
    }
}

// Runs the tailer without a hub, so nothing empties its channel until the test does, and then
// counts what comes out.
TEST(SessionTailer, WaitsForTheHubAndLosesNothing)
{
    const platform::TempFolder folder;
    // The projects folder is not created, so the tailer has nothing to follow and its only message
    // besides the lists is a status.
    Result<tailer::SessionTailer> tailer = tailer::SessionTailer::spawn(
        folder.path() / "projects", TailCommand { TailCommand::FollowLatest {} });
    ASSERT_TRUE(tailer) << tailer.error().text();
    constexpr size_t LISTS = 100;
    for (size_t index = 0; index < LISTS; ++index)
        tailer->send(TailCommand { TailCommand::ListSessions {} });
    // Nobody takes anything until the channel is full; the thread must then wait, not drop or overrun.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The deadline keeps a tailer that stalls early from hanging the test; the assertion after the
    // loop then reports it.
    while (tailer->queued_events() < tailer::SessionTailer::EVENT_CAPACITY
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(tailer->queued_events(), tailer::SessionTailer::EVENT_CAPACITY);
    // Gives the thread time to go past the limit, if it were going to.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(tailer->queued_events(), tailer::SessionTailer::EVENT_CAPACITY)
        << "the thread waits on a full channel";

    size_t statuses = 0;
    size_t lists = 0;
    deadline = std::chrono::steady_clock::now() + 10s;
    // Stops at 101 messages, one status and 100 lists. A second status would take the place of a
    // list and so fail both counts.
    while (statuses + lists < LISTS + 1 && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<TailEvent> event = tailer->try_recv()) {
            // The comparison adds 0 or 1, so each message raises exactly one of the two counters.
            lists += event->is<TailEvent::Sessions>();
            statuses += !event->is<TailEvent::Sessions>();
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(statuses, 1u) << "one status";
    EXPECT_EQ(lists, LISTS) << "every list";
}

// Destroying the handle must end a thread that is blocked because nobody takes its messages.
TEST(SessionTailer, StopsWhileWaitingOnAFullChannel)
{
    const platform::TempFolder folder;
    Result<tailer::SessionTailer> tailer
        = tailer::SessionTailer::spawn(folder.path(), TailCommand { TailCommand::FollowLatest {} });
    ASSERT_TRUE(tailer);
    // Far more answers than the channel holds, as the test above relies on too, so the thread is
    // waiting by the time the handle goes.
    for (int index = 0; index < 100; ++index)
        tailer->send(TailCommand { TailCommand::ListSessions {} });
    std::this_thread::sleep_for(200ms);
    // Dropping the handle frees the thread from its wait and joins it; a fault here hangs the test.
    std::optional<tailer::SessionTailer> owned(std::move(*tailer));
    // The optional lets the destructor run here rather than at the end of the scope, while the
    // folder still exists.
    owned.reset();
}

} // namespace
} // namespace live_diff::hub
