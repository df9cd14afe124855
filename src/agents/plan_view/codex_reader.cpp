/*
 * Follows one Codex rollout at a time and reports its records to the hub. Commands switch the
 * reader on or off and may pin a path; otherwise it picks the newest rollout under the home's
 * sessions folder. Each poll first reconsiders the choice when that is due, then reads what was
 * appended. A Following report goes out before the records of a newly chosen or restarted rollout,
 * so the receiver can start over first. The same Reader serves a polling job made by spawn and the
 * blocking loop in run.
 */
#include "agents/plan_view/codex_reader.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/follow.hpp"
#include "platform/files.hpp"

namespace plan_view::codex {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds IDLE_CHECK { 2 };
constexpr std::chrono::milliseconds POLL { 400 };
// Longer than the poll interval because choosing lists folders: at 400 ms a poll, about every
// fifth one chooses anew.
constexpr std::chrono::seconds CHOICE_INTERVAL { 2 };

// The thread id is taken from the file name, so a name that is not valid UTF-8 or has no id gives
// no title.
std::optional<SharedText> title_of(const fs::path& home, const fs::path& rollout)
{
    const std::string stem = rollout.stem().native();
    if (!platform::files::is_valid_utf8(stem))
        return std::nullopt;
    const std::optional<std::string> id = rollout_id(stem);
    if (!id)
        return std::nullopt;
    return thread_title(home, *id);
}

class Reader {
public:
    Reader(fs::path home, platform::Sender<CodexReport> reports, agents::readers::Readers& readers)
        : m_home(std::move(home))
        , m_sessions(m_home / "sessions")
        , m_reports(std::move(reports))
        , m_readers(&readers)
    {
    }

    /// False when the thread should end.
    bool handle(CodexCommand&& command)
    {
        if (const auto* active = std::get_if<CodexCommand::Active>(&command.value)) {
            m_active = active->active;
        } else if (auto* follow = std::get_if<CodexCommand::Follow>(&command.value)) {
            // Without a pinned path the current rollout is let go, so the next choice takes the
            // newest one without weighing it against the old.
            if (!follow->path)
                m_tail = {};
            m_pinned = std::move(follow->path);
            // Makes the next poll choose at once instead of waiting out the interval.
            m_last_check.reset();
        } else {
            return false;
        }
        return true;
    }

    bool active() const { return m_active; }

    /// One active cycle after the commands; false when the hub is gone.
    bool poll()
    {
        if (!m_last_check || m_last_check->elapsed() >= CHOICE_INTERVAL) {
            m_last_check = platform::time::Instant::now();
            if (!choose())
                return false;
        }
        if (!m_tail)
            return true;
        NewRecords read = m_readers->read(m_tail);
        // A rollout read again from its start is announced anew, so the hub starts its tracker over
        // instead of applying the same records twice.
        if (read.reset && !announce(m_readers->path(m_tail)))
            return false;
        return send(std::move(read.records));
    }

private:
    bool choose()
    {
        std::optional<std::pair<fs::path, WallTime>> candidate;
        if (m_pinned) {
            // A pinned file whose time can't be read gives no candidate; the pin stays, and the
            // next choice tries it again.
            if (const std::optional<WallTime> modified = disk::modified(*m_pinned))
                candidate.emplace(*m_pinned, *modified);
        } else {
            candidate = newest_rollout(m_sessions);
        }
        if (!candidate || !worth_following(*candidate))
            return true;
        // Announced before its backlog is sent, as the records carry no path to tell which rollout
        // they belong to.
        if (!announce(candidate->first))
            return false;
        m_tail = {};
        NewRecords backlog;
        m_tail = m_readers->hold_codex(candidate->first, backlog);
        return send(std::move(backlog.records));
    }

    bool send(std::vector<CodexRecord> records)
    {
        // An empty batch is not sent, so a closed channel goes unnoticed here until there is
        // something to report.
        if (records.empty())
            return true;
        return m_reports.send(CodexReport { CodexReport::Records { std::move(records) } })
            != platform::SendStatus::Closed;
    }

    // The order matters: with nothing held any candidate will do, the rollout already held is
    // never taken again, and a pinned one wins without a comparison. Only an automatic choice
    // weighs the candidate's age against how long the current rollout has been quiet.
    bool worth_following(const std::pair<fs::path, WallTime>& candidate) const
    {
        if (!m_tail)
            return true;
        if (disk::same_path(candidate.first, m_readers->path(m_tail)))
            return false;
        if (m_pinned)
            return true;
        return follow::switch_to_newer(
            std::chrono::system_clock::now() - candidate.second, m_readers->grown_at(m_tail).elapsed());
    }

    bool announce(const fs::path& path)
    {
        return m_reports.send(CodexReport { CodexReport::Following { path, title_of(m_home, path) } })
            != platform::SendStatus::Closed;
    }

    fs::path m_home;
    fs::path m_sessions;
    platform::Sender<CodexReport> m_reports;
    agents::readers::Readers* m_readers;
    bool m_active = false;
    std::optional<fs::path> m_pinned;
    agents::readers::CodexHold m_tail;
    std::optional<platform::time::Instant> m_last_check;
};

} // namespace

Result<CodexReader> CodexReader::spawn(fs::path codex_home)
{
    // The home and the sender are moved from lambda to lambda into the Reader, so each of these
    // lambdas can serve only one call.
    return CodexReader(ORVILAN_TRY(
        (Ends::on_reader_thread([home = std::move(codex_home)](platform::Receiver<CodexCommand> commands,
                                    platform::Sender<CodexReport> reports) mutable {
            return std::make_unique<worker::PollingJob<CodexCommand, Reader>>(
                std::move(commands),
                [home = std::move(home), reports = std::move(reports)](
                    agents::readers::Readers& readers) mutable {
                    return Reader(std::move(home), std::move(reports), readers);
                },
                POLL);
        }))));
}

void run(
    fs::path codex_home, platform::Receiver<CodexCommand> commands, platform::Sender<CodexReport> reports)
{
    // Declared before the Reader, which keeps a pointer to it and a hold on a rollout, and so must
    // be destroyed first.
    agents::readers::Readers readers;
    Reader reader(std::move(codex_home), std::move(reports), readers);
    worker::poll_while_active(commands, reader, POLL, IDLE_CHECK);
}

} // namespace plan_view::codex
