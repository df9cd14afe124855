/*
 * Builds the session index in `Scanner::scan`: Claude, Codex and MYRDcode sessions are appended to
 * one list, which is sorted newest first, cut to its limit and grouped by project. The Claude
 * desktop records are gathered before that, because they supply titles, folders and parents for
 * Claude transcripts and the worktree map for the project resolver. The scanner's member caches
 * carry file contents and query results from one scan to the next; an entry is renewed when its
 * modification time (for some also its size) differs from the stored one. Nothing here locks those
 * caches, so scans of one scanner must not overlap. A source that cannot be read adds no sessions
 * and does not stop the others.
 */
#include "agents/plan_view/sessions_scanner.hpp"

#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/read_detail.hpp"
#include "platform/files.hpp"
#include "shell/app_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>
#include <utility>

namespace plan_view::sessions {

namespace fs = std::filesystem;
namespace transcript = live_diff::transcript;

using transcript::shared_text;

namespace {

// 30 days of 86,400 seconds.
constexpr std::chrono::seconds WINDOW { 2'592'000 };
// Used twice: as the limit handed to the MYRDcode query, and for the merged list of all sources
// once it is sorted.
constexpr size_t MAX_SESSIONS = 600;
// A transcript of up to this size is read from its first byte, so its first line counts as
// complete.
constexpr size_t TAIL_BYTES = 65536;
constexpr size_t MAX_SIDE_FILE_BYTES = 16 * 1024 * 1024;
constexpr int64_t SECONDS_PER_DAY = 86400;

using OwnStatus = Scanner::FileStatus;
using Rollout = Scanner::Rollout;

// `lstat` does not follow a symbolic link, so a link is judged by its own time and size, not by
// its target's. None when the file has vanished since it was listed.
std::optional<OwnStatus> own_status(const fs::path& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return OwnStatus {
        WallTime(std::chrono::duration_cast<WallTime::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec))),
        uint64_t(status.st_size)
    };
}

// The overload with an error code answers false for a missing or unreadable path, where the other
// one would throw and end the scan.
bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

std::optional<SharedText> shared(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return shared_text(*text);
}

// A non-empty environment variable replaces the usual places altogether and is not checked for
// existence. The order of the result matters: in `desktop_sessions` a later folder overwrites an
// earlier one's entry for the same worktree or session, so "Claude" wins over the folders under
// "Claude-Data".
std::vector<fs::path> desktop_folders()
{
    if (const char* configured = std::getenv("ORVILAN_CLAUDE_SESSIONS_DIR"); configured && *configured)
        return { fs::path(configured) };
    const std::optional<fs::path> roaming = app_paths::roaming_app_data();
    if (!roaming)
        return {};
    std::vector<fs::path> folders;
    read_detail::for_each_entry(*roaming / "Claude-Data", [&folders](const fs::directory_entry& entry) {
        if (is_folder(entry.path() / "claude-code-sessions"))
            folders.push_back(entry.path() / "claude-code-sessions");
    });
    if (is_folder(*roaming / "Claude" / "claude-code-sessions"))
        folders.push_back(*roaming / "Claude" / "claude-code-sessions");
    return folders;
}

// A MYRDcode time as a wall time: before the epoch counts as the epoch, and far future times are held at
// what the clock can hold.
WallTime from_unix_ms(int64_t milliseconds)
{
    // The cast rounds down to whole milliseconds, so converting the limit back to the clock's own
    // unit cannot overflow. For a 64-bit clock that counts nanoseconds this is 9,223,372,036,854
    // ms.
    constexpr int64_t LATEST
        = std::chrono::duration_cast<std::chrono::milliseconds>(WallTime::duration::max()).count();
    return WallTime(std::chrono::milliseconds(std::clamp<int64_t>(milliseconds, 0, LATEST)));
}

