// What every session event and plan record carries: where and when it happened, and shared records.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace live_diff::transcript {

/// A handle to an immutable record built once by a reader and then read by many views on other threads.
/// Copies share the record; two handles are equal when they share it or when the records are equal.
template <typename T> class Shared {
public:
    explicit Shared(std::shared_ptr<const T> record)
        : m_record(std::move(record))
    {
        assert(m_record && "a shared record is never null");
    }
    static Shared make(T value) { return Shared(std::make_shared<const T>(std::move(value))); }

    const T& operator*() const { return *m_record; }
    const T* operator->() const { return m_record.get(); }
    const std::shared_ptr<const T>& pointer() const { return m_record; }
    /// Whether both handles hold the very same record (views and caches tell edits apart this way).
    bool same(const Shared& other) const { return m_record == other.m_record; }
    bool operator==(const Shared& other) const { return same(other) || *m_record == *other.m_record; }

    /// The record itself, for the reader that built it, while no other handle exists: the incremental
    /// reader stamps edits and plan records with their source line before handing them on.
    T& unshared()
    {
        assert(m_record.use_count() == 1 && "a record may only change before it is shared");
        return const_cast<T&>(*m_record);
    }

private:
    std::shared_ptr<const T> m_record;
};

/// An immutable text shared between events and threads.
using SharedText = Shared<std::string>;

inline SharedText shared_text(std::string text)
{
    return SharedText::make(std::move(text));
}

/// Which transcript a line comes from: the session's own, or one of its subagents'.
enum class Origin : uint8_t { Main, Subagent };

/// Where and when an event happened.
struct Stamp {
    /// Milliseconds since the Unix epoch (UTC) of the record; none when it has no readable time.
    std::optional<int64_t> time_ms;
    /// The agent's working folder as the record writes it.
    std::optional<std::string> cwd;
    /// The branch checked out there; never an empty text.
    std::optional<std::string> git_branch;
    /// The event comes from a subagent conversation.
    bool sidechain = false;

    bool operator==(const Stamp&) const = default;
};

} // namespace live_diff::transcript
