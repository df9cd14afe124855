/*
 * Compares hashes of file metadata between polls to tell when refs or status need reloading. Each
 * poll reads the git folder and, if different, the common folder, then folds in the cached result
 * of a slower scan over the refs trees and linked worktrees. A changed hash starts a settle time,
 * and the reload falls due once that has passed without another change. A fresh lock file holds
 * back both reloads. Polling never resets the load times or pending changes, so a reload stays due
 * until the owner does that.
 */
#include "git_view/watch.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace git_view::watch {

namespace {

constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;
constexpr int64_t FRESH_SECONDS = 10;
// Regular files one wide scan may visit, shared by all the refs trees.
constexpr uint32_t WIDE_SCAN_BUDGET = 4000;
constexpr std::chrono::milliseconds WIDE_SCAN_INTERVAL { 1500 };
constexpr std::chrono::milliseconds REFS_SETTLE { 500 };
constexpr std::chrono::seconds STATUS_SETTLE { 1 };

// These names are hashed even when absent, so creating or deleting one changes the fingerprint.
constexpr std::array REFS_NAMES = { "HEAD", "packed-refs", "FETCH_HEAD", "ORIG_HEAD" };
constexpr std::array STATUS_NAMES
    = { "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "BISECT_LOG", "rebase-merge", "rebase-apply" };
constexpr std::array REFS_TREES = { "refs/heads", "refs/remotes", "refs/tags", "refs/stash" };

// A symbolic link that was not followed ends up with both flags false.
Metadata from_stat(const struct stat& info)
{
    return Metadata { .size = int64_t(info.st_size),
        .modified_seconds = int64_t(info.st_mtim.tv_sec),
        .modified_nanoseconds = int64_t(info.st_mtim.tv_nsec),
        .is_regular = S_ISREG(info.st_mode),
        .is_directory = S_ISDIR(info.st_mode) };
}

uint64_t step(uint64_t running, const unsigned char* bytes, size_t count)
{
    // A new fingerprint is 0, so the first step starts from the plain FNV basis; later steps mix
    // the running value into it.
    uint64_t hash = running ^ FNV_OFFSET_BASIS;
    for (size_t index = 0; index < count; ++index)
        hash = (hash ^ bytes[index]) * FNV_PRIME;
    return hash;
}

void little_endian(uint64_t value, unsigned char (&out)[8])
{
    for (int index = 0; index < 8; ++index)
        out[index] = static_cast<unsigned char>(value >> (8 * index));
}

std::string join(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path.append(name);
}

bool is_lock_name(std::string_view name)
{
    return name.ends_with(".lock");
}

// A lone "/" is kept, since the loop stops at one character.
std::string_view without_trailing_slashes(std::string_view path)
{
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

} // namespace

void Fingerprint::add(const std::string& path, const Metadata* metadata)
{
    // A missing entry gets the largest unsigned size, which sets it apart from an empty file.
    uint64_t size = metadata ? uint64_t(metadata->size) : uint64_t(-1);
    uint64_t nanoseconds = 0;
    if (metadata && metadata->modified_seconds >= 0)
        nanoseconds = uint64_t(metadata->modified_seconds) * 1'000'000'000ULL
            + uint64_t(metadata->modified_nanoseconds);
    // One chain of bytes: the path, then the size, then the time.
    std::vector<unsigned char> bytes(path.begin(), path.end());
    unsigned char word[8];
    little_endian(size, word);
    bytes.insert(bytes.end(), word, word + 8);
    little_endian(nanoseconds, word);
    bytes.insert(bytes.end(), word, word + 8);
    value = step(value, bytes.data(), bytes.size());
}

void Fingerprint::fold(uint64_t other)
{
    unsigned char word[8];
    little_endian(other, word);
    value = step(value, word, 8);
}

// The map sorts entries by name, so hashing them in turn doesn't depend on the order in which the
// system lists the folder.
Listing Listing::read(const std::string& folder)
{
    Listing listing;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return listing;
    // The descriptor belongs to the directory stream and is closed with it, so it must not be
    // closed separately.
    int fd = ::dirfd(directory);
    while (dirent* entry = ::readdir(directory)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info { };
        // An entry deleted between the listing and this call fails here and is simply left out.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            listing.entries.emplace(std::string(name), from_stat(info));
    }
    ::closedir(directory);
    return listing;
}

// The pointer leads into the map and is valid only while this Listing lives.
const Metadata* Listing::find(const std::string& name) const
{
    auto found = entries.find(name);
    return found == entries.end() ? nullptr : &found->second;
}

bool Listing::fresh_lock() const
{
    return std::ranges::any_of(
        entries, [](const auto& entry) { return is_lock_name(entry.first) && is_fresh(entry.second); });
}

bool is_fresh(const Metadata& metadata)
{
    // File times are wall-clock times, so the age is measured against the real-time clock rather
    // than the Instant used for polling.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto modified = std::pair(metadata.modified_seconds, metadata.modified_nanoseconds);
    auto current = std::pair(int64_t(now.tv_sec), int64_t(now.tv_nsec));
    if (modified > current)
        return true;
    // Borrows a second when the nanoseconds run backwards. Modified at 100.9 and read at 110.1
    // gives 110 - 100 - 1 = 9, still fresh.
    int64_t seconds = current.first - modified.first - (current.second < modified.second ? 1 : 0);
    return seconds < FRESH_SECONDS;
}

bool visit(const std::string& path, const Metadata& metadata, Fingerprint& fingerprint, uint32_t& budget)
{
    if (metadata.is_regular) {
        // Once the budget is spent, further files are neither hashed nor checked for locks.
        // Folders cost nothing.
        if (budget == 0)
            return false;
        --budget;
        size_t slash = path.rfind('/');
        std::string_view name = slash == std::string::npos ? path : std::string_view(path).substr(slash + 1);
        bool fresh_lock = is_lock_name(name) && is_fresh(metadata);
        fingerprint.add(path, &metadata);
        return fresh_lock;
    }
    // Only real folders are walked: links inside a refs tree could lead back into it.
    if (!metadata.is_directory)
        return false;
    Listing listing = Listing::read(path);
    bool found = false;
    // The |= calls visit for every entry even after a lock was found; stopping early would leave
    // files out of the fingerprint.
    for (const auto& [name, entry] : listing.entries)
        found |= visit(join(path, name), entry, fingerprint, budget);
    return found;
}

// Both timers start at now, so the first timed reloads fall due one full interval after
// construction.
Watcher::Watcher(std::string git_folder, std::string common_folder, Instant now)
    : git_dir(std::move(git_folder))
    , common_dir(std::move(common_folder))
    , last_load(now)
    , last_status(now)
    , load_interval(FIRST_LOAD_INTERVAL)
    , status_interval(FIRST_STATUS_INTERVAL)
{
}

void Watcher::wide_scan(Instant now)
{
    Fingerprint refs;
    Fingerprint status;
    bool writing = false;
    uint32_t budget = WIDE_SCAN_BUDGET;
    for (const char* tree : REFS_TREES) {
        std::string path = join(common_dir, tree);
        struct stat info { };
        // The root of a tree is followed if it is a link, unlike the entries below it. A missing
        // root is hashed as missing, so its later appearance shows as a change.
        if (::stat(path.c_str(), &info) != 0) {
            refs.add(path, nullptr);
            continue;
        }
        writing |= visit(path, from_stat(info), refs, budget);
    }
    std::string worktrees = join(common_dir, "worktrees");
    // The loop binds to a member of the temporary Listing, which keeps the whole Listing alive
    // until the loop ends.
    for (const auto& [name, entry] : Listing::read(worktrees).entries) {
        std::string folder = join(worktrees, name);
        Listing listing = Listing::read(folder);
        // A linked worktree's HEAD counts towards refs and its index towards status, as for the
        // main folders in poll.
        refs.add(join(folder, "HEAD"), listing.find("HEAD"));
        status.add(join(folder, "index"), listing.find("index"));
        writing |= listing.fresh_lock();
    }
    wide_refs = refs.value;
    wide_status = status.value;
    wide_writing = writing;
    wide_at = now;
}

Poll Watcher::poll(Instant now)
{
    std::vector<std::string> folders { git_dir };
    // When both paths name the same folder, apart from trailing slashes, it is read and hashed
    // only once.
    if (without_trailing_slashes(git_dir) != without_trailing_slashes(common_dir))
        folders.push_back(common_dir);
    Fingerprint refs;
    Fingerprint status;
    bool writing = false;
    for (const std::string& folder : folders) {
        Listing listing = Listing::read(folder);
        for (const char* name : REFS_NAMES)
            refs.add(join(folder, name), listing.find(name));
        // The temporary Listing lives until the end of this statement, so the pointer from find is
        // still valid inside add.
        refs.add(join(folder, "logs/HEAD"), Listing::read(join(folder, "logs")).find("HEAD"));
        status.add(join(folder, "index"), listing.find("index"));
        for (const char* name : STATUS_NAMES)
            status.add(join(folder, name), listing.find(name));
        writing |= listing.fresh_lock();
    }
    // The first poll has no wide scan yet and runs one at once, so the baseline below already
    // includes its hashes.
    if (!wide_at || now.duration_since(*wide_at) >= WIDE_SCAN_INTERVAL)
        wide_scan(now);
    // The cached values are folded in on every poll. Leaving them out between scans would change
    // the fingerprint by itself.
    refs.fold(wide_refs);
    status.fold(wide_status);
    writing |= wide_writing;

    // The first poll only records the baseline and reports nothing as due.
    if (!primed) {
        primed = true;
        refs_print = refs.value;
        status_print = status.value;
        return Poll { .writing = writing };
    }
    // Each new change restarts the settle time: with changes seen at 0 and 300 ms, refs fall due
    // from 800 ms on.
    if (refs.value != refs_print) {
        refs_print = refs.value;
        refs_changed_at = now;
    }
    if (status.value != status_print) {
        status_print = status.value;
        status_changed_at = now;
    }
    Poll result { .refs_due = now.duration_since(last_load) >= load_interval,
        .status_due = now.duration_since(last_status) >= status_interval,
        .writing = writing };
    // Timed reloads wait for the lock too. Changes were recorded above, so they stay pending and
    // can fall due once the lock is gone or stale.
    if (writing)
        return Poll { .writing = true };
    result.refs_due |= refs_changed_at && now.duration_since(*refs_changed_at) >= REFS_SETTLE;
    result.status_due |= status_changed_at && now.duration_since(*status_changed_at) >= STATUS_SETTLE;
    return result;
}

} // namespace git_view::watch