// Days since 1970-01-01 of a date taken as it is: a month 13 or a day 32 runs into what follows.
int64_t day_number(int64_t year, int64_t month, int64_t day)
{
    // The year is counted from March, so that a leap day falls at its very end; January and
    // February belong to the year before. For 1970-01-01 this gives year 1969, era 4, year of era
    // 369 and day of year 306, and the sum 584,388 + 134,685 + 92 - 3 + 306 - 719,468 is 0.
    const int64_t shifted = month <= 2 ? year - 1 : year;
    // Division truncates toward zero, so a negative year is first moved down by 399 to round
    // toward the earlier era. January of year 0 becomes year -1, which is era -1 and year of era
    // 399, keeping the year of era within 0 to 399.
    const int64_t era = (shifted >= 0 ? shifted : shifted - 399) / 400;
    const int64_t year_of_era = shifted - era * 400;
    const int64_t march_month = month > 2 ? month - 3 : month + 9;
    // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
    // for May.
    const int64_t day_of_year = (153 * march_month + 2) / 5 + day - 1;
    return era * 146097 + year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year - 719468;
}

// Reads the labels of a changed transcript from its last 64 KiB; a label that the new tail no longer holds
// keeps its earlier value, and a tail that cannot be read changes no label.
void refresh_labels(ClaudeCached& cached, const fs::path& path, const OwnStatus& status)
{
    // A transcript of 100,000 bytes is read from byte 34,464. That point may lie inside a line,
    // which is why `tail_labels` is told to drop the first one.
    const uint64_t start = status.size > TAIL_BYTES ? status.size - TAIL_BYTES : 0;
    TailLabels labels;
    if (Result<disk::OpenFile> file = disk::open_regular(path)) {
        if (Result<std::string> tail = disk::read_at(file->fd.get(), start, TAIL_BYTES))
            labels = tail_labels(*tail, status.size > TAIL_BYTES);
    }
    auto merge = [](std::optional<std::string>& old, std::optional<std::string>& found) {
        if (found)
            old = std::move(found);
    };
    merge(cached.labels.custom_title, labels.custom_title);
    merge(cached.labels.cwd, labels.cwd);
    merge(cached.labels.branch, labels.branch);
    merge(cached.labels.slug, labels.slug);
    // These come from the listing, made before the read, so bytes appended in between show up as a
    // change in the next scan. They are stored after a failed read too; the next attempt then
    // waits until the size or time differs.
    cached.size = status.size;
    cached.modified = status.modified;
}

// The day folders of the window and of the day before it; older years are never opened.
std::vector<fs::path> codex_days(const fs::path& sessions, WallTime cutoff)
{
    const int64_t cutoff_seconds
        = std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
    // One day is taken off so that a folder whose date lags a day behind the UTC date is still
    // visited. A cutoff of 1,000,000 seconds lies in day 11 and gives floor 10, the folder of
    // 1970-01-11.
    const int64_t day_floor = cutoff_seconds < 0 ? -1 : cutoff_seconds / SECONDS_PER_DAY - 1;
    std::vector<fs::path> days;
    for (const auto& [year, year_path] : codex_day_dirs(sessions)) {
        if (day_number(year, 12, 31) < day_floor)
            continue;
        for (const auto& [month, month_path] : codex_day_dirs(year_path)) {
            for (const auto& [day, day_path] : codex_day_dirs(month_path)) {
                if (day_number(year, month, day) >= day_floor)
                    days.push_back(day_path);
            }
        }
    }
    return days;
}

// Accepts an entry by its name first, then by its own modification time; a time equal to the
// cutoff is still in the window.
std::optional<Rollout> rollout_of(const fs::directory_entry& entry, WallTime cutoff)
{
    const std::string name = disk::name_text(entry.path());
    if (!name.starts_with("rollout-"))
        return std::nullopt;
    // The length of the ending, with 0 for any other kind of file. "rollout-x.jsonl" has 15
    // characters and loses 6, so "rollout-x" is what the id is taken from.
    const size_t ending = name.ends_with(".jsonl.zst") ? 10 : name.ends_with(".jsonl") ? 6 : 0;
    if (ending == 0)
        return std::nullopt;
    std::optional<std::string> id = codex::rollout_id(std::string_view(name).substr(0, name.size() - ending));
    const std::optional<OwnStatus> status = own_status(entry.path());
    if (!id || !status || status->modified < cutoff)
        return std::nullopt;
    return Rollout { entry.path(), std::move(*id), *status };
}

} // namespace

