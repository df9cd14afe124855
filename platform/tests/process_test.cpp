/*
 * Starts real programs through run, which waits and collects output, and Child::spawn, which hands
 * back a live process and its pipes, then compares what came back with what the system shows. Most
 * tests build a small shell script with shell, pass it to run_ok and inspect the Output. Tests
 * about leftovers take a process id from the child and look it up with kill, waitpid or /proc.
 * Several of them change state of this process, such as the environment, the signal mask or the
 * SIGINT disposition, which children can inherit. Sleeps of 30 seconds stand against bounds of 10
 * seconds or less, so a missed kill shows as a failure.
 */
#include "platform/process.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform::process {
namespace {

using namespace std::chrono_literals;

constexpr size_t MIB = 1024 * 1024;

// Wraps the script as the one argument after -c, so the shell parses it and the test needs no
// quoting of its own.
Command shell(std::string script)
{
    return Command { .program = "sh", .arguments = { "-c", std::move(script) } };
}

// Turns a failure to start into a test failure with its text, then goes on with an empty Output. A
// program that started and exited badly still counts as ok here; callers check the status
// themselves.
Output run_ok(const Command& command, const RunOptions& options = {})
{
    auto output = run(command, options);
    EXPECT_TRUE(output) << output.error().text();
    // The Output is moved because it may hold megabytes.
    return output ? std::move(*output) : Output {};
}

// Alive means signalable and not a zombie (an orphan waits for a reaper that may be slow).
bool is_alive(pid_t pid)
{
    // Signal 0 delivers nothing and asks only whether the process can be signalled. It also
    // succeeds for a zombie, hence the look at the state below.
    if (::kill(pid, 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the process name, which stands in parentheses and may itself hold a
    // parenthesis, so the search runs from the end. In "12 (sh) Z" the match is at index 6 and the
    // letter at index 8.
    size_t end = text.rfind(") ");
    // An unreadable or cut stat text counts as alive. If the process vanished between the two
    // looks, the next call finds out through kill.
    return end == std::string::npos || end + 2 >= text.size() || text[end + 2] != 'Z';
}

// Polls until the process is gone. The state is read before the clock, so even a limit of zero
// gets one look.
bool gone_within(pid_t pid, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (is_alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Builds what "yes line | head -c size" prints: whole lines until the size is reached, then a cut
// at the exact byte, which may fall inside a line.
std::string repeated(std::string_view line, size_t size)
{
    std::string text;
    while (text.size() < size)
        text += line;
    text.resize(size);
    return text;
}

void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode)
{
    // The temporary stream is closed at the end of this statement, before the mode is set. A
    // script still open for writing could not be executed, and chmod makes the mode exact whatever
    // the umask is.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Both streams carry far more than a pipe holds. A reader that drained one to its end before
// turning to the other would leave the second writer blocked, and the shell would never exit.
TEST(ProcessRun, LargeOutputOnBothStreamsIsReadAtOnceAndCutAtTheLimit)
{
    constexpr size_t SIZE = 10 * MIB;
    const std::string expected_out = repeated("0123456789\n", SIZE);
    const std::string expected_err = repeated("abcdefghij\n", SIZE);
    // The ampersand lets both pipelines write at the same time, and wait keeps the shell until the
    // background one is done. The number 10485760 is SIZE written out for the shell.
    auto command = shell("yes 0123456789 | head -c 10485760 & yes abcdefghij | head -c 10485760 >&2; wait");
    struct Case {
        const char* name;
        size_t output_limit, error_limit;
        bool output_cut, error_cut;
    };
    // A limit equal to the size must not count as a cut, while 10485759 of 10485760 bytes must.
    // The limit of 0 keeps nothing, yet the child still has to finish with success.
    const Case cases[] = {
        { "both whole", 16 * MIB, 16 * MIB, false, false },
        { "limit equal to the size keeps all", 1 * MIB, SIZE, true, false },
        { "one byte short", 0, SIZE - 1, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output output = run_ok(command, { .output_limit = c.output_limit, .error_limit = c.error_limit });
        EXPECT_TRUE(output.status.success()) << output.status.text();
        EXPECT_EQ(output.output_cut, c.output_cut);
        EXPECT_EQ(output.error_cut, c.error_cut);
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
        EXPECT_TRUE(output.standard_output == expected_out.substr(0, std::min(SIZE, c.output_limit)));
        EXPECT_TRUE(output.standard_error == expected_err.substr(0, std::min(SIZE, c.error_limit)));
    }
}

TEST(ProcessRun, ClosingOutputAtTheLimitStopsAWriterThatGoesOn)
{
    // head exits 0 once all it wrote was taken; 4 MiB is far more than a pipe holds.
    const Command head { .program = "head", .arguments = { "-c", "4194304", "/dev/zero" } };
    // Leaves 4194304 - 65536 = 4128768 bytes beyond the limit, so head cannot finish unless
    // somebody goes on reading.
    constexpr size_t LIMIT = 64 * 1024;

    // By default the rest is read and thrown away, so the writer ends normally and output_cut
    // alone tells of the loss.
    Output dropped = run_ok(head, { .output_limit = LIMIT });
    EXPECT_TRUE(dropped.status.success()) << dropped.status.text();
    EXPECT_TRUE(dropped.output_cut);

    // With the pipe closed at the limit, a later write by head fails or raises SIGPIPE, so it
    // cannot end with success. The bytes taken before the close are kept.
    Output closed = run_ok(head, { .output_limit = LIMIT, .close_output_at_limit = true });
    EXPECT_FALSE(closed.status.success()) << "a cut output came with a clean exit";
    EXPECT_TRUE(closed.output_cut);
    EXPECT_EQ(closed.standard_output, std::string(LIMIT, '\0'));

    // Standard error is still read to its end, and a writer that stays within the limit is untouched.
    Output after = run_ok(shell("head -c 4194304 /dev/zero; yes abcdefghij | head -c 1048576 >&2; exit 3"),
        { .output_limit = LIMIT, .close_output_at_limit = true });
    // The closed pipe ends head but not the shell, which goes on to the next commands and its own
    // exit code.
    EXPECT_EQ(after.status.exit_code, 3);
    EXPECT_FALSE(after.error_cut);
    EXPECT_TRUE(after.standard_error == repeated("abcdefghij\n", MIB));
    // Writes exactly the 65536 bytes of the limit. Reaching the limit is no reason to close; only
    // a byte beyond it is.
    Output within
        = run_ok(shell("head -c 65536 /dev/zero"), { .output_limit = LIMIT, .close_output_at_limit = true });
    EXPECT_TRUE(within.status.success()) << within.status.text();
    EXPECT_FALSE(within.output_cut);
    EXPECT_EQ(within.standard_output.size(), LIMIT);
}

// The shell leaves a sleeper in the background that also holds the output pipe. Killing the shell
// alone would leave the sleeper running and the pipe open for 30 seconds.
TEST(ProcessRun, TimeoutKillsTheWholeGroup)
{
    auto started = std::chrono::steady_clock::now();
    // The shell prints the id of its background sleeper first, so the id is in the captured output
    // when the timeout strikes.
    Output output = run_ok(shell("sleep 30 & echo $!; sleep 30"), { .timeout = 300ms });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(output.timed_out);
    EXPECT_EQ(output.status.signal, SIGKILL);
    // Must end the test here, because stoi throws on empty text.
    ASSERT_FALSE(output.standard_output.empty()) << "the shell did not report its sleeper in time";
    pid_t sleeper = std::stoi(output.standard_output);
    // The kill is sent to the group, but the sleeper is not our child, so its end can only be
    // observed by polling.
    EXPECT_TRUE(gone_within(sleeper, 2s)) << "background sleeper " << sleeper << " survived";
}

TEST(ProcessRun, AThrownStopSwitchKillsTheRunAndStartsNoOther)
{
    // Declared before the thread that uses it: locals are destroyed in reverse order, so the
    // jthread is joined while the switch still exists.
    StopSwitch stop;
    // Thrown from another thread while the child runs: the run must not wait out the sleep.
    std::jthread thrower([&] {
        std::this_thread::sleep_for(200ms);
        stop.stop();
    });
    auto started = std::chrono::steady_clock::now();
    Output output = run_ok(shell("sleep 30"), { .stop = &stop });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The result names the cause: SIGKILL looks the same after a timeout, so the two flags must
    // tell them apart.
    EXPECT_TRUE(output.stopped);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.status.signal, SIGKILL);

    // The switch stays thrown, so a later run with it yields an error and no Output. The file that
    // touch would create proves that no child ran.
    TempFolder folder;
    auto later = run(shell("touch '" + (folder.path() / "ran").string() + "'"), { .stop = &stop });
    ASSERT_FALSE(later);
    EXPECT_NE(later.error().text().find("was stopped before it started"), std::string::npos)
        << later.error().text();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "ran"));
}

// A child that ends well before its timeout must come back unmarked, with its output whole.
TEST(ProcessRun, FinishedChildIsNotMarkedTimedOut)
{
    Output output = run_ok(shell("echo done"), { .timeout = 10s });
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.standard_output, "done\n");
}

// A program that cannot be started gives an error instead of an Output with an odd exit code. The
// exact text is checked, and is_program_not_found must hold for a missing program alone.
TEST(ProcessRun, StartFailuresAreErrorsNamingTheProgram)
{
    TempFolder folder;
    write_file(folder.path() / "not-executable", "#!/bin/sh\n", 0644);
    struct Case {
        const char* name;
        Command command;
        std::string text;
        bool not_found;
    };
    // The missing working folder fails with "No such file or directory" too, yet must not be
    // reported as a missing program. The argument with a NUL is built with the length 3, since the
    // text would otherwise end after "a".
    const Case cases[] = {
        { "missing on PATH", { .program = "orvilan-no-such-program" },
            "could not start \"orvilan-no-such-program\": program not found", true },
        { "missing path", { .program = "/nonexistent/tool" },
            "could not start \"/nonexistent/tool\": program not found", true },
        { "not executable", { .program = (folder.path() / "not-executable").string() },
            "could not start \"" + (folder.path() / "not-executable").string() + "\": Permission denied",
            false },
        { "a folder", { .program = folder.path().string() },
            "could not start \"" + folder.path().string() + "\": Permission denied", false },
        { "bad working folder", { .program = "true", .working_folder = folder.path() / "gone" },
            "could not start \"true\": working folder \"" + (folder.path() / "gone").string()
                + "\": No such file or directory",
            false },
        { "NUL in an argument", { .program = "echo", .arguments = { std::string("a\0b", 3) } },
            "could not start \"echo\": the argument \"a\\0b\" holds a NUL byte", false },
        { "bad variable name", { .program = "true", .environment = { { "A=B", "1" } } },
            "could not start \"true\": the environment variable name \"A=B\" is invalid", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto output = run(c.command);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().text(), c.text);
        EXPECT_EQ(is_program_not_found(output.error()), c.not_found);
    }
}

// Changes are laid over the inherited environment: untouched variables pass through, nullopt
// removes one and a value sets one.
TEST(ProcessRun, EnvironmentChangesAndWorkingFolder)
{
    TempFolder folder;
    // The shell's pwd is expected to print the path without symbolic links, so the temporary path
    // is resolved before the comparison.
    auto canonical = std::filesystem::canonical(folder.path());
    ::setenv("ORVILAN_TEST_INHERITED", "kept", 1);
    ::setenv("ORVILAN_TEST_REMOVED", "there", 1);
    // The form ${NAME-unset} prints "unset" only if the variable does not exist, so a variable
    // merely set to nothing would fail the check.
    Output changed = run_ok({ .program = "sh",
        .arguments
        = { "-c", "pwd; echo $ORVILAN_TEST_INHERITED ${ORVILAN_TEST_REMOVED-unset} $ORVILAN_TEST_SET" },
        .working_folder = folder.path(),
        .environment = { { "ORVILAN_TEST_REMOVED", std::nullopt }, { "ORVILAN_TEST_SET", "a b" } } });
    EXPECT_EQ(changed.standard_output, canonical.string() + "\nkept unset a b\n");

    // Starting from an empty base, the child sees just the one listed variable. The env program
    // must still be found although the child gets no PATH.
    Output clean = run_ok(
        { .program = "env", .base_environment = BaseEnvironment::Empty, .environment = { { "ONLY", "1" } } });
    EXPECT_EQ(clean.standard_output, "ONLY=1\n");
}

TEST(ProcessRun, LookupFollowsTheChildPathAndSkipsRelativeEntries)
{
    TempFolder folder;
    write_file(folder.path() / "orvilan-probe", "#!/bin/sh\necho probe found\n", 0755);
    // The folder is on the PATH given to the child and not on ours, so finding the script proves
    // which PATH is searched. The script manages with that PATH because its interpreter has a full
    // path and echo is built in.
    Output found
        = run_ok({ .program = "orvilan-probe", .environment = { { "PATH", folder.path().string() } } });
    EXPECT_EQ(found.standard_output, "probe found\n");

    // The working folder holds the script, so a lookup that honoured "." or another relative entry
    // would find and start it.
    for (const char* path : { ".", "", "relative:." }) {
        SCOPED_TRACE(path);
        auto planted = run({ .program = "orvilan-probe",
            .working_folder = folder.path(),
            .environment = { { "PATH", path } } });
        ASSERT_FALSE(planted);
        EXPECT_TRUE(is_program_not_found(planted.error()));
    }
}

TEST(ProcessRun, InputRoundTripAndUnreadInput)
{
    // At 3 MiB neither pipe can hold the text. As cat writes while it reads, run has to feed input
    // and drain output together, or both sides would block.
    const std::string input = repeated("line of input\n", 3 * MIB);
    Output echoed = run_ok({ .program = "cat", .standard_input = Stdio::Pipe }, { .input = input });
    EXPECT_TRUE(echoed.standard_output == input);

    // The child exits without reading: the broken pipe must neither fail the run nor kill us.
    Output ignored = run_ok({ .program = "true", .standard_input = Stdio::Pipe }, { .input = input });
    EXPECT_TRUE(ignored.status.success());
}

// A death by signal is kept apart from an exit code: SIGTERM must show as signal 15, not as the
// 143 a shell would report. The $$ in the scripts is the shell's own id, so it kills itself.
TEST(ProcessRun, ExitCodesAndSignals)
{
    struct Case {
        const char* script;
        ExitStatus status;
        const char* text;
    };
    const Case cases[] = {
        { "exit 0", { .exit_code = 0 }, "exit code 0" },
        { "exit 3", { .exit_code = 3 }, "exit code 3" },
        { "kill -TERM $$", { .signal = SIGTERM }, "signal 15 (SIGTERM)" },
        { "kill -KILL $$", { .signal = SIGKILL }, "signal 9 (SIGKILL)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Output output = run_ok(shell(c.script));
        EXPECT_EQ(output.status, c.status);
        EXPECT_EQ(output.status.text(), c.text);
    }
}

TEST(ProcessRun, ChildGetsOnlyItsStandardStreamsAndDefaultSignals)
{
    // Without the close-on-exec flag this descriptor passes to a started program unless the launch
    // code closes it. It would show as an extra line in the listing below.
    UniqueFd leaky(::open("/dev/null", O_RDONLY)); // deliberately without O_CLOEXEC
    ASSERT_TRUE(leaky);
    ::signal(SIGINT, SIG_IGN);
    // A blocked signal stays blocked across exec, and so does an ignored one. Blocking SIGUSR1 and
    // ignoring SIGINT here shows whether the child is started with both reset.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    Output fds = run_ok(shell("ls /proc/$$/fd"));
    // The child reads its own mask: a shell's mask is not the one it was started with while it forks
    // (dash blocks every signal around its vfork).
    Output mask = run_ok(Command { .program = "grep", .arguments = { "SigBlk", "/proc/self/status" } });
    Output interrupted = run_ok(shell("kill -INT $$; echo still here"));

    // Put back before the checks, because the mask and the disposition belong to this process and
    // would reach the tests that follow.
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::signal(SIGINT, SIG_DFL);
    EXPECT_EQ(fds.standard_output, "0\n1\n2\n");
    // An inherited block of SIGUSR1, number 10 on x86 Linux, would set bit 9 and show as
    // 0000000000000200.
    EXPECT_EQ(mask.standard_output, "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(interrupted.standard_output, "");
    // With SIGINT still ignored the shell would have survived its own kill and printed "still
    // here".
    EXPECT_EQ(interrupted.status.signal, SIGINT);
}

TEST(ProcessChild, StreamsInputAndReadsOutputThroughItsPipes)
{
    // Standard output is not named here and is a pipe by default, as the reads below rely on.
    auto child
        = Child::spawn({ .program = "cat", .standard_input = Stdio::Pipe, .standard_error = Stdio::Null });
    ASSERT_TRUE(child) << child.error().text();
    // Unless told otherwise, the child leads a session of its own, so its session id equals its
    // process id.
    EXPECT_EQ(::getsid(child->pid()), child->pid());
    EXPECT_EQ(::getpgid(child->pid()), child->process_group());
    EXPECT_FALSE(child->standard_error());
    ASSERT_TRUE(write_all(child->standard_input().get(), "first "));
    ASSERT_TRUE(write_all(child->standard_input().get(), "second"));
    // cat ends only when its input does. With this end left open, the read loop below would wait
    // forever.
    child->standard_input().reset();
    std::string seen;
    char buffer[256];
    ssize_t count = 0;
    // Reads until 0, the end of the stream, or an error. One read may return part of the text, so
    // the pieces are joined.
    while ((count = ::read(child->standard_output().get(), buffer, sizeof buffer)) > 0)
        seen.append(buffer, size_t(count));
    EXPECT_EQ(seen, "first second");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());

    auto deaf = Child::spawn({ .program = "true", .standard_input = Stdio::Pipe });
    ASSERT_TRUE(deaf) << deaf.error().text();
    // Waiting first makes sure that the reading end is closed. The write then fails as an error
    // value, and SIGPIPE must not end this process.
    ASSERT_TRUE(deaf->wait());
    auto unread = write_all(deaf->standard_input().get(), "nobody reads this");
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().text(), "Broken pipe");
}

TEST(ProcessChild, WaitsWithTimeoutAndKillsItsGroup)
{
    // Both ways put the child at the head of a new process group; they differ in the session it
    // belongs to.
    for (Detach detach : { Detach::Session, Detach::Group }) {
        SCOPED_TRACE(detach == Detach::Session ? "own session" : "own group in this session");
        Command command = shell("sleep 30 & echo $!; sleep 30");
        command.detach = detach;
        auto child = Child::spawn(command);
        ASSERT_TRUE(child) << child.error().text();
        EXPECT_EQ(::getpgid(child->pid()), child->pid());
        EXPECT_EQ(::getsid(child->pid()), detach == Detach::Session ? child->pid() : ::getsid(0));
        std::string line;
        char c = 0;
        // Reads byte by byte up to the newline. Reading to the end of the stream would wait for
        // the sleepers, which hold the pipe open.
        while (::read(child->standard_output().get(), &c, 1) == 1 && c != '\n')
            line += c;
        pid_t background = pid_t(std::stoi(line));
        // The result has two layers: the outer one tells whether waiting worked, the inner one
        // stays empty while the child runs.
        auto early = child->wait_for(20ms);
        ASSERT_TRUE(early);
        EXPECT_FALSE(*early);
        auto polled = child->try_wait();
        ASSERT_TRUE(polled);
        EXPECT_FALSE(*polled);

        ASSERT_TRUE(child->kill_group(SIGTERM));
        auto ended = child->wait_for(5s);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(*ended);
        // The status must name the signal sent to the group, which shows that the child did not
        // end by itself.
        EXPECT_EQ((*ended)->signal, SIGTERM);
        // What it started went with it (gone, or a zombie that nobody here reaps).
        auto running = [&] {
            std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
            std::string pid, name, state;
            // The first three fields of the stat line are the id, the name and the state. If the
            // process is gone the reads fail and the answer is false.
            return stat >> pid >> name >> state && state != "Z";
        };
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(running());
        EXPECT_TRUE(child->kill_group(SIGKILL)) << "a group that has gone is no error";
    }
}

TEST(ProcessChild, DroppingARunningChildKillsAndReapsIt)
{
    // Kept outside the scope, since both Child objects are gone when the id is looked up.
    pid_t pid = -1;
    {
        auto child = Child::spawn({ .program = "sleep", .arguments = { "30" } });
        ASSERT_TRUE(child) << child.error().text();
        pid = child->pid();
        // Ownership moves along with the process. At the end of the scope the new owner has to
        // kill and reap the child, and the emptied one must do no harm.
        Child moved = std::move(*child);
        EXPECT_EQ(moved.pid(), pid);
    }
    errno = 0;
    // For a child still running this would return 0, and for one left as a zombie its id. The
    // value -1 with ECHILD means that it was already collected.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "the child was not reaped";
    EXPECT_FALSE(is_alive(pid));
}

TEST(ProcessLaunchLock, IsRecursiveAndExcludesOtherThreads)
{
    auto held = launch_lock();
    // Spawning while this thread holds the lock must succeed and not deadlock.
    auto child = Child::spawn({ .program = "true" });
    ASSERT_TRUE(child) << child.error().text();
    std::atomic<bool> other_holds { false };
    std::thread other([&] {
        auto lock = launch_lock();
        other_holds = true;
    });
    // Gives the other thread time to reach the lock. If it did not exclude, the flag would be true
    // by now.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(other_holds);
    // Released before the join, because the other thread cannot finish without the lock.
    held.unlock();
    other.join();
    EXPECT_TRUE(other_holds);
}

} // namespace
} // namespace platform::process
