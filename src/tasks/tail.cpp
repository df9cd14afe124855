/*
 * Polls the files of followed tasks and turns what was appended since the last poll into
 * TailUpdate values. Commands reach TailJob through a channel; its step hands Follow lists to its
 * Worker and, when a poll is due, sends the batch from poll_all back through a second channel. The
 * Worker keeps read positions per task, so poll_shell and poll_running_agent continue where they
 * stopped. TaskTailer holds the other end of both channels and rings the reader host after sending
 * a command.
 */
#include "tasks/tail.hpp"

#include "agents/reader.hpp"

#include "agents/live_diff/transcript_scan.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "platform/files.hpp"
#include "platform/json/reader.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace tasks::tail {

namespace {

using namespace std::chrono_literals;
using platform::time::Instant;

constexpr uint64_t FIRST_SIGHT_BYTES = 64 * 1024;
// Limit for one poll: at a poll every 500 ms a backlog is read at up to 512 KiB a second, and the
// offset leaves the rest for later polls.
constexpr size_t MAX_OUTPUT_READ = 256 * 1024;
constexpr size_t MAX_LOG_READ = 1024 * 1024;
constexpr uint64_t MAX_META_BYTES = 64 * 1024;
constexpr auto HEARTBEAT = 2s;
constexpr auto META_INTERVAL = 2s;
constexpr auto POLL_INTERVAL = 500ms;
constexpr size_t MAX_TOOL_NAME = 80;

// Paths come from the agent's transcript: the platform's open never waits (a FIFO would hang the thread)
// and takes regular files only; anything else cannot be read this time.
bool is_missing(const std::filesystem::path& path)
{
    // A path that does not exist gives false without an error, while a failed lookup, such as in a
    // folder without search permission, sets one and does not count as missing.
    std::error_code error;
    return !std::filesystem::exists(path, error) && !error;
}

bool is_due(const std::optional<Instant>& last, Instant now, platform::time::Duration interval)
{
    // A check that has not run yet is due at once; after one at 10 s with a 2 s interval, the next
    // is due from exactly 12 s.
    return !last || now.duration_since(*last) >= interval;
}

// A file that cannot be opened, has 64 KiB or more, does not parse or lacks a boolean "finished"
// reads as not finished. poll_agent asks again after the interval, so a half-written file is
// settled by a later check.
bool meta_says_finished(const std::filesystem::path& path)
{
    Result<platform::files::OpenFile> file = platform::files::open_regular(path);
    if (!file || file->size >= MAX_META_BYTES)
        return false;
    Result<std::string> text = platform::files::read_at(file->fd.get(), 0, static_cast<size_t>(file->size));
    if (!text)
        return false;
    auto value = platform::json::parse(*text);
    if (!value)
        return false;
    const auto* finished = value->find("finished");
    return finished && finished->as_bool().value_or(false);
}

} // namespace

struct Worker::Followed {
    TailTarget target;
    // Empty until the output is first opened, which tells a new output from one whose position is
    // 0.
    std::optional<uint64_t> offset;
    output::OutputRing ring;
    // Starts at 0, unlike the output's offset, so the tool count covers the whole transcript.
    uint64_t log_offset = 0;
    std::string log_line;
    AgentProgress progress;
    std::optional<Instant> heartbeat;
    std::optional<Instant> meta_checked;
};

namespace {

bool poll_shell(Worker::Followed& followed, TailUpdate& update, Instant now);
bool poll_agent(Worker::Followed& followed, Instant now, const agents::readers::Readers* readers);

} // namespace

