/*
 * Runs jobs on one background thread per host. `add` puts a job into the shared state and starts
 * the detached thread if none runs; the thread moves arrivals into its own list, steps each job,
 * drops those that are over, and sleeps until the earliest due time or a ring. The lock guards
 * that shared state, while the jobs are stepped without it. `source_texts` hands a one-shot job to
 * a host, and `run_alone` does the stepping without one.
 */
#include "agents/reader.hpp"

#include "agents/live_diff/transcript.hpp"
#include "platform/channel.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace agents::reader {

namespace {

// One host per calling thread, so the first-use check needs no lock; a second thread that called
// `shared` would get another host, with a reader thread of its own.
thread_local std::shared_ptr<Host> HOST;

} // namespace

void Ended::set()
{
    {
        const std::lock_guard guard(m_lock);
        m_ended = true;
    }
    m_set.notify_all();
}

void Ended::wait()
{
    std::unique_lock guard(m_lock);
    m_set.wait(guard, [this] { return m_ended; });
}

struct Host::State {
    mutable std::mutex lock;
    std::condition_variable wake;
    std::vector<std::unique_ptr<Job>> arriving;
    size_t held = 0;
    bool rung = false;
    bool running = false;

    // The thread's whole life: it ends once it has no job left and none is arriving.
    static void run(std::shared_ptr<State> state)
    {
        // Declared first, so that the jobs let go of their sessions before the readers go.
        readers::Readers readers;
        std::vector<std::unique_ptr<Job>> jobs;
        while (true) {
            {
                std::unique_lock guard(state->lock);
                std::move(state->arriving.begin(), state->arriving.end(), std::back_inserter(jobs));
                state->arriving.clear();
                state->rung = false;
                state->held = jobs.size();
                // Leaving is decided under the lock in which `add` tests `running`: a new job is
                // either seen here or finds `running` false and starts another thread.
                if (jobs.empty()) {
                    state->running = false;
                    return;
                }
            }
            const Instant now = Instant::now();
            std::erase_if(jobs, [&](std::unique_ptr<Job>& job) { return !job->step(now, readers); });
            std::optional<Instant> until;
            // With dues at +40 ms, none and +15 ms the wait is 15 ms; with no due at all it has no
            // deadline.
            for (const std::unique_ptr<Job>& job : jobs) {
                if (const std::optional<Instant> due = job->due(); due && (!until || *due < *until))
                    until = due;
            }
            std::unique_lock guard(state->lock);
            state->held = jobs.size();
            // A ring during the steps leaves `rung` set, so the wait returns at once and a command
            // that came after its job's step gets another pass.
            const auto woken = [&state] { return state->rung || !state->arriving.empty(); };
            if (jobs.empty())
                continue;
            if (until)
                state->wake.wait_for(guard, until->duration_since(Instant::now()), woken);
            else
                state->wake.wait(guard, woken);
        }
    }
};

Host::Host()
    : m_state(std::make_shared<State>())
{
}

Host::~Host()
{
    // A running thread keeps the state; its jobs end when their handles close their channels.
    ring();
}

Result<void> Host::add(std::unique_ptr<Job> job)
{
    std::unique_lock guard(m_state->lock);
    m_state->arriving.push_back(std::move(job));
    m_state->rung = true;
    if (m_state->running) {
        guard.unlock();
        m_state->wake.notify_one();
        return {};
    }
    // The lock stays held over the spawn, so the new thread cannot begin before `running` is true.
    // Otherwise a quick thread could clear the flag before it is set here, and later jobs would
    // wait for a thread that is gone.
    Result<platform::NamedThread> thread
        = platform::NamedThread::spawn("orvilan-agent-sessions", [state = m_state] { State::run(state); });
    if (!thread) {
        m_state->arriving.pop_back();
        return thread.error();
    }
    m_state->running = true;
    thread->detach();
    return {};
}

void Host::ring()
{
    {
        const std::lock_guard guard(m_state->lock);
        m_state->rung = true;
    }
    m_state->wake.notify_one();
}

size_t Host::jobs() const
{
    const std::lock_guard guard(m_state->lock);
    return m_state->held + m_state->arriving.size();
}

namespace {

// Reads one line once and answers; the asker may have stopped waiting.
class LineJob : public Job {
public:
    using Answer = platform::Sender<std::optional<live_diff::transcript::SourceTexts>>;

    LineJob(live_diff::transcript::SourceLine line, Answer answer)
        : m_line(std::move(line))
        , m_answer(std::move(answer))
    {
    }

    bool step(Instant, readers::Readers&) override
    {
        m_answer.try_send(live_diff::transcript::read_source_texts(m_line));
        return false;
    }
    std::optional<Instant> due() const override { return Instant::now(); }

private:
    live_diff::transcript::SourceLine m_line;
    Answer m_answer;
};

} // namespace

std::optional<live_diff::transcript::SourceTexts> source_texts(
    Host& host, const live_diff::transcript::SourceLine& line, std::chrono::milliseconds limit)
{
    auto [answer, answered] = platform::bounded_channel<std::optional<live_diff::transcript::SourceTexts>>(1);
    if (!host.add(std::make_unique<LineJob>(line, std::move(answer))))
        return std::nullopt;
    // The limit also covers the steps of jobs ahead of this one. Called from a job on the same
    // host, it would wait the limit out, since that thread cannot step the line's job meanwhile.
    platform::Received<std::optional<live_diff::transcript::SourceTexts>> got = answered.recv_timeout(limit);
    if (!got)
        return std::nullopt;
    return std::move(*got);
}

void run_alone(std::unique_ptr<Job> job)
{
    constexpr std::chrono::milliseconds LOOK_AGAIN { 10 };
    readers::Readers readers;
    while (job->step(Instant::now(), readers)) {
        const Instant soon = Instant::now() + LOOK_AGAIN;
        // A due time 3 ms away gives a 3 ms sleep; one 50 ms away, or none, gives 10, as no ring
        // can cut the sleep short here.
        const Instant until = std::min(job->due().value_or(soon), soon);
        std::this_thread::sleep_for(until.duration_since(Instant::now()));
    }
    // Before the readers it held sessions of.
    job.reset();
}

std::shared_ptr<Host> shared()
{
    if (!HOST)
        HOST = std::make_shared<Host>();
    return HOST;
}

} // namespace agents::reader
