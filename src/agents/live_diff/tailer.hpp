// Following Claude Code sessions live: the incremental reader of a session's transcripts, and the session
// tailer that follows one session on the reader thread and reports to the session hub.
#pragma once

#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/transcript.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace agents::reader {
class Host;
class Ended;
} // namespace agents::reader

namespace live_diff::transcript::view {
struct Event;
class Batch;
} // namespace live_diff::transcript::view

namespace live_diff::tailer {

using transcript::SessionEvent;

/// A session's events as one list that every holder shares: built once, never changed afterwards.
using SharedEvents = std::shared_ptr<const std::vector<SessionEvent>>;

/// What one read gave.
struct NewEvents {
    std::vector<SessionEvent> events;
    /// A file shrank or was replaced by another since the last read, so it was read again from its start
    /// and `events` repeats what earlier reads gave: the owner starts its reading of the session over.
    bool reset = false;
    /// How many events the lines gave, those a bounded read dropped among them.
    size_t parsed = 0;
};

/// How much of a session's history is kept: past `limit` events, the newest `kept` in time order and, of
/// the older ones, the plan records that outlive a trim. The session hub keeps its history so.
struct HistoryBound {
    size_t limit = 20000;
    size_t kept = 15000;
};

/// Whether an event stays in a trimmed history however old: a plan record other than a tool detail or a
/// pull request.
bool outlives_trim(const SessionEvent& event);
/// Of a list in time order, keeps the last `kept` events and, before them, those that outlive a trim.
void keep_newest(std::vector<SessionEvent>& events, size_t kept);

/// How a read shares out a large span of a file: cut at line boundaries into chunks that several threads
/// read and interpret, their events joined in file order, the same events as one thread gives. A span
/// smaller than `min_bytes` (what an agent appends between two reads) is read on the calling thread.
struct ReadPlan {
    size_t chunk_bytes = size_t(4) << 20;
    /// 0: as many as the process may run on, at most `MAX_READ_THREADS`; 1: the calling thread alone.
    size_t threads = 0;
    uint64_t min_bytes = uint64_t(32) << 20;
    /// For the first read of a whole session: the events that this trim of its history would drop are
    /// dropped while the lines are read, so what a read holds follows what is kept, not the number of
    /// lines. `TrackedSession::read_all` then gives the trimmed history; a file's own read may hold more.
    std::optional<HistoryBound> bound;
};

/// The most threads one read uses, the calling thread among them.
inline constexpr size_t MAX_READ_THREADS = 8;

/// What a subagent's transcript showed so far.
struct FileProgress {
    /// Its steps that named a tool, and the latest such tool.
    uint32_t tool_calls = 0;
    std::optional<std::string> last_tool;
    /// Bytes consumed.
    uint64_t bytes = 0;
    bool operator==(const FileProgress&) const = default;
};

/// Follows one transcript file: what was consumed, and the beginning of a line still being written.
/// Belongs to the thread that made it.
class TrackedFile {
public:
    TrackedFile(std::filesystem::path path, transcript::Origin origin);

    /// The events of the lines completed since the last call, in line order. Bytes are never read twice
    /// while the file only grows.
    NewEvents read_new(const ReadPlan& plan = {});
    /// `read_new` that stops at byte `end`: a second reader of the file brought to where another stands.
    NewEvents read_up_to(uint64_t end, const ReadPlan& plan = {});
    /// `read_new` on this thread alone and without a bound, each line's events handed to `take` while they
    /// still borrow from the reader: for a consumer that keeps little of them and copies only that. Whether
    /// the file was read again from its start.
    bool read_borrowed(const std::function<void(std::span<const transcript::view::Event>)>& take);
    /// Interprets one complete line that starts at byte `start` and stamps its edits and plan records with
    /// where the line lies. `readable_past_end`: `transcript::LINE_PADDING` bytes after the line may be
    /// read, so it is parsed where it lies rather than from a copy.
    void parse(std::string_view line, uint64_t start, std::vector<SessionEvent>& events,
        bool readable_past_end = false) const;

    const std::filesystem::path& path() const { return m_path; }
    transcript::Origin origin() const { return m_origin; }
    /// Bytes consumed: complete lines and the one still being written.
    uint64_t offset() const { return m_offset; }
    /// Counted from what its reads gave.
    FileProgress& progress() { return m_progress; }
    const FileProgress& progress() const { return m_progress; }

private:
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };

    /// A list of events being filled, and what a bounded read drops from it.
    class Pruner;

    /// What is known of a line's bytes: `transcript::LINE_PADDING` bytes after it may be read.
    struct LineBytes {
        bool readable_past_end = false;
    };

    void restart();
    /// The events of one line, which borrow from the thread's batch until its next line is read.
    const transcript::view::Batch& parse_borrowed(
        std::string_view line, uint64_t start, LineBytes bytes) const;
    /// The file opened for what it holds past what was read; none when there is nothing new. `reset`: it is
    /// read again from its start.
    platform::UniqueFd open_new(uint64_t end, uint64_t& length, bool& reset);
    /// The lines up to `length`, read on this thread, each given to `line(text, start, LineBytes)`.
    template <typename Line> void read_lines(int file, uint64_t length, Line&& line);
    /// Of the `got` bytes just read after the `carried` ones at the front of `buffer` (the beginning of the
    /// line they go on with), the lines they finish; gives how many bytes of an unfinished line it left at
    /// the front.
    template <typename Line>
    size_t take_read(char* buffer, size_t carried, size_t got, uint64_t chunk_start, Line& line);
    /// Gives up the line being gathered once it is too long, and skips to its end.
    void check_pending();
    /// Empties `m_pending`, keeping its room only while that is small.
    void forget_pending();
    /// False when a chunk could not be read whole; nothing has changed then.
    bool read_chunks(int file, uint64_t length, const ReadPlan& plan, size_t threads, NewEvents& result);