SessionIndex Scanner::scan(WallTime now)
{
    WallTime cutoff = now - WINDOW;
    // A clock set less than 30 days after the epoch would give a negative cutoff: day 10 would
    // give day -20, which is raised to day 0.
    if (cutoff < WallTime {})
        cutoff = WallTime {};
    // Must come before `claude_sessions`, which looks up each transcript in these records.
    const Desktop desktop = desktop_sessions();
    std::vector<RawSession> raw;
    claude_sessions(cutoff, desktop, raw);
    codex_sessions(cutoff, raw);
    myrd_sessions(cutoff, raw);
    // The sort has to precede the cut, so that the oldest sessions are the ones dropped. It is
    // stable: sessions with equal times keep the order of the calls above, Claude, Codex,
    // MYRDcode.
    std::stable_sort(raw.begin(), raw.end(),
        [](const RawSession& left, const RawSession& right) { return left.modified > right.modified; });
    if (raw.size() > MAX_SESSIONS)
        raw.erase(raw.begin() + MAX_SESSIONS, raw.end());
    ProjectResolver resolver { desktop.worktrees, {}, true };
    // The flag says whether any desktop record was found, whatever its age, since
    // `desktop_sessions` applies no cutoff.
    return SessionIndex { group(std::move(raw), resolver), !desktop.by_cli_id.empty() };
}

// The result is assembled anew for every scan from the cached contents, so a file that has
// disappeared leaves no record behind.
Scanner::Desktop Scanner::desktop_sessions()
{
    Desktop desktop;
    const std::vector<fs::path> folders = desktop_folders();
    for (const fs::path& folder : folders) {
        // The worktree file lies beside the sessions folder, not in it. A configured relative path
        // of a single name has no parent path and so gives no worktrees.
        if (!folder.has_parent_path())
            continue;
        const fs::path file = folder.parent_path() / "git-worktrees.json";
        const std::optional<WallTime> modified = disk::modified(file);
        if (!modified)
            continue;
        auto cached = m_desktop_cache.worktree_files.find(file);
        // The test is for a different time, not a later one, so a file put back with an older time
        // is read again. A failed read is stored as an empty map and stands until the time
        // changes.
        if (cached == m_desktop_cache.worktree_files.end() || cached->second.first != *modified) {
            Result<std::string> bytes = disk::read_whole(file, MAX_SIDE_FILE_BYTES);
            auto map = bytes ? parse_worktrees(*bytes) : std::map<std::string, std::string> {};
            cached = m_desktop_cache.worktree_files
                         .insert_or_assign(file, std::pair { *modified, std::move(map) })
                         .first;
        }
        for (const auto& [worktree, repository] : cached->second.second)
            desktop.worktrees[worktree] = repository;
    }
    std::set<fs::path> seen;
    auto session_file = [&](const fs::directory_entry& entry) {
        const std::string name = disk::name_text(entry.path());
        if (!name.starts_with("local_") || !name.ends_with(".json"))
            return;
        const std::optional<WallTime> modified = disk::modified(entry.path());
        if (!modified)
            return;
        // Marked before the content is looked at, so that a file that failed to parse keeps its
        // cache entry and is not read again at every scan.
        seen.insert(entry.path());
        auto cached = m_desktop_cache.sessions.find(entry.path());
        if (cached == m_desktop_cache.sessions.end() || cached->second.first != *modified) {
            Result<std::string> bytes = disk::read_whole(entry.path(), MAX_SIDE_FILE_BYTES);
            std::optional<DesktopSession> session = bytes ? parse_desktop_session(*bytes) : std::nullopt;
            cached = m_desktop_cache.sessions
                         .insert_or_assign(entry.path(), std::pair { *modified, std::move(session) })
                         .first;
        }
        // When several files name the same Claude Code session, the one visited last wins.
        if (const std::optional<DesktopSession>& session = cached->second.second)
            desktop.by_cli_id.insert_or_assign(session->cli_session_id, *session);
    };
    // Session files are looked for exactly two folders below the sessions folder, as in
    // "first/second/local_x.json".
    for (const fs::path& folder : folders) {
        read_detail::for_each_entry(folder, [&](const fs::directory_entry& first) {
            read_detail::for_each_entry(first.path(), [&](const fs::directory_entry& second) {
                read_detail::for_each_entry(second.path(), session_file);
            });
        });
    }
    std::erase_if(
        m_desktop_cache.sessions, [&seen](const auto& entry) { return !seen.contains(entry.first); });
    // Filled once all files are in, so a session can find its parent even when the parent's file
    // was visited after its own.
    for (const auto& [cli_id, session] : desktop.by_cli_id)
        desktop.cli_of[session.session_id] = cli_id;
    return desktop;
}

