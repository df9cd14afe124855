/*
 * Shows one session of any of three agents: opens it, reports what it holds so far, then reports
 * what is added. Each open function returns an Opened, which pairs the first report with a
 * Reading, the state needed to go on; Done means there is nothing further to read. PeekJob keeps
 * the target and its Reading, and poll picks the way to read by the variant's current type. Claude
 * and MYRDcode events pass through wanted on the way out, while Codex records go out as they were
 * read.
 */
#include "agents/plan_view/peek.hpp"

#include "agents/live_diff/tailer.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/disk.hpp"
#include "agents/plan_view/myrd.hpp"
#include "agents/plan_view/myrd_tail.hpp"
#include "agents/reader.hpp"

#include <sys/stat.h>

namespace plan_view::peek {

namespace fs = std::filesystem;
namespace transcript = live_diff::transcript;

using model::AgentKind;

namespace {

constexpr std::chrono::milliseconds POLL { 400 };
constexpr std::string_view NOT_MYRD = "Not an MYRDcode session.";
constexpr std::string_view MYRD_UNREADABLE = "Could not read MYRDcode's session database.";

std::vector<SessionEvent> keep_wanted(std::vector<SessionEvent> events)
{
    std::erase_if(events, [](const SessionEvent& event) { return !wanted(event); });
    return events;
}

// Kept after a failure or an archive. poll finds no reader in it and returns nothing, so the peek
// stays open but silent.
struct Done { };
using Reading = std::variant<agents::readers::ClaudeHold, agents::readers::CodexHold, myrd::MyrdTail, Done>;

struct Opened {
    PeekReport report;
    Reading reading;
};

live_diff::sessions::SessionSummary summary_of(const fs::path& path, live_diff::sessions::WallTime modified)
{
    // The summary reads with a waiting open: a named pipe in the transcript's place would hold the thread,
    // so anything but a plain file is summarised as unreadable.
    struct stat status { };
    // Only a successful stat can rule a path out; one that cannot be examined still goes to
    // summarize. For a pipe at "work/abc.jsonl" the result carries "abc" and "work", taken from
    // the path alone.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return { transcript::lossy_utf8(path.stem().native()), path,
            transcript::lossy_utf8(path.parent_path().filename().native()), std::nullopt, std::nullopt,
            modified };
    }
    return live_diff::sessions::summarize(path, modified);
}

Opened open_claude(const fs::path& path, agents::readers::Readers& readers)
{
    // An unreadable modification time is replaced by the current time, so the peek still opens.
    const live_diff::sessions::WallTime modified
        = live_diff::sessions::modified_time(path).value_or(std::chrono::system_clock::now());
    live_diff::tailer::NewEvents read;
    // The hold fills `read` with the events so far and serves the later polls, so the first report
    // and the additions come from the same reader.
    agents::readers::ClaudeHold session = readers.hold_claude(path, read);
    std::vector<SessionEvent> events = keep_wanted(std::move(read.events));
    return { PeekReport { path, PeekReport::ClaudeOpened { summary_of(path, modified), std::move(events) } },
        std::move(session) };
}

// The title is looked up by the id in the file's name, so it needs both that id and the Codex
// home; without either there is none.
std::optional<SharedText> codex_title(const fs::path& path)
{
    const std::optional<fs::path> home = codex::codex_home();
    const std::optional<std::string> id = codex::rollout_file_id(path);
    if (!home || !id)
        return std::nullopt;
    return codex::thread_title(*home, *id);
}

Opened open_codex(const fs::path& path, agents::readers::Readers& readers)
{
    std::optional<SharedText> title = codex_title(path);
    // An archive is read whole, once. Both outcomes end in Done, so it is not polled for
    // additions.
    if (disk::has_extension(path, "zst")) {
        Result<std::vector<codex::CodexRecord>> records = codex::read_archive(path);
        if (!records)
            return { PeekReport { path,
                         PeekReport::Failed { "Could not read the archive: " + records.error().text() } },
                Done {} };
        return { PeekReport { path, PeekReport::CodexOpened { std::move(title), std::move(*records) } },
            Done {} };
    }
    codex::NewRecords read;
    agents::readers::CodexHold tail = readers.hold_codex(path, read);
    return { PeekReport { path, PeekReport::CodexOpened { std::move(title), std::move(read.records) } },
        std::move(tail) };
}

Opened open_myrd(const fs::path& path)
{
    const std::optional<std::string> id = myrd::session_id(path);
    const std::optional<fs::path> home = myrd::myrd_home();
    if (!id || !home)
        return { PeekReport { path, PeekReport::Failed { std::string(NOT_MYRD) } }, Done {} };
    myrd::MyrdTail tail(*home, *id);
    // Called before read_new so that the branch is known for the first stamps and the title
    // arrives with the identity instead of as an event.
    std::optional<model::SessionInfo> info = tail.info();
    std::vector<SessionEvent> events = keep_wanted(tail.read_new());
    // One of the two is enough to open the peek: a session without events still shows its
    // identity, and events are shown even when the identity could not be read.
    if (!info && events.empty())
        return { PeekReport { path, PeekReport::Failed { std::string(MYRD_UNREADABLE) } }, Done {} };
    return { PeekReport { path, PeekReport::MyrdOpened { std::move(info), std::move(events) } },
        std::move(tail) };
}

Opened open_target(const PeekTarget& target, agents::readers::Readers& readers)
{
    switch (target.agent) {
    case AgentKind::Claude:
        return open_claude(target.path, readers);
    case AgentKind::Codex:
        return open_codex(target.path, readers);
    case AgentKind::Myrd:
        return open_myrd(target.path);
    }
    // Reached only by a value outside the three cases, which is then treated as a Claude path.
    return open_claude(target.path, readers);
}