// Searches for keys instead of parsing each line as JSON. It adds to the given progress, so a line
// passed in twice is counted twice.
void count_tools(std::string_view text, AgentProgress& progress)
{
    // Keys are found whatever white space stands around their colons.
    using live_diff::transcript::KeyNeedle;
    static const KeyNeedle TYPE_KEY(R"("type")");
    static const KeyNeedle NAME_KEY(R"("name")");
    constexpr std::string_view ASSISTANT = R"("assistant")";
    constexpr std::string_view TOOL_USE = R"("tool_use")";
    constexpr std::string_view INPUT = R"("input")";
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!TYPE_KEY.has_value(line, ASSISTANT))
            continue;
        // One line can hold several calls, so the search goes on after each value. The line's own
        // "assistant" type matches the key too and is skipped.
        for (size_t at = TYPE_KEY.find_value(line); at != KeyNeedle::npos;
             at = TYPE_KEY.find_value(line, at)) {
            if (!line.substr(at).starts_with(TOOL_USE))
                continue;
            ++progress.tool_count;
            std::string_view after = line.substr(at + TOOL_USE.size());
            // The window stops before the input, whose arguments may have a "name" key of their
            // own: in "type":"tool_use","name":"Bash","input":{"name":"x"} the tool is Bash.
            // Without an "input" key the window is the rest of the line.
            after = after.substr(0, after.find(INPUT));
            const size_t name = NAME_KEY.find_value(after);
            if (name == KeyNeedle::npos || name == after.size() || after[name] != '"')
                continue;
            // The name ends at the next quote of the line, wherever the window ends.
            std::string_view rest = line.substr(static_cast<size_t>(after.data() - line.data()) + name + 1);
            size_t quote = rest.find('"');
            std::string_view tool = rest.substr(0, quote);
            // An unterminated, empty or overlong name leaves the last tool as it was, although the
            // call has been counted.
            if (quote != std::string_view::npos && !tool.empty() && tool.size() <= MAX_TOOL_NAME)
                progress.last_tool = platform::SharedString(tool);
        }
    }
}

// Defined here because the map of Followed entries needs the complete type to be destroyed or
// moved.
Worker::Worker() = default;
Worker::~Worker() = default;
Worker::Worker(Worker&&) noexcept = default;
Worker& Worker::operator=(Worker&&) noexcept = default;

size_t Worker::followed() const
{
    return m_followed.size();
}

// A kept entry takes the new target whole, so a task that has finished since changes to the
// finished kind of poll while its offsets stay. An id that is dropped and comes back starts
// afresh, its output read from the last 64 KiB again. If an id occurs twice, the later target
// wins.
void Worker::set_targets(const std::vector<TailTarget>& targets)
{
    std::erase_if(m_followed, [&](const auto& entry) {
        return std::none_of(targets.begin(), targets.end(),
            [&](const TailTarget& target) { return target.id.view() == entry.first; });
    });
    for (const TailTarget& target : targets) {
        auto found = m_followed.find(target.id.view());
        if (found != m_followed.end()) {
            found->second.target = target;
            continue;
        }
        Followed fresh;
        fresh.target = target;
        m_followed.emplace(target.id.str(), std::move(fresh));
    }
}

std::vector<TailUpdate> Worker::poll_all(Instant now, const agents::readers::Readers* readers)
{
    std::vector<TailUpdate> updates;
    for (auto& [id, followed] : m_followed) {
        TailUpdate update;
        update.id = followed.target.id;
        bool changed = false;
        if (followed.target.output)
            changed |= poll_shell(followed, update, now);
        if (followed.target.agent_log) {
            // The compound assignment evaluates its right side even when changed is already true,
            // so a target with both kinds of file has both polled.
            changed |= poll_agent(followed, now, readers);
            update.agent = followed.progress;
        }
        if (changed)
            updates.push_back(std::move(update));
    }
    return updates;
}

