/*
 * Runs one protocol session with an App Server, from the initialize request to the outcome its
 * caller receives. Runner loops over commands, reduced events and idle housekeeping, and keeps
 * pending requests, controlled threads and approval owners in its Session. A request gets an id
 * and a pending entry; the answer or a timeout removes the entry, and its kind decides whether the
 * command or the persisted-read code handles it. Apart from restart, shutdown and foreground
 * changes, commands are refused until the handshake is done. SessionControl ends the link and,
 * with it, an owned server process.
 */
#include "codex/runtime/session.hpp"

#include "codex/runtime/session_detail.hpp"
#include "wire/diagnostics.hpp"

#include <algorithm>
#include <csignal>
#include <limits>
#include <thread>

namespace codex::runtime {

namespace json = platform::json;
using namespace std::chrono_literals;
using Outcome = SessionOutcome::Kind;
using Command = CodexRuntimeCommand;

// ---- the owned server's process ----

SessionControl::~SessionControl()
{
    // The last step for a session that ended without a full shutdown: the whole group is killed,
    // then the leader gets up to 2 seconds to be reaped. A remote session owns no process, so
    // there is nothing to do.
    if (!owned)
        return;
    (void)owned->job.terminate();
    (void)owned->child.wait_for(2000ms);
}

// Two levels of optional keep two answers apart. The outer one is empty when there is no ended
// process to report: the server is remote, still running, or its status could not be read. When it
// is set, the inner one holds the exit code, or is empty if the status carries none. A process
// that exited with 3 gives a set outer value holding 3.
std::optional<std::optional<int32_t>> SessionControl::exited()
{
    if (!owned)
        return std::nullopt;
    auto status = owned->child.try_wait();
    if (!status || !*status)
        return std::nullopt;
    return std::optional<int32_t>(
        (*status)->exit_code ? std::optional<int32_t>(*(*status)->exit_code) : std::nullopt);
}

// The code is filled in only if the process has ended by the time of the call, so a call after a
// shutdown can report a code that an earlier one would miss.
SessionOutcome SessionControl::failure_outcome()
{
    auto ended = exited();
    return { Outcome::Failed, ended ? *ended : std::nullopt };
}

// A remote server that breaks the protocol gives NonRetryable, while an owned one gives the
// ordinary Failed, with its exit code if it has ended.
SessionOutcome SessionControl::protocol_failure_outcome()
{
    if (!owned)
        return { Outcome::NonRetryable, std::nullopt };
    return failure_outcome();
}

// Ends the link in stages: the interrupts, a drain of up to 2 seconds, a Close for the writer
// thread and, for an owned server, up to 2 more seconds to exit before the group is killed. Failed
// sends are ignored, since the later stages do not depend on them. Without interrupts the drain is
// skipped, so an owned server that does not react is killed after about 2.25 seconds.
void SessionControl::shutdown(platform::Sender<WriterCommand>& writer,
    const std::vector<std::pair<std::string, std::string>>& interrupts,
    platform::Receiver<ReducedEvent>& reduced)
{
    // Interrupt ids come from the top of the range, far from the session's own, which count up
    // from 1. With two interrupts they are max-2 and max-1 and the counter stops at max, so it
    // does not overflow. They get no pending entries, because the drain below throws the answers
    // away.
    int64_t id = std::numeric_limits<int64_t>::max() - int64_t(interrupts.size());
    for (const auto& [thread, turn] : interrupts) {
        json::Object params { { "threadId", thread }, { "turnId", turn } };
        (void)writer.send_timeout(WriterCommand { WriterCommand::Frame { protocol::request(
                                      id, "turn/interrupt", json::Value(std::move(params))) } },
            250ms);
        if (id < std::numeric_limits<int64_t>::max())
            ++id;
    }
    // The interrupts' answers are read before the close; with none asked for there is nothing to wait for.
    auto drain_until = Clock::now() + (interrupts.empty() ? 0s : 2s);
    if (!owned) {
        while (Clock::now() < drain_until)
            (void)reduced.recv_timeout(25ms);
        (void)writer.send_timeout(WriterCommand { WriterCommand::Close {} }, 250ms);
        return;
    }
    // Reading on keeps the reduced queue from filling up and holding back the threads that feed
    // it. If the owned server exits meanwhile, the remaining stages are not needed.
    while (Clock::now() < drain_until) {
        if (exited())
            return;
        (void)reduced.recv_timeout(25ms);
    }
    (void)writer.send_timeout(WriterCommand { WriterCommand::Close {} }, 250ms);
    // The leader is polled with a limit instead of waited for, so a server that ignores the closed
    // socket cannot hold the session up.
    auto wait_until = Clock::now() + 2s;
    while (Clock::now() < wait_until) {
        if (exited())
            return;
        std::this_thread::sleep_for(25ms);
    }
    ::killpg(owned->job.group(), SIGKILL);
    (void)owned->child.wait();
}

// ---- helpers ----

PendingRequest PendingRequest::make(
    std::string method, std::optional<std::string> thread_id, Clock::time_point sent_at)
{
    // Entries made here are of the Command kind, which sends their answers to
    // handle_command_reply. write_read builds its own entries, with the kind and deadline of its
    // caller.
    return { std::move(method), std::move(thread_id), { PendingKind::Command {} }, sent_at,
        detail::COMMAND_TIMEOUT };
}

// Waits up to one second for room in the writer queue. Success means that the frame was queued,
// not that it reached the server; a failure further on comes back as a WriterFailed event.
Result<void> queue_frame(platform::Sender<WriterCommand>& writer, json::Value frame)
{
    auto status = writer.send_timeout(WriterCommand { WriterCommand::Frame { std::move(frame) } }, 1s);
    if (status == platform::SendStatus::Sent)
        return {};
    return platform::Error(std::string("App Server writer queue is unavailable: ")
        + (status == platform::SendStatus::Full ? "timed out" : "disconnected"));
}

// The requests sent after the handshake and again on every Refresh. The one without parameters
// holds nullopt, not an empty object.
std::vector<std::pair<std::string, std::optional<json::Value>>> background_requests()
{
    return {
        { "account/read", json::Value(json::Object { { "refreshToken", false } }) },
        { "model/list", json::Value(json::Object { { "includeHidden", false } }) },
        { "account/rateLimits/read", std::nullopt },
    };
}

Result<void> validate_codex_desktop_user_agent(std::string_view user_agent)
{
    // NAME/0.149.1 leads the text; NAME is printable ASCII and may hold spaces, the version runs to the
    // next space or the end and must be exactly the pinned one.
    const platform::Error refused("App Server userAgent is not exactly Zeroz Oviduri/0.149.1");
    // The test for npos comes first and also covers an empty text, on which front() must not be
    // called.
    size_t slash = user_agent.find('/');
    if (slash == std::string_view::npos || slash == 0 || user_agent.front() == ' ')
        return refused;
    // Bytes from 0x80 up are refused whether char is signed or not: signed, they are negative and
    // fall below 0x20; unsigned, they lie above 0x7E.
    for (char c : user_agent.substr(0, slash))
        if (c < 0x20 || c > 0x7E)
            return refused;
    std::string_view version = user_agent.substr(slash + 1);
    // The whole token is compared, so a version with one character more is refused, while whatever
    // follows the first space is ignored. Without a space find gives npos, and substr then takes
    // everything to the end.
    if (version.substr(0, version.find(' ')) != "0.149.1")
        return refused;
    return {};
}

// The table is indexed by the variant's position, so the names must stand in the order in which
// the alternatives are declared, one for each.
std::string_view CodexRuntimeCommand::variant_name() const
{
    constexpr std::string_view NAMES[] = { "Restart", "Shutdown", "Refresh", "LoadMoreTasks", "SearchTasks",
        "LoadMoreTaskSearch", "SetForeground", "StartMirror", "StopMirror", "LoadOlderMirror", "SearchMirror",
        "LoadMoreMirrorSearch", "OpenMirrorSearchOccurrence", "ReadThread", "AttachThread", "ForkThread",
        "DetachThread", "StartThread", "StartTurn", "SteerTurn", "InterruptTurn", "AnswerServerRequest",
        "BeginDeviceLogin" };
    return NAMES[value.index()];
}

// Gives the label, thread and request id under which a command's failure is reported. For commands
// that write_runtime_command turns into requests, the label is the method it sends. task_command
// relies on the thread id being set for commands that need control. The last branch takes whatever
// is left, so a new command without a branch of its own would be labelled as a login.
CommandContext command_context(const CodexRuntimeCommand& command)
{
    return std::visit(
        [](const auto& c) -> CommandContext {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Command::Restart>)
                return { "restart", {}, {} };
            else if constexpr (std::is_same_v<T, Command::Shutdown>)
                return { "shutdown", {}, {} };
            else if constexpr (std::is_same_v<T, Command::Refresh>)
                return { "refresh", {}, {} };
            else if constexpr (std::is_same_v<T, Command::LoadMoreTasks>)
                return { "thread/list", {}, {} };
            else if constexpr (std::is_same_v<T,
                                   Command::SearchTasks> || std::is_same_v<T, Command::LoadMoreTaskSearch>)
                return { "thread/search", {}, {} };
            else if constexpr (std::is_same_v<T, Command::SetForeground>)
                return { "runtime/foreground", {}, {} };
            else if constexpr (std::is_same_v<T, Command::StartMirror>)
                return { "mirror/start", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::StopMirror>)
                return { "mirror/stop", {}, {} };
            else if constexpr (std::is_same_v<T, Command::LoadOlderMirror>)
                return { "thread/items/list", c.thread_id, {} };
            else if constexpr (std::is_same_v<T,
                                   Command::SearchMirror> || std::is_same_v<T, Command::LoadMoreMirrorSearch>)
                return { "thread/searchOccurrences", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::OpenMirrorSearchOccurrence>)
                return { "thread/turns/list", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::ReadThread>)
                return { "thread/read", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::AttachThread>)
                return { "thread/resume", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::ForkThread>)
                return { "thread/fork", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::DetachThread>)
                return { "thread/unsubscribe", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::StartThread>)
                return { "thread/start", {}, {} };
            else if constexpr (std::is_same_v<T, Command::StartTurn>)
                return { "turn/start", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::SteerTurn>)
                return { "turn/steer", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::InterruptTurn>)
                return { "turn/interrupt", c.thread_id, {} };
            else if constexpr (std::is_same_v<T, Command::AnswerServerRequest>)
                return { "server/request/response", {}, c.request_id };
            else
                return { "account/login/start", {}, {} };
        },
        command.value);
}

