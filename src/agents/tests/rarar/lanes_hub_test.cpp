/*
 * Drives the lanes hub with fake workers: the hub gets a factory that builds each worker from two
 * channels, and the fixture keeps the far ends. A test subscribes, pumps once so that a worker
 * starts, sends reports into that worker's channel, pumps again and takes what reached the feed.
 * Commands the hub sent are read back from the other channel. A report goes to the newest worker,
 * so a pump must have started one before the first report is sent.
 */
#include "agents/rarar/lanes_hub.hpp"

#include "agents/tests/rarar/events.hpp"

#include <gtest/gtest.h>

namespace rarar::lanes_hub {
namespace {

using lanes::LaneCommand;

LaneKey key(const std::string& path)
{
    return LaneKey { LaneKey::Claude { path } };
}

// The backlog events are timed 0, 1, 2 and so on, so `born("/a", 2)` carries events at 0 and 1.
LaneReport born(const std::string& path, size_t events = 1)
{
    std::vector<SessionEvent> backlog;
    for (size_t i = 0; i < events; ++i)
        backlog.push_back(test::activity({ .at = int64_t(i) }));
    return LaneReport { LaneReport::Born { key(path), LaneMeta {}, std::move(backlog) } };
}

/// Workers whose other ends the test holds.
class HubTest : public ::testing::Test {
protected:
    struct Ends {
        platform::Receiver<LaneCommand> commands;
        platform::Sender<LaneReport> reports;
    };

    // The factory runs when the hub starts a worker, not here. It captures the fixture, so hubs
    // made by one fixture, the second one in a test included, add to the same `m_workers`.
    std::shared_ptr<LanesHub> make_hub()
    {
        return std::make_shared<LanesHub>([this]() -> Result<LanesWorker> {
            // Refusing comes before any channel is made, so `m_workers` counts only the workers
            // that really started.
            if (m_refuse)
                return Error("no thread");
            auto [command_sender, command_receiver] = platform::unbounded_channel<LaneCommand>();
            auto [report_sender, report_receiver] = platform::unbounded_channel<LaneReport>();
            m_workers.push_back({ std::move(command_receiver), std::move(report_sender) });
            return LanesWorker(std::move(command_sender), std::move(report_receiver));
        });
    }
    // Takes everything queued for that worker, so a second call shows only what was sent since the
    // first. An index with no worker throws instead of reading past the end.
    std::vector<LaneCommand> commands(size_t worker)
    {
        std::vector<LaneCommand> taken;
        while (std::optional<LaneCommand> command = m_workers.at(worker).commands.try_recv().take())
            taken.push_back(std::move(*command));
        return taken;
    }
    // `back()` needs at least one worker, so a pump must have succeeded before this is called.
    void report(LaneReport report) { m_workers.back().reports.send(std::move(report)); }

