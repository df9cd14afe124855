// Normalised notifications and server requests folded into the view state. What cannot be used is
// counted or recorded as a diagnostic; a stale message never overwrites an authoritative item or a
// newer turn.
#include "codex/state.hpp"
#include "codex/state_detail.hpp"
#include "wire/unicode.hpp"

#include <algorithm>
#include <type_traits>

namespace json = platform::json;

namespace codex::state {

namespace detail {

// Stops at UINT64_MAX instead of wrapping, so a counter that has filled up cannot fall back to
// zero and look unused.
void saturating_increment(uint64_t& counter)
{
    if (counter != UINT64_MAX)
        ++counter;
}

// The account, rate-limit, login and token-usage payloads pass through here before the view state
// keeps them, with TEXT_LIMIT as the bound handed to the sanitizer.
json::Value sanitized_json(json::Value value)
{
    return diagnostics::sanitize_value_preserving_string_keys(std::move(value), TEXT_LIMIT);
}

// Reads "type" first and looks at "activeFlags" only for an active thread. A missing, non-string
// or unrecognised type gives NotLoaded. With both waiting flags set, approval wins because it is
// tested first: {"type":"active","activeFlags":["waitingOnUserInput","waitingOnApproval"]} gives
// WaitingForApproval.
ThreadStatus status_from(const json::Value& status)
{
    const json::Value* type_value = status.find("type");
    const std::string* type = type_value ? type_value->as_string() : nullptr;
    if (!type)
        return ThreadStatus::NotLoaded;
    if (*type == "idle")
        return ThreadStatus::Idle;
    if (*type == "systemError")
        return ThreadStatus::SystemError;
    if (*type != "active")
        return ThreadStatus::NotLoaded;
    const json::Value* flags_value = status.find("activeFlags");
    const json::Array* flags = flags_value ? flags_value->as_array() : nullptr;
    // False for each flag when "activeFlags" is absent or not an array, so such a thread ends up
    // plainly Active. Elements that are not strings are passed over.
    auto has_flag = [&](std::string_view flag) {
        return flags && std::any_of(flags->begin(), flags->end(), [&](const json::Value& element) {
            const std::string* text = element.as_string();
            return text && *text == flag;
        });
    };
    if (has_flag("waitingOnApproval"))
        return ThreadStatus::WaitingForApproval;
    if (has_flag("waitingOnUserInput"))
        return ThreadStatus::WaitingForInput;
    return ThreadStatus::Active;
}

// Pending requests outrank the turn: turn_running matters only once the map is empty. Here a
// single input request among several approvals is enough for WaitingForInput, whereas status_from
// lets approval win.
ThreadStatus status_after_requests(const CodexThreadState& thread, bool turn_running)
{
    if (thread.pending_requests.empty())
        return turn_running ? ThreadStatus::Active : ThreadStatus::Idle;
    bool needs_input = std::any_of(thread.pending_requests.begin(), thread.pending_requests.end(),
        [](const auto& entry) { return asks_for_input(entry.second); });
    return needs_input ? ThreadStatus::WaitingForInput : ThreadStatus::WaitingForApproval;
}

// The callers treat every other alternative as an approval, so a new kind of request that expects
// typed input has to be added here to get the WaitingForInput status.
bool asks_for_input(const protocol::CodexApprovalRequest& request)
{
    return std::holds_alternative<protocol::CodexApprovalRequest::UserInput>(request.value)
        || std::holds_alternative<protocol::CodexApprovalRequest::McpElicitation>(request.value);
}

} // namespace detail

namespace {

using detail::string_member;

using detail::sanitized_json;
using detail::saturating_increment;
using Event = protocol::NormalizedEvent;

// Applies to streamed command output in place of TEXT_LIMIT, which bounds the other text deltas.
constexpr size_t COMMAND_OUTPUT_LIMIT = 262144;

// A non-negative JSON integer of seconds as milliseconds, when that fits in 64 bits.
std::optional<uint64_t> seconds_as_ms(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    // The kind is checked before the conversion, so a string such as "12" or a fraction such as
    // 1.5 is refused rather than converted.
    if (!value || value->kind() != json::Kind::Integer)
        return std::nullopt;
    auto seconds = value->as_u64();
    // Guards the multiplication below. The largest accepted value is 18446744073709551, whose
    // product 18446744073709551000 still fits; one second more would wrap to a small, wrong time.
    if (!seconds || *seconds > UINT64_MAX / 1000)
        return std::nullopt;
    return *seconds * 1000;
}

// Returns the integer in its own unit, without the scaling seconds_as_ms does; an absent member,
// another JSON kind or a value as_u64 cannot give yields nothing.
std::optional<uint64_t> non_negative(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    if (!value || value->kind() != json::Kind::Integer)
        return std::nullopt;
    return value->as_u64();
}

// The measurement of a completed turn; none without a usable duration.
std::optional<response_timing::TimingMeasurement> completed_timing(const json::Value& turn)
{
    using response_timing::TimingProvenance;
    response_timing::TimingMeasurement timing;
    // Both timestamps are kept in the measurement even when the duration comes from "durationMs",
    // and either may be empty in that case.
    timing.source_started_at_ms = seconds_as_ms(turn, "startedAt");
    timing.source_ended_at_ms = seconds_as_ms(turn, "completedAt");
    // The reported duration takes precedence; the timestamps are a fallback of whole-second
    // precision. For example, startedAt 100 and completedAt 103 become 100000 and 103000, hence
    // 3000 ms. The order check in the fallback keeps the unsigned subtraction from wrapping when
    // the end lies before the start.
    if (auto duration = non_negative(turn, "durationMs")) {
        timing.duration_ms = duration;
        timing.provenance = TimingProvenance::CodexDuration;
    } else if (timing.source_started_at_ms && timing.source_ended_at_ms
        && *timing.source_ended_at_ms >= *timing.source_started_at_ms) {
        timing.duration_ms = *timing.source_ended_at_ms - *timing.source_started_at_ms;
        timing.provenance = TimingProvenance::CodexTimestamps;
    } else {
        // complete_turn takes this empty result as the signal to erase the turn's stored timing,
        // so a turn without a usable duration does not keep its live entry.
        return std::nullopt;
    }
    const std::string* status = string_member(turn, "status");
    // A missing status counts as Completed; Stopped needs one of the words codex_status_stopped
    // knows.
    timing.state = status && codex_status_stopped(*status) ? response_timing::TimingState::Stopped
                                                           : response_timing::TimingState::Completed;
    return timing;
}

// Searches from the newest item backwards, and both ids must match, so the same item id in another
// turn is a different item. The pointer refers into thread.items and must not be used after an
// item is added or removed.
CodexTimelineItem* find_item(CodexThreadState& thread, std::string_view item_id, std::string_view turn_id)
{
    auto found = std::find_if(thread.items.rbegin(), thread.items.rend(),
        [&](const CodexTimelineItem& item) { return item.id == item_id && item.turn_id == turn_id; });
    return found == thread.items.rend() ? nullptr : &*found;
}

// The item a delta or reasoning boundary is for, created provisionally when it is new.
CodexTimelineItem& ensure_item(
    CodexThreadState& thread, std::string_view item_id, std::string_view turn_id, CodexItemKind kind)
{
    // An existing item is returned whatever its kind or completion state, so the callers check
    // item.completed before they change anything.
    if (CodexTimelineItem* item = find_item(thread, item_id, turn_id))
        return *item;
    CodexTimelineItem item;
    item.id = std::string(item_id);
    item.turn_id = std::string(turn_id);
    item.kind = kind;
    // A provisional reasoning item starts with an empty "summaryParts" object; items of other
    // kinds are created without setting details.
    if (kind == CodexItemKind::Reasoning)
        item.details = json::Object { { "summaryParts", json::Object {} } };
    upsert_item(thread, std::move(item));
    // Relies on upsert_item putting an item it does not yet know at the end. The search above has
    // just shown that this id and turn are new. If insertion ever became ordered, this would hand
    // out the wrong item.
    return thread.items.back();
}

// The kind given while text is still streaming. Agent text counts as commentary until an item
// event supplies a projected item in its place.
CodexItemKind streamed_kind(protocol::DeltaKind kind)
{
    switch (kind) {
    case protocol::DeltaKind::AgentMessage:
        return CodexItemKind::AgentCommentary;
    case protocol::DeltaKind::Plan:
        return CodexItemKind::Plan;
    case protocol::DeltaKind::ReasoningSummary:
        return CodexItemKind::Reasoning;
    case protocol::DeltaKind::CommandOutput:
        return CodexItemKind::CommandExecution;
    }
    // Reached only by a value outside the listed enumerators. With no default label in the switch,
    // compilers can still warn when an enumerator is added and not handled.
    return CodexItemKind::Other;
}

// Called for item starts, deltas and reasoning boundaries as well, so activity makes its turn
// current even if no TurnStarted was seen. It leaves turn_timings alone; that entry is made by
// TurnStarted.
void start_turn(CodexThreadState& thread, std::string_view turn_id)
{
    thread.current_turn_id = std::string(turn_id);
    thread.status = ThreadStatus::Active;
}

// The thread id an event concerns, for the change level; none for server-wide events.
const std::string* thread_of(const Event& event)
{
    // The pointer refers into the event itself, so it has to be used before apply moves parts of
    // the event into the state.
    return std::visit(
        [](const auto& variant) -> const std::string* {
            using T = std::decay_t<decltype(variant)>;
            // An event type not listed here yields null and therefore can't report a transcript
            // change by default. TokenUsageUpdated falls in that group although it carries a
            // thread id, because usage figures are not part of the transcript.
            if constexpr (std::is_same_v<T, Event::ApprovalRequest>)
                return &variant.request.thread_id();
            else if constexpr (std::is_same_v<T, Event::ItemStarted> || std::is_same_v<T, Event::ItemCompleted> || std::is_same_v<T, Event::ItemDelta> || std::is_same_v<T, Event::ReasoningSummaryPartAdded> || std::is_same_v<T, Event::TurnStarted> || std::is_same_v<T, Event::TurnCompleted> || std::is_same_v<T, Event::ThreadStatusChanged> || std::is_same_v<T, Event::ServerRequestResolved>)
                return &variant.thread_id;
            else
                return nullptr;
        },
        event.value);
}

} // namespace

// Compares after dropping everything but ASCII letters and digits and lowering the case, so
// "inProgress", "in_progress" and "In Progress" all fold to "inprogress" and count as running.
bool codex_status_running(std::string_view status)
{
    std::string folded;
    for (char c : status) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            folded.push_back(c);
        else if (c >= 'A' && c <= 'Z')
            folded.push_back(char(c - 'A' + 'a'));
    }
    return folded == "active" || folded == "running" || folded == "inprogress";
}