namespace {

// Missing params, a missing key and an id that is not a string all give nullopt, and the pending
// entry then carries no thread.
std::optional<std::string> params_thread(const std::optional<json::Value>& params)
{
    const json::Value* thread = params ? params->find("threadId") : nullptr;
    if (thread && thread->as_string())
        return *thread->as_string();
    return std::nullopt;
}

// Lets the receiver of a failure match it to the search or mirror it belongs to; other commands
// give nullopt.
std::optional<uint64_t> command_generation(const CodexRuntimeCommand& command)
{
    return std::visit(
        [](const auto& c) -> std::optional<uint64_t> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (
                std::is_same_v<T,
                    Command::
                        SearchTasks> || std::is_same_v<T, Command::LoadMoreTaskSearch> || std::is_same_v<T, Command::SearchMirror> || std::is_same_v<T, Command::LoadMoreMirrorSearch> || std::is_same_v<T, Command::OpenMirrorSearchOccurrence>)
                return c.search_generation;
            else if constexpr (std::is_same_v<T, Command::LoadOlderMirror>)
                return c.mirror_generation;
            else
                return std::nullopt;
        },
        command.value);
}

} // namespace

// Sends a request and records it, so that its answer can be matched. The entry is made only after
// the frame is queued, so a failed send leaves nothing behind to time out. The answer cannot be
// missed in between, because the thread that calls this also handles the answers. An id is used up
// even if the send fails.
Result<void> write_correlated_request(platform::Sender<WriterCommand>& writer, int64_t& next_id,
    PendingTable& pending, std::string method, std::optional<json::Value> params)
{
    int64_t id = next_id++;
    std::optional<std::string> thread = params_thread(params);
    // Stamped before the frame leaves, so that an answer or a clock read after it sees the request.
    const Clock::time_point sent_at = pending.now();
    if (auto queued = queue_frame(writer, protocol::request(id, method, std::move(params))); !queued)
        return queued;
    pending.insert_or_assign(id, PendingRequest::make(std::move(method), std::move(thread), sent_at));
    return {};
}

// An absent value leaves the key out altogether; no null is sent for it.
void insert_optional(json::Object& params, std::string key, const std::optional<std::string>& value)
{
    if (value)
        params.push_back(std::move(key), *value);
}

