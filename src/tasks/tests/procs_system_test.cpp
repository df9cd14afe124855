// Real processes: the /proc snapshot, matching and stopping of child trees started here.
#include "tasks/procs.hpp"

#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <csignal>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace tasks::procs {
namespace {

using namespace std::chrono_literals;

// A process that has ended: gone, or a zombie nobody reaped yet.
bool has_ended(uint32_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty())
        return true;
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size()
        && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// A process that was killed ends as soon as it is scheduled, which on a loaded machine can take seconds.
bool ends(uint32_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<ProcEntry> children_of(const std::vector<ProcEntry>& list, uint32_t parent)
{
    std::vector<ProcEntry> out;
    for (const ProcEntry& entry : list) {
        if (entry.parent == parent)
            out.push_back(entry);
    }
    return out;
}

class ProcsSystemTest : public ::testing::Test {
protected:
    // A shell that names the task's output file and runs two sleeps under a subshell.
    platform::process::Child start_task(std::string_view id)
    {
        std::string output = (m_folder.path() / "tasks" / (std::string(id) + ".output")).string();
        std::filesystem::create_directories(m_folder.path() / "tasks");
        auto child = platform::process::Child::spawn(platform::process::Command {
            .program = "/bin/bash",
            .arguments = { "-c", "( sleep 60 & sleep 61 & wait ) > " + output + " ; echo done >> " + output },
            .standard_output = platform::process::Stdio::Null,
            .standard_error = platform::process::Stdio::Null,
        });
        EXPECT_TRUE(child) << child.error().text();
        return std::move(child.value());
    }

    // The task as its launch record names it: its id and output file.
    TaskSpec task_spec(std::string_view id) const
    {
        return TaskSpec { .id = platform::SharedString(std::string(id)),
            .output_file = (m_folder.path() / "tasks" / (std::string(id) + ".output")).string() };
    }

    // Samples until the task's tree holds both sleeps (the shell needs a moment to fork and exec them).
    std::optional<ProcSample> sample_until(Sampler& sampler, std::string_view id)
    {
        for (int i = 0; i < 200; ++i) {
            Samples samples = sampler.pass(platform::time::Instant::now());
            auto found = samples.find(id);
            if (found != samples.end()
                && std::count_if(found->second.members.begin(), found->second.members.end(),
                       [](const ProcMember& m) { return m.name == "sleep"; })
                    == 2)
                return found->second;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    platform::TempFolder m_folder = platform::TempFolder::create().value();
    std::shared_ptr<ProcessSystem> m_system = system_processes();
};

TEST_F(ProcsSystemTest, SnapshotSeesChildrenWithStableStartTimes)
{
    auto child = start_task("s1");
    // A child caught before or inside its exec shows no shell arguments yet: look again until it does.
    std::vector<ProcEntry> first;
    std::vector<ProcEntry> mine;
    auto entry = mine.end();
    for (int i = 0; i < 200; ++i) {
        first = m_system->snapshot();
        mine = children_of(first, uint32_t(::getpid()));
        entry
            = std::find_if(mine.begin(), mine.end(), [&](auto& e) { return e.pid == uint32_t(child.pid()); });
        if (entry != mine.end() && entry->command_line
            && entry->command_line->find("/tasks/s1.output") != std::string::npos)
            break;
        std::this_thread::sleep_for(10ms);
    }
    auto second = m_system->snapshot();
    ASSERT_NE(entry, mine.end());
    EXPECT_EQ(entry->name, "bash");
    EXPECT_EQ(entry->group, uint32_t(child.pid())) << "the child leads its own group";
    ASSERT_TRUE(entry->command_line);
    EXPECT_NE(entry->command_line->find("/tasks/s1.output"), std::string::npos);
    auto again = children_of(second, uint32_t(::getpid()));
    auto same = std::find_if(again.begin(), again.end(), [&](auto& e) { return e.pid == entry->pid; });
    ASSERT_NE(same, again.end());
    EXPECT_EQ(same->started, entry->started);
    int64_t now_ms = platform::time::unix_time_ms();
    EXPECT_NEAR(double(entry->started), double(windows_time(now_ms)), 10.0 * 10'000'000)
        << "within 10 s of now";
}

TEST_F(ProcsSystemTest, StopsTheWholeTreeOnlyWhenTheRootIsTheConfirmedProcess)
{
    auto child = start_task("s2");
    Sampler sampler(m_system);
    sampler.track({ task_spec("s2") });
    auto sample = sample_until(sampler, "s2");
    ASSERT_TRUE(sample) << "the tree never showed its four processes";
    EXPECT_EQ(sample->root_pid, uint32_t(child.pid()));
    EXPECT_EQ(sample->members.back().name, "bash");
    EXPECT_EQ(sample->members.front().name, "sleep") << "deepest first";

    // A pid whose recorded start time no longer matches is never signalled.
    auto refused
        = sampler.stop(ProcCommand::Stop { task_spec("s2"), sample->root_pid, sample->root_started + 1 });
    EXPECT_EQ(std::get<std::string>(refused.result), refusal_text(StopRefusal::Changed));
    for (const ProcMember& member : sample->members)
        EXPECT_FALSE(has_ended(member.pid)) << member.name << " was touched";

    auto stopped
        = sampler.stop(ProcCommand::Stop { task_spec("s2"), sample->root_pid, sample->root_started });
    ASSERT_TRUE(std::holds_alternative<std::vector<Victim>>(stopped.result))
        << std::get<std::string>(stopped.result);
    // A shell whose children were just signalled may exit before its own turn comes: it then is not a victim.
    const auto& victims = std::get<std::vector<Victim>>(stopped.result);
    EXPECT_LE(victims.size(), sample->members.size());
    EXPECT_EQ(
        std::count_if(victims.begin(), victims.end(), [](const Victim& v) { return v.name == "sleep"; }), 2);
    for (const ProcMember& member : sample->members)
        EXPECT_TRUE(ends(member.pid)) << member.name << " still runs";
}

TEST_F(ProcsSystemTest, TerminateLeavesAProcessWhoseStartTimeDiffers)
{
    auto child = start_task("s3");
    auto list = m_system->snapshot();
    auto entry
        = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.pid == uint32_t(child.pid()); });
    ASSERT_NE(entry, list.end());
    auto none = m_system->terminate({ Victim { "bash", entry->started - 1, entry->pid } });
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(has_ended(entry->pid));
    auto one = m_system->terminate({ Victim { "bash", entry->started, entry->pid } });
    EXPECT_EQ(one.size(), 1u);
    EXPECT_TRUE(ends(entry->pid));
}

TEST_F(ProcsSystemTest, SamplerThreadReportsSamplesAndStops)
{
    auto child = start_task("s4");
    auto sampler = ProcSampler::spawn();
    ASSERT_TRUE(sampler) << sampler.error().text();
    sampler->send(ProcCommand { ProcCommand::Track { { task_spec("s4") } } });
    std::optional<ProcSample> sample;
    for (int i = 0; i < 600 && !sample; ++i) {
        while (auto report = sampler->try_recv()) {
            auto* pass = std::get_if<ProcReport::SamplesPass>(&report->value);
            if (pass && pass->samples.contains("s4")
                && pass->samples.at("s4").members.front().name == "sleep")
                sample = pass->samples.at("s4");
        }
        if (!sample)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(sample) << "no sample within 6 s";
    sampler->send(
        ProcCommand { ProcCommand::Stop { task_spec("s4"), sample->root_pid, sample->root_started } });
    std::optional<ProcReport::Stopped> stopped;
    for (int i = 0; i < 600 && !stopped; ++i) {
        while (auto report = sampler->try_recv()) {
            if (auto* s = std::get_if<ProcReport::Stopped>(&report->value))
                stopped = *s;
        }
        if (!stopped)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(stopped) << "no stop answer within 6 s";
    EXPECT_EQ(stopped->id, "s4");
    EXPECT_TRUE(ends(uint32_t(child.pid())));
}

TEST_F(ProcsSystemTest, MetersThisProcessAsTheSnapshotSeesIt)
{
    const auto own = uint32_t(::getpid());
    std::optional<ProcEntry> alone = m_system->process(own);
    ASSERT_TRUE(alone);
    const std::vector<ProcEntry> list = m_system->snapshot();
    auto listed = std::find_if(list.begin(), list.end(), [&](const ProcEntry& e) { return e.pid == own; });
    ASSERT_NE(listed, list.end());
    EXPECT_EQ(alone->started, listed->started);
    EXPECT_EQ(alone->parent, listed->parent);
    EXPECT_FALSE(m_system->process(0)) << "no such process";

    // Its CPU time to the nanosecond, as the process's own clock counts it, not in clock ticks.
    auto own_clock = [] {
        timespec spent {};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
        return (uint64_t(spent.tv_sec) * 1'000'000'000 + uint64_t(spent.tv_nsec)) / 100;
    };
    const uint64_t clock_before = own_clock();
    std::optional<ProcEntry> timed = m_system->process(own);
    const uint64_t clock_after = own_clock();
    ASSERT_TRUE(timed);
    EXPECT_GE(timed->cpu_time, clock_before);
    EXPECT_LE(timed->cpu_time, clock_after);

    ProcessMeter meter(m_system, own);
    const std::optional<ProcessLoad> first = meter.read(platform::time::Instant::now());
    ASSERT_TRUE(first);
    EXPECT_GT(first->memory, 0u);
    // 300 ms of this process's own CPU time, not of the wall clock: on a loaded machine 300 ms of wall
    // time may bring less than the one clock tick the meter can see.
    const std::clock_t busy_from = std::clock();
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    volatile uint64_t spin = 0;
    while (std::clock() - busy_from < CLOCKS_PER_SEC * 3 / 10 && std::chrono::steady_clock::now() < give_up)
        spin = spin + 1;
    const std::optional<ProcessLoad> second = meter.read(platform::time::Instant::now());
    ASSERT_TRUE(second && second->cpu);
    EXPECT_GT(*second->cpu, 0.f);
}

} // namespace
} // namespace tasks::procs
