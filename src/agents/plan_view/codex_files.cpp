/*
 * Finds Codex's rollouts by walking dated folders under the sessions folder, and turns their bytes
 * into records through parse_raw_line. Listing looks only at the newest day folders and sorts what
 * it finds by modification time. A live rollout is read piecemeal: the caller's tail keeps the
 * offset, the unfinished line and the file's identity between calls. An archive is decoded in one
 * go and split by a local line collector. Both readers give each line the offset of its first byte
 * and drop lines too long to hold.
 */
#include "agents/plan_view/codex_files.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/read_detail.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace plan_view::codex {

namespace fs = std::filesystem;

namespace {

constexpr size_t CHUNK_BYTES = 4 * 1024 * 1024;
// One line may not hold more than this in memory; an agent log never holds such a line on purpose.
constexpr size_t MAX_LINE_BYTES = 8 * 1024 * 1024;
// Applied to years, months and days, this gives at most 2 × 2 × 2 = 8 day folders, from which the
// newest two are kept.
constexpr size_t WALKED_PER_LEVEL = 2;

// The greatest `count` folders by name, greatest first; names are never read as numbers, and Codex's
// zero-padded dates sort right this way.
std::vector<fs::path> greatest_folders(const fs::path& folder, size_t count)
{
    // Errors are not thrown: a missing folder gives an empty list, and an error midway keeps the
    // folders found so far.
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        if (disk::is_own_directory(*entries))
            folders.push_back(entries->path());
    }
    std::sort(folders.begin(), folders.end());
    // Clamped to the folders there are, so the reverse range below never runs past its end.
    const size_t kept = std::min(count, folders.size());
    return std::vector<fs::path>(folders.rbegin(), folders.rbegin() + ptrdiff_t(kept));
}

std::vector<fs::path> newest_day_folders(const fs::path& sessions)
{
    std::vector<fs::path> days;
    for (const fs::path& year : greatest_folders(sessions, WALKED_PER_LEVEL)) {
        for (const fs::path& month : greatest_folders(year, WALKED_PER_LEVEL)) {
            for (fs::path& day : greatest_folders(month, WALKED_PER_LEVEL))
                days.push_back(std::move(day));
        }
    }
    // Paths compare component by component, so year decides before month and month before day.
    // With months 03 and 02 holding days 01 and 27, 28, the two kept are 03/01 and 02/28.
    std::sort(days.begin(), days.end());
    const size_t kept = std::min(WALKED_PER_LEVEL, days.size());
    return std::vector<fs::path>(days.rbegin(), days.rbegin() + ptrdiff_t(kept));
}

bool is_plain_rollout(const fs::path& path)
{
    const std::string name = disk::name_text(path);
    // Names ending in ".jsonl.zst" fail the second test, so archives are left out.
    return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

// Plain rollouts of the two newest day folders with their own modification times, in visiting order.
std::vector<std::pair<fs::path, WallTime>> visit_rollouts(const fs::path& sessions)
{
    std::vector<std::pair<fs::path, WallTime>> found;
    for (const fs::path& day : newest_day_folders(sessions)) {
        std::error_code error;
        for (fs::directory_iterator entries(day, error), end; !error && entries != end;
             entries.increment(error)) {
            const fs::path& path = entries->path();
            if (!is_plain_rollout(path))
                continue;
            if (const std::optional<WallTime> modified = disk::own_modified(path))
                found.emplace_back(path, *modified);
        }
    }
    return found;
}

// Splits decoded archive text into lines across chunks, and hands each on with its position.
class ArchiveLines {
public:
    explicit ArchiveLines(std::vector<CodexRecord>& records)
        : m_records(records)
    {
    }

    void take(std::string_view chunk)
    {
        size_t begin = 0;
        // Each piece includes its line break, so the length counts every byte of the line and the
        // next position is exact. What follows the last break stays collected until the next
        // chunk.
        while (const void* found = std::memchr(chunk.data() + begin, '\n', chunk.size() - begin)) {
            const size_t end = size_t(static_cast<const char*>(found) - chunk.data()) + 1;
            add(chunk.substr(begin, end - begin));
            finish_line();
            begin = end;
        }
        add(chunk.substr(begin));
    }

    void finish()
    {
        // Archive text is complete, so a last line without a break is still parsed; in a live
        // rollout it would wait.
        if (m_length > 0)
            finish_line();
    }

private:
    void add(std::string_view piece)
    {
        m_length += piece.size();
        if (m_length > MAX_LINE_BYTES) {
            // Assigning a fresh string drops the text collected so far, while the length goes on
            // counting. The line is never parsed, but the offsets of the lines after it stay
            // right.
            m_line = std::string();
            return;
        }
        m_line.append(piece);
    }

    void finish_line()
    {
        if (m_length <= MAX_LINE_BYTES) {
            std::string_view line = m_line;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.remove_suffix(1);
            parse_raw_line(line, m_position, m_records);
        }
        // Advances by the raw length, not the trimmed one: "abc" with "\r\n" at position 0 is
        // parsed as three bytes, and the next line starts at 5.
        m_position += m_length;
        m_length = 0;
        m_line.clear();
    }

    std::vector<CodexRecord>& m_records;
    std::string m_line;
    uint64_t m_length = 0;
    uint64_t m_position = 0;
};

} // namespace

