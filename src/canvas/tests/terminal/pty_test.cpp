/*
 * Runs real programs on pseudo-terminals and checks what they see, what comes back from them and
 * how they end. start() hands Pty the receiving end of an input channel and a Recorder; the
 * callbacks fill the Recorder under its lock while the test thread waits on its condition
 * variable. Output and exit code are settled only once wait_finished() has returned true, so tests
 * call it, or wait_for_output(), before they read. Where the child's own view matters, the probe
 * program prints name=value pairs that field() picks apart.
 */
#include "canvas/terminal/pty.hpp"

#include "shell/process_launch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace canvas::terminal::pty {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The upper limit of a wait, not a delay: a passing test goes on as soon as its condition holds.
constexpr auto PATIENCE = 10s;

// Everything the pseudo-terminal tells, for the test thread to wait on.
class Recorder final : public Heard {
public:
    void printed(std::string_view bytes) override
    {
        // On Linux this takes a thread id and gives the nice value of that one thread, so it must
        // be read here, on the thread that delivers the output.
        const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
        std::lock_guard lock(m_mutex);
        m_reader_nice = nice;
        m_output.append(bytes);
        m_chunks.push_back(bytes.size());
        // Once set, this stays set, so a chunk that came after the end of the output was announced
        // is still seen by a later check.
        if (m_drained)
            m_printed_after_drained = true;
        m_changed.notify_all();
    }
    void ended(std::optional<int32_t> code) override
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_code = code;
        m_changed.notify_all();
    }
    void drained() override
    {
        std::lock_guard lock(m_mutex);
        m_drained = true;
        m_changed.notify_all();
    }

    /// Waits until the program ended and its output was all read.
    bool wait_finished()
    {
        std::unique_lock lock(m_mutex);
        // Needs both events, in whichever order they come: the exit code may be known while output
        // is still being read.
        return m_changed.wait_for(lock, PATIENCE, [&] { return m_ended && m_drained; });
    }
    bool wait_for_output(std::string_view text)
    {
        std::unique_lock lock(m_mutex);
        // Searches all output so far, so it finds text that came before the call or was split over
        // two chunks. It gives false when PATIENCE runs out.
        return m_changed.wait_for(lock, PATIENCE, [&] { return m_output.find(text) != std::string::npos; });
    }
    std::string output()
    {
        std::lock_guard lock(m_mutex);
        return m_output;
    }
    std::vector<size_t> chunks()
    {
        std::lock_guard lock(m_mutex);
        return m_chunks;
    }
    std::optional<int32_t> code()
    {
        std::lock_guard lock(m_mutex);
        return m_code;
    }
    int reader_nice()
    {
        std::lock_guard lock(m_mutex);
        return m_reader_nice;
    }
    bool printed_after_drained()
    {
        std::lock_guard lock(m_mutex);
        return m_printed_after_drained;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    std::vector<size_t> m_chunks;
    bool m_ended { false };
    bool m_drained { false };
    bool m_printed_after_drained { false };
    int m_reader_nice { 0 };
    std::optional<int32_t> m_code;
};

// Members are destroyed from the last to the first, so the Pty goes before the input sender and
// the listener. A test can also reset `pty` alone and go on watching through `heard`.
struct Running {
    std::shared_ptr<Recorder> heard;
    platform::Sender<pty::Typed> input;
    std::optional<Pty> pty;
};

// A failed start is recorded as a test failure and leaves `pty` empty, so callers wait on `heard`
// with an ASSERT before they use `pty`.
Running start(const std::string& program, const std::vector<std::string>& args, Size size = { 80, 24 })
{
    auto [input, typed] = platform::unbounded_channel<pty::Typed>();
    Running running { std::make_shared<Recorder>(), std::move(input), std::nullopt };
    auto pty = Pty::start(program, args, std::nullopt, {}, size, std::move(typed), running.heard);
    EXPECT_TRUE(pty) << pty.error().text();
    if (pty)
        running.pty.emplace(std::move(*pty));
    return running;
}

Running shell(const std::string& script)
{
    return start("/bin/sh", { "-c", script });
}

// "name=value" from the probe's report.
std::string field(const std::string& report, const std::string& name)
{
    // Takes the first match, and "sid=" also occurs inside "terminal_sid=". It works because the
    // probe prints the plain sid earlier in the line.
    size_t at = report.find(name + "=");
    if (at == std::string::npos)
        return {};
    at += name.size() + 1;
    // If no separator follows, the count is huge and substr stops at the end of the report.
    return report.substr(at, report.find_first_of(" \r\n", at) - at);
}