// What was added since the last poll, if anything. A file read again from its start is opened anew, so
// the hub starts its tracker over instead of counting the same work twice.
std::optional<PeekReport> poll(const PeekTarget& target, Reading& reading, agents::readers::Readers& readers)
{
    if (auto* session = std::get_if<agents::readers::ClaudeHold>(&reading)) {
        live_diff::tailer::NewEvents read = readers.read(*session);
        if (read.reset) {
            // Releases the old hold before the file is held again. `session` points into
            // `reading`, so it must not be used from here on.
            reading = Done {};
            Opened again = open_claude(target.path, readers);
            reading = std::move(again.reading);
            // A member of a local is not moved implicitly on return; without the move the report
            // would be copied.
            return std::move(again.report);
        }
        std::vector<SessionEvent> events = keep_wanted(std::move(read.events));
        if (events.empty())
            return std::nullopt;
        return PeekReport { target.path, PeekReport::ClaudeEvents { std::move(events) } };
    }
    if (auto* tail = std::get_if<agents::readers::CodexHold>(&reading)) {
        codex::NewRecords read = readers.read(*tail);
        // The same hold stays in use here; only the report changes, to an opening that carries the
        // records just read and a title looked up again.
        if (read.reset)
            return PeekReport { target.path,
                PeekReport::CodexOpened { codex_title(target.path), std::move(read.records) } };
        if (read.records.empty())
            return std::nullopt;
        return PeekReport { target.path, PeekReport::CodexRecords { std::move(read.records) } };
    }
    if (auto* tail = std::get_if<myrd::MyrdTail>(&reading)) {
        // An empty result can also mean that the database could not be read. The tail then tries
        // again at the next poll, and the peek stays open.
        std::vector<SessionEvent> events = keep_wanted(tail->read_new());
        if (events.empty())
            return std::nullopt;
        return PeekReport { target.path, PeekReport::MyrdEvents { std::move(events) } };
    }
    return std::nullopt;
}

} // namespace

bool wanted(const SessionEvent& event)
{
    // Edits of the session itself are dropped and those of a sidechain kept; shell events are
    // dropped in both cases.
    if (const auto* edit = event.get<SessionEvent::Edit>())
        return edit->edit->stamp.sidechain;
    return !event.is<SessionEvent::Shell>();
}

namespace {

// Opens the last of a burst of peeks, then reads what was added every 400 ms while a peek is open.
class PeekJob : public agents::reader::Job {
public:
    PeekJob(platform::Receiver<PeekCommand> commands, platform::Sender<PeekReport> reports)
        : m_commands(std::move(commands))
        , m_reports(std::move(reports))
    {
    }

    // Empties the channel first, so of several waiting requests only the last is opened. A Stop
    // anywhere in the queue ends the job at once, ahead of requests before or after it.
    bool step(agents::reader::Instant now, agents::readers::Readers& readers) override
    {
        std::optional<PeekCommand> last;
        platform::Received<PeekCommand> command = m_commands.try_recv();
        for (; command; command = m_commands.try_recv()) {
            if (std::holds_alternative<PeekCommand::Stop>(command->value))
                return false;
            last = std::move(*command);
        }
        // The loop ends both when nothing is waiting and when the channel is closed. In the second
        // case the job ends even if a request was just taken out.
        if (command.is_closed())
            return false;
        if (last) {
            // The previous peek is closed before the next one opens, and a last command other than
            // Open does no more than this.
            m_open.reset();
            if (const auto* request = std::get_if<PeekCommand::Open>(&last->value)) {
                Opened opened = open_target(request->target, readers);
                // Sent before the peek is stored, so additions can only follow the opening report.
                if (m_reports.send(std::move(opened.report)) == platform::SendStatus::Closed)
                    return false;
                m_open.emplace(request->target, std::move(opened.reading));
                m_next = now + POLL;
            }
            return true;
        }
        if (!m_open || now < m_next)
            return true;
        // Counted from the current step, not from the missed due time: a poll due at 1000 ms but
        // run at 1250 ms is followed by one at 1650 ms, with no burst to catch up.
        m_next = now + POLL;
        std::optional<PeekReport> report = poll(m_open->first, m_open->second, readers);
        return !report || m_reports.send(std::move(*report)) != platform::SendStatus::Closed;
    }

    // With no peek open there is no time to wake for; only a command gives the job work.
    std::optional<agents::reader::Instant> due() const override
    {
        if (m_open)
            return m_next;
        return std::nullopt;
    }

private:
    platform::Receiver<PeekCommand> m_commands;
    platform::Sender<PeekReport> m_reports;
    std::optional<std::pair<PeekTarget, Reading>> m_open;
    agents::reader::Instant m_next = agents::reader::Instant::now();
};

} // namespace

Result<PeekWorker> PeekWorker::spawn()
{
    return PeekWorker(ORVILAN_TRY((Ends::on_reader_thread(
        [](platform::Receiver<PeekCommand> commands, platform::Sender<PeekReport> reports) {
            return std::make_unique<PeekJob>(std::move(commands), std::move(reports));
        }))));
}

// Runs the same job as spawn, but through run_alone and with channels that the caller supplies.
void run(platform::Receiver<PeekCommand> commands, platform::Sender<PeekReport> reports)
{
    agents::reader::run_alone(std::make_unique<PeekJob>(std::move(commands), std::move(reports)));
}

} // namespace plan_view::peek