// Turns a task command into one frame. It checks neither control of the thread nor the kind of
// input; task_command does both beforehand.
Result<void> write_runtime_command(platform::Sender<WriterCommand>& writer, int64_t& next_id,
    PendingTable& pending, const CodexRuntimeCommand& command)
{
    auto correlated = [&](std::string method, json::Object params) {
        return write_correlated_request(
            writer, next_id, pending, std::move(method), json::Value(std::move(params)));
    };
    return std::visit(
        [&](const auto& c) -> Result<void> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Command::ReadThread>) {
                return correlated("thread/read", { { "threadId", c.thread_id }, { "includeTurns", true } });
            } else if constexpr (std::is_same_v<T, Command::AttachThread>) {
                return correlated("thread/resume", { { "threadId", c.thread_id } });
            } else if constexpr (std::is_same_v<T, Command::ForkThread>) {
                json::Object params { { "threadId", c.thread_id } };
                insert_optional(params, "lastTurnId", c.last_turn_id);
                return correlated("thread/fork", std::move(params));
            } else if constexpr (std::is_same_v<T, Command::DetachThread>) {
                return correlated("thread/unsubscribe", { { "threadId", c.thread_id } });
            } else if constexpr (std::is_same_v<T, Command::StartThread>) {
                json::Object params { { "cwd", c.cwd }, { "serviceName", "orvilan_desktop" } };
                insert_optional(params, "model", c.model);
                insert_optional(params, "reasoningEffort", c.reasoning_effort);
                return correlated("thread/start", std::move(params));
            } else if constexpr (std::is_same_v<T, Command::StartTurn>) {
                json::Object params { { "threadId", c.thread_id },
                    { "input", protocol::inputs_to_json(c.input) } };
                insert_optional(params, "model", c.model);
                insert_optional(params, "effort", c.effort);
                return correlated("turn/start", std::move(params));
            } else if constexpr (std::is_same_v<T, Command::SteerTurn>) {
                return correlated("turn/steer",
                    { { "threadId", c.thread_id }, { "expectedTurnId", c.expected_turn_id },
                        { "input", protocol::inputs_to_json(c.input) } });
            } else if constexpr (std::is_same_v<T, Command::InterruptTurn>) {
                return correlated("turn/interrupt", { { "threadId", c.thread_id }, { "turnId", c.turn_id } });
            } else if constexpr (std::is_same_v<T, Command::AnswerServerRequest>) {
                // This frame is itself the answer to a request from the server, so it carries that
                // request's id and gets no pending entry.
                return queue_frame(writer, protocol::response_result(c.request_id, c.result));
            } else if constexpr (std::is_same_v<T, Command::BeginDeviceLogin>) {
                return correlated("account/login/start", { { "type", "chatgptDeviceCode" } });
            } else {
                // Commands that on_command handles itself, such as Refresh, end here if they are
                // passed in.
                return platform::Error("App Server command is not a task command");
            }
        },
        command.value);
}

// Checks a result before the session acts on it. Methods other than the two named here pass
// without a check.
Result<void> validate_correlated_result(std::string_view method, const std::optional<std::string>& thread_id,
    const std::optional<json::Value>& result)
{
    if (method == "thread/unsubscribe") {
        const json::Value* status = result ? result->find("status") : nullptr;
        const std::string* text = status ? status->as_string() : nullptr;
        // Any of the three statuses is accepted, and the caller then drops the thread from
        // control.
        if (!result || !result->as_object() || !text
            || (*text != "unsubscribed" && *text != "notLoaded" && *text != "notSubscribed"))
            return platform::Error("App Server returned an invalid thread/unsubscribe result");
        return {};
    }
    if (method == "thread/resume") {
        // A resumed thread must come back under the id that was asked for, since the caller puts
        // that id on the controlled list. A request for t1 that is answered with t2 is refused.
        const json::Value* thread = result ? result->find("thread") : nullptr;
        const json::Value* id = thread ? thread->find("id") : nullptr;
        const std::string* text = id ? id->as_string() : nullptr;
        bool valid = thread_id ? (thread && thread->as_object() && text && *text == *thread_id) : !text;
        if (!valid)
            return platform::Error("App Server returned an invalid thread/resume result");
    }
    return {};
}

// Picks the saved task list that belongs to the server: the local one, or the remote one if the
// configured profile has the same id. For another profile it returns null, which callers take as
// nothing saved. The pointer leads into settings and must not outlive it.
settings::CodexPersistedTaskState* persisted_tasks(
    settings::CodexClientSettings& settings, const server::CodexServerId& server_id)
{
    if (server_id.is_local())
        return &settings.local.tasks;
    if (settings.remote && settings.remote->profile.id == *server_id.profile_id())
        return &settings.remote->tasks;
    return nullptr;
}

// Adds without looking for a duplicate; control_thread asks persisted_task_contains first. If the
// server has no list, nothing is stored.
void persist_task(settings::CodexClientSettings& settings, const server::CodexServerId& server_id,
    std::string_view thread_id)
{
    if (auto* tasks = persisted_tasks(settings, server_id))
        tasks->attached_task_keys.push_back({ server_id, std::string(thread_id) });
}

bool persisted_task_contains(settings::CodexClientSettings& settings, const server::CodexServerId& server_id,
    std::string_view thread_id)
{
    // Comparing thread ids is enough here, as the list already belongs to one server.
    auto* tasks = persisted_tasks(settings, server_id);
    return tasks
        && std::any_of(tasks->attached_task_keys.begin(), tasks->attached_task_keys.end(),
            [&](const server::CodexTaskKey& key) { return key.thread_id == thread_id; });
}

void forget_persisted_task(settings::CodexClientSettings& settings, const server::CodexServerId& server_id,
    std::string_view thread_id)
{
    auto* tasks = persisted_tasks(settings, server_id);
    if (!tasks)
        return;
    std::erase_if(tasks->attached_task_keys,
        [&](const server::CodexTaskKey& key) { return key.thread_id == thread_id; });
    // The active key must not keep naming a thread that has left the list.
    if (tasks->active_task_key && tasks->active_task_key->thread_id == thread_id)
        tasks->active_task_key.reset();
}

// Joins text deltas that directly follow one another. Only neighbours are joined, which keeps the
// order of events: deltas a and b of one item, another event x, then delta c become ab, x, c.
// Generation, thread, turn, item, kind and summary index must all match, because the joined event
// keeps those of the first.
std::vector<CodexRuntimeEvent> coalesce_adjacent_events(std::vector<CodexRuntimeEvent> events)
{
    std::vector<CodexRuntimeEvent> merged;
    merged.reserve(events.size());
    auto delta_of = [](CodexRuntimeEvent& event) -> protocol::NormalizedEvent::ItemDelta* {
        auto* normalized = std::get_if<CodexRuntimeEvent::Normalized>(&event.value);
        return normalized ? std::get_if<protocol::NormalizedEvent::ItemDelta>(&normalized->event.value)
                          : nullptr;
    };
    for (CodexRuntimeEvent& event : events) {
        auto* next = delta_of(event);
        auto* last = merged.empty() ? nullptr : delta_of(merged.back());
        if (next && last && merged.back().generation == event.generation && last->thread_id == next->thread_id
            && last->turn_id == next->turn_id && last->item_id == next->item_id && last->kind == next->kind
            && last->summary_index == next->summary_index) {
            last->delta += next->delta;
            continue;
        }
        merged.push_back(std::move(event));
    }
    return merged;
}