std::optional<fs::path> codex_home()
{
    return read_detail::agent_home("CODEX_HOME", ".codex");
}

std::optional<std::pair<fs::path, WallTime>> newest_rollout(const fs::path& sessions)
{
    std::optional<std::pair<fs::path, WallTime>> newest;
    for (auto& rollout : visit_rollouts(sessions)) {
        // With equal times the rollout visited later wins.
        if (!newest || rollout.second >= newest->second)
            newest = std::move(rollout);
    }
    return newest;
}

std::vector<std::pair<fs::path, WallTime>> recent_rollouts(
    const fs::path& sessions, std::chrono::nanoseconds window)
{
    const WallTime now = std::chrono::system_clock::now();
    std::vector<std::pair<fs::path, WallTime>> recent;
    for (auto& rollout : visit_rollouts(sessions)) {
        if (rollout.second > now || now - rollout.second <= window)
            recent.push_back(std::move(rollout));
    }
    // Stable, so rollouts with equal times keep their visiting order.
    std::stable_sort(recent.begin(), recent.end(),
        [](const auto& left, const auto& right) { return left.second > right.second; });
    return recent;
}

RolloutTail::RolloutTail(fs::path file)
    : path(std::move(file))
    , grown_at(platform::time::Instant::now())
{
}

NewRecords read_new(RolloutTail& tail)
{
    return read_new(tail, std::numeric_limits<uint64_t>::max());
}

NewRecords read_new(RolloutTail& tail, uint64_t until)
{
    NewRecords result;
    Result<disk::OpenFile> file = disk::open_regular(tail.path);
    // A file that can't be opened leaves the tail untouched, so the next call goes on from the
    // same offset.
    if (!file)
        return result;
    const uint64_t size = std::min(file->size, until);
    // A shorter file, or another file under the same name, is read again from its first byte.
    if (size < tail.offset || (tail.identity && *tail.identity != file->identity)) {
        // Must be worked out before the fields are cleared. A tail that had consumed nothing has
        // given no records to repeat, so no reset is reported.
        result.reset = tail.offset > 0 || !tail.pending.empty() || tail.skipping;
        tail.offset = 0;
        tail.pending.clear();
        tail.skipping = false;
    }
    tail.identity = file->identity;
    // Leaves grown_at alone, which is how the quiet time of an unchanged rollout adds up.
    if (size == tail.offset)
        return result;
    tail.grown_at = platform::time::Instant::now();
    const auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK_BYTES);
    // Bytes appended while this runs wait for the next call.
    while (tail.offset < size) {
        const size_t wanted = size_t(std::min<uint64_t>(size - tail.offset, CHUNK_BYTES));
        const ssize_t got = ::pread(file->fd.get(), buffer.get(), wanted, off_t(tail.offset));
        // An error or an early end stops the loop but keeps the records gathered; the offset
        // covers only bytes received, so the next call resumes there.
        if (got <= 0)
            break;
        const uint64_t chunk_start = tail.offset;
        tail.offset += uint64_t(got);
        const std::string_view chunk(buffer.get(), size_t(got));
        size_t begin = 0;
        while (const void* found = std::memchr(chunk.data() + begin, '\n', chunk.size() - begin)) {
            const size_t end = size_t(static_cast<const char*>(found) - chunk.data());
            const std::string_view piece = chunk.substr(begin, end - begin);
            // The pending bytes came before this chunk, so they are subtracted: with 10 pending
            // and a chunk starting at 110, the line starts at 100. Later lines of the chunk find
            // pending empty and subtract nothing.
            const uint64_t line_start = chunk_start + begin - tail.pending.size();
            begin = end + 1;
            // This break ends the over-long line, so the piece before it is dropped and the next
            // line is read normally.
            if (tail.skipping) {
                tail.skipping = false;
                tail.pending.clear();
            } else if (!tail.pending.empty()) {
                tail.pending.append(piece);
                const std::string line = std::exchange(tail.pending, std::string());
                parse_raw_line(line, line_start, result.records);
            } else {
                parse_raw_line(piece, line_start, result.records);
            }
        }
        // Codex may be mid-write: the partial last line waits for the next read.
        if (tail.skipping)
            continue;
        tail.pending.append(chunk.substr(begin));
        if (tail.pending.size() > MAX_LINE_BYTES) {
            tail.pending = std::string();
            tail.skipping = true;
        }
    }
    return result;
}

Result<std::vector<CodexRecord>> read_archive(const fs::path& path)
{
    disk::OpenFile file = ORVILAN_TRY(disk::open_regular(path));
    std::vector<CodexRecord> records;
    ArchiveLines lines(records);
    ORVILAN_TRY(disk::decode_zstd(file.fd.get(), [&lines](std::string_view chunk) {
        lines.take(chunk);
        return true;
    }));
    // Only now is it known that no more text follows, so the last line can be closed.
    lines.finish();
    return records;
}

} // namespace plan_view::codex
