// The incremental reader of transcripts.
#include "live_diff/tailer.hpp"

#include "live_diff/transcript_text.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace live_diff::tailer {

namespace {

constexpr size_t READ_BUFFER_BYTES = 4 * 1024 * 1024;
// A line longer than this is dropped whole: an agent log never holds one on purpose.
constexpr size_t MAX_PENDING_BYTES = 32 * 1024 * 1024;
constexpr std::chrono::seconds SUBAGENT_SCAN_INTERVAL { 1 };

ssize_t read_some(int file, char* buffer, size_t size)
{
    while (true) {
        const ssize_t got = ::read(file, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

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

NewEvents TrackedFile::read_new()
{
    NewEvents result;
    // Opened without waiting and read only when it is a plain file: a pipe under a transcript's name would
    // otherwise hold the thread in `open` until something writes to it.
    const platform::UniqueFd file(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status { };
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return result;
    const auto length = uint64_t(status.st_size);
    const Identity identity { uint64_t(status.st_dev), uint64_t(status.st_ino) };
    // A shorter file, or another file in this one's place, is read again from its first byte; what was
    // taken from it before must then be forgotten by whoever holds it.
    if (length < m_offset || (m_identity && *m_identity != identity)) {
        result.reset = m_offset > 0 || !m_pending.empty() || m_skipping;
        restart();
    }
    m_identity = identity;
    if (length == m_offset || ::lseek(file.get(), off_t(m_offset), SEEK_SET) < 0)
        return result;
    const auto buffer = std::make_unique_for_overwrite<char[]>(READ_BUFFER_BYTES);
    // Bytes appended while this runs wait for the next call.
    while (m_offset < length) {
        const auto wanted = size_t(std::min<uint64_t>(length - m_offset, READ_BUFFER_BYTES));
        const ssize_t got = read_some(file.get(), buffer.get(), wanted);
        if (got <= 0)
            break;
        const uint64_t chunk_start = m_offset;
        m_offset += uint64_t(got);
        take_chunk(std::string_view(buffer.get(), size_t(got)), chunk_start, result.events);
    }
    return result;
}

void TrackedFile::take_chunk(std::string_view chunk, uint64_t chunk_start, std::vector<SessionEvent>& events)
{
    size_t line_begin = 0;
    while (const void* found = std::memchr(chunk.data() + line_begin, '\n', chunk.size() - line_begin)) {
        const auto line_end = size_t(static_cast<const char*>(found) - chunk.data());
        const std::string_view tail = chunk.substr(line_begin, line_end - line_begin);
        const uint64_t start = m_line_start;
        m_line_start = chunk_start + line_end + 1;
        line_begin = line_end + 1;
        if (m_skipping) {
            m_skipping = false;
        } else if (!m_pending.empty()) {
            m_pending.append(tail);
            const std::string line = std::exchange(m_pending, std::string());
            parse(line, start, events);
        } else {
            parse(tail, start, events);
        }
    }
    // The agent may be mid-write: keep the partial last line for the next read.
    if (m_skipping)
        return;
    m_pending.append(chunk.substr(line_begin));
    if (m_pending.size() > MAX_PENDING_BYTES) {
        m_pending = std::string();
        m_skipping = true;
    }
}

void TrackedFile::parse(std::string_view line, uint64_t start, std::vector<SessionEvent>& events) const
{
    const size_t first = events.size();
    if (simdjson::validate_utf8(line.data(), line.size()))
        transcript::parse_events(line, m_origin, events);
    else
        transcript::parse_events(transcript::lossy_utf8(line), m_origin, events);
    // The records are still this reader's alone, so they are completed in place.
    for (size_t index = first; index < events.size(); ++index) {
        if (auto* edit = events[index].get<SessionEvent::Edit>())
            edit->edit.unshared().source = transcript::SourceLine { m_path, start, line.size() };
        else if (auto* plan = events[index].get<SessionEvent::Plan>())
            plan->record.unshared().position = start;
    }
}

TrackedSession::TrackedSession(std::filesystem::path path)
    : m_path(std::move(path))
    , m_last_scan(platform::time::Instant::now())
{
    m_files.emplace_back(m_path, transcript::Origin::Main);
    for (std::filesystem::path& subagent : sessions::subagent_files(m_path))
        m_files.emplace_back(std::move(subagent), transcript::Origin::Subagent);
}

NewEvents TrackedSession::read_new()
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
    return read_all();
}

NewEvents TrackedSession::read_all()
{
    NewEvents all;
    for (TrackedFile& file : m_files) {
        NewEvents read = file.read_new();
        all.reset = all.reset || read.reset;
        std::move(read.events.begin(), read.events.end(), std::back_inserter(all.events));
    }
    sort_by_time(all.events);
    return all;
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
    auto key = [](const SessionEvent& event) {
        return event.time_ms().value_or(std::numeric_limits<int64_t>::max());
    };
    std::stable_sort(events.begin(), events.end(),
        [&key](const SessionEvent& left, const SessionEvent& right) { return key(left) < key(right); });
}

} // namespace live_diff::tailer