// Works in two passes: the first lists the transcripts in the window, the second refreshes their
// caches and builds the sessions. Between them the cache is pruned against the complete list.
void Scanner::claude_sessions(WallTime cutoff, const Desktop& desktop, std::vector<RawSession>& raw)
{
    const std::optional<fs::path> home = live_diff::sessions::claude_home();
    if (!home)
        return;
    struct Listed {
        fs::path path;
        std::string project;
        OwnStatus status;
    };
    std::vector<Listed> listed;
    read_detail::for_each_entry(*home / "projects", [&](const fs::directory_entry& project) {
        if (!disk::is_own_directory(project))
            return;
        const std::string name = disk::name_text(project.path());
        read_detail::for_each_entry(project.path(), [&](const fs::directory_entry& entry) {
            if (entry.path().extension() != ".jsonl"
                || live_diff::sessions::is_subagent_transcript(entry.path())
                || !disk::is_own_regular_file(entry))
                return;
            const std::optional<OwnStatus> status = own_status(entry.path());
            if (status && status->modified >= cutoff)
                listed.push_back(Listed { entry.path(), name, *status });
        });
    });
    // A transcript that has been deleted or has left the window loses its cache entry here. If it
    // comes back, its labels and summary are gathered from nothing.
    std::unordered_set<std::string> listed_paths;
    for (const Listed& item : listed)
        listed_paths.insert(item.path.native());
    std::erase_if(
        m_claude_cache, [&listed_paths](const auto& entry) { return !listed_paths.contains(entry.first); });
    for (const Listed& item : listed) {
        // A new entry starts with size 0 and the epoch as its time, so a transcript with any
        // content counts as changed the first time.
        ClaudeCached& cached = m_claude_cache[item.path.native()];
        // Must be worked out before `refresh_labels`, which overwrites the size and time compared
        // here; the summary steps below still need the answer.
        const bool changed = cached.size != item.status.size || cached.modified != item.status.modified;
        if (changed)
            refresh_labels(cached, item.path, item.status);
        // The file name without its extension is the Claude Code session id, the key that joins a
        // transcript to its desktop record.
        const std::string id = transcript::lossy_utf8(item.path.stem().native());
        const auto found = desktop.by_cli_id.find(id);
        const DesktopSession* record = found == desktop.by_cli_id.end() ? nullptr : &found->second;
        // A transcript caught before its first prompt was written is summarised again once it grows; what
        // a summary found stays.
        bool summarized = false;
        auto summarize = [&] {
            // Title and folder may both ask for a summary; the second request in the same pass
            // returns at once, as the first has filled in both.
            if (std::exchange(summarized, true))
                return;
            live_diff::sessions::SessionSummary summary
                = live_diff::sessions::summarize(item.path, item.status.modified);
            // The outer optional tells that a summary was made, the inner one whether it found a
            // title. After this call the outer one is set, so the dereferences further down are
            // valid even when nothing was found.
            if (!cached.summary_title || !*cached.summary_title)
                cached.summary_title = std::move(summary.title);
            if (!cached.summary_cwd || !*cached.summary_cwd)
                cached.summary_cwd = std::move(summary.cwd);
        };
        // The desktop title goes first, then the transcript's custom title, and the summary last,
        // so a transcript with either of the first two is not summarised for its title.
        std::optional<std::string> title = record ? record->title : std::nullopt;
        if (!title)
            title = cached.labels.custom_title;
        if (!title) {
            if (!cached.summary_title || (!*cached.summary_title && changed))
                summarize();
            title = *cached.summary_title;
        }
        // Here the transcript goes before the desktop record, the reverse of the order for titles;
        // the branch below follows the same order as the folder.
        std::optional<std::string> cwd = cached.labels.cwd ? cached.labels.cwd
            : record                                       ? record->cwd
                                                           : std::nullopt;
        if (!cwd) {
            // A tail taken by one long line (a large tool result) names no folder; the head does, and
            // without it the project would be the encoded name of the transcript's folder.
            if (!cached.summary_cwd || (!*cached.summary_cwd && changed))
                summarize();
            cwd = *cached.summary_cwd;
        }
        std::optional<SharedText> parent;
        if (record && record->parent) {
            // The record names its parent by desktop id, while sessions are listed by Claude Code
            // id. A parent without a record of its own cannot be translated, and the session is
            // then listed without one.
            if (const auto mapped = desktop.cli_of.find(*record->parent); mapped != desktop.cli_of.end())
                parent = shared_text(mapped->second);
        }
        raw.push_back(RawSession {
            .path = item.path,
            .modified = item.status.modified,
            .id = shared_text(id),
            .title = title ? title_text(*title) : shared_text("Untitled session"),
            .cwd = shared(cwd),
            .branch = shared(cached.labels.branch ? cached.labels.branch
                    : record                      ? record->branch
                                                  : std::nullopt),
            .slug = shared(cached.labels.slug),
            .parent = std::move(parent),
            .archived = record && record->archived,
            .compressed = false,
            .agent = AgentKind::Claude,
            .fallback_project = shared_text(item.project),
            .origin_cwd = shared(record ? record->origin_cwd : std::nullopt),
        });
    }
}

