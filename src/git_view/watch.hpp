// Notices, without running git, when a followed repository changed and when git is writing it:
// the metadata of the few entries git rewrites is folded into a refs and a status fingerprint, and
// fresh lock files are looked for. Reads directory listings and metadata only, never file bodies.
#pragma once

#include "platform/time.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace git_view::watch {

using platform::time::Instant;
using Duration = platform::time::Duration;

/// An entry's own metadata (a symbolic link is not followed).
struct Metadata {
    int64_t size { 0 };
    int64_t modified_seconds { 0 }; ///< since the Unix epoch
    int64_t modified_nanoseconds { 0 }; ///< within the second
    bool is_regular { false };
    bool is_directory { false };
};

/// A running 64-bit FNV-1a value; the result depends on the order of the additions.
struct Fingerprint {
    uint64_t value { 0 };
    /// Adds the path's bytes, the size (-1 without metadata) and the modification time in
    /// nanoseconds (0 without metadata or before the epoch).
    void add(const std::string& path, const Metadata* metadata);
    /// Adds the eight little-endian bytes of another fingerprint.
    void fold(uint64_t other);
};

/// The entries of one folder by name; unreadable entries are left out, an unreadable folder is empty.
struct Listing {
    std::map<std::string, Metadata> entries;

    static Listing read(const std::string& folder);
    const Metadata* find(const std::string& name) const;
    /// Some entry named "….lock" was modified less than 10 seconds ago.
    bool fresh_lock() const;
};

/// A lock file's age: fresh when modified less than 10 whole seconds ago, or in the future.
bool is_fresh(const Metadata& metadata);

/// Walks a refs tree into `fingerprint`; `budget` counts the files still allowed in this scan.
/// Answers whether a fresh lock file was found.
bool visit(const std::string& path, const Metadata& metadata, Fingerprint& fingerprint, uint32_t& budget);

struct Poll {
    bool refs_due { false }; ///< run a full load
    bool status_due { false }; ///< run a status reload
    bool writing { false }; ///< a fresh lock file exists in a watched place
    bool operator==(const Poll&) const = default;
};

/// Owned by the git worker, one per followed repository. The worker sets the timers and intervals
/// after each load; `poll` keeps the fingerprints and pending changes.
struct Watcher {
    Watcher(std::string git_dir, std::string common_dir, Instant now);

    Poll poll(Instant now);

    std::string git_dir;
    std::string common_dir;
    Instant last_load;
    Instant last_status;
    Duration load_interval;
    Duration status_interval;
    std::optional<Instant> refs_changed_at;
    std::optional<Instant> status_changed_at;
    std::optional<Instant> wide_at;
    uint64_t wide_refs { 0 };
    uint64_t wide_status { 0 };
    bool wide_writing { false };
    uint64_t refs_print { 0 };
    uint64_t status_print { 0 };
    bool primed { false };

private:
    void wide_scan(Instant now);
};

inline constexpr std::chrono::seconds FIRST_LOAD_INTERVAL { 60 };
inline constexpr std::chrono::seconds FIRST_STATUS_INTERVAL { 10 };

} // namespace git_view::watch
