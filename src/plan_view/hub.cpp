/*
 * Gathers what the plan views show: one plan tracker per agent, the plan files, the open document,
 * the session index, the phase evidence and an optional peek at another session. Background
 * workers produce the data and pump, called by the owner, moves their reports into the hub's
 * fields without waiting. User actions such as select, peek and follow_peeked change those fields
 * directly and send commands to the workers. Workers are started only when first needed and then
 * kept. m_revision goes up whenever something visible may have changed, so a view can compare it
 * with the value it last drew.
 */
#include "plan_view/hub.hpp"

#include "agents/plan_view/claude.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/myrd.hpp"
#include "plan_view/phases.hpp"

#include <algorithm>

namespace plan_view::hub {

using live_diff::tailer::TailCommand;
using live_diff::tailer::TailEvent;

namespace {

// A failed start becomes an empty optional and its error is dropped; the hub then runs on without
// that worker.
template <typename Ends, typename Handle> std::optional<Ends> started(Result<Handle> handle)
{
    if (!handle)
        return std::nullopt;
    return std::optional<Ends>(std::in_place, std::move(*handle));
}

// Worker ends cannot be reassigned, only made in place.
template <typename Ends> void install(std::optional<Ends>& slot, std::optional<Ends> made)
{
    // After a failed start the slot stays empty, so the next call that needs the worker tries
    // again.
    if (made)
        slot.emplace(std::move(*made));
}

// Lowers ASCII letters only, so "a.jsonl.ZST" matches. Only the last extension counts.
bool ends_in_zst(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return extension == ".zst";
}

} // namespace

// This is the path as it was asked for in all three states, which lets open_document and
// pump_files compare it with a request or a report.
const std::filesystem::path& DocumentState::path() const
{
    if (const auto* loading = get<Loading>())
        return loading->path;
    if (const auto* loaded = get<Loaded>())
        return loaded->document->path;
    return get<Failed>()->path;
}

// Only stores factories; no thread starts here. The home folders are looked up when a factory
// runs, and a missing home gives no worker.
Workers Workers::threads()
{
    Workers workers;
    workers.codex = []() -> std::optional<CodexEnds> {
        std::optional<std::filesystem::path> home = codex::codex_home();
        if (!home)
            return std::nullopt;
        return started<CodexEnds>(codex::CodexReader::spawn(*home));
    };
    workers.myrd = []() -> std::optional<MyrdEnds> {
        std::optional<std::filesystem::path> home = myrd::myrd_home();
        if (!home)
            return std::nullopt;
        return started<MyrdEnds>(myrd::MyrdReader::spawn(*home));
    };
    workers.files
        = [](files::Roots roots) { return started<FilesEnds>(files::FilesWorker::spawn(std::move(roots))); };
    workers.sessions = [] { return started<SessionsEnds>(sessions::SessionsWorker::spawn()); };
    workers.peek = [] { return started<PeekEnds>(peek::PeekWorker::spawn()); };
    workers.phases = [] { return started<PhasesEnds>(phase_evidence::PhasesWorker::spawn()); };
    return workers;
}

PlanHub::PlanHub(std::shared_ptr<live_diff::hub::SessionHub> session_hub, Workers workers)
    : m_session_hub(std::move(session_hub))
    , m_workers(std::move(workers))
{
    // Subscribed at construction, so session events can collect in this queue until pump_claude
    // drains it.
    m_events = m_session_hub->subscribe();
}

const PlanTracker& PlanHub::live_tracker() const
{
    // These fixed positions must agree with the AgentKind values that pump_claude, pump_codex and
    // pump_myrd use as indexes.
    switch (m_source) {
    case SourcePick::Claude:
        return m_trackers[0];
    case SourcePick::Codex:
        return m_trackers[1];
    case SourcePick::Myrd:
        return m_trackers[2];
    case SourcePick::Auto:
        break;
    }
    // The newest evidence wins; ties keep the earlier agent.
    const PlanTracker* live = &m_trackers[0];
    for (size_t i = 1; i < m_trackers.size(); ++i) {
        const std::optional<int64_t> last = m_trackers[i].last_any();
        // With last times 100, 100 and 90 the first tracker stays, since only a strictly later
        // time replaces it. A tracker without evidence is passed over, and if none has any, the
        // first one is returned.
        if (last && (!live->last_any() || *live->last_any() < *last))
            live = &m_trackers[i];
    }
    return *live;
}

void PlanHub::set_source(SourcePick source)
{
    if (m_source == source)
        return;
    m_source = source;
    ++m_revision;
}

void PlanHub::select(Selection selection)
{
    // The document is opened before the equality test below, because the same selection can be
    // made again after its document was closed or replaced. Selecting the live view leaves the
    // open document alone.
    if (const auto* plan = std::get_if<Selection::Plan>(&selection.value))
        open_document(plan->path);
    else if (const auto* phases = std::get_if<Selection::Phases>(&selection.value))
        open_document(phases->path);
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    ++m_revision;
}

// None closes the peek. Opening, closing or changing it returns the selection to the live view,
// while asking for the session already peeked at changes nothing, so its loaded tracker is kept.
void PlanHub::peek(std::optional<peek::PeekTarget> target)
{
    // A followed session is live already.
    if (target && is_followed(target->path))
        target.reset();
    if (!target) {
        if (!m_peek)
            return;
        // Cleared before the worker hears of it: reports still on their way then find no peek and
        // pump_peek drops them.
        m_peek.reset();
        if (m_peek_worker)
            m_peek_worker->send(peek::PeekCommand { peek::PeekCommand::Close {} });
        m_selection = Selection { Selection::Live {} };
        ++m_revision;
        return;
    }
    if (m_peek && m_peek->path == target->path && m_peek->agent == target->agent)
        return;
    // Replaces the whole peek, so no steps or error of the former session remain. The tracker
    // stays empty and loading stays set until pump_peek gets the worker's first answer for this
    // path.
    m_peek.emplace(Peek { .tracker = PlanTracker(target->agent),
        .path = target->path,
        .agent = target->agent,
        .error = std::nullopt,
        .loading = true });
    if (!m_peek_worker && m_workers.peek)
        install(m_peek_worker, m_workers.peek());
    if (m_peek_worker)
        m_peek_worker->send(peek::PeekCommand { peek::PeekCommand::Open { *target } });
    m_selection = Selection { Selection::Live {} };
    ++m_revision;
}

// Sends each reader back to its newest session and drops both the pin and the source choice, so
// live_tracker picks by newest evidence again.
void PlanHub::follow_latest()
{
    m_session_hub->send(TailCommand { TailCommand::FollowLatest {} });
    if (m_codex_reader)
        m_codex_reader->send(codex::CodexCommand { codex::CodexCommand::Follow { std::nullopt } });
    if (m_myrd_reader)
        m_myrd_reader->send(myrd::MyrdCommand { myrd::MyrdCommand::Follow { std::nullopt } });
    m_pinned = false;
    m_source = SourcePick::Auto;
    peek(std::nullopt);
    // Needed although peek may raise it too: without an open peek that call returns early, and the
    // changed source would go unseen.
    ++m_revision;
}

void PlanHub::follow_peeked()
{
    // A compressed rollout is an archive: nothing is appended to it any more.
    if (!m_peek || ends_in_zst(m_peek->path))
        return;
    // Moved out before the reset because the switch below still needs the path and agent. The
    // peeked tracker is not carried over; the live one is filled from the reader's own reports.
    const Peek peeked = std::move(*m_peek);
    m_peek.reset();
    switch (peeked.agent) {
    case AgentKind::Claude:
        m_session_hub->send(TailCommand { TailCommand::Follow { peeked.path } });
        m_source = SourcePick::Claude;
        break;
    case AgentKind::Codex:
        if (m_codex_reader)
            m_codex_reader->send(codex::CodexCommand { codex::CodexCommand::Follow { peeked.path } });
        m_source = SourcePick::Codex;
        break;
    case AgentKind::Myrd:
        // This reader follows a session by its id and not by path, so the id is taken from the
        // path first.
        if (std::optional<std::string> id = myrd::session_id(peeked.path); id && m_myrd_reader)
            m_myrd_reader->send(myrd::MyrdCommand { myrd::MyrdCommand::Follow { std::move(*id) } });
        m_source = SourcePick::Myrd;
        break;
    }
    m_pinned = true;
    if (m_peek_worker)
        m_peek_worker->send(peek::PeekCommand { peek::PeekCommand::Close {} });
    m_selection = Selection { Selection::Live {} };
    ++m_revision;
}

// None closes the document and tells the worker to stop following it. Asking for the path already
// open does nothing, so a loaded text is not thrown back to loading; the worker itself watches for
// changes to the file.
void PlanHub::open_document(std::optional<std::filesystem::path> path)
{
    if (!m_document) {
        if (!path)
            return;
        m_document = DocumentState { DocumentState::Loading { *path } };
    } else if (!path) {
        m_document.reset();
    } else if (m_document->path() == *path) {
        return;
    } else {
        m_document = DocumentState { DocumentState::Loading { *path } };
    }
    ensure_files_worker();
    if (m_files_worker)
        m_files_worker->send(files::FilesCommand { files::FilesCommand::Open { std::move(path) } });
    ++m_revision;
}

bool PlanHub::is_followed(const std::filesystem::path& path) const
{
    return (m_followed_claude && *m_followed_claude == path)
        || (m_followed_codex && *m_followed_codex == path)
        || (m_followed_myrd && std::filesystem::path(*m_followed_myrd) == path);
}

// Known only for the document loaded last; any other path gives 0, the same answer as for a
// document with fewer than two phases.
uint64_t PlanHub::phase_count(const std::filesystem::path& path) const
{
    return m_phase_count_cache && m_phase_count_cache->first == path ? m_phase_count_cache->second : 0;
}

void PlanHub::ensure_files_worker()
{
    if (m_files_worker || !m_workers.files)
        return;
    install(m_files_worker, m_workers.files(files::Roots::default_roots()));
    // A new worker starts unwatched, so it has to be told the current state at once; apply_watch
    // sends only when that state changes.
    if (m_files_worker)
        m_files_worker->send(files::FilesCommand { files::FilesCommand::Watch { m_watched } });
}

void PlanHub::refresh_phases()
{
    if (m_phases_worker)
        m_phases_worker->send(phase_evidence::PhasesCommand { phase_evidence::PhasesCommand::Refresh {} });
}

void PlanHub::pump()
{
    // Runs before pump_claude, so events that the session hub queues here are handled in the same
    // round.
    m_session_hub->pump();
    // Trackers change deep inside the pump methods, so their revisions are noted first and
    // compared at the end. However many trackers changed, the hub's revision rises once for them.
    std::array<uint64_t, 3> revisions {};
    for (size_t i = 0; i < m_trackers.size(); ++i)
        revisions[i] = m_trackers[i].revision();
    pump_claude();
    // Comes before the reader pumps, so a reader started here is already in place when they look
    // for it.
    apply_watch();
    pump_codex();
    pump_myrd();
    pump_files();
    pump_index();
    pump_phases();
    pump_peek();
    for (size_t i = 0; i < m_trackers.size(); ++i) {
        if (m_trackers[i].revision() != revisions[i]) {
            ++m_revision;
            break;
        }
    }
}

void PlanHub::pump_claude()
{
    PlanTracker& tracker = m_trackers[size_t(AgentKind::Claude)];
    while (!m_events->empty()) {
        TailEvent event = std::move(m_events->front());
        m_events->pop_front();
        if (const auto* history = event.get<TailEvent::History>()) {
            for (const auto& item : *history->events)
                claude::observe(tracker, item);
        } else if (const auto* events = event.get<TailEvent::Events>()) {
            for (const auto& item : events->events)
                claude::observe(tracker, item);
        } else if (const auto* following = event.get<TailEvent::Following>()) {
            // The reset puts the new session's details into an empty tracker. Events are taken in
            // queue order, so those after this one are added to the new session and those before
            // it vanish with the old.
            m_followed_claude = following->summary.path;
            tracker.reset(claude::session_info(following->summary));
        }
    }
}

void PlanHub::apply_watch()
{
    const bool watched = *m_watchers > 0;
    // Only the step between none and some counts: going from 1 to 2 watchers returns here, going
    // from 1 to 0 does not.
    if (watched == m_watched)
        return;
    // Set before ensure_files_worker below, which passes m_watched on to the worker it creates.
    m_watched = watched;
    if (watched) {
        if (!m_codex_reader && m_workers.codex)
            install(m_codex_reader, m_workers.codex());
        if (!m_myrd_reader && m_workers.myrd)
            install(m_myrd_reader, m_workers.myrd());
        ensure_files_worker();
    }
    // With no watchers left the readers are told to rest but are kept, so their followed sessions
    // survive until someone watches again.
    if (m_codex_reader)
        m_codex_reader->send(codex::CodexCommand { codex::CodexCommand::Active { watched } });
    if (m_myrd_reader)
        m_myrd_reader->send(myrd::MyrdCommand { myrd::MyrdCommand::Active { watched } });
    if (m_files_worker)
        m_files_worker->send(files::FilesCommand { files::FilesCommand::Watch { watched } });
    // A worker made here gets its first command in this branch; one that already runs takes the
    // other and is told either state.
    if (watched && !m_sessions_worker && m_workers.sessions) {
        install(m_sessions_worker, m_workers.sessions());
        if (m_sessions_worker)
            m_sessions_worker->send(sessions::SessionsCommand { sessions::SessionsCommand::Watch { true } });
    } else if (m_sessions_worker) {
        m_sessions_worker->send(sessions::SessionsCommand { sessions::SessionsCommand::Watch { watched } });
    }
}

void PlanHub::pump_codex()
{
    if (!m_codex_reader)
        return;
    PlanTracker& tracker = m_trackers[size_t(AgentKind::Codex)];
    while (std::optional<codex::CodexReport> report = m_codex_reader->try_recv()) {
        if (const auto* records = report->get<codex::CodexReport::Records>()) {
            for (const codex::CodexRecord& record : records->records)
                codex::apply(tracker, record);
            // Following empties the tracker and keeps its title aside. That title is applied only
            // after records have arrived and brought none of their own, so a title from the
            // records wins.
            if (!tracker.info().title && m_codex_title)
                tracker.info().title = m_codex_title;
        } else if (const auto* following = report->get<codex::CodexReport::Following>()) {
            m_followed_codex = following->path;
            tracker.reset(model::SessionInfo {});
            m_codex_title = following->title;
        }
    }
}

void PlanHub::pump_myrd()
{
    if (!m_myrd_reader)
        return;
    PlanTracker& tracker = m_trackers[size_t(AgentKind::Myrd)];
    while (std::optional<myrd::MyrdReport> report = m_myrd_reader->try_recv()) {
        if (const auto* events = report->get<myrd::MyrdReport::Events>()) {
            // These events have the form that claude::observe takes, so both agents share one
            // reading of them.
            for (const auto& event : events->events)
                claude::observe(tracker, event);
        } else if (const auto* following = report->get<myrd::MyrdReport::Following>()) {
            m_followed_myrd = following->path.string();
            tracker.reset(following->info);
        }
    }
}

void PlanHub::pump_files()
{
    if (!m_files_worker)
        return;
    while (std::optional<files::FilesReport> report = m_files_worker->try_recv()) {
        // Raised for each report, even one that is then dropped as stale; the cost is at most a
        // needless redraw.
        ++m_revision;
        if (auto* listed = std::get_if<files::FilesReport::Files>(&report->value)) {
            m_plan_files = std::move(listed->files);
            continue;
        }
        std::optional<DocumentState> state;
        if (auto* loaded = std::get_if<files::FilesReport::Document>(&report->value))
            state = DocumentState { DocumentState::Loaded { loaded->document } };
        else if (auto* failed = std::get_if<files::FilesReport::Failed>(&report->value))
            state = DocumentState { DocumentState::Failed { failed->path, failed->message } };
        // A report for a document asked for before is stale.
        if (!state || !m_document || m_document->path() != state->path())
            continue;
        if (const auto* loaded = state->get<DocumentState::Loaded>()) {
            const uint64_t count = phases::parse(*loaded->document->text).phases.size();
            // A single phase is stored as 0, since one phase does not divide a plan: 1 gives 0, 2
            // gives 2. The pair is kept with its path so that phase_count can tell whose count it
            // is.
            m_phase_count_cache = std::pair(loaded->document->path, count >= 2 ? count : 0);
        } else {
            m_phase_count_cache.reset();
        }
        m_document = std::move(state);
    }
}

void PlanHub::send_myrd_plan_roots()
{
    std::vector<std::filesystem::path> roots;
    for (const sessions::ProjectEntry& project : m_index->projects) {
        for (const sessions::SessionEntry& session : project.sessions) {
            if (session.agent == AgentKind::Myrd && session.cwd)
                roots.push_back(myrd::plans_folder(std::filesystem::path(**session.cwd)));
        }
    }
    // Sessions of one project often share a folder. Sorting puts equal folders side by side, which
    // std::unique needs, and gives a fixed order, so the comparison with the last list sees real
    // changes only.
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    if (roots == m_myrd_roots)
        return;
    // Copied here because the command below moves roots away.
    m_myrd_roots = roots;
    ensure_files_worker();
    if (m_files_worker)
        m_files_worker->send(files::FilesCommand { files::FilesCommand::Roots { std::move(roots) } });
}

void PlanHub::pump_index()
{
    if (!m_sessions_worker)
        return;
    // Each report is a complete index, so a backlog is drained and only the last one is used.
    std::optional<sessions::SharedIndex> newest;
    while (std::optional<sessions::SharedIndex> index = m_sessions_worker->try_recv())
        newest = std::move(index);
    if (!newest)
        return;
    // Must be stored before send_myrd_plan_roots, which reads its projects from m_index.
    m_index = std::move(*newest);
    send_myrd_plan_roots();
    if (m_phases_worker)
        m_phases_worker->send(
            phase_evidence::PhasesCommand { phase_evidence::PhasesCommand::Index { m_index } });
    ++m_revision;
}

void PlanHub::pump_phases()
{
    using phase_evidence::PhasesCommand;
    // Stays false unless the phases view is selected and its own document has loaded, so leaving
    // that view ends the watching further down.
    bool phases_flag = false;
    const auto* selected = std::get_if<Selection::Phases>(&m_selection.value);
    const auto* loaded = m_document ? m_document->get<DocumentState::Loaded>() : nullptr;
    if (selected && loaded && loaded->document->path == selected->path) {
        const files::Document& document = *loaded->document;
        // The file stem and Claude are first guesses for a document not in the list of plan files;
        // a listed file replaces both with its own key and agent. If the list arrives later and
        // differs, the request counts as fresh and is sent again.
        phase_evidence::PlanRequest request { .path = document.path,
            .modified = document.modified,
            .session = live_diff::transcript::shared_text(
                document.path.has_stem() ? document.path.stem().string() : std::string()),
            .text = document.text,
            .agent = AgentKind::Claude };
        for (const files::PlanFile& file : m_plan_files) {
            if (file.path == document.path) {
                request.session = file.key;
                request.agent = file.agent;
                break;
            }
        }
        // pump runs often, so the request is sent only when one of its five parts differs from the
        // last. A saved edit shows up as a new time or text.
        const bool fresh = !m_phase_request || m_phase_request->path != request.path
            || m_phase_request->modified != request.modified || m_phase_request->agent != request.agent
            || *m_phase_request->session != *request.session || !m_phase_request->text.same(request.text);
        if (fresh) {
            if (!m_phases_worker && m_workers.phases) {
                install(m_phases_worker, m_workers.phases());
                // The index goes out before the plan, so a new worker has the sessions at hand
                // when the first request reaches it. Later indexes come from pump_index.
                if (m_phases_worker)
                    m_phases_worker->send(PhasesCommand { PhasesCommand::Index { m_index } });
            }
            if (m_phases_worker)
                m_phases_worker->send(PhasesCommand { PhasesCommand::Plan { request } });
            // Evidence for another plan is dropped at once. Evidence for the same path stays
            // visible until its newer version arrives.
            if (m_phases && m_phases->path != request.path)
                m_phases.reset();
            m_phase_request = std::move(request);
        }
        phases_flag = m_watched;
    }
    if (phases_flag != m_phases_watched) {
        m_phases_watched = phases_flag;
        if (m_phases_worker)
            m_phases_worker->send(PhasesCommand { PhasesCommand::Watch { phases_flag } });
    }
    if (!m_phases_worker)
        return;
    phase_evidence::SharedState newest;
    while (std::optional<phase_evidence::SharedState> state = m_phases_worker->try_recv())
        newest = std::move(*state);
    // Only the newest state is looked at, and it is used only if it belongs to the plan asked for
    // last; an answer for the plan before that is ignored.
    if (newest && m_phase_request && newest->path == m_phase_request->path) {
        m_phases = std::move(newest);
        ++m_revision;
    }
}

void PlanHub::pump_peek()
{
    if (!m_peek_worker)
        return;
    while (std::optional<peek::PeekReport> report = m_peek_worker->try_recv()) {
        // Reports can still arrive for a peek that was closed or replaced; the path tells them
        // apart.
        if (!m_peek || report->path != m_peek->path)
            continue;
        Peek& peek = *m_peek;
        ++m_revision;
        if (const auto* opened = report->get<peek::PeekReport::ClaudeOpened>()) {
            peek.tracker.reset(claude::session_info(opened->summary));
            for (const auto& event : opened->events)
                claude::observe(peek.tracker, event);
            peek.loading = false;
        } else if (const auto* events = report->get<peek::PeekReport::ClaudeEvents>()) {
            for (const auto& event : events->events)
                claude::observe(peek.tracker, event);
        } else if (const auto* codex_opened = report->get<peek::PeekReport::CodexOpened>()) {
            peek.tracker.reset(model::SessionInfo {});
            for (const codex::CodexRecord& record : codex_opened->records)
                codex::apply(peek.tracker, record);
            // As for the followed session, a title found in the records comes before the one sent
            // with the report.
            if (!peek.tracker.info().title)
                peek.tracker.info().title = codex_opened->title;
            peek.loading = false;
        } else if (const auto* records = report->get<peek::PeekReport::CodexRecords>()) {
            for (const codex::CodexRecord& record : records->records)
                codex::apply(peek.tracker, record);
        } else if (const auto* myrd_opened = report->get<peek::PeekReport::MyrdOpened>()) {
            // An opening report replaces the tracker's content and ends loading, while the reports
            // after it only add events. Without session details the tracker starts from empty
            // ones.
            peek.tracker.reset(myrd_opened->info.value_or(model::SessionInfo {}));
            for (const auto& event : myrd_opened->events)
                claude::observe(peek.tracker, event);
            peek.loading = false;
        } else if (const auto* myrd_events = report->get<peek::PeekReport::MyrdEvents>()) {
            for (const auto& event : myrd_events->events)
                claude::observe(peek.tracker, event);
        } else if (const auto* failed = report->get<peek::PeekReport::Failed>()) {
            // The tracker is left as it is, so what was read before the failure can still be shown
            // beside the error.
            peek.loading = false;
            peek.error = live_diff::transcript::shared_text(failed->message);
        }
    }
}

std::shared_ptr<PlanHub> shared()
{
    // One hub per thread, made on the first call and kept until the thread ends. The hub's fields
    // have no lock, so a hub must stay on the thread that made it.
    thread_local std::shared_ptr<PlanHub> hub;
    if (!hub)
        hub = std::make_shared<PlanHub>(live_diff::hub::shared(), Workers::threads());
    return hub;
}

} // namespace plan_view::hub