// ---- the session ----

namespace detail {

bool Session::is_controlled(std::string_view thread_id) const
{
    return std::find(controlled.begin(), controlled.end(), thread_id) != controlled.end();
}

namespace {

constexpr std::string_view NOT_CONTROLLED
    = "The command was rejected because the task is not controlled by ORVILAN";
constexpr std::string_view LIMIT_REACHED = "The eight-task attachment limit was already reached";

// Reports a command that was refused or could not be sent. One that was sent is reported by
// CommandFinished instead, once its answer or timeout comes.
void command_failed(Session& session, const CodexRuntimeCommand& command, std::string_view text)
{
    CommandContext context = command_context(command);
    session.send(CodexRuntimeEvent::CommandFailed { std::string(context.label), std::move(context.thread_id),
        std::move(context.request_id), command_generation(command),
        diagnostics::sanitize_text(text, MESSAGE_LIMIT) });
}

// Tells whether an event belongs to a thread, and writes thread only when it returns true. Account
// events, unknown messages and unsupported requests are not bound, so on_event passes them on
// without a control check. The last branch needs a thread_id member, so a new event type without
// one fails to compile until it gets its own case.
bool thread_bound(const protocol::NormalizedEvent& event, std::string& thread)
{
    using E = protocol::NormalizedEvent;
    return std::visit(
        [&](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (
                std::is_same_v<T,
                    E::AccountUpdated> || std::is_same_v<T, E::RateLimitsUpdated> || std::is_same_v<T, E::LoginCompleted> || std::is_same_v<T, E::Unknown> || std::is_same_v<T, E::UnsupportedRequest>) {
                return false;
            } else if constexpr (std::is_same_v<T, E::ReasoningTextDelta>) {
                // A reasoning delta may come without a thread id and then counts as unbound.
                if (!e.thread_id)
                    return false;
                thread = *e.thread_id;
                return true;
            } else if constexpr (std::is_same_v<T, E::ApprovalRequest>) {
                thread = e.request.thread_id();
                return true;
            } else {
                thread = e.thread_id;
                return true;
            }
        },
        event.value);
}

// A started, forked or resumed thread joins the controlled set when the bound allows it; otherwise it
// is released again and the reply reports the limit.
void control_thread(
    Session& session, const std::string& thread, bool resumed, std::optional<protocol::ProtocolError>& error)
{
    auto& settings = session.in.settings;
    const auto& server = session.in.server_id;
    auto* persisted = persisted_tasks(settings, server);
    bool already_persisted = persisted_task_contains(settings, server, thread);
    bool room = session.controlled.size() < settings::ATTACHED_TASK_LIMIT;
    bool persisted_room = !persisted || persisted->attached_task_keys.size() < settings::ATTACHED_TASK_LIMIT;
    // There are three ways in: the thread is controlled already, there is room and a resumed
    // thread is on the saved list, or both lists have room. The second matters when the saved list
    // is full: its own threads can still come back after a new handshake, although no entry could
    // be added.
    bool accepted
        = session.is_controlled(thread) || (room && ((resumed && already_persisted) || persisted_room));
    if (accepted) {
        // Both lists are checked before they grow, so a thread that is resumed twice stands once
        // in each.
        if (!session.is_controlled(thread))
            session.controlled.push_back(thread);
        if (!already_persisted)
            persist_task(settings, server, thread);
        return;
    }
    (void)write_correlated_request(session.in.writer, session.next_id, session.pending, "thread/unsubscribe",
        json::Value(json::Object { { "threadId", thread } }));
    // Written through the reference, so the caller reports a failure although the server itself
    // had accepted the thread.
    error = protocol::ProtocolError { -32010, std::string(LIMIT_REACHED), std::nullopt };
}

// Applies the effects of an answered command and then reports it. The branches form one chain: an
// error from the server or from the result check ends it before control changes, so a failed
// unsubscribe leaves the thread controlled. The report is sent in every case, and a result can
// stand beside an error that was found here.
void handle_command_reply(Session& session, int64_t id, const PendingRequest& request,
    std::optional<json::Value> result, std::optional<protocol::ProtocolError> error)
{
    if (result)
        result = protocol::safe_protocol_value(std::move(*result));
    if (error) {
        error->message = diagnostics::sanitize_text(error->message, 1024);
        // Only the code and the shortened message go on; data that the server attached to the
        // error is dropped.
        error->data.reset();
    } else if (auto valid = validate_correlated_result(request.method, request.thread_id, result); !valid) {
        error = protocol::ProtocolError { -32603, valid.error().text(), std::nullopt };
    } else if (request.method == "thread/start" || request.method == "thread/fork") {
        // The id of a started or forked thread is known only from the result. For a resume it is
        // taken from the request, after the check above has compared the two.
        const json::Value* thread = result ? result->find("thread") : nullptr;
        const json::Value* thread_id = thread ? thread->find("id") : nullptr;
        if (thread_id && thread_id->as_string())
            control_thread(session, *thread_id->as_string(), false, error);
    } else if (request.method == "thread/resume" && request.thread_id) {
        control_thread(session, *request.thread_id, true, error);
    } else if (request.method == "thread/unsubscribe" && request.thread_id) {
        // Leaving control also takes the thread off the saved list, so the next handshake does not
        // resume it.
        std::erase(session.controlled, *request.thread_id);
        forget_persisted_task(session.in.settings, session.in.server_id, *request.thread_id);
    }
    session.send(CodexRuntimeEvent::CommandFinished { protocol::RequestId::integer(id), request.method,
        request.thread_id, std::move(result), std::move(error) });
}

} // namespace

// Works like write_correlated_request, but the entry carries the caller's kind and deadline. With
// a kind other than Command, the answer or timeout goes to handle_persisted_response.
Result<void> Session::write_read(
    std::string method, json::Value params, PendingKind kind, std::chrono::seconds deadline)
{
    // The methods listed only read, so a call with a method that starts, changes or attaches to a
    // thread is refused. The check runs before an id is taken or a frame is queued.
    constexpr std::string_view ALLOWED[] = { "thread/list", "thread/read", "thread/search",
        "thread/items/list", "thread/turns/list", "thread/searchOccurrences" };
    if (std::find(std::begin(ALLOWED), std::end(ALLOWED), method) == std::end(ALLOWED))
        return platform::Error("automatic persisted-read request blocked by the read-method firewall: "
            + diagnostics::sanitize_method(method));
    int64_t id = next_id++;
    std::optional<std::string> thread = params_thread(params);
    const Clock::time_point sent_at = pending.now();
    if (auto queued = queue_frame(in.writer, protocol::request(id, method, std::move(params))); !queued)
        return queued;
    pending.insert_or_assign(
        id, PendingRequest { std::move(method), std::move(thread), std::move(kind), sent_at, deadline });
    return {};
}

} // namespace detail

