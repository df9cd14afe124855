/*
 * Shares one file reader among the holders of the same session. The first hold on a path opens a
 * reader and reads what is there; a later hold gets the same content from a second pass and joins
 * the reader's holders. Whoever reads with nothing waiting moves the reader on for all, and what
 * it finds is copied into the others' waiting lists. Nothing here locks, so the calls must all
 * come from one thread.
 */
#include "agents/readers.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>

namespace agents::readers {

namespace fs = std::filesystem;

namespace {

// What one holder has not taken yet of what its session's reader read for all.
template <typename Items> struct Waiting {
    Items items;
    // Set when the reader reported a reset: what the holder took before is void, and `items` holds
    // only what was read since.
    bool reset = false;
};

template <typename Items> void append(Items& to, const Items& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

struct Readers::Claude {
    explicit Claude(fs::path transcript)
        : session(std::move(transcript))
    {
    }
    live_diff::tailer::TrackedSession session;
    std::map<uint64_t, Waiting<std::vector<live_diff::tailer::SessionEvent>>> holders;
};

struct Readers::Codex {
    explicit Codex(fs::path rollout)
        : tail(std::move(rollout))
    {
    }
    plan_view::codex::RolloutTail tail;
    std::map<uint64_t, Waiting<std::vector<plan_view::codex::CodexRecord>>> holders;
};

// Defined here because the header only declares `Claude` and `Codex`, and destroying their
// `unique_ptr`s needs the full types.
Readers::Readers() = default;
Readers::~Readers() = default;

ClaudeHold Readers::hold_claude(const fs::path& transcript, NewEvents& backlog, const ReadPlan& plan)
{
    auto entry = std::find_if(m_claude.begin(), m_claude.end(),
        [&](const std::unique_ptr<Claude>& claude) { return claude->session.path() == transcript; });
    const uint64_t id = m_next_id++;
    if (entry == m_claude.end()) {
        m_claude.push_back(std::make_unique<Claude>(transcript));
        Claude& claude = *m_claude.back();
        backlog = claude.session.read_all(plan);
        backlog.reset = false;
        claude.holders[id];
    } else {
        // What the others were given so far, read again up to where their reader stands.
        Claude& claude = **entry;
        backlog = claude.session.replay(plan);
        // Starts with nothing waiting: the backlog reaches as far as the shared reader, including
        // events that other holders have yet to take.
        claude.holders[id];
    }
    return ClaudeHold(*this, id);
}

NewEvents Readers::read(const ClaudeHold& hold, const ReadPlan& plan)
{
    Claude& claude = claude_of(hold.id());
    auto& mine = claude.holders.at(hold.id());
    // With holders A and B, A's read finds 3 events, returns them and queues copies for B. B's
    // read then returns those 3 without touching the file, and B's next read goes to the file
    // again. A waiting reset counts even with no items, so it is not lost when the new content is
    // empty.
    if (mine.items.empty() && !mine.reset) {
        NewEvents read = claude.session.read_new(plan);
        for (auto& [id, waiting] : claude.holders) {
            if (id == hold.id())
                continue;
            if (read.reset) {
                // What was queued before the reset must not be mixed with what follows it.
                waiting.items.clear();
                waiting.reset = true;
            }
            append(waiting.items, read.events);
        }
        return read;
    }
    NewEvents taken;
    taken.events = std::exchange(mine.items, {});
    taken.reset = std::exchange(mine.reset, false);
    taken.parsed = taken.events.size();
    return taken;
}

std::vector<fs::path> Readers::files(const ClaudeHold& hold) const
{
    return claude_of(hold.id()).session.file_paths();
}

const fs::path& Readers::path(const ClaudeHold& hold) const
{
    return claude_of(hold.id()).session.path();
}

CodexHold Readers::hold_codex(const fs::path& rollout, NewRecords& backlog)
{
    auto entry = std::find_if(m_codex.begin(), m_codex.end(),
        [&](const std::unique_ptr<Codex>& codex) { return codex->tail.path == rollout; });
    const uint64_t id = m_next_id++;
    if (entry == m_codex.end()) {
        m_codex.push_back(std::make_unique<Codex>(rollout));
        Codex& codex = *m_codex.back();
        backlog = plan_view::codex::read_new(codex.tail);
        backlog.reset = false;
        codex.holders[id];
    } else {
        Codex& codex = **entry;
        plan_view::codex::RolloutTail again(rollout);
        // A fresh tail reads from the start up to the shared tail's offset, and the shared tail
        // stays put. Without that bound, records appended since would come twice: in the backlog
        // and from the next shared read.
        backlog = plan_view::codex::read_new(again, codex.tail.offset);
        backlog.reset = false;
        codex.holders[id];
    }
    return CodexHold(*this, id);
}

NewRecords Readers::read(const CodexHold& hold)
{
    Codex& codex = codex_of(hold.id());
    auto& mine = codex.holders.at(hold.id());
    if (mine.items.empty() && !mine.reset) {
        NewRecords read = plan_view::codex::read_new(codex.tail);
        for (auto& [id, waiting] : codex.holders) {
            if (id == hold.id())
                continue;
            if (read.reset) {
                waiting.items.clear();
                waiting.reset = true;
            }
            append(waiting.items, read.records);
        }
        return read;
    }
    NewRecords taken;
    taken.records = std::exchange(mine.items, {});
    taken.reset = std::exchange(mine.reset, false);
    return taken;
}

const fs::path& Readers::path(const CodexHold& hold) const
{
    return codex_of(hold.id()).tail.path;
}

platform::time::Instant Readers::grown_at(const CodexHold& hold) const
{
    return codex_of(hold.id()).tail.grown_at;
}

std::optional<FileProgress> Readers::subagent(const fs::path& transcript) const
{
    for (const std::unique_ptr<Claude>& claude : m_claude) {
        if (std::optional<FileProgress> progress = claude->session.progress(transcript))
            return progress;
    }
    return std::nullopt;
}

size_t Readers::reading() const
{
    return m_claude.size() + m_codex.size();
}

Readers::Claude& Readers::claude_of(uint64_t id) const
{
    for (const std::unique_ptr<Claude>& claude : m_claude) {
        if (claude->holders.contains(id))
            return *claude;
    }
    assert(false && "a hold names a reader while it lives");
    // Still stops the process when NDEBUG removes the assert. A default-made hold ends here too:
    // its id is 0, and given ids start at 1.
    std::abort();
}

Readers::Codex& Readers::codex_of(uint64_t id) const
{
    for (const std::unique_ptr<Codex>& codex : m_codex) {
        if (codex->holders.contains(id))
            return *codex;
    }
    assert(false && "a hold names a reader while it lives");
    std::abort();
}

// The unnamed pointer only picks the overload. Erasing an id that a reader lacks changes nothing,
// and each reader got a holder when it was made, so the only one to go is the one that loses its
// last holder.
void Readers::release(const ClaudeKind*, uint64_t id)
{
    std::erase_if(m_claude, [id](std::unique_ptr<Claude>& claude) {
        claude->holders.erase(id);
        return claude->holders.empty();
    });
}

void Readers::release(const CodexKind*, uint64_t id)
{
    std::erase_if(m_codex, [id](std::unique_ptr<Codex>& codex) {
        codex->holders.erase(id);
        return codex->holders.empty();
    });
}

} // namespace agents::readers
