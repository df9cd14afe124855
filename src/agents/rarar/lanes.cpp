/*
 * Gives the lane types their lookups and implements the handle that holds the near ends of the
 * worker's channels. Spawning creates both channels, moves the far ends into a job on the shared
 * reader host and keeps the rest. From then on commands go out through the handle, reports are
 * taken from it one at a time, and its destruction queues a Stop.
 */
#include "agents/rarar/lanes.hpp"

#include "agents/rarar/lanes_detail.hpp"
#include "agents/reader.hpp"

#include "agents/live_diff/plan_records.hpp"
#include "agents/plan_view/myrd.hpp"

#include <iterator>

namespace rarar::lanes {

namespace {

// A plan view still needs the session's titles and its plans, however old.
bool outlives_backfill(const SessionEvent& event)
{
    if (event.is<SessionEvent::Title>())
        return true;
    const auto* plan = event.get<SessionEvent::Plan>();
    if (!plan)
        return false;
    namespace plan_records = live_diff::plan_records;
    const plan_records::PlanRecordKind& kind = plan->record->kind;
    return !kind.is<plan_records::PlanRecordKind::ToolDetail>()
        && !kind.is<plan_records::PlanRecordKind::PullRequest>();
}

} // namespace

std::optional<std::filesystem::path> LaneKey::plan_path() const
{
    if (const auto* claude = get<Claude>())
        return claude->path;
    if (const auto* codex = get<Codex>())
        return codex->path;
    const std::optional<std::filesystem::path> home = plan_view::myrd::myrd_home();
    if (!home)
        return std::nullopt;
    // Neither file kind matched above, so the key holds a Myrd and this lookup cannot give null.
    return plan_view::myrd::session_path(*home, *get<Myrd>()->id);
}

const LaneKey& LaneReport::key() const
{
    return std::visit([](const auto& report) -> const LaneKey& { return report.key; }, value);
}

std::vector<SessionEvent> trim_backfill(std::vector<SessionEvent> events)
{
    if (events.size() <= BACKFILL)
        return events;
    // With 2,300 events the cut is 300: the first 300 pass through the filter and the last 2,000
    // are kept whole. The result can therefore be longer than BACKFILL, by the number of older
    // events that survive.
    const auto cut = std::ptrdiff_t(events.size() - BACKFILL);
    std::vector<SessionEvent> trimmed;
    trimmed.reserve(BACKFILL);
    std::copy_if(std::make_move_iterator(events.begin()), std::make_move_iterator(events.begin() + cut),
        std::back_inserter(trimmed), outlives_backfill);
    // Appended after the older survivors, which keeps the list oldest first.
    std::move(events.begin() + cut, events.end(), std::back_inserter(trimmed));
    return trimmed;
}

LanesWorker::LanesWorker(platform::Sender<LaneCommand> commands, platform::Receiver<LaneReport> reports,
    std::shared_ptr<agents::reader::Host> host)
    : m_commands(std::move(commands))
    , m_reports(std::move(reports))
    , m_host(std::move(host))
{
}

Result<LanesWorker> LanesWorker::spawn()
{
    auto [command_sender, command_receiver] = platform::unbounded_channel<LaneCommand>();
    auto [report_sender, report_receiver] = platform::unbounded_channel<LaneReport>();
    std::shared_ptr<agents::reader::Host> host = agents::reader::shared();
    ORVILAN_TRY(host->add(detail::job(std::move(command_receiver), std::move(report_sender))));
    return LanesWorker(std::move(command_sender), std::move(report_receiver), std::move(host));
}

LanesWorker::~LanesWorker()
{
    // Queued before the ring, so that a step woken by it finds the command. A handle made without
    // a host has nobody to ring.
    m_commands.send(LaneCommand { LaneCommand::Stop {} });
    if (m_host)
        m_host->ring();
}

void LanesWorker::send(LaneCommand command)
{
    m_commands.send(std::move(command));
    if (m_host)
        m_host->ring();
}

std::optional<LaneReport> LanesWorker::try_recv()
{
    return m_reports.try_recv().take();
}

} // namespace rarar::lanes
