/*
 * Finds session transcripts on disk and condenses each one into a summary. `list_sessions` drives
 * the path: `session_files` walks the project folders and sorts by modification time, then
 * `summarize` reads a bounded slice of each transcript for a working folder and a title. Nothing
 * is cached between calls, so each call reads the disk again. A folder or file that cannot be read
 * leaves a gap in the result, an empty list or an absent field, and is not reported as an error.
 */
#include "agents/live_diff/sessions.hpp"

#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_scan.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "platform/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace live_diff::sessions {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

constexpr size_t HEAD_BYTES = 512 * 1024;
constexpr size_t TAIL_BYTES = 64 * 1024;
constexpr size_t TITLE_CHARS = 72;
constexpr size_t LISTED_SESSIONS = 20;
constexpr size_t MAX_TITLE_FILE_BYTES = 1024 * 1024;

// Tested before the JSON is read, so a line without this key skips that work.
const transcript::KeyNeedle CWD_KEY(R"("cwd")");

WallTime wall_time(const struct timespec& time)
{
    // Both parts are added before the cast, so the fraction survives as far as the clock's
    // precision allows: 5 s and 250,000,000 ns become 5.25 s.
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// By the entry's own metadata: a symbolic link is not followed.
std::optional<WallTime> own_modified_time(const fs::path& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return wall_time(status.st_mtim);
}

// Judges the entry itself, so a link to a folder or file does not match either type. A failed
// status query counts as no match.
bool is_real(const fs::directory_entry& entry, fs::file_type type)
{
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    return !error && status.type() == type;
}

// Appends to `files`, so one vector can gather several projects. An iteration error ends the walk
// but keeps what was already found, and a file that vanishes before its time is read is left out.
void add_transcripts(const fs::path& project, std::vector<SessionFile>& files)
{
    std::error_code error;
    for (fs::directory_iterator entries(project, error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        if (entry.path().extension() != ".jsonl" || is_subagent_transcript(entry.path())
            || !is_real(entry, fs::file_type::regular))
            continue;
        if (const std::optional<WallTime> modified = own_modified_time(entry.path()))
            files.push_back(SessionFile { entry.path(), *modified });
    }
}

// The views borrow from `text`, which must outlive them. Blank lines are kept, but a final newline
// adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        // Without another newline `find` returns `npos`, which is cut to the text's size. `end +
        // 1` then lies past the end and stops the loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The first `max_bytes` of a transcript, or its last ones when `from_end`, with the file's length. Regular
// files only, opened without waiting: a pipe put in a transcript's place between the listing and this read
// would otherwise hold the scan in `open`.
struct Slice {
    std::string bytes;
    // The whole file's size, not that of `bytes`; `cwd_from_tail` compares it with its limit to
    // learn whether the slice starts mid-file.
    uint64_t length { 0 };
};

std::optional<Slice> read_slice(const fs::path& path, size_t max_bytes, bool from_end)
{
    Result<platform::files::OpenFile> file = platform::files::open_regular(path);
    if (!file)
        return std::nullopt;
    // A 100 KiB file read from its end with a 64 KiB limit starts at 36 KiB. The comparison comes
    // first because the unsigned subtraction would wrap for a shorter file.
    const uint64_t start = from_end && file->size > max_bytes ? file->size - max_bytes : 0;
    Result<std::string> bytes = platform::files::read_at(file->fd.get(), start, max_bytes);
    if (!bytes)
        return std::nullopt;
    return Slice { std::move(*bytes), file->size };
}

// The `cwd` a line names: none when the line has no such string; an empty text is a found empty folder.
std::optional<std::string> cwd_in(std::string_view line)
{
    if (!CWD_KEY.in(line) || !platform::files::is_valid_utf8(line))
        return std::nullopt;
    std::optional<std::string> cwd;
    const Result<void> read = transcript::read_line(
        line, [&cwd](json::Reader root) { return root.object(json::Fields().optional("cwd", cwd)); });
    // `cwd` may already be filled when a later part of the line fails to parse, so the value
    // counts only if the whole read succeeded.
    return read ? cwd : std::nullopt;
}

struct Head {
    std::optional<std::string> cwd;
    std::optional<std::string> title;
    std::optional<std::string> first_prompt;
};

// Takes the first non-empty folder, the last title and the first prompt found in the slice. An
// unreadable file gives a `Head` with no field set.
Head read_head(const fs::path& path)
{
    Head head;
    const std::optional<Slice> slice = read_slice(path, HEAD_BYTES, false);
    if (!slice)
        return head;
    for (const std::string_view line : lines_of(slice->bytes)) {
        if (!platform::files::is_valid_utf8(line))
            continue;
        if (!head.cwd) {
            std::optional<std::string> cwd = cwd_in(line);
            if (cwd && !cwd->empty())
                head.cwd = std::move(cwd);
        }
        std::optional<transcript::SessionEvent> event
            = transcript::parse_record(line, transcript::Origin::Main, nullptr);
        if (!event)
            continue;
        // Each later title overwrites the one before, so "A" followed by "B" leaves "B".
        if (const auto* title = event->get<transcript::SessionEvent::Title>())
            head.title = title->title;
        else if (const auto* prompt = event->get<transcript::SessionEvent::Prompt>();
                 prompt && !head.first_prompt)
            head.first_prompt = prompt->text;
    }
    return head;
}

// The newest `cwd` among the last lines, for transcripts whose head names none.
std::optional<std::string> cwd_from_tail(const fs::path& path)
{
    const std::optional<Slice> slice = read_slice(path, TAIL_BYTES, true);
    if (!slice)
        return std::nullopt;
    std::string_view tail(slice->bytes);
    // A slice cut from a longer file can begin inside a line, so everything through the first
    // newline is dropped. With no newline, no line start is known and nothing can be used.
    if (slice->length > TAIL_BYTES) {
        const size_t first_break = tail.find('\n');
        if (first_break == std::string_view::npos)
            return std::nullopt;
        tail.remove_prefix(first_break + 1);
    }
    const std::vector<std::string_view> lines = lines_of(tail);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // The newest line that has a `cwd` decides. If it is empty the search ends with none,
        // whereas `read_head` passes over empty ones.
        if (std::optional<std::string> cwd = cwd_in(*line))
            return cwd->empty() ? std::nullopt : cwd;
    }
    return std::nullopt;
}

std::optional<std::string> custom_title_file(const fs::path& folder)
{
    const Result<std::string> bytes
        = platform::files::read_bytes(folder / "custom-title.json", MAX_TITLE_FILE_BYTES);
    if (!bytes)
        return std::nullopt;
    std::optional<std::string> title;
    const Result<void> read = transcript::read_line(*bytes,
        [&title](json::Reader root) { return root.object(json::Fields().optional("customTitle", title)); });
    // A title of white space alone counts as absent, which lets `summarize` fall back to the first
    // prompt. Otherwise the text is returned untrimmed.
    if (!read || !title || transcript::trim_white_space(*title).empty())
        return std::nullopt;
    return title;
}

} // namespace

