// The reader thread "orvilan-agent-sessions": the one thread of the process that reads what agents write.
// Every reader of agent sessions runs on it as a job: the session the session hub follows, the lanes, the
// plan views' Codex and MYRDcode sessions, the peek, the session index and the background tasks' files.
// Jobs that follow the same session share its reader (`readers::Readers`), so a session file is read by one
// thread, once per pass, however many views show it.
#pragma once

#include "agents/readers.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace agents::reader {

using platform::time::Instant;

/// A reader's work on the reader thread, stepped between the thread's waits. A step never waits: a report
/// that cannot be sent yet waits in the job for the next step.
class Job {
public:
    virtual ~Job() = default;
    /// Takes the job's waiting commands and does what is due at `now`; false once the job is over (told
    /// to stop, or whoever reads its reports is gone). May be called before it is due.
    virtual bool step(Instant now, readers::Readers& readers) = 0;
    /// When the next step is due; none while only a command can bring work.
    virtual std::optional<Instant> due() const = 0;
};

/// Set once a job has ended on the reader thread, for a handle that must not outlive its job's reads.
class Ended {
public:
    void set();
    void wait();

private:
    std::mutex m_lock;
    std::condition_variable m_set;
    bool m_ended = false;
};

/// The reader thread and the jobs handed to it. Its thread runs while it has jobs and starts again with
/// the next one. `add` and `ring` may be called from any thread.
class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// Hands a job to the reader thread, starting the thread when it does not run.
    Result<void> add(std::unique_ptr<Job> job);
    /// Wakes the thread: a command for one of its jobs is waiting.
    void ring();
    /// Jobs the thread holds or is about to take.
    size_t jobs() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// The UI thread's host, made on first use; every hub of the thread hands its readers to it.
std::shared_ptr<Host> shared();

/// An edit's line read back on the reader thread, which may be reading its transcript: for the colouring
/// of edits, on any thread. Waits at most `limit`; none when the line cannot be read or the answer is late.
std::optional<live_diff::transcript::SourceTexts> source_texts(
    Host& host, const live_diff::transcript::SourceLine& line, std::chrono::milliseconds limit);

/// Steps one job on the calling thread, with readers of its own, until it ends: for a test that drives a
/// reader without the reader thread. It looks for commands every 10 ms.
void run_alone(std::unique_ptr<Job> job);

} // namespace agents::reader
