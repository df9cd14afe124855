// The session readers of the reader thread: one per session file, however many of its jobs follow that
// session. A job holds a session; each read gives every holder what was appended since its own last read,
// and a job that comes later gets the session's events so far from a second pass over the same bytes, so
// nothing is read twice while it goes on.
#pragma once

#include "agents/live_diff/tailer.hpp"
#include "agents/plan_view/codex_files.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace agents::readers {

using live_diff::tailer::FileProgress;
using live_diff::tailer::NewEvents;
using live_diff::tailer::ReadPlan;
using plan_view::codex::NewRecords;

class Readers;

/// One job's hold on a session's reader. Dropping it lets the reader go once nobody holds it.
template <typename Kind> class Hold {
public:
    Hold() = default;
    Hold(Readers& readers, uint64_t id)
        : m_readers(&readers)
        , m_id(id)
    {
    }
    Hold(Hold&& other) noexcept
        : m_readers(std::exchange(other.m_readers, nullptr))
        , m_id(other.m_id)
    {
    }
    Hold& operator=(Hold&& other) noexcept
    {
        if (this != &other) {
            release();
            m_readers = std::exchange(other.m_readers, nullptr);
            m_id = other.m_id;
        }
        return *this;
    }
    ~Hold() { release(); }

    explicit operator bool() const { return m_readers != nullptr; }
    uint64_t id() const { return m_id; }

private:
    void release();

    Readers* m_readers = nullptr;
    uint64_t m_id = 0;
};

struct ClaudeKind;
struct CodexKind;
/// A Claude Code session: its transcript and its subagents'.
using ClaudeHold = Hold<ClaudeKind>;
/// A Codex rollout.
using CodexHold = Hold<CodexKind>;

/// Belongs to the reader thread.
class Readers {
public:
    Readers();
    ~Readers();
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    /// Holds the session of this transcript; `backlog` gets every event it holds so far (read with `plan`).
    ClaudeHold hold_claude(
        const std::filesystem::path& transcript, NewEvents& backlog, const ReadPlan& plan = {});
    /// What was appended since this hold's last read. A reset tells the holder to start over.
    NewEvents read(const ClaudeHold& hold, const ReadPlan& plan = {});
    /// The session's transcript, then its subagents' in the order they were found.
    std::vector<std::filesystem::path> files(const ClaudeHold& hold) const;
    const std::filesystem::path& path(const ClaudeHold& hold) const;

    /// Holds this rollout; `backlog` gets every record it holds so far.
    CodexHold hold_codex(const std::filesystem::path& rollout, NewRecords& backlog);
    NewRecords read(const CodexHold& hold);
    const std::filesystem::path& path(const CodexHold& hold) const;
    /// When a read last found the rollout grown.
    platform::time::Instant grown_at(const CodexHold& hold) const;

    /// The progress of a subagent transcript that a held session's reader reads; none when no reader
    /// reads it.
    std::optional<FileProgress> subagent(const std::filesystem::path& transcript) const;
    /// How many sessions and rollouts are read.
    size_t reading() const;

    /// The Claude Code session the session hub follows, which no lane shows; set by the job that follows it.
    void set_followed(std::optional<std::filesystem::path> transcript) { m_followed = std::move(transcript); }
    const std::optional<std::filesystem::path>& followed() const { return m_followed; }

private:
    template <typename Kind> friend class Hold;
    struct Claude;
    struct Codex;

    void release(const ClaudeKind*, uint64_t id);
    void release(const CodexKind*, uint64_t id);
    Claude& claude_of(uint64_t id) const;
    Codex& codex_of(uint64_t id) const;

    std::vector<std::unique_ptr<Claude>> m_claude;
    std::vector<std::unique_ptr<Codex>> m_codex;
    std::optional<std::filesystem::path> m_followed;
    uint64_t m_next_id = 1;
};

template <typename Kind> void Hold<Kind>::release()
{
    if (Readers* readers = std::exchange(m_readers, nullptr))
        readers->release(static_cast<const Kind*>(nullptr), m_id);
}

} // namespace agents::readers