std::optional<fs::path> claude_home()
{
    const char* home = std::getenv("USERPROFILE");
    if (!home)
        home = std::getenv("HOME");
    if (!home)
        return std::nullopt;
    return fs::path(home) / ".claude";
}

// Looks exactly one folder deep, at the transcripts directly inside each project folder. A missing
// root gives an empty list.
std::vector<SessionFile> session_files(const fs::path& root)
{
    std::vector<SessionFile> files;
    std::error_code error;
    for (fs::directory_iterator projects(root, error), end; !error && projects != end;
         projects.increment(error)) {
        if (is_real(*projects, fs::file_type::directory))
            add_transcripts(projects->path(), files);
    }
    // Files with equal times keep the order in which the walk found them.
    std::stable_sort(files.begin(), files.end(),
        [](const SessionFile& left, const SessionFile& right) { return left.modified > right.modified; });
    return files;
}

bool is_subagent_transcript(const fs::path& path)
{
    return path.extension() == ".jsonl" && path.filename().native().starts_with("agent-");
}

std::vector<fs::path> subagent_files(const fs::path& transcript)
{
    // With an empty stem, the path below would collapse to a `subagents` folder shared by the
    // whole project.
    if (!transcript.has_filename())
        return {};
    // For `p/s1.jsonl` this is `p/s1/subagents`.
    const fs::path folder = transcript.parent_path() / transcript.stem() / "subagents";
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        if (entries->path().extension() == ".jsonl")
            files.push_back(entries->path());
    }
    // Directory iteration has no specified order, so sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// The title comes from the transcript's own records, then the custom title file, then the first
// prompt. `modified` is passed through unchecked.
SessionSummary summarize(const fs::path& transcript, WallTime modified)
{
    const std::string id = transcript::lossy_utf8(transcript.stem().string());
    Head head = read_head(transcript);
    if (!head.cwd)
        head.cwd = cwd_from_tail(transcript);
    std::optional<std::string> title = std::move(head.title);
    if (!title)
        title = custom_title_file(transcript.parent_path() / transcript.stem());
    if (!title)
        title = std::move(head.first_prompt);
    if (title)
        title = transcript::clip_chars(transcript::trim_white_space(*title), TITLE_CHARS);
    // Initializers run in the order written, so `.project` reads `head.cwd` before `.cwd` moves it
    // away. Keep that order.
    return SessionSummary {
        .id = id,
        .path = transcript,
        .project = head.cwd ? project_label(*head.cwd)
                            : transcript::lossy_utf8(transcript.parent_path().filename().string()),
        .title = std::move(title),
        .cwd = std::move(head.cwd),
        .modified = modified,
    };
}

std::string project_label(std::string_view cwd)
{
    const std::vector<std::string_view> pieces = transcript::path_parts(cwd, "/\\");
    if (pieces.empty())
        return std::string(cwd);
    const size_t count = pieces.size();
    // The count check keeps `count - 4` from wrapping. `/home/me/shop/.claude/worktrees/fix`
    // becomes "shop / fix", while `/home/me/shop` becomes "shop".
    if (count >= 4 && pieces[count - 2] == "worktrees" && pieces[count - 3] == ".claude")
        return std::string(pieces[count - 4]) + " / " + std::string(pieces[count - 1]);
    return std::string(pieces.back());
}

std::vector<SessionSummary> list_sessions(const fs::path& root)
{
    std::vector<SessionSummary> summaries;
    for (const SessionFile& file : session_files(root)) {
        // Stopping here means older transcripts are listed and sorted but their contents are not
        // opened.
        if (summaries.size() == LISTED_SESSIONS)
            break;
        summaries.push_back(summarize(file.path, file.modified));
    }
    return summaries;
}

// For a symbolic link this gives the target's time, where `own_modified_time` gives the link's
// own.
std::optional<WallTime> modified_time(const fs::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return wall_time(status.st_mtim);
}

} // namespace live_diff::sessions