void Scanner::codex_sessions(WallTime cutoff, std::vector<RawSession>& raw)
{
    const std::optional<fs::path> home = codex::codex_home();
    if (!home)
        return;
    const fs::path index_file = *home / "session_index.jsonl";
    // When the file's time cannot be had, this step is skipped and names read by an earlier scan
    // stay in use.
    if (const std::optional<WallTime> modified = disk::modified(index_file)) {
        if (!m_codex_cache.index || m_codex_cache.index->first != *modified) {
            // A failed read or text that is not valid UTF-8 is stored as an empty map under this
            // time, so it is not tried again until the file's time changes.
            Result<std::string> text = disk::read_whole(index_file, MAX_SIDE_FILE_BYTES);
            m_codex_cache.index.emplace(*modified,
                text && platform::files::is_valid_utf8(*text) ? parse_session_index(*text)
                                                              : std::map<std::string, std::string> {});
        }
    }
    std::unordered_set<std::string> seen;
    for (const fs::path& day : codex_days(*home / "sessions", cutoff)) {
        read_detail::for_each_entry(day, [&](const fs::directory_entry& entry) {
            const std::optional<Rollout> rollout = rollout_of(entry, cutoff);
            if (!rollout)
                return;
            seen.insert(rollout->path.native());
            // The reference points into the cache. It stays valid while the session is built,
            // because pruning waits until all the day folders have been visited.
            const CodexMeta& meta = codex_meta(*rollout);
            std::optional<SharedText> title;
            if (m_codex_cache.index) {
                const auto& names = m_codex_cache.index->second;
                if (const auto named = names.find(rollout->id); named != names.end())
                    title = title_text(named->second);
            }
            raw.push_back(RawSession {
                .path = rollout->path,
                .modified = rollout->status.modified,
                .id = shared_text(rollout->id),
                .title = title ? *title : title_text("Untitled Codex session"),
                .cwd = shared(meta.cwd),
                .branch = shared(meta.branch),
                .slug = std::nullopt,
                .parent = shared(meta.parent),
                .archived = false,
                .compressed = disk::has_extension(rollout->path, "zst"),
                .agent = AgentKind::Codex,
                .fallback_project = shared_text("Codex"),
                .origin_cwd = std::nullopt,
            });
        });
    }
    // Drops the metadata of rollouts that are gone or no longer in the window.
    std::erase_if(m_codex_cache.metas, [&seen](const auto& entry) { return !seen.contains(entry.first); });
}

