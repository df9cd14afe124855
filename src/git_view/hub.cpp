/*
 * Keeps the state of the repository that the followed session works in, while a worker thread runs
 * git. GitHub::pump takes session updates, notices lease changes, then applies the worker's
 * reports; send passes commands the other way and starts the worker when one is first needed under
 * a lease. WorkerState handles one command at a time and polls its watcher in between, so a slow
 * git run delays the commands behind it. The two sides share two channels, read-only snapshots and
 * the stop switch.
 */
#include "git_view/hub.hpp"

#include "git_view/cli.hpp"

#include <algorithm>
#include <chrono>

namespace git_view::hub {

namespace {

using namespace std::chrono_literals;
using watch::Duration;
using watch::Instant;

constexpr auto FOLLOWING_WAIT = 300ms;
constexpr auto IDLE_WAIT = 3600s;
constexpr auto LOAD_PAUSE_MIN = 60s;
constexpr auto LOAD_PAUSE_MAX = 300s;
constexpr auto STATUS_PAUSE_MIN = 10s;
constexpr auto STATUS_PAUSE_MAX = 300s;
constexpr int PAUSE_FACTOR = 30;

// Background reloads wait 30 times as long as the last one took, within bounds.
Duration pause_after(Duration took, Duration low, Duration high)
{
    // Tested before multiplying, so the product stays within high. With the load bounds, 1 s gives
    // 30 s, raised to 60 s; 4 s gives 120 s; anything over 10 s gives 300 s.
    if (took > high / PAUSE_FACTOR)
        return high;
    return std::clamp<Duration>(took * PAUSE_FACTOR, low, high);
}

// Ids go onto git's command line: this keeps out options such as --all and expressions such as
// HEAD~1.
bool is_hex(std::string_view id)
{
    return std::ranges::all_of(id,
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// False means the report did not go out; the answer travels up through handle or tick and ends the
// worker's loop.
bool send_report(platform::Sender<Report>& reports, Report report)
{
    return reports.send(std::move(report)) == platform::SendStatus::Sent;
}

Report snapshot_report(std::shared_ptr<const repo::RepoSnapshot> snapshot)
{
    return Report { Report::Snapshot { std::move(snapshot) } };
}

// git's first error line is terse and technical ("fatal: ..."): the window says what it means for the
// folder it was reading, and the line itself goes to the log.
Report error_report(const cli::GitError& error, std::string_view folder)
{
    if (error.kind != cli::GitError::Kind::Failed)
        return Report { Report::Error { error.text(), {} } };
    std::string text = error.message.find("not a git repository") != std::string::npos
        ? std::string(folder) + " is not in a git repository"
        : "git could not read the repository in " + std::string(folder);
    return Report { Report::Error { std::move(text), error.message } };
}

// Moves the contents out of the event, which the caller must then discard. A history's event list
// is passed on as it is, while a batch of new events is moved into a shared list of its own.
std::optional<SessionUpdate> session_update(live_diff::hub::TailEvent& event)
{
    using live_diff::hub::TailEvent;
    if (auto* following = std::get_if<TailEvent::Following>(&event.value))
        return Following { std::move(following->summary.cwd) };
    if (auto* history = std::get_if<TailEvent::History>(&event.value))
        return SessionEvents { history->events };
    if (auto* events = std::get_if<TailEvent::Events>(&event.value))
        return SessionEvents { std::make_shared<const std::vector<live_diff::transcript::SessionEvent>>(
            std::move(events->events)) };
    return std::nullopt; // session lists and status lines say nothing about the repository
}

// Thread-local: shared() on another thread would make a second hub, and a failure log works only
// for hubs pumped on the thread that set it.
thread_local std::unique_ptr<GitHub> GIT_HUB;
thread_local std::function<void(std::string_view)> FAILURE_LOG;

} // namespace

// ---- worker ----

void WorkerState::run(platform::Receiver<Command>& commands, platform::Sender<Report>& reports)
{
    while (true) {
        Instant loop_start = Instant::now();
        // With a watcher the wait is short, so that tick polls it several times a second. Without
        // one tick has nothing to do, and the loop can sleep until a command comes.
        auto command = commands.recv_timeout(watcher ? Duration(FOLLOWING_WAIT) : Duration(IDLE_WAIT));
        if (command.is_closed())
            return;
        if (command && !handle(std::move(*command), loop_start, reports))
            return;
        if (!tick(reports))
            return;
    }
}

// False ends the worker: on Stop, or when a report could not be sent. Touches without a watcher
// are ignored, since no repository is followed then.
bool WorkerState::handle(Command command, Instant loop_start, platform::Sender<Report>& reports)
{
    auto& value = command.value;
    if (auto* follow = std::get_if<Command::Follow>(&value)) {
        if (follow->folder)
            return take_up(*follow->folder, reports);
        paths.reset();
        watcher.reset();
        return true;
    }
    if (std::holds_alternative<Command::Reload>(value))
        return load(reports);
    // Dated with the start of the loop, before the wait, so the time can lie up to 300 ms before
    // the command came.
    if (std::holds_alternative<Command::StatusTouched>(value) && watcher)
        watcher->status_changed_at = loop_start;
    if (std::holds_alternative<Command::RefsTouched>(value) && watcher)
        watcher->refs_changed_at = loop_start;
    if (auto* detail = std::get_if<Command::Detail>(&value))
        return send_report(reports, Report { read_commit(detail->id) });
    return !std::holds_alternative<Command::Stop>(value);
}

bool WorkerState::take_up(const std::string& folder, platform::Sender<Report>& reports)
{
    auto found = repo::discover(folder);
    if (!found) {
        // A folder outside any repository does not replace one already followed.
        return paths ? true : send_report(reports, error_report(found.error(), folder));
    }
    // Moving to another folder of the same repository costs a discovery but no reload, and the
    // watcher keeps its state.
    if (paths == *found)
        return true;
    // Built before found is moved into paths, which would empty the folders it needs.
    watcher.emplace(found->git_dir, found->common_dir, Instant::now());
    paths = std::move(*found);
    return load(reports);
}

bool WorkerState::tick(platform::Sender<Report>& reports)
{
    if (!watcher)
        return true;
    watch::Poll poll = watcher->poll(Instant::now());
    // Reported on a change only, not at each poll.
    if (poll.writing != writing) {
        writing = poll.writing;
        if (!send_report(reports, Report { Report::Writing { writing } }))
            return false;
    }
    // Refs go first: a full load also resets the status clock and touch, so one load serves when
    // both are due.
    if (poll.refs_due)
        return load(reports);
    if (poll.status_due)
        return reload_status(reports);
    return true;
}

bool WorkerState::load(platform::Sender<Report>& reports)
{
    if (!paths)
        return true;
    Instant start = Instant::now();
    // A load counts for refs and status alike, so both clocks restart and both touches are
    // dropped. Touches sent while git runs wait in the queue and set them again afterwards.
    if (watcher) {
        watcher->last_load = start;
        watcher->last_status = start;
        watcher->refs_changed_at.reset();
        watcher->status_changed_at.reset();
    }
    auto loaded = repo::load(*paths);
    // Set before the result is checked, so that a failing repository is also retried at a bounded
    // pace.
    if (watcher)
        watcher->load_interval = pause_after(start.elapsed(), LOAD_PAUSE_MIN, LOAD_PAUSE_MAX);
    if (!loaded)
        return send_report(reports, error_report(loaded.error(), paths->top_level));
    // A new object replaces the old one instead of changing it, because the hub may still hold the
    // old snapshot.
    snapshot = std::make_shared<const repo::RepoSnapshot>(std::move(*loaded));
    return send_report(reports, snapshot_report(snapshot));
}

// Needs a watcher, which tick has checked. The new snapshot is made from the current one, and a
// failure leaves that in place.
bool WorkerState::reload_status(platform::Sender<Report>& reports)
{
    Instant start = Instant::now();
    // No load has succeeded yet, so there is nothing to refresh. The touch is cleared and the
    // clock restarted all the same, or the status would stay due.
    if (!snapshot) {
        watcher->last_status = start;
        watcher->status_changed_at.reset();
        watcher->status_interval = STATUS_PAUSE_MIN;
        return true;
    }
    auto reloaded = repo::reload_status(*snapshot);
    Instant end = Instant::now();
    watcher->last_status = end;
    watcher->status_changed_at.reset();
    // Timed around git alone: a status run of 2 s sets a pause of 60 s, and one of 0.1 s the
    // minimum of 10 s.
    watcher->status_interval = pause_after(end.duration_since(start), STATUS_PAUSE_MIN, STATUS_PAUSE_MAX);
    if (!reloaded)
        return send_report(reports, error_report(reloaded.error(), snapshot->root));
    snapshot = std::make_shared<const repo::RepoSnapshot>(std::move(*reloaded));
    return send_report(reports, snapshot_report(snapshot));
}

// Reads the commit first, then its changed files. Each outcome, failures included, carries the id
// asked for, by which the hub finds the waiting entry.
Report::Detail WorkerState::read_commit(const platform::SharedString& id) const
{
    auto answer = [&](std::variant<std::shared_ptr<const CommitInfo>, std::string> value) {
        return Report::Detail { id, std::move(value) };
    };
    if (!paths)
        return answer("No repository");
    if (!is_hex(id))
        return answer("Not a commit");
    const std::string oid = id.str();
    auto shown = cli::run(paths->top_level, parse::show_arguments(oid));
    if (!shown)
        return answer(shown.error().text());
    auto detail = parse::parse_show(*shown);
    if (!detail)
        return answer("The commit could not be read");
    CommitInfo info { .detail = std::move(*detail), .files = {}, .more_files = 0 };
    std::optional<std::string> first_parent;
    // A merge is compared with its first parent; a root commit has none to pass.
    if (!info.detail.parents.empty())
        first_parent = info.detail.parents.front();
    auto changed = cli::run(paths->top_level, parse::diff_tree_arguments(oid, first_parent));
    // If git itself reports failure here, the commit is still shown, with no files. A timeout or a
    // run that could not start becomes the answer instead.
    if (changed)
        info.files = parse::parse_name_status(*changed);
    else if (changed.error().kind != cli::GitError::Kind::Failed)
        return answer(changed.error().text());
    // The surplus is counted before the cut: five files over the limit leave the list full and
    // more_files at 5.
    if (info.files.size() > DETAIL_FILE_LIMIT) {
        info.more_files = info.files.size() - DETAIL_FILE_LIMIT;
        info.files.resize(DETAIL_FILE_LIMIT);
    }
    return answer(std::make_shared<const CommitInfo>(std::move(info)));
}

Result<Worker> Worker::spawn()
{
    auto [command_tx, command_rx] = platform::unbounded_channel<Command>();
    auto [report_tx, report_rx] = platform::unbounded_channel<Report>();
    auto stop = std::make_shared<platform::process::StopSwitch>();
    struct Ends {
        platform::Receiver<Command> commands;
        platform::Sender<Report> reports;
    };
    auto thread = ORVILAN_TRY(platform::NamedThread::spawn(
        "orvilan-git", [ends = Ends { std::move(command_rx), std::move(report_tx) }, stop]() mutable {
            // Must run on the new thread, since the switch applies to the calling thread's git
            // runs. The lambda has its own copy of the pointer, and the Worker keeps the other to
            // throw it.
            cli::stop_thread_runs_with(std::move(stop));
            WorkerState state;
            state.run(ends.commands, ends.reports);
            ends.reports.close();
            ends.commands.close();
        }));
    return Worker(std::move(command_tx), std::move(report_rx), std::move(thread), std::move(stop));
}

Worker::Worker(platform::Sender<Command> commands, platform::Receiver<Report> reports,
    platform::NamedThread thread, std::shared_ptr<platform::process::StopSwitch> stop)
    : m_thread(std::move(thread))
    , m_commands(std::move(commands))
    , m_reports(std::move(reports))
    , m_stop(std::move(stop))
{
}

Worker::~Worker()
{
    // Stop is queued before the switch is thrown: the git run under way is killed, and the loop
    // then finds Stop in its queue.
    m_commands.send(Command { Command::Stop {} });
    // A closing window must not wait for a slow `git status` to end or time out.
    if (m_stop)
        m_stop->stop();
}

// ---- the session hub's feed ----

SessionHubFeed::SessionHubFeed(std::shared_ptr<live_diff::hub::SessionHub> hub)
    : m_hub(std::move(hub))
    , m_queue(m_hub->subscribe())
{
}

std::vector<SessionUpdate> SessionHubFeed::take()
{
    // Pumped before the queue is read, so that events delivered by this pump are taken in the same
    // call.
    m_hub->pump();
    std::vector<SessionUpdate> updates;
    for (live_diff::hub::TailEvent& event : *m_queue) {
        if (auto update = session_update(event))
            updates.push_back(std::move(*update));
    }
    // The events have been moved from, so they must not be seen again by the next take.
    m_queue->clear();
    return updates;
}

// ---- hub ----

GitHub::GitHub(std::unique_ptr<SessionFeed> feed, WorkerStart start)
    : m_feed(std::move(feed))
    , m_start(std::move(start))
    , m_leases(std::make_shared<size_t>(0))
{
}

GitHub::~GitHub() = default;

Lease GitHub::lease()
{
    // Starts nothing by itself: the next pump compares the shared count with m_active. A lease
    // taken and dropped between two pumps goes unnoticed.
    return Lease(m_leases);
}

void GitHub::pump()
{
    m_owner.assert_here();
    // Session updates come before the lease check, so that a hub just becoming active sends the
    // newest folder.
    for (const SessionUpdate& update : m_feed->take())
        apply(update);
    check_leases();
    if (!m_worker)
        return;
    while (auto report = m_worker->reports().try_recv())
        apply(std::move(*report));
}

void GitHub::apply(const SessionUpdate& update)
{
    if (const auto* following = std::get_if<Following>(&update)) {
        // Another session is followed, so the commands pending from the old one no longer count.
        // Without a cwd the old folder stays until an event names one.
        m_activity.reset();
        if (following->cwd)
            set_cwd(*following->cwd);
        ++m_generation;
        return;
    }
    for (const live_diff::transcript::SessionEvent& event : *std::get<SessionEvents>(update).events)
        observe(event);
}

void GitHub::observe(const live_diff::transcript::SessionEvent& event)
{
    // Subagents may work in other folders: only the main agent's folder is followed.
    const live_diff::transcript::Stamp* stamp = event.stamp();
    // Compared with the current folder first, or each stamped event would send another Follow.
    if (stamp && !stamp->sidechain && stamp->cwd && stamp->cwd != m_folder)
        set_cwd(*stamp->cwd);
    // Counted before observe, which can lower it.
    size_t pending = m_activity.pending();
    if (m_activity.observe(event)) {
        send(Command { Command::RefsTouched {} });
        ++m_generation;
    } else if (m_activity.pending() < pending) {
        ++m_generation; // a command's outcome arrived: its mark changes
    }
    if (event.is<live_diff::transcript::SessionEvent::Edit>())
        send(Command { Command::StatusTouched {} });
}

// Acts only when the count changes between none and some. With the last lease gone, the worker
// gets a Follow without a folder: it drops its watcher but its thread stays for the next lease.
void GitHub::check_leases()
{
    bool now_active = *m_leases > 0;
    if (now_active == m_active)
        return;
    // Set before send, which starts a worker only while active.
    m_active = now_active;
    send(Command { Command::Follow { now_active ? m_folder : std::nullopt } });
}

void GitHub::apply(Report report)
{
    // Raised for each report, so that a view comparing generations sees that something may have
    // changed.
    ++m_generation;
    std::visit(
        [&](auto& item) {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, Report::Snapshot>) {
                m_snapshot = std::move(item.snapshot);
                m_error.reset();
                // After a good load the same failure counts as new and is logged again.
                m_logged.clear();
            } else if constexpr (std::is_same_v<Item, Report::Writing>) {
                m_writing = item.writing;
            } else if constexpr (std::is_same_v<Item, Report::Error>) {
                // A failing repository fails again at every reload: its words are written once.
                if (!item.detail.empty() && item.detail != m_logged && FAILURE_LOG) {
                    FAILURE_LOG(item.text + ": git said \"" + item.detail + "\"");
                    m_logged = item.detail;
                }
                // m_snapshot is kept, so the last good state stays available beside the error.
                m_error = std::move(item.text);
            } else {
                // An answer for an id that was evicted meanwhile is dropped, so the cache stays bounded.
                auto cached = m_details.find(item.id);
                if (cached == m_details.end())
                    return;
                if (auto* info = std::get_if<std::shared_ptr<const CommitInfo>>(&item.answer))
                    cached->second = DetailState { DetailState::Ready { std::move(*info) } };
                else
                    cached->second
                        = DetailState { DetailState::Error { std::get<std::string>(item.answer) } };
            }
        },
        report.value);
}

void GitHub::send(Command command)
{
    m_owner.assert_here();
    if (m_worker) {
        m_worker->commands().send(std::move(command));
        return;
    }
    // Without a lease no worker is started and the command is dropped; check_leases sends the
    // folder once a lease is held.
    if (!m_active)
        return;
    auto worker = m_start();
    if (!worker) {
        // The command is lost, but m_worker stays empty, so the next send tries to start again.
        m_error = "The git reader could not start: " + worker.error().text();
        return;
    }
    m_worker.emplace(std::move(*worker));
    m_worker->commands().send(std::move(command));
}

// Answers at once and never waits for git: the first call for an id gives Loading and sends the
// request, later ones give what the cache holds. Errors are cached too, so a failed id is not read
// again until evicted.
DetailState GitHub::detail(const platform::SharedString& id)
{
    m_owner.assert_here();
    if (auto cached = m_details.find(id); cached != m_details.end())
        return cached->second;
    // The id asked for first goes first, however often it was used since. Map and order list must
    // lose the same id, or the size check would no longer match the cache.
    if (m_detail_order.size() >= DETAIL_CACHE_LIMIT) {
        m_details.erase(m_detail_order.front());
        m_detail_order.pop_front();
    }
    m_detail_order.push_back(id);
    m_details.emplace(id, DetailState { DetailState::Loading {} });
    send(Command { Command::Detail { id } });
    return DetailState { DetailState::Loading {} };
}

void GitHub::set_cwd(std::string folder)
{
    m_folder = std::move(folder);
    // While inactive the folder is only remembered.
    if (m_active)
        send(Command { Command::Follow { m_folder } });
}

void set_failure_log(std::function<void(std::string_view)> log)
{
    FAILURE_LOG = std::move(log);
}

GitHub& shared()
{
    // Built at the thread's first call; made() instead answers null until then.
    if (!GIT_HUB)
        GIT_HUB = std::make_unique<GitHub>(std::make_unique<SessionHubFeed>(live_diff::hub::shared()));
    return *GIT_HUB;
}

GitHub* made()
{
    return GIT_HUB.get();
}

void install_shared(std::unique_ptr<GitHub> hub)
{
    // Destroys the hub held before, so references from shared() end here. After a null, shared()
    // builds a new one.
    GIT_HUB = std::move(hub);
}

} // namespace git_view::hub
