#include "agents/plan_view/sessions.hpp"
#include "memory_view/hub.hpp"

#include <gtest/gtest.h>

namespace memory_view::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using live_diff::transcript::shared_text;
using scan::MemoryCommand;
using scan::MemoryFile;
using scan::MemoryIndex;

/// A hub whose worker is a pair of channels the test holds, and whose sessions the test sets.
class HubTest : public ::testing::Test {
protected:
    HubTest()
        : m_hub([this] { return m_sessions; }, [this] { return start(); })
    {
    }

    Result<scan::MemoryWorker> start()
    {
        ++m_starts;
        if (m_refuse_start)
            return Error("no thread");
        auto [command_sender, command_receiver] = platform::unbounded_channel<MemoryCommand>();
        auto [index_sender, index_receiver] = platform::unbounded_channel<scan::SharedIndex>();
        m_commands.emplace(std::move(command_receiver));
        m_indexes.emplace(std::move(index_sender));
        return scan::MemoryWorker(std::move(command_sender), std::move(index_receiver));
    }

    /// What the worker was sent since the last call, as text.
    std::vector<std::string> sent()
    {
        std::vector<std::string> lines;
        if (!m_commands)
            return lines;
        while (auto command = m_commands->try_recv().take()) {
            if (const auto* active = std::get_if<MemoryCommand::Active>(&command->value))
                lines.push_back(active->active ? "active" : "idle");
            else if (const auto* projects = std::get_if<MemoryCommand::Projects>(&command->value)) {
                std::string line = "projects";
                for (const fs::path& root : projects->roots)
                    line += " " + root.string();
                lines.push_back(line);
            } else
                lines.push_back("stop");
        }
        return lines;
    }

    void set_projects(std::initializer_list<std::string> roots)
    {
        auto sessions = std::make_shared<plan_view::sessions::SessionIndex>();
        for (const std::string& root : roots)
            sessions->projects.push_back(plan_view::sessions::ProjectEntry { .key = shared_text(root),
                .name = shared_text(root),
                .root = shared_text(root),
                .latest = {},
                .sessions = {} });
        m_sessions = std::move(sessions);
    }

    static scan::SharedIndex index_of(std::vector<std::pair<std::string, WallTime>> files)
    {
        auto index = std::make_shared<MemoryIndex>();
        for (auto& [path, modified] : files)
            index->files.push_back(MemoryFile { .path = path, .modified = modified });
        return index;
    }
    void deliver(scan::SharedIndex index) { m_indexes->send(std::move(index)); }

    std::shared_ptr<const plan_view::sessions::SessionIndex> m_sessions;
    bool m_refuse_start = false;
    int m_starts = 0;
    std::optional<platform::Receiver<MemoryCommand>> m_commands;
    std::optional<platform::Sender<scan::SharedIndex>> m_indexes;
    MemoryHub m_hub;
    const Instant m_now = std::chrono::steady_clock::now() + 10h;
    const WallTime m_wall = std::chrono::system_clock::now();
};

TEST_F(HubTest, StartsTheWorkerWithTheFirstLeaseAndIdlesItWithTheLast)
{
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(m_starts, 0) << "no lease, no worker";
    set_projects({ "/w/b", "relative/c", "/w/a", "/w/b" });
    std::optional<Lease> lease = m_hub.lease();
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(m_starts, 1);
    EXPECT_EQ(sent(), (std::vector<std::string> { "active", "projects /w/a /w/b" }));
    std::optional<Lease> second = m_hub.lease();
    lease.reset();
    m_hub.pump_at(m_now, m_wall);
    EXPECT_TRUE(sent().empty()) << "one lease is still held";
    second.reset();
    m_hub.pump_at(m_now, m_wall);
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(sent(), std::vector<std::string> { "idle" });
    set_projects({ "/w/z" });
    deliver(index_of({ { "/w/a/CLAUDE.md", m_wall } }));
    m_hub.pump_at(m_now, m_wall);
    EXPECT_TRUE(sent().empty()) << "an idle hub neither syncs projects nor takes indexes";
    EXPECT_EQ(m_hub.generation(), 0U);
    lease = m_hub.lease();
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(m_starts, 1) << "the idle worker is kept";
    EXPECT_EQ(sent(), (std::vector<std::string> { "active", "projects /w/z" }));
    EXPECT_EQ(m_hub.generation(), 1U);
}

TEST_F(HubTest, SendsNoProjectsWhileThereAreNone)
{
    const Lease lease = m_hub.lease();
    m_hub.pump_at(m_now, m_wall);
    set_projects({});
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(sent(), std::vector<std::string> { "active" });
}

