#include "agents/plan_view/peek.hpp"

#include "agents/live_diff/tailer.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/disk.hpp"
#include "agents/plan_view/myrd.hpp"
#include "agents/plan_view/myrd_tail.hpp"

#include <sys/stat.h>

namespace plan_view::peek {

namespace fs = std::filesystem;
namespace transcript = live_diff::transcript;

using model::AgentKind;

namespace {

constexpr std::chrono::milliseconds POLL { 400 };
constexpr std::chrono::seconds IDLE_WAIT { 3600 };
constexpr std::string_view NOT_MYRD = "Not an MYRDcode session.";
constexpr std::string_view MYRD_UNREADABLE = "Could not read MYRDcode's session database.";

std::vector<SessionEvent> keep_wanted(std::vector<SessionEvent> events)
{
    std::erase_if(events, [](const SessionEvent& event) { return !wanted(event); });
    return events;
}

struct Done { };
using Reading = std::variant<live_diff::tailer::TrackedSession, codex::RolloutTail, myrd::MyrdTail, Done>;

struct Opened {
    PeekReport report;
    Reading reading;
};

live_diff::sessions::SessionSummary summary_of(const fs::path& path, live_diff::sessions::WallTime modified)
{
    // The summary reads with a waiting open: a named pipe in the transcript's place would hold the thread,
    // so anything but a plain file is summarised as unreadable.
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return { transcript::lossy_utf8(path.stem().native()), path,
            transcript::lossy_utf8(path.parent_path().filename().native()), std::nullopt, std::nullopt,
            modified };
    }
    return live_diff::sessions::summarize(path, modified);
}

Opened open_claude(const fs::path& path)
{
    const live_diff::sessions::WallTime modified
        = live_diff::sessions::modified_time(path).value_or(std::chrono::system_clock::now());
    live_diff::tailer::TrackedSession session(path);
    std::vector<SessionEvent> events = keep_wanted(session.read_new().events);
    return { PeekReport { path, PeekReport::ClaudeOpened { summary_of(path, modified), std::move(events) } },
        std::move(session) };
}

std::optional<SharedText> codex_title(const fs::path& path)
{
    const std::optional<fs::path> home = codex::codex_home();
    const std::optional<std::string> id = codex::rollout_file_id(path);
    if (!home || !id)
        return std::nullopt;
    return codex::thread_title(*home, *id);
}

Opened open_codex(const fs::path& path)
{
    std::optional<SharedText> title = codex_title(path);
    if (disk::has_extension(path, "zst")) {
        Result<std::vector<codex::CodexRecord>> records = codex::read_archive(path);
        if (!records)
            return { PeekReport { path,
                         PeekReport::Failed { "Could not read the archive: " + records.error().text() } },
                Done {} };
        return { PeekReport { path, PeekReport::CodexOpened { std::move(title), std::move(*records) } },
            Done {} };
    }
    codex::RolloutTail tail(path);
    std::vector<codex::CodexRecord> records = codex::read_new(tail).records;
    return { PeekReport { path, PeekReport::CodexOpened { std::move(title), std::move(records) } },
        std::move(tail) };
}

Opened open_myrd(const fs::path& path)
{
    const std::optional<std::string> id = myrd::session_id(path);
    const std::optional<fs::path> home = myrd::myrd_home();
    if (!id || !home)
        return { PeekReport { path, PeekReport::Failed { std::string(NOT_MYRD) } }, Done {} };
    myrd::MyrdTail tail(*home, *id);
    std::optional<model::SessionInfo> info = tail.info();
    std::vector<SessionEvent> events = keep_wanted(tail.read_new());
    if (!info && events.empty())
        return { PeekReport { path, PeekReport::Failed { std::string(MYRD_UNREADABLE) } }, Done {} };
    return { PeekReport { path, PeekReport::MyrdOpened { std::move(info), std::move(events) } },
        std::move(tail) };
}

Opened open_target(const PeekTarget& target)
{
    switch (target.agent) {
    case AgentKind::Claude:
        return open_claude(target.path);
    case AgentKind::Codex:
        return open_codex(target.path);
    case AgentKind::Myrd:
        return open_myrd(target.path);
    }
    return open_claude(target.path);
}

// What was added since the last poll, if anything. A file read again from its start is opened anew, so
// the hub starts its tracker over instead of counting the same work twice.
std::optional<PeekReport> poll(const PeekTarget& target, Reading& reading)
{
    if (auto* session = std::get_if<live_diff::tailer::TrackedSession>(&reading)) {
        live_diff::tailer::NewEvents read = session->read_new();
        if (read.reset) {
            Opened again = open_claude(target.path);
            reading = std::move(again.reading);
            return std::move(again.report);
        }
        std::vector<SessionEvent> events = keep_wanted(std::move(read.events));
        if (events.empty())
            return std::nullopt;
        return PeekReport { target.path, PeekReport::ClaudeEvents { std::move(events) } };
    }
    if (auto* tail = std::get_if<codex::RolloutTail>(&reading)) {
        codex::NewRecords read = codex::read_new(*tail);
        if (read.reset)
            return PeekReport { target.path,
                PeekReport::CodexOpened { codex_title(target.path), std::move(read.records) } };
        if (read.records.empty())
            return std::nullopt;
        return PeekReport { target.path, PeekReport::CodexRecords { std::move(read.records) } };
    }
    if (auto* tail = std::get_if<myrd::MyrdTail>(&reading)) {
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
    if (const auto* edit = event.get<SessionEvent::Edit>())
        return edit->edit->stamp.sidechain;
    return !event.is<SessionEvent::Shell>();
}

Result<PeekWorker> PeekWorker::spawn()
{
    return PeekWorker(ORVILAN_TRY((Ends::spawn("orvilan-plan-peek", run))));
}

void run(platform::Receiver<PeekCommand> commands, platform::Sender<PeekReport> reports)
{
    std::optional<std::pair<PeekTarget, Reading>> open;
    while (true) {
        platform::Received<PeekCommand> command
            = commands.recv_timeout(open ? std::chrono::nanoseconds(POLL) : IDLE_WAIT);
        if (command.is_closed())
            return;
        if (!command) {
            if (!open)
                continue;
            std::optional<PeekReport> report = poll(open->first, open->second);
            if (report && reports.send(std::move(*report)) == platform::SendStatus::Closed)
                return;
            continue;
        }
        // A burst of peeks opens only the last one.
        PeekCommand last = std::move(*command);
        for (platform::Received<PeekCommand> more = commands.try_recv(); more; more = commands.try_recv()) {
            if (std::holds_alternative<PeekCommand::Stop>(last.value))
                return;
            last = std::move(*more);
        }
        if (std::holds_alternative<PeekCommand::Stop>(last.value))
            return;
        open.reset();
        const auto* request = std::get_if<PeekCommand::Open>(&last.value);
        if (!request)
            continue;
        Opened opened = open_target(request->target);
        if (reports.send(std::move(opened.report)) == platform::SendStatus::Closed)
            return;
        open.emplace(request->target, std::move(opened.reading));
    }
}

} // namespace plan_view::peek
