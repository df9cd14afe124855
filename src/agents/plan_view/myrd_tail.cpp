/*
 * Turns database rows into session events by asking for what was updated since two marks, one for
 * messages and one for parts. A row exactly at its mark comes back in the next query, so m_seen
 * tells which parts were already reported. read_new finishes its queries before it moves a mark,
 * then applies the session row, the messages and the parts in that order, because a part needs its
 * message's metadata and the current branch. A tool part can take several calls to go from Open to
 * Done; other parts are handled once. Token usage from a finished step waits until an activity can
 * carry it.
 */
#include "agents/plan_view/myrd_tail.hpp"

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "platform/json/reader.hpp"

#include <algorithm>

namespace plan_view::myrd {

namespace fs = std::filesystem;
namespace transcript = live_diff::transcript;
namespace plan_records = live_diff::plan_records;

using transcript::ActivityKind;
using transcript::shared_text;

namespace {

constexpr std::chrono::seconds CHILDREN_INTERVAL { 2 };
// Limit for m_seen, tested once per read, and for m_reported, tested after each part of the
// session itself; either can exceed it for a moment.
constexpr size_t MAX_REMEMBERED = 50000;

// The match is exact and case-sensitive: "Bash" counts, "bash" does not.
bool is_shell_tool(std::string_view name)
{
    return name == "Bash" || name == "PowerShell" || name == "Monitor";
}

// The view borrows the string inside the optional, so that optional must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

} // namespace

// m_session_ids is declared before m_id, so it copies the id before the move empties the
// parameter. Members are initialised in declaration order, and swapping the two declarations would
// break this.
MyrdTail::MyrdTail(fs::path home, std::string session_id)
    : m_home(std::move(home))
    , m_session_ids { session_id }
    , m_last_events(platform::time::Instant::now())
    , m_id(std::move(session_id))
{
}

bool MyrdTail::ensure_connection()
{
    if (m_connection)
        return true;
    Result<Connection> opened = open(m_home);
    if (!opened)
        return false;
    m_connection.emplace(std::move(*opened));
    return true;
}

// Stores the branch and the row as well as returning them: stamp uses both, and read_new compares
// later titles with the stored one. A failed lookup leaves the earlier values in place.
std::optional<model::SessionInfo> MyrdTail::info()
{
    if (!ensure_connection())
        return std::nullopt;
    Result<std::optional<MyrdSession>> row = session_row(*m_connection, m_id);
    if (!row || !*row)
        return std::nullopt;
    const std::optional<SharedText> branch = session_branch(*m_connection, m_id);
    m_branch = branch ? std::optional<std::string>(**branch) : std::nullopt;
    m_session = std::move(**row);
    return session_info(*m_session, branch);
}

transcript::Stamp MyrdTail::stamp(int64_t time_ms, bool child) const
{
    transcript::Stamp stamp;
    stamp.time_ms = time_ms;
    // Child sessions get the followed session's folder and branch too; only the sidechain flag
    // tells their events apart.
    if (m_session && m_session->directory)
        stamp.cwd = **m_session->directory;
    stamp.git_branch = m_branch;
    stamp.sidechain = child;
    return stamp;
}

std::vector<SessionEvent> MyrdTail::read_new()
{
    // When a call fails, the check time is not renewed, so the next call asks for the children
    // again.
    const bool children_due = !m_children_checked || m_children_checked->elapsed() >= CHILDREN_INTERVAL;
    if (!ensure_connection())
        return {};
    Result<Changes> changes = query_changes(children_due);
    if (!changes) {
        // Reopened at the next call; the marks stay, so nothing is missed.
        m_connection.reset();
        return {};
    }
    if (children_due) {
        m_children_checked = platform::time::Instant::now();
        m_session_ids = std::move(changes->ids);
    }
    std::vector<SessionEvent> events;
    if (const std::optional<MyrdSession>& row = changes->session) {
        // A title equal to the remembered one, or a row without a title, gives no event. If info
        // was not called or failed, the first titled row is reported.
        if (row->title && (!m_session || !m_session->title || *m_session->title != *row->title))
            events.push_back(SessionEvent::Title { **row->title });
        m_session = *row;
    }
    for (MessageRow& message : changes->messages) {
        // The query includes rows equal to the mark, so a row written later in the same
        // millisecond is still found. With rows at 500 and 700 the mark becomes 700, and the next
        // call asks for 700 and above.
        m_message_mark = std::max(m_message_mark, message.updated);
        if (message.user_prompt && message.branch)
            m_branch = plan_records::note_text(*message.branch, BRANCH_CHARS);
        // A message that comes back replaces its earlier entry, so parts translated from here on
        // see its latest usage and model.
        m_messages[message.id] = MessageMeta { std::move(message.usage), std::move(message.model),
            message.created, message.user_prompt, message.assistant };
    }
    for (const PartRow& part : changes->parts) {
        m_part_mark = std::max(m_part_mark, part.updated);
        // Marks where this part's events begin, so that attach_usage looks only at them. Parts of
        // child sessions are passed over and cannot take usage that belongs to the session itself.
        const size_t first = events.size();
        translate(part, events);
        if (part.session_id == m_id)
            attach_usage(events, first);
    }
    // Only finished parts are forgotten. An Open entry must stay, or the tool's next update would
    // report its start again.
    if (m_seen.size() > MAX_REMEMBERED)
        std::erase_if(m_seen, [](const auto& entry) { return entry.second == Seen::Done; });
    if (!events.empty())
        m_last_events = platform::time::Instant::now();
    return events;
}

// Gathers everything into a separate value, so a query that fails halfway leaves the marks and the
// list of ids untouched. A fresh child list is already used for this call's own queries, with the
// session's own id first.
Result<MyrdTail::Changes> MyrdTail::query_changes(bool children_due)
{
    Changes changes;
    changes.session = ORVILAN_TRY(session_row(*m_connection, m_id));
    changes.ids = m_session_ids;
    if (children_due) {
        changes.ids = { m_id };
        for (std::string& child : ORVILAN_TRY(child_ids(*m_connection, m_id)))
            changes.ids.push_back(std::move(child));
    }
    changes.messages = ORVILAN_TRY(messages_since(*m_connection, changes.ids, m_message_mark));
    changes.parts = ORVILAN_TRY(parts_since(*m_connection, changes.ids, m_part_mark));
    return changes;
}

// The usage is the one recorded on the message and may be empty; attach_usage can fill it in later
// for the session's own parts.
SessionEvent MyrdTail::activity(
    const PartRow& part, const MessageMeta& meta, bool child, int64_t time, ActivityKind kind) const
{
    SessionEvent::Activity activity;
    activity.usage = meta.usage;
    activity.stamp = stamp(time, child);
    activity.model = meta.model;
    activity.message_id = part.message_id;
    activity.kind = kind;
    return activity;
}

void MyrdTail::translate(const PartRow& part, std::vector<SessionEvent>& events)
{
    if (!part.part_type)
        return;
    const bool child = part.session_id != m_id;
    // Stands in for a part whose message is not known. It is neither prompt nor assistant, so such
    // a text part yields no event. It is static because meta keeps a reference to it.
    static const MessageMeta UNKNOWN_MESSAGE;
    const auto known = m_messages.find(part.message_id);
    const MessageMeta& meta = known == m_messages.end() ? UNKNOWN_MESSAGE : known->second;
    const auto seen = m_seen.find(part.id);
    const bool was_seen = seen != m_seen.end();
    const std::string& type = *part.part_type;
    if (type == "tool") {
        // A tool part goes on until it is Done, and one without a name or call id is skipped
        // without being remembered, so a later update can still supply them.
        if ((was_seen && seen->second == Seen::Done) || !part.tool || !part.call_id)
            return;
        translate_tool(part, meta, child, was_seen ? &seen->second : nullptr, events);
        return;
    }
    // These parts are handled on first sight; when the row comes back, changed or still at the
    // mark, it is ignored. Other types are not remembered at all.
    if (was_seen || (type != "reasoning" && type != "text" && type != "step-finish"))
        return;
    if (type == "reasoning") {
        SessionEvent event
            = activity(part, meta, child, part.text_started.value_or(part.created), ActivityKind::Thinking);
        if (part.text)
            event.get<SessionEvent::Activity>()->detail.thought = transcript::thought_snippet(*part.text);
        events.push_back(std::move(event));
    } else if (type == "text") {
        // The later of the two times is used, so a prompt is not stamped earlier than the message
        // it belongs to.
        if (meta.user_prompt && part.text) {
            if (std::optional<std::string> prompt = transcript::sanitize_prompt(*part.text))
                events.push_back(SessionEvent::Prompt {
                    stamp(std::max(part.created, meta.created), child), std::move(*prompt) });
        } else if (meta.assistant) {
            events.push_back(activity(
                part, meta, child, part.text_started.value_or(part.created), ActivityKind::Responding));
        }
    } else {
        // Held for attach_usage, unless an activity has already carried usage for this message;
        // that would count the same tokens twice.
        if (!child && part.usage && !m_reported.contains(part.message_id))
            m_pending_usage = std::pair { part.message_id, *part.usage };
        // Only the reason "stop" ends the turn. A step that finished for another reason adds no
        // event, and its usage waits for a later activity.
        if (part.reason == "stop" && meta.assistant) {
            SessionEvent event = activity(part, meta, child, part.updated, ActivityKind::Responding);
            event.get<SessionEvent::Activity>()->detail.stop_reason = transcript::StopReason::EndTurn;
            events.push_back(std::move(event));
        }
    }
    m_seen[part.id] = Seen::Done;
}

// Reports a tool's start when seen is null, then its end once the status says so. A tool first met
// when already completed gives its start, its plan and shell events and its ToolDone marker in one
// call.
void MyrdTail::translate_tool(
    const PartRow& part, const MessageMeta& meta, bool child, Seen* seen, std::vector<SessionEvent>& events)
{
    const SharedText call_id = shared_text(*part.call_id);
    const std::string& tool = *part.tool;
    // Without recorded tool times, the row's creation stands for the start and its last update for
    // the end.
    const int64_t started = part.tool_started.value_or(part.created);
    const int64_t ended = part.tool_ended.value_or(part.updated);
    if (!seen) {
        SessionEvent start = activity(part, meta, child, started, transcript::tool_kind(tool));
        start.get<SessionEvent::Activity>()->tool = tool;
        start.get<SessionEvent::Activity>()->detail.tool_use_id = call_id;
        events.push_back(std::move(start));
        std::optional<platform::json::Value> todos;
        if (part.todos) {
            if (Result<platform::json::Value> parsed = platform::json::parse(*part.todos))
                todos = std::move(*parsed);
        }
        std::optional<std::string> plan_file;
        // The plan file is named after the followed session, also when a child made the call, and
        // is passed on only if it exists. The error code keeps a failing check from throwing.
        if (tool == "ExitPlanMode" && m_session && m_session->directory) {
            const fs::path path = plan_path(fs::path(**m_session->directory), m_id);
            std::error_code error;
            if (fs::exists(path, error))
                plan_file = transcript::lossy_utf8(path.native());
        }
        plan_records::PlanFields fields;
        fields.command = view_of(part.command);
        fields.description = view_of(part.description);
        fields.file_path = view_of(part.file_path);
        fields.pattern = view_of(part.pattern);
        fields.url = view_of(part.url);
        fields.query = view_of(part.query);
        fields.planFilePath = view_of(plan_file);
        transcript::Arena arena;
        const std::optional<transcript::Json> todo_list
            = todos ? std::optional(transcript::json_in(*todos, arena)) : std::nullopt;
        fields.todos = todo_list ? &*todo_list : nullptr;
        // Clamped before the conversion: -5 becomes 0, where a direct cast would give
        // 18446744073709551611.
        const uint64_t source = uint64_t(std::max<int64_t>(part.created, 0));
        for (plan_records::PlanRecordKind& kind : plan_records::tool_records(tool, call_id, fields)) {
            events.push_back(SessionEvent::Plan { transcript::Shared<plan_records::PlanRecord>::make(
                plan_records::PlanRecord { stamp(started, child), std::move(kind), source }) });
        }
        // The hash is taken from the stored command with outer white space trimmed, not from the
        // text kept for display, so " ls " and "ls" hash alike.
        if (is_shell_tool(tool) && part.command) {
            const std::string description = part.description ? transcript::task_text(*part.description) : "";
            events.push_back(SessionEvent::Shell { transcript::Shared<transcript::ShellCommand>::make({
                .stamp = stamp(started, child),
                .id = call_id,
                .tool = shared_text(tool),
                .command = shared_text(transcript::command_text(*part.command)),
                .description = description.empty() ? std::nullopt : std::optional(shared_text(description)),
                .command_hash = transcript::fnv1a64(transcript::trim_white_space(*part.command)),
                .background = part.run_in_background,
            }) });
        }
        // The assignment yields the map's own entry, so the code below can mark it Done through
        // the pointer, just as for a part seen before.
        seen = &(m_seen[part.id] = Seen::Open);
    }
    // With another status, or none, the entry stays Open and the part is looked at again when its
    // row next comes back.
    if (part.status == "completed") {
        events.push_back(SessionEvent::Marker {
            stamp(ended, child), transcript::MarkerKind { transcript::MarkerKind::ToolDone { call_id } } });
        *seen = Seen::Done;
    } else if (part.status == "error" || part.status == "cancelled") {
        SessionEvent failure = activity(part, meta, child, ended, ActivityKind::Error);
        failure.get<SessionEvent::Activity>()->tool = tool;
        failure.get<SessionEvent::Activity>()->detail.tool_use_id = call_id;
        events.push_back(std::move(failure));
        *seen = Seen::Done;
    }
}

// A step's usage goes to the first activity of the session that carries none of its own.
void MyrdTail::attach_usage(std::vector<SessionEvent>& events, size_t first)
{
    for (size_t index = first; index < events.size(); ++index) {
        auto* activity = events[index].get<SessionEvent::Activity>();
        if (!activity)
            continue;
        // The message brought its own usage, so usage pending for the same message is dropped
        // rather than counted again.
        if (activity->message_id && activity->usage) {
            if (m_pending_usage && m_pending_usage->first == *activity->message_id)
                m_pending_usage.reset();
            m_reported.insert(*activity->message_id);
        } else if (m_pending_usage) {
            // The message id changes along with the usage. If a step of message A left usage
            // pending and the next activity belongs to B and has none, that activity carries A's
            // tokens under A's id.
            activity->usage = m_pending_usage->second;
            activity->message_id = m_pending_usage->first;
            m_reported.insert(m_pending_usage->first);
            m_pending_usage.reset();
        }
    }
    if (m_reported.size() > MAX_REMEMBERED)
        m_reported.clear();
}

} // namespace plan_view::myrd
