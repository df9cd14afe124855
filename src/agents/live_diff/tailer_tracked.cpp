// The incremental reader of transcripts.
#include "agents/live_diff/tailer.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "agents/live_diff/transcript_view.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace live_diff::tailer {

namespace {

// Reads take this much at a time: little enough that what was just read is still in the core's own cache
// while its lines are parsed, enough that the calls cost nothing beside the parse.
constexpr size_t READ_BYTES = 128 * 1024;
// The beginning of a line that runs on past a read is moved to the buffer's front and the next read lands
// after it, so a line this long is still parsed where it lies; a longer one is gathered in `m_pending`.
constexpr size_t CARRY_BYTES = 128 * 1024;
// A line longer than this is dropped whole: an agent log never holds one on purpose.
constexpr size_t MAX_PENDING_BYTES = 32 * 1024 * 1024;
// An unfinished line is held to MAX_PENDING_BYTES each time a read has gone on this far from where it
// started, as when reads were this large: which over-long lines are dropped does not follow the read size.
constexpr size_t PENDING_CHECK_BYTES = 4 * 1024 * 1024;
static_assert(PENDING_CHECK_BYTES % READ_BYTES == 0);
// A pending line's room is kept for the next one up to this size; a long line's is given back.
constexpr size_t KEPT_PENDING_BYTES = 64 * 1024;
constexpr std::chrono::seconds SUBAGENT_SCAN_INTERVAL { 1 };

ssize_t read_some(int file, char* buffer, size_t size)
{
    while (true) {
        const ssize_t got = ::read(file, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// All of `size` bytes at `offset`, or false: a file cut shorter while it is read fails here.
bool read_exactly(int file, char* buffer, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(file, buffer, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        size -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

// The one-thread read's buffer, the thread's for its life: every file read on it shares it, so a read takes
// no memory of its own. The padding after it lets its last line be parsed where it lies.
char* read_buffer()
{
    thread_local const std::unique_ptr<char[]> buffer
        = std::make_unique_for_overwrite<char[]>(CARRY_BYTES + READ_BYTES + transcript::LINE_PADDING);
    return buffer.get();
}

// The bytes after the `size` read into `buffer` are set, so that a parse reading past a line's end reads
// nothing left from before.
void pad(char* buffer, size_t size)
{
    std::memset(buffer + size, ' ', transcript::LINE_PADDING);
}

// The processors this process may run on (a taskset narrows them), at least one.
size_t usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return size_t(std::max(CPU_COUNT(&set), 1));
    return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

size_t read_threads(const ReadPlan& plan, uint64_t span)
{
    if (plan.threads == 1 || span < plan.min_bytes || plan.chunk_bytes == 0 || span <= plan.chunk_bytes)
        return 1;
    const uint64_t chunks = (span + plan.chunk_bytes - 1) / plan.chunk_bytes;
    const size_t wanted = plan.threads ? plan.threads : usable_cores();
    return size_t(std::min<uint64_t>({ wanted, MAX_READ_THREADS, chunks }));
}

// The one-thread read holds an unfinished line to MAX_PENDING_BYTES every PENDING_CHECK_BYTES from where it
// starts and gives up a line whose bytes held then exceed it. Chunks read elsewhere ask the same of a line
// from its start and newline, so that they drop exactly the lines it drops.
bool dropped_whole(uint64_t base, uint64_t start, uint64_t newline)
{
    const uint64_t checks = (newline - base) / PENDING_CHECK_BYTES;
    return checks > 0 && base + checks * PENDING_CHECK_BYTES > start + MAX_PENDING_BYTES;
}

// Past this many bytes a line is dropped wherever the checks fall, so its bytes need not be kept.
constexpr uint64_t SURELY_DROPPED = MAX_PENDING_BYTES + PENDING_CHECK_BYTES;
// Transcript lines are far longer than this on average, even those of busy sessions.
constexpr uint64_t BYTES_PER_EVENT_AT_MOST = 256;

// A chunk's last line is read on past the chunk in blocks of this size; most end within the first.
constexpr size_t OVERRUN_BLOCK_BYTES = 64 * 1024;

// The line left without a newline at the end of what was read.
struct Unfinished {
    uint64_t start = 0;
    std::string bytes;
    bool too_long = false;
};

struct Chunk {
    std::vector<SessionEvent> events;
    /// How many events its lines gave, dropped ones among them.
    size_t parsed = 0;
    std::optional<Unfinished> unfinished;
    /// Read and waiting to be joined, whether it could be read whole or not.
    bool finished = false;
    /// Read whole.
    bool done = false;
};

// Joins the chunks' events in file order while later chunks are still being read: the thread that finishes
// the next chunk in order moves it, and every finished chunk after it, into the one list, so the joining
// runs beside the reading instead of after it. Emptied lists go back to the readers to be filled again, so
// their memory is reused rather than taken anew for every chunk.
class OrderedJoin {
public:
    /// `joined` runs after each batch is moved in, on the thread that moved it, while no other touches the
    /// list.
    OrderedJoin(std::vector<Chunk>& chunks, std::vector<SessionEvent>& events, std::function<void()> joined)
        : m_chunks(chunks)
        , m_events(events)
        , m_joined(std::move(joined))
    {
    }

    /// Takes the events of a finished chunk; gives back an empty list to read the next chunk into.
    std::vector<SessionEvent> finish(size_t index, std::vector<SessionEvent> made)
    {
        std::unique_lock guard(m_lock);
        m_chunks[index].events = std::move(made);
        m_chunks[index].finished = true;
        if (!m_joining) {
            m_joining = true;
            while (m_next < m_chunks.size() && m_chunks[m_next].finished) {
                std::vector<SessionEvent> batch = std::move(m_chunks[m_next].events);
                guard.unlock();
                std::move(batch.begin(), batch.end(), std::back_inserter(m_events));
                m_joined();
                batch.clear();
                guard.lock();
                m_spare.push_back(std::move(batch));
                ++m_next;
            }
            m_joining = false;
        }
        if (m_spare.empty())
            return {};
        std::vector<SessionEvent> spare = std::move(m_spare.back());
        m_spare.pop_back();
        return spare;
    }

private:
    std::mutex m_lock;
    std::vector<Chunk>& m_chunks;
    std::vector<SessionEvent>& m_events;
    std::function<void()> m_joined;
    std::vector<std::vector<SessionEvent>> m_spare;
    size_t m_next = 0;
    bool m_joining = false;
};

// Of events[from, end), keeps in order the newest `kept` by time (events without one newest, ties by order,
// as `sort_by_time` ranks them) and the events that outlive a trim.
void drop_older(std::vector<SessionEvent>& events, size_t from, size_t kept)
{
    const size_t count = events.size() - from;
    if (count <= kept)
        return;
    std::vector<std::pair<int64_t, size_t>> keys;
    keys.reserve(count);
    for (size_t index = 0; index < count; ++index)
        keys.emplace_back(
            events[from + index].time_ms().value_or(std::numeric_limits<int64_t>::max()), index);
    std::vector<std::pair<int64_t, size_t>> ranked = keys;
    const auto newest = ranked.begin() + std::ptrdiff_t(count - kept);
    std::nth_element(ranked.begin(), newest, ranked.end());
    const std::pair<int64_t, size_t> oldest_kept = *newest;
    size_t out = from;
    for (size_t index = 0; index < count; ++index) {
        if (keys[index] < oldest_kept && !outlives_trim(events[from + index]))
            continue;
        if (out != from + index)
            events[out] = std::move(events[from + index]);
        ++out;
    }
    events.erase(events.begin() + std::ptrdiff_t(out), events.end());
}

} // namespace

// The events that the trim of a bounded read's history drops are dropped as they come: past the bound, all
// of the list but its newest `kept` and the plan records that outlive a trim. The newest events of a whole
// session are among the newest of any part of it that holds them, so nothing the trim keeps is lost.
class TrackedFile::Pruner {
public:
    Pruner(const std::optional<HistoryBound>& bound, std::vector<SessionEvent>& events)
        : m_events(events)
        , m_bound(bound)
        , m_from(events.size())
        , m_size(events.size())
        , m_next(bound ? bound->limit : std::numeric_limits<size_t>::max())
    {
    }

    std::vector<SessionEvent>& events() { return m_events; }
    size_t parsed() const { return m_parsed; }

    /// After events were appended: counts them and, past the bound, drops what the trim would.
    void took()
    {
        m_parsed += m_events.size() - m_size;
        if (m_events.size() - m_from > m_next) {
            drop_older(m_events, m_from, m_bound->kept);
            // Old plan records pile up beyond `kept`: the next pass waits for as many new events as a trim
            // drops at least, so the passes cost a constant per event.
            m_next = std::max(m_bound->limit, m_events.size() - m_from + (m_bound->limit - m_bound->kept));
        }
        m_size = m_events.size();
    }

private:
    std::vector<SessionEvent>& m_events;
    std::optional<HistoryBound> m_bound;
    size_t m_from;
    size_t m_size;
    size_t m_next;
    size_t m_parsed = 0;
};

bool outlives_trim(const SessionEvent& event)
{
    const auto* plan = event.get<SessionEvent::Plan>();
    if (!plan)
        return false;
    const plan_records::PlanRecordKind& kind = plan->record->kind;
    return !kind.is<plan_records::PlanRecordKind::ToolDetail>()
        && !kind.is<plan_records::PlanRecordKind::PullRequest>();
}

void keep_newest(std::vector<SessionEvent>& events, size_t kept)
{
    if (events.size() <= kept)
        return;
    const auto cut = events.begin() + std::ptrdiff_t(events.size() - kept);
    const auto old_end = std::stable_partition(events.begin(), cut, outlives_trim);
    events.erase(old_end, cut);
}

TrackedFile::TrackedFile(std::filesystem::path path, transcript::Origin origin)
    : m_path(std::move(path))
    , m_origin(origin)
{
}

void TrackedFile::restart()
{
    m_offset = 0;
    m_line_start = 0;
    m_pending.clear();
    m_skipping = false;
}

NewEvents TrackedFile::read_new(const ReadPlan& plan)
{
    return read_up_to(std::numeric_limits<uint64_t>::max(), plan);
}

platform::UniqueFd TrackedFile::open_new(uint64_t end, uint64_t& length, bool& reset)
{
    // Opened without waiting and read only when it is a plain file: a pipe under a transcript's name would
    // otherwise hold the thread in `open` until something writes to it.
    platform::UniqueFd file(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status { };
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    length = std::min(uint64_t(status.st_size), end);
    const Identity identity { uint64_t(status.st_dev), uint64_t(status.st_ino) };
    // A shorter file, or another file in this one's place, is read again from its first byte; what was
    // taken from it before must then be forgotten by whoever holds it.
    if (length < m_offset || (m_identity && *m_identity != identity)) {
        reset = m_offset > 0 || !m_pending.empty() || m_skipping;
        restart();
    }
    m_identity = identity;
    if (length == m_offset)
        return {};
    return file;
}

template <typename Line> void TrackedFile::read_lines(int file, uint64_t length, Line&& line)
{
    if (::lseek(file, off_t(m_offset), SEEK_SET) < 0)
        return;
    char* const buffer = read_buffer();
    // What the last call left of an unfinished line goes to the front, to be finished where it lies.
    size_t carried = 0;
    if (!m_skipping && m_pending.size() <= CARRY_BYTES) {
        carried = m_pending.size();
        if (carried)
            std::memcpy(buffer, m_pending.data(), carried);
        forget_pending();
    }
    const uint64_t base = m_offset;
    bool held_to_limit = true;
    // Bytes appended while this runs wait for the next call.
    while (m_offset < length) {
        const auto wanted = size_t(std::min<uint64_t>(length - m_offset, READ_BYTES));
        const ssize_t got = read_some(file, buffer + carried, wanted);
        if (got <= 0)
            break;
        const uint64_t chunk_start = m_offset;
        m_offset += uint64_t(got);
        pad(buffer, carried + size_t(got));
        carried = take_read(buffer, carried, size_t(got), chunk_start, line);
        held_to_limit = (m_offset - base) % PENDING_CHECK_BYTES == 0;
        if (held_to_limit)
            check_pending();
    }
    // The agent may be mid-write: the partial last line waits for the next read.
    if (carried)
        m_pending.assign(buffer, carried);
    if (!held_to_limit)
        check_pending();
}

void TrackedFile::forget_pending()
{
    if (m_pending.capacity() > KEPT_PENDING_BYTES)
        m_pending = std::string();
    else
        m_pending.clear();
}

void TrackedFile::check_pending()
{
    if (m_pending.size() > MAX_PENDING_BYTES) {
        m_pending = std::string();
        m_skipping = true;
    }
}

NewEvents TrackedFile::read_up_to(uint64_t end, const ReadPlan& plan)
{
    NewEvents result;
    uint64_t length = 0;
    const platform::UniqueFd file = open_new(end, length, result.reset);
    if (!file)
        return result;
    // A first read of a large transcript is shared out; what an agent appends is read here.
    if (const size_t threads = read_threads(plan, length - m_offset);
        threads > 1 && read_chunks(file.get(), length, plan, threads, result))
        return result;
    Pruner events(plan.bound, result.events);
    read_lines(file.get(), length, [&](std::string_view line, uint64_t start, LineBytes bytes) {
        transcript::own(parse_borrowed(line, start, bytes).events(), events.events(), &m_path);
        events.took();
    });
    result.parsed = events.parsed();
    return result;
}

bool TrackedFile::read_borrowed(const std::function<void(std::span<const transcript::view::Event>)>& take)
{
    bool reset = false;
    uint64_t length = 0;
    const platform::UniqueFd file = open_new(std::numeric_limits<uint64_t>::max(), length, reset);
    if (!file)
        return reset;
    read_lines(file.get(), length, [&](std::string_view line, uint64_t start, LineBytes bytes) {
        take(parse_borrowed(line, start, bytes).events());
    });
    return reset;
}

bool TrackedFile::read_chunks(
    int file, uint64_t length, const ReadPlan& plan, size_t threads, NewEvents& result)
{
    std::vector<SessionEvent>& events = result.events;
    const uint64_t base = m_offset;
    const uint64_t chunk_bytes = plan.chunk_bytes;
    const size_t count = size_t((length - base + chunk_bytes - 1) / chunk_bytes);
    std::vector<Chunk> chunks(count);
    const size_t first = events.size();
    // Room for more events than the span ever gives, so that the joined list never moves while it grows:
    // the pages it does not fill are never touched, so they cost address space only. A bounded list takes
    // at most a chunk's list on top of what it keeps before it is pruned.
    try {
        events.reserve(first
            + (plan.bound ? 2 * plan.bound->limit + 1 : size_t((length - base) / BYTES_PER_EVENT_AT_MOST)));
    } catch (const std::exception&) {
        // Without that room the list grows as it goes.
    }
    Pruner joined(plan.bound, events);
    OrderedJoin join(chunks, events, [&joined] { joined.took(); });

    // A chunk owns the lines that start in it, the last one read on past its end to its newline.
    auto read_chunk = [&](size_t index, std::string& buffer, std::string& scratch,
                          std::vector<SessionEvent>& made) {
        Chunk& chunk = chunks[index];
        // A bounded list never holds more than the bound before it is pruned: room for that, and no more.
        if (plan.bound && made.capacity() <= plan.bound->limit)
            made.reserve(plan.bound->limit + 1);
        Pruner held(plan.bound, made);
        auto take_line = [&](std::string_view line, uint64_t start, bool in_buffer) {
            transcript::own(
                parse_borrowed(line, start, { .readable_past_end = in_buffer }).events(), made, &m_path);
            held.took();
            chunk.parsed = held.parsed();
        };
        const uint64_t begin = base + index * chunk_bytes;
        const uint64_t end = std::min(length, begin + chunk_bytes);
        // The byte before a chunk tells whether a line starts at its first byte.
        const uint64_t from = index ? begin - 1 : begin;
        const auto size = size_t(end - from);
        buffer.resize(size + transcript::LINE_PADDING);
        if (!read_exactly(file, buffer.data(), size, from))
            return;
        pad(buffer.data(), size);
        // The padding is not the chunk's: lines are looked for in the bytes read.
        const std::string_view bytes(buffer.data(), size);
        size_t at = 0;
        if (index) {
            const void* found = std::memchr(bytes.data(), '\n', bytes.size() - 1);
            if (!found) {
                chunk.done = true;
                return;
            }
            at = size_t(static_cast<const char*>(found) - bytes.data()) + 1;
        }
        while (at < bytes.size()) {
            // The first line of the first chunk goes on from what earlier reads left pending.
            const bool carried = index == 0 && at == 0;
            const uint64_t start = carried ? m_line_start : from + at;
            const std::string_view rest = bytes.substr(at);
            const size_t newline = rest.find('\n');
            if (newline != std::string_view::npos && !(carried && !m_pending.empty())) {
                const uint64_t line_end = from + at + newline;
                if (!(carried && m_skipping) && !dropped_whole(base, start, line_end))
                    take_line(rest.substr(0, newline), start, true);
                at += newline + 1;
                continue;
            }
            // The line runs on past the chunk (or continues pending bytes): gather it, as long as it may
            // still be kept.
            std::string line = carried ? m_pending : std::string();
            uint64_t position = end;
            std::optional<uint64_t> line_end;
            if (newline != std::string_view::npos) {
                line.append(rest.substr(0, newline));
                line_end = from + at + newline;
            } else {
                line.append(rest);
                scratch.resize(size_t(std::min<uint64_t>(OVERRUN_BLOCK_BYTES, chunk_bytes)));
                while (!line_end && position < length) {
                    const auto wanted = size_t(std::min<uint64_t>(scratch.size(), length - position));
                    if (!read_exactly(file, scratch.data(), wanted, position))
                        return;
                    const std::string_view block(scratch.data(), wanted);
                    const size_t found = block.find('\n');
                    const std::string_view kept = block.substr(0, found);
                    if (position - start < SURELY_DROPPED)
                        line.append(kept);
                    if (found != std::string_view::npos)
                        line_end = position + found;
                    position += wanted;
                }
            }
            const bool skipped = carried && m_skipping;
            if (!line_end) {
                const bool too_long = skipped || length - start > MAX_PENDING_BYTES;
                chunk.unfinished = Unfinished { start, too_long ? std::string() : std::move(line), too_long };
            } else if (!skipped && !dropped_whole(base, start, *line_end)) {
                take_line(line, start, false);
            }
            // A carried line that ends inside the chunk is followed by the chunk's own lines.
            if (newline == std::string_view::npos)
                break;
            at += newline + 1;
        }
        chunk.done = true;
    };

    std::atomic<size_t> next { 0 };
    auto work = [&] {
        std::string buffer;
        std::string scratch;
        std::vector<SessionEvent> made;
        for (size_t index = next++; index < count; index = next++) {
            read_chunk(index, buffer, scratch, made);
            made = join.finish(index, std::move(made));
        }
    };
    std::vector<platform::NamedThread> helpers;
    for (size_t helper = 1; helper < threads; ++helper) {
        Result<platform::NamedThread> thread
            = platform::NamedThread::spawn("orvilan-transcript-" + std::to_string(helper), work);
        // Without a helper the others take its share.
        if (thread)
            helpers.push_back(std::move(*thread));
    }
    work();
    for (platform::NamedThread& helper : helpers)
        helper.join();
    if (!std::all_of(chunks.begin(), chunks.end(), [](const Chunk& chunk) { return chunk.done; })) {
        events.erase(events.begin() + std::ptrdiff_t(first), events.end());
        return false;
    }
    std::optional<Unfinished> unfinished;
    for (Chunk& chunk : chunks) {
        result.parsed += chunk.parsed;
        if (chunk.unfinished)
            unfinished = std::move(chunk.unfinished);
    }
    m_offset = length;
    if (unfinished) {
        m_line_start = unfinished->start;
        m_pending = std::move(unfinished->bytes);
        m_skipping = unfinished->too_long;
    } else {
        // The span ends with a newline, so the next line starts at its end.
        m_line_start = length;
        m_pending.clear();
        m_skipping = false;
    }
    return true;
}

template <typename Line>
size_t TrackedFile::take_read(char* buffer, size_t carried, size_t got, uint64_t chunk_start, Line& line)
{
    const char* const read = buffer + carried;
    const char* const end = read + got;
    const char* newline = static_cast<const char*>(std::memchr(read, '\n', got));
    if (!newline) {
        if (m_skipping)
            return 0;
        if (m_pending.empty() && carried + got <= CARRY_BYTES)
            return carried + got;
        m_pending.append(buffer, carried + got);
        return 0;
    }
    // The line that the read finishes: the bytes carried at the front, or those gathered in `m_pending`.
    const char* line_begin = buffer;
    if (m_skipping || !m_pending.empty()) {
        const uint64_t start = std::exchange(m_line_start, chunk_start + uint64_t(newline - read) + 1);
        if (m_skipping) {
            m_skipping = false;
        } else {
            m_pending.append(read, size_t(newline - read));
            line(std::string_view(m_pending), start, LineBytes {});
            forget_pending();
        }
        line_begin = newline + 1;
        newline = static_cast<const char*>(std::memchr(line_begin, '\n', size_t(end - line_begin)));
    }
    if (newline) {
        while (newline) {
            const uint64_t start = std::exchange(m_line_start, chunk_start + uint64_t(newline - read) + 1);
            line(std::string_view(line_begin, size_t(newline - line_begin)), start,
                LineBytes { .readable_past_end = true });
            line_begin = newline + 1;
            newline = static_cast<const char*>(std::memchr(line_begin, '\n', size_t(end - line_begin)));
        }
    }
    const auto rest = size_t(end - line_begin);
    if (rest <= CARRY_BYTES) {
        std::memmove(buffer, line_begin, rest);
        return rest;
    }
    m_pending.assign(line_begin, rest);
    return 0;
}

const transcript::view::Batch& TrackedFile::parse_borrowed(
    std::string_view line, uint64_t start, LineBytes bytes) const
{
    // The events of a line borrow from the thread's batch until the next line is read.
    thread_local transcript::view::Batch batch;
    batch.clear();
    // Most lines are checked to be UTF-8 by their parse; the rest are checked here. A line that is not is
    // read again in its repaired form, whatever its first reading made.
    if (!transcript::parse_events(line, m_origin, batch, { .readable_past_end = bytes.readable_past_end })
        && !simdjson::validate_utf8(line.data(), line.size())) {
        batch.clear();
        transcript::parse_events(transcript::lossy_utf8(line), m_origin, batch);
    }
    for (transcript::view::Event& event : batch.events()) {
        event.line_offset = start;
        event.line_length = line.size();
    }
    return batch;
}

void TrackedFile::parse(
    std::string_view line, uint64_t start, std::vector<SessionEvent>& events, bool readable_past_end) const
{
    transcript::own(
        parse_borrowed(line, start, { .readable_past_end = readable_past_end }).events(), events, &m_path);
}

TrackedSession::TrackedSession(std::filesystem::path path)
    : m_path(std::move(path))
    , m_last_scan(platform::time::Instant::now())
{
    m_files.emplace_back(m_path, transcript::Origin::Main);
    for (std::filesystem::path& subagent : sessions::subagent_files(m_path))
        m_files.emplace_back(std::move(subagent), transcript::Origin::Subagent);
}

NewEvents TrackedSession::read_new(const ReadPlan& plan)
{
    if (m_last_scan.elapsed() >= SUBAGENT_SCAN_INTERVAL) {
        m_last_scan = platform::time::Instant::now();
        for (std::filesystem::path& subagent : sessions::subagent_files(m_path)) {
            const bool known = std::any_of(m_files.begin(), m_files.end(),
                [&](const TrackedFile& file) { return file.path() == subagent; });
            if (!known)
                m_files.emplace_back(std::move(subagent), transcript::Origin::Subagent);
        }
    }
    return read_all(plan);
}

namespace {

// Of a subagent's transcript, counted as its events pass: a tool is named once per call, by the step that
// starts it.
void count(TrackedFile& file, const NewEvents& read)
{
    if (file.origin() != transcript::Origin::Subagent)
        return;
    FileProgress& progress = file.progress();
    if (read.reset)
        progress = {};
    progress.bytes = file.offset();
    for (const SessionEvent& event : read.events) {
        const auto* activity = event.get<SessionEvent::Activity>();
        if (!activity || !activity->tool || activity->kind == transcript::ActivityKind::Error)
            continue;
        ++progress.tool_calls;
        progress.last_tool = activity->tool;
    }
}

} // namespace

NewEvents TrackedSession::read_all(const ReadPlan& plan)
{
    NewEvents all;
    for (TrackedFile& file : m_files) {
        NewEvents read = file.read_new(plan);
        count(file, read);
        all.reset = all.reset || read.reset;
        all.parsed += read.parsed;
        // A large first read is mostly the main transcript's: taken whole, not grown into.
        if (all.events.empty())
            all.events = std::move(read.events);
        else
            std::move(read.events.begin(), read.events.end(), std::back_inserter(all.events));
    }
    sort_by_time(all.events);
    // Each file kept at least what the trim of the whole keeps; only the whole tells what that is.
    if (plan.bound && all.parsed > plan.bound->limit)
        keep_newest(all.events, plan.bound->kept);
    return all;
}

NewEvents TrackedSession::replay(const ReadPlan& plan) const
{
    NewEvents all;
    for (const TrackedFile& file : m_files) {
        TrackedFile again(file.path(), file.origin());
        NewEvents read = again.read_up_to(file.offset(), plan);
        all.parsed += read.parsed;
        std::move(read.events.begin(), read.events.end(), std::back_inserter(all.events));
    }
    sort_by_time(all.events);
    if (plan.bound && all.parsed > plan.bound->limit)
        keep_newest(all.events, plan.bound->kept);
    return all;
}

std::optional<FileProgress> TrackedSession::progress(const std::filesystem::path& subagent) const
{
    for (const TrackedFile& file : m_files) {
        if (file.origin() == transcript::Origin::Subagent && file.path() == subagent)
            return file.progress();
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> TrackedSession::file_paths() const
{
    std::vector<std::filesystem::path> paths;
    for (const TrackedFile& file : m_files)
        paths.push_back(file.path());
    return paths;
}

void sort_by_time(std::vector<SessionEvent>& events)
{
    if (events.size() < 2)
        return;
    // Times and read positions are sorted instead of the events, which are large: each event then moves
    // once. The position breaks ties, so equal times keep their read order.
    std::vector<std::pair<int64_t, size_t>> keys;
    keys.reserve(events.size());
    for (size_t index = 0; index < events.size(); ++index)
        keys.emplace_back(events[index].time_ms().value_or(std::numeric_limits<int64_t>::max()), index);
    if (std::is_sorted(keys.begin(), keys.end()))
        return;
    std::sort(keys.begin(), keys.end());
    // Moved in place along the cycles of the order, so no second list of events is ever held.
    for (size_t start = 0; start < keys.size(); ++start) {
        if (keys[start].second == start)
            continue;
        SessionEvent held = std::move(events[start]);
        size_t at = start;
        while (keys[at].second != start) {
            const size_t from = keys[at].second;
            events[at] = std::move(events[from]);
            keys[at].second = at;
            at = from;
        }
        events[at] = std::move(held);
        keys[at].second = at;
    }
}

} // namespace live_diff::tailer
