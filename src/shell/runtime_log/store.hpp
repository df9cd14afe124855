// The runtime log: the application-wide ring of short diagnostic entries, shown and saved by its
// viewer window.
#pragma once

#include "platform/time.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace runtime_log {

enum class RuntimeLogLevel : uint8_t { Debug, Info, Warn, Error };

enum class RuntimeLogCategory : uint8_t { App, Brain, Render, Worker, Camera, Inspector, Ui, Network };

/// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view label(RuntimeLogLevel level);
/// "APP", "BRAIN", "RENDER", "WORKER", "CAMERA", "INSPECTOR", "UI", "NETWORK".
std::string_view label(RuntimeLogCategory category);

struct RuntimeLogEntry {
    std::string message; ///< already cut by `truncate_message`
    uint64_t sequence { 0 }; ///< 1 for the first entry of the process
    uint64_t elapsed_ms { 0 }; ///< since the store was created
    RuntimeLogLevel level { RuntimeLogLevel::Info };
    RuntimeLogCategory category { RuntimeLogCategory::App };

    bool operator==(const RuntimeLogEntry&) const = default;
};

inline constexpr size_t CAPACITY = 2048;
/// Counted in Unicode scalar values, not bytes.
inline constexpr size_t MESSAGE_LIMIT = 512;

/// The first 512 characters of `message`, followed by "…" when it had more.
std::string truncate_message(std::string_view message);
/// "T+     123ms INFO  UI        message": the entry's one line, without a line end.
std::string format_entry(const RuntimeLogEntry& entry);

/// The one store of the process, shared by everyone who records or shows the log. Any thread may
/// call any operation; a single mutex orders them. The ring's 2048 slots are made at creation and
/// reused, so recording a message no longer than the one a slot held before allocates nothing.
class RuntimeLogStore {
public:
    static std::shared_ptr<RuntimeLogStore> create();
    RuntimeLogStore();

    /// Appends one entry, dropping the oldest when the ring is full; returns its sequence number.
    uint64_t record(RuntimeLogLevel level, RuntimeLogCategory category, std::string_view message);
    /// Removes every entry; numbering and elapsed times go on.
    void clear();
    /// Copies of every entry, oldest first.
    std::vector<RuntimeLogEntry> snapshot() const;
    /// The text of a saved runtime log: a three-line heading, then one line per entry.
    std::string export_text() const;
    /// Counts every record and clear: a viewer whose copy was taken at this revision still holds the ring.
    uint64_t revision() const;

private:
    mutable std::mutex m_mutex;
    std::vector<RuntimeLogEntry> m_slots; // CAPACITY slots, used as a ring
    size_t m_first { 0 }; // slot of the oldest entry
    size_t m_count { 0 };
    uint64_t m_next_sequence { 1 };
    uint64_t m_revision { 0 };
    platform::time::Instant m_started_at;
};

} // namespace runtime_log