namespace {

using detail::Session;

struct Ended {
    SessionOutcome outcome;
};

class Runner {
public:
    // m_in refers to the caller's inputs, which must outlive the runner.
    explicit Runner(SessionInputs& inputs)
        : m_session(inputs)
        , m_in(inputs)
    {
    }

    SessionOutcome run();

private:
    std::optional<SessionOutcome> start();
    void apply_directive();
    std::optional<SessionOutcome> on_command(CodexRuntimeCommand command);
    std::optional<SessionOutcome> on_event(ReducedEvent event);
    std::optional<SessionOutcome> on_response(ReducedEvent::Response response);
    std::optional<SessionOutcome> on_handshake(
        std::optional<json::Value> result, std::optional<protocol::ProtocolError> error);
    std::optional<SessionOutcome> housekeeping();
    std::optional<SessionOutcome> closed();
    // The outcome is an argument and so is settled before the shutdown runs. Paths that want the
    // process state afterwards call the two steps themselves.
    SessionOutcome shut(std::vector<std::pair<std::string, std::string>> interrupts, SessionOutcome outcome)
    {
        m_in.control.shutdown(m_in.writer, interrupts, m_in.reduced);
        return outcome;
    }
    void task_command(const CodexRuntimeCommand& command);
    void emit_snapshot_mirror_status(std::string_view text);

