// What the lanes worker costs while nothing happens: 20 sessions of the three agents were touched in the last
// minute and stay quiet, so the worker tails eight, lists them all every 2 s and finds nothing new every
// 400 ms.
#include "agents/rarar/lanes_detail.hpp"
#include "agents/rarar/lanes_hub.hpp"

#include "platform/temp_folder.hpp"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace lanes = rarar::lanes;

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string claude_session(int index)
{
    std::string text = R"({"type":"user","timestamp":"2026-01-14T10:00:00Z","cwd":"/w/proj)"
        + std::to_string(index)
        + R"(","gitBranch":"main","message":{"role":"user","content":"Fix the bug"}})"
          "\n";
    for (int reply = 0; reply < 200; ++reply)
        text += R"({"type":"assistant","timestamp":"2026-01-14T10:00:05Z","message":{"id":"m)"
            + std::to_string(reply) + R"(","role":"assistant","content":[{"type":"tool_use","id":"t)"
            + std::to_string(reply)
            + R"(","name":"Read","input":{"file_path":"/w/a.rs"}}],"usage":{"input_tokens":5,"output_tokens":7}}})"
              "\n";
    return text;
}

std::string codex_id(int index)
{
    char id[40];
    std::snprintf(id, sizeof id, "019c8a59-e9dd-71f0-9ae3-%012d", index);
    return id;
}

void exec(sqlite3* db, const std::string& sql)
{
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

/// A home with 12 Claude Code sessions, 4 Codex rollouts and 4 MYRDcode sessions, all touched just now.
class QuietHome {
public:
    QuietHome()
    {
        const fs::path home = m_folder.path();
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::setenv("CODEX_HOME", (home / "codex").c_str(), 1);
        ::setenv("ORVILAN_MYRD_HOME", (home / "myrd").c_str(), 1);
        for (int index = 0; index < 12; ++index)
            write(home / ".claude/projects/-w-proj" / ("session-" + std::to_string(index) + ".jsonl"),
                claude_session(index));
        for (int index = 0; index < 4; ++index)
            write(home / "codex/sessions/2026/01/14"
                    / ("rollout-2026-01-14T10-00-00-" + codex_id(index) + ".jsonl"),
                R"({"type":"session_meta","payload":{"id":")" + codex_id(index)
                    + R"(","cwd":"/w/c"}})"
                      "\n");
        const fs::path database = home / "myrd/cli/db/db.sqlite";
        fs::create_directories(database.parent_path());
        sqlite3* db = nullptr;
        sqlite3_open(database.c_str(), &db);
        exec(db,
            "CREATE TABLE session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, title TEXT, "
            "task_type "
            "TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER)");
        exec(db,
            "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated "
            "INTEGER, data TEXT)");
        exec(db,
            "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, "
            "time_updated INTEGER, sequence INTEGER, data TEXT)");
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                             .count();
        for (int index = 0; index < 4; ++index)
            exec(db,
                "INSERT INTO session (id, directory, title, time_created, time_updated) VALUES ('sess_"
                    + std::to_string(index) + "', '/w/m', 'Task', " + std::to_string(now) + ", "
                    + std::to_string(now) + ")");
        sqlite3_close(db);
    }

private:
    platform::TempFolder m_folder;
};

double cpu_seconds()
{
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// One discovery: three listings and a query, every 2 s.
void lanes_discovery(benchmark::State& state)
{
    const QuietHome home;
    std::optional<plan_view::myrd::Connection> connection;
    for (auto _ : state) {
        auto candidates = lanes::detail::discover(connection, std::chrono::system_clock::now());
        benchmark::DoNotOptimize(candidates.data());
    }
}
BENCHMARK(lanes_discovery)->Unit(benchmark::kMicrosecond);

// One read of the eight tailed sessions that finds nothing, every 400 ms.
void lanes_quiet_read(benchmark::State& state)
{
    const QuietHome home;
    auto channel = platform::unbounded_channel<lanes::LaneReport>();
    agents::readers::Readers readers;
    lanes::detail::Worker worker(channel.sender, readers);
    worker.handle({ lanes::LaneCommand::Active { true } });
    const lanes::detail::Instant start = lanes::detail::Instant::now();
    worker.turn(start, std::chrono::system_clock::now());
    for (auto _ : state) {
        // Within a second of the discovery, so that only the read runs.
        worker.turn(start + std::chrono::milliseconds(400), std::chrono::system_clock::now());
    }
}
BENCHMARK(lanes_quiet_read)->Unit(benchmark::kMicrosecond);

// The worker on the reader thread, watched for 3 s: the process's processor time over the wall time, in
// percent of one core (the UI thread only sleeps meanwhile).
void lanes_idle_thread(benchmark::State& state)
{
    const QuietHome home;
    for (auto _ : state) {
        auto hub = std::make_shared<rarar::lanes_hub::LanesHub>();
        std::optional<rarar::lanes_hub::LaneFeed> feed = hub->subscribe();
        hub->pump();
        // Let the births pass before measuring the quiet.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        hub->pump();
        feed->take();
        const double cpu_before = cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = cpu_seconds() - cpu_before;
        const double wall
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        state.counters["core_percent"] = 100.0 * cpu / wall;
        feed.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}
BENCHMARK(lanes_idle_thread)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
