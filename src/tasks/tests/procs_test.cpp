/*
 * Checks task matching, tree walking, stopping and metering against process lists built by hand,
 * so the tests start and signal no real process. The helpers build entries, the matching tests
 * hand these straight to match_roots, and the Sampler and ProcessMeter tests put them into a
 * FakeSystem and edit its list between calls. Readings get their time as an argument, so the
 * expected CPU shares are exact numbers and not measurements.
 */
#include "tasks/procs.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace tasks::procs {
namespace {

using tasks::testing::FakeSystem;

// Unix time in milliseconds; windows_time turns it into the unit that process start times use.
constexpr int64_t LAUNCH_MS = 1'700'000'000'000;
// One second in the 100 ns units of start times and CPU times, so SECOND / 10 is 100 ms.
constexpr uint64_t SECOND = 10'000'000;

// Group, command line, arguments, CPU time and memory keep their defaults; a test that depends on
// one sets it afterwards.
ProcEntry process(uint32_t pid, uint32_t parent, std::string name, uint64_t started = windows_time(LAUNCH_MS))
{
    return ProcEntry { .name = std::move(name), .started = started, .pid = pid, .parent = parent };
}

// The command goes between the single quotes unescaped, so it must not contain one itself.
ProcEntry eval_shell(uint32_t pid, uint32_t parent, std::string_view command, uint64_t started)
{
    ProcEntry entry = process(pid, parent, "bash", started);
    entry.arguments
        = { "/bin/bash", "-c", "source ~/.snapshot && eval '" + std::string(command) + "' < /dev/null" };
    // Joined without quoting: only `arguments` still holds the script as one piece.
    entry.command_line = entry.arguments[0] + " " + entry.arguments[1] + " " + entry.arguments[2];
    return entry;
}

// A spec carries its command only as this hash, so a shell matches when the text taken from its
// eval hashes to the same value.
uint64_t hash(std::string_view command)
{
    return live_diff::transcript::fnv1a64(command);
}

// Keeps the order of the entries, so comparing the result also checks that children come before
// parents.
std::vector<uint32_t> pids(const std::vector<ProcEntry>& entries)
{
    std::vector<uint32_t> out;
    for (const ProcEntry& entry : entries)
        out.push_back(entry.pid);
    return out;
}

// Both decoys stand ahead of the right shell in the list: 40 names the same file name in another
// session's folder, and 42 names the very file but is no shell. Position therefore cannot explain
// the answer 41.
TEST(MatchRoots, OutputFileNamedByAShellOfThisSessionOnly)
{
    const std::string own_file = "/tmp/claude-1000/proj/session-a/tasks/b7.output";
    ProcEntry other_session = process(40, 1, "bash");
    other_session.command_line = "bash -c make > /tmp/claude-1000/proj/session-b/tasks/b7.output";
    ProcEntry shell = process(41, 1, "bash");
    shell.command_line = "bash -c make > " + own_file;
    ProcEntry other = process(42, 1, "make");
    other.command_line = "make " + own_file;
    const TaskSpec spec { .id = "b7", .output_file = own_file };
    EXPECT_EQ(match_roots({ other_session, other, shell }, { spec }).at("b7"), 41u);
    EXPECT_TRUE(match_roots({ other_session }, { spec }).empty())
        << "another session's task of the same id is not this one";
    EXPECT_TRUE(match_roots({ shell }, { TaskSpec { .id = "b7" } }).empty())
        << "without its output file a task is matched by its command only";
}

// The folder must match exactly while the file name may differ in case: B7.OUTPUT passes, /TMP/S
// does not. A plain substring search would not do, since /x/tmp/s/tasks/b7.output contains the
// whole path and must still be refused. The file must also be the id plus .output, inside a folder
// called tasks.
TEST(NamesOutputFile, TheTasksOwnFileInItsTasksFolder)
{
    struct Case {
        std::string_view name, command_line, output_file, id;
        bool named;
    };
    const Case cases[] = {
        { "the file", "sh -c 'x > /tmp/s/tasks/b7.output'", "/tmp/s/tasks/b7.output", "b7", true },
        { "its name in other case", "sh -c 'x > /tmp/s/tasks/B7.OUTPUT'", "/tmp/s/tasks/b7.output", "B7",
            true },
        { "backslashes", "cmd /c x > C:\\tmp\\tasks\\B7.output", "C:\\tmp\\tasks\\b7.output", "b7", true },
        { "another session's folder", "sh -c 'x > /tmp/t/tasks/b7.output'", "/tmp/s/tasks/b7.output", "b7",
            false },
        { "a folder that only ends like it", "sh -c 'x > /x/tmp/s/tasks/b7.output'", "/tmp/s/tasks/b7.output",
            "b7", false },
        { "its folder in other case", "sh -c 'x > /TMP/S/tasks/b7.output'", "/tmp/s/tasks/b7.output", "b7",
            false },
        { "a longer id", "sh -c 'x > /tmp/s/tasks/b77.output'", "/tmp/s/tasks/b77.output", "b7", false },
        { "a file not named after the task", "sh -c 'x > /tmp/s/tasks/x.output'", "/tmp/s/tasks/x.output",
            "b7", false },
        { "not a tasks folder", "sh -c 'x > /tmp/s/out/b7.output'", "/tmp/s/out/b7.output", "b7", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names_output_file(c.command_line, c.output_file, c.id), c.named);
    }
}

TEST(MatchRoots, EvalShellClosestToItsLaunchWins)
{
    const uint64_t launch = windows_time(LAUNCH_MS);
    // Shell 11 starts exactly at the launch and shell 10 starts 100 ms earlier, so closeness alone
    // would pick 11. It is passed over because its parent runs the same command.
    std::vector<ProcEntry> list = {
        eval_shell(10, 1, "npm test", launch - SECOND / 10),
        eval_shell(11, 10, "npm test", launch), // nested: its parent runs the same command
        eval_shell(20, 1, "npm test", launch + SECOND),
    };
    TaskSpec first { .command_hash = hash("npm test"), .launched_at = LAUNCH_MS, .id = "first" };
    // 1000 ms after the first launch is exactly when shell 20 starts; shell 10 is 1.1 s away.
    TaskSpec second { .command_hash = hash("npm test"), .launched_at = LAUNCH_MS + 1000, .id = "second" };
    auto roots = match_roots(list, { first, second });
    EXPECT_EQ(roots.at("first"), 10u) << "the outer shell, not the nested one";
    EXPECT_EQ(roots.at("second"), 20u) << "claimed shells are skipped";
}

// Both ends of the window are inclusive. It closes 5 s after the launch and opens 65 s before it,
// or 5 s before the command when that time is known. With a command 20 s before the launch, a
// start 25 s before the launch fits and 26 s does not, though 26 s would fit the wider window.
TEST(MatchRoots, StartMustLieInTheLaunchWindow)
{
    struct Case {
        std::string_view name;
        std::optional<int64_t> commanded_at;
        int64_t started_ms;
        bool matched;
    };
    const Case cases[] = {
        { "65 s before the launch", std::nullopt, LAUNCH_MS - 65'000, true },
        { "66 s before the launch", std::nullopt, LAUNCH_MS - 66'000, false },
        { "5 s after the launch", std::nullopt, LAUNCH_MS + 5'000, true },
        { "6 s after the launch", std::nullopt, LAUNCH_MS + 6'000, false },
        { "5 s before the command", LAUNCH_MS - 20'000, LAUNCH_MS - 25'000, true },
        { "6 s before the command", LAUNCH_MS - 20'000, LAUNCH_MS - 26'000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskSpec spec {
            .command_hash = hash("ls"), .commanded_at = c.commanded_at, .launched_at = LAUNCH_MS, .id = "t"
        };
        auto roots = match_roots({ eval_shell(7, 1, "ls", windows_time(c.started_ms)) }, { spec });
        EXPECT_EQ(roots.contains("t"), c.matched);
    }
    // Without a launch time there is no window to test, so even an equal hash gives no match.
    TaskSpec no_time { .command_hash = hash("ls"), .id = "t" };
    EXPECT_TRUE(match_roots({ eval_shell(7, 1, "ls", windows_time(LAUNCH_MS)) }, { no_time }).empty());
}

// Both processes name the output file in the same command line, so the refusal of the first comes
// from what the process is and not from what it was told to run.
TEST(MatchRoots, ProtectedRootIsDropped)
{
    ProcEntry claude = process(5, 1, "claude");
    claude.command_line = "sh /tmp/tasks/t.output";
    ProcEntry shell = process(6, 1, "sh");
    shell.command_line = "sh /tmp/tasks/t.output";
    EXPECT_TRUE(
        match_roots({ claude }, { TaskSpec { .id = "t", .output_file = "/tmp/tasks/t.output" } }).empty())
        << "not a shell";
    EXPECT_FALSE(is_protected(shell));
    EXPECT_TRUE(is_protected(process(1, 0, "Orvilan-Desktop")));
}

// The command is what stands between the opening eval quote and a closing quote followed by either
// < /dev/null or && pwd -P. Without such an ending there is no result, rather than a guess at the
// rest. Inside the text, the shell's five-character spelling of a single quote becomes one quote
// again.
TEST(BashEvalCommand, TakesTheEvalTextOfTheScript)
{
    struct Case {
        std::string_view name, script;
        std::optional<std::string> command;
    };
    const Case cases[] = {
        { "dev null end", "eval 'echo hi' < /dev/null && pwd -P >| /tmp/cwd", "echo hi" },
        { "pwd end only", "eval 'echo hi' && pwd -P", "echo hi" },
        { "quoted single quote", "eval 'echo '\"'\"'a b'\"'\"'' < /dev/null", "echo 'a b'" },
        { "no eval", "echo hi < /dev/null", std::nullopt },
        { "no end marker", "eval 'echo hi'", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            bash_eval_command(std::vector<std::string> { "bash", "-c", std::string(c.script) }), c.command);
    }
    EXPECT_EQ(bash_eval_command(std::vector<std::string> { "bash", "-c" }), std::nullopt);
    // This overload gets one unsplit command line, with the script inside double quotes.
    EXPECT_EQ(bash_eval_command(std::string_view(R"(bash.exe -c "eval 'ls' < /dev/null")")), "ls");
}

TEST(SplitCommandLine, FollowsTheQuotingRules)
{
    using Args = std::vector<std::string>;
    struct Case {
        std::string_view text;
        Args arguments;
    };
    const Case cases[] = {
        { R"(  a  b)", { "a", "b" } },
        { R"("a b" c)", { "a b", "c" } },
        { R"(a\\\"b)", { R"(a\"b)" } },
        { R"(a\\"b c")", { R"(a\b c)" } },
        { R"(a\b)", { R"(a\b)" } },
        { R"("say ""hi""")", { R"(say "hi")" } },
        { R"("")", { "" } },
        { "a\u3000b", { "a", "b" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_command_line(c.text), c.arguments);
    }
}

TEST(Tree, WalksChildrenDeepestFirstAndAdoptsGroupOrphans)
{
    const uint64_t t = windows_time(LAUNCH_MS);
    auto in_group = [](ProcEntry entry, uint32_t group) {
        entry.group = group;
        return entry;
    };
    std::vector<ProcEntry> list = {
        in_group(process(100, 1, "bash", t), 100),
        in_group(process(101, 100, "make", t + 1), 100),
        in_group(process(102, 101, "cc", t + 2), 100),
        process(103, 100, "stale", t - 1), // started before its parent: the parent pid was reused
        in_group(process(104, 1, "orphan", t + 3), 100), // reparented, still in the group
        in_group(process(105, 104, "orphan-child", t + 4), 100),
        in_group(process(106, 1, "claude", t + 5), 100),
        in_group(process(107, 1, "elsewhere", t + 5), 50),
    };
    EXPECT_EQ(pids(tree(list, 100)), (std::vector<uint32_t> { 105, 104, 102, 101, 100 }));
    EXPECT_TRUE(tree(list, 999).empty());

    // Process 104 still carries group 100, but that proves kinship only while the root leads the
    // group, so 104 and its child drop out.
    list[0].group = 1; // the root does not lead its group: no adoption
    EXPECT_EQ(pids(tree(list, 100)), (std::vector<uint32_t> { 102, 101, 100 }));
}

// Has neither hash nor launch time, so its root can be found only through the output file.
const TaskSpec TASK_T1 { .id = "t1", .output_file = "/tmp/tasks/t1.output" };

class SamplerTest : public ::testing::Test {
protected:
    // Builds the tree 100, 101 and below that 102 and 3. It replaces the whole list, so a test may
    // call it again for a fresh start, but it leaves the fake's other fields alone.
    void SetUp() override
    {
        ProcEntry root = process(100, 1, "bash", windows_time(LAUNCH_MS));
        root.command_line = "bash -c 'make > /tmp/tasks/t1.output'";
        root.group = 100;
        // Tests change entries by position: index 2 is the root and index 3 is make. Add new
        // entries at the end.
        system->list = { process(1, 0, "init", 0), process(2, 1, "orvilan-desktop", 1), root,
            process(101, 100, "make", root.started + 1), process(102, 101, "claude", root.started + 2),
            process(3, 101, "lowpid", root.started + 3) };
    }

    ProcCommand::Stop stop_of(uint32_t pid, uint64_t started)
    {
        return ProcCommand::Stop { TASK_T1, pid, started };
    }

    // Must stay declared before the sampler, whose initializer uses it.
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    Sampler sampler { system };
};

TEST_F(SamplerTest, SamplesTreeWithCpuShareOfTheMachine)
{
    platform::time::Instant start = platform::time::Instant::now();
    ASSERT_TRUE(sampler.track({ TASK_T1, TaskSpec { .id = "none" } }));
    Samples first = sampler.pass(start);
    ASSERT_EQ(first.size(), 1u);
    const ProcSample& sample = first.at("t1");
    EXPECT_EQ(sample.root_pid, 100u);
    // Sampling counts claude and pid 3 as well, although a stop spares them.
    EXPECT_EQ(sample.members.size(), 4u);
    EXPECT_EQ(sample.cpu, 0.f) << "no previous pass";

    // The time goes to the child and not to the root, so the share must be summed over the tree: 1
    // s of CPU in 1 s on two cores is 50.
    system->list[3].cpu_time += SECOND; // make: one second of CPU
    system->list[2].memory = 1000;
    Samples second = sampler.pass(start + std::chrono::seconds(1));
    EXPECT_FLOAT_EQ(second.at("t1").cpu, 50.f) << "one busy core of two";
    EXPECT_EQ(second.at("t1").memory, 1000u);

    // Tracking nothing drops the task's earlier readings. Had they survived, the extra second of
    // CPU below would show as 50 again.
    sampler.track({});
    system->list[3].cpu_time += SECOND;
    sampler.track({ TASK_T1 });
    EXPECT_EQ(sampler.pass(start + std::chrono::seconds(2)).at("t1").cpu, 0.f)
        << "the baseline was forgotten";
}

TEST_F(SamplerTest, StopsTheConfirmedTreeDeepestFirstSparingProtected)
{
    // Neither track nor pass ran before this: the task, pid and start time in the command are
    // enough for a stop.
    auto stopped = sampler.stop(stop_of(100, system->list[2].started));
    ASSERT_EQ(system->terminated.size(), 1u);
    std::vector<uint32_t> victims;
    for (const Victim& victim : system->terminated[0])
        victims.push_back(victim.pid);
    EXPECT_EQ(victims, (std::vector<uint32_t> { 101, 100 })) << "not claude, not pid 3";
    EXPECT_EQ(std::get<std::vector<Victim>>(stopped.result).size(), 2u);
}

TEST_F(SamplerTest, RefusesWhatItMustNotTouch)
{
    struct Case {
        std::string_view name;
        std::function<void(FakeSystem&)> change;
        uint64_t started_delta;
        StopRefusal refusal;
    };
    // In the last case this program is pid 101, a child of the root, so stopping the tree would
    // end the program itself.
    const Case cases[] = {
        { "reused pid: another start time", [](FakeSystem&) {}, 1, StopRefusal::Changed },
        { "empty process list", [](FakeSystem& s) { s.list.clear(); }, 0, StopRefusal::NotFound },
        { "root is this program's ancestor", [](FakeSystem& s) { s.own = 101; }, 0, StopRefusal::Protected },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is built once for all cases, and a case may empty the list or move `own`.
        // Both are reset before the next change is applied.
        SetUp();
        system->own = 2;
        c.change(*system);
        system->terminated.clear();
        auto stopped = sampler.stop(stop_of(100, windows_time(LAUNCH_MS) + c.started_delta));
        EXPECT_EQ(std::get<std::string>(stopped.result), refusal_text(c.refusal));
        EXPECT_TRUE(system->terminated.empty());
    }
}

TEST(ProcessMeter, ShareOfTheMachineBetweenReadings)
{
    auto system = std::make_shared<FakeSystem>(); // two cores
    ProcEntry own = process(7, 1, "orvilan-desktop", 100);
    own.memory = 4096;
    system->list = { own };
    ProcessMeter meter(system, 7);
    const platform::time::Instant start = platform::time::Instant::now();
    const std::optional<ProcessLoad> first = meter.read(start);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->cpu) << "no share before a second reading";
    EXPECT_EQ(first->memory, 4096u);
    system->list[0].cpu_time += SECOND;
    EXPECT_EQ(meter.read(start + std::chrono::seconds(1))->cpu, 50.f) << "one busy core of two";
    system->list[0].started += 1;
    // The reading itself still succeeds and only the share is missing; once the process is gone,
    // the whole reading is empty.
    EXPECT_FALSE(meter.read(start + std::chrono::seconds(2))->cpu) << "another process under the same pid";
    system->list.clear();
    EXPECT_FALSE(meter.read(start + std::chrono::seconds(3))) << "the process is gone";
}

TEST(ProcessMeter, OverASpanTheShareOfAnEvenLoadStandsStill)
{
    using namespace std::chrono_literals;
    auto system = std::make_shared<FakeSystem>(); // two cores
    system->list = { process(7, 1, "orvilan-desktop", 100) };
    ProcessMeter meter(system, 7, std::chrono::seconds(10));
    const platform::time::Instant start = platform::time::Instant::now();
    // Every 2 s a little CPU, never the same twice running, 40 ms in each 10 s: an idle process.
    const uint64_t spent_ms[] = { 7, 9, 8, 6, 10 };
    ASSERT_FALSE(meter.read(start)->cpu);
    std::vector<float> shares;
    for (int reading = 1; reading <= 15; ++reading) {
        // Milliseconds to 100 ns units. The index starts at 1, so the first readings add 9, 8, 6,
        // 10 and 7 ms, and any five in a row add 40 ms.
        system->list[0].cpu_time += spent_ms[reading % 5] * SECOND / 1000;
        shares.push_back(*meter.read(start + std::chrono::seconds(2 * reading))->cpu);
    }
    EXPECT_FLOAT_EQ(shares[0], 100.f * 0.009f / 2 / 2) << "over the 2 s read so far";
    EXPECT_FLOAT_EQ(shares[1], 100.f * 0.017f / 4 / 2);
    // Index 4 is the reading at 10 s, the first with a full span behind it; from there the share
    // stays at 0.2.
    for (size_t i = 4; i < shares.size(); ++i)
        EXPECT_FLOAT_EQ(shares[i], 100.f * 0.040f / 10 / 2) << "reading " << i + 1 << ": over the last 10 s";

    // A busy stretch shows at the next reading, and whole once it fills the span.
    system->list[0].cpu_time += SECOND;
    // The span holds this 1 s plus 31 ms from the four readings before, which over 10 s and two
    // cores is about 5.16.
    EXPECT_GT(*meter.read(start + 32s)->cpu, 5.f);
    for (int reading = 17; reading <= 20; ++reading) {
        system->list[0].cpu_time += SECOND;
        meter.read(start + std::chrono::seconds(2 * reading));
    }
    system->list[0].cpu_time += SECOND;
    // The span now runs from 32 s to 42 s and holds five busy seconds: 5 / 10 / 2 is 25.
    EXPECT_FLOAT_EQ(*meter.read(start + 42s)->cpu, 25.f) << "half of one core of two";

    // Another process under the same pid starts a span of its own.
    system->list[0].started += 1;
    EXPECT_FALSE(meter.read(start + 44s)->cpu);
    system->list[0].cpu_time += SECOND;
    // 1 s of CPU in the 2 s since the new start. Had the old readings been kept, the span would
    // hold 4 s in 10 s and give 20.
    EXPECT_FLOAT_EQ(*meter.read(start + 46s)->cpu, 25.f);
}

} // namespace
} // namespace tasks::procs