namespace {

bool poll_shell(Worker::Followed& followed, TailUpdate& update, Instant now)
{
    bool changed = false;
    Result<platform::files::OpenFile> file = platform::files::open_regular(*followed.target.output);
    if (!file && is_missing(*followed.target.output)) {
        update.missing = true;
        return true;
    }
    if (file) {
        update.size = file->size;
        // For a file of 100 KiB reading starts at byte 36864, which may lie in the middle of a
        // line.
        if (!followed.offset) {
            // An output seen for the first time is shown from its last 64 KiB only.
            followed.offset = file->size >= FIRST_SIGHT_BYTES ? file->size - FIRST_SIGHT_BYTES : 0;
            changed = true;
        }
        // The file shrank, so the old position lies past its end. The ring goes too, or an
        // unfinished line of the old content would be joined to the new.
        if (file->size < *followed.offset) {
            followed.offset = 0;
            followed.ring = output::OutputRing();
        }
        if (*followed.offset < file->size) {
            size_t limit
                = static_cast<size_t>(std::min<uint64_t>(file->size - *followed.offset, MAX_OUTPUT_READ));
            Result<std::string> bytes = platform::files::read_at(file->fd.get(), *followed.offset, limit);
            // The position moves by the bytes actually read, so a short or failed read is taken up
            // again at the next poll.
            if (bytes && !bytes->empty()) {
                *followed.offset += bytes->size();
                followed.ring.push_bytes(*bytes);
                changed = true;
            }
        }
    }
    if (is_due(followed.heartbeat, now, HEARTBEAT)) {
        // A silent task still reports, so the board's output rate falls to zero.
        followed.heartbeat = now;
        changed = true;
    }
    // Taking the lines empties the ring's list of new ones. Lines are pushed only where changed is
    // set as well, so poll_all does not drop an update that holds some.
    update.lines = followed.ring.take_pushed();
    std::string partial = output::clean_line(followed.ring.current());
    if (!live_diff::transcript::trim_white_space(partial).empty())
        update.partial = std::move(partial);
    update.exit_code = followed.ring.exit_code();
    return changed;
}

// The transcript is only measured here, since growth after the end is what lets the board see the
// subagent run again. A file that cannot be examined counts as 0 bytes.
bool poll_finished_agent(Worker::Followed& followed)
{
    struct stat info { };
    uint64_t size
        = ::stat(followed.target.agent_log->c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    if (size == followed.progress.log_bytes)
        return false;
    followed.progress.log_bytes = size;
    return true;
}

// Here log_bytes follows the read position, not the file size, so it lags behind while more than 1
// MiB is waiting.
bool poll_running_agent(Worker::Followed& followed)
{
    Result<platform::files::OpenFile> file = platform::files::open_regular(*followed.target.agent_log);
    if (!file)
        return false;
    if (file->size < followed.log_offset) {
        // The transcript was replaced: its progress starts over.
        followed.log_offset = 0;
        followed.log_line.clear();
        followed.progress = AgentProgress {};
    }
    if (followed.log_offset >= file->size)
        return false;
    size_t limit = static_cast<size_t>(std::min<uint64_t>(file->size - followed.log_offset, MAX_LOG_READ));
    Result<std::string> bytes = platform::files::read_at(file->fd.get(), followed.log_offset, limit);
    if (!bytes)
        return false;
    followed.log_offset += bytes->size();
    // Raw bytes are collected and converted to UTF-8 only once their line is complete, because a
    // read may end in the middle of a character.
    followed.log_line.append(*bytes);
    size_t last_feed = followed.log_line.rfind('\n');
    if (last_feed != std::string::npos) {
        // Only complete lines are counted; the rest waits for its line feed.
        count_tools(
            live_diff::transcript::lossy_utf8(std::string_view(followed.log_line).substr(0, last_feed + 1)),
            followed.progress);
        followed.log_line.erase(0, last_feed + 1);
    }
    followed.progress.log_bytes = followed.log_offset;
    return true;
}

// The session's reader reads a running subagent's transcript already: its progress is taken from there.
std::optional<bool> progress_from(Worker::Followed& followed, const agents::readers::Readers* readers)
{
    if (!readers || followed.target.finished)
        return std::nullopt;
    const std::optional<live_diff::tailer::FileProgress> read = readers->subagent(*followed.target.agent_log);
    if (!read)
        return std::nullopt;
    // Starting from a copy keeps the finished flag, which comes from the meta file. The reader's
    // figures are totals and replace the old ones instead of being added.
    AgentProgress progress = followed.progress;
    progress.tool_count = read->tool_calls;
    progress.log_bytes = read->bytes;
    if (read->last_tool && !read->last_tool->empty() && read->last_tool->size() <= MAX_TOOL_NAME)
        progress.last_tool = platform::SharedString(*read->last_tool);
    const bool changed = progress != followed.progress;
    followed.progress = std::move(progress);
    return changed;
}

bool poll_agent(Worker::Followed& followed, Instant now, const agents::readers::Readers* readers)
{
    const std::optional<bool> shared = progress_from(followed, readers);
    bool changed = shared          ? *shared
        : followed.target.finished ? poll_finished_agent(followed)
                                   : poll_running_agent(followed);
    // Done after the transcript poll because a replaced transcript resets the finished flag, which
    // this check sets again when it is next due.
    if (followed.target.agent_meta && is_due(followed.meta_checked, now, META_INTERVAL)) {
        followed.meta_checked = now;
        bool finished = meta_says_finished(*followed.target.agent_meta);
        if (finished != followed.progress.finished) {
            followed.progress.finished = finished;
            changed = true;
        }
    }
    return changed;
}

} // namespace

namespace {

// Reads twice a second while anything is followed, on the reader thread beside the sessions' readers.
class TailJob : public agents::reader::Job {
public:
    TailJob(platform::Receiver<TailCommand> commands, platform::Sender<std::vector<TailUpdate>> batches)
        : m_commands(std::move(commands))
        , m_batches(std::move(batches))
    {
    }

