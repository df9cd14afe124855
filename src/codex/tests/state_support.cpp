/*
 * Feeds App Server frames and runtime events into a CodexViewState and prints the result as text,
 * so a test can compare a whole state with one string. Frames go through event(), which parses and
 * normalises them, and then into the view's own apply(). Runtime events first pass a generation
 * check and are then dispatched on the type of their variant. The dump functions bring timings and
 * requests into a fixed order, which keeps the text the same from run to run. Bad input is
 * recorded as a test failure, and the helpers still return a value.
 */
#include "codex/tests/state_support.hpp"

#include "codex/tests/test_json.hpp"
#include "platform/quote.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace codex::test {

using namespace state;
namespace json = platform::json;

protocol::NormalizedEvent event(std::string_view frame)
{
    // A failed EXPECT marks the test but does not return, so both steps below must cope with a
    // frame that did not parse: it becomes nullopt and ends in the fallback event.
    auto message = protocol::parse_inbound(json_value(frame));
    EXPECT_TRUE(message) << frame;
    auto normalized = message ? protocol::normalize_message(std::move(*message)) : std::nullopt;
    EXPECT_TRUE(normalized) << "malformed frame " << frame;
    if (!normalized)
        return { protocol::NormalizedEvent::Unknown { "malformed", "" } };
    return std::move(*normalized);
}

CodexViewChange apply_frames(CodexViewState& view, std::initializer_list<std::string_view> frames)
{
    // Taking the maximum relies on CodexViewChange listing its levels from weakest to strongest,
    // with Unchanged as the lowest. An empty list of frames gives Unchanged.
    CodexViewChange highest = CodexViewChange::Unchanged;
    for (std::string_view frame : frames)
        highest = std::max(highest, view.apply(event(frame)));
    return highest;
}

CodexViewChange apply_runtime_event(CodexViewState& view, runtime::CodexRuntimeEvent event)
{
    using Event = runtime::CodexRuntimeEvent;
    // An event from an older generation is dropped whole: with the view at generation 3, an event
    // of 2 changes nothing, while 3 and 4 go on. Of the branches below, those for State,
    // DiscoverySnapshot, MirrorStatus and MirrorSnapshot also move the view to the event's
    // generation.
    if (event.generation < view.runtime_generation)
        return CodexViewChange::Unchanged;
    auto level = [](bool changed) { return changed ? CodexViewChange::Changed : CodexViewChange::Unchanged; };
    return std::visit(
        [&](auto& variant) -> CodexViewChange {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, Event::State>) {
                // The generation is switched before the fields are written, so what follows
                // belongs to the new generation.
                view.begin_runtime_generation(event.generation);
                view.runtime_state = variant.state;
                view.status_text = variant.message;
                view.codex_version = variant.detail;
                // These two states drop the endpoint; other states leave the one already held.
                if (variant.state == RuntimeState::IncompatibleCodex || variant.state == RuntimeState::Failed)
                    view.endpoint.reset();
                return CodexViewChange::Changed;
            } else if constexpr (std::is_same_v<T, Event::Endpoint>) {
                view.endpoint = variant.endpoint;
                return CodexViewChange::Changed;
            } else if constexpr (std::is_same_v<T, Event::Normalized>) {
                return view.apply(std::move(variant.event));
            } else if constexpr (std::is_same_v<T, Event::CommandFinished>) {
                // Counts failed commands as well as successful ones, and stops at the maximum
                // instead of wrapping round to 0.
                if (view.responses_received != UINT64_MAX)
                    ++view.responses_received;
                if (!variant.result || variant.error)
                    return CodexViewChange::Changed;
                CodexViewChange change
                    = view.apply_response(variant.method, variant.thread_id, *variant.result);
                // Looks for the id at thread.id in the result. Either part may be absent, and an
                // id that is not a string is passed over below.
                const json::Value* thread = variant.result->find("thread");
                const json::Value* id = thread ? thread->find("id") : nullptr;
                bool controls = variant.method == "thread/start" || variant.method == "thread/resume"
                    || variant.method == "thread/fork";
                // The view attaches to the thread a start, resume or fork came back with, after
                // the response itself has been applied. Results of other methods are applied
                // without attaching. The returned change is that of the response alone.
                if (controls && id && id->as_string())
                    view.attach(*id->as_string());
                return change;
            } else if constexpr (std::is_same_v<T, Event::DiscoverySnapshot>) {
                view.begin_runtime_generation(event.generation);
                return level(view.apply_discovery_snapshot(std::move(variant)));
            } else if constexpr (std::is_same_v<T, Event::TaskSearchSnapshot>) {
                return level(view.apply_task_search_snapshot(std::move(variant)));
            } else if constexpr (std::is_same_v<T, Event::MirrorSearchSnapshot>) {
                return view.apply_mirror_search_snapshot(std::move(variant));
            } else if constexpr (std::is_same_v<T, Event::MirrorSearchContext>) {
                return view.apply_mirror_search_context(std::move(variant));
            } else if constexpr (std::is_same_v<T, Event::MirrorStatus>) {
                view.begin_runtime_generation(event.generation);
                return view.apply_mirror_status(variant.mirror_generation, variant.thread_id, variant.status,
                    variant.fidelity, variant.message);
            } else if constexpr (std::is_same_v<T, Event::MirrorSnapshot>) {
                view.begin_runtime_generation(event.generation);
                return view.apply_mirror_snapshot(std::move(variant));
            } else if constexpr (std::is_same_v<T, Event::CommandFailed>) {
                // The view decides by method, thread and command generation whether the failure
                // still matters. A stale one leaves no diagnostic.
                if (!view.command_failure_is_current(
                        variant.method, variant.thread_id, variant.command_generation))
                    return CodexViewChange::Unchanged;
                view.diagnostics.push("runtime", variant.message);
                return CodexViewChange::Changed;
            } else if constexpr (std::is_same_v<T, Event::Warning>) {
                view.diagnostics.push("runtime", variant.message);
                return CodexViewChange::Changed;
            } else {
                // Whatever alternative the branches above do not name ends here and costs the view
                // its endpoint. A new event type added to the variant would land here too, without
                // a compile error.
                view.endpoint.reset();
                return CodexViewChange::Changed;
            }
        },
        event.value);
}