    std::filesystem::path m_path;
    std::string m_pending;
    uint64_t m_offset = 0;
    uint64_t m_line_start = 0;
    std::optional<Identity> m_identity;
    transcript::Origin m_origin;
    FileProgress m_progress;
    bool m_skipping = false;
};

/// Follows one session: its main transcript and every subagent transcript, those that appear later too.
/// Belongs to the thread that made it.
class TrackedSession {
public:
    /// Tracks the transcript and the subagent files there are now; reads nothing yet.
    explicit TrackedSession(std::filesystem::path path);

    /// Looks for new subagent files (at most once a second), then `read_all`.
    NewEvents read_new(const ReadPlan& plan = {});
    /// The new events of every tracked file, sorted by time.
    NewEvents read_all(const ReadPlan& plan = {});
    /// Everything the reads so far gave, read again from the start up to where each file stands: for a
    /// newcomer to the session while this reader goes on. Changes nothing here.
    NewEvents replay(const ReadPlan& plan = {}) const;

    const std::filesystem::path& path() const { return m_path; }
    /// The main transcript, then the subagent files in the order they were found.
    std::vector<std::filesystem::path> file_paths() const;
    /// The progress of one of its subagent files; none for a file it does not read.
    std::optional<FileProgress> progress(const std::filesystem::path& subagent) const;

private:
    std::filesystem::path m_path;
    std::vector<TrackedFile> m_files;
    platform::time::Instant m_last_scan;
};

/// Stable sort by time; events without a time go after all others.
void sort_by_time(std::vector<SessionEvent>& events);

/// A request to the tailer thread.
struct TailCommand {
    /// Follow whichever session was written to last, now and from now on.
    struct FollowLatest {
        bool operator==(const FollowLatest&) const = default;
    };
    /// Follow exactly this session (its transcript); leaves follow-latest mode.
    struct Follow {
        std::filesystem::path path;
        bool operator==(const Follow&) const = default;
    };
    /// Reply with the 20 newest sessions.
    struct ListSessions {
        bool operator==(const ListSessions&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };

    std::variant<FollowLatest, Follow, ListSessions, Stop> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    bool operator==(const TailCommand&) const = default;
};

/// What the tailer thread reports.
struct TailEvent {
    /// Every event of the newly followed session so far, sorted by time; may be empty. Built once and
    /// shared by every subscriber that receives it.
    struct History {
        SharedEvents events = std::make_shared<const std::vector<SessionEvent>>();
        bool operator==(const History& other) const
        {
            return events == other.events || *events == *other.events;
        }
    };
    /// Events read since the previous message; never empty.
    struct Events {
        std::vector<SessionEvent> events;
        bool operator==(const Events&) const = default;
    };
    /// The reply to ListSessions: at most 20, newest first.
    struct Sessions {
        std::vector<sessions::SessionSummary> sessions;
        bool operator==(const Sessions&) const = default;
    };
    /// A line for the user, sent only while no session is followed.
    struct Status {
        std::string text;
        bool operator==(const Status&) const = default;
    };
    /// The session followed from now on; its History comes next.
    struct Following {
        sessions::SessionSummary summary;
        bool operator==(const Following&) const = default;
    };

    std::variant<History, Events, Sessions, Status, Following> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    template <typename T> bool is() const { return std::holds_alternative<T>(value); }
    bool operator==(const TailEvent&) const = default;
};

/// The tailer and the ends of its two channels, held on the UI thread. The tailer runs on the reader thread
/// (`agents::reader`). Commands go on an unbounded channel, so sending never waits; events come on one of 64
/// messages, and the tailer waits while it is full. Dropping the handle stops the tailer: it is told to
/// stop, both channels close, and the handle waits for it to end, which takes at most the pass it is in.
class SessionTailer {
public:
    static constexpr size_t EVENT_CAPACITY = 64;

    /// Starts the tailer with `first` already waiting for it.
    static Result<SessionTailer> spawn(std::filesystem::path projects_root, TailCommand first);

    SessionTailer(SessionTailer&&) noexcept = default;
    SessionTailer& operator=(SessionTailer&&) = delete;
    ~SessionTailer();

    /// The oldest undelivered message, without waiting.
    std::optional<TailEvent> try_recv();
    /// How many messages wait to be taken.
    size_t queued_events() const;
    /// Never waits; a command to a tailer that has ended is dropped.
    void send(TailCommand command);

private:
    SessionTailer(platform::Sender<TailCommand> commands, platform::Receiver<TailEvent> events,
        std::shared_ptr<agents::reader::Host> host, std::shared_ptr<agents::reader::Ended> ended);

    platform::Sender<TailCommand> m_commands;
    platform::Receiver<TailEvent> m_events;
    std::shared_ptr<agents::reader::Host> m_host;
    std::shared_ptr<agents::reader::Ended> m_ended;
};

} // namespace live_diff::tailer