    Session m_session;
    SessionInputs& m_in;
};

// Each pass of the outer loop deals with one thing: a command, an event, a closed queue or the
// housekeeping. Commands are looked at first, then an event is waited for in slices of at most 1
// ms, so a waiting command is noticed soon. When 25 ms pass with neither, housekeeping runs. A
// handler that returns an outcome ends the session.
SessionOutcome Runner::run()
{
    if (auto ended = start())
        return *ended;
    while (true) {
        // Mirror changes do not come through the command queue, so they are picked up at the start
        // of each pass.
        apply_directive();
        auto deadline = Clock::now() + 25ms;
        std::optional<SessionOutcome> ended;
        bool handled = false;
        while (!handled) {
            auto command = m_in.commands.try_recv();
            if (command) {
                ended = on_command(std::move(*command));
                handled = true;
                break;
            }
            // With the command side gone nobody can send Shutdown, so this counts as a stop, with
            // no turns to interrupt.
            if (command.is_closed()) {
                ended = shut({}, { SessionOutcome::Kind::Stopped, std::nullopt });
                handled = true;
                break;
            }
            auto now = Clock::now();
            // Near the deadline the slice shrinks: with 0.4 ms left, it waits 0.4 ms. Once no time
            // is left, the queue is still tried without waiting.
            auto slice = std::min<Clock::duration>(deadline - now, 1ms);
            auto event = slice > Clock::duration::zero() ? m_in.reduced.recv_timeout(slice)
                                                         : m_in.reduced.try_recv();
            if (event) {
                ended = on_event(std::move(*event));
                handled = true;
            } else if (event.is_closed()) {
                ended = closed();
                handled = true;
            } else if (Clock::now() >= deadline) {
                ended = housekeeping();
                handled = true;
            }
        }
        if (ended)
            return *ended;
    }
}

// Sends initialize under id 1 and returns without waiting for the answer. The loop passes that
// answer to on_handshake, and housekeeping deals with one that does not come.
std::optional<SessionOutcome> Runner::start()
{
    emit_state(m_in.events, m_in.generation, state::RuntimeState::Initializing,
        "Negotiating stable App Server protocol", m_in.version_label);
    if (!queue_frame(m_in.writer, protocol::initialize_request(1, m_in.client_version)))
        return m_in.control.failure_outcome();
    m_session.pending.insert_or_assign(
        1, PendingRequest::make("initialize", std::nullopt, m_session.pending.now()));
    m_session.next_id = 2;
    m_session.discovery.next_due = Clock::now();
    m_session.discovery.foreground = m_in.carry.foreground;
    auto [thread, revision] = m_in.mirror->read();
    m_in.carry.mirror_thread_id = thread;
    // Recording the revision here keeps apply_directive from taking the same directive for a
    // change and building the mirror a second time.
    m_in.carry.mirror_revision = revision;
    if (thread)
        m_session.mirror.emplace(*thread, revision);
    return std::nullopt;
}

// Rebuilds the mirror when the directive's revision differs from the last one seen. Comparing
// revisions instead of thread ids also catches a repeated request for the same thread. A running
// mirror search is dropped too, since it belongs to the mirror being replaced.
void Runner::apply_directive()
{
    auto [thread, revision] = m_in.mirror->read();
    if (revision == m_in.carry.mirror_revision)
        return;
    m_in.carry.mirror_revision = revision;
    m_in.carry.mirror_thread_id = thread;
    m_session.mirror_search.reset();
    m_session.mirror.reset();
    if (!thread)
        return;
    auto& mirror = m_session.mirror.emplace(*thread, revision);
    // No read may go out yet; on_handshake starts the cycle for the mirror that is set by then.
    if (!m_session.initialized) {
        detail::emit_mirror_status(m_session, mirror, state::CodexMirrorStatus::Syncing,
            "Waiting for Codex App Server initialization");
        return;
    }
    detail::emit_mirror_status(
        m_session, mirror, state::CodexMirrorStatus::Syncing, "Loading persisted task history");
    if (auto started = detail::begin_mirror_cycle(m_session, mirror); !started)
        detail::fail_mirror_session(m_session, mirror, started.error().text());
}

// If the owned server has exited, that explains the close and the outcome is Exited. Otherwise the
// link broke while the server may still be running, so the session shuts it down and reports
// Failed.
std::optional<SessionOutcome> Runner::closed()
{
    if (auto ended = m_in.control.exited())
        return SessionOutcome { SessionOutcome::Kind::Exited, *ended };
    m_session.warn("App Server WebSocket closed unexpectedly");
    return shut({}, m_in.control.failure_outcome());
}

// Runs after an idle pass, in a fixed order: an ended process, overdue requests, discovery, then
// the mirror. The process comes first, since the other steps need a server to talk to.
std::optional<SessionOutcome> Runner::housekeeping()
{
    if (auto ended = m_in.control.exited())
        return SessionOutcome { SessionOutcome::Kind::Exited, *ended };
    auto now = m_session.pending.now();
    // Ids are collected first, because the loop below removes entries and that must not happen
    // during the iteration. A request sent at second 10 with a timeout of 30 seconds is overdue
    // from second 40 on. Sorting makes the lower ids, which were handed out earlier, fail first.
    std::vector<int64_t> expired;
    for (const auto& [id, request] : m_session.pending)
        if (now - request.sent_at >= request.timeout)
            expired.push_back(id);
    std::sort(expired.begin(), expired.end());
    for (int64_t id : expired) {
        // The entry leaves the table before it is handled, so an answer that arrives later finds
        // none, and on_response only warns about it.
        auto node = m_session.pending.extract(id);
        PendingRequest& request = node.mapped();
        if (std::holds_alternative<PendingKind::Command>(request.kind.value)) {
            m_session.warn(request.method + " request timed out");
            // Without a handshake the session cannot go on, so this timeout ends it. The outcome
            // is built after the shutdown, when the process may have an exit code.
            if (request.method == "initialize") {
                emit_state(m_in.events, m_in.generation, state::RuntimeState::Failed,
                    "Codex App Server initialization timed out. Use Restart to try again.",
                    m_in.version_label);
                m_in.control.shutdown(m_in.writer, {}, m_in.reduced);
                return m_in.control.failure_outcome();
            }
            // The sender of the command gets a final result even though the server gave none. What
            // the server did with the request is unknown, so the controlled threads stay as they
            // are.
            m_session.send(CodexRuntimeEvent::CommandFinished { protocol::RequestId::integer(id),
                request.method, request.thread_id, std::nullopt,
                protocol::ProtocolError { -32001, "App Server request timed out", std::nullopt } });
        } else {
            detail::handle_persisted_response(m_session, request, std::nullopt,
                protocol::ProtocolError { -32001, "Persisted read request timed out", std::nullopt });
        }
    }
    auto& discovery = m_session.discovery;
    if (m_session.initialized && !discovery.in_flight && Clock::now() >= discovery.next_due) {
        if (auto started = detail::begin_discovery_cycle(m_session); !started) {
            // An in_flight flag left set would block later attempts at the test above. With it
            // cleared, the next attempt comes after 30 seconds.
            discovery.in_flight = discovery.continuation_in_flight = discovery.continuation_pending = false;
            discovery.failed = true;
            discovery.next_due = Clock::now() + 30s;
            m_session.warn(started.error().text());
        }
    }
    if (m_session.initialized)
        detail::mirror_housekeeping(m_session);
    return std::nullopt;
}

// Turns one reduced event into an event for the UI, an answer to the server or an outcome.
// Failures and a close end the session, with one exception: a message that cannot be parsed ends a
// remote session but is only a warning for an owned server.
std::optional<SessionOutcome> Runner::on_event(ReducedEvent event)
{
    using R = ReducedEvent;
    if (auto* normalized = std::get_if<R::Normalized>(&event.value)) {
        auto& e = normalized->event;
        // A request needs a reply, so an unsupported one is refused here. It is not bound to a
        // thread, so the event itself still goes on to the UI.
        if (auto* unsupported = std::get_if<protocol::NormalizedEvent::UnsupportedRequest>(&e.value))
            (void)queue_frame(
                m_in.writer, protocol::method_not_supported(unsupported->id, unsupported->method));
        std::string thread;
        if (detail::thread_bound(e, thread)) {
            if (!m_session.is_controlled(thread)) {
                // The event is dropped, but an approval is a request: without this reply the
                // server would wait for a decision that nobody was shown.
                if (auto* approval = std::get_if<protocol::NormalizedEvent::ApprovalRequest>(&e.value))
                    (void)queue_frame(m_in.writer,
                        protocol::method_not_supported(
                            approval->request.id(), "approval/outside-controlled-task"));
                m_session.warn("ignored a live event for a task ORVILAN does not control");
                return std::nullopt;
            }
            // The owners recorded here let task_command find the thread behind an answer, which it
            // looks up by request id. An entry goes when the server reports the request as
            // resolved.
            if (auto* resolved = std::get_if<protocol::NormalizedEvent::ServerRequestResolved>(&e.value))
                m_session.approval_owners.erase(resolved->request_id);
            if (auto* approval = std::get_if<protocol::NormalizedEvent::ApprovalRequest>(&e.value))
                m_session.approval_owners.insert_or_assign(approval->request.id(), thread);
        }
        m_session.send(CodexRuntimeEvent::Normalized { std::move(e) });
        return std::nullopt;
    }
    if (auto* response = std::get_if<R::Response>(&event.value))
        return on_response(std::move(*response));
    if (auto* failure = std::get_if<R::ProtocolFailure>(&event.value)) {
        m_session.warn(failure->text);
        if (m_in.control.is_remote())
            return shut({}, { SessionOutcome::Kind::NonRetryable, std::nullopt });
        return std::nullopt;
    }
    if (auto* output = std::get_if<R::ChildOutput>(&event.value)) {
        m_session.warn(
            "App Server emitted " + std::to_string(output->byte_count) + " stderr byte(s); content withheld");
        return std::nullopt;
    }
    if (auto* writer = std::get_if<R::WriterFailed>(&event.value)) {
        m_session.warn(writer->text);
        m_in.control.shutdown(m_in.writer, {}, m_in.reduced);
        return m_in.control.failure_outcome();
    }
    if (auto* transport = std::get_if<R::TransportFailed>(&event.value)) {
        m_session.warn(transport->failure.message);
        m_in.control.shutdown(m_in.writer, {}, m_in.reduced);
        // For a remote server, a failure of any kind other than Transport gives NonRetryable. The
        // remaining cases give Failed, with the exit code of an owned server that has ended.
        if (m_in.control.is_remote() && transport->failure.kind != transport::WebSocketFailureKind::Transport)
            return SessionOutcome { SessionOutcome::Kind::NonRetryable, std::nullopt };
        return m_in.control.failure_outcome();
    }
    // Closed is the one alternative left at this point.
    return closed();
}

std::optional<SessionOutcome> Runner::on_response(ReducedEvent::Response response)
{
    // The session numbers its requests with integers, so an id of another type cannot match. An
    // unknown integer may belong to a request that has already timed out; either way a warning is
    // enough.
    const int64_t* id = response.id.as_integer();
    auto found = id ? m_session.pending.find(*id) : m_session.pending.end();
    if (found == m_session.pending.end()) {
        m_session.warn("received a response for an unknown request id");
        return std::nullopt;
    }
    // The entry is moved out and erased before a handler runs, because handlers can add requests
    // to the table and so invalidate found.
    PendingRequest request = std::move(found->second);
    m_session.pending.erase(found);
    if (request.method == "initialize" && std::holds_alternative<PendingKind::Command>(request.kind.value))
        return on_handshake(std::move(response.result), std::move(response.error));
    if (std::holds_alternative<PendingKind::Command>(request.kind.value))
        detail::handle_command_reply(
            m_session, *id, request, std::move(response.result), std::move(response.error));
    else
        detail::handle_persisted_response(
            m_session, request, std::move(response.result), std::move(response.error));
    return std::nullopt;
}

// Checks the answer to initialize and then opens the session in order: the initialized
// notification, the Ready state, the background requests, the saved threads, the mirror and last
// the flag that admits commands. A result that fails a check shuts the link down, and the outcome
// then depends on whether the server is remote.
std::optional<SessionOutcome> Runner::on_handshake(
    std::optional<json::Value> result, std::optional<protocol::ProtocolError> error)
{
    if (error) {
        m_session.warn("App Server rejected initialize");
        return m_in.control.protocol_failure_outcome();
    }
    auto refuse = [&](std::string text) {
        m_session.warn(text);
        m_in.control.shutdown(m_in.writer, {}, m_in.reduced);
        return m_in.control.protocol_failure_outcome();
    };
    if (!result)
        return refuse("App Server returned no initialize result");
    if (!result->as_object())
        return refuse("App Server initialize result is not an object");
    // A missing key, a value that is not a string and an empty string all give null, so one test
    // covers the three.
    auto text = [&](std::string_view key) -> const std::string* {
        const json::Value* value = result->find(key);
        const std::string* string = value ? value->as_string() : nullptr;
        return string && !string->empty() ? string : nullptr;
    };
    const std::string* home = text("codexHome");
    if (!home)
        return refuse("App Server initialize result is missing codexHome");
    if (!server::validate_remote_absolute_path(*home))
        return refuse("App Server initialize codexHome is not absolute");
    // All three must be present, but only userAgent is looked at further, and only for a remote
    // server.
    for (std::string_view key : { "platformFamily", "platformOs", "userAgent" })
        if (!text(key))
            return refuse("App Server initialize result is missing " + std::string(key));
    if (m_in.control.is_remote())
        if (auto agent = validate_codex_desktop_user_agent(*text("userAgent")); !agent)
            return refuse(agent.error().text());

    // Must be queued ahead of the requests below; they all share the writer queue, so this order
    // holds.
    if (!queue_frame(m_in.writer, protocol::initialized_notification()))
        return m_in.control.failure_outcome();
    // Goes back to 0 only now that the result has passed its checks and the notification is
    // queued.
    m_in.attempts = 0;
    emit_state(m_in.events, m_in.generation, state::RuntimeState::Ready, "Codex App Server ready",
        m_in.version_label);
    for (auto& [method, params] : background_requests())
        (void)write_correlated_request(m_in.writer, m_session.next_id, m_session.pending, method, params);
    if (!m_session.discovery.in_flight)
        (void)detail::begin_discovery_cycle(m_session);
    if (const auto* tasks = persisted_tasks(m_in.settings, m_in.server_id)) {
        std::vector<std::string> threads;
        for (const auto& key : tasks->attached_task_keys)
            threads.push_back(key.thread_id);
        // Saved threads are not controlled yet: each joins the list when its resume is answered
        // and control_thread accepts it. The reads are therefore written directly, since
        // task_command would reject them at this point.
        for (const std::string& thread : threads) {
            (void)write_correlated_request(m_in.writer, m_session.next_id, m_session.pending, "thread/resume",
                json::Value(json::Object { { "threadId", thread } }));
            (void)write_correlated_request(m_in.writer, m_session.next_id, m_session.pending, "thread/read",
                json::Value(json::Object { { "threadId", thread }, { "includeTurns", true } }));
        }
    }
    if (m_session.mirror) {
        auto& mirror = *m_session.mirror;
        detail::emit_mirror_status(
            m_session, mirror, state::CodexMirrorStatus::Syncing, "Resyncing persisted task history");
        if (auto started = detail::begin_mirror_cycle(m_session, mirror); !started)
            detail::fail_mirror_session(m_session, mirror, started.error().text());
    }
    // Set last. Until then on_command refuses most commands, housekeeping leaves discovery and the
    // mirror alone, and apply_directive sets up a mirror without starting its cycle.
    m_session.initialized = true;
    return std::nullopt;
}

// Restart, Shutdown and SetForeground work at any time; the rest need a finished handshake. Only
// the first two return an outcome, because the failure of a single command is reported and does
// not end the session.
std::optional<SessionOutcome> Runner::on_command(CodexRuntimeCommand command)
{
    if (std::holds_alternative<Command::Restart>(command.value))
        return shut({}, { SessionOutcome::Kind::Restart, std::nullopt });
    if (auto* shutdown = std::get_if<Command::Shutdown>(&command.value))
        return shut(std::move(shutdown->interrupt_turns), { SessionOutcome::Kind::Stopped, std::nullopt });
    if (auto* foreground = std::get_if<Command::SetForeground>(&command.value)) {
        auto& discovery = m_session.discovery;
        m_in.carry.foreground = foreground->foreground;
        discovery.foreground = foreground->foreground;
        // A running cycle is left alone, and after a failure the longer pause stays in force.
        // Otherwise the next cycle is due in 1 second in the foreground and in 5 seconds in the
        // background.
        if (!discovery.in_flight && !discovery.failed)
            discovery.next_due = Clock::now() + (foreground->foreground ? 1s : 5s);
        return std::nullopt;
    }
    if (!m_session.initialized) {
        detail::command_failed(m_session, command,
            std::string(command.variant_name()) + " is unavailable while App Server initializes");
        return std::nullopt;
    }
    // Does nothing on success, so the result of a begin function can be passed to it directly.
    auto fail = [&](const Result<void>& outcome) {
        if (!outcome)
            detail::command_failed(m_session, command, outcome.error().text());
    };
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Command::Refresh>) {
                // Starts discovery over: the cursor, the cursors seen and the last digest are
                // forgotten, and the flags are cleared so that a cycle under way does not hold
                // back the new one. The raised generation sets the new cycle apart from the old.
                auto& discovery = m_session.discovery;
                ++discovery.generation;
                discovery.in_flight = discovery.continuation_in_flight = discovery.continuation_pending
                    = false;
                discovery.failed = discovery.extended = false;
                discovery.reset_pending = true;
                discovery.cursor.reset();
                discovery.seen_cursors.clear();
                discovery.last_digest.reset();
                discovery.next_due = Clock::now();
                for (auto& [method, params] : background_requests()) {
                    auto queued = write_correlated_request(
                        m_in.writer, m_session.next_id, m_session.pending, method, params);
                    // The first request that cannot be queued ends the refresh with a single
                    // report; the later ones would go to the same queue.
                    if (!queued)
                        return fail(queued);
                }
                auto started = detail::begin_discovery_cycle(m_session);
                if (!started)
                    return fail(started);
                if (m_session.mirror)
                    m_session.mirror->next_cycle_at = Clock::now();
            } else if constexpr (std::is_same_v<T, Command::LoadMoreTasks>) {
                fail(detail::begin_discovery_continuation(m_session));
            } else if constexpr (std::is_same_v<T, Command::SearchTasks>) {
                // Checked before the current search is replaced, so a refused query leaves the
                // earlier search in place for more pages.
                if (auto valid = validate_search_query(c.query); !valid)
                    return fail(valid);
                m_session.task_search
                    = detail::TaskSearchSession { .query = c.query, .generation = c.search_generation };
                fail(detail::begin_task_search(m_session, false));
            } else if constexpr (std::is_same_v<T, Command::LoadMoreTaskSearch>) {
                // A continuation must name the search it belongs to. If search 7 has replaced
                // search 6, a late request for more of 6 is refused instead of paging through 7.
                if (!m_session.task_search || m_session.task_search->generation != c.search_generation)
                    return fail(platform::Error("Ignored a stale task-search continuation"));
                fail(detail::begin_task_search(m_session, true));
            } else if constexpr (std::is_same_v<T, Command::LoadOlderMirror>) {
                auto& mirror = m_session.mirror;
                // The mirror may have been switched after the command was queued, so both the
                // generation and the thread must still match.
                if (!mirror || mirror->mirror_generation != c.mirror_generation
                    || mirror->thread_id != c.thread_id)
                    return fail(platform::Error("Ignored a stale mirror-page request"));
                fail(detail::begin_mirror_older_page(m_session, *mirror));
            } else if constexpr (std::is_same_v<T, Command::SearchMirror>) {
                if (auto valid = validate_search_query(c.query); !valid)
                    return fail(valid);
                if (!m_session.mirror || m_session.mirror->thread_id != c.thread_id)
                    return fail(platform::Error("Search is available only for the active read-only mirror"));
                // Records the mirror's current generation beside the search's own, which ties the
                // search to the mirror as it is now.
                auto& search
                    = m_session.mirror_search.emplace(detail::MirrorSearchSession { .thread_id = c.thread_id,
                        .query = c.query,
                        .mirror_generation = m_session.mirror->mirror_generation,
                        .search_generation = c.search_generation });
                fail(detail::begin_mirror_search(m_session, search, false));
            } else if constexpr (std::is_same_v<T, Command::LoadMoreMirrorSearch>) {
                auto& search = m_session.mirror_search;
                if (!search || search->search_generation != c.search_generation
                    || search->thread_id != c.thread_id)
                    return fail(platform::Error("Ignored a stale mirror-search continuation"));
                fail(detail::begin_mirror_search(m_session, *search, true));
            } else if constexpr (std::is_same_v<T, Command::OpenMirrorSearchOccurrence>) {
                auto& search = m_session.mirror_search;
                if (!search || search->search_generation != c.search_generation
                    || search->thread_id != c.thread_id)
                    return fail(platform::Error("Ignored a stale mirror-search target"));
                // The cursor comes from the occurrences recorded for this search, not from the
                // command, so a pair of turn and item that is not among them is refused.
                auto found = search->occurrence_cursors.find({ c.turn_id, c.item_id });
                if (found == search->occurrence_cursors.end())
                    return fail(platform::Error(
                        "The selected search occurrence was not returned by the active server query"));
                fail(detail::begin_mirror_search_hydration(
                    m_session, *search, c.turn_id, c.item_id, found->second));
            } else if constexpr (std::is_same_v<T,
                                     Command::StartMirror> || std::is_same_v<T, Command::StopMirror>) {
                // The handle turns these into directive changes; one that arrives here has no effect.
            } else {
                task_command(command);
            }
        },
        command.value);
    return std::nullopt;
}