    std::vector<Ends> m_workers;
    bool m_refuse = false;
    // Declared last so that it is built after the members its factory uses and destroyed before
    // them.
    std::shared_ptr<LanesHub> m_hub = make_hub();
};

// Reads the path through the Claude key without a check, so it only suits reports made with `key`.
std::vector<std::string> kinds(const std::vector<LaneReport>& reports)
{
    std::vector<std::string> out;
    for (const LaneReport& report : reports) {
        const std::string path = report.key().get<LaneKey::Claude>()->path.string();
        out.push_back((report.get<LaneReport::Born>()            ? "born "
                              : report.get<LaneReport::Events>() ? "events "
                                                                 : "gone ")
            + path);
    }
    return out;
}

TEST_F(HubTest, TheFirstPumpStartsTheWorker)
{
    LaneFeed feed = m_hub->subscribe();
    EXPECT_TRUE(m_workers.empty()) << "subscribing starts nothing";
    m_refuse = true;
    m_hub->pump();
    EXPECT_FALSE(m_hub->running()) << "a worker that cannot start leaves the hub idle";
    m_refuse = false;
    m_hub->pump();
    // One worker after two pumps: the refused attempt left none behind and did not stop the hub
    // from trying again.
    ASSERT_EQ(m_workers.size(), 1u);
    // Nothing tells it which session the session hub follows: the tailer beside it does.
    EXPECT_EQ(commands(0), (std::vector<LaneCommand> { { LaneCommand::Active { true } } }));
    m_hub->pump();
    EXPECT_TRUE(commands(0).empty()) << "started once";
}

TEST_F(HubTest, ReportsReachEverySubscriberAndLateOnesSeeTheLiveLanes)
{
    LaneFeed early = m_hub->subscribe();
    m_hub->pump();
    report(born("/a", 2));
    report(born("/b"));
    report(born("/c"));
    report(LaneReport { LaneReport::Events { key("/a"), { test::activity({ .at = 9 }) } } });
    // Events for a lane that was never born still reach the subscribers, but they create no lane,
    // as the late subscriber below shows.
    report(LaneReport { LaneReport::Events { key("/unknown"), { test::activity({}) } } });
    report(born("/b", 4));
    report(LaneReport { LaneReport::Gone { key("/c") } });
    m_hub->pump();
    EXPECT_EQ(kinds(early.take()),
        (std::vector<std::string> {
            "born /a", "born /b", "born /c", "events /a", "events /unknown", "born /b", "gone /c" }));

    LaneFeed late = m_hub->subscribe();
    const std::vector<LaneReport> caught_up = late.take();
    EXPECT_EQ(kinds(caught_up), (std::vector<std::string> { "born /a", "born /b" }))
        << "a second birth moves its lane last";
    // Two events from the birth and one sent later make 3. For /b the second birth's 4 events
    // replace the first one's single event instead of adding to it.
    EXPECT_EQ(caught_up[0].get<LaneReport::Born>()->backlog.size(), 3u) << "the backlog and later events";
    EXPECT_EQ(caught_up[1].get<LaneReport::Born>()->backlog.size(), 4u);

    report(LaneReport { LaneReport::Gone { key("/a") } });
    m_hub->pump();
    EXPECT_EQ(kinds(early.take()), std::vector<std::string> { "gone /a" });
    EXPECT_EQ(kinds(late.take()), std::vector<std::string> { "gone /a" });
}

TEST_F(HubTest, LongLanesAreTrimmedPastFourThousandEvents)
{
    LaneFeed feed = m_hub->subscribe();
    m_hub->pump();
    // One title and 3,989 activities make 3,990 events. Ten more bring /a to exactly 4,000, while
    // twenty bring /b to 4,010, which is over the limit.
    std::vector<SessionEvent> backlog { test::title("kept") };
    for (int i = 1; i < 3990; ++i)
        backlog.push_back(test::activity({ .at = i }));
    report(LaneReport { LaneReport::Born { key("/a"), LaneMeta {}, backlog } });
    report(LaneReport { LaneReport::Born { key("/b"), LaneMeta {}, backlog } });
    const std::vector<SessionEvent> ten(10, test::activity({ .at = 0 }));
    report(LaneReport { LaneReport::Events { key("/a"), ten } });
    report(LaneReport { LaneReport::Events { key("/b"), ten } });
    report(LaneReport { LaneReport::Events { key("/b"), ten } });
    m_hub->pump();
    ASSERT_EQ(m_hub->live().size(), 2u);
    EXPECT_EQ(m_hub->live()[0].events.size(), 4000u) << "exactly 4,000 stays";
    EXPECT_EQ(m_hub->live()[1].events.size(), 2001u) << "the newest 2,000 and the old title";
    // The title is the oldest event, far outside the newest 2,000, so it is there only because
    // trimming keeps it.
    EXPECT_EQ(m_hub->live()[1].events.front(), test::title("kept"));
}

TEST_F(HubTest, TheLastSubscriberToLeaveStopsTheWorker)
{
    // Optionals let the test end each subscription at a chosen point instead of at the end of the
    // scope.
    std::optional<LaneFeed> first = m_hub->subscribe();
    std::optional<LaneFeed> second = m_hub->subscribe();
    m_hub->pump();
    report(born("/a"));
    m_hub->pump();
    first.reset();
    EXPECT_TRUE(m_hub->running());
    second.reset();
    EXPECT_FALSE(m_hub->running());
    EXPECT_TRUE(m_hub->live().empty());
    // The queue also holds the `Active` command from the start, so only the last command is
    // compared. Emptying it first matters for the next check too, which must meet the closed
    // channel and not a waiting command.
    std::vector<LaneCommand> sent = commands(0);
    EXPECT_EQ(sent.back(), (LaneCommand { LaneCommand::Stop {} }));
    EXPECT_TRUE(m_workers[0].commands.try_recv().is_closed());

    LaneFeed again = m_hub->subscribe();
    EXPECT_TRUE(again.take().empty()) << "the old lanes are forgotten";
    m_hub->pump();
    EXPECT_EQ(m_workers.size(), 2u) << "a new worker, whose births bring fresh backlogs";
}

TEST_F(HubTest, AQueueLostWithoutReleaseGoesAtTheNextPump)
{
    auto other = make_hub();
    LaneFeed feed = m_hub->subscribe();
    m_hub->pump();
    // Assigning over the feed drops the first hub's queue without that hub being told. It finds
    // out only when it next pumps, here with a report to deliver.
    feed = other->subscribe();
    EXPECT_TRUE(m_hub->running()) << "nothing told the hub yet";
    report(born("/a"));
    m_hub->pump();
    EXPECT_FALSE(m_hub->running()) << "its only subscriber was gone";
    EXPECT_TRUE(m_hub->live().empty());
}

TEST(SharedHub, OnePerThread)
{
    EXPECT_EQ(shared(), shared());
}

} // namespace
} // namespace rarar::lanes_hub