std::string_view name(CodexItemKind kind)
{
    // Indexed by the enum's value, so the order must match the enumerators and a new kind needs
    // its name at the same position. The 15 names cover the values 0 to 14.
    constexpr std::string_view NAMES[] = { "UserMessage", "AgentCommentary", "AgentMessage", "Plan",
        "Reasoning", "CommandExecution", "FileChange", "McpToolCall", "CollabToolCall", "WebSearch",
        "ImageView", "Review", "Compaction", "Other", "Error" };
    return NAMES[size_t(kind)];
}

namespace {

std::string optional_text(const std::optional<std::string>& text)
{
    // A missing text prints as a dash and an empty one as nothing, so the two stay apart in a
    // dump.
    return text ? *text : "-";
}

std::string optional_number(const std::optional<uint64_t>& number)
{
    return number ? std::to_string(*number) : "-";
}

std::string timing_text(const response_timing::TimingMeasurement& timing)
{
    // Both tables are indexed by enum value and must follow the order of their enumerators.
    constexpr std::string_view STATES[] = { "Running", "Completed", "Stopped" };
    constexpr std::string_view SOURCES[] = { "NativeBackendLatency", "CodexDuration", "CodexTimestamps",
        "VelkExplicitDuration", "VelkSourceTimestamps", "VelkReasoningSpans", "LocalMonotonic" };
    // A completed timing of 1500 ms with source CodexDuration and no timestamps reads "Completed
    // 1500ms CodexDuration from - to -". A missing duration gives "-ms".
    return std::string(STATES[size_t(timing.state)]) + " " + optional_number(timing.duration_ms) + "ms "
        + std::string(SOURCES[size_t(timing.provenance)]) + " from "
        + optional_number(timing.source_started_at_ms) + " to " + optional_number(timing.source_ended_at_ms)
        + (timing.live_anchor ? " live" : "");
}

} // namespace

std::string dump(const CodexThreadState& thread)
{
    std::string out = "task " + thread.thread_id + " \"" + thread.title + "\" "
        + std::string(label(thread.status)) + " turn=" + optional_text(thread.current_turn_id) + " unread="
        + std::to_string(thread.unread_count) + (thread.older_items_trimmed ? " trimmed" : "") + "\n";
    // Items keep the order the thread holds them in, so a dump also checks their order.
    for (const CodexTimelineItem& item : thread.items) {
        out += "  " + std::string(name(item.kind)) + " " + item.id + "@" + item.turn_id
            + (item.completed ? " done" : " open") + " " + platform::quoted(item.text);
        if (item.details)
            out += " " + compact(*item.details);
        out += "\n";
    }
    // Copied into an ordered map, so the lines come out by turn id whatever order the thread's
    // container yields.
    std::map<std::string, std::string> timings;
    for (const auto& [turn, timing] : thread.turn_timings)
        timings[turn] = timing_text(timing);
    for (const auto& [turn, text] : timings)
        out += "  timing " + turn + " " + text + "\n";
    // Sorted by printed text for the same reason: the ids are turned into strings first and the
    // strings are compared.
    std::vector<std::string> requests;
    for (const auto& [id, request] : thread.pending_requests)
        requests.push_back(id.debug_text());
    std::sort(requests.begin(), requests.end());
    for (const std::string& request : requests)
        out += "  request " + request + "\n";
    if (thread.pending_submission)
        out += "  submission " + std::string(name(thread.pending_submission->status)) + " "
            + optional_text(thread.pending_submission->failure) + "\n";
    return out;
}

std::string dump(const CodexViewState& view)
{
    std::string out;
    for (const auto& [id, thread] : view.threads)
        out += dump(thread);
    out += "events=" + std::to_string(view.events_applied) + " unknown="
        + std::to_string(view.unknown_messages) + " unsupported=" + std::to_string(view.unsupported_requests)
        + " raw_reasoning=" + std::to_string(view.raw_reasoning_excluded) + "\n";
    // Diagnostics follow the counters in the order entries() gives them, one line for each.
    for (const diagnostics::SafeDiagnostic& entry : view.diagnostics.entries())
        out += "diagnostic " + std::string(entry.category) + ": " + entry.text + "\n";
    return out;
}

} // namespace codex::test