// Applies the session's rules before anything is sent: the kind of input for a remote server,
// control of the thread and the owner of an approval. The first rule that is broken rejects the
// command.
void Runner::task_command(const CodexRuntimeCommand& command)
{
    auto reject = [&](std::string_view text) { detail::command_failed(m_session, command, text); };
    auto inputs_are_text = [](const std::vector<protocol::CodexInput>& input) {
        return std::all_of(input.begin(), input.end(), [](const protocol::CodexInput& item) {
            return std::holds_alternative<protocol::CodexInput::Text>(item.value);
        });
    };
    // StartTurn and SteerTurn are the commands checked for input. One item that is not text
    // rejects the whole command; an empty list passes.
    if (m_in.control.is_remote()) {
        const std::vector<protocol::CodexInput>* input = nullptr;
        if (auto* turn = std::get_if<Command::StartTurn>(&command.value))
            input = &turn->input;
        if (auto* steer = std::get_if<Command::SteerTurn>(&command.value))
            input = &steer->input;
        if (input && !inputs_are_text(*input))
            return reject("Remote Codex control is text-only; controller-local attachments are disabled");
    }
    // Attach, fork and start are left out, since their replies are what brings a thread under
    // control. The thread id is dereferenced below, so a command added here must have one in
    // command_context.
    bool needs_control = std::holds_alternative<Command::ReadThread>(command.value)
        || std::holds_alternative<Command::DetachThread>(command.value)
        || std::holds_alternative<Command::StartTurn>(command.value)
        || std::holds_alternative<Command::SteerTurn>(command.value)
        || std::holds_alternative<Command::InterruptTurn>(command.value);
    if (needs_control && !m_session.is_controlled(*command_context(command).thread_id))
        return reject(detail::NOT_CONTROLLED);
    if (auto* answer = std::get_if<Command::AnswerServerRequest>(&command.value)) {
        // Both conditions are needed: the approval must have been recorded for a controlled
        // thread, and that thread must be controlled now, as it may have been detached since.
        auto owner = m_session.approval_owners.find(answer->request_id);
        if (owner == m_session.approval_owners.end() || !m_session.is_controlled(owner->second))
            return reject(detail::NOT_CONTROLLED);
    }
    if (auto written = write_runtime_command(m_in.writer, m_session.next_id, m_session.pending, command);
        !written)
        reject(written.error().text());
}

} // namespace

SessionOutcome run_protocol_session(SessionInputs inputs)
{
    // The runner refers to inputs, so it is a temporary that is gone before inputs is destroyed.
    SessionOutcome outcome = Runner(inputs).run();
    // `inputs.control` goes with `inputs`, killing the owned process group whatever the outcome.
    return outcome;
}

} // namespace codex::runtime
