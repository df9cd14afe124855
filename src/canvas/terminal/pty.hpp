// One program in a pseudo-terminal of its own, joined to the rest of the system by three worker
// threads: "orvilan-terminal-read" hands its output to a listener, "orvilan-terminal-write" types
// what arrives on the input queue, "orvilan-terminal-wait" reports its end.
#pragma once

#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace canvas::terminal::pty {

/// The listener of one pseudo-terminal. The reader and waiter threads call it at the same time,
/// so an implementation must be safe to call from two threads at once.
class Heard {
public:
    virtual ~Heard() = default;
    /// 1 to `READ_CHUNK` bytes the program wrote, in order; reader thread only.
    virtual void printed(std::string_view bytes) = 0;
    /// The child ended: its exit status, or 128 + the signal that killed it; nothing when the wait
    /// failed. Once, on the waiter thread.
    virtual void ended(std::optional<int32_t> code) = 0;
    /// No more `printed` calls come. Once, on the reader thread, after the last `printed`.
    virtual void drained() = 0;
    /// The writer is done with one more message of the input, `bytes` long: typed into the terminal,
    /// or dropped as an answer nobody waits for any more. Writer thread.
    virtual void typed(size_t /*bytes*/) { }
};

/// One message of the input: a key or paste, or the terminal's answer to a query of the program.
struct Typed {
    Typed(std::string text)
        : bytes(std::move(text))
    {
    }
    Typed(const char* text)
        : bytes(text)
    {
    }
    static Typed answer(std::string text, pid_t asker)
    {
        Typed typed(std::move(text));
        typed.asker = asker;
        return typed;
    }

    std::string bytes;
    /// For an answer, the foreground process group of the terminal when the program asked; 0 for
    /// typing, and for an answer when that was not known.
    pid_t asker { 0 };
};

using Input = platform::Receiver<Typed>;

struct Size {
    uint16_t columns { 0 };
    uint16_t rows { 0 };
};

inline constexpr size_t READ_CHUNK = 65536;
/// Between the hang-up of a dropped terminal and the kill of what is left of its session.
inline constexpr std::chrono::milliseconds KILL_GRACE { 800 };

/// A running program. Dropping it sends SIGHUP and SIGCONT to the program's process group and
/// session at once and SIGKILL to what remains `KILL_GRACE` later, on a thread of its own; the
/// drop itself never waits. Nothing joins the worker threads: they end when the program's terminal
/// closes, the child is reaped and the input queue closes.
class Pty {
public:
    /// Starts `program` (also its argument zero) with `args` in a new session whose controlling
    /// terminal is the new pseudo-terminal, in `cwd` when given, with `env` set over the inherited
    /// environment. Returns once the program runs and the threads are started; a failure is the
    /// system's error (a missing program fails here, not later).
    static Result<Pty> start(const std::string& program, const std::vector<std::string>& args,
        const std::optional<std::filesystem::path>& cwd,
        const std::vector<std::pair<std::string, std::string>>& env, Size size, Input input,
        std::shared_ptr<Heard> heard);

    Pty(Pty&& other) noexcept;
    Pty& operator=(Pty&& other) noexcept;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty();

    pid_t pid() const { return m_pid; }
    /// The controlling side; shared with whoever still needs it after the drop.
    const std::shared_ptr<const platform::UniqueFd>& master() const { return m_master; }
    /// Sets the window size (at least 1 by 1); the system then signals SIGWINCH to the program.
    Result<void> set_size(Size size) const;

private:
    Pty(std::shared_ptr<const platform::UniqueFd> master, pid_t pid);
    void close();

    std::shared_ptr<const platform::UniqueFd> m_master;
    pid_t m_pid { -1 };
};

} // namespace canvas::terminal::pty