// Lowers ASCII case but keeps separators, unlike codex_status_running: "Interrupted" matches,
// while a spelling with an added hyphen or space does not. Both spellings of cancelled are
// accepted.
bool codex_status_stopped(std::string_view status)
{
    std::string lowered(status);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lowered == "failed" || lowered == "canceled" || lowered == "cancelled" || lowered == "interrupted";
}

// Merges a summary into the thread: members that are absent or of the wrong type leave the earlier
// cwd, model and effort in place, so a partial summary does not wipe what is known.
void apply_thread_metadata(CodexThreadState& thread, const json::Value& summary)
{
    // A null member is an absent one: the App Server writes "name": null for every unnamed task.
    for (std::string_view key : { "name", "title", "preview" }) {
        const json::Value* value = summary.find(key);
        if (!value || value->is_null())
            continue;
        // The first member that is not null decides, and the loop ends there even if its value is
        // unusable. With {"name":null,"title":"  ","preview":"Build"} the blank title stops the
        // search and the old thread title stays.
        const std::string* title = value->as_string();
        if (title && !unicode::is_blank(*title))
            thread.title = *title;
        break;
    }
    if (const std::string* cwd = string_member(summary, "cwd"))
        thread.cwd = *cwd;
    if (const std::string* model = string_member(summary, "model"))
        thread.model = *model;
    const json::Value* effort = summary.find("reasoningEffort");
    // The shorter key is consulted only when "reasoningEffort" is absent altogether; a null there
    // leaves the stored effort as it was.
    if (!effort)
        effort = summary.find("effort");
    if (const std::string* text = effort ? effort->as_string() : nullptr)
        thread.reasoning_effort = *text;
    // Overwrites the live status too. apply_discovery_snapshot therefore saves and restores it
    // around this call for controlled tasks.
    if (const json::Value* status = summary.find("status"))
        thread.status = detail::status_from(*status);
}