    bool step(Instant now, agents::readers::Readers& readers) override
    {
        bool commanded = false;
        platform::Received<TailCommand> command = m_commands.try_recv();
        // Waiting commands are applied in order before any poll, so of several Follow lists the
        // last one stands.
        for (; command; command = m_commands.try_recv()) {
            if (std::holds_alternative<TailCommand::Stop>(command->value))
                return false;
            m_worker.set_targets(std::get<TailCommand::Follow>(command->value).targets);
            commanded = true;
        }
        if (command.is_closed())
            return false;
        // A new list is polled at once instead of waiting up to 500 ms for its first news.
        if (m_worker.followed() == 0 || (!commanded && now < m_next))
            return true;
        // Counted from now, not from the previous due time, so a late step is not followed by a
        // burst of polls.
        m_next = now + POLL_INTERVAL;
        auto batch = m_worker.poll_all(now, &readers);
        return batch.empty() || m_batches.send(std::move(batch)) != platform::SendStatus::Closed;
    }

    std::optional<Instant> due() const override
    {
        // With nothing followed the job names no due time, which is why TaskTailer rings the host
        // after sending a Follow list.
        if (m_worker.followed() == 0)
            return std::nullopt;
        return m_next;
    }

private:
    platform::Receiver<TailCommand> m_commands;
    platform::Sender<std::vector<TailUpdate>> m_batches;
    Worker m_worker;
    Instant m_next = Instant::now();
};

} // namespace

void Worker::run(platform::Receiver<TailCommand> commands, platform::Sender<std::vector<TailUpdate>> batches)
{
    agents::reader::run_alone(std::make_unique<TailJob>(std::move(commands), std::move(batches)));
}

Result<TaskTailer> TaskTailer::spawn()
{
    auto [command_sender, command_receiver] = platform::unbounded_channel<TailCommand>();
    auto [batch_sender, batch_receiver] = platform::unbounded_channel<std::vector<TailUpdate>>();
    std::shared_ptr<agents::reader::Host> host = agents::reader::shared();
    ORVILAN_TRY(host->add(std::make_unique<TailJob>(std::move(command_receiver), std::move(batch_sender))));
    return TaskTailer(std::move(command_sender), std::move(batch_receiver), std::move(host));
}

TaskTailer::TaskTailer(platform::Sender<TailCommand> commands,
    platform::Receiver<std::vector<TailUpdate>> batches, std::shared_ptr<agents::reader::Host> host)
    : m_commands(std::move(commands))
    , m_batches(std::move(batches))
    , m_host(std::move(host))
{
}

TaskTailer::~TaskTailer()
{
    // Sent before the ring, so the command is already queued when the host is told.
    if (m_commands)
        m_commands->send(TailCommand { TailCommand::Stop {} });
    if (m_host)
        m_host->ring();
}

void TaskTailer::follow(std::vector<TailTarget> targets)
{
    if (m_commands)
        m_commands->send(TailCommand { TailCommand::Follow { std::move(targets) } });
    if (m_host)
        m_host->ring();
}

std::optional<std::vector<TailUpdate>> TaskTailer::try_recv()
{
    if (!m_batches)
        return std::nullopt;
    return m_batches->try_recv().take();
}

} // namespace tasks::tail