// Once a first line has given the working folder it is not read again; without one, it is read again
// whenever the rollout changes (a line still being written gives its metadata later).
const CodexMeta& Scanner::codex_meta(const Rollout& rollout)
{
    const std::string& key = rollout.path.native();
    auto cached = m_codex_cache.metas.find(key);
    const bool fresh = cached != m_codex_cache.metas.end()
        && (cached->second.meta.cwd
            || (cached->second.size == rollout.status.size
                && cached->second.modified == rollout.status.modified));
    if (!fresh) {
        std::optional<CodexMeta> meta;
        if (std::optional<std::string> line = rollout_first_line(rollout.path))
            meta = parse_meta_line(*line);
        // A line that cannot be read or parsed is stored as empty metadata with the current size
        // and time, which holds off another read until the rollout changes.
        cached = m_codex_cache.metas
                     .insert_or_assign(key,
                         CodexCached {
                             rollout.status.size, rollout.status.modified, meta.value_or(CodexMeta {}) })
                     .first;
    }
    return cached->second.meta;
}

void Scanner::myrd_sessions(WallTime cutoff, std::vector<RawSession>& raw)
{
    const std::optional<fs::path> home = myrd::myrd_home();
    if (!home)
        return;
    struct stat status { };
    // `stat` follows symbolic links, unlike `own_status`, so a link to a regular database file is
    // accepted. Without such a file the whole cache is reset, which also closes the connection.
    if (::stat(myrd::database(*home).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        m_myrd_cache = MyrdCache {};
        return;
    }
    // A failed open leaves the connection empty, so the next scan tries again.
    if (!m_myrd_cache.connection) {
        Result<myrd::Connection> opened = myrd::open(*home);
        if (!opened)
            return;
        m_myrd_cache.connection.emplace(std::move(*opened));
    }
    Result<std::vector<myrd::MyrdSession>> rows = myrd::sessions_since(
        *m_myrd_cache.connection, std::max<int64_t>(disk::unix_ms(cutoff), 0), MAX_SESSIONS);
    if (!rows) {
        // The next scan opens a new connection. The branches are kept, and returning here skips
        // the pruning below, which would otherwise find no returned ids and empty them.
        m_myrd_cache.connection.reset();
        return;
    }
    std::unordered_set<std::string> returned;
    for (const myrd::MyrdSession& row : *rows) {
        returned.insert(*row.id);
        // Skipped before the branch lookup, so no branch query is spent on a session that is not
        // listed.
        if (row.subagent_child)
            continue;
        auto cached = m_myrd_cache.branches.find(*row.id);
        // The branch takes a query of its own per session; it is repeated only when the row's
        // updated time differs from the one stored with the branch.
        if (cached == m_myrd_cache.branches.end() || cached->second.first != row.updated) {
            cached
                = m_myrd_cache.branches
                      .insert_or_assign(*row.id,
                          std::pair { row.updated, myrd::session_branch(*m_myrd_cache.connection, *row.id) })
                      .first;
        }
        raw.push_back(RawSession {
            .path = myrd::session_path(*home, *row.id),
            .modified = from_unix_ms(row.updated),
            .id = row.id,
            .title = row.title ? title_text(**row.title) : title_text("Untitled MYRDcode session"),
            .cwd = row.directory,
            .branch = cached->second.second,
            .slug = std::nullopt,
            .parent = row.parent_id,
            .archived = row.archived,
            .compressed = false,
            .agent = AgentKind::Myrd,
            .fallback_project = shared_text("MYRDcode"),
            .origin_cwd = std::nullopt,
        });
    }
    // Keeps the branch cache to the ids of this query, so sessions that were deleted or fell out
    // of the window do not pile up.
    std::erase_if(
        m_myrd_cache.branches, [&returned](const auto& entry) { return !returned.contains(entry.first); });
}

} // namespace plan_view::sessions