TEST_F(HubTest, RetriesAFailedStartOnlyAfterTheLeasesCameBack)
{
    m_refuse_start = true;
    std::optional<Lease> lease = m_hub.lease();
    set_projects({ "/w/a" });
    m_hub.pump_at(m_now, m_wall);
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(m_starts, 1);
    EXPECT_FALSE(m_hub.has_worker());
    EXPECT_EQ(m_hub.projects(), std::vector<fs::path> { "/w/a" });
    lease.reset();
    m_hub.pump_at(m_now, m_wall);
    m_refuse_start = false;
    lease = m_hub.lease();
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(m_starts, 2);
    EXPECT_EQ(sent(), std::vector<std::string> { "active" }) << "the projects were stored before";
}

TEST_F(HubTest, TakesOnlyTheNewestIndexOncePerArrival)
{
    const Lease lease = m_hub.lease();
    m_hub.pump_at(m_now, m_wall);
    deliver(index_of({ { "/a.md", m_wall } }));
    deliver(index_of({ { "/b.md", m_wall } }));
    const scan::SharedIndex newest = index_of({ { "/c.md", m_wall } });
    deliver(newest);
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(m_hub.index(), newest);
    EXPECT_EQ(m_hub.generation(), 1U);
    // A second surface pumping in the same refresh finds nothing new.
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(m_hub.index(), newest);
    EXPECT_EQ(m_hub.generation(), 1U);
}

TEST_F(HubTest, ShowsRecentEditsAsFresh)
{
    const Lease lease = m_hub.lease();
    m_hub.pump_at(m_now, m_wall);
    deliver(index_of({ { "/recent.md", m_wall - 10min }, { "/old.md", m_wall - 2h },
        { "/edge.md", m_wall - 1h }, { "/future.md", m_wall + 1min } }));
    m_hub.pump_at(m_now, m_wall);
    EXPECT_EQ(m_hub.fresh_at("/recent.md", m_now), std::optional(Instant::duration(10min)));
    EXPECT_FALSE(m_hub.fresh_at("/old.md", m_now));
    EXPECT_FALSE(m_hub.fresh_at("/edge.md", m_now));
    EXPECT_FALSE(m_hub.last_change()) << "the first index notes no change";
    EXPECT_EQ(m_hub.fresh_at("/recent.md", m_now + 49min), std::optional(Instant::duration(59min)));
    EXPECT_FALSE(m_hub.fresh_at("/recent.md", m_now + 50min)) << "exactly an hour old";

    // Later indexes: new and re-dated files are fresh from the pump that saw them.
    const Instant later = m_now + 5min;
    deliver(
        index_of({ { "/recent.md", m_wall - 10min }, { "/old.md", m_wall }, { "/new.md", m_wall - 3h } }));
    m_hub.pump_at(later, m_wall);
    EXPECT_EQ(m_hub.fresh_at("/recent.md", later), std::optional(Instant::duration(15min)));
    EXPECT_EQ(m_hub.fresh_at("/old.md", later), std::optional(Instant::duration(0)));
    EXPECT_EQ(m_hub.fresh_at("/new.md", later + 30s), std::optional(Instant::duration(30s)));
    EXPECT_EQ(m_hub.last_change(), later);

    // A second edit restarts the file's age; an hour after it the file is no longer fresh.
    const Instant again = later + 20min;
    deliver(index_of(
        { { "/recent.md", m_wall - 10min }, { "/old.md", m_wall + 1s }, { "/new.md", m_wall - 3h } }));
    m_hub.pump_at(again, m_wall);
    EXPECT_EQ(m_hub.fresh_at("/old.md", again + 1min), std::optional(Instant::duration(1min)));
    EXPECT_FALSE(m_hub.fresh_at("/old.md", again + 1h));
    EXPECT_EQ(m_hub.fresh_at("/old.md", again + 1h - 1ns), std::optional(Instant::duration(1h - 1ns)));
}

TEST_F(HubTest, PendingFocusKeepsTheLatestPath)
{
    m_hub.set_pending_focus("/a.md");
    m_hub.set_pending_focus("/b.md");
    EXPECT_EQ(m_hub.take_pending_focus(), fs::path("/b.md"));
    EXPECT_FALSE(m_hub.take_pending_focus());
}

TEST(HubLease, CountsDownOnceAndNeverBelowZero)
{
    auto counter = std::make_shared<size_t>(0);
    {
        Lease first(counter);
        Lease moved(std::move(first));
        EXPECT_EQ(*counter, 1U);
        Lease other(counter);
        other = std::move(moved);
        EXPECT_EQ(*counter, 1U);
    }
    EXPECT_EQ(*counter, 0U);
}

TEST(SharedHub, IsOnePerThread)
{
    MemoryHub* here = &shared();
    EXPECT_EQ(&shared(), here);
    MemoryHub* there = nullptr;
    std::thread([&] { there = &shared(); }).join();
    EXPECT_NE(there, here);
}

} // namespace
} // namespace memory_view::hub