CodexViewChange CodexViewState::apply(Event event)
{
    saturating_increment(events_applied);
    // Worked out before the visit, because the branches below move payloads out of the event. The
    // result is the default change level, which complete_turn and token usage can replace.
    const std::string* concerned = thread_of(event);
    bool transcript = concerned && active_thread_id && *active_thread_id == *concerned;
    CodexViewChange change = transcript ? CodexViewChange::TranscriptChanged : CodexViewChange::Changed;

    std::visit(
        [&](auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, Event::ItemStarted> || std::is_same_v<T, Event::ItemCompleted>) {
                constexpr bool completed = std::is_same_v<T, Event::ItemCompleted>;
                CodexThreadState& thread = thread_mut(variant.thread_id);
                // Only a start makes the turn current. An item completion can arrive after its
                // turn has ended and must not bring that turn back to life.
                if constexpr (!completed)
                    start_turn(thread, variant.turn_id);
                const std::string* type = string_member(variant.item, "type");
                if (type && *type == "userMessage")
                    thread.pending_submission.reset(); // the server confirmed the user's message
                upsert_item(thread, project_item(variant.turn_id, variant.item, completed));
                mark_unread(thread);
            } else if constexpr (std::is_same_v<T, Event::ItemDelta>) {
                CodexThreadState& thread = thread_mut(variant.thread_id);
                CodexTimelineItem& item
                    = ensure_item(thread, variant.item_id, variant.turn_id, streamed_kind(variant.kind));
                // Tested before any change to the item or the thread, so a late delta neither
                // alters the final text nor makes an old turn current again. The event still
                // counts in events_applied and the default change is still returned.
                if (item.completed) {
                    push_protocol_diagnostic("ignored late delta after authoritative item completion");
                    return;
                }
                // An item that already existed may have been created with another kind, since
                // ensure_item sets the kind only on new items.
                item.kind = streamed_kind(variant.kind);
                if (variant.kind == protocol::DeltaKind::ReasoningSummary) {
                    // A summary delta without an index goes to part 0.
                    append_reasoning_summary_part(item, variant.summary_index.value_or(0), variant.delta);
                } else {
                    size_t limit = variant.kind == protocol::DeltaKind::CommandOutput ? COMMAND_OUTPUT_LIMIT
                                                                                      : TEXT_LIMIT;
                    append_sanitized(item.text, item.stream, variant.delta, limit);
                }
                item.touch();
                start_turn(thread, variant.turn_id);
                mark_unread(thread);
            } else if constexpr (std::is_same_v<T, Event::ReasoningSummaryPartAdded>) {
                CodexThreadState& thread = thread_mut(variant.thread_id);
                CodexTimelineItem& item
                    = ensure_item(thread, variant.item_id, variant.turn_id, CodexItemKind::Reasoning);
                if (item.completed) {
                    push_protocol_diagnostic(
                        "ignored late reasoning boundary after authoritative item completion");
                    return;
                }
                ensure_reasoning_summary_part(item, variant.summary_index);
                // Placed after the completion check for the same reason as with deltas: a late
                // boundary must not reactivate its turn.
                start_turn(thread, variant.turn_id);
                mark_unread(thread);
            } else if constexpr (std::is_same_v<T, Event::TurnStarted>) {
                CodexThreadState& thread = thread_mut(variant.thread_id);
                const std::string* turn_id = string_member(variant.turn, "id");
                // A start without a usable id clears the previous turn id instead of leaving a
                // stale one, yet the thread still becomes Active. With no current id,
                // complete_turn accepts the next completion as the current one.
                thread.current_turn_id = turn_id ? std::optional<std::string>(*turn_id) : std::nullopt;
                thread.status = ThreadStatus::Active;
                if (turn_id) {
                    response_timing::TimingMeasurement timing;
                    timing.source_started_at_ms = seconds_as_ms(variant.turn, "startedAt");
                    // A local reference point is taken alongside the server's start time, which
                    // may be missing. The entry is later replaced or erased by complete_turn, or
                    // dropped when the thread goes idle without a completion.
                    timing.live_anchor = platform::time::Instant::now();
                    thread.turn_timings.insert_or_assign(*turn_id, std::move(timing));
                    prune_codex_turn_timings(thread, std::nullopt);
                }
                mark_unread(thread);
            } else if constexpr (std::is_same_v<T, Event::TurnCompleted>) {
                change = complete_turn(variant.thread_id, variant.turn, change);
            } else if constexpr (std::is_same_v<T, Event::ThreadStatusChanged>) {
                CodexThreadState& thread = thread_mut(variant.thread_id);
                thread.status = detail::status_from(variant.status);
                const json::Value* type_value = variant.status.find("type");
                const std::string* type = type_value ? type_value->as_string() : nullptr;
                // These three types end the current turn. An unrecognised type also maps to
                // NotLoaded in status_from but leaves the turn id in place.
                if (type && (*type == "idle" || *type == "notLoaded" || *type == "systemError")) {
                    // Clears the current turn while keeping its id for the timing lookup below.
                    std::optional<std::string> ended = std::exchange(thread.current_turn_id, std::nullopt);
                    if (ended) {
                        auto timing = thread.turn_timings.find(*ended);
                        // Only a measurement still running is dropped, since no completion will
                        // close it; one already finished for this turn is kept.
                        if (timing != thread.turn_timings.end()
                            && timing->second.state == response_timing::TimingState::Running)
                            thread.turn_timings.erase(timing);
                    }
                    prune_codex_turn_timings(thread, std::nullopt);
                }
            } else if constexpr (std::is_same_v<T, Event::ServerRequestResolved>) {
                CodexThreadState& thread = thread_mut(variant.thread_id);
                // Must come before the status is recomputed, or the resolved request would still
                // count as pending. With two approvals and one resolved, the thread stays
                // WaitingForApproval; after the second it is Active if a turn is current,
                // otherwise Idle.
                thread.pending_requests.erase(variant.request_id);
                thread.status = detail::status_after_requests(thread, thread.current_turn_id.has_value());
            } else if constexpr (std::is_same_v<T, Event::ApprovalRequest>) {
                saturating_increment(server_requests);
                CodexThreadState& thread = thread_mut(variant.request.thread_id());
                thread.status = detail::asks_for_input(variant.request) ? ThreadStatus::WaitingForInput
                                                                        : ThreadStatus::WaitingForApproval;
                // The id is taken out before the request is moved into the map, since it is read
                // from that same request. A repeated id replaces the earlier request rather than
                // adding a second one.
                protocol::RequestId id = variant.request.id();
                thread.pending_requests.insert_or_assign(std::move(id), std::move(variant.request));
                if (!active_thread_id || *active_thread_id != thread.thread_id)
                    saturating_increment(thread.unread_count); // each background request counts
            } else if constexpr (std::is_same_v<T, Event::AccountUpdated>) {
                // Each of these payloads replaces the previous one whole; nothing is merged from
                // the older value.
                account = sanitized_json(std::move(variant.payload));
            } else if constexpr (std::is_same_v<T, Event::RateLimitsUpdated>) {
                rate_limits = sanitized_json(std::move(variant.payload));
            } else if constexpr (std::is_same_v<T, Event::LoginCompleted>) {
                login = sanitized_json(std::move(variant.payload));
            } else if constexpr (std::is_same_v<T, Event::TokenUsageUpdated>) {
                thread_mut(variant.thread_id).token_usage = sanitized_json(std::move(variant.token_usage));
                change = CodexViewChange::Changed;
            } else if constexpr (std::is_same_v<T, Event::ReasoningTextDelta>) {
                // Raw reasoning text is discarded here and leaves only this count; summaries
                // arrive through other events.
                saturating_increment(raw_reasoning_excluded);
            } else if constexpr (std::is_same_v<T, Event::Unknown>) {
                saturating_increment(unknown_messages);
                diagnostics.push("unknown-notification", variant.metadata);
            } else if constexpr (std::is_same_v<T, Event::UnsupportedRequest>) {
                saturating_increment(unknown_messages);
                // An unsupported request is counted three ways: as an unknown message, as a server
                // request and as unsupported. An unknown notification raises just the first of
                // these.
                saturating_increment(server_requests);
                saturating_increment(unsupported_requests);
                diagnostics.push("unsupported-request", variant.metadata);
            }
        },
        event.value);
    return change;
}