// Whatever the application ignores or blocks, the child starts afresh. (SIGCHLD is blocked rather
// than ignored: ignoring it would make the system reap our own children.)
class UnfriendlySignals {
public:
    UnfriendlySignals()
    {
        for (int signal : { SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGHUP, SIGTERM, SIGWINCH })
            m_saved.emplace_back(signal, std::signal(signal, SIG_IGN));
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGCHLD);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGUSR1);
        // The mask belongs to the calling thread, so the object must be destroyed on the thread
        // that made it. The old mask is kept in m_mask.
        pthread_sigmask(SIG_BLOCK, &blocked, &m_mask);
    }
    ~UnfriendlySignals()
    {
        // The mask goes back first: a SIGTERM held back until now still meets SIG_IGN, not the
        // restored handler.
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        for (auto [signal, handler] : m_saved)
            std::signal(signal, handler);
    }

private:
    std::vector<std::pair<int, sighandler_t>> m_saved;
    sigset_t m_mask {};
};

TEST(Pty, ChildLeadsItsSessionOnTheTerminal)
{
    struct Case {
        std::string_view name;
        Size size;
        std::string_view seen;
    };
    const Case cases[] = {
        { "80 by 24", { 80, 24 }, "80x24" },
        { "nothing is at least one cell", { 0, 0 }, "1x1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In force only around the start, when the child inherits dispositions and mask. It is
        // lifted before the waiting begins.
        std::optional<UnfriendlySignals> unfriendly(std::in_place);
        Running running = start(ORVILAN_PTY_PROBE, { "report" }, c.size);
        unfriendly.reset();
        ASSERT_TRUE(running.heard->wait_finished());
        const std::string report = running.heard->output();
        const std::string pid = field(report, "pid");
        EXPECT_EQ(pid, std::to_string(running.pty->pid())) << report;
        // A session id, group and foreground group all equal to the pid mean that the child leads
        // its session and holds the terminal.
        EXPECT_EQ(field(report, "sid"), pid);
        EXPECT_EQ(field(report, "pgrp"), pid);
        EXPECT_EQ(field(report, "terminal_sid"), pid);
        EXPECT_EQ(field(report, "foreground"), pid);
        EXPECT_EQ(field(report, "streams"), "111");
        EXPECT_EQ(field(report, "controlling"), "1");
        // One letter for each of the ten signals the probe looks at, D for the default action.
        EXPECT_EQ(field(report, "dispositions"), "DDDDDDDDDD");
        EXPECT_EQ(field(report, "blocked"), "0");
        EXPECT_EQ(field(report, "size"), c.seen);
        EXPECT_EQ(running.heard->code(), 0);
    }
}

TEST(Pty, ChildInheritsNoDescriptorOfOurs)
{
    // Opened without O_CLOEXEC on purpose: it would survive into the child unless the start keeps
    // it out.
    platform::UniqueFd inheritable(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(inheritable);
    Running running = start(ORVILAN_PTY_PROBE, { "fds" });
    ASSERT_TRUE(running.heard->wait_finished());
    EXPECT_EQ(field(running.heard->output(), "fds"), "0,1,2");
}

TEST(Pty, ReportsHowTheProgramEnded)
{
    struct Case {
        std::string_view script;
        int32_t code;
    };
    // A program killed by a signal reports 128 plus its number, as shells do: SIGKILL is 9 and
    // gives 137, SIGHUP is 1 and gives 129.
    const Case cases[] = {
        { "exit 3", 3 },
        { "kill -KILL $$", 128 + SIGKILL },
        { "kill -HUP $$", 128 + SIGHUP },
        { "printf last-words; exit 0", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Running running = shell(std::string(c.script));
        ASSERT_TRUE(running.heard->wait_finished());
        EXPECT_EQ(running.heard->code(), c.code);
        EXPECT_FALSE(running.heard->printed_after_drained());
    }
    // Text printed right before the exit, with no line end, must still arrive whole.
    Running last_words = shell("printf last-words");
    ASSERT_TRUE(last_words.heard->wait_finished());
    EXPECT_EQ(last_words.heard->output(), "last-words");
}

TEST(Pty, OutputArrivesInBoundedChunks)
{
    // The output has no newline, which the terminal would turn into two bytes, so the total must
    // be exactly 100000.
    Running running = shell("head -c 100000 /dev/zero | tr '\\0' x");
    ASSERT_TRUE(running.heard->wait_finished());
    const std::vector<size_t> chunks = running.heard->chunks();
    EXPECT_GE(chunks.size(), 2u);
    size_t total = 0;
    for (size_t chunk : chunks) {
        EXPECT_GE(chunk, 1u);
        EXPECT_LE(chunk, READ_CHUNK);
        total += chunk;
    }
    EXPECT_EQ(total, 100000u);
    EXPECT_EQ(running.heard->output().find_first_not_of('x'), std::string::npos);
}

// The reader gives way on a shared core; the program it reads, started before it, must not.
TEST(Pty, TheReaderYieldsACoreButTheProgramKeepsOurPriority)
{
    const int ours = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    Running running = shell("nice");
    ASSERT_TRUE(running.heard->wait_finished());
    // Without arguments `nice` prints its own nice value. The terminal turns the newline into
    // "\r\n".
    EXPECT_EQ(running.heard->output(), std::to_string(ours) + "\r\n");
    // 19 is the highest nice value on Linux, so from there the reader has no room to yield
    // further.
    if (ours < 19) {
        EXPECT_GT(running.heard->reader_nice(), ours);
    }
}

TEST(Pty, TypedInputAndWindowSizeReachTheProgram)
{
    Running running = shell("read line; echo got:$line; read again; stty size");
    running.input.send("hello\n");
    // The terminal may echo the typed "hello", but "got:" comes only from the script, so the first
    // read is over. The second read holds the script until the new size is set.
    ASSERT_TRUE(running.heard->wait_for_output("got:hello"));
    ASSERT_TRUE(running.pty->set_size(Size { 100, 30 }));
    running.input.send("\n");
    ASSERT_TRUE(running.heard->wait_finished());
    // `stty size` prints rows before columns, so 100 columns by 30 rows reads "30 100".
    EXPECT_NE(running.heard->output().find("30 100"), std::string::npos) << running.heard->output();
}

TEST(Pty, StartFailsWithTheSystemErrorAndNoThread)
{
    struct Case {
        std::string_view name;
        std::string program;
        std::optional<std::filesystem::path> cwd;
        std::string_view error;
    };
    const Case cases[] = {
        { "no such program", "/nonexistent/program", std::nullopt, "No such file or directory" },
        { "no such folder", "/bin/sh", "/nonexistent/folder", "No such file or directory" },
        { "not a program", "/dev/null", std::nullopt, "Permission denied" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [input, typed] = platform::unbounded_channel<pty::Typed>();
        auto heard = std::make_shared<Recorder>();
        auto pty = Pty::start(c.program, {}, c.cwd, {}, Size { 80, 24 }, std::move(typed), heard);
        ASSERT_FALSE(pty);
        EXPECT_EQ(pty.error().text(), c.error);
        // A started thread would hold the listener or the input queue.
        EXPECT_EQ(heard.use_count(), 1);
        EXPECT_TRUE(input.is_closed());
    }
}

TEST(Pty, DroppingEndsTheWholeSessionAfterTheGrace)
{
    Running running = start(ORVILAN_PTY_PROBE, { "hold-hup" });
    // The ids come on one line, so once its end has arrived both numbers are complete.
    ASSERT_TRUE(running.heard->wait_for_output("\r\n"));
    const std::string report = running.heard->output();
    const pid_t leader = std::stoi(field(report, "leader"));
    const pid_t job = std::stoi(field(report, "job"));
    // The job moves to its own group after the fork, possibly later than the leader prints.
    // Dropping before that would not test a second group.
    for (int tries = 0; ::getpgid(job) != job && tries < 500; ++tries)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(::getpgid(job), job) << "the job never moved to a group of its own";

    // Both ignore the hang-up, so both live until the grace has passed, and not much longer.
    const auto dropped = Clock::now();
    running.pty.reset();
    std::optional<Clock::duration> leader_gone, job_gone;
    while ((!leader_gone || !job_gone) && Clock::now() - dropped < 5s) {
        // Pairs each process with a pointer to its result, so the first time it is found gone is
        // stored and then left alone.
        for (auto [pid, gone] : { std::pair(leader, &leader_gone), std::pair(job, &job_gone) }) {
            if (!*gone && !process_launch::running(pid))
                *gone = Clock::now() - dropped;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(leader_gone && job_gone) << "still running 5 s after the drop";
    // The clock was read before the drop, so the measured time is never shorter than the real one
    // and the lower bound is fair.
    EXPECT_GE(*leader_gone, KILL_GRACE);
    EXPECT_GE(*job_gone, KILL_GRACE);
    // The Pty is already gone here, yet the listener must still hear the end and the last of the
    // output.
    EXPECT_TRUE(running.heard->wait_finished());
    EXPECT_EQ(running.heard->code(), 128 + SIGKILL);
}

TEST(Pty, AnEndedProgramDropsQuietlyAndTakesNoMoreInput)
{
    Running running = shell("exit 0");
    ASSERT_TRUE(running.heard->wait_finished());
    running.input.send("too late\n");
    const auto deadline = Clock::now() + PATIENCE;
    // One send may still be accepted after the program has ended, so it keeps sending until the
    // channel reports that its receiver is gone.
    while (!running.input.is_closed() && Clock::now() < deadline) {
        running.input.send("x");
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(running.input.is_closed()) << "the writer went on after its terminal closed";
    // Nothing is left to end here, so the drop only has to return.
    running.pty.reset();
}

} // namespace
} // namespace canvas::terminal::pty