// Closes a turn, but first separates out a completion for a turn that is no longer current. The
// change passed in is returned for a normal completion; a stale one returns Changed, whatever was
// passed.
CodexViewChange CodexViewState::complete_turn(
    const std::string& thread_id, const json::Value& turn, CodexViewChange change)
{
    const std::string* turn_id = string_member(turn, "id");
    auto timing = completed_timing(turn);
    // Dereferences turn_id and moves the timing out, so it may run only with an id present and at
    // most once per call. The early return for a stale turn keeps to that.
    auto record_timing = [&](CodexThreadState& thread) {
        if (timing)
            thread.turn_timings.insert_or_assign(*turn_id, std::move(*timing));
        else
            thread.turn_timings.erase(*turn_id);
    };
    auto existing = threads.find(thread_id);
    // Stale needs both ids and a mismatch. With "t2" current, a completion for "t1" updates the
    // timing of "t1" and leaves status, pending submission and unread count alone. A completion
    // without an id, or for a thread with no current turn, is handled as current.
    if (existing != threads.end() && existing->second.current_turn_id && turn_id
        && *existing->second.current_turn_id != *turn_id) {
        CodexThreadState& thread = existing->second;
        record_timing(thread);
        prune_codex_turn_timings(thread, std::nullopt);
        push_protocol_diagnostic("ignored completion for a turn older than the active turn");
        return CodexViewChange::Changed;
    }
    CodexThreadState& thread = thread_mut(thread_id);
    if (turn_id)
        record_timing(thread);
    // A userMessage item would have cleared the submission already, so one still Sending at this
    // point was not confirmed. Submissions in other states are left as they are.
    if (thread.pending_submission && thread.pending_submission->status == SubmissionStatus::Sending) {
        thread.pending_submission->status = SubmissionStatus::Failed;
        thread.pending_submission->failure
            = "The turn ended without authoritative user-message confirmation.";
    }
    thread.current_turn_id.reset();
    const std::string* status = string_member(turn, "status");
    // A failed turn shows as SystemError even with requests pending. For other endings,
    // interruption included, pending requests keep the thread waiting, and without them it becomes
    // Idle.
    thread.status = status && *status == "failed" ? ThreadStatus::SystemError
                                                  : detail::status_after_requests(thread, false);
    mark_unread(thread);
    prune_codex_turn_timings(thread, turn_id ? std::optional<std::string_view>(*turn_id) : std::nullopt);
    return change;
}

// Raises the count from 0 to 1 but no further, so a hundred streamed deltas read as one unread
// change and a count of 3 from approval requests stays 3. The active thread is not marked.
void CodexViewState::mark_unread(CodexThreadState& thread) const
{
    if (!active_thread_id || *active_thread_id != thread.thread_id)
        thread.unread_count = std::max<uint64_t>(thread.unread_count, 1);
}

void CodexViewState::push_protocol_diagnostic(std::string_view text)
{
    diagnostics.push("protocol", text);
}

} // namespace codex::state
